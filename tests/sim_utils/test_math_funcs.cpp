#include "sim_utils/math/math_funcs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <string>

#include "sim_utils/interfaces/precision_def.hpp"

using namespace sim_utils;

TEST(ProbabilityFunct, IsHalfErfOfScaledArgument) {
  const double sqrt2_single = static_cast<float>(std::sqrt(2.0));
  for (double x = -9; x <= 9; x += 0.01) {
    const double p = probability_funct(x);
    ASSERT_NEAR(p, 0.5 * std::erf(x / sqrt2_single), 1e-13) << x;  // erf_s is good to ~1e-14
    // The single-precision sqrt(2) moves the result by at most 2e-8.
    ASSERT_NEAR(p, 0.5 * std::erf(x / std::sqrt(2.0)), 2e-8) << x;
  }
  EXPECT_EQ(probability_funct(0), 0.0);
  EXPECT_NEAR(probability_funct(1), 0.3413447460685429, 1e-8);
  EXPECT_EQ(probability_funct(-1), -probability_funct(1));
}

TEST(Inverse, SolvesMonotoneFunctionsToTolerance) {
  struct Case {
    double (*f)(double);
    double y, x1, x2, tol, root;
  };
  const Case cases[] = {
      {[](double x) { return x * x * x; }, 8, 0, 5, 1e-10, 2},
      {[](double x) { return x * x * x; }, 8, 5, 0, 1e-10, 2},  // ends in either order
      {[](double x) { return std::exp(x); }, 10, -3, 4, 1e-12, std::log(10.0)},
      {[](double x) { return -std::atan(x); }, -1, -10, 10, 1e-9, std::tan(1.0)},
      {[](double x) { return std::cbrt(x - 1); }, 0, -7, 2, 1e-12, 1},  // steep at the root
  };
  for (const Case& c : cases) {
    int calls = 0;
    const double x = inverse([&](double v) { ++calls; return c.f(v); }, c.y, c.x1, c.x2, c.tol);
    EXPECT_NEAR(x, c.root, c.tol + 6e-8 * std::abs(c.root)) << c.y;
    EXPECT_LE(calls, 102);
  }
}

TEST(Inverse, EndOfIntervalThatIsTheRootIsReturned) {
  const double x = inverse([](double v) { return 2 * v; }, 4, 2, 9, 1e-12);
  EXPECT_EQ(x, 2.0);
}

TEST(Inverse, UnbracketedRootWarnsAndGoesOnWithoutStop) {
  const auto saved = global_com;
  global_com.stop_on_error = false;
  testing::internal::CaptureStdout();
  inverse([](double v) { return v * v; }, -1, 1, 3, 1e-10);
  const std::string out = testing::internal::GetCapturedStdout();
  global_com = saved;
  EXPECT_EQ(out.substr(0, 37), " Root must be bracketed for INVERSE.\n");
}

TEST(InverseDeath, UnbracketedRootStopsWhenStopOnError) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        inverse([](double v) { return v; }, 5, 1, 3, 1e-10);
      },
      testing::ExitedWithCode(1), "Root must be bracketed for INVERSE\\.");
}

TEST(CrossProduct, MatchesRightHandRule) {
  using v3 = std::array<double, 3>;
  EXPECT_EQ(cross_product(v3{1, 0, 0}, v3{0, 1, 0}), (v3{0, 0, 1}));
  EXPECT_EQ(cross_product(v3{0, 1, 0}, v3{0, 0, 1}), (v3{1, 0, 0}));
  EXPECT_EQ(cross_product(v3{0, 0, 1}, v3{1, 0, 0}), (v3{0, 1, 0}));
  const v3 a{1.5, -2, 3};
  const v3 b{-4, 0.5, 2};
  EXPECT_EQ(cross_product(a, a), (v3{0, 0, 0}));
  // By hand: (-2*2 - 3*0.5, 3*-4 - 1.5*2, 1.5*0.5 - -2*-4).
  EXPECT_EQ(cross_product(a, b), (v3{-5.5, -15, -7.25}));
  EXPECT_EQ(cross_product(b, a), (v3{5.5, 15, 7.25}));
}
