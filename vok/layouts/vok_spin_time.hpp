#pragma once
// The invariant spin axis of a one-turn rotation and a right-handed frame
// built on it.

#include <array>

namespace vok::vok_spin {

using spin_matrix = std::array<std::array<double, 3>, 3>;  // [row][column]

// The unit axis of the rotation s. The component solved as 1 fixes the sign,
// so a rotation about e3 gives (0, 0, 1). The identity, which has no axis,
// gives (0, 1, 0).
void find_n0(const spin_matrix& s, std::array<double, 3>& v);
// a: a rotation whose second column is n / |n|; ai = a transposed.
void find_as(const std::array<double, 3>& n, spin_matrix& a, spin_matrix& ai);

}  // namespace vok::vok_spin
