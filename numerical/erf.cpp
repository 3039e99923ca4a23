#include "numerical/erf.hpp"

#include <cmath>
#include <cstddef>

#include "numerical/nrutil.hpp"
#include "numerical/zbrent.hpp"

namespace numerical {

namespace {

constexpr int itmax = 100;
constexpr double eps = 2.220446049250313e-16;
// Smallest normal double over eps (2^-970), and its exact reciprocal.
constexpr double fpmin = 1.0020841800044864e-292;
constexpr double fpmin_inv = 9.9792015476736e+291;

std::vector<double> lngamma_v(crvec a, std::optional<rvec> gln, int n) {
  std::vector<double> lg = gammln_v(a);
  if (gln) {
    if (gln->size() < n) nrerror("gser: Not enough space for gln");
    for (int i = 1; i <= n; ++i) (*gln)(i) = lg[static_cast<std::size_t>(i - 1)];
  }
  return lg;
}

}  // namespace

double gser_s(double a, double x, double* gln) {
  if (x == 0.0) return 0.0;
  double ap = a;
  double sum = 1.0 / a;
  double del = sum;
  int i = 1;
  for (; i <= itmax; ++i) {
    ap = ap + 1.0;
    del = del * x / ap;
    sum = sum + del;
    if (std::abs(del) < std::abs(sum) * eps) break;
  }
  if (i > itmax) nrerror("a too large, ITMAX too small in gser_s");
  const double lg = gammln_s(a);
  if (gln) *gln = lg;
  return sum * std::exp(a * std::log(x) - x - lg);
}

std::vector<double> gser_v(crvec a, crvec x, std::optional<rvec> gln) {
  const int n = assert_eq2(a.size(), x.size(), "gser_v");
  const auto nn = static_cast<std::size_t>(n);
  std::vector<double> res(nn, 0.0), ap(nn), sum(nn), del(nn);
  std::vector<bool> zero(nn), converged(nn);
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    zero[k] = x(i) == 0.0;
    converged[k] = zero[k];
    ap[k] = a(i);
    sum[k] = 1.0 / a(i);
    del[k] = sum[k];
  }
  bool all_converged = false;
  for (int it = 1; it <= itmax && !all_converged; ++it) {
    all_converged = true;
    for (int i = 1; i <= n; ++i) {
      const auto k = static_cast<std::size_t>(i - 1);
      if (converged[k]) continue;
      ap[k] = ap[k] + 1.0;
      del[k] = del[k] * x(i) / ap[k];
      sum[k] = sum[k] + del[k];
      converged[k] = std::abs(del[k]) < std::abs(sum[k]) * eps;
      if (!converged[k]) all_converged = false;
    }
  }
  if (!all_converged) nrerror("a too large, ITMAX too small in gser_v");
  const std::vector<double> lg = lngamma_v(a, gln, n);
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    if (!zero[k]) res[k] = sum[k] * std::exp(a(i) * std::log(x(i)) - x(i) - lg[k]);
  }
  return res;
}

double gcf_s(double a, double x, double* gln) {
  if (x == 0.0) return 1.0;
  double b = x + 1.0 - a;
  double c = fpmin_inv;
  double d = 1.0 / b;
  double h = d;
  int i = 1;
  for (; i <= itmax; ++i) {
    const double an = -static_cast<double>(i) * (static_cast<double>(i) - a);
    b = b + 2.0;
    d = an * d + b;
    if (std::abs(d) < fpmin) d = fpmin;
    c = b + an / c;
    if (std::abs(c) < fpmin) c = fpmin;
    d = 1.0 / d;
    const double del = d * c;
    h = h * del;
    if (std::abs(del - 1.0) <= eps) break;
  }
  if (i > itmax) nrerror("a too large, ITMAX too small in gcf_s");
  const double lg = gammln_s(a);
  if (gln) *gln = lg;
  return std::exp(a * std::log(x) - x - lg) * h;
}

std::vector<double> gcf_v(crvec a, crvec x, std::optional<rvec> gln) {
  const int n = assert_eq2(a.size(), x.size(), "gcf_v");
  const auto nn = static_cast<std::size_t>(n);
  std::vector<double> res(nn, 1.0), b(nn), c(nn), d(nn), h(nn);
  std::vector<bool> zero(nn), converged(nn);
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    zero[k] = x(i) == 0.0;
    converged[k] = zero[k];
    if (zero[k]) continue;
    b[k] = x(i) + 1.0 - a(i);
    c[k] = fpmin_inv;
    d[k] = 1.0 / b[k];
    h[k] = d[k];
  }
  bool all_converged = false;
  for (int it = 1; it <= itmax && !all_converged; ++it) {
    all_converged = true;
    for (int i = 1; i <= n; ++i) {
      const auto k = static_cast<std::size_t>(i - 1);
      if (converged[k]) continue;
      const double an = -static_cast<double>(it) * (static_cast<double>(it) - a(i));
      b[k] = b[k] + 2.0;
      d[k] = an * d[k] + b[k];
      if (std::abs(d[k]) < fpmin) d[k] = fpmin;
      c[k] = b[k] + an / c[k];
      if (std::abs(c[k]) < fpmin) c[k] = fpmin;
      d[k] = 1.0 / d[k];
      const double del = d[k] * c[k];
      h[k] = h[k] * del;
      converged[k] = std::abs(del - 1.0) <= eps;
      if (!converged[k]) all_converged = false;
    }
  }
  if (!all_converged) nrerror("a too large, ITMAX too small in gcf_v");
  const std::vector<double> lg = lngamma_v(a, gln, n);
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    if (!zero[k]) res[k] = std::exp(a(i) * std::log(x(i)) - x(i) - lg[k]) * h[k];
  }
  return res;
}

double gammp_s(double a, double x) {
  assert2(x >= 0.0, a > 0.0, "gammp_s args");
  if (x < a + 1.0) return gser_s(a, x);
  return 1.0 - gcf_s(a, x);
}

std::vector<double> gammp_v(crvec a, crvec x) {
  const int n = assert_eq2(a.size(), x.size(), "gammp_v");
  bool x_ok = true, a_ok = true;
  for (int i = 1; i <= n; ++i) {
    if (!(x(i) >= 0.0)) x_ok = false;
    if (!(a(i) > 0.0)) a_ok = false;
  }
  assert2(x_ok, a_ok, "gammp_v args");
  const auto nn = static_cast<std::size_t>(n);
  // Each method sees x = 0 where the other one serves, which settles those
  // elements without iteration.
  std::vector<bool> mask(nn);
  std::vector<double> xs(nn), xf(nn);
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    mask[k] = x(i) < a(i) + 1.0;
    xs[k] = mask[k] ? x(i) : 0.0;
    xf[k] = mask[k] ? 0.0 : x(i);
  }
  const std::vector<double> ser = gser_v(a, xs);
  const std::vector<double> cf = gcf_v(a, xf);
  std::vector<double> res(nn);
  for (std::size_t k = 0; k < nn; ++k) res[k] = mask[k] ? ser[k] : 1.0 - cf[k];
  return res;
}

double erf_s(double x) {
  const double y = gammp_s(0.5, x * x);
  return x < 0.0 ? -y : y;
}

std::vector<double> erf_v(crvec x) {
  const auto nn = static_cast<std::size_t>(x.size());
  std::vector<double> half(nn, 0.5), x2(nn);
  for (int i = 1; i <= x.size(); ++i) x2[static_cast<std::size_t>(i - 1)] = x(i) * x(i);
  std::vector<double> res = gammp_v(half, x2);
  for (int i = 1; i <= x.size(); ++i) {
    if (x(i) < 0.0) res[static_cast<std::size_t>(i - 1)] = -res[static_cast<std::size_t>(i - 1)];
  }
  return res;
}

}  // namespace numerical
