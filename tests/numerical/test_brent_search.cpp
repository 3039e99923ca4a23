#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "numerical/brent.hpp"
#include "numerical/brent_search.hpp"
#include "numerical/zbrent.hpp"

using namespace numerical;

namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A function that records every abscissa it is asked for.
struct recorder {
  double (*f)(double);
  std::vector<double> xs;
  double operator()(double x) {
    xs.push_back(x);
    return f(x);
  }
};

struct root_case {
  double (*f)(double);
  double x1, x2;
};

// Smooth, flat-sided, stepped and badly scaled functions, with either end first.
const root_case root_cases[] = {
    {[](double x) { return x * x * x - 2.0 * x - 5.0; }, 2.0, 3.0},
    {[](double x) { return x * x * x - 2.0 * x - 5.0; }, 3.0, 0.0},
    {[](double x) { return std::cos(x) - x; }, 0.0, 1.0},
    {[](double x) { return std::exp(x) - 2.0; }, -3.0, 4.0},
    {[](double x) { return std::atan(50.0 * (x - 0.2)); }, -1.0, 3.0},
    {[](double x) { return x < 0.3 ? -1.0 : 2.0; }, 0.0, 1.0},
    {[](double x) { return 1e-170 * (x - 0.7); }, 0.0, 1.0},
};

struct min_case {
  double (*f)(double);
  double ax, bx, cx;
};

const min_case min_cases[] = {
    {[](double x) { return (x - 2.0) * (x - 2.0); }, 1.0, 2.0, 2.618034},
    {[](double x) { return std::cos(x); }, 1.0, 2.618034, 5.236068},
    {[](double x) { return std::abs(x - 0.3); }, 1.0, 0.5, -1.0},
    {[](double x) { return std::cosh(x - 0.1) + x * x * x * x; }, -2.0, 0.5, 1.5},
};

}  // namespace

// zbrent is the kernel with its own tolerance rule and product order: the same
// abscissae are evaluated and the same bits come back.
TEST(BrentSearch, ZbrentIsTheRootKernelUnderItsRules) {
  for (const root_case& c : root_cases) {
    for (double tol : {0.0, 1e-12, 1e-6, 0.1}) {
      recorder wrapped{c.f, {}};
      const double r1 = zbrent(std::ref(wrapped), c.x1, c.x2, tol);

      recorder direct{c.f, {}};
      const double fa = direct(c.x1);
      const double fb = direct(c.x2);
      const brent_root_rules rules{.rel = 4.440892098500626e-16, .abs = 0.5 * tol, .q_s_first = true};
      double r2 = 0.0;
      const brent_eval eval = [&direct](double x, double& fx) {
        fx = direct(x);
        return true;
      };
      ASSERT_EQ(brent_root_search(eval, c.x1, c.x2, fa, fb, rules, r2), brent_root_end::converged);
      EXPECT_EQ(bits(r1), bits(r2)) << c.x1 << " " << c.x2 << " " << tol;
      EXPECT_EQ(wrapped.xs, direct.xs) << c.x1 << " " << c.x2 << " " << tol;
    }
  }
}

TEST(BrentSearch, BrentIsTheMinimumKernelUnderItsRules) {
  for (const min_case& c : min_cases) {
    for (double tol : {1e-12, 1e-8, 1e-3}) {
      recorder wrapped{c.f, {}};
      double x1 = -7.0;
      const double f1 = brent(c.ax, c.bx, c.cx, std::ref(wrapped), tol, x1);

      recorder direct{c.f, {}};
      double x2 = -7.0;
      double f2 = 0.0;
      const brent_min_rules rules{.rel = tol, .abs = 2.220446049250313e-19};
      ASSERT_EQ(brent_min_search(std::ref(direct), c.ax, c.bx, c.cx, rules, x2, f2), brent_min_end::converged);
      EXPECT_EQ(bits(f1), bits(f2)) << c.ax << " " << tol;
      EXPECT_EQ(bits(x1), bits(x2)) << c.ax << " " << tol;
      EXPECT_EQ(wrapped.xs, direct.xs) << c.ax << " " << tol;
    }
  }
}

TEST(BrentRootSearch, AbortStopsAtTheAbscissaBeingEvaluated) {
  std::vector<double> xs;
  const brent_eval eval = [&xs](double x, double& fx) {
    xs.push_back(x);
    fx = x * x - 2.0;
    return xs.size() < 3;
  };
  double root = -1.0;
  EXPECT_EQ(brent_root_search(eval, 1.0, 2.0, -1.0, 2.0, brent_root_rules{.abs = 1e-12}, root),
            brent_root_end::aborted);
  ASSERT_EQ(xs.size(), 3u);
  EXPECT_EQ(root, xs.back());
}

TEST(BrentRootSearch, IterationLimitKeepsTheLastEstimate) {
  // A negative tolerance is never met, and it leaves only bisection steps: 40
  // of them narrow [1, 2] around sqrt(2) to 2^-40.
  int calls = 0;
  const brent_eval eval = [&calls](double x, double& fx) {
    ++calls;
    fx = x * x - 2.0;
    return true;
  };
  double root = 0.0;
  const brent_root_rules rules{.abs = -1.0, .itmax = 40};
  EXPECT_EQ(brent_root_search(eval, 1.0, 2.0, -1.0, 2.0, rules, root), brent_root_end::max_iterations);
  EXPECT_EQ(calls, 40);
  EXPECT_NEAR(root, std::sqrt(2.0), std::ldexp(1.0, -39));
}

TEST(BrentRootSearch, SecantFinishIsMidwayBetweenEndsOfEqualAndOppositeValue) {
  // A step of equal height on both sides: only bisection narrows it, and the
  // secant point of the final interval (b, c) is its midpoint.
  const auto step = [](double x) { return x < 0.3 ? -1.0 : 1.0; };
  const brent_eval eval = [&step](double x, double& fx) {
    fx = step(x);
    return true;
  };
  const double tol = 1e-3;
  double b = 0.0;
  double s = 0.0;
  ASSERT_EQ(brent_root_search(eval, 0.0, 1.0, -1.0, 1.0, brent_root_rules{.abs = tol}, b),
            brent_root_end::converged);
  ASSERT_EQ(brent_root_search(eval, 0.0, 1.0, -1.0, 1.0, brent_root_rules{.abs = tol, .secant_finish = true}, s),
            brent_root_end::converged);
  const double c = 2.0 * s - b;  // the other end of the final interval
  EXPECT_NE(step(b), step(c));
  EXPECT_LE(std::abs(c - b), 2.0 * tol);
  EXPECT_NEAR(s, 0.3, tol);
}

TEST(BrentMinSearch, FlatExitEndsAConstantAfterFivePasses) {
  int calls = 0;
  const auto one = [&calls](double) {
    ++calls;
    return 1.0;
  };
  double xmin = 0.0;
  double fmin = 0.0;
  EXPECT_EQ(brent_min_search(one, 0.0, 1.0, 5.0, brent_min_rules{.rel = 1e-12, .abs = 1e-12, .flat_exit = true},
                             xmin, fmin),
            brent_min_end::flat);
  EXPECT_EQ(calls, 6);  // the start point and one a pass
  EXPECT_EQ(fmin, 1.0);
  // Without the exit the bracket has to shrink first.
  calls = 0;
  EXPECT_EQ(brent_min_search(one, 0.0, 1.0, 5.0, brent_min_rules{.rel = 1e-12, .abs = 1e-12}, xmin, fmin),
            brent_min_end::converged);
  EXPECT_GT(calls, 6);
}

TEST(BrentMinSearch, IterationLimitLeavesTheOutputsUntouched) {
  double xmin = -42.0;
  double fmin = -43.0;
  const auto f = [](double x) { return std::cos(x); };
  EXPECT_EQ(brent_min_search(f, 2.0, 3.0, 4.5, brent_min_rules{.abs = -1.0}, xmin, fmin),
            brent_min_end::max_iterations);
  EXPECT_EQ(xmin, -42.0);
  EXPECT_EQ(fmin, -43.0);
}
