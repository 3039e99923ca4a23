#pragma once
// Orbit arrays, state texts, the tolerance test, particle initialisation at
// an element end and momentum conversion, which go with the particle
// coordinate record. Orbits are std::vector indexed from 0; an empty vector
// is an absent orbit.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes `coord` span 0..n: an absent array is created with default records;
// a shorter one grows keeping its entries; it never shrinks.
void reallocate_coord_n(std::vector<coord_struct>& coord, int n);
// reallocate_coord_n with n the n_ele_max of branch ix_branch of lat.
void reallocate_coord_lat(std::vector<coord_struct>& coord, const lat_struct& lat, int ix_branch = 0);
// One orbit per branch of lat, each spanning 0..n_ele_max of its branch. An
// existing array of the right length is left alone; otherwise it is made
// anew and keeps entry 0 of every orbit whose branch existed before.
void reallocate_coord_array(std::vector<coord_array_struct>& coord_array, const lat_struct& lat);

// Entries ix_start..ix_end become the default record, except ix_noset.
void set_orbit_to_zero(std::vector<coord_struct>& orbit, int ix_start, int ix_end,
                       std::optional<int> ix_noset = std::nullopt);

bool particle_is_moving_forward(const coord_struct& orb);

// Text of a state code: "Alive", "Lost", "Hit -X Side", ..., "Not_Set", or
// "UNKNOWN!" for any other code.
std::string coord_state_name(int state);

// |a - b| > abs_tol + rel_tol * (|a| + |b|).
bool significant_difference(double a, double b, std::optional<double> abs_tol = std::nullopt,
                            std::optional<double> rel_tol = std::nullopt);

// Energy, Lorentz factor, kinetic energy, velocity, rigidity (T m) and
// 1 - beta (without cancellation) of momentum `pc` (eV) for `particle`.
// `err_flag` is cleared; there is no failure of its own.
void convert_pc_to(double pc, int particle, double* e_tot = nullptr, double* gamma = nullptr,
                   double* kinetic = nullptr, double* beta = nullptr, double* brho = nullptr,
                   double* one_minus_beta = nullptr, bool* err_flag = nullptr);

// Initialises a particle, from `orb_in` (which may be `orb_out`), at end
// `element_end` of `ele` (upstream_end, downstream_end, inside, or 99 for the
// end where it enters): species (the branch's tracking species when not
// set), state alive, direction, location, the reference momentum and time of
// that end, velocity and time from the momentum. `t_offset` is added to the
// time; `shift_vec6` shifts pz of Beginning_Ele, E_Gun and initialising
// Marker elements to their own reference. `element_end` is required with
// `ele`.
void init_coord2(coord_struct& orb_out, const coord_struct& orb_in, const ele_struct* ele = nullptr,
                 std::optional<int> element_end = std::nullopt, std::optional<int> particle = std::nullopt,
                 std::optional<int> direction = std::nullopt, std::optional<double> e_photon = std::nullopt,
                 std::optional<double> t_offset = std::nullopt, bool shift_vec6 = true,
                 std::optional<std::array<double, 3>> spin = std::nullopt);
// init_coord2 from the default particle holding `vec`.
void init_coord1(coord_struct& orb_out, const std::array<double, 6>& vec = {}, const ele_struct* ele = nullptr,
                 std::optional<int> element_end = std::nullopt, std::optional<int> particle = std::nullopt,
                 std::optional<int> direction = std::nullopt, std::optional<double> e_photon = std::nullopt,
                 std::optional<double> t_offset = std::nullopt, bool shift_vec6 = true,
                 std::optional<std::array<double, 3>> spin = std::nullopt);

inline void init_coord(coord_struct& orb_out, const coord_struct& orb_in, const ele_struct* ele = nullptr,
                       std::optional<int> element_end = std::nullopt, std::optional<int> particle = std::nullopt,
                       std::optional<int> direction = std::nullopt, std::optional<double> e_photon = std::nullopt,
                       std::optional<double> t_offset = std::nullopt, bool shift_vec6 = true,
                       std::optional<std::array<double, 3>> spin = std::nullopt) {
  init_coord2(orb_out, orb_in, ele, element_end, particle, direction, e_photon, t_offset, shift_vec6, spin);
}
inline void init_coord(coord_struct& orb_out, const std::array<double, 6>& vec = {}, const ele_struct* ele = nullptr,
                       std::optional<int> element_end = std::nullopt, std::optional<int> particle = std::nullopt,
                       std::optional<int> direction = std::nullopt, std::optional<double> e_photon = std::nullopt,
                       std::optional<double> t_offset = std::nullopt, bool shift_vec6 = true,
                       std::optional<std::array<double, 3>> spin = std::nullopt) {
  init_coord1(orb_out, vec, ele, element_end, particle, direction, e_photon, t_offset, shift_vec6, spin);
}

}  // namespace kesp
