#pragma once
// Matrix corrections of misaligned elements and thin-multipole kick matrices
// (tilt_mat6 and mat6_add_pitch are declared in make_mat6.hpp,
// multipole_kick_mat in track_a_element.hpp).

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Turns the body-frame mat6, vec0 and reference orbits of ele into those of
// the lab frame: offsets, pitches and tilt.
void mat6_add_offsets(ele_struct& ele, const lat_param_struct& param);

// 4x4 transverse matrix (x, px, y, py) of the kick of one multipole order n
// of integrated strength knl and tilt at the orbit's x, y: the unit matrix
// plus d(px, py)/d(x, y).
void mat4_multipole(double knl, double tilt, int n, const coord_struct& orbit,
                    std::array<std::array<double, 4>, 4>& kick_mat);

}  // namespace kesp
