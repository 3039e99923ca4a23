#include "kesp/code/lat_geometry.hpp"

namespace kesp {

// This program places every element by the standard geometry.
void ele_geometry_hook(const floor_position_struct&, ele_struct&, floor_position_struct&, bool& finished, double) {
  finished = false;
}

}  // namespace kesp
