#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "numerical/brent.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

// A function that counts its evaluations.
struct counted {
  std::function<double(double)> f;
  int calls = 0;
  std::function<double(double)> fn() {
    return [this](double x) {
      ++calls;
      return f(x);
    };
  }
};

double parab(double x) { return (x - 2.0) * (x - 2.0); }

}  // namespace

TEST(Mnbrak, BracketsParabolaFromEitherStartingOrder) {
  // Golden step to 1 + 1.618034 = 2.618034, then the vertex 2 falls between
  // bx and cx and is below fc.
  for (auto [ax0, bx0] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    counted f{parab};
    double ax = ax0, bx = bx0, cx, fa, fb, fc;
    mnbrak(ax, bx, cx, fa, fb, fc, f.fn());
    EXPECT_EQ(f.calls, 4);
    EXPECT_DOUBLE_EQ(ax, 1.0);
    EXPECT_NEAR(bx, 2.0, 1e-14);
    EXPECT_DOUBLE_EQ(cx, 2.618034);
    EXPECT_DOUBLE_EQ(fa, 1.0);
    EXPECT_NEAR(fb, 0.0, 1e-28);
    EXPECT_NEAR(fc, 0.618034 * 0.618034, 1e-15);
  }
}

TEST(Mnbrak, WalksDownhillTowardsSmallerAbscissae) {
  // From (10, 11) the start is exchanged, cx = 10 - 1.618034 = 8.381966; the
  // vertex 2 lies beyond cx short of the limit and is lower, so one more
  // golden step 2 + 1.618034 * (2 - 8.381966) follows.
  counted f{parab};
  double ax = 10.0, bx = 11.0, cx, fa, fb, fc;
  mnbrak(ax, bx, cx, fa, fb, fc, f.fn());
  EXPECT_EQ(f.calls, 5);
  EXPECT_NEAR(ax, 8.381966, 1e-12);
  EXPECT_NEAR(bx, 2.0, 1e-12);
  EXPECT_NEAR(cx, 2.0 - 1.618034 * 6.381966, 1e-12);
  EXPECT_EQ(fa, parab(ax));
  EXPECT_EQ(fb, parab(bx));
  EXPECT_EQ(fc, parab(cx));
}

TEST(Mnbrak, ReturnsAtOnceWhenFirstStepBrackets) {
  counted f{[](double x) { return std::abs(x - 1.2); }};
  double ax = 0.0, bx = 1.0, cx, fa, fb, fc;
  mnbrak(ax, bx, cx, fa, fb, fc, f.fn());
  EXPECT_EQ(f.calls, 3);
  EXPECT_EQ(ax, 0.0);
  EXPECT_EQ(bx, 1.0);
  EXPECT_EQ(cx, 1.0 + 1.618034);
}

TEST(MnbrakBrent, FindKnownMinima) {
  struct Case {
    std::string name;
    std::function<double(double)> f;
    double ax, bx;
    double xmin, fmin;
  };
  const std::vector<Case> cases = {
      {"parabola", parab, 0.0, 1.0, 2.0, 0.0},
      {"cos", [](double x) { return std::cos(x); }, 2.0, 2.5, M_PI, -1.0},
      // x^2 (4x - 9) = 0: minimum at 9/4, far beyond the first golden step.
      {"quartic", [](double x) { return x * x * x * x - 3.0 * x * x * x + 2.0; }, 0.0, 0.1, 2.25,
       2.0 - 3.0 * 2.25 * 2.25 * 2.25 + 2.25 * 2.25 * 2.25 * 2.25},
      // e^x - 2x: minimum at ln 2, reached walking towards smaller x.
      {"exp", [](double x) { return std::exp(x) - 2.0 * x; }, 5.0, 4.0, std::log(2.0), 2.0 - 2.0 * std::log(2.0)},
  };
  for (const auto& c : cases) {
    double ax = c.ax, bx = c.bx, cx, fa, fb, fc;
    mnbrak(ax, bx, cx, fa, fb, fc, c.f);
    EXPECT_LE(fb, fa) << c.name;
    EXPECT_LT(fb, fc) << c.name;
    EXPECT_TRUE((ax < bx && bx < cx) || (ax > bx && bx > cx)) << c.name;
    EXPECT_EQ(fa, c.f(ax)) << c.name;
    EXPECT_EQ(fb, c.f(bx)) << c.name;
    EXPECT_EQ(fc, c.f(cx)) << c.name;
    double xmin = 0.0;
    const double fmin = brent(ax, bx, cx, c.f, 1e-8, xmin);
    EXPECT_NEAR(xmin, c.xmin, 1e-7 * std::max(1.0, std::abs(c.xmin))) << c.name;
    EXPECT_NEAR(fmin, c.fmin, 1e-13) << c.name;
    EXPECT_EQ(fmin, c.f(xmin)) << c.name;
  }
}

TEST(Brent, ConvergesOnParabolaInFiveEvaluations) {
  // bx is the exact minimum; two golden steps and one parabola step then
  // squeeze (a, b) to within tol1 = 2e-8 on each side of x = 2.
  counted f{parab};
  double xmin = 0.0;
  const double fmin = brent(1.0, 2.0, 2.618034, f.fn(), 1e-8, xmin);
  EXPECT_EQ(xmin, 2.0);
  EXPECT_EQ(fmin, 0.0);
  EXPECT_EQ(f.calls, 5);
}

TEST(Brent, DegenerateBracketReturnsMiddlePoint) {
  counted f{parab};
  double xmin = 0.0;
  const double fmin = brent(3.0, 3.0, 3.0, f.fn(), 1e-8, xmin);
  EXPECT_EQ(xmin, 3.0);
  EXPECT_EQ(fmin, 1.0);
  EXPECT_EQ(f.calls, 1);
}

TEST(Brent, FindsCosineMinimumAtPi) {
  double xmin = 0.0;
  const double fmin = brent(1.0, 2.618034, 5.236068, [](double x) { return std::cos(x); }, 1e-8, xmin);
  EXPECT_NEAR(xmin, M_PI, 1e-7);
  EXPECT_NEAR(fmin, -1.0, 1e-15);
}

TEST(BrentDeath, ZeroToleranceAwayFromOriginExhaustsPasses) {
  double xmin;
  EXPECT_EXIT(
      stdout_to_stderr([&] { brent(1.0, 2.618034, 5.236068, [](double x) { return std::cos(x); }, 0.0, xmin); }),
      [](int st) { return !(WIFEXITED(st) && WEXITSTATUS(st) == 0); }, " nrerror: brent: exceed maximum iterations\n");
}
