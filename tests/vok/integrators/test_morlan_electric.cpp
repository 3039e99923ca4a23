// Field evaluation, derivatives and Runge-Kutta steps of the electric sector
// bend, and the curved multipole kick: closed forms at the origin and without
// fields, the matched electrostatic bend, sign rules, the energy variable
// kept by a step, and the real_8 twins.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tests/vok/integrators/morlan_poly_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace {

using namespace vok::s_def_kind;
using morlan_test::bend;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;
using a3 = std::array<double, 3>;

class MorlanElectric : public loss_test::LossFlag {
 protected:
  void SetUp() override {
    LossFlag::SetUp();
    morlan_test::load_curved_sets();
  }
};

const v6 start = {0.01, 0.003, 0.002, 0.001, 0.02, 0.1};

TEST_F(MorlanElectric, FieldsAtTheOriginAndTheirScaling) {
  bend<double> m(1, 0.4, {0.3, 0.2}, {0.1}, 2, 1);
  m.set_electric({0.5, 0.3}, {0.2});
  a3 E{}, B{};
  double phi = 0, vm = 0;
  const v6 o{};
  getelectricr(m.el, E, phi, B, vm, o);
  const double s = pc::volt_c / m.p.p0c;
  EXPECT_EQ(B, (a3{m.el.bx_coef(276), m.el.by_coef(276), 0}));
  EXPECT_EQ(E, (a3{s * m.el.ex_coef(276), s * m.el.ey_coef(276), 0}));
  // Unit dipoles: By = bn(1), Bx = an(1), electric Ex = be(1), Ey = ae(1).
  EXPECT_NEAR(B[1], 0.3, 1e-16);
  EXPECT_NEAR(B[0], 0.1, 1e-16);
  EXPECT_NEAR(E[0], 0.5 * s, 1e-16 * s);
  EXPECT_NEAR(E[1], 0.2 * s, 1e-16 * s);
  // Away from the origin: doubling p0c halves E and phi, not VM.
  const v6 x = {0.03, 0, -0.02, 0, 0, 0};
  getelectricr(m.el, E, phi, B, vm, x);
  const a3 E1 = E;
  const double phi1 = phi, vm1 = vm;
  m.p.p0c *= 2;
  getelectricr(m.el, E, phi, B, vm, x);
  EXPECT_EQ(E[0], E1[0] / 2);
  EXPECT_EQ(phi, phi1 / 2);
  EXPECT_EQ(vm, vm1);
  // Kick form: the px and py terms with the metric factor, or expanded.
  a3 Bk{};
  getelectricr(m.el, E, phi, B, vm, x, true);
  getelectricr(m.el, E, phi, Bk, vm, x, true);
  a3 Bp{};
  getelectricr(m.el, E, phi, Bp, vm, x);
  EXPECT_EQ(Bk[0], -(Bp[1] * (1 + 0.4 * 0.03)));
  EXPECT_EQ(Bk[1], Bp[0] * (1 + 0.4 * 0.03));
  m.p.exact = false;
  getelectricr(m.el, E, phi, Bk, vm, x, true);
  EXPECT_EQ(Bk[0], -Bp[1] - 0.3 * 0.4 * 0.03);
  EXPECT_EQ(Bk[1], Bp[0]);
}

TEST_F(MorlanElectric, DerivativesWithoutFields) {
  for (int tp : {0, 1}) {
    bend<double> m(1, 0.0, {}, {}, 2, 1, true, 0.6);
    internal_state k;
    k.totalpath = tp;
    v6 f{};
    feval_morlanr(start, k, f, m.el);
    const double pz = std::sqrt((1 + start[4]) * (1 + start[4]) - start[1] * start[1] - start[3] * start[3]);
    EXPECT_NEAR(f[0], start[1] / pz, 1e-17);
    EXPECT_NEAR(f[2], start[3] / pz, 1e-17);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_EQ(f[3], 0.0);
    EXPECT_EQ(f[4], 0.0);
    EXPECT_NEAR(f[5], (1 + start[4]) / pz + tp - 1, 1e-16);
    k.time = true;
    feval_morlanr(v6{0.01, 0, 0.02, 0, 0, 0}, k, f, m.el);
    EXPECT_NEAR(f[5], tp / 0.6, 1e-16);
  }
}

TEST_F(MorlanElectric, MatchedElectrostaticBendKeepsTheReference) {
  // Ex = -b0 beta0 / q at the reference: centripetal force of the design
  // particle (time coordinates), and the reference time is kept.
  const double b0 = 0.2, beta = 0.8;
  for (int method : {2, 4, 6}) {
    bend<double> m(1.5, b0, {}, {}, method, 3, true, beta);
    m.set_electric({-b0 * beta * m.p.p0c / pc::volt_c}, {});
    internal_state k;
    k.time = true;
    v6 x{};
    for (int i = 1; i <= 3; ++i) inter_morlan(m.el, x, k, i);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], 0.0, 1e-15) << method << " " << i;
    EXPECT_NEAR(vok::definition::global_e, 0.0, 1e-15);
  }
}

TEST_F(MorlanElectric, SignsEnergyVariableAndGlobalE) {
  bend<double> m(1, 0.3, {0.2, 0.5}, {0.0, 0.1}, 6, 2, true, 0.7);
  m.set_electric({0.4, 0.2, 0.1}, {0.0, 0.3});
  internal_state k;
  k.time = true;
  bend<double> z(1, 0.3, {}, {}, 6, 2, true, 0.7);  // the same bend without any field
  v6 f0{}, f{}, fd{};
  feval_morlanr(start, k, f0, z.el);
  feval_morlanr(start, k, f, m.el);
  a3 E{}, B{};
  double phi = 0, vm = 0;
  getelectricr(m.el, E, phi, B, vm, start);
  EXPECT_NEAR(vok::definition::global_e, m.p.p0c * (start[4] - phi), 1e-15);
  m.dir = -1;  // magnetic terms reverse, electric ones stay
  feval_morlanr(start, k, fd, m.el);
  getelectricr(m.el, E, phi, B, vm, start, true);
  EXPECT_NEAR(f[1] - fd[1], 2 * B[0], 1e-15);
  EXPECT_NEAR(f[3] - fd[3], 2 * B[1], 1e-15);
  EXPECT_EQ(f[0], fd[0]);
  EXPECT_EQ(f[4], 0.0);
  // A step keeps the energy variable.
  v6 x = start;
  rk6_morlanr(0.5, m.el, x, k);
  EXPECT_EQ(x[4], start[4]);
  // Without fields only the curvature term is left in px.
  EXPECT_NEAR(f0[1], 0.3 * std::sqrt(1 + 2 * start[4] / 0.7 + start[4] * start[4] - start[1] * start[1] - start[3] * start[3]), 1e-16);
}

TEST_F(MorlanElectric, KickOfTheBodyDipole) {
  const double b0 = 0.5, bn1 = 0.4, h = 0.3;
  for (bool exact : {true, false}) {
    for (int dir : {1, -1}) {
      bend<double> m(1, b0, {bn1}, {}, 2, 1, exact);
      m.dir = dir;
      v6 x = start;
      skickr(m.el, h, x);
      EXPECT_NEAR(x[1], start[1] - h * dir * bn1 * (1 + b0 * start[0]), 3e-17) << exact << dir;
      EXPECT_EQ(x[3], start[3]);
      for (int i : {0, 2, 4, 5}) EXPECT_EQ(x[i], start[i]);
      m.el.driftkick = false;
      x = start;
      skickr(m.el, h, x);
      EXPECT_NEAR(x[1], start[1], 3e-17);
      EXPECT_EQ(x[3], start[3]);
      x = start;
      skickr(m.el, 0.0, x);
      EXPECT_EQ(x, start);
    }
  }
}

class MorlanElectricPoly : public morlan_test::Poly {};

TEST_F(MorlanElectricPoly, PlainRealsGiveTheRealFormsBits) {
  for (int mode = 0; mode < 4; ++mode) {
    internal_state k;
    k.time = mode & 1;
    const bool exact = mode & 2;
    bend<double> r(1, 0.3, {0.2, 0.5}, {0.0, 0.1}, 6, 2, exact, 0.7);
    bend<real_8> p(1, 0.3, {0.2, 0.5}, {0.0, 0.1}, 6, 2, exact, 0.7);
    r.set_electric({0.4, 0.2, 0.1}, {0.0, 0.3});
    p.set_electric({0.4, 0.2, 0.1}, {0.0, 0.3});
    for (int order : {2, 4, 6}) {
      v6 xr = start;
      vec6<real_8> xp;
      pt::allocpolyn(xp);
      for (int i = 0; i < 6; ++i) pt::dequaldacon(xp[i], start[i]);
      real_8 h;
      pt::a_opt(h);
      pt::dequaldacon(h, 0.4);
      if (order == 2) {
        rk2_morlanr(0.4, r.el, xr, k);
        rk2_morlanp(h, p.el, xp, k);
      } else if (order == 4) {
        rk4_morlanr(0.4, r.el, xr, k);
        rk4_morlanp(h, p.el, xp, k);
      } else {
        rk6_morlanr(0.4, r.el, xr, k);
        rk6_morlanp(h, p.el, xp, k);
      }
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_NEAR(xp[i].r, xr[i], 1e-15) << mode << " " << order << " " << i;
      }
      v6 sr = start;
      vec6<real_8> sp;
      pt::allocpolyn(sp);
      for (int i = 0; i < 6; ++i) pt::dequaldacon(sp[i], start[i]);
      skickr(r.el, 0.4, sr);
      skickp(p.el, h, sp);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(sp[i].r, sr[i], 1e-15) << mode << " " << i;
      pt::k_opt(h);
      pt::resetpolyn0(xp);
      pt::resetpolyn0(sp);
    }
  }
}

}  // namespace
