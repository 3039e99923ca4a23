#pragma once
// Searches of numeric tables: the interval of an ascending table that holds a
// value, and the last non-zero entry of one or two arrays.

#include <optional>

#include "numerical/nr_view.hpp"

namespace sim_utils {

// The bisection of bracket_index over any ascending table read as s(i),
// i = i_lo .. i_hi, so that tables held inside records need no copy.
template <class Table>
int bracket_index_of(const Table& s, int i_lo, int i_hi, double x) {
  if (i_hi < i_lo) return i_lo - 1;
  if (x < s(i_lo)) return i_lo - 1;
  if (x >= s(i_hi)) return i_hi;
  int lo = i_lo;
  int hi = i_hi;
  // s(lo) <= x < s(hi) holds throughout.
  while (hi != lo + 1) {
    const int m = (lo + hi) / 2;
    if (s(m) > x) {
      hi = m;
    } else {
      lo = m;
    }
  }
  return lo;
}

// `s` holds s(i_lo) .. s(i_hi) as its elements 1 .. i_hi - i_lo + 1. `ix` is
// the index with s(ix) <= x < s(ix + 1); i_lo - 1 below the table (or for an
// empty one), i_hi at or above its last entry.
void bracket_index(numerical::crvec s, int i_lo, int i_hi, double x, int& ix);

// The largest index i (a1 element 1 being index i_lo) with a1(i) or, when
// given, a2(i) non-zero; NaN counts as non-zero. i_lo - 1 when there is none.
int max_nonzero(int i_lo, numerical::crvec a1, std::optional<numerical::crvec> a2 = std::nullopt);

}  // namespace sim_utils
