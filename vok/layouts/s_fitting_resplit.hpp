#pragma once
// Settings of the thin-lens resplitting and its bend rule, which also chooses
// the integrator of a single bend for the kesp attribute bookkeeping.

#include <array>

namespace vok::s_fitting {

inline int resplit_cutting = 0;  // 0, 1, 2 or -2
// Bends always go through the bend rule and get method 2.
inline bool radiation_bend_split = false;
inline double fuzzy_split = 1.0;
// Cancels the odd-count request of the resplit.
inline bool nebro_even = true;
inline double max_ds = 0;

}  // namespace vok::s_fitting

namespace vok {

// Steps and kicks that methods 2, 4 and 6 need to keep the orbit in a bend
// of curvature rhoi and length xl within xbend, each at least int(gg) (1 when
// that is 0). gf[k - 1] holds gf(k), k = 1..7: the steps of method k are
// gf[k] and its kicks gf[k - 1]. metb is the cheapest method (2 under the
// radiation split or SixTrack compatibility).
void check_bend(double xl, double gg, double rhoi, double xbend, std::array<double, 7>& gf, int& metb);

}  // namespace vok
