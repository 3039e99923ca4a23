#pragma once
// Any attribute of an element reached by its name, for reading and writing.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"

namespace kesp {

// Points a_ptr at the storage of the attribute named attrib_name (upper-cased
// here), creating missing storage when do_allocation is set. err_flag is set
// on entry and cleared on success.
void pointer_to_attribute(ele_struct& ele, std::string_view attrib_name, bool do_allocation,
                          sim_utils::all_pointer_struct& a_ptr, bool& err_flag, bool err_print_flag = true,
                          int* ix_attrib = nullptr);

// The attribute's value as a real; err_value when it cannot be reached.
// Reading creates missing storage, zero-filled.
double value_of_attribute(ele_struct& ele, std::string_view attrib_name, bool* err_flag = nullptr,
                          bool err_print_flag = false, double err_value = 0);

}  // namespace kesp
