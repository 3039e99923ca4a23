#pragma once
// Making slaves up from their lords.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes `slave` the part of `lord` that starts `offset` (m) after the lord's
// entrance, keeping the lord's end effects only at the ends included.
void makeup_super_slave1(ele_struct& slave, const ele_struct& lord, double offset, const lat_param_struct& param,
                         bool include_upstream_end, bool include_downstream_end, bool& err_flag);

}  // namespace kesp
