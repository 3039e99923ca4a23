#pragma once
// Making slaves up from their lords.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes `slave` from its super lords: from its one lord that is not a pipe
// (with the pipes' kicks added), from all of them combined when two or more
// are not pipes, or, for an EM_Field slave, only its reference values and
// integration method. An element that is no super slave is an error (abort
// level); err_flag is also set when the lords' methods disagree.
void makeup_super_slave(lat_struct& lat, ele_struct& slave, bool& err_flag);

// Makes `slave` the part of `lord` that starts `offset` (m) after the lord's
// entrance, keeping the lord's end effects only at the ends included.
void makeup_super_slave1(ele_struct& slave, const ele_struct& lord, double offset, const lat_param_struct& param,
                         bool include_upstream_end, bool include_downstream_end, bool& err_flag);

// The slave's COUPLER_AT from its RF lords: the lord edges it shares.
void compute_slave_coupler(ele_struct& slave);

// Rebuilds `slave` from its multipass lord, keeping the pass's own reference
// values; err_flag is always returned false.
void makeup_multipass_slave(lat_struct& lat, ele_struct& slave, bool& err_flag);

}  // namespace kesp
