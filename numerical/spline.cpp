#include "numerical/spline.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numerical/nrutil.hpp"
#include "numerical/polint.hpp"

namespace numerical {

namespace {

// Slopes above this select a natural end.
constexpr double natural_threshold = 0.99e30;
constexpr double natural = 1.0e30;

// A vector of n doubles addressed 1..n.
struct work {
  std::vector<double> v;
  explicit work(int n) : v(static_cast<std::size_t>(n > 0 ? n : 0)) {}
  double& operator()(int i) { return v[static_cast<std::size_t>(i - 1)]; }
  rvec view() { return rvec(v); }
  rvec sub(int first, int last) { return view().sub(first, last); }
};

}  // namespace

void spline(crvec x, crvec y, double yp1, double ypn, rvec y2) {
  const int n = assert_eq3(x.size(), y.size(), y2.size(), "spline");
  work a(n), b(n), c(n), r(n);
  for (int i = 1; i <= n - 1; ++i) {
    c(i) = x(i + 1) - x(i);
    r(i) = ((y(i + 1) - y(i)) / c(i)) * 6.0;
  }
  for (int i = n - 1; i >= 2; --i) r(i) = r(i) - r(i - 1);
  for (int i = 2; i <= n - 1; ++i) {
    a(i) = c(i - 1);
    b(i) = 2.0 * (c(i) + a(i));
  }
  b(1) = 1.0;
  b(n) = 1.0;
  if (yp1 > natural_threshold) {
    r(1) = 0.0;
    c(1) = 0.0;
  } else {
    r(1) = (3.0 / (x(2) - x(1))) * ((y(2) - y(1)) / (x(2) - x(1)) - yp1);
    c(1) = 0.5;
  }
  if (ypn > natural_threshold) {
    r(n) = 0.0;
    a(n) = 0.0;
  } else {
    r(n) = (-3.0 / (x(n) - x(n - 1))) * ((y(n) - y(n - 1)) / (x(n) - x(n - 1)) - ypn);
    a(n) = 0.5;
  }
  tridag_par(a.sub(2, n), b.view(), c.sub(1, n - 1), r.view(), y2);
}

double splint(crvec xa, crvec ya, crvec y2a, double x) {
  const int n = assert_eq3(xa.size(), ya.size(), y2a.size(), "splint");
  const int klo = std::max(std::min(locate(xa, x), n - 1), 1);
  const int khi = klo + 1;
  const double h = xa(khi) - xa(klo);
  if (h == 0.0) nrerror("bad xa input in splint");
  const double a = (xa(khi) - x) / h;
  const double b = (x - xa(klo)) / h;
  return a * ya(klo) + b * ya(khi) +
         ((a * a * a - a) * y2a(klo) + (b * b * b - b) * y2a(khi)) * (h * h) / 6.0;
}

void splie2(crvec x1a, crvec x2a, crmat ya, rmat y2a) {
  const int m = assert_eq3(x1a.size(), ya.rows(), y2a.rows(), "splie2: m");
  assert_eq3(x2a.size(), ya.cols(), y2a.cols(), "splie2: ndum");
  for (int j = 1; j <= m; ++j) spline(x2a, ya.row(j), natural, natural, y2a.row(j));
}

double splin2(crvec x1a, crvec x2a, crmat ya, crmat y2a, double x1, double x2) {
  const int m = assert_eq3(x1a.size(), ya.rows(), y2a.rows(), "splin2: m");
  assert_eq3(x2a.size(), ya.cols(), y2a.cols(), "splin2: ndum");
  work t(m), t2(m);
  for (int j = 1; j <= m; ++j) t(j) = splint(x2a, ya.row(j), y2a.row(j), x2);
  spline(x1a, t.view(), natural, natural, t2.view());
  return splint(x1a, t.view(), t2.view(), x1);
}

void tridag_ser(crvec a, crvec b, crvec c, crvec r, rvec u) {
  const int n = assert_eqn({a.size() + 1, b.size(), c.size() + 1, r.size(), u.size()}, "tridag_ser");
  work gam(n);
  double bet = b(1);
  if (bet == 0.0) nrerror("tridag_ser: Error at code stage 1");
  u(1) = r(1) / bet;
  for (int j = 2; j <= n; ++j) {
    gam(j) = c(j - 1) / bet;
    bet = b(j) - a(j - 1) * gam(j);
    if (bet == 0.0) nrerror("tridag_ser: Error at code stage 2");
    u(j) = (r(j) - a(j - 1) * u(j - 1)) / bet;
  }
  for (int j = n - 1; j >= 1; --j) u(j) = u(j) - gam(j + 1) * u(j + 1);
}

void tridag_par(crvec a, crvec b, crvec c, crvec r, rvec u) {
  const int n = assert_eqn({a.size() + 1, b.size(), c.size() + 1, r.size(), u.size()}, "tridag_par");
  if (n < 4) {
    tridag_ser(a, b, c, r, u);
    return;
  }
  double bmax = 0.0;
  for (int i = 1; i <= n; ++i) bmax = std::max(bmax, std::abs(b(i)));
  if (bmax == 0.0) nrerror("tridag_par: possible singular matrix");
  const int ne = n / 2;
  const int nm = (n - 1) / 2;
  work piva(ne), pivc(nm), y(ne), q(ne), x(ne - 1), z(ne - 1);
  for (int k = 1; k <= ne; ++k) piva(k) = a(2 * k - 1) / b(2 * k - 1);
  for (int k = 1; k <= nm; ++k) pivc(k) = c(2 * k) / b(2 * k + 1);
  for (int k = 1; k <= nm; ++k) {
    y(k) = b(2 * k) - piva(k) * c(2 * k - 1) - pivc(k) * a(2 * k);
    q(k) = r(2 * k) - piva(k) * r(2 * k - 1) - pivc(k) * r(2 * k + 1);
  }
  if (nm < ne) {
    y(ne) = b(n) - piva(ne) * c(n - 1);
    q(ne) = r(n) - piva(ne) * r(n - 1);
  }
  for (int k = 1; k <= ne - 1; ++k) {
    x(k) = -piva(k + 1) * a(2 * k);
    z(k) = -pivc(k) * c(2 * k + 1);
  }
  const rvec even(u.p + u.stride, ne, 2 * u.stride);
  tridag_par(x.view(), y.view(), z.view(), q.view(), even);
  // Odd components from the even ones just solved.
  const int nodd = (n - 2) / 2;  // odd positions 3 .. n-1
  work odd(nodd);
  for (int k = 1; k <= nodd; ++k) {
    odd(k) = (r(2 * k + 1) - a(2 * k) * u(2 * k) - c(2 * k + 1) * u(2 * k + 2)) / b(2 * k + 1);
  }
  u(1) = (r(1) - c(1) * u(2)) / b(1);
  for (int k = 1; k <= nodd; ++k) u(2 * k + 1) = odd(k);
  if (nm == ne) u(n) = (r(n) - a(n - 1) * u(n - 1)) / b(n);
}

}  // namespace numerical
