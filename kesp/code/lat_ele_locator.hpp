#pragma once
// Element lists: the text that names elements (by name with wildcards, index,
// key, branch, rank, and a:b[:step] ranges) turned into the elements named.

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
void lat_ele_locator(std::string_view list, lat_struct& lat, sim_utils::bounded_array<ele_ref_struct>& hits,
                     int& n_found, bool* err = nullptr, bool above_max_is_error = true, int default_branch = -1);

// The same over every branch, with a rank ##N counting the elements of a name
// along the line as written: a super lord counts where its first piece lies,
// so the splits of earlier placements leave the count as it was.
void lat_ele_locator_as_written(std::string_view list, lat_struct& lat,
                                sim_utils::bounded_array<ele_ref_struct>& hits, int& n_found, bool* err = nullptr);

}  // namespace kesp
