#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"
#include "sim_utils/special_functions/special_functions.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;

namespace {

// Power series sum_k s^k (x/2)^(2k+m) / (k! (k+m)!): I_m for s = +1, J_m for s = -1.
double bessel_series(int m, double x, int s) {
  long double term = 1;
  for (int k = 1; k <= m; ++k) term *= static_cast<long double>(x) / 2 / k;
  long double sum = term;
  for (int k = 1; k < 200; ++k) {
    term *= s * static_cast<long double>(x) * x / 4 / (static_cast<long double>(k) * (k + m));
    sum += term;
  }
  return static_cast<double>(sum);
}

bool exited_with_failure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

using FactorialMessages = test_support::MessageCapture;

}  // namespace

TEST(SpecialFunctions, CosOneKeepsPrecisionAtSmallAngles) {
  EXPECT_DOUBLE_EQ(cos_one(1e-8), -5e-17);
  EXPECT_EQ(std::cos(1e-8) - 1, 0.0);  // what the direct form loses
  for (double x : {1e-6, 1e-4, 1e-3}) {
    const double x2 = x * x;
    const double series = -x2 / 2 + x2 * x2 / 24 - x2 * x2 * x2 / 720;
    EXPECT_NEAR(cos_one(x) / series, 1.0, 1e-15) << x;
  }
  for (double x : {0.5, 1.0, 3.0, -2.0}) EXPECT_NEAR(cos_one(x), std::cos(x) - 1, 1e-15) << x;
}

TEST(SpecialFunctions, SqrtOneKeepsPrecisionAtSmallArguments) {
  EXPECT_DOUBLE_EQ(sqrt_one(1e-12), 5e-13 - 1.25e-25);
  for (double x : {1e-9, -1e-7, 1e-5}) {
    const double series = x / 2 - x * x / 8 + x * x * x / 16;
    EXPECT_NEAR(sqrt_one(x) / series, 1.0, 1e-15) << x;
  }
  EXPECT_EQ(sqrt_one(3.0), 1.0);
  EXPECT_EQ(sqrt_one(-1.0), -1.0);
  EXPECT_TRUE(std::isnan(sqrt_one(-2.0)));
}

TEST(SpecialFunctions, SincIsSafeAtZero) {
  EXPECT_EQ(sinc(0.0), 1.0);
  EXPECT_EQ(sinc(1e-9), 1.0);
  const double x = 3.7e-8;
  EXPECT_EQ(sinc(x), std::sin(x) / x);
  EXPECT_EQ(sinc(-2.0), std::sin(2.0) / 2.0);
  EXPECT_NEAR(sinc(3.141592653589793), 0.0, 1e-16);
}

TEST(SpecialFunctions, FactorialTableAndStirlingRange) {
  long double exact = 1;
  for (int n = 0; n <= 30; ++n) {
    if (n > 0) exact *= n;
    if (n <= 18) {
      EXPECT_EQ(factorial(n), static_cast<double>(exact)) << n;
    } else {
      // n! rounded to 13 significant digits (the long double product is
      // far closer to n! than any of these values is to a rounding tie).
      char digits[40];
      std::snprintf(digits, sizeof digits, "%.12Le", exact);
      EXPECT_EQ(factorial(n), std::strtod(digits, nullptr)) << n << " " << digits;
    }
  }
  EXPECT_EQ(factorial(19), 1.216451004088e17);
  EXPECT_EQ(factorial(30), 2.652528598122e32);
  // The leading Stirling term is low by about 1/(12 n).
  for (int n : {31, 100, 170}) {
    const double ratio = factorial(n) / std::tgamma(n + 1.0);
    EXPECT_NEAR(ratio, std::exp(-1.0 / (12 * n)), 1e-6) << n;
  }
}

TEST_F(FactorialMessages, OutOfRangeReportsAtErrorLevel) {
  EXPECT_EQ(factorial(171), -1);
  EXPECT_NE(captured().find("[ERROR | "), std::string::npos) << captured();
  EXPECT_NE(captured().find("factorial"), std::string::npos);
  EXPECT_NE(captured().find("FACTORIAL(N) CALLED WITH N TOO LARGE (> 170)!"), std::string::npos);

  out_io_buffer_reset();
  factorial(-1);
  EXPECT_NE(captured().find("FACTORIAL(N) CALLED WITH N < 0!"), std::string::npos) << captured();
}

TEST(SpecialFunctionsDeathTest, FactorialStopsWhenStopOnErrorIsSet) {
  ASSERT_TRUE(global_com.stop_on_error);
  EXPECT_EXIT(factorial(171), exited_with_failure, "");
}

TEST(SpecialFunctions, IBesselMatchesPowerSeries) {
  EXPECT_NEAR(i_bessel(0, 1.0), 1.2660658777520082, 1e-15);
  for (int m = 0; m <= 4; ++m) {
    for (double x : {0.1, 1.0, 2.5, 5.0}) {
      const double ref = bessel_series(m, x, +1);
      EXPECT_NEAR(i_bessel(m, x), ref, 1e-14 * ref) << m << " " << x;
    }
  }
  EXPECT_EQ(i_bessel(3, 0.0), 0.0);
}

TEST(SpecialFunctions, IBesselExtendedContinuesToNegativeAxis) {
  struct Case {
    int m;
    double x;
    std::complex<double> expected;
  };
  const std::vector<Case> cases = {
      {0, 2.0, {bessel_series(0, 2.0, +1), 0}},
      {3, 1.5, {bessel_series(3, 1.5, +1), 0}},
      {0, -2.0, {bessel_series(0, 2.0, -1), 0}},
      {1, -2.0, {0, -bessel_series(1, 2.0, -1)}},
      {2, -2.0, {-bessel_series(2, 2.0, -1), 0}},
      {3, -1.5, {0, bessel_series(3, 1.5, -1)}},
      {4, -1.0, {bessel_series(4, 1.0, -1), 0}},
      {5, -3.0, {0, -bessel_series(5, 3.0, -1)}},
      {0, 0.0, {1, 0}},
      {2, 0.0, {0, 0}},
  };
  for (const auto& c : cases) {
    const std::complex<double> got = i_bessel_extended(c.m, c.x);
    EXPECT_NEAR(got.real(), c.expected.real(), 1e-14) << c.m << " " << c.x;
    EXPECT_NEAR(got.imag(), c.expected.imag(), 1e-14) << c.m << " " << c.x;
  }
  // Purely real or purely imaginary: the other part is exactly zero.
  EXPECT_EQ(i_bessel_extended(2, -2.0).imag(), 0.0);
  EXPECT_EQ(i_bessel_extended(1, -2.0).real(), 0.0);
}

TEST(Modulo2, BringsValuesIntoSymmetricInterval) {
  struct Case {
    double x, a, expected;
  };
  const std::vector<Case> dp = {
      {3.5, 1, -0.5}, {1, 1, -1}, {-1, 1, -1}, {0.25, 1, 0.25}, {-0.25, 1, -0.25}, {7, 2, -1}, {0, 1, 0},
  };
  for (const auto& c : dp) {
    EXPECT_EQ(modulo2_dp(c.x, c.a), c.expected) << c.x << " " << c.a;
    EXPECT_EQ(modulo2(c.x, c.a), c.expected);
  }

  struct IntCase {
    int x, a, expected;
  };
  const std::vector<IntCase> ints = {
      {5, 3, -1}, {-4, 3, 2}, {3, 3, -3}, {-3, 3, -3}, {0, 3, 0}, {-7, 3, -1}, {12, 3, 0}, {2, 3, 2},
  };
  for (const auto& c : ints) {
    EXPECT_EQ(modulo2_int(c.x, c.a), c.expected) << c.x << " " << c.a;
    EXPECT_EQ(modulo2(c.x, c.a), c.expected);
  }

  EXPECT_EQ(modulo2_sp(3.5f, 1.0f), -0.5f);
  EXPECT_EQ(modulo2(-1.0f, 1.0f), -1.0f);

  // Any phase: the result lies in [-a, a) and differs from x by a multiple of 2a.
  const double a = 3.141592653589793;
  for (double x = -40; x < 40; x += 0.737) {
    const double r = modulo2(x, a);
    EXPECT_GE(r, -a);
    EXPECT_LT(r, a);
    const double turns = (x - r) / (2 * a);
    EXPECT_NEAR(turns, std::round(turns), 1e-12) << x;
  }
}
