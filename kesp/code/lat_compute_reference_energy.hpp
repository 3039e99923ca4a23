#pragma once
// Reference energy, momentum and time along every branch.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Updates every element whose reference energy is stale; err_flag is true on failure.
void lat_compute_ref_energy_and_time(lat_struct& lat, bool& err_flag);

// Reference momentum, energy and time of `ele` from those at the exit of
// `ele0` (the element in front; may be `ele` itself).
void ele_compute_ref_energy_and_time(const ele_struct& ele0, ele_struct& ele, const lat_param_struct& param,
                                     bool& err_flag);

}  // namespace kesp
