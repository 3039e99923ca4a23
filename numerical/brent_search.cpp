#include "numerical/brent_search.hpp"

#include <algorithm>
#include <cmath>

namespace numerical {

namespace {
// |a| with the sign of b, a zero b counting as positive.
double sign_of(double a, double b) { return b >= 0.0 ? std::abs(a) : -std::abs(a); }

bool same_sign(double x, double y, bool by_product) {
  if (by_product) return x * y > 0.0;
  return (x > 0.0 && y > 0.0) || (x < 0.0 && y < 0.0);
}
}  // namespace

brent_root_end brent_root_search(const brent_eval& f, double a, double b, double fa, double fb,
                                 const brent_root_rules& rules, double& root) {
  double c = b;
  double fc = fb;
  double d = 0.0;
  double e = 0.0;
  for (int iter = 1; iter <= rules.itmax; ++iter) {
    if (same_sign(fb, fc, rules.product_sign_test)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
    if (std::abs(fc) < std::abs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 =
        rules.halve_tol ? 0.5 * (rules.rel * std::abs(b) + rules.abs) : rules.rel * std::abs(b) + rules.abs;
    const double xm = 0.5 * (c - b);
    if (std::abs(xm) <= tol1 || fb == 0.0) {
      root = (rules.secant_finish && fb != 0.0) ? (b * fc - c * fb) / (fc - fb) : b;
      return brent_root_end::converged;
    }
    if (std::abs(e) >= tol1 && std::abs(fa) > std::abs(fb)) {
      const double s = fb / fa;
      double p;
      double q;
      if (a == c) {
        p = 2.0 * xm * s;
        q = 1.0 - s;
      } else {
        const double qq = fa / fc;
        const double r = fb / fc;
        p = s * (2.0 * xm * qq * (qq - r) - (b - a) * (r - 1.0));
        q = rules.q_s_first ? (s - 1.0) * (qq - 1.0) * (r - 1.0) : (qq - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::abs(p);
      if (2.0 * p < std::min(3.0 * xm * q - std::abs(tol1 * q), std::abs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    b = std::abs(d) > tol1 ? b + d : b + sign_of(tol1, xm);
    if (!f(b, fb)) {
      root = b;
      return brent_root_end::aborted;
    }
  }
  root = b;
  return brent_root_end::max_iterations;
}

brent_min_end brent_min_search(const std::function<double(double)>& func, double ax, double bx, double cx,
                               const brent_min_rules& rules, double& xmin, double& fmin) {
  constexpr double cgold = 0.381966;
  double a = rules.ties_take_ax ? (cx < ax ? cx : ax) : (ax < cx ? ax : cx);
  double b = rules.ties_take_ax ? (ax < cx ? cx : ax) : (ax > cx ? ax : cx);
  double v = bx;
  double w = v;
  double x = v;
  double e = 0.0;
  double d = 0.0;
  double fx = func(x);
  double fv = fx;
  double fw = fx;
  for (int iter = 1; iter <= rules.itmax; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = rules.rel * std::abs(x) + rules.abs;
    const double tol2 = 2.0 * tol1;
    if (std::abs(x - xm) <= tol2 - 0.5 * (b - a)) {
      xmin = x;
      fmin = fx;
      return brent_min_end::converged;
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
    if (rules.flat_exit && iter >= 5 && fx >= rules.flat_factor * std::max({fu, fv, fw})) {
      xmin = x;
      fmin = fx;
      return brent_min_end::flat;
    }
  }
  return brent_min_end::max_iterations;
}

}  // namespace numerical
