#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/super_recipes_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;
using numerical::crvec;

namespace {

// Messages go to the capture buffer only; stop_on_error is off.
class SuperRecipes : public test_support::MessageCapture {
 protected:
  // One message: its header names the level and routine, then one line.
  void expect_one_message(const std::string& level_tag, const std::string& routine, const std::string& line) {
    ASSERT_EQ(out_io_buffer_num_lines(), 2);
    EXPECT_NE(out_io_buffer_get_line(1).find(level_tag), std::string::npos) << out_io_buffer_get_line(1);
    EXPECT_NE(out_io_buffer_get_line(1).find(routine), std::string::npos) << out_io_buffer_get_line(1);
    EXPECT_EQ(out_io_buffer_get_line(2), "    " + line);
  }
};

// Column-major 1-based views of small row-major test data.
struct colmat {
  int n1, n2;
  std::vector<double> a;
  colmat(std::initializer_list<std::initializer_list<double>> rows)
      : n1(static_cast<int>(rows.size())), n2(static_cast<int>(rows.begin()->size())),
        a(static_cast<std::size_t>(n1 * n2)) {
    int i = 0;
    for (const auto& r : rows) {
      int j = 0;
      for (double v : r) a[static_cast<std::size_t>(i + (j++) * n1)] = v;
      ++i;
    }
  }
  numerical::rmat view() { return {a.data(), n1, n2}; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n1)]; }
};

// Integrands in the array form that trapzd takes.
numerical::trapzd_func vectorised(double (*f)(double), int* calls = nullptr) {
  return [f, calls](crvec x) {
    if (calls) ++*calls;
    std::vector<double> y(static_cast<std::size_t>(x.size()));
    for (int i = 1; i <= x.size(); ++i) y[static_cast<std::size_t>(i - 1)] = f(x(i));
    return y;
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// super_zbrent

TEST_F(SuperRecipes, ZbrentFindsRoots) {
  int status = -99;
  const double root = super_zbrent([](double x, int&) { return x * x * x - 2 * x - 5; }, 2.0, 3.0, 1e-15,
                                   1e-15, status);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(root, 2.0945514815423265, 4e-15);

  EXPECT_NEAR(super_zbrent([](double x, int&) { return x - 1; }, 0.0, 3.0, 0.0, 1e-10, status), 1.0, 1e-10);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(SuperRecipes, ZbrentUnbracketedGivesStatusMinusOne) {
  int status = 0;
  EXPECT_EQ(super_zbrent([](double x, int&) { return x * x + 1; }, -1.0, 2.0, 1e-10, 1e-10, status), 1e100);
  EXPECT_EQ(status, -1);
  expect_one_message("[FATAL", "super_zbrent", "ROOT NOT BRACKETED!");
}

TEST_F(SuperRecipes, ZbrentHandsBackTheFunctionStatus) {
  int calls = 0;
  int status = 0;
  const auto f = [&calls](double x, int& st) {
    if (++calls == 2) st = 5;
    return x - 1;
  };
  EXPECT_EQ(super_zbrent(f, 0.0, 3.0, 1e-10, 1e-10, status), 0.0);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(SuperRecipes, ZbrentZeroAtUpperEndNeedsNoMoreCalls) {
  int calls = 0;
  int status = -7;
  const auto f = [&calls](double x, int&) {
    ++calls;
    return x - 3;
  };
  EXPECT_EQ(super_zbrent(f, 0.0, 3.0, 1e-10, 1e-10, status), 3.0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calls, 2);
}

TEST_F(SuperRecipes, ZbrentIterationLimitGivesStatusMinusTwo) {
  // No double squares to exactly 2, and a negative tolerance is never met.
  int status = 0;
  const double b = super_zbrent([](double x, int&) { return x * x - 2; }, 1.0, 2.0, 0.0, -1.0, status);
  EXPECT_EQ(status, -2);
  EXPECT_NEAR(b, std::numbers::sqrt2, 1e-15);
  expect_one_message("[FATAL", "super_zbrent", "EXCEEDED MAXIMUM ITERATIONS!");
}

// ---------------------------------------------------------------------------
// super_rtsafe

TEST_F(SuperRecipes, RtsafeNewtonWithBracket) {
  int calls = 0;
  const auto f = [&calls](double x, double& f, double& df, int&) {
    ++calls;
    f = x * x - 2;
    df = 2 * x;
  };
  int status = -9;
  EXPECT_NEAR(super_rtsafe(f, 0.0, 2.0, 1e-12, status), std::numbers::sqrt2, 1e-12);
  EXPECT_EQ(status, 0);

  calls = 0;
  super_rtsafe(f, 2.0, 3.0, 1e-12, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(calls, 2);

  // A status set by the function after the bracket is found stops the search.
  calls = 0;
  const auto abort_third = [&calls](double x, double& f, double& df, int& st) {
    if (++calls == 3) st = 4;
    f = x * x - 2;
    df = 2 * x;
  };
  EXPECT_EQ(super_rtsafe(abort_third, 0.0, 2.0, 1e-12, status), 1.0);  // the midpoint
  EXPECT_EQ(status, 4);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

// ---------------------------------------------------------------------------
// super_brent

TEST_F(SuperRecipes, BrentFindsMinima) {
  double xmin = 0;
  EXPECT_NEAR(super_brent(2.0, 3.0, 4.5, [](double x) { return std::cos(x); }, 1e-8, 1e-10, xmin), -1.0, 1e-13);
  EXPECT_NEAR(xmin, std::numbers::pi, 1e-7);

  EXPECT_NEAR(super_brent(5.0, 1.0, 0.0, [](double x) { return (x - 2) * (x - 2); }, 1e-8, 1e-10, xmin), 0.0,
              1e-14);
  EXPECT_NEAR(xmin, 2.0, 1e-7);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(SuperRecipes, BrentStopsOnAFlatFunctionAfterFivePasses) {
  int calls = 0;
  double xmin = 0;
  const auto one = [&calls](double) {
    ++calls;
    return 1.0;
  };
  EXPECT_EQ(super_brent(0.0, 1.0, 5.0, one, 1e-12, 1e-12, xmin), 1.0);
  EXPECT_EQ(calls, 6);  // the start point and one per pass
}

TEST_F(SuperRecipes, BrentIterationLimitReportsAndReturnsZero) {
  double xmin = -42;
  // A negative tolerance can never be met.
  EXPECT_EQ(super_brent(2.0, 3.0, 4.5, [](double x) { return std::cos(x); }, 0.0, -1.0, xmin), 0.0);
  EXPECT_EQ(xmin, -42);
  expect_one_message("[FATAL", "super_brent", "EXCEED MAXIMUM ITERATIONS.");
}

TEST(SuperRecipesDeathTest, BrentIterationLimitStopsWhenAsked) {
  double xmin = 0;
  EXPECT_EXIT(super_brent(2.0, 3.0, 4.5, [](double x) { return std::cos(x); }, 0.0, -1.0, xmin),
              [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
}

// ---------------------------------------------------------------------------
// super_qromb

TEST_F(SuperRecipes, QrombKnownIntegrals) {
  struct Case {
    double (*f)(double);
    double a, b;
    double exact;
  };
  const std::vector<Case> cases = {
      {[](double x) { return x * x; }, 0.0, 1.0, 1.0 / 3},
      {[](double x) { return std::exp(x); }, 0.0, 1.0, std::numbers::e - 1},
      {[](double x) { return std::sin(x); }, 0.0, std::numbers::pi, 2.0},
      {[](double x) { return 1 / x; }, 1.0, 2.0, std::numbers::ln2},
      {[](double x) { return std::exp(-x * x); }, 2.0, -1.0, -0.5 * std::sqrt(std::numbers::pi) * (std::erf(2.0) + std::erf(1.0))},
  };
  for (const auto& c : cases) {
    bool err = true;
    EXPECT_NEAR(super_qromb(vectorised(c.f), c.a, c.b, 1e-12, 0.0, 5, err), c.exact, 1e-11 * std::abs(c.exact));
    EXPECT_FALSE(err);
  }
}

TEST_F(SuperRecipes, QrombEmptyIntervalAndBadOrderCallNothing) {
  int calls = 0;
  bool err = true;
  const auto f = vectorised([](double x) { return x; }, &calls);
  EXPECT_EQ(super_qromb(f, 1.5, 1.5, 1e-10, 0.0, 5, err), 0.0);
  EXPECT_FALSE(err);
  EXPECT_EQ(super_qromb(f, 0.0, 1.0, 1e-10, 0.0, 0, err), 0.0);
  EXPECT_TRUE(err);
  EXPECT_EQ(super_qromb(f, 0.0, 1.0, 1e-10, 0.0, 51, err), 0.0);
  EXPECT_TRUE(err);
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// super_ludcmp

TEST_F(SuperRecipes, LudcmpZeroRowIsReportedAndLeavesInputs) {
  colmat a{{1, 2, 3}, {0, 0, 0}, {4, 5, 6}};
  const std::vector<double> before = a.a;
  std::array<int, 3> indx{-1, -1, -1};
  double d = 0;
  bool err = false;
  super_ludcmp(a.view(), indx, d, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(a.a, before);
  EXPECT_EQ(indx, (std::array<int, 3>{-1, -1, -1}));
  EXPECT_EQ(d, 1.0);
  expect_one_message("[ERROR", "super_ludcmp", "singular matrix");
}

TEST_F(SuperRecipes, LudcmpExchange) {
  colmat a{{0, 1}, {1, 0}};
  std::array<int, 2> indx{};
  double d = 0;
  bool err = true;
  super_ludcmp(a.view(), indx, d, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(indx, (std::array<int, 2>{2, 2}));
  EXPECT_EQ(d, -1.0);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

// ---------------------------------------------------------------------------
// super_gaussj

TEST_F(SuperRecipes, GaussjDiagonal) {
  colmat a{{2, 0}, {0, 4}};
  colmat b{{1, 0}, {0, 1}};
  int status = -9;
  super_gaussj(a.view(), b.view(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(a.a, (std::vector<double>{0.5, 0, 0, 0.25}));
  EXPECT_EQ(b.a, (std::vector<double>{0.5, 0, 0, 0.25}));
}

TEST_F(SuperRecipes, GaussjNeedsPivotingAndSolvesSeveralRightHandSides) {
  // A scaled permutation: every pivot lies off the diagonal.
  colmat a{{0, 1, 0}, {0, 0, 2}, {4, 0, 0}};
  colmat b{{1, 5}, {2, 6}, {3, 7}};
  int status = -9;
  super_gaussj(a.view(), b.view(), status);
  EXPECT_EQ(status, 0);
  const double inv[3][3] = {{0, 0, 0.25}, {1, 0, 0}, {0, 0.5, 0}};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(a(i, j), inv[i - 1][j - 1]) << i << "," << j;
  }
  // x = (b3/4, b1, b2/2) column by column.
  EXPECT_EQ(b.a, (std::vector<double>{0.75, 1, 1, 1.75, 5, 3}));
}

TEST_F(SuperRecipes, GaussjHilbertThree) {
  colmat a{{1, 1.0 / 2, 1.0 / 3}, {1.0 / 2, 1.0 / 3, 1.0 / 4}, {1.0 / 3, 1.0 / 4, 1.0 / 5}};
  // b = H * (1, 2, 3)
  colmat b{{1 + 1.0 + 1.0}, {0.5 + 2.0 / 3 + 0.75}, {1.0 / 3 + 0.5 + 0.6}};
  int status = -9;
  super_gaussj(a.view(), b.view(), status);
  EXPECT_EQ(status, 0);
  const double inv[3][3] = {{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(a(i, j), inv[i - 1][j - 1], 1e-10) << i << "," << j;
    EXPECT_NEAR(b(i, 1), i, 1e-12);
  }
}

TEST_F(SuperRecipes, GaussjZeroMatrixIsSingular) {
  colmat a{{0, 0}, {0, 0}};
  colmat b{{1}, {1}};
  int status = 0;
  super_gaussj(a.view(), b.view(), status);
  EXPECT_EQ(status, -2);
  expect_one_message("[ERROR", "super_gaussj", "SINGULAR MATRIX! (2)");
}
