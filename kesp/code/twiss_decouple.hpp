#pragma once
// Normal-mode (coupled) representation of linear transverse optics: the
// decoupling of a 4x4 matrix, periodic Twiss parameters from a one-turn
// matrix, and the propagation of an element's Twiss, coupling and
// dispersion through the next element's matrix.

#include <array>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace kesp {

using mat2_t = std::array<std::array<double, 2>, 2>;
using mat4_t = std::array<std::array<double, 4>, 4>;

// Fills V and/or its inverse (those given) from the element's coupling
// matrix c_mat and gamma_c.
void make_v_mats(const ele_struct& ele, std::array<std::array<double, 4>, 4>* v_mat = nullptr,
                 std::array<std::array<double, 4>, 4>* v_inv_mat = nullptr);

// Splits t = v * u * v^-1 with u block-diagonal and v symplectic; ubar, vbar
// are u, v in normalised coordinates (g). Writes only what was reached before
// a failure (`status` a matrix_status_name code). Never stops the run.
void mat_symp_decouple(const mat4_t& t, int& status, mat4_t& u, mat4_t& v, mat4_t& ubar, mat4_t& vbar, mat4_t& g,
                       twiss_struct& twiss1, twiss_struct& twiss2, double& gamma, bool type_out);

// Beta, alpha, gamma and phase (in [0, 2pi)) of a 2x2 one-turn matrix.
void twiss_from_mat2(const mat2_t& mat_in, twiss_struct& twiss, int& status, bool type_out);

// Periodic Twiss, coupling and dispersion of a one-turn matrix made about
// orb0, into ele. `stable` and `growth_rate` are set once a decoupling was
// tried.
void twiss_from_mat6(const sim_utils::mat6_t& mat6, const std::array<double, 6>& orb0, ele_struct& ele, bool& stable,
                     double& growth_rate, int& status, bool type_out);

// One mode's beta, alpha, gamma and phase through a 2x2 matrix; err set when
// the matrix is singular or the incoming beta is zero.
void twiss1_propagate(const twiss_struct& twiss1, const mat2_t& mat2, int key, double length, twiss_struct& twiss2,
                      bool& err);

// Twiss, coupling and dispersion at the exit of ele1 carried to the exit of
// ele2 through ele2's mat6.
void twiss_propagate1(const ele_struct& ele1, ele_struct& ele2, bool* err_flag = nullptr);

// Exchanges which block of the element's normal-mode form the a and b
// records describe; fails for an uncoupled element (gamma_c >= 1).
void do_mode_flip(ele_struct& ele, bool* err_flag = nullptr);

}  // namespace kesp
