#pragma once
// The closed orbit of a closed branch.

#include <optional>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Finds the closed orbit of branch `ix_branch` in `i_dim` (4, 5 or 6;
// absent: 6 with the RF on, else 4) dimensions, tracking in `direction`
// (+1 forward, -1 backward); `closed_orb` is resized to the branch and holds
// the orbit at every element end.
void closed_orbit_calc(lat_struct& lat, std::vector<coord_struct>& closed_orb, std::optional<int> i_dim = std::nullopt,
                       int direction = 1, int ix_branch = 0, bool* err_flag = nullptr, bool report_errors = true);

}  // namespace kesp
