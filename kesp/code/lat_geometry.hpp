#pragma once
// Floor position and orientation of every element.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Updates the floor of every element that needs it, and the flags.
void lat_geometry(lat_struct& lat);

// end_floor from start_floor through `ele`, or through length_scale of it
// (negative walks against the beam). Only a flexible patch writes to the
// element (its own offsets, pitches, tilt and length) besides the flags.
void ele_geometry(const floor_position_struct& start_floor, ele_struct& ele, floor_position_struct& end_floor,
                  double length_scale = 1, bool mark_ok = false, bool tolerate_stale_after_patch = true);

}  // namespace kesp
