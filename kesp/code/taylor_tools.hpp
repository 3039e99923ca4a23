#pragma once
// Taylor maps held as term lists (the routines live in taylor_mod), and the
// equality of Cartesian field maps.

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"

namespace kesp {

bool eq_cartesian_map(const cartesian_map_struct& f1, const cartesian_map_struct& f2);

// The inverse of a map (not built yet).
void taylor_inverse(const std::array<taylor_struct, 6>& taylor_in, std::array<taylor_struct, 6>& taylor_inv);

}  // namespace kesp
