#pragma once
// Keeping the Taylor tracking library's fibres in step with the lattice.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// For every branch with a layout, updates the fibre of every tracking
// element whose vok flag is stale.
void vok_bookkeeper(lat_struct& lat);

// Writes the element's multipoles, strengths, cavity and fringe settings and
// misalignment into its fibre (which must exist) and marks its vok flag ok.
void update_vok_fibre_from_kesp(ele_struct& ele);

}  // namespace kesp
