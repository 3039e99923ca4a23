#pragma once
// Symplectic repair of linear maps and beam moments carried through the map
// of a tracked polymorphic probe.

#include "numerical/nr_view.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::vok_spin {

// One Newton step towards a symplectic matrix: b = (1.5 - 0.5 a J a^T J^-1) a,
// then d = a J a^T of the matrix now in a. Callers pass the same matrix as a
// and b. All n x n.
void tesvol_step(numerical::mat_view<double> a, numerical::mat_view<double> b, numerical::mat_view<double> d);
// a replaced by a nearby symplectic matrix. Returns the step at which the
// iteration stopped (1001 when it ran out); a line is printed when that is
// beyond nrmax - 10.
int tesvol_symp(numerical::mat_view<double> a);

// m = nl . r . l . p: nl linear, r the non-symplectic remainder, l the
// symplectic linear part, p the symplectic nonlinear part. The outputs are
// allocated by the caller. A package with parameters or clocks stops the run
// (444).
void symplectify_for_qev(const c_tpsa::c_damap& m, c_tpsa::c_damap& nl, c_tpsa::c_damap& r, c_tpsa::c_damap& l,
                         c_tpsa::c_damap& p);
// The same with l and p taken from m_symp; nl . r = m . m_symp^-1.
void symplectify_for_qev0(const c_tpsa::c_damap& m, const c_tpsa::c_damap& m_symp, c_tpsa::c_damap& nl,
                          c_tpsa::c_damap& r, c_tpsa::c_damap& l, c_tpsa::c_damap& p);

// The three trees of a 6-d map without constant parts: the orbit of its
// non-symplectic part, its spin, and the mixed-variable form of its
// symplectic part (tree 3, with the symplectic linear factor beside it).
void set_tree_g_complex_qev(std::span<tree_element_module::tree_element> t, const c_tpsa::c_damap& m);
void set_tree_g_complex_qev0(std::span<tree_element_module::tree_element> t, const c_tpsa::c_damap& m,
                             const c_tpsa::c_damap& m_symp);

using tree_triple = std::array<tree_element_module::tree_element, 3>;

// The map from the first node of f1 up to the first node of f2 (one turn
// when f1 is f2) at order no about x0 under `state`, compiled into trees
// (the caller's, else the routine's own, which stay until the next call).
// The Taylor packages are restarted: older series are void. kick >= 0 adds
// the stochastic kick to tree 2. A lost probe stores nothing (false
// returned). With a file the trees are also written there; the caller's
// trees are kept.
bool fill_tree_element_line_qev(const s_status::internal_state& state, fibre& f1, fibre& f2, int no,
                                const std::array<double, 6>& x0, std::optional<std::string_view> file_name = {},
                                std::optional<double> kick = {}, tree_triple* trees = nullptr);
// Two passes: the first (state1 from x1) gives the non-symplectic part, the
// second (state2 from x2) the symplectic one.
bool fill_tree_element_line_qev0(const s_status::internal_state& state2, const s_status::internal_state& state1,
                                 fibre& f1, fibre& f2, int no, const std::array<double, 6>& x2,
                                 const std::array<double, 6>& x1, std::optional<std::string_view> file_name = {},
                                 std::optional<double> kick = {}, tree_triple* trees = nullptr);
// Maps stored in the magnet of a fibre (by its direction: forward or
// backward trees, in both magnet forms), switched on for the probe step:
// the body of f (one map, or the nst-th root per step when one_map is
// false), or the stretch from f1 up to f2 (a turn when f1 is f2) into the
// magnet of ft. Three passes: with radiation and envelope, without, and
// with spin at order no; the Taylor packages are restarted (older series
// are void). A lost probe stores nothing (false returned).
bool fill_tree_element(fibre& f, int no, const std::array<double, 6>& x0, bool one_map,
                       std::optional<bool> linear_apart = {}, std::optional<std::string_view> file_name = {});
// linear_apart_no_cavity: the linear-apart switch and the no-cavity flag of
// every pass, given together.
bool fill_tree_element_line(fibre& f1, fibre& f2, fibre& ft, int no, const std::array<double, 6>& x0,
                            std::optional<std::pair<bool, bool>> linear_apart_no_cavity = {},
                            std::optional<std::string_view> file_name = {});

// Stored trees of a magnet, shared with the bridge's Taylor elements.
// Three empty trees in arr, whatever it held before.
void store_trees(sim_utils::bounded_array<tree_element_module::tree_element>& arr);
// to = three trees of the sizes of from's, copies of them.
void copy_stored_trees(const sim_utils::bounded_array<tree_element_module::tree_element>& from,
                       sim_utils::bounded_array<tree_element_module::tree_element>& to);

// The routine's own trees, filled when no caller's array was given.
tree_triple& own_trees();

// sigma_out = M (sigma_in + D) M^T: M the linear part of p's map, D its
// stochastic (envelope) matrix.
void extract_moments(const tree_element_module::probe_8& p, const sim_utils::mat6_t& sigma_in,
                     sim_utils::mat6_t& sigma_out);

}  // namespace vok::vok_spin
