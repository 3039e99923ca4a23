#pragma once
// Routines of later subsystems that the string, wake and dependent-attribute
// readers call; defined by their subsystems, stand-ins in pending_k38.cpp.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Initialises every section of one chamber wall; err_flag set at the first
// section that fails.
void wall3d_initializer(wall3d_struct& wall, bool& err_flag);

// Fills V and/or its inverse (those given) from the element's coupling
// matrix c_mat and gamma_c.
void make_v_mats(const ele_struct& ele, std::array<std::array<double, 4>, 4>* v_mat = nullptr,
                 std::array<std::array<double, 4>, 4>* v_inv_mat = nullptr);

// Spreads the long-range frequencies when lr_freq_spread is nonzero;
// `set_done` tells whether random numbers were drawn.
void randomize_lr_wake_frequencies(ele_struct& ele, bool* set_done = nullptr);

}  // namespace kesp
