#pragma once
// Cutting the tracking part of a branch at a position.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Cuts branch `ix_branch` at `s_split`. A boundary within 5 significant
// lengths is taken as it is (`split_done` false): the lowest element ending
// there, or the highest with `choose_max`, or the search starts at
// `ix_insert` when that is not negative. Otherwise the element holding the
// position is cut in two (elements `ix_split` and `ix_split` + 1): a piece of
// a super slave stays a slave of each super lord that covers it, and any
// other element (but a free drift) becomes a super lord over its two pieces.
// Either way the cut lies at the exit of element `ix_split`.
void split_lat(lat_struct& lat, double s_split, int ix_branch, int& ix_split, bool& split_done,
               bool add_suffix = true, bool check_sanity = true, bool save_null_drift = false,
               bool* err_flag = nullptr, bool choose_max = false, int ix_insert = -1);

}  // namespace kesp
