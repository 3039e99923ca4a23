#pragma once
// A forward body map run backwards: a particle leaving by the entrance with
// its transverse momenta reversed came from the body point that the map takes
// to it, momenta reversed again. The point is found by Newton's method on the
// map itself, so the way back retraces the way out to rounding, whatever the
// map's order; z advances on the way back by as much as it does forward.

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace kesp {

// forward(v) gives the map's image of v, or false when it cannot. False when
// no start is found (the caller marks the particle lost).
template <class Forward>
bool retrace_body_map(std::array<double, 6>& vec, Forward&& forward) {
  using vec6 = std::array<double, 6>;
  vec6 target = vec;
  target[1] = -target[1];
  target[3] = -target[3];
  vec6 x = target, fx{};
  if (!forward(x, fx)) return false;
  double scale = 1;
  for (double v : target) scale = std::max(scale, std::abs(v));
  double last = HUGE_VAL;
  for (int iter = 0; iter < 20; ++iter) {
    double res = 0;
    for (int i = 0; i < 6; ++i) res = std::max(res, std::abs(fx[i] - target[i]));
    if (res <= 4e-16 * scale || (iter > 2 && res >= last)) break;
    last = res;
    std::array<std::array<double, 6>, 6> jac{}, inv{};
    for (int j = 0; j < 6; ++j) {
      const double d = 1e-7 * std::max(1.0, std::abs(x[j]));
      vec6 xp = x, xm = x, fp{}, fm{};
      xp[j] += d;
      xm[j] -= d;
      if (!forward(xp, fp) || !forward(xm, fm)) return false;
      for (int i = 0; i < 6; ++i) jac[i][j] = (fp[i] - fm[i]) / (2 * d);
    }
    bool ok = true;
    sim_utils::mat_inverse(sim_utils::mview(std::as_const(jac)), sim_utils::mview(inv), &ok);
    if (!ok) return false;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) x[i] -= inv[i][j] * (fx[j] - target[j]);
    if (!forward(x, fx)) return false;
  }
  for (int i = 0; i < 6; ++i)
    if (!(std::abs(fx[i] - target[i]) <= 1e-10 * scale)) return false;
  vec = {x[0], -x[1], x[2], -x[3], 2 * vec[4] - x[4], x[5]};
  return true;
}

}  // namespace kesp
