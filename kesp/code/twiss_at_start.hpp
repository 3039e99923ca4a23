#pragma once
// Periodic Twiss parameters of a closed branch.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Twiss parameters at element 0 of branch `ix_branch` from its one-turn
// matrix (the element matrices must be made); `status` a
// `matrix_status_name` code.
void twiss_at_start(lat_struct& lat, int* status = nullptr, int ix_branch = 0);

}  // namespace kesp
