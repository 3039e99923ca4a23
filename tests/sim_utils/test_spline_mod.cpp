#include <gtest/gtest.h>
#include <gsl/gsl_interp.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/spline_mod.hpp"

using namespace sim_utils;

namespace {

std::vector<spline_struct> knots(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<spline_struct> s(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    s[k].x0 = x[k];
    s[k].y0 = y[k];
  }
  return s;
}

// Captures messages; restores the message state and the error switch.
class SplineMsg : public ::testing::Test {
protected:
  void SetUp() override {
    saved_io_ = out_io_com;
    saved_global_ = global_com;
    out_io_com = output_mod_com_struct{};
    out_io_print_and_capture_setup(false, "BUFFERED", false);
    out_io_buffer_reset();
  }
  void TearDown() override {
    out_io_com = saved_io_;
    global_com = saved_global_;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    for (int i = 1; i <= out_io_buffer_num_lines(); ++i) v.push_back(out_io_buffer_get_line(i));
    return v;
  }
  static bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

  output_mod_com_struct saved_io_;
  global_common_struct saved_global_;
};

}  // namespace

TEST(SplineAkima, ThreeKnotsGiveTheParabolaThroughThem) {
  auto s = knots({0, 1, 2}, {0, 1, 4});
  s[2].coeff = {-1, 99, 99, 99};
  bool ok = false;
  spline_akima(s, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s[0].coeff, (std::array<double, 4>{0, 0, 1, 0}));
  EXPECT_EQ(s[1].coeff, (std::array<double, 4>{1, 2, 1, 0}));
  EXPECT_EQ(s[2].coeff, (std::array<double, 4>{4, 99, 99, 99}));
  double y = 0, dy = 0;
  spline_evaluate(s, 1.5, ok, &y, &dy);
  ASSERT_TRUE(ok);
  EXPECT_EQ(y, 2.25);
  EXPECT_EQ(dy, 3.0);

  // Uneven knots: still the parabola 2 - x + 3 x^2.
  const auto f = [](double x) { return 2 - x + 3 * x * x; };
  auto u = knots({-1, 0.3, 3}, {f(-1), f(0.3), f(3)});
  spline_akima(u, ok);
  ASSERT_TRUE(ok);
  for (double x = -1; x <= 3; x += 0.125) {
    spline_evaluate(u, x, ok, &y, &dy);
    EXPECT_NEAR(y, f(x), 1e-12) << x;
    EXPECT_NEAR(dy, -1 + 6 * x, 1e-12) << x;
  }
}

TEST(SplineAkima, TwoKnotsGiveTheLine) {
  auto s = knots({1, 3}, {2, 8});
  s[1].coeff = {0, 7, 7, 7};
  bool ok = false;
  spline_akima(s, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s[0].coeff, (std::array<double, 4>{2, 3, 0, 0}));
  EXPECT_EQ(s[1].coeff, (std::array<double, 4>{8, 7, 7, 7}));
  double y = 0;
  spline_evaluate(s, 2.5, ok, &y);
  EXPECT_EQ(y, 6.5);
}

// Knots chosen so that every secant is exactly 2: the equal-pairs rule holds
// at every knot and both ends.
TEST(SplineAkima, StraightLineKeepsItsSlopeAtEveryKnot) {
  const std::vector<double> all_x = {0, 0.5, 2, 3, 4.25, 6, 6.5};
  for (std::size_t n = 4; n <= all_x.size(); ++n) {
    std::vector<double> x(all_x.begin(), all_x.begin() + static_cast<std::ptrdiff_t>(n)), y;
    for (double v : x) y.push_back(2 * v + 1);
    auto s = knots(x, y);
    bool ok = false;
    spline_akima(s, ok);
    ASSERT_TRUE(ok);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(s[k].coeff[0], y[k]);
      EXPECT_EQ(s[k].coeff[1], 2.0) << "n = " << n << ", knot " << k + 1;
      if (k + 1 < n) {
        EXPECT_EQ(s[k].coeff[2], 0.0);
        EXPECT_EQ(s[k].coeff[3], 0.0);
      }
    }
  }
}

// With even spacing the Akima weights are equal and the continued end slopes
// are the parabola's own, so a parabola comes back exactly.
TEST(SplineAkima, EvenlySpacedParabolaIsReproduced) {
  const auto f = [](double x) { return 1 - 3 * x + 0.5 * x * x; };
  std::vector<double> x, y;
  for (int k = 0; k <= 8; ++k) {
    x.push_back(-1 + 0.5 * k);
    y.push_back(f(x.back()));
  }
  auto s = knots(x, y);
  bool ok = false;
  spline_akima(s, ok);
  ASSERT_TRUE(ok);
  for (double v = -1; v <= 3; v += 0.0625) {
    double val = 0, der = 0;
    spline_evaluate(s, v, ok, &val, &der);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(val, f(v), 1e-13) << v;
    EXPECT_NEAR(der, -3 + v, 1e-13) << v;
  }
}

// GSL's Akima interpolation uses the same end continuation and the same
// weights where no two neighbouring secants are equal.
TEST(SplineAkima, AgreesWithGslOnGenericData) {
  const std::vector<double> x = {0, 0.7, 1.1, 2.5, 3.0, 4.2, 5.5, 6.1, 7.9};
  const std::vector<double> y = {1.0, 2.3, 1.7, 0.4, 1.9, 3.3, 2.2, 2.8, 0.1};
  auto s = knots(x, y);
  bool ok = false;
  spline_akima(s, ok);
  ASSERT_TRUE(ok);
  gsl_interp* g = gsl_interp_alloc(gsl_interp_akima, x.size());
  gsl_interp_init(g, x.data(), y.data(), x.size());
  gsl_interp_accel* acc = gsl_interp_accel_alloc();
  for (double v = 0; v <= 7.9; v += 0.05) {
    double val = 0, der = 0;
    spline_evaluate(s, v, ok, &val, &der);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(val, gsl_interp_eval(g, x.data(), y.data(), v, acc), 1e-12) << v;
    EXPECT_NEAR(der, gsl_interp_eval_deriv(g, x.data(), y.data(), v, acc), 1e-11) << v;
  }
  gsl_interp_accel_free(acc);
  gsl_interp_free(g);
}

TEST(SplineAkima, InterpolateAgreesWithStoredSpline) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> step(0.1, 1.5), val(-2, 2);
  std::vector<std::vector<double>> xs, ys;
  for (int n = 2; n <= 8; ++n) {
    std::vector<double> x = {-0.4}, y = {val(gen)};
    for (int k = 1; k < n; ++k) {
      x.push_back(x.back() + step(gen));
      y.push_back(val(gen));
    }
    xs.push_back(x);
    ys.push_back(y);
  }
  // A kinked line: equal neighbouring secants everywhere but at the kink.
  xs.push_back({0, 1, 2, 3, 4, 5});
  ys.push_back({0, 0, 0, 1, 2, 3});
  for (std::size_t c = 0; c < xs.size(); ++c) {
    const auto& x = xs[c];
    const auto& y = ys[c];
    auto s = knots(x, y);
    bool ok = false;
    spline_akima(s, ok);
    ASSERT_TRUE(ok);
    const double span = x.back() - x.front();
    for (double v = x.front() - 5e-7 * span; v <= x.back() + 5e-7 * span; v += span / 97) {
      double v1 = 0, d1 = 0, v2 = 1, d2 = 1;
      bool ok1 = false, ok2 = false;
      spline_evaluate(s, v, ok1, &v1, &d1);
      spline_akima_interpolate(x, y, v, ok2, &v2, &d2);
      ASSERT_TRUE(ok1 && ok2) << v;
      EXPECT_DOUBLE_EQ(v2, v1) << "n = " << x.size() << ", x = " << v;
      EXPECT_DOUBLE_EQ(d2, d1) << "n = " << x.size() << ", x = " << v;
    }
  }
}

TEST_F(SplineMsg, OrderAndCountErrorsAreReportedWithoutStopping) {
  global_com.stop_on_error = true;  // these messages never stop the run
  auto s = knots({0, 1, 1, 2}, {0, 1, 2, 3});
  bool ok = true;
  spline_akima(s, ok);
  EXPECT_FALSE(ok);
  auto v = lines();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(has(v[0], "[ERROR | ") && has(v[0], "] spline_akima:")) << v[0];
  EXPECT_EQ(v[1], "    DATA POINTS NOT IN ASENDING ORDER!");
  EXPECT_EQ(v[2], "    FOR POINTS: (2,   1.00E+00,   1.00E+00), and (3,   1.00E+00,   2.00E+00)");

  out_io_buffer_reset();
  auto one = knots({1}, {1});
  ok = true;
  spline_akima(one, ok);
  EXPECT_FALSE(ok);
  v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1], "    LESS THAN 2 DATA POINTS USED!");

  // Through the interpolation without a stored spline as well.
  out_io_buffer_reset();
  const std::vector<double> x = {0, 2, 2}, y = {0, 1, 2};
  double val = 0;
  ok = true;
  spline_akima_interpolate(x, y, 1.0, ok, &val);
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines().at(1), "    DATA POINTS NOT IN ASENDING ORDER!");
}

TEST_F(SplineMsg, BracketingToleranceAtBothEnds) {
  global_com.stop_on_error = true;
  const std::vector<double> x = {0, 1, 2, 4};  // span 4
  const auto s = knots(x, {0, 1, 0, 1});
  struct Case {
    double x;
    bool ok;
    int ix;
    const char* msg;
  };
  const std::vector<Case> cases = {
      {-4e-7, true, 1, nullptr},
      {-4e-5, false, 0, "    X EVALUATION POINT LESS THAN LOWER BOUND OF SPLINE INTERVAL"},
      {0, true, 1, nullptr},
      {1, true, 2, nullptr},
      {3.9, true, 3, nullptr},
      {4, true, 3, nullptr},
      {4 + 4e-7, true, 3, nullptr},
      {4 + 4e-5, false, 0, "    X EVALUATION POINT GREATER THAN UPPER BOUND OF SPLINE INTERVAL"},
  };
  for (const auto& c : cases) {
    for (int form = 0; form < 2; ++form) {
      out_io_buffer_reset();
      int ix = -1;
      const bool ok = form == 0 ? bracket_index_for_spline(x, c.x, ix) : bracket_index_for_spline(s, c.x, ix);
      EXPECT_EQ(ok, c.ok) << c.x;
      if (c.ok) {
        EXPECT_EQ(ix, c.ix) << c.x;
        EXPECT_EQ(out_io_buffer_num_lines(), 0);
      } else {
        const auto v = lines();
        ASSERT_EQ(v.size(), 2u) << c.x;
        EXPECT_TRUE(has(v[0], "] bracket_index_for_spline:")) << v[0];
        EXPECT_EQ(v[1], c.msg);
      }
    }
  }
}

TEST(Spline1, ValueDerivativesAndIntegralOfSegment) {
  spline_struct sp;
  sp.x0 = 0.5;
  sp.coeff = {1, 2, 3, 4};
  // d = 2: 1 + 2d + 3d^2 + 4d^3 and its derivatives and integral.
  struct Case {
    int order;
    double expect;
  };
  for (const Case& c : std::vector<Case>{{0, 49}, {1, 62}, {2, 54}, {3, 24}, {-1, 30}, {4, 0}, {-2, 0}})
    EXPECT_EQ(spline1(sp, 2.5, c.order), c.expect) << c.order;
  EXPECT_EQ(spline1(sp, 1.5, -1), 4.0);
  EXPECT_EQ(spline1(sp, 2.5), 49.0);
}

// The Hermite segment through two points of a cubic with its slopes there is
// the cubic itself: f = 1 - 2x + x^2/2 + x^3 from 1 to 3.
TEST(CreateASpline, HermiteSegmentReproducesACubic) {
  const spline_struct sp = create_a_spline({1, 0.5}, {3, 26.5}, 2, 28);
  EXPECT_EQ(sp.x0, 1.0);
  EXPECT_EQ(sp.y0, 0.5);
  EXPECT_EQ(sp.x_end, 3.0);
  EXPECT_EQ(sp.coeff, (std::array<double, 4>{0.5, 2, 3.5, 1}));

  // (3 dy/dx)/dx is grouped left to right: (3*11)/9/9 rounds to 11/27
  // exactly, where 3*(11/9)/9 would land one ulp above it.
  EXPECT_EQ(create_a_spline({0, 0}, {9, 11}, 0, 0).coeff[2], 11.0 / 27);
}

TEST_F(SplineMsg, ZeroWidthSegmentIsFatal) {
  global_com.stop_on_error = false;
  const spline_struct sp = create_a_spline({2, 5}, {2, 7}, 1, 1);
  EXPECT_EQ(sp.x0, 2.0);
  EXPECT_EQ(sp.y0, 5.0);
  EXPECT_EQ(sp.x_end, 2.0);
  EXPECT_EQ(sp.coeff, (std::array<double, 4>{0, 0, 0, 0}));
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(has(v[0], "[FATAL | ") && has(v[0], "] create_a_spline:")) << v[0];
  EXPECT_EQ(v[1], "    X DISTANCE BETWEEN POINTS IS ZERO.");

  // Equal knots at the end of the range reach the same message in the
  // interpolation without a stored spline.
  out_io_buffer_reset();
  const std::vector<double> x = {0, 1, 2, 3, 3}, y = {0, 1, 0, 1, 2};
  bool ok = false;
  spline_akima_interpolate(x, y, 3.0, ok);
  EXPECT_EQ(lines().at(1), "    X DISTANCE BETWEEN POINTS IS ZERO.");

  global_com.stop_on_error = true;
  EXPECT_EXIT(create_a_spline({2, 5}, {2, 7}, 1, 1), testing::ExitedWithCode(1), "");
}

TEST(AkimaSlopes, EndSlopesByHand) {
  struct Case {
    std::vector<double> y;  // at x = 0, 1, 2, 3
    int end;
    double outer, inner;  // slope of the end knot and of its neighbour
  };
  const std::vector<Case> cases = {
      // (x^2 + x)/2: secants 1, 2, 3, continued 0, -1 (or 4, 5): exact derivatives.
      {{0, 1, 3, 6}, 0, 0.5, 1.5},
      {{0, 1, 3, 6}, 1, 3.5, 2.5},
      // Secants 1, 0, 2, continued 2, 3: inner (1*0 + 2*1)/3, outer (1 + 2)/2.
      {{0, 1, 1, 3}, 0, 1.5, 2.0 / 3},
      // The mirror image, taken from the other end.
      {{3, 1, 1, 0}, 1, -1.5, -2.0 / 3},
  };
  for (const auto& c : cases) {
    auto s = knots({0, 1, 2, 3}, c.y);
    end_akima_spline_calc(s, c.end);
    const std::size_t outer = c.end == 0 ? 0 : 3;
    const std::size_t inner = c.end == 0 ? 1 : 2;
    EXPECT_DOUBLE_EQ(s[outer].coeff[1], c.outer) << c.end;
    EXPECT_DOUBLE_EQ(s[inner].coeff[1], c.inner) << c.end;
    // The other end is left alone.
    EXPECT_EQ(s[3 - outer].coeff[1], 0.0);
    EXPECT_EQ(s[3 - inner].coeff[1], 0.0);
  }
}

TEST(AkimaSlopes, MiddleSlopeByHand) {
  struct Case {
    std::vector<double> y;  // at x = 0 .. 4
    double slope;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 2}, 0.5},    // secants 0, 0, 1, 1: equal pairs, the mean
      {{0, 0, 1, 4, 11}, 1.4},   // secants 0, 1, 3, 7: (4*1 + 1*3)/5
      {{0, 1, 3, 6, 10}, 2.5},   // secants 1, 2, 3, 4: (1*2 + 1*3)/2
  };
  for (const auto& c : cases) {
    auto s = knots({0, 1, 2, 3, 4}, c.y);
    akima_spline_slope_calc(std::span<spline_struct, 5>(s.data(), 5));
    EXPECT_DOUBLE_EQ(s[2].coeff[1], c.slope);
  }
}

TEST(AkimaSlopesDeathTest, BadEndCodeStops) {
  auto s = knots({0, 1, 2, 3}, {0, 1, 0, 1});
  EXPECT_EXIT(end_akima_spline_calc(s, 2), testing::ExitedWithCode(1), "");
}
