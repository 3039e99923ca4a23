#pragma once
// The full listing of an element.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

void type_ele(const ele_struct& ele, bool type_zero_attrib = false);

}  // namespace kesp
