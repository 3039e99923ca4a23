#pragma once
// Release of the vok layouts built for a lattice.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Kills the tracking layout and every layout of the list of each branch, and
// frees the lists.
void kill_vok_layouts(lat_struct& lat);

}  // namespace kesp
