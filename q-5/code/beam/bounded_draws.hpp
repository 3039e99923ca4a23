#pragma once
// A bound on every loop that redraws random numbers until one is accepted, so
// that a cut no draw can meet ends with a message instead of running for ever.

namespace q5 {

// Draws tried for one accepted value before the loop gives up.
inline constexpr int max_rejected_draws = 10000000;

// A cut that keeps the share p of the draws gives up on a value with
// probability (1 - p)^max_rejected_draws < exp(-p max_rejected_draws). The
// configuration check admits only cuts with p max_rejected_draws at least
// this (below 1e-17 a value): at most 250000 draws a value on average.
inline constexpr double min_kept_at_draw_cap = 40;

// Calls `draw` until it returns true, at most max_rejected_draws times; false
// when every draw was rejected.
template <class Draw>
bool draw_until_accepted(Draw&& draw) {
  for (int k = 0; k < max_rejected_draws; ++k)
    if (draw()) return true;
  return false;
}

}  // namespace q5
