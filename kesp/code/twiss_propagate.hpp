#pragma once
// Twiss parameters propagated along a branch.

#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Propagates the Twiss parameters of element `ie_start` of branch
// `ix_branch` through the elements up to `ie_end` (absent: `n_ele_track`);
// with `zero_uncalculated` the Twiss parameters outside the range are
// cleared.
void twiss_propagate_all(lat_struct& lat, int ix_branch = 0, bool* err_flag = nullptr, int ie_start = 0,
                         std::optional<int> ie_end = std::nullopt, bool zero_uncalculated = true);

}  // namespace kesp
