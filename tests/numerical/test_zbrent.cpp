#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "numerical/zbrent.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

// Integrand of trapzd that records the abscissae of each call.
struct recording_integrand {
  double (*g)(double);
  std::vector<std::vector<double>> calls;
  std::vector<double> operator()(crvec x) {
    calls.push_back(x.to_vector());
    std::vector<double> y;
    for (int i = 1; i <= x.size(); ++i) y.push_back(g(x(i)));
    return y;
  }
};

}  // namespace

TEST(Zbrent, FindsRootsToTheRequestedTolerance) {
  struct Case {
    double (*f)(double);
    double x1, x2, root;
  };
  const Case cases[] = {
      {[](double x) { return x * x * x - 2.0 * x - 5.0; }, 2.0, 3.0, 2.0945514815423265},
      {[](double x) { return x * x * x - 2.0 * x - 5.0; }, 3.0, 0.0, 2.0945514815423265},
      {[](double x) { return std::cos(x) - x; }, 0.0, 1.0, 0.7390851332151607},
      {[](double x) { return std::exp(x) - 2.0; }, -3.0, 4.0, std::log(2.0)},
      {[](double x) { return x - 1.0; }, 0.0, 3.0, 1.0},
      // A jump: no interpolation helps, bisection must close in.
      {[](double x) { return x < 0.3 ? -1.0 : 1.0; }, 0.0, 1.0, 0.3},
  };
  for (const Case& c : cases) {
    for (double tol : {1e-6, 1e-12}) {
      EXPECT_NEAR(zbrent(c.f, c.x1, c.x2, tol), c.root, tol) << c.root << " " << tol;
    }
    // No tolerance: limited by the spacing of doubles near the root.
    EXPECT_NEAR(zbrent(c.f, c.x1, c.x2, 0.0), c.root, 4.0 * 4.440892098500626e-16 * std::abs(c.root))
        << c.root;
  }
}

TEST(Zbrent, InterpolationNeedsFarFewerEvaluationsThanBisection) {
  // Bisection needs about 40 evaluations to narrow (2, 3) to 1e-12.
  struct Case {
    double (*f)(double);
    double x1, x2, root;
  };
  const Case cases[] = {
      {[](double x) { return x * x * x - 2.0 * x - 5.0; }, 2.0, 3.0, 2.0945514815423265},
      {[](double x) { return std::cos(x) - x; }, 0.0, 1.0, 0.7390851332151607},
      {[](double x) { return std::exp(x) - 2.0; }, -3.0, 4.0, std::log(2.0)},
  };
  for (const Case& c : cases) {
    int calls = 0;
    auto counted = [&](double x) {
      ++calls;
      return c.f(x);
    };
    EXPECT_NEAR(zbrent(counted, c.x1, c.x2, 1e-12), c.root, 1e-12);
    EXPECT_LE(calls, 15) << c.root;
  }
}

TEST(Zbrent, FirstSecantStepLandsOnTheRootOfALine) {
  int calls = 0;
  auto f = [&calls](double x) {
    ++calls;
    return x - 1.0;
  };
  EXPECT_EQ(zbrent(f, 0.0, 3.0, 1e-10), 1.0);
  EXPECT_EQ(calls, 3);
}

TEST(Zbrent, ZeroAtAnEndIsReturnedWithoutFurtherEvaluation) {
  int calls = 0;
  auto f = [&calls](double x) {
    ++calls;
    return x * x - 4.0;
  };
  EXPECT_EQ(zbrent(f, 0.0, 2.0, 1e-10), 2.0);
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_EQ(zbrent(f, -2.0, 1.0, 1e-10), -2.0);
  EXPECT_EQ(calls, 2);
}

TEST(Trapzd, LinearIntegrandIsExactAtEveryStage) {
  recording_integrand f{[](double x) { return 3.0 * x + 1.0; }, {}};
  double s = 0.0;
  for (int n = 1; n <= 8; ++n) {
    trapzd(std::ref(f), 0.0, 2.0, s, n);
    EXPECT_NEAR(s, 8.0, 1e-14) << n;
  }
}

TEST(Trapzd, StagesRefineTheQuadraticAsTheRuleSays) {
  // Trapezoid rule on x^2 over (0, 1) with N intervals: 1/3 + 1/(6 N^2).
  recording_integrand f{[](double x) { return x * x; }, {}};
  double s = 0.0;
  trapzd(std::ref(f), 0.0, 1.0, s, 1);
  EXPECT_EQ(s, 0.5);
  trapzd(std::ref(f), 0.0, 1.0, s, 2);
  EXPECT_EQ(s, 0.375);
  trapzd(std::ref(f), 0.0, 1.0, s, 3);
  EXPECT_EQ(s, 0.34375);
  for (int n = 4; n <= 12; ++n) {
    trapzd(std::ref(f), 0.0, 1.0, s, n);
    const double intervals = std::ldexp(1.0, n - 1);
    EXPECT_NEAR(s, 1.0 / 3.0 + 1.0 / (6.0 * intervals * intervals), 1e-15) << n;
  }
  // One call per stage: the two ends, then the 2^(n-2) new midpoints.
  ASSERT_EQ(f.calls.size(), 12u);
  EXPECT_EQ(f.calls[0], (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(f.calls[1], (std::vector<double>{0.5}));
  EXPECT_EQ(f.calls[2], (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(f.calls[3], (std::vector<double>{0.125, 0.375, 0.625, 0.875}));
  for (int n = 2; n <= 12; ++n)
    EXPECT_EQ(f.calls[static_cast<std::size_t>(n - 1)].size(), 1u << (n - 2)) << n;
}

TEST(Gammln, MatchesLgammaToTheLanczosAccuracy) {
  EXPECT_NEAR(gammln_s(1.0), 0.0, 1e-15);
  EXPECT_NEAR(gammln_s(2.0), 0.0, 1e-15);
  EXPECT_NEAR(gammln_s(0.5), 0.5 * std::log(M_PI), 1e-13);
  // The approximation's bound: 2e-10 relative in Gamma.
  const std::vector<double> xs{1e-3, 0.1, 0.7, 1.5, 3.7, 10.0, 33.3, 100.0, 171.3, 1000.0, 1e5};
  for (double x : xs) EXPECT_NEAR(gammln_s(x), std::lgamma(x), 2e-10) << x;
  const std::vector<double> v = gammln_v(xs);
  ASSERT_EQ(v.size(), xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double s = gammln_s(xs[i]);
    EXPECT_NEAR(v[i], s, 4.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(s))) << xs[i];
  }
  EXPECT_TRUE(gammln_v(std::vector<double>{}).empty());
}

TEST(Gammln, ScalarAndVectorFormsKeepTheirOwnSummationOrder) {
  // The Lanczos series summed as each form prescribes; at 3.7 the two orders
  // differ in the last bit, so each result pins its own grouping.
  const double coef[6] = {76.18009172947146,     -86.50532032941678,  24.01409824083091,
                          -1.231739572450155,    0.001208650973866179, -5.395239384953e-6};
  const double x = 3.7;
  // Scalar: the six quotients first, the constant added last.
  double den = 1.0 + x, quotients = 0.0;
  for (double c : coef) {
    quotients = quotients + c / den;
    den = den + 1.0;
  }
  const double scalar = std::log(((1.000000000190015 + quotients) * 2.5066282746310007) / x) +
                        ((0.5 + x) * std::log(x + 5.5) - (x + 5.5));
  // Vector: the partial sums start from the constant.
  double y = x, ser = 1.000000000190015;
  for (double c : coef) {
    y = y + 1.0;
    ser = ser + c / y;
  }
  const double vector = ((x + 0.5) * std::log(x + 5.5) - (x + 5.5)) + std::log((ser * 2.5066282746310007) / x);
  ASSERT_NE(scalar, vector);
  EXPECT_EQ(gammln_s(x), scalar);
  EXPECT_EQ(gammln_v(std::vector<double>{x})[0], vector);
}

TEST(Gammln, VectorFormReadsAStridedView) {
  const std::vector<double> store{3.0, -1.0, 5.0, -1.0};
  const std::vector<double> v = gammln_v(crvec(store.data(), 2, 2));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NEAR(v[0], std::log(2.0), 2e-10);
  EXPECT_NEAR(v[1], std::log(24.0), 2e-10);
}

TEST(ZbrentDeath, StopsWhenTheRootIsNotBracketed) {
  auto f = [](double x) { return x * x + 1.0; };
  expect_stop([&] { zbrent(f, -1.0, 2.0, 1e-8); }, "nrerror: root must be bracketed for zbrent");
  expect_stop([&] { zbrent(f, 0.5, 0.5, 1e-8); }, "root must be bracketed for zbrent");
}

TEST(ZbrentDeath, StopsAfterTheIterationLimit) {
  // A negative tolerance can never be met, and x^2 - 2 never rounds to 0.
  // Two end values and one per pass: a 103rd evaluation means the limit was
  // missed, and ends the child without the message.
  int calls = 0;
  auto f = [&calls](double x) {
    if (++calls > 102) std::_Exit(3);
    return x * x - 2.0;
  };
  expect_stop([&] { zbrent(f, 0.0, 2.0, -1.0); }, "nrerror: zbrent: exceeded maximum iterations");
}

TEST(GammlnDeath, StopsOnNonPositiveArguments) {
  expect_stop([] { gammln_s(0.0); }, "an assertion failed with this tag:gammln_s arg");
  expect_stop([] { gammln_s(-2.5); }, "tag:gammln_s arg");
  expect_stop([] { gammln_s(std::numeric_limits<double>::quiet_NaN()); }, "tag:gammln_s arg");
  expect_stop([] { gammln_v(std::vector<double>{1.0, 2.0, 0.0}); }, "program terminated by assert1");
  expect_stop([] { gammln_v(std::vector<double>{1.0, -2.0, 3.0}); }, "tag:gammln_v arg");
}
