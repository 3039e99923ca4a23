#include "sim_utils/math/math_funcs.hpp"

#include <algorithm>
#include <cmath>

#include "numerical/erf.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

double probability_funct(double x) {
  // sqrt(2) in single precision, widened: kept so that results match runs
  // made elsewhere.
  return 0.5 * numerical::erf_s(x / 1.4142135381698608);
}

double inverse(const std::function<double(double)>& func, double y, double x1, double x2, double tol) {
  constexpr int itmax = 100;
  constexpr double rel = 6e-8;  // fixed relative part of the tolerance
  double a = x1;
  double b = x2;
  double fa = func(a) - y;
  double fb = func(b) - y;
  if (fa * fb > 0) {
    record_io::write_record(record_io::stdout_unit, " Root must be bracketed for INVERSE.");
    if (global_com.stop_on_error) err_exit();
  }
  double c = b;
  double fc = fb;
  double d = 0;
  double e = 0;
  for (int iter = 1; iter <= itmax; ++iter) {
    if (fb * fc > 0) {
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
    const double tol1 = rel * std::abs(b) + 0.5 * tol;
    const double m = (c - b) / 2;
    if (std::abs(m) <= tol1 || fb == 0) return b;
    if (std::abs(e) >= tol1 && std::abs(fa) > std::abs(fb)) {
      const double s = fb / fa;
      double p;
      double q;
      if (a == c) {
        p = 2 * m * s;
        q = 1 - s;
      } else {
        const double qa = fa / fc;
        const double r = fb / fc;
        p = s * (2 * m * qa * (qa - r) - (b - a) * (r - 1));
        q = (qa - 1) * (r - 1) * (s - 1);
      }
      if (p > 0) q = -q;
      p = std::abs(p);
      if (2 * p < std::min(3 * m * q - std::abs(tol1 * q), std::abs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = m;
        e = d;
      }
    } else {
      d = m;
      e = d;
    }
    a = b;
    fa = fb;
    b = std::abs(d) > tol1 ? b + d : b + (m >= 0 ? std::abs(tol1) : -std::abs(tol1));
    fb = func(b) - y;
  }
  record_io::write_record(record_io::stdout_unit, " INVERSE: exceeding maximum iterations.");
  return b;
}

}  // namespace sim_utils
