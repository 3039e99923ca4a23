#pragma once
// Orbit arrays, state texts and the tolerance test that go with the particle
// coordinate record. Orbits are std::vector indexed from 0; an empty vector
// is an absent orbit.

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

}  // namespace kesp
