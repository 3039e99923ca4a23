#pragma once

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes the element (or, without one, every lord and every element) up from
// its lords where its attributes or control are stale, then its slaves.
// `err_flag` reports a failed make-up.
void control_bookkeeper(lat_struct& lat, ele_struct* ele = nullptr, bool* err_flag = nullptr);

}  // namespace kesp
