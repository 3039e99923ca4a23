// Travelling-wave cavity: each wave alone against its closed form, the
// on-axis energy equation, the taper that kills the exit kick, the faces by
// direction, a switched-off cavity as a drift, the node walk against the
// element, node positions, the unsupported method and the real_8 twin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"

namespace {

using namespace vok::s_def_kind;
using dkd2_test::ready;
using dkd2_test::release;
using dkd2_test::start;
using dkd2_test::state;
namespace pt = vok::polymorphic_taylor;

using v6 = vec6<double>;
using p6 = vec6<real_8>;

constexpr double pi = std::numbers::pi;
double wave(double f) { return 2 * pi * f / 299792458.0; }

template <class T>
struct trav : dkd2_test::magnet<T> {
  T volt{}, freq{}, phas{};
  double delta_e = 0;
  std::optional<bool> thin = false;
  vok::cav_trav_g<T> el;

  trav(double length, double v, double f, int method, int nst, bool exact, double beta = 1)
      : dkd2_test::magnet<T>(length, {}, {}, method, nst, exact, beta) {
    this->p.p0c = 1;
    ready(volt, v);
    ready(freq, f);
    ready(phas, 0.0);
    el.thin = &thin;
    el.p = &this->p;
    el.l = &this->l;
    el.volt = &volt;
    el.freq = &freq;
    el.phas = &phas;
    el.delta_e = &delta_e;
    el.phase0 = -pi;
    for (auto* o : {&el.psi, &el.dphas, &el.dvds}) {
      o->emplace();
      ready(**o, 0.0);
    }
    el.always_on = false;
    el.cavity_totalpath = 1;
  }
  ~trav() {
    release(volt);
    release(freq);
    release(phas);
    if constexpr (std::is_same_v<T, double>) zeror_cav_trav(el, -1);
    else zerop_cav_trav(el, -1);
  }
};

class CavTrav : public loss_test::LossFlag {};

TEST_F(CavTrav, EachWaveAloneMatchesItsClosedForm) {
  const double w = wave(200e6), z = 0.13, x6 = 0.4;
  for (int dir : {1, -1}) {
    for (double psi : {0.0, pi / 2}) {
      trav<double> c(0.5, 3.0, 200e6, 2, 1, true);
      c.dir = dir;
      c.charge = -1;
      *c.el.psi = psi;
      *c.el.dphas = 0.3;
      *c.el.dvds = 1.5;
      const v6 x = {1e-3, 0, -2e-3, 0, 0, x6};
      std::array<double, 3> a{}, ad{}, e{};
      a_transr(c.el, z, x, state(true, 1), a, ad, nullptr, &e);
      const double d = (3.0 - 1.5 * z) * -1 * 1e-3;
      // psi 0: the forward wave, phase w (x6 - z) - pi; pi/2: the backward one
      // with the phase w (x6 + z) + dphas - pi and the opposite sign in AD1.
      const double s = psi == 0 ? std::sin(w * (x6 - z) - pi) : std::sin(w * (x6 + z) + 0.3 - pi);
      const double sg = psi == 0 ? 1 : -1;
      EXPECT_NEAR(ad[0], sg * d / 2 * s, 1e-15) << dir << psi;
      EXPECT_NEAR(a[2], -dir * d * s, 1e-15);
      EXPECT_NEAR(a[0], 1e-3 * ad[0], 1e-18);
      EXPECT_NEAR(e[2], dir * a[2] / -1, 1e-18);
    }
  }
}

TEST_F(CavTrav, OnTheAxisTheEnergyFollowsTheLongitudinalTerm) {
  trav<double> c(0.5, 3.0, 200e6, 2, 1, true);
  *c.el.psi = 0.4;
  const v6 x = {0, 0, 0, 0, 1e-3, 0.2};
  const internal_state k = state(true, 1);
  std::array<double, 3> a{}, ad{};
  a_transr(c.el, 0.1, x, k, a, ad);
  v6 f{};
  feval_cavr(0.1, x, k, f, c.el);
  EXPECT_EQ(f[4], a[2]);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_EQ(f[1], 0.0);
  v6 y = x;
  fringecavr_trav(c.el, 1, y, k);
  EXPECT_EQ(y, x);
}

TEST_F(CavTrav, FullTaperKillsTheExitKick) {
  trav<double> c(0.5, 3.0, 200e6, 2, 1, true);
  *c.el.dvds = 3.0 / 0.5;
  const internal_state k = state(true, 1);
  v6 x = start;
  fringe_cav_travr(c.el, x, k, 2);
  EXPECT_EQ(x, start);
  fringe_cav_travr(c.el, x, k, 1);
  EXPECT_NE(x[1], start[1]);
  std::array<double, 3> a{}, ad{};
  a_transr(c.el, 0.5, start, k, a, ad);
  EXPECT_EQ(a[2], 0.0);
}

TEST_F(CavTrav, FacesFollowTheDirection) {
  for (int dir : {1, -1}) {
    trav<double> c(0.5, 3.0, 200e6, 2, 1, true);
    c.dir = dir;
    *c.el.psi = 0.4;  // a backward beam feels the backward wave only
    const internal_state k = state(true, 1);
    v6 a = start, b = start;
    fringe_cav_travr(c.el, a, k, 1);
    // The beam's entrance face: kin for dir 1, kex for dir -1.
    (dir == 1 ? c.p.kin : c.p.kex) = true;
    fringe_cav_travr(c.el, b, k, 1);
    EXPECT_EQ(b, start) << dir;
    EXPECT_NE(a, start) << dir;
    fringe_cav_travr(c.el, b, k, 2);
    EXPECT_NE(b, start) << dir;
  }
}

TEST_F(CavTrav, SwitchedOffCavityIsADrift) {
  for (int tp : {0, 1}) {
    for (bool time : {false, true}) {
      trav<double> c(0.7, 3.0, 200e6, 4, 3, true, 0.9);
      internal_state k = state(time, tp);
      k.nocavity = true;
      v6 x = start, y = start;
      caver_trav(c.el, x, k);
      driftr(0.7, 0.7, 0.9, k, true, time, y);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 1e-14) << tp << time << i;
    }
  }
}

TEST_F(CavTrav, ElementIsTheNodeWalkAndNodesStartWhereTheySay) {
  for (int dir : {1, -1}) {
    for (int method : {2, 4, 6}) {
      trav<double> c(0.6, 4.0, 300e6, method, 3, true, 0.95);
      c.dir = dir;
      *c.el.psi = 0.3;
      *c.el.dvds = 1.0;
      const internal_state k = state(true, 0);
      v6 x = start, y = start;
      caver_trav(c.el, x, k);
      fringe_cav_travr(c.el, y, k, 1);
      adjust_time_cav_trav_outr(c.el, y, k, 1);
      for (int j = 1; j <= 3; ++j) inter_cav_trav(c.el, y, k, j);
      fringe_cav_travr(c.el, y, k, 2);
      adjust_time_cav_trav_outr(c.el, y, k, 2);
      EXPECT_EQ(x, y);
      EXPECT_NE(x[4], start[4]);
      double z1 = -1, z3 = -1;
      get_z_cavr(c.el, 1, z1);
      get_z_cavr(c.el, 3, z3);
      EXPECT_NEAR(z1, dir == 1 ? 0.0 : 0.6, 1e-16);
      EXPECT_NEAR(z3, dir == 1 ? 0.4 : 0.2, 1e-16);
    }
  }
}

TEST_F(CavTrav, NodeRecordTakesOnlyTheExitCorrection) {
  trav<double> c(0.6, 4.0, 300e6, 2, 3, true, 0.9);
  dkd2_test::node_record rec(3);
  v6 x = start;
  caver_trav(c.el, x, state(true, 0), &rec.mid);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(rec.mid.x(i), start) << i;
  v6 y = start;
  y[5] -= 0.6 / 0.9;
  EXPECT_EQ(x, y);
}

TEST_F(CavTrav, UnsupportedMethodPrintsOncePerStep) {
  trav<double> c(0.5, 0.0, 200e6, 3, 5, true);
  testing::internal::CaptureStdout();
  v6 x = start;
  caver_trav(c.el, x, state(false, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = " THE METHOD     3  IS NOT SUPPORTED\n";
  EXPECT_EQ(out, line + line + line + line + line);
  EXPECT_EQ(x, start);
}

TEST_F(CavTrav, ReleaseNeedsDphas) {
  trav<double> c(0.5, 3.0, 200e6, 2, 1, true);
  c.el.dphas.reset();
  zeror_cav_trav(c.el, -1);
  EXPECT_TRUE(c.el.psi);
  zeror_cav_trav(c.el, 0);
  EXPECT_FALSE(c.el.psi || c.el.phase0);
}

class CavTravPoly : public poly_test::PolyReal {};

TEST_F(CavTravPoly, PlainRealsGiveTheRealForm) {
  for (int dir : {1, -1}) {
    for (int method : {2, 6}) {
      trav<double> r(0.6, 4.0, 300e6, method, 2, true, 0.9);
      trav<real_8> p(0.6, 4.0, 300e6, method, 2, true, 0.9);
      r.dir = p.dir = dir;
      *r.el.psi = 0.3;
      ready(*p.el.psi, 0.3);
      const internal_state k = state(true, 0);
      v6 xr = start;
      p6 xp;
      for (int i = 0; i < 6; ++i) ready(xp[i], start[i]);
      caver_trav(r.el, xr, k);
      cavep_trav(p.el, xp, k);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_NEAR(xp[i].r, xr[i], 1e-15 * (1 + std::abs(xr[i]))) << dir << method << i;
        pt::k_opt(xp[i]);
      }
    }
  }
}

}  // namespace
