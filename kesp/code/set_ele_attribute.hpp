#pragma once
// Changing an element attribute by name after the lattice has been parsed,
// leaving the element as consistent as if the lattice file had set it and
// marking what the change makes stale.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Reads "NAME = value" (any case; the value may be an expression using the
// predefined constants only) and stores it through the attribute setter.
// `err_flag` is false when the value was stored.
void set_ele_attribute(ele_struct& ele, std::string_view set_string, bool& err_flag, bool err_print_flag = true);

// Stores `value` in the real (or, rounded half away from zero, the integer)
// attribute `attrib_name` (any case). `err_flag` is false when it was stored.
void set_ele_real_attribute(ele_struct& ele, std::string_view attrib_name, double value, bool& err_flag,
                            bool err_print_flag = true);

// After a value has been stored: the VOLTAGE/GRADIENT partner of a cavity,
// the partner of a field or normalised strength, and the change flags.
// `a_ptr`, when given, receives the attribute reference.
void attribute_set_bookkeeping(ele_struct& ele, std::string_view attrib_name, bool& err_flag,
                               sim_utils::all_pointer_struct* a_ptr = nullptr);

}  // namespace kesp
