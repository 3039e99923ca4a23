#pragma once
// Tree maps: a six-dimensional complex map with spin compiled into three
// tree elements (orbit, spin, mixed-variable orbit with its Jacobian).

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "vok/complex/c_tpsa.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_status {

// Slots of the tree trackers' work arrays: six coordinates, then a 3x3 block
// at ind_spin.
constexpr int size_tree = 15;

// t[0..2] compiled from m (n must be 6: else the run stops); symp true keeps
// m's linear part apart as element 3's linear factor.
void set_tree_g_complex(std::span<tree_element_module::tree_element> t, const c_tpsa::c_damap& m,
                        std::optional<bool> symp = std::nullopt);

// Text form of tree elements on an open formatted unit: header (n_entries,
// n_comp, order), terms, flags, orbits, the two matrices, scalars. The
// readers take the body only (the caller reads the header and allocates);
// a bad or short record, a letter for a number or an element the trackers
// cannot evaluate stops the run with a message naming file and record.
void print_tree_element(const tree_element_module::tree_element& t, int unit);
void print_tree_elements(std::span<const tree_element_module::tree_element> t, int unit);
void read_tree_element(tree_element_module::tree_element& t, int unit);
void read_tree_elements(std::span<tree_element_module::tree_element> t, int unit);

// y(1..size) = components of t at y(1..n_comp); positions beyond n_comp get
// 0. Fixed work vectors on the stack: t must have passed the element checks
// (compiled or read).
template <class T>
void track_tree_g_complex(const tree_element_module::tree_element& t, std::span<T> y) {
  using tree_element_module::tree_max_series;
  using tree_element_module::tree_max_slot;
  using tree_element_module::tree_max_variable;
  using N = num_forms::num<T>;
  using L = typename N::local;
  const int k = t.series_count;
  std::array<L, tree_max_variable + 1> c{};
  std::array<L, tree_max_series + 1> f{};
  std::array<L, tree_max_slot + 1> m{};
  const int n = std::min(k, static_cast<int>(y.size()));
  for (int i = 1; i <= n; ++i) N::set(c[static_cast<std::size_t>(i)].v, y[static_cast<std::size_t>(i - 1)]);
  const double* cc = t.coef.v.data();
  const int* jl = t.level.v.data();
  const int* jv = t.var_index.v.data();
  for (int j = 1; j <= k; ++j) N::set_value(f[static_cast<std::size_t>(j)].v, cc[j - 1]);
  N::set_value(m[0].v, 1.0);
  const int monomials = k > 0 ? (t.entry_count - k) / k : 0;
  for (int mo = 1, h = k; mo <= monomials; ++mo, h += k) {
    const auto l = static_cast<std::size_t>(jl[h]);
    N::set(m[l].v, m[l - 1].v * c[static_cast<std::size_t>(jv[h])].v);
    const T& v = m[l].v;
    for (int j = 1; j <= k; ++j) {
      T& fj = f[static_cast<std::size_t>(j)].v;
      N::set(fj, fj + cc[h + j - 1] * v);
    }
  }
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (i + 1 <= static_cast<std::size_t>(tree_max_series)) {
      N::set(y[i], f[i + 1].v);
    } else {
      N::set_value(y[i], 0.0);
    }
  }
}

inline void track_tree_g_complexr(const tree_element_module::tree_element& t, std::span<double> y) {
  track_tree_g_complex<double>(t, y);
}
inline void track_tree_g_complexp(const tree_element_module::tree_element& t,
                                  std::span<polymorphic_taylor::real_8> y) {
  track_tree_g_complex<polymorphic_taylor::real_8>(t, y);
}

// The energy-like coordinate: relative momentum deviation to energy
// deviation over the reference momentum and back (reference velocity b0).
template <class T>
T delta_to_pt(const T& delta, double b0) {
  using N = num_forms::num<T>;
  return (2.0 * delta + delta * delta) / (N::root(delta * delta + 2.0 * delta + 1.0 / (b0 * b0)) + 1.0 / b0);
}
template <class T>
T pt_to_delta(const T& pt, double b0) {
  using N = num_forms::num<T>;
  return (2.0 * pt / b0 + pt * pt) / (1.0 + N::root(1.0 + 2.0 * pt / b0 + pt * pt));
}
inline double delta_to_pt(double delta, double b0) { return delta_to_pt<double>(delta, b0); }
inline double pt_to_delta(double pt, double b0) { return pt_to_delta<double>(pt, b0); }

using matrix3 = std::array<std::array<double, 3>, 3>;
// r <- its orthogonal polar factor by Newton-Schulz passes. orthonormaliser
// stops the run when the passes exceed nrmax - 10; orthonormalisep reports
// that by returning false.
void orthonormaliser(matrix3& r);
bool orthonormalisep(matrix3& r);
// The same on real_8 (norm from the constant parts): a run that does not
// settle is reported on standard output and returns false.
using matrix3_8 = std::array<std::array<polymorphic_taylor::real_8, 3>, 3>;
bool orthonormalisep(matrix3_8& r);
// One Newton-Schulz pass: rt <- r r^T, r_out <- (1.5 I - rt / 2) r (r_out
// may be r).
void tesvol_rrt(const matrix3_8& r, matrix3_8& r_out, matrix3_8& rt);

// The probe through the tree map t[0..2]: entry conversions and offsets,
// explicit or implicit (Newton) orbital step, spin, exit. A singular Newton
// Jacobian, a Newton iteration beyond 990 passes or a spin matrix that does
// not orthonormalise loses the probe (check_stable cleared).
void track_tree_probe_complexr(std::span<const tree_element_module::tree_element> t, tree_element_module::probe& p,
                               bool use_entry, bool use_exit, const internal_state& state,
                               std::optional<bool> orbit_only = std::nullopt,
                               std::optional<bool> apply_lin = std::nullopt);

// The probe_8 through the tree map: its orbit tracked as a plain probe
// (Newton step included), its map composed with the tree's, the constant
// parts reset to the tracked orbit. Losses show in check_stable only.
void track_tree_probe_complexp_new(std::span<const tree_element_module::tree_element> t,
                                   tree_element_module::probe_8& p, bool use_entry, bool use_exit,
                                   const internal_state& state);

}  // namespace vok::s_status
