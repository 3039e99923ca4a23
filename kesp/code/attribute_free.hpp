#pragma once
// Whether an attribute may be varied, and in the words of the messages why not.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Element ix_ele of the main branch.
bool attribute_free1(int ix_ele, std::string_view attrib_name, lat_struct& lat, bool err_print_flag = true,
                     bool except_overlay = false, bool dependent_attribs_free = false);
// The element itself; an element outside a lattice is always free.
bool attribute_free2(ele_struct& ele, std::string_view attrib_name, bool err_print_flag = true,
                     bool except_overlay = false, bool dependent_attribs_free = false);
// Element ix_ele of branch ix_branch.
bool attribute_free3(int ix_ele, int ix_branch, std::string_view attrib_name, lat_struct& lat,
                     bool err_print_flag = true, bool except_overlay = false, bool dependent_attribs_free = false);

// False when the element's field_master setting makes the attribute dependent.
bool field_attribute_free(const ele_struct& ele, std::string_view attrib_name);

}  // namespace kesp
