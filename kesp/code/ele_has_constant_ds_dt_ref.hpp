#pragma once

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Whether the reference velocity stays constant through the element.
bool ele_has_constant_ds_dt_ref(const ele_struct& ele);

}  // namespace kesp
