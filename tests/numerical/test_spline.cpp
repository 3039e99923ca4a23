#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "numerical/spline.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

constexpr double natural = 1.0e30;

// f = 1 - 2x + 0.5x^2 + 0.25x^3, f' and f''.
double f(double x) { return 1.0 - 2.0 * x + 0.5 * x * x + 0.25 * x * x * x; }
double fp(double x) { return -2.0 + x + 0.75 * x * x; }
double second_derivative(double x) { return 1.0 + 1.5 * x; }

// u = A v for the tridiagonal A of (a, b, c).
std::vector<double> apply(const std::vector<double>& a, const std::vector<double>& b,
                          const std::vector<double>& c, const std::vector<double>& v) {
  const std::size_t n = b.size();
  std::vector<double> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = b[i] * v[i];
    if (i > 0) r[i] += a[i - 1] * v[i - 1];
    if (i + 1 < n) r[i] += c[i] * v[i + 1];
  }
  return r;
}

}  // namespace

TEST(Spline, ClampedSplineReproducesACubic) {
  // Uneven knots; sizes that take the serial solver (2, 3) and one, two and
  // three levels of cyclic reduction (4, 7, 11).
  const std::vector<double> all{-1.0, -0.3, 0.4, 0.5, 1.2, 2.0, 2.1, 3.0, 3.7, 4.5, 5.0};
  for (std::size_t n : {2u, 3u, 4u, 7u, 11u}) {
    const std::vector<double> x(all.begin(), all.begin() + static_cast<long>(n));
    std::vector<double> y, y2(n);
    for (double xi : x) y.push_back(f(xi));
    spline(x, y, fp(x.front()), fp(x.back()), y2);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(y2[i], second_derivative(x[i]), 1e-11) << n << " " << i;
    // Inside, and beyond both ends where the end cubics continue.
    for (double t : {-2.0, -0.9, 0.0, 0.45, x.back() - 0.01, x.back() + 1.0}) {
      EXPECT_NEAR(splint(x, y, y2, t), f(t), 1e-11 * (1.0 + std::abs(f(t)))) << n << " " << t;
    }
  }
}

TEST(Spline, NaturalEndsOnThreeKnots) {
  // Hand solution: y2 = (0, -3, 0); at 0.5, 0.5 + (3/8)(3)/6 = 0.6875.
  const std::vector<double> x{0.0, 1.0, 2.0};
  const std::vector<double> y{0.0, 1.0, 0.0};
  std::vector<double> y2(3, 99.0);
  spline(x, y, natural, natural, y2);
  EXPECT_EQ(y2[0], 0.0);
  EXPECT_DOUBLE_EQ(y2[1], -3.0);
  EXPECT_EQ(y2[2], 0.0);
  EXPECT_DOUBLE_EQ(splint(x, y, y2, 0.5), 0.6875);
  EXPECT_DOUBLE_EQ(splint(x, y, y2, 1.5), 0.6875);
}

TEST(Spline, NaturalTwoKnotsInterpolateLinearly) {
  const std::vector<double> x{1.0, 3.0};
  const std::vector<double> y{2.0, 6.0};
  std::vector<double> y2(2, 99.0);
  spline(x, y, natural, natural, y2);
  EXPECT_EQ(y2[0], 0.0);
  EXPECT_EQ(y2[1], 0.0);
  EXPECT_EQ(splint(x, y, y2, 2.0), 4.0);
  EXPECT_EQ(splint(x, y, y2, 4.0), 8.0);
  EXPECT_EQ(splint(x, y, y2, 0.0), 0.0);
}

TEST(Spline, NaturalThresholdIsStrictlyAbove0_99e30) {
  const std::vector<double> x{0.0, 1.0, 2.0, 3.0};
  const std::vector<double> y{0.0, 1.0, 0.0, 1.0};
  std::vector<double> y2(4);
  spline(x, y, 0.99e30, natural, y2);
  EXPECT_GT(std::abs(y2[0]), 1e29);  // taken as a slope
  EXPECT_EQ(y2[3], 0.0);
  spline(x, y, natural, 0.99e30, y2);
  EXPECT_EQ(y2[0], 0.0);
  EXPECT_GT(std::abs(y2[3]), 1e29);
}

TEST(Spline, ReturnsTabulatedOrdinatesAtKnots) {
  const std::vector<double> x{0.0, 0.7, 1.1, 2.9, 3.0, 4.4};
  const std::vector<double> y{0.3, -1.7, 2.2, 0.1, 5.5, -0.9};
  std::vector<double> y2(6);
  spline(x, y, 0.4, -2.0, y2);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(splint(x, y, y2, x[i]), y[i]) << i;
}

TEST(Spline, WorksOnStridedViews) {
  // Knots, ordinates and second derivatives interleaved in one array.
  std::vector<double> store(3 * 5, 0.0);
  const rvec x(store.data(), 5, 3), y(store.data() + 1, 5, 3), y2(store.data() + 2, 5, 3);
  const double knots[] = {0.0, 0.5, 1.5, 2.0, 3.0};
  for (int i = 1; i <= 5; ++i) {
    x(i) = knots[i - 1];
    y(i) = f(x(i));
  }
  spline(x, y, fp(0.0), fp(3.0), y2);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(x(i), knots[i - 1]);
    EXPECT_NEAR(y2(i), second_derivative(x(i)), 1e-12) << i;
  }
  EXPECT_NEAR(splint(x, y, y2, 1.0), f(1.0), 1e-12);
}

TEST(Splin2, BilinearFunctionIsReproducedEverywhere) {
  // Natural row and column splines are exact for data linear in each
  // coordinate. m != n and unequal ranges catch a mixed-up orientation.
  const std::vector<double> x1a{0.0, 1.0, 2.5, 3.0};
  const std::vector<double> x2a{-1.0, -0.5, 0.0, 2.0, 2.5, 4.0};
  auto g = [](double u, double v) { return (2.0 - 0.5 * u) * (1.0 + 3.0 * v); };
  nr_matrix<double> ya(4, 6), y2a(4, 6, 99.0);
  for (int j = 1; j <= 4; ++j)
    for (int k = 1; k <= 6; ++k) ya(j, k) = g(x1a[j - 1], x2a[k - 1]);
  splie2(x1a, x2a, ya, y2a);
  for (double y2 : y2a.a) EXPECT_NEAR(y2, 0.0, 1e-12);
  for (double u : {-0.5, 0.3, 2.7, 3.5})
    for (double v : {-1.5, 0.1, 2.2, 5.0})
      EXPECT_NEAR(splin2(x1a, x2a, ya, y2a, u, v), g(u, v), 1e-12) << u << " " << v;
}

TEST(Splin2, SmoothProductFunctionAtAndBetweenGridPoints) {
  // sin(u) cos(v) on a 9 x 13 grid: exact at grid points, close between.
  const int m = 9, n = 13;
  std::vector<double> x1a(m), x2a(n);
  for (int j = 0; j < m; ++j) x1a[static_cast<std::size_t>(j)] = 0.25 * j;
  for (int k = 0; k < n; ++k) x2a[static_cast<std::size_t>(k)] = -1.0 + 0.2 * k;
  nr_matrix<double> ya(m, n), y2a(m, n);
  for (int j = 1; j <= m; ++j)
    for (int k = 1; k <= n; ++k) ya(j, k) = std::sin(x1a[j - 1]) * std::cos(x2a[k - 1]);
  splie2(x1a, x2a, ya, y2a);
  for (int j = 1; j <= m; ++j)
    for (int k = 1; k <= n; ++k) EXPECT_EQ(splin2(x1a, x2a, ya, y2a, x1a[j - 1], x2a[k - 1]), ya(j, k));
  // Interior points, away from the natural ends where the spline departs
  // from the function's curvature.
  for (double u : {0.6, 1.0, 1.3})
    for (double v : {-0.3, 0.5, 0.9})
      EXPECT_NEAR(splin2(x1a, x2a, ya, y2a, u, v), std::sin(u) * std::cos(v), 3e-4) << u << " " << v;
}

TEST(Tridag, SolvesHandWorkedThreeByThree) {
  // [4 3 0; 1 5 1; 0 2 6] u = (1, -2, 10) has u = (1, -1, 2).
  const std::vector<double> a{1.0, 2.0}, b{4.0, 5.0, 6.0}, c{3.0, 1.0}, r{1.0, -2.0, 10.0};
  std::vector<double> u(3), v(3);
  tridag_ser(a, b, c, r, u);
  tridag_par(a, b, c, r, v);
  const double expect[] = {1.0, -1.0, 2.0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(u[i], expect[i], 1e-15) << i;
    EXPECT_EQ(v[i], u[i]) << i;  // order 3 goes to the serial solver
  }
}

TEST(Tridag, CyclicReductionSolvesOddAndEvenOrders) {
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 33}) {
    const auto nn = static_cast<std::size_t>(n);
    std::vector<double> a(nn - 1), b(nn), c(nn - 1), sol(nn);
    for (std::size_t i = 0; i < nn; ++i) {
      b[i] = 4.0 + 0.1 * static_cast<double>(i % 3);
      sol[i] = std::cos(1.7 * static_cast<double>(i) + 0.3);
      if (i + 1 < nn) {
        a[i] = 1.0 - 0.05 * static_cast<double>(i);
        c[i] = -1.5 + 0.03 * static_cast<double>(i);
      }
    }
    const std::vector<double> r = apply(a, b, c, sol);
    // u lands in every second slot of a larger array; the others must stay.
    std::vector<double> store(2 * nn, 99.0), useq(nn);
    tridag_par(a, b, c, r, rvec(store.data(), n, 2));
    tridag_ser(a, b, c, r, useq);
    for (std::size_t i = 0; i < nn; ++i) {
      EXPECT_NEAR(store[2 * i], sol[i], 1e-13) << n << " " << i;
      EXPECT_NEAR(useq[i], sol[i], 1e-13) << n << " " << i;
      EXPECT_EQ(store[2 * i + 1], 99.0) << n << " " << i;
      if (n < 4) {
        EXPECT_EQ(store[2 * i], useq[i]) << n << " " << i;  // small orders go to the serial solver
      }
    }
  }
}

TEST(SplineDeath, StopsOnEqualKnotsInTheSelectedInterval) {
  const std::vector<double> xa{0.0, 0.0, 1.0}, ya{1.0, 2.0, 3.0}, y2a{0.0, 0.0, 0.0};
  expect_stop([&] { splint(xa, ya, y2a, 0.0); }, "nrerror: bad xa input in splint");
}

TEST(SplineDeath, StopsOnMismatchedSizes) {
  const std::vector<double> x3{0.0, 1.0, 2.0}, x2{0.0, 1.0};
  std::vector<double> y2(3);
  expect_stop([&] { spline(x3, x2, natural, natural, y2); }, "an assert_eq failed with this tag:spline");
  expect_stop([&] { splint(x3, x3, x2, 0.5); }, "tag:splint");
  nr_matrix<double> ya(3, 2), y2a(3, 2), y2b(2, 2);
  expect_stop([&] { splie2(x3, x3, ya, y2a); }, "tag:splie2: ndum");
  expect_stop([&] { splie2(x3, x2, ya, y2b); }, "tag:splie2: m");
  expect_stop([&] { splin2(x2, x2, ya, y2a, 0.0, 0.0); }, "tag:splin2: m");
  expect_stop([&] { splin2(x3, x3, ya, y2a, 0.0, 0.0); }, "tag:splin2: ndum");
  expect_stop([&] { tridag_ser(x3, x3, x2, x3, y2); }, "tag:tridag_ser");
  std::vector<double> u2(2);
  expect_stop([&] { tridag_par(x2, x3, x2, x3, u2); }, "tag:tridag_par");
}

TEST(TridagDeath, StopsOnZeroPivots) {
  std::vector<double> u2(2), u5(5);
  const std::vector<double> one{1.0};
  expect_stop(
      [&] {
        tridag_ser(one, std::vector<double>{0.0, 1.0}, one, std::vector<double>{1.0, 1.0}, u2);
      },
      "nrerror: tridag_ser: Error at code stage 1");
  expect_stop(
      [&] {
        tridag_ser(one, std::vector<double>{1.0, 1.0}, one, std::vector<double>{1.0, 1.0}, u2);
      },
      "tridag_ser: Error at code stage 2");
  const std::vector<double> a4(4, 1.0), b5(5, 0.0), r5(5, 1.0);
  expect_stop([&] { tridag_par(a4, b5, a4, r5, u5); }, "tridag_par: possible singular matrix");
}
