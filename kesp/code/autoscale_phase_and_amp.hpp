#pragma once
// Phasing and scaling of RF cavities and guns to the set energy gain and phase.

#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Scale phase and amplitude default to the element's AUTOSCALE_PHASE and
// AUTOSCALE_AMPLITUDE.
void autoscale_phase_and_amp(ele_struct& ele, const lat_param_struct& param, bool& err_flag,
                             std::optional<bool> scale_phase = std::nullopt,
                             std::optional<bool> scale_amp = std::nullopt, bool call_bookkeeper = true);

}  // namespace kesp
