#include <gsl/gsl_sf_erf.h>
#include <gsl/gsl_sf_gamma.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "numerical/erf.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

// ln Gamma(1/2) from the Lanczos table is good to about 1e-13, which bounds
// the relative error of erf; for general a the table's bound on Gamma is
// 2e-10 relative.
constexpr double erf_rel = 1e-13;
constexpr double gamma_rel = 3e-10;

}  // namespace

TEST(Erf, MatchesStdAndGslOnBothSidesOfTheMethodSwitch) {
  // |x| = sqrt(1.5) separates the series from the continued fraction.
  for (double x : {0.0, 1e-8, 0.1, 0.5, 1.0, 1.2247, 1.2248, 2.0, 3.0, 5.0, 7.0, -0.3, -1.0, -2.5, -6.0}) {
    const double y = erf_s(x);
    EXPECT_NEAR(y, std::erf(x), erf_rel * std::abs(std::erf(x)) + 1e-300) << x;
    EXPECT_NEAR(y, gsl_sf_erf(x), erf_rel * std::abs(gsl_sf_erf(x)) + 1e-300) << x;
  }
  EXPECT_NEAR(erf_s(1.0), 0.84270079, 5e-9);
  EXPECT_NEAR(erf_s(2.0), 0.99532227, 5e-9);
}

TEST(Erf, IsExactlyOdd) {
  for (double x : {0.2, 1.0, 1.3, 4.0}) EXPECT_EQ(erf_s(-x), -erf_s(x)) << x;
  EXPECT_EQ(erf_s(0.0), 0.0);
}

TEST(Erf, ContinuedFractionGivesComplementInTheTail) {
  // Q(1/2, x^2) = erfc(x), far below what 1 - erf could resolve.
  for (double x : {1.5, 2.0, 3.0, 5.0, 10.0, 20.0}) {
    EXPECT_NEAR(gcf_s(0.5, x * x), std::erfc(x), erf_rel * std::erfc(x)) << x;
    EXPECT_NEAR(gcf_s(0.5, x * x), gsl_sf_erfc(x), erf_rel * gsl_sf_erfc(x)) << x;
  }
}

TEST(Erf, VectorFormMatchesElementwiseAndKeepsSigns) {
  const std::vector<double> x{-2.0, -0.5, 0.0, 0.5, 1.0, 3.0};
  const std::vector<double> y = erf_v(x);
  ASSERT_EQ(y.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    EXPECT_NEAR(y[i], std::erf(x[i]), erf_rel * std::abs(std::erf(x[i]))) << x[i];
  EXPECT_TRUE(erf_v(std::vector<double>{}).empty());
}

TEST(Gammp, ExponentialCaseOnBothMethods) {
  // P(1, x) = 1 - exp(-x); x = 2 = a + 1 exactly takes the fraction.
  for (double x : {1e-6, 0.5, 1.0, 1.999, 2.0, 5.0, 30.0}) {
    EXPECT_NEAR(gammp_s(1.0, x), -std::expm1(-x), 1e-15 * -std::expm1(-x) + 1e-16) << x;
  }
  EXPECT_NEAR(gammp_s(1.0, 0.5), 0.39346934, 5e-9);
  EXPECT_NEAR(gcf_s(1.0, 2.0), std::exp(-2.0), 5e-16);
}

TEST(Gammp, MatchesGslOverArgumentRange) {
  struct Case {
    double a, x;
  };
  const Case cases[] = {{0.1, 0.05}, {0.1, 3.0},   {0.7, 1e-4},  {2.5, 1.0},     {2.5, 10.0},
                        {10.0, 5.0}, {10.0, 20.0}, {50.0, 45.0}, {100.0, 100.0}, {1000.0, 1001.0}};
  for (const Case& c : cases) {
    const double ref = gsl_sf_gamma_inc_P(c.a, c.x);
    EXPECT_NEAR(gammp_s(c.a, c.x), ref, gamma_rel * ref) << c.a << " " << c.x;
  }
  EXPECT_NEAR(gammp_s(100.0, 100.0), 0.5133, 5e-5);
}

TEST(Gammp, ZeroArgumentGivesZero) {
  for (double a : {0.01, 1.0, 7.5, 300.0}) EXPECT_EQ(gammp_s(a, 0.0), 0.0) << a;
}

TEST(Gammp, VectorFormMixesSeriesFractionAndZero) {
  // The last two would exhaust the other method: each element must be
  // settled by its own.
  const std::vector<double> a{0.5, 3.0, 3.0, 10.0, 1.0, 150.0, 2.0};
  const std::vector<double> x{0.0, 1.0, 4.0, 25.0, 2.0, 100.0, 200.0};
  const std::vector<double> p = gammp_v(a, x);
  ASSERT_EQ(p.size(), a.size());
  EXPECT_EQ(p[0], 0.0);
  for (std::size_t i = 1; i < a.size(); ++i) {
    const double ref = gsl_sf_gamma_inc_P(a[i], x[i]);
    EXPECT_NEAR(p[i], ref, gamma_rel * ref) << i;
  }
  EXPECT_EQ(p[6], 1.0);
}

TEST(Gammp, VectorFormReadsStridedViews) {
  // a and x interleaved in one array.
  const std::vector<double> ax{2.0, 1.5, 4.0, 6.0, 0.5, 0.25};
  const crvec a(ax.data(), 3, 2);
  const crvec x(ax.data() + 1, 3, 2);
  const std::vector<double> p = gammp_v(a, x);
  ASSERT_EQ(p.size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    const double ref = gsl_sf_gamma_inc_P(a(i), x(i));
    EXPECT_NEAR(p[static_cast<std::size_t>(i - 1)], ref, gamma_rel * ref) << i;
  }
}

TEST(Gser, ZeroArgumentLeavesGlnUnwritten) {
  double gln = -7.0;
  EXPECT_EQ(gser_s(2.0, 0.0, &gln), 0.0);
  EXPECT_EQ(gcf_s(2.0, 0.0, &gln), 1.0);
  EXPECT_EQ(gln, -7.0);
  gser_s(4.0, 1.0, &gln);
  EXPECT_NEAR(gln, std::log(6.0), 2e-10);
  gln = -7.0;
  gcf_s(4.0, 9.0, &gln);
  EXPECT_NEAR(gln, std::log(6.0), 2e-10);
}

TEST(Gser, VectorFormsWriteGlnForEveryElement) {
  const std::vector<double> a{1.0, 4.0, 0.5};
  const std::vector<double> x{0.0, 1.0, 0.3};
  std::vector<double> gln(4, -7.0);
  const std::vector<double> s = gser_v(a, x, rvec(gln));
  EXPECT_EQ(s[0], 0.0);
  EXPECT_NEAR(s[1], gsl_sf_gamma_inc_P(4.0, 1.0), gamma_rel);
  EXPECT_NEAR(s[2], std::erf(std::sqrt(0.3)), erf_rel);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(gln[i], std::lgamma(a[i]), 2e-10) << i;

  const std::vector<double> xf{0.0, 9.0, 4.0};
  std::vector<double> glf(3, -7.0);
  const std::vector<double> q = gcf_v(a, xf, rvec(glf));
  EXPECT_EQ(q[0], 1.0);
  EXPECT_NEAR(q[1], gsl_sf_gamma_inc_Q(4.0, 9.0), gamma_rel * q[1]);
  EXPECT_NEAR(q[2], std::erfc(2.0), erf_rel * q[2]);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(glf[i], std::lgamma(a[i]), 2e-10) << i;
}

TEST(GammpDeath, StopsOnArgumentsOutsideTheDomain) {
  expect_stop([&] { gammp_s(0.5, -1.0); }, "an assertion failed with this tag:gammp_s args");
  expect_stop([&] { gammp_s(0.0, 1.0); }, "program terminated by assert2");
  expect_stop([&] { erf_s(std::numeric_limits<double>::quiet_NaN()); }, "tag:gammp_s args");
  const std::vector<double> a{1.0, 0.0};
  const std::vector<double> x{1.0, 1.0};
  expect_stop([&] { gammp_v(a, x); }, "tag:gammp_v args");
  const std::vector<double> x3{1.0, 1.0, 1.0};
  expect_stop([&] { gammp_v(x, x3); }, "an assert_eq failed with this tag:gammp_v");
  expect_stop([&] { gser_v(x, x3); }, "tag:gser_v");
  expect_stop([&] { gcf_v(x, x3); }, "tag:gcf_v");
}

TEST(GammpDeath, StopsWhenTheIterationLimitIsReached) {
  expect_stop([&] { gammp_s(150.0, 150.0); }, "nrerror: a too large, ITMAX too small in gser_s");
  expect_stop([&] { gammp_s(2000.0, 2001.0); }, "nrerror: a too large, ITMAX too small in gcf_s");
  const std::vector<double> a{1.0, 150.0};
  const std::vector<double> xs{0.5, 150.0};
  expect_stop([&] { gser_v(a, xs); }, "a too large, ITMAX too small in gser_v");
  const std::vector<double> b{1.0, 2000.0};
  const std::vector<double> xf{3.0, 2001.0};
  expect_stop([&] { gcf_v(b, xf); }, "a too large, ITMAX too small in gcf_v");
}

TEST(GammpDeath, ShortGlnStopsBothVectorForms) {
  const std::vector<double> a{1.0, 2.0};
  const std::vector<double> x{0.5, 5.0};
  std::vector<double> gln(1);
  expect_stop([&] { gser_v(a, x, rvec(gln)); }, "gser: Not enough space for gln");
  expect_stop([&] { gcf_v(a, x, rvec(gln)); }, "gser: Not enough space for gln");
}
