#pragma once
// Element lists: the text that names elements (by name with wildcards, index,
// key, branch, rank, and a:b[:step] ranges) turned into the elements named.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Fills hits(1..n_found) with the elements the list names, in list order;
// `hits` grows as needed and never shrinks. `err` is true unless the whole
// list was read; on an error the hits of the items before it are kept.
// `default_branch` -1 searches every branch for names and the main line for
// indices. With `above_max_is_error` false, an index past the last element at
// the end of a range stands for the last element.
// Names are matched along each branch as its line was written: a split
// element's lord stands where its first piece lies, so a rank ##N counts the
// copies of a name as written whatever was superimposed since, and the
// pieces, which are no copy, are found by an item without a rank only. A
// lord as the bound of a range stands for its pieces.
// With `rank_fault` (for names a user wrote, who meant one copy), a rank
// below 1 or past the copies of a name the lattice holds ends the list as an
// error described there, with the item, and not reported: the caller knows
// where the name was written. Without it such a rank gives every match or
// none.
void lat_ele_locator(std::string_view list, lat_struct& lat, sim_utils::bounded_array<ele_ref_struct>& hits,
                     int& n_found, bool* err = nullptr, bool above_max_is_error = true, int default_branch = -1,
                     std::string* rank_fault = nullptr);

}  // namespace kesp
