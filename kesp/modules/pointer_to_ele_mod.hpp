#pragma once
// Finding elements: by longitudinal position, by index pair, location
// record or name, and by stepping along a branch; location texts and key
// codes from key names. The lord/slave navigation comes with this module. Lookups return nullptr where nothing matches and
// report nothing, except the position lookups, which report a position off
// the branch.

#include <string>
#include <string_view>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Whether s lies on the branch: within `significant_length` of its ends, and
// on a closed branch also down to one branch length before its start.
// `s_bounded` receives s mapped onto the branch (one turn later when before
// the start of a closed branch), also when `err` is set.
void check_if_s_in_bounds(const branch_struct& branch, double s, bool& err, double* s_bounded = nullptr,
                          bool report = true);

// Index of the element of the tracking part that holds s; at a boundary the
// upstream element, or with `prefer_downstream` the downstream one. Off the
// branch: `n_ele_track` + 1 past the end, 0 before the start, with `err` set
// and `s_used`, `position` untouched. No allocation.
int element_at_s_branch(const branch_struct& branch, double s, bool prefer_downstream, bool* err = nullptr,
                        double* s_used = nullptr, coord_struct* position = nullptr);
// element_at_s_branch on branch `ix_branch` (not checked against the array).
int element_at_s_lat(const lat_struct& lat, double s, bool prefer_downstream, int ix_branch = 0, bool* err = nullptr,
                     double* s_used = nullptr, coord_struct* position = nullptr);
// The element element_at_s_branch finds; nullptr when s is off the branch.
ele_struct* pointer_to_element_at_s(const branch_struct& branch, double s, bool prefer_downstream,
                                    bool* err = nullptr, double* s_used = nullptr, coord_struct* position = nullptr);

// Element `ix_ele` of branch `ix_branch`; nullptr when either is out of range.
ele_struct* pointer_to_ele1(const lat_struct& lat, int ix_ele, int ix_branch = 0);
ele_struct* pointer_to_ele2(const lat_struct& lat, const lat_ele_loc_struct& loc);
// The first element that the element-list locator finds for `ele_name`
// (built with the locator).
ele_struct* pointer_to_ele3(lat_struct& lat, std::string_view ele_name);

inline ele_struct* pointer_to_ele(const lat_struct& lat, int ix_ele, int ix_branch = 0) {
  return pointer_to_ele1(lat, ix_ele, ix_branch);
}
inline ele_struct* pointer_to_ele(const lat_struct& lat, const lat_ele_loc_struct& loc) {
  return pointer_to_ele2(lat, loc);
}
inline ele_struct* pointer_to_ele(lat_struct& lat, std::string_view ele_name) { return pointer_to_ele3(lat, ele_name); }

// The element `offset` steps along the tracking part of the element's
// branch, wrapping at both ends whatever the geometry. A super lord starts
// from its last slave going forward and its first going back; any other
// lord gives nullptr.
ele_struct* pointer_to_next_ele(const ele_struct& ele, int offset = 1, bool skip_element_0 = false,
                                bool follow_forks = false);

lat_ele_loc_struct ele_to_lat_loc(const ele_struct& ele);

// "25", or "1>>25" off the main line or with `always_show_branch`. The whole
// text is returned even when longer than 10 characters.
std::string ele_loc_to_string(const ele_struct& ele, bool always_show_branch = false);

// Key code of a key name (case ignored, first 16 characters): 0 for "*",
// -1 for a blank name or no (or, abbreviated, no unique) match.
int key_name_to_key_index(std::string_view key_str, bool allow_abbreviation = false);

// Whether some tracked RFcavity of the branch is on with a nonzero voltage.
bool rf_is_on(const branch_struct& branch);

}  // namespace kesp
