#pragma once
// An element's integrated multipole coefficients.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

using multipole_array_t = pole_array;

inline constexpr int magnetic_pole = 1;
inline constexpr int electric_pole = 2;

// a(0:21), b(0:21) and the highest non-zero order (-1 when none).
void multipole_ele_to_ab(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max, multipole_array_t& a,
                         multipole_array_t& b, int pole_type = magnetic_pole);

// KnL(0:21), Tn(0:21) and the highest non-zero order (-1 when none).
void multipole_ele_to_kt(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max, multipole_array_t& knl,
                         multipole_array_t& tn, int pole_type = magnetic_pole);

}  // namespace kesp
