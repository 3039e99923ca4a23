#pragma once
// Tracking a particle through a run of elements: a whole branch, from the end
// of one element to the end of another, and between two positions.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tracks orbit[0] through branch `ix_branch`, writing orbit[i] at the exit
// of element i; stops at the first element where the particle is lost
// (`track_state` that element, `err_flag` true). `orbit0`, for another
// branch, receives the orbits at super lords of branch 0.
void track_all(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_branch = 0, int* track_state = nullptr,
               bool* err_flag = nullptr, std::vector<coord_struct>* orbit0 = nullptr);

// The parts of track_all that a tracker doing more per element shares, so
// that both set up and end a pass alike.
//
// Set-up: err_flag true, track_state -9, orbit sized to the branch's
// n_ele_max, orbit[0] completed at the exit of element 0 (initialised when
// not set), bookkeeping when kesp_com.auto_bookkeeper is on; err_flag false
// at the end. Returns the branch.
branch_struct& track_all_begin(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_branch, int* track_state,
                               bool* err_flag);
// After element i of n_track was tracked (`err` its tracking error): when the
// particle failed or is no longer alive and moving forward, the pass ends
// there: track_state i, err_flag true, the orbit after i reset, orbit[i]
// zeroed when it stopped at the entrance; returns true then.
bool track_all_stopped(std::vector<coord_struct>& orbit, int i, int n_track, bool err, int* track_state,
                       bool* err_flag);
// The orbit at the super lords of branch 0 taken from their last slaves in
// branch ix_branch: into `orbit` itself for branch 0, else into `orbit0`
// (nothing when absent).
void track_all_lord_orbits(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_branch,
                           std::vector<coord_struct>* orbit0);

// From the exit of element ix_start to the exit of ix_end, forward
// (direction +1) or backward (-1), wrapping round the end of the branch when
// needed; ix_start = ix_end is one full turn. track_state: -9 when the
// particle got through, else the element where it stopped.
void track_many(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_start, int ix_end, int direction,
                int ix_branch = 0, int* track_state = nullptr);

// From position s_start to s_end (m), partial elements at both ends included;
// in a closed branch s_end <= s_start wraps round. orbit_end may be
// orbit_start. all_orb, when given, receives the orbit at every element end
// passed.
void track_from_s_to_s(lat_struct& lat, double s_start, double s_end, const coord_struct& orbit_start,
                       coord_struct& orbit_end, std::vector<coord_struct>* all_orb = nullptr, int ix_branch = 0,
                       int* track_state = nullptr);

}  // namespace kesp
