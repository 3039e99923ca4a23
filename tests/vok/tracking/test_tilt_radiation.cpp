// Tilt rotations at a magnet's ends, the default tilt angles, the scale knobs
// and the odd series of 2 asinh(t / sqrt 2).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "tests/vok/da/test_da_support.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/my_own_1d_tpsa.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_chart.hpp"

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

// Radiation factors, the transverse field and the real_8 tilt.
namespace {

struct radiation_constants {
  double crad = vok::s_status::crad, cfluc = vok::s_status::cfluc, radfac = vok::s_status::radfac;
  ~radiation_constants() {
    vok::s_status::crad = crad;
    vok::s_status::cfluc = cfluc;
    vok::s_status::radfac = radfac;
  }
};

TEST(RadiationFactors, PowersOfTheReferenceMomentum) {
  radiation_constants keep;
  crad = 1.4079282374889012e-5;
  cfluc = 4.132273441796212e-11;
  vok::magnet_chart p;
  p.p0c = 2.0;
  EXPECT_EQ(cradf(p), 8 * crad);
  EXPECT_EQ(cflucf(p), 32 * cfluc);
  radfac = 0.5;
  p.p0c = 3.0;
  EXPECT_NEAR(cradf(p), 13.5 * crad, 1e-15 * crad);
  EXPECT_NEAR(cflucf(p), 243 * cfluc, 1e-13 * cfluc);
}

// |e x b|^2 = |b|^2 - (e.b)^2 for the unit direction e, whichever way the
// particle goes.
TEST(TransverseField, SquareOfTheFieldAcrossTheDirection) {
  struct row {
    std::array<double, 3> b;
    double px, py, delta;
    int dir;
  };
  const row rows[] = {{{0, 1, 0}, 0, 0, 0, 1},
                      {{0, 0, 1}, 0, 0, 0, 1},
                      {{0.3, -1.2, 0.7}, 0.02, -0.05, 0.01, 1},
                      {{0.3, -1.2, 0.7}, 0.02, -0.05, 0.01, -1},
                      {{-2.0, 0.1, 0.4}, -0.1, 0.2, -0.3, 1}};
  const double want_axis[] = {1.0, 0.0};
  int n = 0;
  for (const row& r : rows) {
    vok::magnet_chart p;
    int dir = r.dir;
    p.dir = &dir;
    const six x{0.01, r.px, -0.02, r.py, r.delta, 0.3};
    double b2 = -1;
    b2perpr(p, r.b, x, r.delta, b2);
    const double d = 1 + r.delta;
    const std::array<double, 3> e{r.px / d, r.py / d, std::sqrt(d * d - r.px * r.px - r.py * r.py) / d};
    const double eb = e[0] * r.b[0] + e[1] * r.b[1] + e[2] * r.b[2];
    const double bb = r.b[0] * r.b[0] + r.b[1] * r.b[1] + r.b[2] * r.b[2];
    if (n < 2) {
      EXPECT_EQ(b2, want_axis[n]);
    }
    EXPECT_NEAR(b2, bb - eb * eb, 1e-14) << n;
    ++n;
  }
}

class TiltPoly : public poly_test::PolyReal {};

TEST_F(TiltPoly, PlainRealsGiveTheRealFormsBits) {
  const six x0{0.3, -0.02, -0.7, 0.05, 0.1, -0.001};
  for (const double a : {0.0, 0.1, -1.3, 2.9}) {
    for (const int end : {1, 2, 7}) {
      six xr = x0;
      dtiltr_external(a, end, xr);
      std::array<pt::real_8, 6> xp;
      for (std::size_t i = 0; i < 6; ++i) {
        pt::a_opt(xp[i]);
        pt::dequaldacon(xp[i], x0[i]);
      }
      dtiltp_external(a, end, xp);
      for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_EQ(xp[i].r, xr[i]) << a << " " << end << " " << i;
        pt::k_opt(xp[i]);
      }
    }
  }
  vok::magnet_chart p;
  int dir = -1;
  p.dir = &dir;
  const std::array<double, 3> b{0.3, -1.2, 0.7};
  double b2r = 0;
  b2perpr(p, b, x0, 0.01, b2r);
  std::array<pt::real_8, 3> bp;
  std::array<pt::real_8, 6> xp;
  pt::real_8 delta, b2p;
  pt::a_opt(delta, &b2p);
  pt::dequaldacon(delta, 0.01);
  for (std::size_t i = 0; i < 3; ++i) {
    pt::a_opt(bp[i]);
    pt::dequaldacon(bp[i], b[i]);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    pt::a_opt(xp[i]);
    pt::dequaldacon(xp[i], x0[i]);
  }
  b2perpp(p, bp, xp, delta, b2p);
  EXPECT_EQ(b2p.kind, 1);
  EXPECT_EQ(b2p.r, b2r);
  pt::k_opt(delta, &b2p);
  for (auto& v : bp) pt::k_opt(v);
  for (auto& v : xp) pt::k_opt(v);
}

// On series: the tilt's linear part is the rotation, and for b = (0, 1, 0)
// the transverse field is 1 - (py / (1 + delta))^2.
TEST_F(TiltPoly, SeriesFollowTheAnalyticDerivatives) {
  const double a = 0.4;
  std::array<pt::real_8, 6> x;
  for (int i = 0; i < 6; ++i) x[static_cast<std::size_t>(i)] = series(0.01 * (i + 1), 1.0, i + 1);
  dtiltp_external(a, 1, x);
  EXPECT_NEAR(poly_test::coef(x[0].t, {1}), std::cos(a), 1e-15);
  EXPECT_NEAR(poly_test::coef(x[0].t, {0, 0, 1}), std::sin(a), 1e-15);
  EXPECT_NEAR(poly_test::coef(x[3].t, {0, 1}), -std::sin(a), 1e-15);
  EXPECT_NEAR(poly_test::coef(x[3].t, {0, 0, 0, 1}), std::cos(a), 1e-15);
  EXPECT_EQ(poly_test::coef(x[0].t, {0, 1}), 0.0);
  for (auto& v : x) pt::k_opt(v);

  vok::magnet_chart p;
  int dir = 1;
  p.dir = &dir;
  std::array<pt::real_8, 3> b;
  for (auto& v : b) pt::a_opt(v);
  pt::dequaldacon(b[1], 1.0);
  std::array<pt::real_8, 6> y;
  for (auto& v : y) pt::a_opt(v);
  pt::dequaldacon(y[1], 0.05);
  pt::real_8 py = series(0.1, 1.0, 4), delta = series(0.0, 1.0, 5), b2;
  pt::equal(y[3], py);
  pt::a_opt(b2);
  b2perpp(p, b, y, delta, b2);
  // 1 - py^2 / (1 + delta)^2 at py 0.1, delta 0.
  EXPECT_NEAR(poly_test::coef(b2.t, {}), 0.99, 1e-15);
  EXPECT_NEAR(poly_test::coef(b2.t, {0, 0, 0, 1}), -0.2, 1e-14);
  EXPECT_NEAR(poly_test::coef(b2.t, {0, 0, 0, 0, 1}), 0.02, 1e-14);
  EXPECT_NEAR(poly_test::coef(b2.t, {0, 0, 0, 2}), -1.0, 1e-13);
  EXPECT_NEAR(poly_test::coef(b2.t, {0, 1}), 0.0, 1e-14);
  pt::k_opt(py, &delta, &b2);
  for (auto& v : b) pt::k_opt(v);
  for (auto& v : y) pt::k_opt(v);
}

}  // namespace
