#include "numerical/zbrent.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "numerical/nrutil.hpp"

namespace numerical {

double zbrent(const std::function<double(double)>& func, double x1, double x2, double tol) {
  constexpr int itmax = 100;
  constexpr double two_eps = 4.440892098500626e-16;
  double a = x1;
  double b = x2;
  double fa = func(a);
  double fb = func(b);
  if ((fa > 0.0 && fb > 0.0) || (fa < 0.0 && fb < 0.0)) nrerror("root must be bracketed for zbrent");
  double c = b;
  double fc = fb;
  double d = 0.0;
  double e = 0.0;
  for (int iter = 1; iter <= itmax; ++iter) {
    if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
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
    const double tol1 = two_eps * std::abs(b) + 0.5 * tol;
    const double xm = 0.5 * (c - b);
    if (std::abs(xm) <= tol1 || fb == 0.0) return b;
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
        q = (s - 1.0) * (qq - 1.0) * (r - 1.0);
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
    if (std::abs(d) > tol1) {
      b = b + d;
    } else {
      b = b + (xm >= 0.0 ? std::abs(tol1) : -std::abs(tol1));
    }
    fb = func(b);
  }
  nrerror("zbrent: exceeded maximum iterations");
}

void trapzd(const trapzd_func& func, double a, double b, double& s, int n) {
  if (n == 1) {
    const std::array<double, 2> ends{a, b};
    const std::vector<double> f = func(crvec(ends));
    s = ((b - a) * 0.5) * (f[0] + f[1]);
    return;
  }
  const int it = 1 << (n - 2);
  const double del = (b - a) / it;
  const std::vector<double> x = arth_r(del * 0.5 + a, del, it);
  const std::vector<double> f = func(crvec(x));
  double fsum = 0.0;
  for (int i = 0; i < it; ++i) fsum += f[static_cast<std::size_t>(i)];
  s = 0.5 * (s + del * fsum);
}

namespace {

constexpr std::array<double, 6> coef{76.18009172947146,     -86.50532032941678,
                                     24.01409824083091,     -1.231739572450155,
                                     0.001208650973866179, -5.395239384953e-6};
constexpr double ser0 = 1.000000000190015;
constexpr double stp = 2.5066282746310007;

}  // namespace

double gammln_s(double x) {
  assert1(x > 0.0, "gammln_s arg");
  const double tmp = x + 5.5;
  const std::vector<double> den = arth_r(1.0 + x, 1.0, 6);
  double sum = 0.0;
  for (std::size_t i = 0; i < 6; ++i) sum += coef[i] / den[i];
  return std::log(((ser0 + sum) * stp) / x) + ((0.5 + x) * std::log(tmp) - tmp);
}

std::vector<double> gammln_v(crvec xx) {
  bool ok = true;
  for (int i = 1; i <= xx.size(); ++i) {
    if (!(xx(i) > 0.0)) ok = false;
  }
  assert1(ok, "gammln_v arg");
  std::vector<double> res(static_cast<std::size_t>(xx.size()));
  for (int i = 1; i <= xx.size(); ++i) {
    const double x = xx(i);
    const double tmp = (x + 0.5) * std::log(x + 5.5) - (x + 5.5);
    double y = x;
    double ser = ser0;
    for (std::size_t k = 0; k < 6; ++k) {
      y = y + 1.0;
      ser = ser + coef[k] / y;
    }
    res[static_cast<std::size_t>(i - 1)] = tmp + std::log((ser * stp) / x);
  }
  return res;
}

}  // namespace numerical
