#pragma once

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Starting position, direction, energy and field of a photon from a
// Photon_Init element.
void init_a_photon_from_a_photon_init_ele(const ele_struct& ele, const lat_param_struct& param,
                                          coord_struct& orbit);

}  // namespace kesp
