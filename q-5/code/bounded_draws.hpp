#pragma once
// A bound on every loop that redraws random numbers until one is accepted, so
// that a cut no draw can meet ends with a message instead of running for ever.

namespace q5 {

// Draws tried for one accepted value before the loop gives up. The
// configuration check admits only Gaussian cuts that keep at least 1 % of the
// draws; such a cut misses this often in a row with probability below 1e-436.
inline constexpr int max_rejected_draws = 100000;

// Calls `draw` until it returns true, at most max_rejected_draws times; false
// when every draw was rejected.
template <class Draw>
bool draw_until_accepted(Draw&& draw) {
  for (int k = 0; k < max_rejected_draws; ++k)
    if (draw()) return true;
  return false;
}

}  // namespace q5
