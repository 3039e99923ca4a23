#include "sim_utils/math/complex_error_function.hpp"

#include <cmath>
#include <complex>

namespace sim_utils {

namespace {

using cplx = std::complex<double>;

// Rational approximation in s = i z, for small |z|.
cplx w_rational_origin(double x, double y) {
  constexpr double p[8] = {1,           -2.38485635,     2.51608137,     -1.5257904,
                           0.575922693, -0.135740709,    0.0185678083,   -0.00114243694};
  constexpr double q[7] = {1, -1.25647718, 0.825059158, -0.319300157, 0.0763191605, -0.0104697938, 0.000644878652};
  const cplx s(-y, x);
  cplx n = p[7];
  for (int k = 6; k >= 0; --k) n = n * s + p[k];
  cplx d = q[6];
  for (int k = 5; k >= 0; --k) d = d * s + q[k];
  return d / n;
}

// Rational approximation in u = z - 3, around z = 3.
cplx w_rational_three(double x, double y) {
  static const cplx pc[5] = {{1, 0},
                             {1.19230984, -1.16495901},
                             {0.089401545, -1.07372867},
                             {-0.168547429, -0.270096451},
                             {-0.0320997564, -0.0158578639}};
  static const cplx qc[4] = {{0.000123409804, 0.201157318},
                             {0.233746715, 0.161133338},
                             {0.125689814, -0.040422725},
                             {0.00892089179, -0.0181293213}};
  const cplx u(x - 3, y);
  cplx pp = pc[4];
  for (int k = 3; k >= 0; --k) pp = pp * u + pc[k];
  cplx qq = qc[3];
  for (int k = 2; k >= 0; --k) qq = qq * u + qc[k];
  return qq / pp;
}

// Ten-point Gauss-Hermite quadrature, for z far from the origin.
cplx w_quadrature(double x, double y) {
  constexpr double t[5] = {0.342901327, 1.03661083, 1.756683649, 2.532731674, 3.436159119};
  constexpr double c[5] = {0.194443615, 0.076438494, 0.0107825546, 0.00042769573, 2.43202531e-6};
  const double y2 = y * y;
  double sum_re = 0;
  double sum_im = 0;
  for (int m = 0; m < 5; ++m) {
    const double xp = x + t[m];
    const double xm = x - t[m];
    const double dp = y2 + xp * xp;
    const double dm = y2 + xm * xm;
    sum_re += c[m] * (1 / dp + 1 / dm);
    sum_im += c[m] * (xp / dp + xm / dm);
  }
  double re = y * sum_re;

  // Near the real axis y * sum is dominated by its error; use the
  // asymptotic form with the exact exp(-x^2) instead.
  const double xy = x * y;
  if (x >= 3.5 && (0.04 / (x - 3.29) - 0.034 > xy || (x >= 4.2 && xy < 0.009999999776482582))) {
    double s = 0;
    for (int m = 0; m < 5; ++m) s += c[m] * (1 / (x + t[m]) + 1 / (x - t[m]));
    re = std::exp(-x * x) + y * (2 * x * s - 1.12837917);
  }
  return {re, sum_im};
}

enum class region { rational_origin, rational_three, quadrature };

region choose(double x, double y) {
  // Single-precision thresholds, widened.
  constexpr double x22 = 2.200000047683716;
  constexpr double r2 = 8.702500343322754;
  constexpr double x27 = 2.700000047683716;
  constexpr double y1275 = 1.274999976158142;
  constexpr double c14 = 1.399999976158142;
  constexpr double x36 = 3.5999999046325684;
  constexpr double c02 = 0.20000000298023224;
  constexpr double x41 = 4.099999904632568;
  constexpr double y1095 = 1.0950000286102295;

  if (x < x22) return x * x + y * y >= r2 ? region::quadrature : region::rational_origin;
  if (x <= x27) {
    const double e = x - x27;
    if (y >= y1275 - c14 * e) return region::quadrature;
    return y < y1275 + 1.75 * e ? region::rational_three : region::rational_origin;
  }
  if (x < x36) {
    if (y >= y1275 - c02 * (x - x27)) return region::quadrature;
    if (x < 3.5) return region::rational_three;
    return (x - 3.5) * 0.0625 > x * y ? region::quadrature : region::rational_three;
  }
  if (x > x41) return region::quadrature;
  if (y >= y1095 - c14 * (x - x36)) return region::quadrature;
  return (x - 3.5) * 0.0625 > x * y ? region::quadrature : region::rational_three;
}

}  // namespace

void complex_error_function(double& wr, double& wi, double x, double y) {
  cplx w;
  switch (choose(x, y)) {
    case region::rational_origin: w = w_rational_origin(x, y); break;
    case region::rational_three: w = w_rational_three(x, y); break;
    case region::quadrature: w = w_quadrature(x, y); break;
  }
  wr = w.real();
  wi = w.imag();
}

}  // namespace sim_utils
