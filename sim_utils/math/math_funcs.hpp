#pragma once
// Small mathematical helpers: the normal probability, the inverse of a
// function of one variable, the vector product, and rounding to an int.

#include <array>
#include <cmath>
#include <functional>

namespace sim_utils {

// Probability that a standard normal variable lies between 0 and x
// (negative for negative x).
double probability_funct(double x);

// The x in [x1, x2] with func(x) = y, to the absolute tolerance tol, by
// Brent's method. func(x) - y must change sign over the interval.
double inverse(const std::function<double(double)>& func, double y, double x1, double x2, double tol);

constexpr std::array<double, 3> cross_product(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// static_cast<int>(std::lround(x)): nearest, halves away from zero; whole
// numbers (the integer codes kept as reals) without the library call.
inline int lround_int(double x) {
  if (x >= -2147483648.0 && x <= 2147483647.0) {
    const int i = static_cast<int>(x);
    if (i == x) return i;
  }
  return static_cast<int>(std::lround(x));
}

}  // namespace sim_utils
