#pragma once

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Longitudinal positions of every element and the length of every branch.
void s_calc(lat_struct& lat);

}  // namespace kesp
