#include "numerical/zbrent.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "numerical/brent_search.hpp"
#include "numerical/nrutil.hpp"

namespace numerical {

double zbrent(const std::function<double(double)>& func, double x1, double x2, double tol) {
  constexpr double two_eps = 4.440892098500626e-16;
  const double fa = func(x1);
  const double fb = func(x2);
  if ((fa > 0.0 && fb > 0.0) || (fa < 0.0 && fb < 0.0)) nrerror("root must be bracketed for zbrent");
  const brent_root_rules rules{.rel = two_eps, .abs = 0.5 * tol, .q_s_first = true};
  const brent_eval eval = [&func](double x, double& fx) {
    fx = func(x);
    return true;
  };
  double root = 0.0;
  if (brent_root_search(eval, x1, x2, fa, fb, rules, root) != brent_root_end::converged) {
    nrerror("zbrent: exceeded maximum iterations");
  }
  return root;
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
