#include "numerical/polint.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "numerical/nrutil.hpp"

namespace numerical {

void polint(crvec xa, crvec ya, double x, double& y, double& dy) {
  const int n = assert_eq2(xa.size(), ya.size(), "polint");
  const auto nn = static_cast<std::size_t>(n);
  // 1-based work columns; slot 0 unused.
  std::vector<double> c(nn + 1), d(nn + 1), ho(nn + 1), den(nn + 1), dist(nn);
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    c[k] = ya(i);
    d[k] = ya(i);
    ho[k] = xa(i) - x;
    dist[k - 1] = std::abs(x - xa(i));
  }
  int ns = iminloc(crvec(dist));
  y = ya(ns);
  ns = ns - 1;
  for (int m = 1; m <= n - 1; ++m) {
    const auto mm = static_cast<std::size_t>(m);
    bool clash = false;
    for (std::size_t i = 1; i <= nn - mm; ++i) {
      den[i] = ho[i] - ho[i + mm];
      if (den[i] == 0.0) clash = true;
    }
    if (clash) nrerror("polint: calculation failure");
    for (std::size_t i = 1; i <= nn - mm; ++i) {
      den[i] = (c[i + 1] - d[i]) / den[i];
      d[i] = ho[i + mm] * den[i];
      c[i] = ho[i] * den[i];
    }
    if (2 * ns < n - m) {
      dy = c[static_cast<std::size_t>(ns + 1)];
    } else {
      dy = d[static_cast<std::size_t>(ns)];
      ns = ns - 1;
    }
    y = y + dy;
  }
}

int locate(crvec xx, double x) {
  const int n = xx.size();
  const bool ascnd = xx(n) >= xx(1);
  int jl = 0;
  int ju = n + 1;
  while (ju - jl > 1) {
    const int jm = (ju + jl) / 2;
    if ((x >= xx(jm)) == ascnd) {
      jl = jm;
    } else {
      ju = jm;
    }
  }
  if (x == xx(1)) return 1;
  if (x == xx(n)) return n - 1;
  return jl;
}

}  // namespace numerical
