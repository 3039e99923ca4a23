#pragma once
// Finding branches: by name or index text, or from one of their elements.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// The branch of that index (the name is an integer) or, else, the first one
// whose stored name equals the upper-cased name. With
// `parameter_means_main`, "PARAMETER" names the main line. nullptr when
// none.
branch_struct* pointer_to_branch_given_name(std::string_view branch_name, lat_struct& lat,
                                            bool parameter_means_main = false);

// The element's branch; a lord answers through its first slave, and a
// Null_Ele placeholder in the lord part for the branch it stands for.
// nullptr for an element outside a lattice.
branch_struct* pointer_to_branch_given_ele(const ele_struct& ele);

// "1:RING": the branch index, a colon and the name.
std::string branch_name(const branch_struct& branch);

}  // namespace kesp
