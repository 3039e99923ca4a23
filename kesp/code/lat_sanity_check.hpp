#pragma once

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Checks the whole lattice for consistency, reporting every fault;
// `err_flag` tells whether any was found.
void lat_sanity_check(const lat_struct& lat, bool& err_flag);

}  // namespace kesp
