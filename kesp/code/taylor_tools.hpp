#pragma once
// Taylor maps held as term lists (the routines live in taylor_mod), and the
// equality of Cartesian field maps.

#include "kesp/interface/vok_interface_maps.hpp"  // taylor_inverse
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"

namespace kesp {

bool eq_cartesian_map(const cartesian_map_struct& f1, const cartesian_map_struct& f2);

}  // namespace kesp
