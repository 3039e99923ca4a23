#pragma once

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// The species tracked in a branch: its reference particle, that particle's
// antiparticle, or the species set.
int default_tracking_species(const lat_param_struct& param);

}  // namespace kesp
