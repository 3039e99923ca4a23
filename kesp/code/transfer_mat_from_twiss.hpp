#pragma once
// Linear transfer matrices that carry one set of lattice functions into
// another.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// 2x2 matrix of one mode from its Twiss parameters (beta, alpha, phi) at the
// start and at the end.
void transfer_mat2_from_twiss(const twiss_struct& twiss1, const twiss_struct& twiss2,
                              std::array<std::array<double, 2>, 2>& mat);

// 6x6 matrix taking the Twiss, coupling (c_mat, mode_flip) and dispersion of
// ele1 about orb1 to those of ele2 about orb2. A coupled element gets its
// gamma_c recomputed from c_mat. A zero beta is reported at abort level and
// gives a zero matrix when the run goes on.
void transfer_mat_from_twiss(ele_struct& ele1, ele_struct& ele2, const std::array<double, 6>& orb1,
                             const std::array<double, 6>& orb2, mat6_t& m);

}  // namespace kesp
