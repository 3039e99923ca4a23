#include "numerical/brent.hpp"

#include <cmath>

#include "numerical/nrutil.hpp"

namespace numerical {

namespace {
constexpr double gold = 1.618034;
constexpr double glimit = 100.0;
constexpr double tiny = 1.0e-20;
constexpr int itmax = 100;
constexpr double cgold = 0.381966;
constexpr double zeps = 2.220446049250313e-19;  // 1e-3 * machine epsilon

// |a| with the sign of b, a zero b counting as positive.
double sign_of(double a, double b) { return b >= 0.0 ? std::abs(a) : -std::abs(a); }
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
  double a = ax < cx ? ax : cx;
  double b = ax > cx ? ax : cx;
  double v = bx;
  double w = v;
  double x = v;
  double e = 0.0;
  double d = 0.0;
  double fx = func(x);
  double fv = fx;
  double fw = fx;
  for (int iter = 1; iter <= itmax; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = tol * std::abs(x) + zeps;
    const double tol2 = 2.0 * tol1;
    if (std::abs(x - xm) <= tol2 - 0.5 * (b - a)) {
      xmin = x;
      return fx;
    }
    bool golden = true;
    if (std::abs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::abs(q);
      const double etemp = e;
      e = d;
      if (!(std::abs(p) >= std::abs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
        golden = false;
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = sign_of(tol1, xm - x);
      }
    }
    if (golden) {
      e = x >= xm ? a - x : b - x;
      d = cgold * e;
    }
    const double u = std::abs(d) >= tol1 ? x + d : x + sign_of(tol1, d);
    const double fu = func(u);
    if (fu <= fx) {
      if (u >= x) {
        a = x;
      } else {
        b = x;
      }
      v = w;
      w = x;
      x = u;
      fv = fw;
      fw = fx;
      fx = fu;
    } else {
      if (u < x) {
        a = u;
      } else {
        b = u;
      }
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  nrerror("brent: exceed maximum iterations");
}

}  // namespace numerical
