#pragma once
// Which end of an element a particle is at, and the edge switches.

#include <array>

namespace kesp {

// True when passing end now_at (Entrance_End, Exit_End or an aperture_at
// code) the element acts there according to where_at.
bool at_this_ele_end(int now_at, int where_at);

// Adds (switch 2) or removes (switch 1) end ele_end (1 entrance, 2 exit) of
// a FRINGE_AT value.
void set_fringe_on_off(double& fringe_at, int ele_end, int on_or_off);

// Rotates x, px, y, py by tilt_val; a tilt of exactly 0 changes nothing.
void tilt_coords(double tilt_val, std::array<double, 6>& coord,
                 std::array<std::array<double, 6>, 6>* mat6 = nullptr, bool make_matrix = false);

}  // namespace kesp
