#include "numerical/brent.hpp"

#include <cmath>

#include "numerical/brent_search.hpp"
#include "numerical/nrutil.hpp"

namespace numerical {

namespace {
constexpr double gold = 1.618034;
constexpr double glimit = 100.0;
constexpr double tiny = 1.0e-20;
constexpr double zeps = 2.220446049250313e-19;  // 1e-3 * machine epsilon
}  // namespace

void mnbrak(double& ax, double& bx, double& cx, double& fa, double& fb, double& fc,
            const std::function<double(double)>& func) {
  fa = func(ax);
  fb = func(bx);
  if (fb > fa) {
    swap_r(ax, bx);
    swap_r(fa, fb);
  }
  cx = bx + gold * (bx - ax);
  fc = func(cx);
  while (!(fb < fc)) {
    const double r = (bx - ax) * (fb - fc);
    const double q = (bx - cx) * (fb - fa);
    const double qr = std::abs(q - r) > tiny ? std::abs(q - r) : tiny;
    const double s = q - r < 0.0 ? -qr : qr;
    double u = bx - ((bx - cx) * q - (bx - ax) * r) / (2.0 * s);
    const double ulim = bx + glimit * (cx - bx);
    double fu;
    if ((bx - u) * (u - cx) > 0.0) {
      fu = func(u);
      if (fu < fc) {
        ax = bx;
        fa = fb;
        bx = u;
        fb = fu;
        return;
      } else if (fu > fb) {
        cx = u;
        fc = fu;
        return;
      }
      u = cx + gold * (cx - bx);
      fu = func(u);
    } else if ((cx - u) * (u - ulim) > 0.0) {
      fu = func(u);
      if (fu < fc) {
        bx = cx;
        cx = u;
        u = cx + gold * (cx - bx);
        fb = fc;
        fc = fu;
        fu = func(u);
      }
    } else if ((u - ulim) * (ulim - cx) >= 0.0) {
      u = ulim;
      fu = func(u);
    } else {
      u = cx + gold * (cx - bx);
      fu = func(u);
    }
    ax = bx;
    bx = cx;
    cx = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
}

double brent(double ax, double bx, double cx, const std::function<double(double)>& func, double tol,
             double& xmin) {
  const brent_min_rules rules{.rel = tol, .abs = zeps};
  double fmin = 0.0;
  if (brent_min_search(func, ax, bx, cx, rules, xmin, fmin) == brent_min_end::max_iterations) {
    nrerror("brent: exceed maximum iterations");
  }
  return fmin;
}

}  // namespace numerical
