// Tilt rotations at a magnet's ends, the default tilt angles, the scale knobs
// and the odd series of 2 asinh(t / sqrt 2).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/my_own_1d_tpsa.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace vok::s_status;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace pt = vok::polymorphic_taylor;
namespace sp = vok::s_extend_poly;

using six = std::array<double, 6>;

TEST(TiltRotation, ZeroAngleTouchesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  six x{nan, 1.0, nan, -2.0, 3.0, 4.0};
  dtiltr_external(0.0, 1, x);
  dtiltr_external(0.0, 2, x);
  EXPECT_TRUE(std::isnan(x[0]) && std::isnan(x[2]));
  EXPECT_EQ(x[1], 1.0);
  EXPECT_EQ(x[3], -2.0);
}

TEST(TiltRotation, QuarterTurnSwapsThePlanes) {
  const double h = std::numbers::pi / 2;
  six x{1.0, 0.0, 0.0, 0.0, 5.0, 6.0};
  dtiltr_external(h, 1, x);
  EXPECT_NEAR(x[0], 0.0, 1e-16);
  EXPECT_NEAR(x[2], -1.0, 1e-16);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(x[3], 0.0);
  EXPECT_EQ(x[4], 5.0);
  EXPECT_EQ(x[5], 6.0);
  dtiltr_external(h, 2, x);
  EXPECT_NEAR(x[0], 1.0, 1e-16);
  EXPECT_NEAR(x[2], 0.0, 1e-16);
  six p{0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
  dtiltr_external(h, 1, p);
  EXPECT_NEAR(p[1], 0.0, 1e-16);
  EXPECT_NEAR(p[3], -1.0, 1e-16);
}

// A rotation about the axis keeps radii and the angular momentum, two
// entrances add their angles, and the exit undoes the entrance.
TEST(TiltRotation, EntranceIsARotationThatTheExitUndoes) {
  const six x0{0.3, -0.02, -0.7, 0.05, 0.1, -0.001};
  for (const double a : {0.1, -1.3, 2.9}) {
    six x = x0;
    dtiltr_external(a, 1, x);
    EXPECT_NEAR(x[0] * x[0] + x[2] * x[2], x0[0] * x0[0] + x0[2] * x0[2], 1e-15);
    EXPECT_NEAR(x[1] * x[1] + x[3] * x[3], x0[1] * x0[1] + x0[3] * x0[3], 1e-17);
    EXPECT_NEAR(x[0] * x[3] - x[2] * x[1], x0[0] * x0[3] - x0[2] * x0[1], 1e-16);
    six y = x0;
    dtiltr_external(a / 3, 1, y);
    dtiltr_external(2 * a / 3, 1, y);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(y[k], x[k], 1e-15) << a << " " << k;
    dtiltr_external(a, 2, x);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(x[k], x0[k], 1e-15) << a << " " << k;
    EXPECT_EQ(x[4], x0[4]);
    EXPECT_EQ(x[5], x0[5]);
  }
  double c[6] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  dtiltr_external(std::numbers::pi / 6, 1, c);
  EXPECT_NEAR(c[2], -0.5, 1e-16);
}

// 2 asinh(t / sqrt 2) = sum_k (-1)^k (2k)! / (4^k k!^2 (2k+1)) 2^(1/2 - k) t^(2k+1).
TEST(TiltRotation, OddSeriesOfTheDeltaTable) {
  const int saved = vok::my_own_1d_tpsa::no_my_1d_taylor;
  dd_p();
  EXPECT_EQ(vok::my_own_1d_tpsa::no_my_1d_taylor, 31);
  vok::my_own_1d_tpsa::no_my_1d_taylor = saved;
  EXPECT_NEAR(val_del.a[0], std::numbers::sqrt2, 1e-15);
  EXPECT_NEAR(val_del.a[1], -std::numbers::sqrt2 / 12, 1e-16);
  // The log of the series cancels heavily at high orders: only the leading
  // coefficients keep near full precision.
  double binom = 1.0;  // (2k)! / (4^k k!^2)
  for (int k = 0; k <= 4; ++k) {
    if (k > 0) binom *= (2.0 * k - 1) / (2.0 * k);
    const double want = (k % 2 ? -1.0 : 1.0) * binom / (2 * k + 1) * std::pow(2.0, 0.5 - k);
    EXPECT_NEAR(val_del.a[static_cast<std::size_t>(k)], want, 1e-10 * std::abs(want)) << k;
  }
  for (std::size_t k = 16; k < val_del.a.size(); ++k) EXPECT_EQ(val_del.a[k], 0.0) << k;
}

TEST(TiltRotation, RadiationConstantsStartNeutral) {
  EXPECT_EQ(radfac, 1.0);
  EXPECT_EQ(crad, 0.0);
  EXPECT_EQ(cfluc, 0.0);
}

// make_states_0 after its first run: the coefficient tables are left alone.
class StatesAgain : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    first_ = firsttime_coef;
    a_ = pc::a_particle;
    electron_ = electron;
    sw_ = {df::knob, df::setknob, df::insane_vok};
    saved_last_ = pc::last_tpsa;
    firsttime_coef = false;
  }
  void TearDown() override {
    firsttime_coef = first_;
    pc::a_particle = a_;
    electron = electron_;
    df::knob = sw_[0];
    df::setknob = sw_[1];
    df::insane_vok = sw_[2];
    pc::last_tpsa = saved_last_;
    Store::TearDown();
  }

private:
  bool first_ = true, electron_ = false;
  double a_ = 0;
  std::array<bool, 3> sw_{};
  int saved_last_ = 0;
};

TEST_F(StatesAgain, DefaultTiltTurnsNormalIntoSkew) {
  tilt = tilt_angles{};
  make_states_0(false);
  EXPECT_EQ(tilt.angle[0], 0.0);
  for (int n = 1; n <= 22; ++n)
    EXPECT_NEAR(tilt.angle[static_cast<std::size_t>(n)], std::numbers::pi / (2.0 * n), 1e-16) << n;
  EXPECT_TRUE(tilt.natural);
  // A constructor's copy with an explicit angle leaves the default alone.
  tilt_angles own;
  equaltilt(own, tilt);
  own.angle[0] = 0.2;
  own.natural = false;
  EXPECT_EQ(tilt.angle[0], 0.0);
  EXPECT_EQ(own.angle[3], tilt.angle[3]);
}

TEST_F(StatesAgain, ScaleKnobsAreRemadeWithoutLeaks) {
  vok::tpsalie_analysis::init_map(2, 2, 1, 0, true);
  pt::set_in_polyp(true);
  int base = 0;
  vok::dabnew::count_da(base);
  for (int n = 0; n < 3; ++n) {
    // Each run finds the knobs holding series vectors of their own.
    df::knob = true;
    df::setknob = true;
    df::insane_vok = true;
    pt::equal(sp::a_spin_scale, pt::polymorpht(vok::tpsa::varf(1.0, 1)));
    pt::equal(sp::e_muon_scale, pt::polymorpht(vok::tpsa::varf(1.0, 2)));
    make_states_0(false);
    for (const pt::real_8* k : {&sp::a_spin_scale, &sp::e_muon_scale}) {
      EXPECT_EQ(k->kind, 1);
      EXPECT_EQ(k->r, 1.0);
      EXPECT_FALSE(k->alloc);
    }
  }
  int live = 0, ns = 0, ne = 0;
  vok::tpsa::count_taylor(live, ns, ne);
  EXPECT_EQ(live - ns, base);
  vok::tpsalie_analysis::kill_wuq();
}

}  // namespace
