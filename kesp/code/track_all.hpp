#pragma once
// Tracking a particle through a whole branch.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tracks orbit[0] through branch `ix_branch`, writing orbit[i] at the exit
// of element i; stops at the first element where the particle is lost
// (`track_state` that element, `err_flag` true). `orbit0`, for another
// branch, receives the orbits at super lords of branch 0.
void track_all(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_branch = 0, int* track_state = nullptr,
               bool* err_flag = nullptr, std::vector<coord_struct>* orbit0 = nullptr);

}  // namespace kesp
