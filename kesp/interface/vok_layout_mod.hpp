#pragma once
// Whole lattices in the Taylor tracking library: branches as layouts of the
// universes m_u (fibres owning their magnets) and m_t (one ring of pointer
// fibres per branch), element values written back from fibres, tracking,
// closed orbits and linear maps through a branch's ring, and the library's
// step-size, flat-file and verbosity facilities for those layouts.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace vok {
struct fibre;
struct layout;
}  // namespace vok

namespace kesp {

// A print channel of the library (set_vok_quiet: 1..15, 0 for the complex
// layer's verbosity) silenced for the guard's lifetime.
class vok_print_quiet {
 public:
  explicit vok_print_quiet(int channel);
  ~vok_print_quiet();
  vok_print_quiet(const vok_print_quiet&) = delete;
  vok_print_quiet& operator=(const vok_print_quiet&) = delete;

 private:
  int channel_;
  int saved_ = 0;
};

// --- lattice to layouts -------------------------------------------------------

// Every non-photon branch into m_u layouts, then one closed, surveyed ring of
// pointer fibres in m_t per branch; each element's vok_fibre ends on its
// pointer fibre. use_hard_edge_drifts absent: kesp_com's choice.
void lat_to_vok_layout(lat_struct& lat, std::optional<bool> use_hard_edge_drifts = std::nullopt);
// The branch's tracked elements as fibres of m_u: one layout per run of the
// same multipass pass; later passes share the first pass's fibre.
void branch_to_vok_m_u(branch_struct& branch, std::optional<bool> use_hard_edge_drifts = std::nullopt);
void add_vok_layout_to_list(std::vector<vok::layout*>& layout_list, vok::layout* layout);
// The fibre that begins where ele ends (its exit drift skipped).
vok::fibre* pointer_to_vok_ref_fibre(const ele_struct& ele);
// The reference velocity over c of a vector where it reaches f, ahead of f's
// entrance energy patch: the previous fibre's, whose exit it leaves.
double vok_beta0_reaching(const vok::fibre& f);
// Name, size and cached position of the layout, on standard output.
void type_vok_layout(const vok::layout& layout);

// --- element values from the fibre ------------------------------------------------

// The fibre's length, steps, method, multipoles, tilt and per-key values back
// into ele's attributes, each change reported to the attribute bookkeeping.
void update_kesp_ele_from_vok(ele_struct& ele);
// target (a slot of ele's value array) <- new_value, reported when it changes.
void update_this_real(ele_struct& ele, double& target, double new_value);

// --- tracking and closed orbit through the branch's ring --------------------------

// orbit(i) at the exit of element i, from orbit(0), with its spin when spin
// tracking is on. track_state: -9, or the element where the particle was
// lost; err_flag: true exactly after a loss.
void vok_track_all(branch_struct& branch, std::vector<coord_struct>& orbit, int* track_state = nullptr,
                   bool* err_flag = nullptr);
// closed_orb resized to 0..n_ele_max and filled at every tracked element exit.
void vok_closed_orbit_calc(branch_struct& branch, std::vector<coord_struct>& closed_orb,
                           std::optional<bool> radiation_damping_on = std::nullopt);
// state 1 alive or 2 lost (lost_at then set); do_reset clears vok's loss.
void vok_check_for_lost_particle(int& state, vok::fibre*& lost_at, bool do_reset);

// --- linear maps through the branch's ring ----------------------------------------

// Closed orbit and one-turn matrix in every fibre's info block, in kesp
// coordinates when convert_to_kesp.
void vok_one_turn_mat_and_closed_orbit_calc(branch_struct& branch, bool convert_to_kesp,
                                            std::optional<double> pz = std::nullopt);
// Entrance and exit orbits and the fibre's own matrix in every info block.
void vok_transfer_mat_and_closed_orbit_calc(branch_struct& branch, bool convert_to_kesp,
                                            std::optional<double> pz = std::nullopt);

// --- layout utilities ---------------------------------------------------------------

// Integration method and steps of every magnet of the layout (thin-lens
// resplit). unused is accepted and ignored; large_limits selects the limit
// pair (10000, 10001) instead of (4, 18), passed when limits is absent.
void vok_calculate_tracking_step_size(vok::layout& layout, double kl_max, std::optional<double> ds_max,
                                      std::optional<double> unused, double sextupole_factor, double bend_factor,
                                      std::optional<bool> large_limits = std::nullopt,
                                      const std::array<int, 2>* limits = nullptr,
                                      const std::array<int, 2>* limits_wiggler = nullptr);
// Every layout of m_u reset to one step, then resplit.
void vok_layouts_resplit(double thin_factor, std::optional<double> ds_max = std::nullopt,
                         std::optional<double> unused = std::nullopt, std::optional<double> bend_factor = std::nullopt,
                         std::optional<double> sextupole_factor = std::nullopt, std::optional<bool> even = std::nullopt,
                         const std::array<int, 2>* limits = nullptr, const std::array<int, 2>* limits_wiggler = nullptr);
// The branch's m_t layout as a classic flat lattice file.
void write_vok_flat_file_lattice(std::string_view file_name, const branch_struct& branch);
// Print output of the library's complex layer on or off.
void set_vok_verbose(bool on);

}  // namespace kesp
