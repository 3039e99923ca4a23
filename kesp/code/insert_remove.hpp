#pragma once
// Inserting one element into a branch and removing every marked element,
// lord and control from a lattice, each keeping every index into the
// element arrays, the control list and the control-index list consistent.
//
// Marks that `remove_eles_from_lat` honours: an element whose `key` is -1; the
// whole tracking part of a branch whose `ix_branch` is -1; a control whose
// `attribute` is "REMOVE" or whose `ix_attrib` is -987654.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// `ix_attrib` of a control that the next removal pass drops.
inline constexpr int ix_attrib_remove = -987654;

// Puts a copy of `insert_ele` (which may lie in this lattice) at index
// `insert_index` (1..n_ele_max+1) of branch `ix_branch`; later elements and
// every index naming them move up by one. `orbit`, when given, grows with the
// branch, the new element's entry taking the orbit at the element before it.
// An index beyond the tracking part puts the element into the lord part,
// with a warning; one outside 1..n_ele_max+1, or a branch the lattice does
// not have, is an error and nothing moves.
void insert_element(lat_struct& lat, const ele_struct& insert_ele, int insert_index, int ix_branch = 0,
                    std::vector<coord_struct>* orbit = nullptr);

// Moves every element of branch `ix_branch` (0..n_ele_max) to the index
// `new_index` gives it, -1 dropping a slot that holds nothing (an empty
// element), and renumbers what names the moved elements as insert_element
// does: controls, fork origins and fork targets. The map keeps the order and
// either only raises or only lowers indices; slots that no element lands on
// become empty elements, to be filled by the caller. The branch's counters
// become `n_ele_max` and `n_ele_track`.
void move_branch_elements(lat_struct& lat, int ix_branch, const std::vector<int>& new_index, int n_ele_max,
                          int n_ele_track);

// Drops every marked element and control, every lord whose ordinary slaves
// all go, and the control-index entries that named dropped controls, then
// compacts the arrays and renumbers every index that points into them. The
// lattice's dependent values are left stale.
void remove_eles_from_lat(lat_struct& lat, bool check_sanity = true);

}  // namespace kesp
