#include "sim_utils/math/complex_error_function.hpp"

#include <gsl/gsl_sf_dawson.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace sim_utils;

namespace {
const double two_over_sqrt_pi = 2 / std::sqrt(M_PI);
}

TEST(ComplexErrorFunction, OriginIsExactlyOne) {
  double wr = -1;
  double wi = -1;
  complex_error_function(wr, wi, 0, 0);
  EXPECT_EQ(wr, 1.0);
  EXPECT_EQ(wi, 0.0);
}

// Reference values of w(z) from an independent high-precision evaluation,
// one point in each of the three approximations.
TEST(ComplexErrorFunction, MatchesReferenceInEachRegion) {
  struct Case {
    double x, y, wr, wi, tol;
  };
  const Case cases[] = {
      {1, 1, 0.304744205257, 0.208218938203, 1e-9},     // rational near the origin
      {3, 0.5, 0.0371263660547, 0.192983755300, 1e-8},  // rational around z = 3
      {4, 2, 0.0596869296104, 0.113210056124, 1e-9},    // quadrature
  };
  for (const Case& c : cases) {
    double wr;
    double wi;
    complex_error_function(wr, wi, c.x, c.y);
    EXPECT_NEAR(wr, c.wr, c.tol) << c.x << " " << c.y;
    EXPECT_NEAR(wi, c.wi, c.tol) << c.x << " " << c.y;
  }
}

// On the real axis w(x) = exp(-x^2) + 2i/sqrt(pi) F(x), F Dawson's integral.
// The quadrature's imaginary part is coarsest just above x = 3.5, next to its
// outermost node; from x > 3.5 the real part is exp(-x^2) itself.
TEST(ComplexErrorFunction, RealAxisMatchesGaussianAndDawson) {
  struct Band {
    double x_lo, x_hi, tol_re, tol_im;
  };
  const Band bands[] = {
      {0, 3.5, 4e-7, 2.5e-7},
      {3.5, 3.8, 2e-10, 3e-5},
      {3.8, 4.2, 0, 4e-7},
      {4.2, 30, 0, 1e-8},
  };
  for (const Band& b : bands) {
    for (double x = b.x_lo; x < b.x_hi; x += 0.001) {
      double wr;
      double wi;
      complex_error_function(wr, wi, x, 0);
      ASSERT_NEAR(wr, std::exp(-x * x), b.tol_re) << x;
      ASSERT_NEAR(wi, two_over_sqrt_pi * gsl_sf_dawson(x), b.tol_im) << x;
    }
  }
}

// On the imaginary axis w(iy) = exp(y^2) erfc(y), real.
TEST(ComplexErrorFunction, ImaginaryAxisMatchesScaledErfc) {
  for (double y = 0; y < 20; y += 0.001) {
    double wr;
    double wi;
    complex_error_function(wr, wi, 0, y);
    ASSERT_NEAR(wr, std::exp(y * y) * std::erfc(y), 2e-8) << y;
    ASSERT_EQ(wi, 0.0) << y;
  }
}
