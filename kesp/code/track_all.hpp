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
