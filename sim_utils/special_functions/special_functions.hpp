#pragma once
// Small numerical functions of the tracking, geometry and field code.

#include <array>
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

// n! for 0..30 as tabulated: exact up to 18!, from 19! on rounded to 13
// significant digits (the values both this library and vok's Bessel series use).
inline constexpr std::array<double, 31> factorial_table{
    1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0, 3628800.0, 39916800.0, 479001600.0,
    6227020800.0, 87178291200.0, 1307674368000.0, 20922789888000.0, 355687428096000.0, 6402373705728000.0,
    1.216451004088e17, 2.432902008177e18, 5.109094217171e19, 1.124000727778e21, 2.585201673888e22,
    6.204484017332e23, 1.551121004333e25, 4.032914611266e26, 1.088886945042e28, 3.048883446117e29,
    8.841761993740e30, 2.652528598122e32};

// n! as a double: tabulated up to 30, the leading Stirling term up to 170.
// n < 0 or n > 170 is an error (level 7); past 170 the result is -1.
double factorial(int n);

// Modified Bessel function I_m(x).
double i_bessel(int m, double x);

// I_m(x) for x > 0; (-i)^m J_m(-x) for x <= 0, its continuation to the
// negative axis.
std::complex<double> i_bessel_extended(int m, double x);

}  // namespace sim_utils
