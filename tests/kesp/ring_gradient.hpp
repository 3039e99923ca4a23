#pragma once
// The storage ring's electrostatic quadrupoles at the bundled example's plate
// voltage (19048 V on plates of 5 cm radius: G = 2 V / r^2 = 1.5238e7 V/m^2,
// K = G / (p v) = 4.93e-3 / m^2) over its short section (13 deg, LS), as
// lattice parameters: GE the gradient, KE its strength as a magnetic k1.

#include <string>

#include "kesp/modules/kesp_struct.hpp"

namespace ring_gradient {

inline constexpr double gradient = 1.5238e7;

inline const std::string parameters = R"(
GE = 1.5238e7
PC = 3094349662.748
MMU = 105.6583755e6
KE = GE * sqrt(PC^2 + MMU^2) / PC^2
LS = 7.112 * 13 * pi / 180
)";

// K = G / (p v) at the element's reference.
inline double strength(const kesp::ele_struct& e) {
  return gradient * e.value[kesp::e_tot] / (e.value[kesp::p0c] * e.value[kesp::p0c]);
}

}  // namespace ring_gradient
