#pragma once
// One particle through one element.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

struct track_struct;  // record of the positions inside the element

// Tracks start_orb through ele by its tracking method into end_orb, running
// the element's attribute bookkeeping first when auto_bookkeeper is on.
void track1(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param, coord_struct& end_orb,
            track_struct* track = nullptr, bool* err_flag = nullptr, bool ignore_radiation = false);

}  // namespace kesp
