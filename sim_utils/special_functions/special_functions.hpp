#pragma once
// Small numerical functions of the tracking, geometry and field code.

#include <cmath>
#include <complex>

namespace sim_utils {

// cos(x) - 1 without the cancellation of the direct form at small x.
inline double cos_one(double x) {
  const double s = std::sin(x / 2);
  return -2 * s * s;
}

// sqrt(1 + x) - 1 without the cancellation of the direct form at small x.
inline double sqrt_one(double x) { return x / (1 + std::sqrt(1 + x)); }

// sin(x)/x. Below sqrt(6 eps) the two-term series is exact to rounding.
inline double sinc(double x) {
  if (std::abs(x) < 3.650024149988857e-8) return 1 - x * x / 6;
  return std::sin(x) / x;
}

// n! as a double: tabulated up to 30, the leading Stirling term up to 170.
// n < 0 or n > 170 is an error (level 7); past 170 the result is -1.
double factorial(int n);

// Modified Bessel function I_m(x).
double i_bessel(int m, double x);

// I_m(x) for x > 0; (-i)^m J_m(-x) for x <= 0, its continuation to the
// negative axis.
std::complex<double> i_bessel_extended(int m, double x);

}  // namespace sim_utils
