#pragma once
// The invariant spin axis of a one-turn rotation and a right-handed frame
// built on it.

#include <array>
#include <optional>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::vok_spin {

using spin_matrix = std::array<std::array<double, 3>, 3>;  // [row][column]

// Tracks xs (spin vectors the unit vectors) nturn turns from node index
// pos with the spin on, adding its spin matrix to xst's spin vectors (zero
// at the start) each turn; every kp turns the row norms and directions go to
// unit mf (6 when absent). n: the longest row over its length, its sign set
// by one component; (0, 0, 0) when every row is 0.
void stroboscopic_average(layout& ring, tree_element_module::probe& xs, tree_element_module::probe& xst, int pos,
                          const s_status::internal_state& mstate, int nturn, int kp, std::array<double, 3>& n,
                          std::optional<int> mf = std::nullopt);

// The unit axis of the rotation s. The component solved as 1 fixes the sign,
// so a rotation about e3 gives (0, 0, 1). The identity, which has no axis,
// gives (0, 1, 0).
void find_n0(const spin_matrix& s, std::array<double, 3>& v);
// a: a rotation whose second column is n / |n|; ai = a transposed.
void find_as(const std::array<double, 3>& n, spin_matrix& a, spin_matrix& ai);

}  // namespace vok::vok_spin
