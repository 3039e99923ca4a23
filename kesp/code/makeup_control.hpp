#pragma once
// Group and overlay lords setting their slaves, and girders moving theirs.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Applies every control of the group `lord`; err_flag is false on success.
void makeup_group_lord(lat_struct& lat, ele_struct& lord, bool& err_flag);

// Sets the slave's attributes from all its overlay lords and its total
// misalignment from its girder lords; err_flag is false on success.
void makeup_control_slave(lat_struct& lat, ele_struct& slave, bool& err_flag);

}  // namespace kesp
