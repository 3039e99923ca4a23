#pragma once
// Cutting the tracking part of a branch at a position.

#include <cmath>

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

// The second half of a cut at `s_split`: element `ix1` of the branch is a
// fresh copy of `whole` (the element as it was) and element `ix2` the element
// itself; both become the two pieces, with the lord/slave links split_lat
// gives them. Elements between the two are not looked at.
void finish_element_cut(lat_struct& lat, int ix_branch, int ix1, int ix2, const ele_struct& whole, double s_split,
                        bool add_suffix);

// Where split_lat's search for `s_split` starts.
inline int split_search_start(int n_track, bool choose_max, int ix_insert) {
  if (ix_insert >= 0) return ix_insert < n_track ? ix_insert : n_track;
  return choose_max ? n_track : 0;
}

// What split_lat's search finds: the element to cut (`ix_cut`) or the one
// ending at the position (`ix_end`), -1 when not found, and the lowest and
// highest index it looked at.
struct split_site {
  int ix_cut = -1;
  int ix_end = -1;
  int lo = 0;
  int hi = 0;
};

// The search over elements `0..n_track` given by their exit and entrance
// positions, so that a caller can run it over positions not yet stored.
template <class S, class S0>
split_site locate_split(double s_split, int start, int n_track, S s_of, S0 s_start_of) {
  const double tol = 5 * kesp_com.significant_length;
  split_site site;
  site.lo = site.hi = start;
  const auto near = [&](int i) { return std::abs(s_of(i) - s_split) < tol; };
  if (s_of(start) < s_split + tol) {
    for (int i = start; i <= n_track; ++i) {
      site.hi = i;
      if (near(i)) {
        site.ix_end = i;
        break;
      }
      if (s_of(i) >= s_split + tol) {
        site.ix_cut = i;
        break;
      }
    }
  } else {
    for (int i = start; i >= 0; --i) {
      site.lo = i;
      if (near(i)) {
        site.ix_end = i;
        break;
      }
      if (s_start_of(i) <= s_split - tol) {
        site.ix_cut = i;
        break;
      }
    }
  }
  return site;
}

}  // namespace kesp
