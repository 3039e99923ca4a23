#pragma once
// Electric and magnetic field of an element at a point.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Field at longitudinal position s_pos (m) inside ele, at the particle's
// position and time; E (V/m), B (T), index 2 longitudinal.
void em_field_calc(ele_struct& ele, const lat_param_struct& param, double s_pos, const coord_struct& orbit,
                   bool local_ref_frame, em_field_struct& field, bool calc_dfield = false, bool* err_flag = nullptr);

}  // namespace kesp
