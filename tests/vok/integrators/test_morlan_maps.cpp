// Exact body maps of the sector bend against closed forms: a full turn in
// the matched field, an off-momentum particle on its circle, motion from
// rest in a uniform field on a straight reference; compositions of steps;
// the limits of no dipole and no curvature; losses; the real_8 twins.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tests/vok/integrators/morlan_poly_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace {

using namespace vok::s_def_kind;
using morlan_test::bend;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;
using map_r = void (*)(const vok::MORLAN&, double, double, v6&, const internal_state&);

class MorlanMaps : public loss_test::LossFlag {
 protected:
  void SetUp() override {
    LossFlag::SetUp();
    morlan_test::load_curved_sets();
  }
};

const v6 start = {0.01, 0.003, 0.002, 0.001, 0.02, 0};

TEST_F(MorlanMaps, FullTurnInTheMatchedField) {
  // Horizontal circle of radius pt/B closes after the frame turns 2 pi; the
  // path is 2 pi P / B and y advances by py times the same angle over B.
  bend<double> m(1, 0.5, {0.5}, {}, 2, 1);
  internal_state k;
  k.totalpath = 1;
  v6 x = start;
  const double h = 2 * std::numbers::pi / 0.5;
  ssecr(m.el, h, h, x, k);
  EXPECT_NEAR(x[0], start[0], 1e-15);
  EXPECT_NEAR(x[1], start[1], 1e-15);
  EXPECT_NEAR(x[2], start[2] + start[3] * 4 * std::numbers::pi, 1e-15);
  EXPECT_NEAR(x[5], 12.817698026646356, 4e-15);
  EXPECT_NEAR(x[5], 1.02 * 4 * std::numbers::pi, 4e-15);
  EXPECT_TRUE(pc::check_stable);
}

TEST_F(MorlanMaps, OffMomentumParticleFollowsItsCircle) {
  // Radius rho = P / B about a centre at R - rho on the entrance radius; the
  // exit radius at angle a cuts it at distance t from the bend centre.
  const double B = 0.5, R = 1 / B, P = 1.01, rho = P / B, a = 0.3 * B;
  bend<double> m(1, B, {B}, {}, 2, 1);
  v6 x = {0, 0, 0, 0, 0.01, 0};
  ssecr(m.el, 0.3, 0.3, x, {});
  const double t = (R - rho) * std::cos(a) + std::sqrt(rho * rho - (R - rho) * (R - rho) * std::sin(a) * std::sin(a));
  // The closed form in 40 digits is 2.2236737517427997911e-4; the map's
  // last digits carry the cancellation of pz'/B - R (a few 1e-18).
  EXPECT_NEAR(x[0], 2.2236737517427997911e-4, 5e-18);
  EXPECT_NEAR(x[0], 2.2236737517429897e-4, 2e-17);
  EXPECT_NEAR(x[0], t - R, 1e-15);
  EXPECT_NEAR(x[1], 1.4943813247359921e-3, 1e-17);
  EXPECT_NEAR(x[1], (P - B * R) * std::sin(a), 1e-17);
}

TEST_F(MorlanMaps, FromRestInAUniformFieldOnAStraightReference) {
  const double B = 0.5, h = 0.3;
  bend<double> m(1, 0.0, {B}, {}, 2, 1);
  internal_state k;
  k.totalpath = 1;
  v6 x{};
  sparr(m.el, h, h, x, k);
  EXPECT_NEAR(x[0], (std::sqrt(1 - h * h * B * B) - 1) / B, 1e-16);
  EXPECT_NEAR(x[1], -h * B, 1e-16);
  EXPECT_NEAR(x[5], std::asin(h * B) / B, 1e-16);
  // The field-free rotation leaves the arc along the straight line.
  bend<double> r(1, B, {}, {}, 2, 1);
  v6 y{};
  sprotr(r.el, h, h, y, k);
  EXPECT_NEAR(y[0], (1 - std::cos(h * B)) / std::cos(h * B) / B, 1e-16);
  EXPECT_NEAR(y[1], std::sin(h * B), 1e-16);
}

TEST_F(MorlanMaps, StepsCompose) {
  struct row {
    map_r map;
    double b0, bn1;
  };
  for (const row& r : {row{ssecr, 0.5, 0.45}, row{sprotr, 0.5, 0.0}, row{sparr, 0.0, 0.45}}) {
    for (bool time : {false, true}) {
      bend<double> m(1, r.b0, {r.bn1}, {}, 2, 1, true, 0.7);
      internal_state k;
      k.time = time;
      v6 a = start, b = start;
      r.map(m.el, 0.3, 0.3, a, k);
      r.map(m.el, 0.4, 0.4, a, k);
      r.map(m.el, 0.7, 0.7, b, k);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 2e-15) << r.b0 << r.bn1 << time << " " << i;
    }
  }
}

TEST_F(MorlanMaps, LimitsWithoutDipoleOrCurvature) {
  internal_state k;
  k.time = true;
  auto run = [&](map_r f, const bend<double>& m) {
    v6 x = start;
    f(m.el, 0.6, 0.5, x, k);
    return x;
  };
  bend<double> nob(1, 0.5, {0.0}, {}, 2, 1, true, 0.7), noc(1, 0.0, {0.45}, {}, 2, 1, true, 0.7),
      none(1, 0.0, {0.0}, {}, 2, 1, true, 0.7);
  EXPECT_EQ(run(ssecr, nob), run(sprotr, nob));
  EXPECT_EQ(run(ssecr, noc), run(sparr, noc));
  v6 d = start;
  driftr(0.6, 0.5, 0.7, k, true, true, d);
  EXPECT_EQ(run(sparr, none), d);
  EXPECT_EQ(run(sprotr, none), d);
  // The maps go over continuously into their limits.
  bend<double> tiny_b0(1, 1e-7, {0.45}, {}, 2, 1, true, 0.7), tiny_b(1, 0.5, {1e-7}, {}, 2, 1, true, 0.7),
      tiny_rot(1, 1e-7, {0.0}, {}, 2, 1, true, 0.7);
  const v6 a = run(ssecr, tiny_b0), b = run(sparr, noc), c = run(ssecr, tiny_b), e = run(sprotr, nob),
           f = run(sprotr, tiny_rot);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(a[i], b[i], 1e-6) << i;
    EXPECT_NEAR(c[i], e[i], 1e-6) << i;
    EXPECT_NEAR(f[i], d[i], 1e-6) << i;
  }
  // The switch picks the map.
  bend<double> m(1, 0.5, {0.45}, {}, 2, 1);
  for (bool dk : {true, false}) {
    m.el.driftkick = dk;
    v6 x = start;
    ssech1r(m.el, 0.6, 0.5, x, k);
    EXPECT_EQ(x, run(dk ? sprotr : ssecr, m));
  }
}

TEST_F(MorlanMaps, SteepParticleIsZeroedByTheRealMapsOnly) {
  bend<double> m(1, 0.5, {5.0}, {}, 2, 1);
  v6 x = start;
  ssecr(m.el, 0.5, 0.5, x, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(x, v6{});
  // A call made while the flag is down ends with x zeroed too.
  v6 y = start;
  sprotr(m.el, 0.5, 0.5, y, {});
  EXPECT_EQ(y, v6{});
}

class MorlanMapsPoly : public morlan_test::Poly {};

using p6 = vec6<real_8>;
using map_p = void (*)(const vok::MORLANP&, const real_8&, double, p6&, const internal_state&);

TEST_F(MorlanMapsPoly, PlainRealsGiveTheRealFormsBits) {
  struct row {
    map_r r;
    map_p p;
    double b0, bn1;
  };
  for (const row& c : {row{ssecr, ssecp, 0.5, 0.45}, row{sprotr, sprotp, 0.5, 0.0}, row{sparr, sparp, 0.0, 0.45}}) {
    for (int mode = 0; mode < 4; ++mode) {
      internal_state k;
      k.time = mode & 1;
      k.totalpath = (mode & 2) ? 1 : 0;
      bend<double> r(1, c.b0, {c.bn1}, {}, 2, 1, true, 0.7);
      bend<real_8> p(1, c.b0, {c.bn1}, {}, 2, 1, true, 0.7);
      v6 xr = start;
      p6 xp;
      pt::allocpolyn(xp);
      for (int i = 0; i < 6; ++i) pt::dequaldacon(xp[i], start[i]);
      real_8 h;
      pt::a_opt(h);
      pt::dequaldacon(h, 0.6);
      c.r(r.el, 0.6, 0.5, xr, k);
      c.p(p.el, h, 0.5, xp, k);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_NEAR(xp[i].r, xr[i], 1e-15) << c.b0 << c.bn1 << mode << " " << i;
      }
      pt::k_opt(h);
      pt::resetpolyn0(xp);
    }
  }
  // A lost particle keeps its numbers in the real_8 form.
  bend<real_8> m(1, 0.5, {5.0}, {}, 2, 1);
  p6 x;
  pt::allocpolyn(x);
  for (int i = 0; i < 6; ++i) pt::dequaldacon(x[i], start[i]);
  real_8 h;
  pt::a_opt(h);
  pt::dequaldacon(h, 0.5);
  ssecp(m.el, h, 0.5, x, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(x[3].r, start[3]);
  EXPECT_NE(x[1].r, 0.0);
  pt::k_opt(h);
  pt::resetpolyn0(x);
}

}  // namespace
