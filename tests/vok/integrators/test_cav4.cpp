// Standing-wave cavity: the body kick against its closed form, a switched-off
// cavity as a drift for either totalpath (the kesp field model too), the
// element path against the node walk, Panofsky-Wenzel, the exit correction,
// the thin cavity, the kesp field on the axis, the unsupported method, the
// real_8 twin and the symplectic order-1 map.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/vok/integrators/cav4_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"

namespace {

using namespace vok::s_def_kind;
using cav4_test::cavity;
using dkd2_test::ready;
using dkd2_test::start;
using dkd2_test::state;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;

using v6 = vec6<double>;
using p6 = vec6<real_8>;

constexpr double c_light = 299792458.0;
double wave(double f) { return 2 * std::numbers::pi * f / c_light; }

class Cav4 : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    pc::make_yoshida();
  }
};

TEST_F(Cav4, DefaultKickGainsVSinWx6) {
  for (int dir : {1, -1}) {
    for (bool time : {false, true}) {
      cavity<double> c(0.5, 3.0, 100e6, 2, 1, true);
      c.dir = dir;
      c.charge = -1;
      const double h = 0.2;
      v6 x = start;
      x[5] = 0.37;
      kickcavr(c.el, h, x, state(time, 0));
      const double v = 1e-3 * 3.0 * dir * -1 * h / 1.0;
      EXPECT_NEAR(x[4] - start[4], v * std::sin(wave(100e6) * 0.37), 1e-17) << dir << time;
      for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(x[i], i == 5 ? 0.37 : start[i]);
    }
  }
}

// Radial series: F = 1 + c1 rho^2 + c2 rho^4 with c1 = -(w/2)^2/4 ... as
// the recurrence defines, and D its (1/rho) dF/drho.
TEST_F(Cav4, RadialSeriesAndMultipolesObeyPanofskyWenzel) {
  cavity<double> c(0.5, 8.0, 300e6, 2, 1, true, 1, 2, {0.01, 0.5, 0.2}, {0.0, 0.1, 0.05});
  c.el.f(2) = 0.3;
  c.el.ph(2) = 0.4;
  *c.el.r = 0.7;
  *c.el.a = 0.2;
  c.el.n_bessel = 3;
  const internal_state k = state(true, 1);
  const double h = 0.1;
  auto kick = [&](v6 x) {
    const v6 x0 = x;
    kickcavr(c.el, h, x, k);
    for (int i = 0; i < 6; ++i) x[i] -= x0[i];
    return x;
  };
  const v6 x0 = {2e-3, 1e-4, -3e-3, 2e-4, 1e-3, 0.21};
  const double e = 1e-6;
  auto d = [&](int var, int out) {
    v6 a = x0, b = x0;
    a[var] += e;
    b[var] -= e;
    return (kick(a)[out] - kick(b)[out]) / (2 * e);
  };
  for (int t : {0, 2}) {
    const double lhs = d(5, t + 1), rhs = -d(t, 4);
    EXPECT_GT(std::abs(lhs), 1e-5);
    EXPECT_NEAR(lhs, rhs, 1e-8 * std::abs(lhs)) << t;
  }
}

TEST_F(Cav4, RadialSeriesVanishesOnTheAxis) {
  cavity<double> c(0.5, 8.0, 300e6, 2, 1, true);
  c.el.n_bessel = 2;
  v6 x = {0, 1e-4, 0, -2e-4, 1e-3, 0.1};
  v6 y = x;
  kickcavr(c.el, 0.1, x, state(false, 1));
  EXPECT_EQ(x[1], y[1]);
  EXPECT_EQ(x[3], y[3]);
  // First coefficient off the axis: -(w)^2/16 for harmonic 1.
  const double r = 1e-3, w = wave(300e6);
  v6 z = {r, 0, 0, 0, 0, 0.1};
  c.el.n_bessel = 1;
  kickcavr(c.el, 0.1, z, state(false, 1));
  const double v = 1e-3 * 8.0 * 0.1, phi = w * 0.1 - std::numbers::pi;
  EXPECT_NEAR(z[4], -v * (1 - w * w / 16 * r * r) * std::sin(phi), 1e-18);
  EXPECT_NEAR(z[1], -v * 2 * (-w * w / 16) * r * std::cos(phi) / w, 1e-18);
}

// The wave number: freq itself under freq_redefine; divided by beta0 under
// mirso_freq only without the time flag.
TEST_F(Cav4, WaveNumberSwitches) {
  struct row {
    bool redefine, mirso, time;
    double w;
  };
  const double beta = 0.8, f = 150e6;
  for (const row r : {row{false, false, false, wave(f)}, row{true, false, true, f * 1e-8},
                      row{false, true, false, wave(f) / beta}, row{false, true, true, wave(f)}}) {
    freq_redefine = r.redefine;
    mirso_freq = r.mirso;
    cavity<double> c(0.5, 3.0, r.redefine ? f * 1e-8 : f, 2, 1, true, beta);
    v6 x = start;
    x[5] = 0.3;
    kickcavr(c.el, 1.0, x, state(r.time, 0));
    freq_redefine = false;
    mirso_freq = false;
    EXPECT_NEAR(x[4] - start[4], 3e-3 * std::sin(r.w * 0.3), 1e-17) << r.redefine << r.mirso << r.time;
  }
}

TEST_F(Cav4, SwitchedOffCavityIsADriftForEitherTotalpath) {
  for (int nb : {0, -1}) {
    for (int ctp : {0, 1}) {
      for (int tp : {0, 1}) {
        for (bool time : {false, true}) {
          cavity<double> c(0.7, 3.0, 100e6, nb == -1 ? 4 : 2, 3, true, 0.9);
          c.el.n_bessel = nb;
          c.el.cavity_totalpath = ctp;
          internal_state k = state(time, tp);
          k.nocavity = true;
          v6 x = start, y = start;
          caver(c.el, x, k);
          driftr(0.7, 0.7, 0.9, k, true, time, y);
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 1e-14) << nb << ctp << tp << time << i;
          EXPECT_EQ(c.delta_e, 0.0);
        }
      }
    }
  }
}

TEST_F(Cav4, ExitCorrectionRemovesTheBodysReferencePath) {
  cavity<double> c(2.0, 3.0, 100e6, 2, 1, true);
  v6 x = start;
  adjustr_time_cav4(c.el, x, state(false, 0), 2);
  EXPECT_EQ(x[5], start[5] - 2.0);
  x = start;
  adjustr_time_cav4(c.el, x, state(false, 1), 2);
  EXPECT_EQ(x[5], start[5]);
}

TEST_F(Cav4, ElementPathIsTheNodeWalk) {
  for (int nb : {0, 2, -1}) {
    for (int method : {2, 4, 6}) {
      cavity<double> c(0.5, 5.0, 200e6, method, 3, true, 0.95, 2, {0.0, 0.3}, {});
      c.el.f(2) = 0.2;
      c.el.n_bessel = nb;
      internal_state k = state(true, 0);
      k.fringe = true;
      v6 x = start, y = start;
      caver(c.el, x, k);
      const double de = c.delta_e;
      adjustr_time_cav4(c.el, y, k, 1);
      fringecavr(c.el, y, k, 1);
      for (int i = 1; i <= 3; ++i) track_slice4r(c.el, y, k, i);
      fringecavr(c.el, y, k, 2);
      adjustr_time_cav4(c.el, y, k, 2);
      EXPECT_EQ(x, y) << nb << method;
      EXPECT_EQ(c.delta_e, de);
      EXPECT_NEAR(de, (x[4] - start[4]) * c.p.p0c, 1e-18);
      EXPECT_NE(x[4], start[4]);
    }
  }
}

TEST_F(Cav4, NodeRecordHoldsTheVectorAfterTheEntranceEdge) {
  cavity<double> c(0.5, 5.0, 200e6, 2, 3, true);
  internal_state k = state(false, 1);
  k.fringe = true;
  dkd2_test::node_record rec(3);
  v6 x = start, y = start;
  caver(c.el, x, k, &rec.mid);
  adjustr_time_cav4(c.el, y, k, 1);
  fringecavr(c.el, y, k, 1);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(rec.mid.x(i), y) << i;
  fringecavr(c.el, y, k, 2);
  adjustr_time_cav4(c.el, y, k, 2);
  EXPECT_EQ(x, y);
}

TEST_F(Cav4, EdgeKicksOpposeAndObeyTheirSwitches) {
  cavity<double> c(0.5, 5.0, 200e6, 2, 1, true);
  internal_state k = state(false, 1);
  v6 a = start, b = start;
  fringecavr(c.el, a, k, 1);
  EXPECT_EQ(a, start);  // fringe off
  k.fringe = true;
  fringecavr(c.el, a, k, 1);
  fringecavr(c.el, b, k, 2);
  for (int i : {1, 3, 4}) {
    EXPECT_NE(a[i], start[i]);
    EXPECT_NEAR(a[i] - start[i], -(b[i] - start[i]), 1e-20);
  }
  c.p.kin = true;
  v6 x = start;
  fringecavr(c.el, x, k, 1);
  EXPECT_EQ(x, start);
  fringecavr(c.el, x, k, 2);
  EXPECT_EQ(x, b);
}

TEST_F(Cav4, ThinCavityKicksOnceAtTheEntrance) {
  cavity<double> c(0.0, 3.0, 100e6, 2, 2, true);
  c.thin = true;
  internal_state k = state(false, 0);
  k.fringe = true;
  v6 x = start;
  x[5] = 0.25;
  const v6 x0 = x;
  caver(c.el, x, k);
  const double gain = 1e-3 * 3.0 * std::sin(wave(100e6) * 0.25);
  EXPECT_NEAR(x[4] - x0[4], gain, 1e-17);
  EXPECT_NEAR(c.delta_e, gain, 1e-17);
  for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(x[i], x0[i]);
}

TEST_F(Cav4, KespFieldOnTheAxis) {
  cavity<double> c(0.5, 4.0, 150e6, 6, 1, true);
  c.el.n_bessel = -1;
  c.dir = -1;
  const internal_state k = state(false, 1);
  const v6 x = {0, 0, 0, 0, 0, 0.3};
  const double w = wave(150e6), v = 1e-3 * 4.0, th = w * 0.3 - std::numbers::pi;
  std::array<double, 3> a{}, ad{};
  akesp_transr(c.el, 0.0, x, k, a, ad);
  EXPECT_EQ(ad[0], 0.0);
  EXPECT_NEAR(a[2], v * std::sin(th), 1e-17);  // -V dir sin(theta), dir -1
  akesp_transr(c.el, std::numbers::pi / (2 * w), x, k, a, ad);
  EXPECT_NEAR(a[2], 0.0, 1e-17);
  EXPECT_NEAR(ad[0], -v / 2 * std::cos(th), 1e-17);
  v6 f{};
  feval_cav_kespr(0.0, x, k, f, c.el);
  EXPECT_NEAR(f[4], v * std::sin(th), 1e-17);
  EXPECT_EQ(f[5], 1.0);
}

TEST_F(Cav4, UnsupportedMethodPrintsOncePerStep) {
  for (int nb : {0, -1}) {
    // No voltage: the kesp model's edges act even with the fringe flag off.
    cavity<double> c(0.5, 0.0, 100e6, 5, 3, true);
    c.el.n_bessel = nb;
    testing::internal::CaptureStdout();
    v6 x = start;
    caver(c.el, x, state(false, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = " THE METHOD     5  IS NOT SUPPORTED\n";
    EXPECT_EQ(out, line + line + line);
    EXPECT_EQ(x, start);
  }
}

TEST_F(Cav4, ReleaseCodes) {
  cavity<double> c(0.5, 3.0, 100e6, 2, 1, true);
  c.el.acc = std::make_unique<vok::acceleration>();
  alloc_acceleration(*c.el.acc, 1, 2, 1, "a");
  zero_cav4r(c.el, 7);
  EXPECT_TRUE(c.el.nf && c.el.acc);
  zero_cav4r(c.el, -1);
  EXPECT_FALSE(c.el.nf || c.el.acc || c.el.f.allocated);
}

class Cav4Poly : public poly_test::PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    pc::make_yoshida();
  }
};

TEST_F(Cav4Poly, PlainRealsGiveTheRealForm) {
  for (int nb : {0, 2, -1}) {
    for (int method : {2, 6}) {
      cavity<double> r(0.5, 5.0, 200e6, method, 2, true, 0.9, 2, {0.01, 0.3}, {0.0, 0.1});
      cavity<real_8> p(0.5, 5.0, 200e6, method, 2, true, 0.9, 2, {0.01, 0.3}, {0.0, 0.1});
      r.el.f(2) = 0.2;
      ready(p.el.f(2), 0.2);
      r.el.n_bessel = p.el.n_bessel = nb;
      internal_state k = state(true, 0);
      k.fringe = true;
      v6 xr = start;
      p6 xp;
      for (int i = 0; i < 6; ++i) ready(xp[i], start[i]);
      caver(r.el, xr, k);
      cavep(p.el, xp, k);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_NEAR(xp[i].r, xr[i], 1e-15 * (1 + std::abs(xr[i]))) << nb << method << i;
        pt::k_opt(xp[i]);
      }
      EXPECT_NEAR(p.delta_e, r.delta_e, 1e-18);
    }
  }
}

TEST_F(Cav4Poly, KespFieldTwinIsTheRealField) {
  cavity<double> r(0.5, 5.0, 200e6, 2, 1, true, 0.9, 2);
  cavity<real_8> p(0.5, 5.0, 200e6, 2, 1, true, 0.9, 2);
  r.el.f(2) = 0.2;
  ready(p.el.f(2), 0.2);
  r.el.n_bessel = p.el.n_bessel = -1;
  const internal_state k = state(true, 1);
  std::array<double, 3> a{}, ad{}, b{}, e{};
  akesp_transr(r.el, 0.2, start, k, a, ad, &b, &e);
  p6 xp;
  for (int i = 0; i < 6; ++i) ready(xp[i], start[i]);
  std::array<real_8, 3> ap, adp, bp, ep;
  for (auto* arr : {&ap, &adp, &bp, &ep})
    for (auto& v : *arr) pt::a_opt(v);
  real_8 z;
  ready(z, 0.2);
  akesp_transp(p.el, z, xp, k, ap, adp, &bp, &ep);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(ap[i].r, a[i], 1e-15 * std::abs(a[i]) + 1e-20) << i;
    EXPECT_NEAR(adp[i].r, ad[i], 1e-15 * std::abs(ad[i]) + 1e-20) << i;
    EXPECT_NEAR(bp[i].r, b[i], 1e-15 * std::abs(b[i]) + 1e-20) << i;
    EXPECT_NEAR(ep[i].r, e[i], 1e-15 * std::abs(e[i]) + 1e-20) << i;
  }
  for (auto* arr : {&ap, &adp, &bp, &ep})
    for (auto& v : *arr) pt::k_opt(v);
  pt::k_opt(z);
  for (auto& v : xp) pt::k_opt(v);
}

// The drift-kick body (the kesp model's Runge-Kutta body is not symplectic).
TEST_F(Cav4Poly, OrderOneMapOfTheCavityIsSymplectic) {
  for (int nb : {0, 2}) {
    for (int method : {2, 4, 6}) {
      cavity<real_8> p(0.5, 20.0, 300e6, method, 3, true, 0.9, 2, {0.0, 0.3}, {});
      ready(p.el.f(2), 0.3);
      p.el.n_bessel = nb;
      internal_state k = state(true, 0);
      k.fringe = true;
      p6 x;
      for (int i = 0; i < 6; ++i) x[i] = series(start[i] * 10, 1.0, i + 1);
      cavep(p.el, x, k);
      double m[6][6];
      for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) m[i][j] = poly_test::coef(x[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5});
        pt::k_opt(x[i]);
      }
      EXPECT_LT(loss_test::symplectic_error(m), 1e-12) << nb << method;
      // The RF reaches the map: x5 depends on x6.
      EXPECT_GT(std::abs(m[4][5]), 1e-4) << nb << method;
    }
  }
}

}  // namespace
