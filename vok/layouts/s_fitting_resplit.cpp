// The bend rule of the thin-lens resplitting.

#include "vok/layouts/s_fitting_resplit.hpp"

#include <algorithm>
#include <cmath>

#include "vok/base/precision_constants.hpp"

namespace vok {

// A scheme of order n needs about a (c_n / xbend)^(1/n) steps in a bend of
// angle a; c_n is the orbit-error constant of the scheme.
void check_bend(double xl, double gg, double rhoi, double xbend, std::array<double, 7>& gf, int& metb) {
  int m = static_cast<int>(gg);
  if (m == 0) m = 1;
  const double least = m;
  const double a = std::abs(rhoi) * xl;
  gf[0] = 0;
  gf[2] = std::max(least, a * std::sqrt(1 / (12 * xbend)));
  gf[4] = std::max(least, a * std::pow(0.17 / xbend, 0.25));
  gf[6] = std::max(least, a * std::pow(0.017 / xbend, 1.0 / 6.0));
  gf[1] = gf[2];
  gf[3] = 3 * gf[4];
  gf[5] = 7 * gf[6];
  metb = 2;
  if (gf[3] < gf[2]) metb = 4;
  if (gf[5] < gf[3] && gf[5] < gf[2]) metb = 6;
  if (s_fitting::radiation_bend_split || precision_constants::sixtrack_compatible) metb = 2;
}

}  // namespace vok
