#pragma once
// Keeping the Taylor tracking library's fibres in step with the lattice.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// For every branch with a layout, updates the fibre of every tracking
// element whose vok flag is stale.
void vok_bookkeeper(lat_struct& lat);

}  // namespace kesp
