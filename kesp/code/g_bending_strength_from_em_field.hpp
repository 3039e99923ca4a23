#pragma once
// Local bending of a particle's path by an element's field.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Curvature vector (1/m) that the element's field gives orbit at s_rel from
// the element's entrance; dg[i][j] = dg_i/dx_j when asked for.
void g_bending_strength_from_em_field(ele_struct& ele, const lat_param_struct& param, double s_rel,
                                      const coord_struct& orbit, bool local_ref_frame, std::array<double, 3>& g,
                                      std::array<std::array<double, 3>, 3>* dg = nullptr);

}  // namespace kesp
