#pragma once
// The combined-function step of a sector bend, linear about the particle's
// centre (track_a_bend itself, which integrates the gradient's field instead,
// is declared with the other bodies in track_a_element.hpp).

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// One body step (L/n_step) of a sector bend with a quadrupole gradient: the
// transverse motion linear in each plane about the horizontal centre of the
// particle's momentum (also where that centre is at infinity, K1 = -G g_tot),
// the path length to second order in the transverse coordinates. pz and the
// particle's state are not changed; with make_matrix mat6 = J mat6.
void sbend_body_with_k1_map(const ele_struct& ele, const lat_param_struct& param, int n_step, coord_struct& orbit,
                            mat6_t* mat6 = nullptr, bool make_matrix = false);

}  // namespace kesp
