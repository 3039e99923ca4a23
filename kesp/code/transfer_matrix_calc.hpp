#pragma once
// Transfer matrix of a stretch of a branch from the stored element maps, and
// the lattice's one-turn matrix cache.

#include <array>
#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Map from the exit of element ix1 (default 0) to the exit of element ix2
// (default the last tracked element) of branch ix_branch: xfer_mat and, when
// given, xfer_vec (x_out = xfer_mat x_in + xfer_vec). A closed branch wraps
// around its end (ix1 alone, or one_turn with ix1 = ix2, gives a full turn);
// on an open branch ix1 > ix2 gives the inverse map. An index out of range
// (fatal) or a singular inverse (error) leaves a zero map.
void transfer_matrix_calc(const lat_struct& lat, mat6_t& xfer_mat, std::array<double, 6>* xfer_vec = nullptr,
                          std::optional<int> ix1 = std::nullopt, std::optional<int> ix2 = std::nullopt,
                          int ix_branch = 0, bool one_turn = false);

// Empties both one-turn matrices of the lattice's own parameter record.
void clear_lat_1turn_mats(lat_struct& lat);

}  // namespace kesp
