#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "tests/vok/layouts/ring_fixture.hpp"
#include "tests/vok/layouts/spin_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin_fields.hpp"
#include "vok/layouts/vok_spin_push.hpp"

namespace {

namespace vs = vok::vok_spin;
using vok::tree_element_module::probe;
using spin_test::magnet;
using spin_test::unit_probe;
using v3 = std::array<double, 3>;
using v6 = std::array<double, 6>;

class SpinPush : public loss_test::LossFlag {
protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
};

vok::s_status::internal_state spin_state() {
  vok::s_status::internal_state k;
  k.spin = true;
  return k;
}

// v' = q v q^-1 for a unit quaternion, written out from the Hamilton product.
v3 turned(const std::array<double, 4>& q, const v3& v) {
  const double w = q[0];
  const v3 u{q[1], q[2], q[3]};
  const v3 uv{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const v3 uuv{u[1] * uv[2] - u[2] * uv[1], u[2] * uv[0] - u[0] * uv[2], u[0] * uv[1] - u[1] * uv[0]};
  v3 r{};
  for (int i = 0; i < 3; ++i) r[i] = v[i] + 2 * w * uv[i] + 2 * uuv[i];
  return r;
}

v3 vec(const probe& p, int j) { return {p.spin[j].v[1], p.spin[j].v[2], p.spin[j].v[3]}; }

using rot_fn = void (*)(probe&, double);

struct axis_case {
  rot_fn rot;
  int axis;     // 0 x, 1 y, 2 z
  double sign;  // right-handed angle per unit of theta
};

const axis_case axes[] = {{vs::rot_spin_xr, 0, -1}, {vs::rot_spin_yr, 1, 1}, {vs::rot_spin_zr, 2, -1}};

TEST_F(SpinPush, AxisRotationsTurnByTheirStatedSense) {
  const double th = 0.3;
  for (const auto& c : axes) {
    probe pv = unit_probe(false), pq = unit_probe(true);
    c.rot(pv, th);
    c.rot(pq, th);
    // the quaternion is (cos(psi/2), sin(psi/2) n) for the right-handed angle psi
    const double psi = c.sign * th;
    std::array<double, 4> want{std::cos(psi / 2), 0, 0, 0};
    want[1 + c.axis] = std::sin(psi / 2);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pq.quat.x[i], want[i], 1e-16) << c.axis << i;
    // the vector update is the same rotation; the other form stays as it was
    for (int j = 1; j <= 3; ++j) {
      v3 e{};
      e[j - 1] = 1;
      const v3 r = turned(pq.quat.x, e), got = vec(pv, j);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], r[i], 1e-15) << c.axis << j << i;
      EXPECT_EQ(vec(pq, j), e);
    }
    EXPECT_EQ(pv.quat.x, (std::array<double, 4>{1, 0, 0, 0}));
  }
}

TEST_F(SpinPush, AxisRotationThenItsReverseIsTheIdentity) {
  for (const auto& c : axes) {
    for (bool quat : {false, true}) {
      probe p = unit_probe(quat);
      vs::rot_spin_xr(p, 0.2);  // a start away from the basis
      const probe start = p;
      c.rot(p, 0.7);
      c.rot(p, -0.7);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.quat.x[i], start.quat.x[i], 1e-15);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(p.spin[j].v[i], start.spin[j].v[i], 1e-15);
    }
  }
}

TEST_F(SpinPush, TwoHalfPushesEqualOne) {
  const double B = 0.2;
  magnet m(32, 0, {B, 0}, {0.05});  // field along x and y: two axes at once
  for (bool quat : {true, false}) {
    probe one = unit_probe(quat), two = unit_probe(quat);
    vs::push_spinr(m.node, 0.5, 1.0, one, true, spin_state(), 1);
    vs::push_spinr(m.node, 0.5, 0.5, two, true, spin_state(), 1);
    vs::push_spinr(m.node, 0.5, 0.5, two, false, spin_state(), 1);
    // exact on the quaternion; the split errs at third order in the angle
    // (about 0.06 here, so a few 1e-5)
    const double tol = quat ? 1e-15 : 1e-4;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(one.quat.x[i], two.quat.x[i], tol);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(one.spin[j].v[i], two.spin[j].v[i], tol) << quat << j << i;
    // and the spin moved
    EXPECT_GT(std::fabs(one.quat.x[0] - 1) + std::fabs(one.spin[3].v[1]), 1e-6);
  }
}

TEST_F(SpinPush, VectorAndQuaternionPathsAgreeForOneAxis) {
  // OM along y only: the split is the single rotation Ry(h OM2), exact.
  const double B = 0.3;
  magnet m(32, 0, {B});
  probe pv = unit_probe(false), pq = unit_probe(true);
  vs::push_spinr(m.node, 0.8, 1.0, pv, true, spin_state(), 1);
  vs::push_spinr(m.node, 0.8, 1.0, pq, true, spin_state(), 1);
  const double psi = -(1 + m.ag * m.gamma()) * B * 0.8;  // right-handed about y
  EXPECT_NEAR(pq.quat.x[0], std::cos(psi / 2), 1e-15);
  EXPECT_NEAR(pq.quat.x[2], std::sin(psi / 2), 1e-15);
  for (int j = 1; j <= 3; ++j) {
    v3 e{};
    e[j - 1] = 1;
    const v3 r = turned(pq.quat.x, e), got = vec(pv, j);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], r[i], 1e-15);
  }
}

TEST_F(SpinPush, DriftsMarkersAndSpinOffLeaveTheSpin) {
  for (int kind : {30, 31}) {
    magnet m(kind, 0, {0.2});
    probe p = unit_probe(true);
    p.orbit = {0.001, 0.002, 0, 0, 0.01, 0};
    const probe start = p;
    auto k = spin_state();
    k.radiation = true;
    vs::push_spinr(m.node, 1, 0.5, p, true, k, 1);
    EXPECT_EQ(p.quat.x, start.quat.x);
    EXPECT_EQ(p.orbit, start.orbit);
  }
  magnet m(32, 0, {0.2});
  probe p = unit_probe(true);
  vs::push_spinr(m.node, 1, 0.5, p, true, vok::s_status::internal_state{}, 1);
  EXPECT_EQ(p.quat.x, (std::array<double, 4>{1, 0, 0, 0}));
}

TEST_F(SpinPush, ThinKickTurnsByFacWithoutLength) {
  const double B = 0.01;
  magnet m(33, 0, {B});
  probe p = unit_probe(true);
  vs::push_spinr(m.node, 0, 1.0, p, true, spin_state(), 1);
  const double psi = -(1 + m.ag * m.gamma()) * B;
  EXPECT_NEAR(p.quat.x[2], std::sin(psi / 2), 1e-16);
}

TEST_F(SpinPush, PatchFlipAndMisalignmentSequences) {
  magnet m(31, 0, {0});
  vok::patch pa;
  pa.a_x1 = -1;
  pa.a_x2 = 1;
  pa.a_ang = vok::point3{0, 0, 0};
  m.f.patch = &pa;
  probe p = unit_probe(true);
  vs::patch_spinr(m.f, p, true);
  // Rx(-pi) turns right-handedly by +pi about x
  EXPECT_NEAR(p.quat.x[0], 0, 1e-16);
  EXPECT_NEAR(p.quat.x[1], 1, 1e-16);
  // a reversed fibre's exit misalignment undoes a forward entrance one
  vok::chart ch;
  ch.ang_in = vok::point3{0.01, -0.02, 0.03};
  m.f.chart = &ch;
  probe q = unit_probe(false), r = unit_probe(false);
  vs::mis_spinr(m.f, q, true);
  // forward entrance: Rx(a1), Ry(a2), Rz(a3) in that order
  vs::rot_spin_xr(r, 0.01);
  vs::rot_spin_yr(r, -0.02);
  vs::rot_spin_zr(r, 0.03);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(q.spin[j].v[i], r.spin[j].v[i], 1e-16);
  // Left by that face, every turn undone: Rz(-a3), Ry(-a2), Rx(-a1), as the
  // orbit's turns are (the spin in the magnet's frame, the orbit in the
  // particle's, whose s runs the other way).
  m.dir = -1;
  vs::mis_spinr(m.f, q, false);
  const probe u = unit_probe(false);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(q.spin[j].v[i], u.spin[j].v[i], 1e-16);
  m.f.patch = nullptr;
  m.f.chart = nullptr;
}

TEST_F(SpinPush, FibreEndsTurnAtPatchesOnlyWhereTheOrbitIsPatched) {
  // entrance patch for codes 1 and 3, exit patch for 2 and 3, as the orbit
  struct end_case {
    short code;
    bool front, back;
  };
  const end_case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
                            {4, false, false}, {5, false, false}, {6, false, false}};
  magnet m(31, 0, {0});
  vok::patch pa;
  pa.a_x1 = -1;
  pa.b_x1 = -1;
  m.f.patch = &pa;
  for (const auto& c : cases) {
    pa.patch = c.code;
    probe p = unit_probe(true), q = unit_probe(true);
    vs::track_spin_frontr(m.f, p);
    vs::track_spin_backr(m.f, q);
    EXPECT_EQ(std::fabs(p.quat.x[1]) > 0.5, c.front) << c.code;
    EXPECT_EQ(std::fabs(q.quat.x[1]) > 0.5, c.back) << c.code;
  }
  // a tilt turns about z at the front and back again at the back
  m.el.p->tiltd = 0.3;
  pa.patch = 0;
  probe p = unit_probe(true);
  vs::track_spin_frontr(m.f, p);
  EXPECT_NEAR(p.quat.x[3], -std::sin(0.15), 1e-16);
  vs::track_spin_backr(m.f, p);
  EXPECT_NEAR(p.quat.x[0], 1, 1e-15);
  m.f.patch = nullptr;
}

TEST_F(SpinPush, MorlanFaceAngleAndWedgeCancelWithoutFringeField) {
  // e1 != 0 and no field at the face: F = Ry(e1) and W = Ry(-e1) cancel,
  // while the face rotation alone is Ry(e1)
  magnet m(40, 0, {0});
  m.el.p->edge(1) = 0.2;
  m.el.p->edge(2) = -0.1;
  for (int node_case : {1, 2}) {
    m.node.node_case = node_case;
    probe p = unit_probe(true);
    vs::track_fringe_spin_r(m.node, p, spin_state());
    EXPECT_NEAR(p.quat.x[0], 1, 1e-15) << node_case;
    EXPECT_NEAR(p.quat.x[2], 0, 1e-16) << node_case;
    vs::track_rotate_spin_r(m.node, p, spin_state());
    const double e = node_case == 1 ? 0.2 : -0.1;
    EXPECT_NEAR(p.quat.x[2], std::sin(e / 2), 1e-16) << node_case;
    vs::track_wedge_spin_r(m.node, p);
    EXPECT_NEAR(p.quat.x[2], 0, 1e-16) << node_case;
  }
}

struct kill_case {
  int dir;
  bool kill_ent, kill_exi;
  bool kick_ent, kick_exi;  // whether the first and the second face met turn the spin
};

// A kill switch is the magnet's own face's: backwards the exit face is met
// first, and only the face switched off keeps the spin.

TEST_F(SpinPush, SpinKillSwitchesPerDirection) {
  const kill_case cases[] = {{1, false, false, true, true},  {1, true, false, false, true},
                             {1, false, true, true, false},  {-1, false, false, true, true},
                             {-1, true, false, true, false}, {-1, false, true, false, true}};
  for (const auto& c : cases) {
    magnet m(32, 0, {0.2});
    m.el.p->bendfringe = true;  // a face field By-free but Bz = -s b1 y
    m.dir = c.dir;
    m.el.p->kill_ent_spin = c.kill_ent;
    m.el.p->kill_exi_spin = c.kill_exi;
    for (int node_case : {1, 2}) {
      probe p = unit_probe(true);
      p.orbit = {0, 0, 0.01, 0, 0, 0};
      m.node.node_case = node_case;
      vs::track_fringe_spin_r(m.node, p, spin_state());
      const bool moved = std::fabs(p.quat.x[3]) > 1e-9;
      EXPECT_EQ(moved, node_case == 1 ? c.kick_ent : c.kick_exi) << c.dir << c.kill_ent << c.kill_exi << node_case;
    }
  }
}

TEST_F(SpinPush, RadiationDampsEnergyAndKeepsSlopes) {
  magnet m(32, 0, {0.3});
  m.el.p->p0c = 3.0;
  const double saved_crad = vok::s_status::crad;
  vok::s_status::crad = 1.4079282374889012e-05;
  auto k = spin_state();
  k.spin = false;
  k.radiation = true;
  probe p = unit_probe(false);
  const double x5 = 0.01, ds = 0.4, fac = 0.5;
  p.orbit = {0.001, 0.002, 0, -0.003, x5, 0};
  const double b2 = 0.09, dlds = 1.2;
  vs::radiate_2r(m.node, ds, fac, p, b2, dlds, true, k, 1);
  const double want = x5 - vok::s_status::crad * 27.0 * std::pow(1 + x5, 3) * b2 * fac * ds * dlds;
  EXPECT_NEAR(p.orbit[4], want, 1e-17);
  EXPECT_NEAR(p.orbit[1] / (1 + p.orbit[4]), 0.002 / (1 + x5), 1e-17);
  EXPECT_NEAR(p.orbit[3] / (1 + p.orbit[4]), -0.003 / (1 + x5), 1e-17);
  // in a solenoid the mechanical momenta scale
  magnet s(35, 0, {0}, {}, 0.2);
  s.el.p->p0c = 3.0;
  p.orbit = {0.001, 0.002, 0.004, -0.003, x5, 0};
  vs::radiate_2r(s.node, ds, fac, p, b2, dlds, true, k, 1);
  const double f = (1 + p.orbit[4]) / (1 + x5);
  EXPECT_NEAR(p.orbit[1] + 0.1 * 0.004, (0.002 + 0.1 * 0.004) * f, 1e-17);
  EXPECT_NEAR(p.orbit[3] - 0.1 * 0.001, (-0.003 - 0.1 * 0.001) * f, 1e-17);
  // zero node kicks change nothing
  k.radiation = false;
  k.stochastic = true;
  const auto before = p.orbit;
  vs::radiate_2r(m.node, ds, fac, p, b2, dlds, true, k, 1);
  EXPECT_EQ(p.orbit, before);
  vok::s_status::crad = saved_crad;
}

double value(const vok::polymorphic_taylor::real_8& x) {
  double r = 0;
  vok::polymorphic_taylor::realequal(r, x);
  return r;
}

TEST_F(SpinPush, PolymorphicTwinOnRealsMatchesTheProbe) {
  magnet m(32, 0.02, {0.02, 0.4}, {0, 0.1});
  m.el.p->bendfringe = true;
  m.make_polymorphic();
  auto k = spin_state();
  for (bool quat : {true, false}) {
    probe p = unit_probe(quat);
    p.orbit = {0.002, -0.001, 0.003, 0.0005, 0.01, 0};
    vok::tree_element_module::probe_8 q;
    vok::tree_element_module::alloc_probe_8(q, 0);
    vok::tree_element_module::equal_probe8_probe(q, p);
    q.spin_as_quaternion = quat;
    vok::polymorphic_taylor::real_8 ds;
    vok::polymorphic_taylor::a_opt(ds);
    vok::polymorphic_taylor::dequaldacon(ds, 0.25);
    vs::push_spinr(m.node, 0.25, 0.5, p, true, k, 1);
    vs::push_spinp(m.node, ds, 0.5, q, true, k, 1);
    m.node.node_case = 1;
    vs::track_fringe_spin_r(m.node, p, k);
    vs::track_fringe_spin_p(m.node, q, k);
    vs::rot_spin_xr(p, 0.1);
    vs::rot_spin_xp(q, 0.1);
    vs::rot_spin_zr(p, -0.2);
    vs::rot_spin_zp(q, -0.2);
    m.node.node_case = 0;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(value(q.quat.x[i]), p.quat.x[i], 1e-15) << quat << i;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(value(q.spin[j].v[i]), p.spin[j].v[i], 1e-15) << quat << j << i;
    EXPECT_GT(std::fabs(p.quat.x[0] - 1) + std::fabs(p.spin[1].v[1] - 1), 1e-4);
    vok::polymorphic_taylor::k_opt(ds);
    vok::tree_element_module::kill_probe_8(q);
  }
}

class SpinMaps : public poly_test::PolyReal {};

TEST_F(SpinMaps, EnvelopeBodyStepAddsTheDiffusionTwice) {
  // A uniform field B across the design orbit, identity map: the response
  // to delta is the unit vector of delta, and each half push adds
  // D = cfluc p0c^5 B^3 fac ds at (delta, delta).
  namespace te = vok::tree_element_module;
  namespace pt = vok::polymorphic_taylor;
  const double B = 0.2, p0c = 3.0, ds = 0.4;
  magnet m(32, 0, {B});
  m.el.p->p0c = p0c;
  m.make_polymorphic();
  const double saved = vok::s_status::cfluc;
  vok::s_status::cfluc = 4.132273441796212e-11;
  te::probe_8 q;
  te::alloc_probe_8(q, 0);
  te::equal_identity_probe_8(q, 1);
  pt::real_8 h;
  pt::a_opt(h);
  pt::dequaldacon(h, ds);
  vok::s_status::internal_state k;
  k.envelope = true;
  vs::push_spinp(m.node, h, 0.5, q, true, k, 1);
  vs::push_spinp(m.node, h, 0.5, q, false, k, 1);
  const double D = vok::s_status::cfluc * std::pow(p0c, 5) * B * B * B * 0.5 * ds;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(q.envelope[i][j], i == 4 && j == 4 ? 2 * D : 0.0, 1e-6 * D) << i << j;
  EXPECT_NEAR(m.node.radiation_in, std::sqrt(D), 1e-6 * std::sqrt(D));
  EXPECT_NEAR(m.node.radiation_out, std::sqrt(D), 1e-6 * std::sqrt(D));
  pt::k_opt(h);
  te::kill_probe_8(q);
  vok::s_status::cfluc = saved;
}

TEST_F(SpinMaps, SpinMapOfABendIsTheRotationAboutY) {
  // Taylor orbit, spin on: the constant part of the quaternion is the design
  // rotation, and a second push in reverse field undoes it.
  namespace te = vok::tree_element_module;
  namespace pt = vok::polymorphic_taylor;
  const double B = 0.3;
  magnet m(32, 0, {B});
  m.make_polymorphic();
  te::probe_8 q;
  te::alloc_probe_8(q, 0);
  te::equal_identity_probe_8(q, 1);
  q.spin_as_quaternion = true;
  pt::dequaldacon(q.quat.x[0], 1.0);
  pt::real_8 h;
  pt::a_opt(h);
  pt::dequaldacon(h, 0.8);
  vs::push_spinp(m.node, h, 1.0, q, true, spin_state(), 1);
  const double psi = -(1 + m.ag * m.gamma()) * B * 0.8;
  EXPECT_NEAR(pt::getchar(q.quat.x[0], "000000"), std::cos(psi / 2), 1e-14);
  EXPECT_NEAR(pt::getchar(q.quat.x[2], "000000"), std::sin(psi / 2), 1e-14);
  pt::k_opt(h);
  te::kill_probe_8(q);
}

TEST_F(SpinMaps, FieldsAndPrecessionAsSeries) {
  // quadrupole on an identity map: B = (g y, g x, 0) as series; OM to first
  // order is -(1 + a gamma) B, and DLDS = 1/pz has no first-order part
  namespace te = vok::tree_element_module;
  namespace pt = vok::polymorphic_taylor;
  const double g = 0.5;
  magnet m(32, 0, {0, g});
  m.make_polymorphic();
  te::probe_8 q;
  te::alloc_probe_8(q, 0);
  te::equal_identity_probe_8(q, 1);
  std::array<pt::real_8, 3> B, E, OM;
  std::array<pt::real_8, 2> xp;
  pt::real_8 phi, b2, dlds;
  for (auto* v : {&B, &E, &OM})
    for (auto& x : *v) pt::a_opt(x);
  for (auto& x : xp) pt::a_opt(x);
  pt::a_opt(phi, &b2, &dlds);
  vs::get_fieldp(m.elp, B, E, phi, q.orbit, spin_state(), 1);
  EXPECT_NEAR(pt::getchar(B[0], "001000"), g, 1e-15);
  EXPECT_NEAR(pt::getchar(B[1], "100000"), g, 1e-15);
  EXPECT_NEAR(pt::getchar(B[1], "001000"), 0, 1e-15);
  vs::get_omega_spinp(m.node, OM, b2, dlds, xp, q.orbit, 1, spin_state());
  const double f = 1 + m.ag * m.gamma();
  EXPECT_NEAR(pt::getchar(OM[1], "100000"), -f * g, 1e-14);
  EXPECT_NEAR(pt::getchar(OM[0], "001000"), -f * g, 1e-14);
  EXPECT_NEAR(pt::getchar(dlds, "000000"), 1, 1e-15);
  EXPECT_NEAR(pt::getchar(dlds, "010000"), 0, 1e-15);
  EXPECT_NEAR(pt::getchar(xp[0], "010000"), 1, 1e-15);
  for (auto* v : {&B, &E, &OM})
    for (auto& x : *v) pt::k_opt(x);
  for (auto& x : xp) pt::k_opt(x);
  pt::k_opt(phi, &b2, &dlds);
  te::kill_probe_8(q);
}

TEST_F(SpinMaps, TheSeriesPrecessionIsTheRealOnesTaylorSeriesWithAndWithoutAnEdm) {
  // A skew quadrupole with a sextupole off the axis, on the identity map
  // about that point: the series' constant part is the real precession
  // there, its first-order part the real one's central differences (step
  // 1e-6: h^2 / 6 times a third derivative of order one, and the rounding's
  // 1e-16 / h), with the EDM's terms as well as without.
  namespace te = vok::tree_element_module;
  namespace pt = vok::polymorphic_taylor;
  magnet m(32, 0, {0, 0.5, 3}, {0, 0.2});
  m.make_polymorphic();
  const v6 x0{2e-3, 1e-3, -1e-3, 5e-4, 1e-2, 0};
  const auto real_omega = [&](const v6& at) {
    v3 om{};
    double b2 = 0, dlds = 0;
    std::array<double, 2> xp{};
    v6 x = at;
    vs::get_omega_spinr(m.node, om, b2, dlds, xp, x, 1, spin_state());
    return om;
  };
  const double saved = vok::precision_constants::e_muon;
  for (const double e : {0.0, 2e-3}) {
    SCOPED_TRACE("e_muon " + std::to_string(e));
    vok::precision_constants::e_muon = e;
    te::probe_8 q;
    te::alloc_probe_8(q, 0);
    te::equal_identity_probe_8(q, 1);
    for (int i = 0; i < 6; ++i) pt::equal(q.orbit[i], q.orbit[i] + x0[i]);
    std::array<pt::real_8, 3> OM;
    std::array<pt::real_8, 2> xp;
    pt::real_8 b2, dlds;
    for (auto& x : OM) pt::a_opt(x);
    for (auto& x : xp) pt::a_opt(x);
    pt::a_opt(b2, &dlds);
    vs::get_omega_spinp(m.node, OM, b2, dlds, xp, q.orbit, 1, spin_state());
    const v3 om = real_omega(x0);
    const double h = 1e-6;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(pt::getchar(OM[i], "000000"), om[i], 1e-18 + 1e-14 * std::abs(om[i])) << i;
      for (int j = 0; j < 6; ++j) {
        v6 up = x0, down = x0;
        up[j] += h;
        down[j] -= h;
        std::string mono = "000000";
        mono[j] = '1';
        const double slope = (real_omega(up)[i] - real_omega(down)[i]) / (2 * h);
        EXPECT_NEAR(pt::getchar(OM[i], mono), slope, 1e-9) << i << " " << mono;
      }
    }
    if (e != 0) {
      // the EDM's share is there: OM_x moves by about (e / 2) beta gamma B_y
      vok::precision_constants::e_muon = 0;
      EXPECT_GT(std::abs(om[0] - real_omega(x0)[0]), 1e-4 * e);
    }
    for (auto& x : OM) pt::k_opt(x);
    for (auto& x : xp) pt::k_opt(x);
    pt::k_opt(b2, &dlds);
    te::kill_probe_8(q);
  }
  vok::precision_constants::e_muon = saved;
}

class RingSpin : public loss_test::LossFlag {
 protected:
  void SetUp() override {
    loss_test::LossFlag::SetUp();
    ring_ = std::make_unique<ring_test::twelve_bend_ring>();
  }
  void TearDown() override {
    ring_.reset();
    loss_test::LossFlag::TearDown();
  }
  // The spin over one turn, node by node, the orbit stepped between the two
  // half pushes of a body step.
  probe turn(bool quat, const std::array<double, 6>& x0 = {}) {
    probe p = unit_probe(quat);
    p.orbit = x0;
    const auto k = spin_state();
    vok::integration_node* c = ring_->ring().nodes->start;
    const int n = ring_->ring().nodes->n.value_or(0);
    for (int i = 0; i < n; ++i, c = c->next) {
      if (c->node_case == 0) {
        const vok::element& el = *c->parent_fibre->mag;
        const double ds = el.l / el.p->nst;
        vs::push_spinr(*c, ds, 0.5, p, true, k, c->index_in_fibre - 2);
        vok::vok_multiparticle::track_node_singler(*c, p.orbit, k);
        vs::push_spinr(*c, ds, 0.5, p, false, k, c->index_in_fibre - 2);
      } else {
        vok::vok_multiparticle::track_node_singler(*c, p.orbit, k);
        if (c->node_case == 1 || c->node_case == 2) vs::track_fringe_spin_r(*c, p, k);
      }
    }
    return p;
  }
  std::unique_ptr<ring_test::twelve_bend_ring> ring_;
};

TEST_F(RingSpin, DesignOrbitSpinTurnsByTwoPiAGamma) {
  const double m = 0.1056583755, p0c = 3.094349662748, a = 0.0011659208963;
  EXPECT_NEAR(2 * M_PI * a * std::sqrt(1 + (p0c / m) * (p0c / m)), 0.2146681, 2e-7);
  // the same with the particle constants the fibres carry
  const vok::fibre& f = *ring_->ring().start;
  const double phi = 2 * M_PI * *f.ag / *f.gamma0i;
  EXPECT_NEAR(phi, 0.2146681, 2e-7);
  const probe q = turn(true);
  EXPECT_NEAR(q.quat.x[0], 0.9942452, 1e-7);
  EXPECT_NEAR(q.quat.x[2], -0.1071281, 1e-7);
  EXPECT_NEAR(q.quat.x[0], std::cos(phi / 2), 1e-12);
  EXPECT_NEAR(q.quat.x[1], 0, 1e-12);
  EXPECT_NEAR(q.quat.x[2], -std::sin(phi / 2), 1e-12);
  EXPECT_NEAR(q.quat.x[3], 0, 1e-12);
  const probe v = turn(false);
  EXPECT_NEAR(v.spin[3].v[1], -std::sin(phi), 1e-12);
  EXPECT_NEAR(v.spin[3].v[2], 0, 1e-12);
  EXPECT_NEAR(v.spin[3].v[3], std::cos(phi), 1e-12);
  for (int j = 1; j <= 3; ++j) {
    v3 e{};
    e[j - 1] = 1;
    const v3 r = turned(q.quat.x, e);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v.spin[j].v[i + 1], r[i], 1e-12);
  }
}

}  // namespace

namespace {

TEST_F(RingSpin, OffMomentumPlanarTurnFollowsTheVelocity) {
  // In vertical fields the spin turns by (1 + a gamma) times the velocity's
  // angle: relative to the frame, -2 pi a gamma + (1 + a gamma) d(alpha),
  // alpha = atan(x') the velocity's angle in the frame, gamma that of the
  // particle's own momentum. The spin reads the straight multipole field
  // while the expanded bend's orbit carries curvature terms of second order
  // in x: up to a few 1e-7 here (40 steps a bend).
  ring_.reset();
  ring_ = std::make_unique<ring_test::twelve_bend_ring>(40);
  const vok::fibre& f = *ring_->ring().start;
  const double a = *f.ag, g0 = 1 / *f.gamma0i;
  for (double delta : {0.0, 2e-4, -2e-4}) {
    const std::array<double, 6> x0{1e-3, 2e-4 * (1 + delta), 0, 0, delta, 0};
    const probe q = turn(true, x0);
    const double gamma = std::sqrt((1 + delta) * (1 + delta) * (g0 * g0 - 1) + 1);
    auto alpha = [&](const std::array<double, 6>& x) {
      return std::atan(x[1] / std::sqrt((1 + x[4]) * (1 + x[4]) - x[1] * x[1]));
    };
    const double psi = -2 * M_PI * a * gamma + (1 + a * gamma) * (alpha(q.orbit) - alpha(x0));
    EXPECT_NEAR(q.orbit[2], 0, 1e-15);
    EXPECT_NEAR(std::atan2(q.quat.x[2], q.quat.x[0]) * 2, psi, 3e-7) << delta;
    // and the momentum matters: a gamma(delta) differs from a gamma0 by much more
    if (delta != 0) {
      EXPECT_GT(std::fabs(2 * M_PI * a * (gamma - g0)), 1e-6);
    }
    EXPECT_NEAR(q.quat.x[1], 0, 1e-15);
    EXPECT_NEAR(q.quat.x[3], 0, 1e-15);
  }
}

}  // namespace
