#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "numerical/nr_view.hpp"
#include "sim_utils/optimizers/lmdif_mod.hpp"

using namespace sim_utils;
using numerical::crvec;
using numerical::rvec;

namespace {

using merit_vector_func = std::function<void(const std::vector<double>& x, std::vector<double>& f)>;

double sum_sq(const std::vector<double>& f) {
  double s = 0;
  for (double v : f) s += v * v;
  return s;
}

struct search_log {
  int calls = 0;
  bool at_end = false;
  std::vector<std::vector<double>> points;  // every point handed in, in order
  std::vector<double> best_x, best_f;       // the last point with the least sum of squares
};

// The caller's loop: evaluate, hand the merit vector over, repeat until the
// end flag comes (or max_calls calls).
search_log run_search(std::vector<double>& x, int nfv, const merit_vector_func& merit, double tol, int limit,
                      int max_calls = 100000) {
  search_log log;
  std::vector<double> f(static_cast<std::size_t>(nfv));
  double best = std::numeric_limits<double>::infinity();
  while (!log.at_end && log.calls < max_calls) {
    merit(x, f);
    log.points.push_back(x);
    if (sum_sq(f) <= best) {
      best = sum_sq(f);
      log.best_x = x;
      log.best_f = f;
    }
    suggest_lmdif(x, f, tol, limit, log.at_end);
    ++log.calls;
  }
  return log;
}

void shifted_line(const std::vector<double>& x, std::vector<double>& f) { f[0] = x[0] - 3; }

}  // namespace

TEST(SuggestLmdif, LinearMeritRunsThroughStartJacobianAndStep) {
  initial_lmdif();
  std::vector<double> x = {0.0}, f = {-3.0};
  bool at_end = true;
  suggest_lmdif(x, f, 1e-6, 100, at_end);
  EXPECT_FALSE(at_end);
  EXPECT_EQ(x[0], 0.0);  // the start point is asked for again
  suggest_lmdif(x, f, 1e-6, 100, at_end);
  EXPECT_FALSE(at_end);
  EXPECT_EQ(x[0], std::sqrt(1e-15));  // forward-difference step of a variable at 0
  f[0] = x[0] - 3;
  suggest_lmdif(x, f, 1e-6, 100, at_end);
  EXPECT_FALSE(at_end);
  EXPECT_NEAR(x[0], 3.0, 1e-6);  // one Gauss-Newton step solves a linear merit

  std::vector<double> x2 = x;
  const search_log log = run_search(x2, 1, shifted_line, 1e-6, 100, 50);
  ASSERT_TRUE(log.at_end);
  EXPECT_LE(std::fabs(x2[0] - 3), 1e-6);
  EXPECT_EQ(x2, log.best_x);
}

TEST(SuggestLmdif, RecoversExponentialFromExactData) {
  std::vector<double> t, y;
  for (int i = 0; i < 20; ++i) {
    t.push_back(0.25 * i);
    y.push_back(2.5 * std::exp(-0.7 * t.back()));
  }
  const merit_vector_func merit = [&](const std::vector<double>& x, std::vector<double>& f) {
    for (std::size_t i = 0; i < t.size(); ++i) f[i] = x[0] * std::exp(-x[1] * t[i]) - y[i];
  };
  initial_lmdif();
  std::vector<double> x = {1.0, 0.3};
  const search_log log = run_search(x, 20, merit, 1e-13, 500);
  ASSERT_TRUE(log.at_end);
  EXPECT_NEAR(x[0], 2.5, 1e-10);
  EXPECT_NEAR(x[1], 0.7, 1e-10);
  EXPECT_EQ(x, log.best_x);
}

TEST(SuggestLmdif, FindsRosenbrockMinimum) {
  const merit_vector_func rosen = [](const std::vector<double>& x, std::vector<double>& f) {
    f[0] = 10 * (x[1] - x[0] * x[0]);
    f[1] = 1 - x[0];
  };
  initial_lmdif();
  std::vector<double> x = {-1.2, 1.0};
  const search_log log = run_search(x, 2, rosen, 1e-12, 1000);
  ASSERT_TRUE(log.at_end);
  EXPECT_NEAR(x[0], 1.0, 1e-10);
  EXPECT_NEAR(x[1], 1.0, 1e-10);
}

TEST(SuggestLmdif, EndRestoresBestPointWhenIterationLimitCutsSearchShort) {
  // Exact data, but four calls are too few to get there.
  const merit_vector_func merit = [](const std::vector<double>& x, std::vector<double>& f) {
    for (int i = 0; i < 5; ++i) f[static_cast<std::size_t>(i)] = x[0] * std::exp(-x[1] * i) - 2 * std::exp(-0.5 * i);
  };
  initial_lmdif();
  std::vector<double> x = {1.0, 0.1};
  const search_log log = run_search(x, 5, merit, 1e-12, 4);
  EXPECT_TRUE(log.at_end);
  EXPECT_EQ(log.calls, 4);
  EXPECT_EQ(x, log.best_x);
}

TEST(SuggestLmdif, FewerMeritValuesThanVariablesAreExtendedByZeros) {
  // Three merit values, five variables: the end hands back all five variables
  // and the three merit values of the best point.
  const merit_vector_func merit = [](const std::vector<double>& x, std::vector<double>& f) {
    f[0] = x[0] + x[1] - 1;
    f[1] = x[2] - 2 * x[3];
    f[2] = x[4] - 2;
  };
  initial_lmdif();
  std::vector<double> x = {0.0, 0.0, 1.0, 0.0, 0.0};
  search_log log;
  std::vector<double> f(3);
  double best = std::numeric_limits<double>::infinity();
  while (!log.at_end && log.calls < 1000) {
    merit(x, f);
    if (sum_sq(f) <= best) {
      best = sum_sq(f);
      log.best_x = x;
      log.best_f = f;
    }
    suggest_lmdif(x, f, 1e-10, 200, log.at_end);
    ++log.calls;
  }
  ASSERT_TRUE(log.at_end);
  EXPECT_EQ(x, log.best_x);
  EXPECT_EQ(f, log.best_f);
  EXPECT_LE(std::sqrt(sum_sq(f)), 1e-10);
}

TEST(SuggestLmdif, MeritToleranceCountsComponentsBelowTheUnderflowGuard) {
  // Two residuals of order 1e-19 (ordinary components for the norm) and two
  // constant ones of 3e-20 (below its 3.834e-20 guard). The minimum at x = 3
  // has norm sqrt(2 c^2 + 2 s^2) = 1.4765e-19; without the small ones it
  // would be sqrt(2) c = 1.4142e-19. The fourth call hands in the first
  // Gauss-Newton trial point, which lies at that minimum.
  constexpr double c = 1e-19, s = 3e-20;
  const merit_vector_func merit = [](const std::vector<double>& x, std::vector<double>& f) {
    f = {c * (x[0] - 2), c * (x[0] - 4), s, s};
  };
  struct tol_case {
    double tol;
    bool ends;
  };
  for (const tol_case tc : {tol_case{1.45e-19, false}, tol_case{1.48e-19, true}}) {
    initial_lmdif();
    std::vector<double> x = {0.0};
    const search_log log = run_search(x, 4, merit, tc.tol, 100, 4);
    ASSERT_EQ(log.calls, 4);
    EXPECT_NEAR(log.points[3][0], 3.0, 1e-6);
    EXPECT_EQ(log.at_end, tc.ends) << tc.tol;
    if (tc.ends) {
      EXPECT_EQ(x, log.points[3]);
    }
  }
}

struct first_call_case {
  const char* name;
  int limit;
};

class SuggestLmdifFirstCall : public ::testing::TestWithParam<first_call_case> {};

TEST_P(SuggestLmdifFirstCall, EndsAtOnceWithVariablesUnchanged) {
  // Limit 1 ends by the count of calls; a negative limit is bad input to the core.
  initial_lmdif();
  std::vector<double> x = {1.5, -2.0}, f = {0.5, 0.25};
  bool at_end = false;
  suggest_lmdif(x, f, 1e-12, GetParam().limit, at_end);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(x, (std::vector<double>{1.5, -2.0}));
  EXPECT_EQ(f, (std::vector<double>{0.5, 0.25}));
}

INSTANTIATE_TEST_SUITE_P(Limits, SuggestLmdifFirstCall,
                         ::testing::Values(first_call_case{"one", 1}, first_call_case{"negative", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SuggestLmdif, ZeroLimitChangesNothingNotEvenTheBestPoint) {
  initial_lmdif();
  std::vector<double> x = {5.0}, f = {0.0};
  bool at_end = false;
  suggest_lmdif(x, f, 1e-12, 0, at_end);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(x[0], 5.0);
  EXPECT_EQ(f[0], 0.0);

  // Had the zero-merit point been recorded, this end would return it.
  x = {7.0};
  f = {2.0};
  at_end = false;
  suggest_lmdif(x, f, 1e-12, 1, at_end);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(x[0], 7.0);
  EXPECT_EQ(f[0], 2.0);
}

TEST(SuggestLmdif, TiedSumsOfSquaresGoToTheLaterPoint) {
  initial_lmdif();
  std::vector<double> x = {1.0}, f = {1.0};
  bool at_end = false;
  suggest_lmdif(x, f, 1e-12, 2, at_end);
  ASSERT_FALSE(at_end);
  x = {2.0};
  f = {-1.0};
  suggest_lmdif(x, f, 1e-12, 2, at_end);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(x[0], 2.0);
  EXPECT_EQ(f[0], -1.0);
}

class SuggestLmdifReset : public ::testing::TestWithParam<bool> {};

TEST_P(SuggestLmdifReset, PresentResetOnlyResets) {
  initial_lmdif();
  std::vector<double> x = {0.0}, f = {-3.0};
  bool at_end = false;
  suggest_lmdif(x, f, 1e-12, 100, at_end);
  suggest_lmdif(x, f, 1e-12, 100, at_end);
  ASSERT_EQ(x[0], std::sqrt(1e-15));  // mid-Jacobian

  x = {0.75};
  f = {-2.25};
  for (const bool flag : {false, true}) {
    at_end = flag;
    suggest_lmdif(x, f, 1e-12, 100, at_end, GetParam());
    EXPECT_EQ(at_end, flag);
    EXPECT_EQ(x[0], 0.75);
    EXPECT_EQ(f[0], -2.25);
  }
  // A new search: its first call asks for the point it was given.
  suggest_lmdif(x, f, 1e-12, 100, at_end);
  EXPECT_FALSE(at_end);
  EXPECT_EQ(x[0], 0.75);
}

INSTANTIATE_TEST_SUITE_P(Values, SuggestLmdifReset, ::testing::Bool());

TEST(SuggestLmdif, NewNumberOfVariablesStartsNewSearch) {
  initial_lmdif();
  std::vector<double> x = {0.0}, f = {-3.0};
  bool at_end = false;
  suggest_lmdif(x, f, 1e-12, 100, at_end);
  suggest_lmdif(x, f, 1e-12, 100, at_end);
  ASSERT_EQ(x[0], std::sqrt(1e-15));

  std::vector<double> x2 = {0.5, 0.25}, f2 = {1.0};
  suggest_lmdif(x2, f2, 1e-12, 100, at_end);
  EXPECT_FALSE(at_end);
  EXPECT_EQ(x2, (std::vector<double>{0.5, 0.25}));
  suggest_lmdif(x2, f2, 1e-12, 100, at_end);
  EXPECT_EQ(x2, (std::vector<double>{0.5 + 0.5 * std::sqrt(1e-15), 0.25}));  // first Jacobian column
}

TEST(OptiLmdif, DrivesMeritFunctionToItsRoot) {
  // One merit value, zero on the hyperbola x1 x2 = 2.
  int evaluations = 0;
  bool first_status_zero = false;
  std::vector<double> last_point;
  const opti_lmdif_merit_func merit = [&](crvec x, int& status) {
    if (evaluations++ == 0) first_status_zero = status == 0;
    status = 17;  // the optimiser passes it along without reading it
    last_point = x.to_vector();
    return x(1) * x(2) - 2;
  };
  initial_lmdif();
  std::vector<double> x = {1.0, 1.0};
  const double result = opti_lmdif(x, 200, merit, 1e-10);
  EXPECT_TRUE(first_status_zero);
  EXPECT_LE(std::fabs(result), 1e-10);
  EXPECT_EQ(result, x[0] * x[1] - 2);
  EXPECT_EQ(last_point, x);  // the last evaluation is at the returned point
  EXPECT_GT(evaluations, 3);
}
