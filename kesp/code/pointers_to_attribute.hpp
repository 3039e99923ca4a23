#pragma once
// One attribute of every element of a list, or a field of a global record.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// ele_name is an element list for the locator, or "KESP_COM", "BEAM_START"
// or "PARAMETER".
void pointers_to_attribute(lat_struct& lat, std::string_view ele_name, std::string_view attrib_name,
                           bool do_allocation, sim_utils::bounded_array<sim_utils::all_pointer_struct>& ptr_array,
                           bool& err_flag, bool err_print_flag = true, sim_utils::bounded_array<ele_ref_struct>* eles = nullptr,
                           int* ix_attrib = nullptr);

}  // namespace kesp
