#pragma once
// Routines of later subsystems that the aperture checks call: the
// chamber-wall distance and the photon frame change.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// x, px, y, py, position from the element's start and direction, as the wall
// routines take them.
std::array<double, 6> wall3d_to_position(const coord_struct& orbit, const ele_struct& ele);

// Signed distance (positive outside) of the position from the wall that
// applies to the element.
double wall3d_d_radius(const std::array<double, 6>& position, const ele_struct& ele, int i_wall = 1,
                       std::array<double, 3>* perp = nullptr, int* ix_sec = nullptr, bool* in_wall_gap = nullptr,
                       double* wall_r = nullptr);

// Moves a photon between the lab frame and the element frame.
void offset_photon(const ele_struct& ele, coord_struct& orbit, bool set, bool offset_position_only = false,
                   std::array<std::array<double, 3>, 3>* rot_mat = nullptr);

}  // namespace kesp
