#include "numerical/polint.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "numerical/nrutil.hpp"

namespace numerical {

namespace {

// Tables up to this length (Romberg callers stay near ten) are worked on the
// stack, so the integrators allocate nothing.
constexpr int n_local = 32;

// c, d, ho and den are 1-based columns of at least n + 1 entries.
void neville(crvec xa, crvec ya, int n, double x, double& y, double& dy, double* c, double* d, double* ho,
             double* den) {
  // The nearest abscissa, the first of equals (a NaN distance never wins).
  double best = std::numeric_limits<double>::infinity();
  int ns = 1;
  for (int i = 1; i <= n; ++i) {
    c[i] = ya(i);
    d[i] = ya(i);
    ho[i] = xa(i) - x;
    const double dist = std::abs(x - xa(i));
    if (dist < best) {
      best = dist;
      ns = i;
    }
  }
  y = ya(ns);
  ns = ns - 1;
  for (int m = 1; m <= n - 1; ++m) {
    bool clash = false;
    for (int i = 1; i <= n - m; ++i) {
      den[i] = ho[i] - ho[i + m];
      if (den[i] == 0.0) clash = true;
    }
    if (clash) nrerror("polint: calculation failure");
    for (int i = 1; i <= n - m; ++i) {
      den[i] = (c[i + 1] - d[i]) / den[i];
      d[i] = ho[i + m] * den[i];
      c[i] = ho[i] * den[i];
    }
    if (2 * ns < n - m) {
      dy = c[ns + 1];
    } else {
      dy = d[ns];
      ns = ns - 1;
    }
    y = y + dy;
  }
}

}  // namespace

void polint(crvec xa, crvec ya, double x, double& y, double& dy) {
  const int n = assert_eq2(xa.size(), ya.size(), "polint");
  if (n <= n_local) {
    std::array<double, n_local + 1> c, d, ho, den;
    neville(xa, ya, n, x, y, dy, c.data(), d.data(), ho.data(), den.data());
    return;
  }
  std::vector<double> work(4 * (static_cast<std::size_t>(n) + 1));
  double* w = work.data();
  const std::ptrdiff_t stride = n + 1;
  neville(xa, ya, n, x, y, dy, w, w + stride, w + 2 * stride, w + 3 * stride);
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
