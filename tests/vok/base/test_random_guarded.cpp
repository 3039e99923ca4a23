#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "vok/base/definition.hpp"
#include "vok/base/gauss_dis.hpp"
#include "vok/base/precision_constants.hpp"

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace gd = vok::gauss_dis;

namespace {

constexpr std::int64_t park_miller_m = 2147483647;

std::int64_t mod_pow(std::int64_t b, std::int64_t e, std::int64_t m) {
  std::int64_t r = 1;
  for (b %= m; e > 0; e >>= 1, b = b * b % m)
    if (e & 1) r = r * b % m;
  return r;
}

class GaussDis : public ::testing::Test {
protected:
  void SetUp() override { saved_ = gd::runo_iseed; }
  void TearDown() override { gd::runo_iseed = saved_; }

private:
  std::int32_t saved_ = 0;
};

// Flags and loss record restored after every test.
class Guarded : public ::testing::Test {
protected:
  void SetUp() override {
    saved_msg_ = pc::messagelost;
    saved_h_ = pc::hyperbolic_aperture;
    saved_root_check_ = pc::root_check;
    df::reset_aperture_flag();
  }
  void TearDown() override {
    df::reset_aperture_flag();
    pc::hyperbolic_aperture = saved_h_;
    pc::root_check = saved_root_check_;
    pc::messagelost = saved_msg_;
  }

private:
  std::string saved_msg_;
  double saved_h_ = 0;
  bool saved_root_check_ = true;
};

}  // namespace

TEST_F(GaussDis, StartsFrom1000AndMatchesTheMinimalStandardCheckValue) {
  EXPECT_EQ(gd::runo_iseed, 1000);
  gd::gaussian_seed(1);
  const double first = gd::ranf();
  EXPECT_EQ(gd::runo_iseed, 16807);
  // 2^31 - 1 becomes 2^31 in single precision; 16807 is exact there.
  EXPECT_EQ(first, 16807.0 / 2147483648.0);
  for (int i = 1; i < 10000; ++i) gd::ranf();
  EXPECT_EQ(gd::runo_iseed, 1043618065);
}

TEST_F(GaussDis, ValuesCarrySinglePrecisionAndReachOneAtTheTop) {
  // The seed whose successor is m - 1: m - 1 times the inverse of 16807.
  const std::int64_t inv = mod_pow(16807, park_miller_m - 2, park_miller_m);
  gd::gaussian_seed(static_cast<int>((park_miller_m - 1) * inv % park_miller_m));
  EXPECT_EQ(gd::ranf(), 1.0);
  EXPECT_EQ(gd::runo_iseed, park_miller_m - 1);
  gd::gaussian_seed(12345);
  for (int i = 0; i < 1000; ++i) {
    const double u = gd::ranf();
    ASSERT_GT(u, 0.0);
    ASSERT_LE(u, 1.0);
    ASSERT_EQ(u, static_cast<double>(static_cast<float>(u)));
  }
}

TEST_F(GaussDis, CutGaussianStaysWithinTheCutWithUnitSpread) {
  gd::gaussian_seed(4711);
  for (int i = 0; i < 20000; ++i) {
    double x = 99;
    gd::grnf(x, 0.5);
    ASSERT_LE(std::abs(x), 0.5);
  }
  gd::gaussian_seed(2024);
  const int n = 100000;
  double sum = 0, sum2 = 0;
  for (int i = 0; i < n; ++i) {
    double x = 0;
    gd::grnf(x, 10.0);
    sum += x;
    sum2 += x * x;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.015);  // about 5 standard errors
  EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.025);
}

TEST_F(GaussDis, AcceptedDrawUsesTwoStepsOfTheSeed) {
  gd::gaussian_seed(99);
  gd::ranf();
  gd::ranf();
  const std::int32_t after_two = gd::runo_iseed;
  gd::gaussian_seed(99);
  double x = 0;
  gd::grnf(x, 1e300);  // every try is accepted
  EXPECT_EQ(gd::runo_iseed, after_two);
  EXPECT_TRUE(std::isfinite(x));
}

TEST_F(GaussDis, CutThatNoDrawCanPassGivesZero) {
  gd::gaussian_seed(5);
  for (const double cut : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    double x = 7;
    gd::grnf(x, cut);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(gd::runo_iseed, 5);
  }
}

namespace {

struct guarded_case {
  const char* name;
  std::function<double(double)> f;
  double bad;        // a domain violation
  double neutral;
  const char* domain_message;
  const char* nan_message;  // nullptr: no NaN step
  double good;       // a valid argument
  double good_value;
};

}  // namespace

TEST_F(Guarded, BadArgumentsStoreTheirTextClearTheFlagAndGiveTheNeutralValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const guarded_case cases[] = {
      {"root", df::root, -1, 1, "h_definition root : negative argument", "h_definition root : NaN argument", 4, 2},
      {"arcsin", df::arcsin, 1.5, 0, "h_definition arcsin : abs(x)>1", "h_definition arcsin : x is NaN", 0.5,
       std::asin(0.5)},
      {"arccos", df::arccos, -1.5, 0, "h_definition arccos : abs(x)>1", "h_definition arccos : x is NaN", -1,
       std::acos(-1.0)},
      {"arctan", df::arctan, 10.5, 0, "h_definition arctan : abs(x)>hyperbolic_aperture",
       "h_definition arctan : x is NaN", 10, std::atan(10.0)},
      {"sineh", df::sineh, -11, 0, "h_definition sineh : abs(x)>hyperbolic_aperture", "h_definition sineh : x is NaN",
       -10, std::sinh(-10.0)},
      {"coseh", df::coseh, 11, 1, "h_definition coseh : abs(x)>hyperbolic_aperture", "h_definition coseh : x is NaN",
       10, std::cosh(10.0)},
      {"arccos_lielib", pc::arccos_lielib, 1.0000001, 0, "a_scratch_size ARCCOS_lielib: abs(x)>1",
       "a_scratch_size ARCCOS_lielib: x is NaN", 0, std::acos(0.0)},
      {"loge", df::loge, 0, 0, "h_definition loge : negative argument", nullptr, std::exp(2.0), 2},
      {"loge_lielib", pc::loge_lielib, -2, 0, "a_scratch_size LOGE_lielib: x<0", nullptr, 1, 0},
  };
  for (const guarded_case& c : cases) {
    SCOPED_TRACE(c.name);
    df::reset_aperture_flag();
    EXPECT_DOUBLE_EQ(c.f(c.good), c.good_value);
    EXPECT_TRUE(pc::check_stable);
    EXPECT_EQ(c.f(c.bad), c.neutral);
    EXPECT_EQ(pc::messagelost, c.domain_message);
    EXPECT_FALSE(pc::check_stable);
    // While the flag is clear nothing is computed and nothing is stored.
    pc::messagelost = "kept";
    EXPECT_EQ(c.f(c.good), c.neutral);
    EXPECT_EQ(pc::messagelost, "kept");
    df::reset_aperture_flag();
    if (c.nan_message != nullptr) {
      EXPECT_EQ(c.f(nan), c.neutral);
      EXPECT_EQ(pc::messagelost, c.nan_message);
      EXPECT_FALSE(pc::check_stable);
    } else {
      pc::messagelost = "kept";
      EXPECT_TRUE(std::isnan(c.f(nan)));
      EXPECT_EQ(pc::messagelost, "kept");
      EXPECT_TRUE(pc::check_stable);
    }
  }
}

TEST_F(Guarded, RootStaysNeutralUntilTheFlagIsReset) {
  EXPECT_EQ(df::root(-1), 1.0);
  EXPECT_EQ(df::root(4), 1.0);
  int flag = -1;
  df::produce_aperture_flag(flag);
  EXPECT_EQ(flag, 1);
  df::reset_aperture_flag();
  df::produce_aperture_flag(flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(df::root(4), 2.0);
}

TEST_F(Guarded, HyperbolicLimitFollowsTheAperture) {
  pc::hyperbolic_aperture = 20;
  EXPECT_DOUBLE_EQ(df::coseh(11), std::cosh(11.0));
  EXPECT_TRUE(pc::check_stable);
  pc::hyperbolic_aperture = 10;
  EXPECT_EQ(df::coseh(std::nextafter(10.0, 11.0)), 1.0);
  EXPECT_FALSE(pc::check_stable);
}

TEST_F(Guarded, WithoutRootCheckAViolationTakesTheNanPathAndLogarithmsCompute) {
  pc::root_check = false;
  EXPECT_EQ(df::root(-4), 1.0);
  EXPECT_EQ(pc::messagelost, "h_definition root : NaN argument");
  EXPECT_FALSE(pc::check_stable);
  df::reset_aperture_flag(false);
  EXPECT_TRUE(std::isinf(df::loge(0)));
  EXPECT_TRUE(std::isnan(pc::loge_lielib(-1)));
  EXPECT_TRUE(pc::check_stable);
}

TEST_F(Guarded, ResetSetsTheFlagsBackAndOnlyACompleteResetClearsTheLossRecord) {
  pc::check_stable = pc::check_madx_aperture = pc::stable_da = false;
  pc::xlost = {1, 2, 3, 4, 5, 6};
  pc::messagelost = "lost in a quadrupole";
  df::lost_fibre = reinterpret_cast<vok::fibre*>(&pc::xlost);
  df::reset_aperture_flag(false);
  EXPECT_TRUE(pc::check_stable && pc::check_madx_aperture && pc::stable_da);
  EXPECT_EQ(pc::messagelost, "lost in a quadrupole");
  EXPECT_EQ(pc::xlost[5], 6.0);
  EXPECT_NE(df::lost_fibre, nullptr);
  df::reset_aperture_flag();
  EXPECT_EQ(pc::messagelost, " Aperture has been reset");
  EXPECT_EQ(pc::xlost, (std::array<double, 6>{}));
  EXPECT_EQ(df::lost_fibre, nullptr);
  EXPECT_EQ(df::lost_node, nullptr);
}

TEST(FibreArray, RecordsHoldTheirOwnCellsAndKillKeepsTheLinks) {
  sim_utils::bounded_array<df::fibre_array> a;
  df::alloc_fibre_array(a, 3, 4);
  ASSERT_EQ(a.size(), 3);
  EXPECT_EQ(a.lbound(), 1);
  for (int i = 1; i <= 3; ++i) {
    const df::fibre_array& r = a(i);
    EXPECT_EQ(r.p, nullptr);
    ASSERT_TRUE(r.pos && r.v && r.s && r.extra);
    EXPECT_EQ(*r.pos, 0);
    EXPECT_EQ(*r.v, 0.0);
    EXPECT_EQ(*r.s, 1e38);
    ASSERT_EQ(r.x.size(), 4);
    EXPECT_EQ(r.x.lbound(), 1);
    EXPECT_EQ(r.x(4), 0.0);
  }
  vok::fibre* link = reinterpret_cast<vok::fibre*>(&a);
  a(2).p = link;
  df::kill_fibre_array(a);
  EXPECT_EQ(a(2).p, link);
  EXPECT_FALSE(a(2).pos || a(2).v || a(2).s || a(2).extra);
  EXPECT_FALSE(a(2).x.allocated);
  df::alloc_fibre_array(a, 0, 4);
  EXPECT_EQ(a.size(), 0);
}
