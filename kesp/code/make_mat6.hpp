#pragma once
// Transfer matrix of one element.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Remakes mat6 and vec0 of ele by its mat6_calc_method about start_orb (zero
// orbit when absent) and sets its mat6 flag ok.
void make_mat6(ele_struct& ele, const lat_param_struct& param, const coord_struct* start_orb = nullptr,
               coord_struct* end_orb = nullptr, bool* err_flag = nullptr);

}  // namespace kesp
