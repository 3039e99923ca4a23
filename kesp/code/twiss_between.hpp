#pragma once
// Twiss parameters and orbit between two positions of a branch.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tracks orbit_start (its s, ix_ele and location give the start) to s_end
// into orbit_end, going around a closed branch when s_end lies upstream. With
// ele_end, it receives the Twiss parameters at s_end from those of ele_start
// and the mat6 / vec0 of the whole way (and the floor position with
// compute_floor_coords).
void twiss_and_track_from_s_to_s(branch_struct& branch, const coord_struct& orbit_start, double s_end,
                                 coord_struct& orbit_end, const ele_struct* ele_start = nullptr,
                                 ele_struct* ele_end = nullptr, bool* err = nullptr,
                                 bool compute_floor_coords = false);

}  // namespace kesp
