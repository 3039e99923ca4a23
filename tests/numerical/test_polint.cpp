#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "numerical/polint.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

double cubic(double x) { return 2.0 - 3.0 * x + 0.5 * x * x + x * x * x; }

}  // namespace

TEST(Polint, ReproducesPolynomialOfDegreeNMinusOne) {
  // Unordered abscissae; inside, between and outside them, and at 0 as the
  // Romberg callers use it.
  const std::vector<double> xa{1.5, -1.0, 0.25, 3.0};
  std::vector<double> ya;
  for (double x : xa) ya.push_back(cubic(x));
  for (double x : {0.0, -2.0, 0.6, 1.0, 2.2, 5.0}) {
    double y = 0.0, dy = 0.0;
    polint(xa, ya, x, y, dy);
    EXPECT_NEAR(y, cubic(x), 1e-13 * (1.0 + std::abs(cubic(x)))) << x;
  }
}

TEST(Polint, ErrorEstimateIsTheStepFromTheNearerSubTable) {
  // Points of x^2 at 0, 1, 2. The last correction is x^2 minus the line
  // through the two points on the side of x.
  const std::vector<double> xa{0.0, 1.0, 2.0};
  const std::vector<double> ya{0.0, 1.0, 4.0};
  struct Case {
    double x, dy;
  };
  // Near 0, and near 1 where the path first steps down: the line through
  // (0,0),(1,1) leaves x(x-1). Near 2: the line through (1,1),(2,4) leaves
  // (x-1)(x-2).
  for (const Case& c : {Case{0.3, 0.3 * -0.7}, Case{1.8, 0.8 * -0.2}, Case{-1.0, 2.0}, Case{1.2, 1.2 * 0.2},
                        Case{0.9, 0.9 * -0.1}, Case{3.5, 3.75}}) {
    double y = 0.0, dy = 0.0;
    polint(xa, ya, c.x, y, dy);
    EXPECT_NEAR(y, c.x * c.x, 1e-14) << c.x;
    EXPECT_NEAR(dy, c.dy, 1e-14) << c.x;
  }
}

TEST(Polint, LongTableReproducesPolynomial) {
  // Longer than the tables the Romberg integrators pass; Chebyshev nodes keep
  // the degree-39 interpolant well conditioned.
  constexpr int n = 40;
  std::vector<double> xa, ya;
  for (int i = 0; i < n; ++i) {
    xa.push_back(std::cos(M_PI * (i + 0.5) / n));
    ya.push_back(cubic(xa.back()));
  }
  for (double x : {-0.9, 0.0, 0.37, 1.0}) {
    double y = 0.0, dy = 0.0;
    polint(xa, ya, x, y, dy);
    EXPECT_NEAR(y, cubic(x), 1e-11) << x;
    EXPECT_LT(std::abs(dy), 1e-11) << x;
  }
}

TEST(Polint, TwoPointsGiveTheLine) {
  const std::vector<double> xa{0.0, 1.0};
  const std::vector<double> ya{1.0, 3.0};
  double y = 0.0, dy = 0.0;
  polint(xa, ya, 0.25, y, dy);
  EXPECT_EQ(y, 1.5);
  EXPECT_EQ(dy, 0.5);  // from ya(1), the nearer point
  polint(xa, ya, 0.75, y, dy);
  EXPECT_EQ(y, 2.5);
  EXPECT_EQ(dy, -0.5);  // from ya(2)
}

TEST(Polint, SinglePointLeavesErrorUnwritten) {
  const std::vector<double> xa{2.0};
  const std::vector<double> ya{5.0};
  double y = 0.0, dy = -1.0;
  polint(xa, ya, 7.0, y, dy);
  EXPECT_EQ(y, 5.0);
  EXPECT_EQ(dy, -1.0);
}

TEST(Polint, ReadsStridedViews) {
  // (x, y) pairs interleaved: the line y = 2x + 1.
  const std::vector<double> xy{0.0, 1.0, 1.0, 3.0, 2.0, 5.0};
  double y = 0.0, dy = 0.0;
  polint(crvec(xy.data(), 3, 2), crvec(xy.data() + 1, 3, 2), 4.0, y, dy);
  EXPECT_NEAR(y, 9.0, 1e-14);
}

TEST(PolintDeath, StopsOnCoincidentAbscissae) {
  const std::vector<double> ya{1.0, 2.0, 3.0};
  expect_stop(
      [&] {
        double y, dy;
        polint(std::vector<double>{0.0, 1.0, 0.0}, ya, 0.5, y, dy);
      },
      "nrerror: polint: calculation failure");
  // Distinct, but equal once x is subtracted.
  const std::vector<double> yb{1.0, 2.0};
  expect_stop(
      [&] {
        double y, dy;
        polint(std::vector<double>{1e-20, 2e-20}, yb, 1.0, y, dy);
      },
      "polint: calculation failure");
  expect_stop(
      [&] {
        double y, dy;
        polint(std::vector<double>{0.0, 1.0}, ya, 0.5, y, dy);
      },
      "an assert_eq failed with this tag:polint");
}

TEST(Locate, PlacesValuesInMonotoneTables) {
  struct Case {
    std::vector<double> table;
    double x;
    int j;
  };
  const std::vector<double> up{1.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<double> down{5.0, 4.0, 3.0, 2.0, 1.0};
  const Case cases[] = {
      {up, 0.5, 0},
      {up, 1.0, 1},
      {up, 1.5, 1},
      {up, 3.0, 3},
      {up, 3.5, 3},
      {up, 5.0, 4},
      {up, 6.0, 5},
      {down, 6.0, 0},
      {down, 5.0, 1},
      {down, 4.5, 1},
      {down, 3.0, 2},
      {down, 2.5, 3},
      {down, 1.0, 4},
      {down, 0.0, 5},
      // One entry.
      {{2.0}, 1.0, 0},
      {{2.0}, 2.0, 1},
      {{2.0}, 3.0, 1},
      // All equal counts as ascending.
      {{2.0, 2.0, 2.0}, 1.0, 0},
      {{2.0, 2.0, 2.0}, 2.0, 1},
      {{2.0, 2.0, 2.0}, 3.0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate(c.table, c.x), c.j) << "n=" << c.table.size() << " first=" << c.table[0] << " x=" << c.x;
  }
}

TEST(Locate, SearchesAStridedView) {
  const std::vector<double> store{10.0, -1.0, 20.0, -1.0, 30.0, -1.0, 40.0};
  const crvec xx(store.data(), 4, 2);
  EXPECT_EQ(locate(xx, 25.0), 2);
  EXPECT_EQ(locate(xx, 40.0), 3);
  EXPECT_EQ(locate(xx, 45.0), 4);
}
