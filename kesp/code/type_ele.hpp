#pragma once
// The full listing of an element.

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Lists the element as text: into `lines` (grown as needed, `n_lines` set;
// both or neither) or, without them, on standard output. The one change to
// the element: a logical attribute held as a non-zero real becomes exactly 1.
// matrix_size 0 shows no transfer matrix; twiss_units 0 no Twiss section
// (1 radians, 2 degrees, 3 cycles).
void type_ele(ele_struct& ele, bool show_all_attributes = false, int matrix_size = 6, bool show_taylor_terms = false,
              int twiss_units = 1, bool show_control = true, bool show_wake_modes = true, bool show_floor = false,
              bool show_field_maps = false, bool show_wall = false, sim_utils::string_array* lines = nullptr,
              int* n_lines = nullptr);

}  // namespace kesp
