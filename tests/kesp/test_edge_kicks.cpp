// Edge kicks of bends, quadrupoles and multipoles, the edge dispatcher and
// the next-fringe-edge finder of the step integrators.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_edge_kicks_fixtures.hpp"
#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/calc_next_fringe_edge.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "../support/message_capture.hpp"
#include "lattice_fixtures_nav.hpp"

namespace {

using namespace kesp;
using edge_test::make_ele;
using edge_test::particle;
using tracking_test::jacobian;

class EdgeKicks : public test_support::MessageCapture {
protected:
  lat_param_struct param = edge_test::muon_param();
};

const std::array<double, 6> v_test = {0.01, 0.002, -0.02, 0.003, 0.001, 0.01};

// --- quadrupole and multipole fringe ---

TEST_F(EdgeKicks, QuadrupoleHardFringeMatchesHandValues) {
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = 1.5;
  coord_struct o = particle({0.01, 0.002, -0.02, 0.003, 0, 0.01});
  hard_multipole_edge_kick(q, param, entering_edge, o);
  // kappa = -K1/(12 p); f_x = kappa (x^3 + 3 x y^2), f_y = -kappa (y^3 + 3 x^2 y).
  const double kap = -1.5 / (12 * 1.01);
  const double fx = kap * 1.3e-5, fy = kap * 1.4e-5;
  EXPECT_NEAR(o.vec[0] - 0.01, -fx, 1e-16);
  EXPECT_NEAR(o.vec[2] + 0.02, -fy, 1e-16);
  EXPECT_NEAR(o.vec[0] - 0.01, 1.6089e-6, 1e-10);
  EXPECT_NEAR(o.vec[2] + 0.02, 1.7327e-6, 1e-10);
  // Momenta from the 2x2 inverse of (1 - df); z from the new momenta.
  const double fxx = 3 * kap * (1e-4 + 4e-4), fyy = -fxx, fxy = 6 * kap * (0.01 * -0.02), fyx = -fxy;
  const double D = (1 - fxx) * (1 - fyy) - fxy * fyx;
  const double px = ((1 - fyy) * 0.002 + fyx * 0.003) / D, py = (fxy * 0.002 + (1 - fxx) * 0.003) / D;
  EXPECT_NEAR(o.vec[1], px, 1e-15);
  EXPECT_NEAR(o.vec[3], py, 1e-15);
  EXPECT_NEAR(o.vec[1] - 0.002, -8.17e-7, 0.01e-7);
  EXPECT_NEAR(o.vec[3] - 0.003, 8.54e-7, 0.01e-7);
  EXPECT_NEAR(o.vec[4], (px * fx + py * fy) / 1.01, 1e-18);
  EXPECT_EQ(o.vec[5], 0.01);

  coord_struct back = particle({0.01, 0.002, -0.02, 0.003, 0, 0.01});
  hard_multipole_edge_kick(q, param, leaving_edge, back);
  EXPECT_NEAR(back.vec[0] - 0.01, fx, 1e-16);
  EXPECT_NEAR(back.vec[2] + 0.02, fy, 1e-16);
}

TEST_F(EdgeKicks, OnAxisParticleUntouchedByQuadrupoleFringes) {
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = 1.5;
  q.value[fq1] = 0.3;
  coord_struct o = particle({0, 0, 0, 0, 0.002, 0.01});
  const coord_struct o0 = o;
  hard_multipole_edge_kick(q, param, entering_edge, o);
  soft_quadrupole_edge_kick(q, param, entering_edge, o);
  EXPECT_EQ(o.vec, o0.vec);
}

TEST_F(EdgeKicks, FringeModelSwitchSelectsTheKicks) {
  // Sextupole: order 2 only, K1 ignored.
  ele_struct s = make_ele(sextupole);
  s.value[k1] = 3;
  s.value[k2] = 10;
  coord_struct o = particle({0.01, 0, 0, 0, 0, 0});
  hard_multipole_edge_kick(s, param, entering_edge, o);
  // y = 0, n = 2: f_x = x Re(kappa x^3), kappa = -K2/(16 p).
  EXPECT_NEAR(o.vec[0] - 0.01, 10.0 / 16 * 1e-8, 1e-17);

  // A Sbend follows HIGHER_ORDER_FRINGE_TYPE and never gets the soft quadrupole fringe.
  ele_struct b = make_ele(sbend);
  b.value[k1] = 1;
  b.value[fq1] = 0.5;
  b.value[higher_order_fringe_type] = none;
  coord_struct ob = particle(v_test);
  hard_multipole_edge_kick(b, param, entering_edge, ob);
  soft_quadrupole_edge_kick(b, param, entering_edge, ob);
  EXPECT_EQ(ob.vec, v_test);

  // Quadrupole: Soft_Edge_Only skips the hard kick, Hard_edge_only the soft one.
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = 1.5;
  q.value[fq1] = 0.2;
  q.value[fringe_type] = soft_edge_only;
  coord_struct oq = particle(v_test);
  hard_multipole_edge_kick(q, param, entering_edge, oq);
  EXPECT_EQ(oq.vec, v_test);
  soft_quadrupole_edge_kick(q, param, entering_edge, oq);
  // a = FQ1 K1 / p; x -> x e^a.
  EXPECT_NEAR(oq.vec[0], 0.01 * std::exp(0.2 * 1.5 / 1.01), 1e-15);
  q.value[fringe_type] = hard_edge_only;
  coord_struct oh = particle(v_test);
  soft_quadrupole_edge_kick(q, param, entering_edge, oh);
  EXPECT_EQ(oh.vec, v_test);
}

TEST_F(EdgeKicks, HardFringeWithVanishingDeterminantLosesTheParticle) {
  // y = 0: D = (1 - 3 kappa x^2)(1 + 3 kappa x^2) = 0 at 3 kappa x^2 = 1.
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = -4;  // kappa = 1/3 at the entering edge, p = 1
  coord_struct o = particle({1, 0.001, 0, 0.001, 0, 0});
  hard_multipole_edge_kick(q, param, entering_edge, o, nullptr, false);
  EXPECT_EQ(o.state, lost);
  for (double c : o.vec) EXPECT_TRUE(std::isfinite(c));
  EXPECT_EQ(o.vec[0], 1);
}

// --- Jacobians of every map against central differences ---

struct MapCase {
  std::string name;
  std::function<ele_struct()> ele;
  std::function<void(const ele_struct&, const lat_param_struct&, coord_struct&, mat6_t*, bool)> map;
  bool symplectic;
  int rows;  // rows compared
};

std::vector<MapCase> map_cases() {
  auto quad = [] {
    ele_struct q = make_ele(quadrupole);
    q.value[k1] = 1.5;
    q.value[fq1] = 0.2;
    q.value[fq2] = 0.05;
    return q;
  };
  auto bend = [](int ft) {
    return [ft] {
      ele_struct b = make_ele(sbend);
      b.value[g] = 0.4;
      b.value[g_err] = 0.1;
      b.value[k1] = 0.7;
      b.value[e1] = 0.15;
      b.value[e2] = -0.1;
      b.value[fint] = 0.5;
      b.value[fintx] = 0.4;
      b.value[hgap] = 0.03;
      b.value[hgapx] = 0.02;
      b.value[fringe_type] = ft;
      return b;
    };
  };
  auto sad = [] {
    ele_struct s = make_ele(sad_mult, 0.5);
    s.value[fringe_type] = full;
    s.value[fb1] = 0.2;
    s.value[fb2] = 0.1;
    return s;
  };
  std::vector<MapCase> c;
  for (int at : {entering_edge, leaving_edge}) {
    const std::string side = at == entering_edge ? "_in" : "_out";
    c.push_back({"hard_quad" + side, quad,
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) { hard_multipole_edge_kick(e, p, at, o, m, mm); },
                 true, 6});
    c.push_back({"soft_quad" + side, quad,
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) { soft_quadrupole_edge_kick(e, p, at, o, m, mm); },
                 true, 6});
    c.push_back({"linear_bend" + side, bend(linear_edge),
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) { linear_bend_edge_kick(e, p, at, o, m, mm); },
                 true, 6});
    c.push_back({"second_order_bend" + side, bend(basic_bend),
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) { second_order_bend_edge_kick(e, p, at, o, m, mm); },
                 true, 6});
    // with a skew gradient (the a1 multipole per length) besides k1
    c.push_back({"second_order_bend_skew" + side,
                 [bend] {
                   ele_struct b = bend(basic_bend)();
                   b.value[l] = 1.2;
                   b.scale_multipoles = false;
                   b.a_pole.emplace();
                   b.b_pole.emplace();
                   b.a_pole->fill(0);
                   b.b_pole->fill(0);
                   (*b.a_pole)[1] = 0.45 * 1.2;
                   return b;
                 },
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) { second_order_bend_edge_kick(e, p, at, o, m, mm); },
                 true, 6});
    c.push_back({"soft_bend" + side, bend(soft_edge_only),
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) { soft_bend_edge_kick(e, p, at, o, m, mm); },
                 true, 6});
    c.push_back({"no_edge_angle_bend" + side, bend(full),
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) {
                   no_edge_angle_hard_bend_edge_kick(e, p, at, o, m, mm);
                 },
                 true, 6});
    c.push_back({"sad_soft_bend_tilted" + side, sad,
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) {
                   soft_bend_edge_kick(e, p, at, o, m, mm, 0.3, 0.4);
                 },
                 true, 6});
    c.push_back({"sad_hard_multipoles" + side, sad,
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) {
                   multipole_array_t a{}, b{};
                   a[2] = 0.3;
                   b[3] = 5;
                   b[1] = -0.4;
                   hard_multipole_edge_kick(e, p, at, o, m, mm, &a, &b);
                 },
                 true, 6});
    c.push_back({"sad_no_edge_angle_tilted" + side, sad,
                 [at](auto& e, auto& p, auto& o, auto* m, bool mm) {
                   no_edge_angle_hard_bend_edge_kick(e, p, at, o, m, mm, 0.8, -0.3);
                 },
                 true, 6});
  }
  return c;
}

TEST_F(EdgeKicks, EveryMapJacobianMatchesCentralDifferences) {
  for (const MapCase& c : map_cases()) {
    SCOPED_TRACE(c.name);
    const ele_struct e = c.ele();
    const coord_struct start = particle(v_test);

    coord_struct plain = start;
    c.map(e, param, plain, nullptr, false);
    ASSERT_EQ(plain.state, alive);
    EXPECT_NE(plain.vec, start.vec);

    const mat6_t m0 = edge_test::random_like_mat();
    mat6_t m = m0;
    coord_struct with_mat = start;
    c.map(e, param, with_mat, &m, true);
    EXPECT_EQ(with_mat.vec, plain.vec);

    const mat6_t J = jacobian(start, [&](coord_struct& o) { c.map(e, param, o, nullptr, false); }, 1e-6);
    const mat6_t expect = edge_test::mul(J, m0);
    for (int i = 0; i < c.rows; ++i)
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(m[i][j], expect[i][j], 1e-8) << "(" << i << "," << j << ")";

    if (c.symplectic) {
      mat6_t Jm = tracking_test::unit6();
      coord_struct o = start;
      c.map(e, param, o, &Jm, true);
      edge_test::expect_symplectic(Jm, 1e-13);
    }
  }
}

// --- bend models ---

TEST_F(EdgeKicks, BendModelsOnSimpleFaces) {
  ele_struct b = make_ele(sbend);
  b.value[g] = 0.5;
  b.value[e1] = 0.2;
  b.value[fringe_type] = linear_edge;
  // Linear_Edge with FINT = 0: k_y = -k_x = -g tan e.
  coord_struct o = particle(v_test);
  linear_bend_edge_kick(b, param, entering_edge, o);
  const double kx = 0.5 * std::tan(0.2);
  EXPECT_NEAR(o.vec[1], 0.002 + kx * 0.01, 1e-17);
  EXPECT_NEAR(o.vec[3], 0.003 + kx * 0.02, 1e-17);
  b.is_on = false;
  coord_struct off_o = particle(v_test);
  linear_bend_edge_kick(b, param, entering_edge, off_o);
  EXPECT_EQ(off_o.vec, v_test);

  // Zero edge angle, entering: px kept, x += r g y^2/2, py += r (h_f - g px) y,
  // with h_f = g psi = 2 fint hgap g^2, the linear face's focusing.
  ele_struct z = make_ele(sbend);
  z.value[g] = 0.5;
  z.value[fint] = 0.5;
  z.value[hgap] = 0.04;
  z.value[fringe_type] = basic_bend;
  coord_struct oz = particle(v_test);
  second_order_bend_edge_kick(z, param, entering_edge, oz);
  const double r = 1 / 1.01, hf = 2 * 0.5 * 0.04 * 0.25;
  EXPECT_EQ(oz.vec[1], 0.002);
  EXPECT_NEAR(oz.vec[0], 0.01 + r * 0.5 * 4e-4 / 2, 1e-17);
  EXPECT_NEAR(oz.vec[3], 0.003 + r * (hf - 0.5 * 0.002) * -0.02, 1e-17);

  // Hard_edge_only drops exactly the h_f term.
  z.value[fringe_type] = hard_edge_only;
  coord_struct oh = particle(v_test);
  second_order_bend_edge_kick(z, param, entering_edge, oh);
  EXPECT_NEAR(oh.vec[3] - oz.vec[3], -r * hf * -0.02, 1e-17);
}

TEST_F(EdgeKicks, SoftBendStrengthFollowsChargeOverMomentum) {
  // A deuteron in a proton lattice, at the element's momentum: k scales by
  // the charge ratio rel = 1, not by m_p / m_d, so c1 by rel and c2, c3 by
  // rel^2.
  ele_struct b = make_ele(sbend);
  b.value[g] = 0.5;
  b.value[fint] = 0.5;
  b.value[hgap] = 0.03;
  b.value[fringe_type] = soft_edge_only;
  lat_param_struct proton_param;
  proton_param.particle = sim_utils::proton;
  const std::array<double, 6> v = {0, 0.001, 0.02, 0, 0, 0.01};
  coord_struct o = tracking_test::make_particle(sim_utils::deuteron, edge_test::p0c_magic, v);
  soft_bend_edge_kick(b, proton_param, entering_edge, o);
  const double rel = 1;
  const double F = 12 * 0.5 * 0.03, p = 1.01, k = 0.5 * rel;
  const double c1 = F * F * k / (24 * p), c2 = F * k * k / (6 * p), c3 = 2 * k * k / (3 * F * p);
  EXPECT_NEAR(o.vec[0], c1 * 0.01, 1e-18);
  EXPECT_NEAR(o.vec[3], (c2 - c3 * 4e-4) * 0.02, 1e-17);
  EXPECT_NEAR(o.vec[4], (c1 * 0.001 + c2 * 4e-4 / 2 - c3 * 1.6e-7 / 4) / p, 1e-18);
}

TEST_F(EdgeKicks, FaceParallelToOrbitLosesTheParticleWithoutNaN) {
  for (int ft : {linear_edge, basic_bend, hard_edge_only}) {
    ele_struct b = make_ele(sbend);
    b.value[g] = 0.5;
    b.value[e1] = M_PI / 2;
    b.value[fint] = 0.5;
    b.value[hgap] = 0.02;
    b.value[fringe_type] = ft;
    coord_struct o = particle(v_test);
    mat6_t m = tracking_test::unit6();
    if (ft == linear_edge) linear_bend_edge_kick(b, param, entering_edge, o, &m, true);
    else second_order_bend_edge_kick(b, param, entering_edge, o, &m, true);
    EXPECT_EQ(o.state, lost) << ft;
    EXPECT_EQ(o.vec, v_test);
    for (auto& row : m)
      for (double c : row) EXPECT_TRUE(std::isfinite(c));
  }
  // The no-edge-angle face with the particle moving along it.
  ele_struct b = make_ele(sbend);
  b.value[g] = 0.5;
  coord_struct o = particle({0, 1, 0.01, 0, 0, 0});
  no_edge_angle_hard_bend_edge_kick(b, param, entering_edge, o);
  EXPECT_EQ(o.state, lost);
  for (double c : o.vec) EXPECT_TRUE(std::isfinite(c));
}

TEST_F(EdgeKicks, BendEdgeKickHonoursFringeAtAndReportsUnknownType) {
  ele_struct b = make_ele(sbend);
  b.value[g] = 0.5;
  b.value[e2] = 0.2;
  b.value[k1] = 1;
  b.value[fringe_type] = linear_edge;
  b.value[fringe_at] = entrance_end;
  coord_struct o = particle(v_test);
  o.spin = {0, 0, 1};
  bend_edge_kick(b, param, leaving_edge, o, nullptr, false, true);
  EXPECT_EQ(o.vec, v_test);
  EXPECT_EQ(o.spin, (std::array<double, 3>{0, 0, 1}));

  b.value[fringe_at] = both_ends;
  b.value[fringe_type] = 9;
  coord_struct u = particle(v_test);
  bend_edge_kick(b, param, leaving_edge, u);
  EXPECT_NE(captured().find("UNKNOWN FRINGE_TYPE: 9"), std::string::npos);
  // The multipole fringe still acts.
  coord_struct h = particle(v_test);
  hard_multipole_edge_kick(b, param, leaving_edge, h);
  EXPECT_EQ(u.vec, h.vec);
}

TEST_F(EdgeKicks, SadFullOrderIsSoftThenSecondOrderAtEntrance) {
  ele_struct b = make_ele(sbend);
  b.value[g] = 0.5;
  b.value[e1] = 0.1;
  b.value[e2] = 0.1;
  b.value[fint] = 0.5;
  b.value[hgap] = 0.03;
  b.value[fintx] = 0.5;
  b.value[hgapx] = 0.03;
  b.value[fringe_type] = sad_full;
  b.value[higher_order_fringe_type] = none;
  for (int at : {entering_edge, leaving_edge}) {
    coord_struct o = particle(v_test);
    bend_edge_kick(b, param, at, o);
    coord_struct ref = particle(v_test);
    if (at == entering_edge) {
      soft_bend_edge_kick(b, param, at, ref);
      second_order_bend_edge_kick(b, param, at, ref);
    } else {
      second_order_bend_edge_kick(b, param, at, ref);
      soft_bend_edge_kick(b, param, at, ref);
    }
    EXPECT_EQ(o.vec, ref.vec) << at;
  }
}

// --- the dispatcher ---

TEST_F(EdgeKicks, QuadrupoleWithExitFringeOnlyKicksAtExit) {
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = 1.5;
  q.value[fq1] = 0.2;
  q.value[fringe_at] = exit_end;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, q, param, false);
  EXPECT_EQ(o.vec, v_test);
  info.particle_at = leaving_edge;
  apply_element_edge_kick(o, info, q, param, false);
  coord_struct ref = particle(v_test);
  soft_quadrupole_edge_kick(q, param, leaving_edge, ref);
  hard_multipole_edge_kick(q, param, leaving_edge, ref);
  EXPECT_EQ(o.vec, ref.vec);

  // Backwards through the element, the entering edge is the exit end.
  coord_struct b = particle(v_test, -1);
  info.particle_at = entering_edge;
  apply_element_edge_kick(b, info, q, param, false);
  EXPECT_NE(b.vec, v_test);
}

TEST_F(EdgeKicks, SolenoidFringeAtBothEndsWhateverFringeAt) {
  ele_struct s = make_ele(solenoid);
  s.value[bs_field] = 2.0;
  s.value[fringe_at] = no_end;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, s, param, false);
  // Two halves of k = q c B / (4 p0c) at unchanged x, y: px += 2 k y, py -= 2 k x.
  const double k = sim_utils::c_light * 2.0 / (4 * edge_test::p0c_magic);
  EXPECT_NEAR(o.vec[1], 0.002 + 2 * k * -0.02, 1e-17);
  EXPECT_NEAR(o.vec[3], 0.003 - 2 * k * 0.01, 1e-17);
  info.particle_at = leaving_edge;
  apply_element_edge_kick(o, info, s, param, false);
  EXPECT_NEAR(o.vec[1], 0.002, 1e-17);
  EXPECT_NEAR(o.vec[3], 0.003, 1e-17);

  coord_struct n = particle(v_test);
  info.particle_at = entering_edge;
  apply_element_edge_kick(n, info, s, param, false, nullptr, false, std::nullopt, false);
  EXPECT_EQ(n.vec, v_test);
}

TEST_F(EdgeKicks, SpinSwitchLeavesTheOrbitAlone) {
  ele_struct s = make_ele(solenoid);
  s.value[bs_field] = 2.0;
  s.value[spin_fringe_on] = 1;
  const bool saved = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct with_spin = particle(v_test), without = particle(v_test);
  with_spin.spin = without.spin = {1, 0, 0};
  apply_element_edge_kick(with_spin, info, s, param, true);
  apply_element_edge_kick(without, info, s, param, false);
  kesp_com.spin_tracking_on = saved;
  EXPECT_EQ(with_spin.vec, without.vec);
  EXPECT_NE(with_spin.spin, without.spin);
  EXPECT_NEAR(std::hypot(with_spin.spin[0], with_spin.spin[1], with_spin.spin[2]), 1, 1e-15);
}

struct hook_record {
  static inline int calls = 0;
  static void finish(coord_struct& orb, fringe_edge_info_struct&, const ele_struct&, const lat_param_struct&,
                     bool& finished, mat6_t*, bool, std::optional<double>) {
    ++calls;
    orb.vec[0] = 7;
    finished = true;
  }
};

TEST_F(EdgeKicks, HookThatFinishesTakesOverAfterLocationUpdate) {
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = 1.5;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  info.hard_ele = &q;
  info.location = {upstream_end};
  info.hard_location = 0;
  kesp_hooks.apply_element_edge_kick_hook = &hook_record::finish;
  hook_record::calls = 0;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, q, param, false);
  kesp_hooks = kesp_hooks_struct{};
  EXPECT_EQ(hook_record::calls, 1);
  EXPECT_EQ(o.vec[0], 7);
  EXPECT_EQ(o.vec[1], v_test[1]);
  EXPECT_EQ(info.location[0], inside);
}

TEST_F(EdgeKicks, LordEdgeUsesLordKicksAndSlaveGate) {
  ele_struct slave = make_ele(drift, 0.4);
  ele_struct lord = make_ele(quadrupole, 2);
  lord.value[k1] = 1.5;
  fringe_edge_info_struct info;
  info.hard_ele = &lord;
  info.s_edge_body = 0;
  info.location = {upstream_end};
  info.hard_location = 0;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, slave, param, false);
  coord_struct ref = particle(v_test);
  hard_multipole_edge_kick(lord, param, entering_edge, ref);
  soft_quadrupole_edge_kick(lord, param, entering_edge, ref);
  EXPECT_EQ(o.vec, ref.vec);
  EXPECT_EQ(info.location[0], inside);

  // The slave's FRINGE_AT closes the exit: no kick, but the location moves on.
  slave.value[fringe_at] = entrance_end;
  info.particle_at = leaving_edge;
  coord_struct e = particle(v_test);
  apply_element_edge_kick(e, info, slave, param, false);
  EXPECT_EQ(e.vec, v_test);
  EXPECT_EQ(info.location[0], downstream_end);
}

TEST_F(EdgeKicks, NonStandardFieldGetsOnlyThePotentialStep) {
  // A quadrupole tracked by Runge-Kutta with a field of its own (here none:
  // no potential either) gets none of its standard fringe kicks.
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = 1.5;
  q.field_calc = no_field;
  q.tracking_method = runge_kutta;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, q, param, false);
  EXPECT_EQ(o.vec, v_test);
  EXPECT_TRUE(lines().empty()) << captured();
}

TEST_F(EdgeKicks, ElectrostaticStepNeedsALength) {
  ele_struct sep = make_ele(elseparator, 0);
  sep.value[hkick] = 1e-3;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, sep, param, false);
  EXPECT_EQ(o.vec, v_test);
  for (double c : o.vec) EXPECT_TRUE(std::isfinite(c));
}

TEST_F(EdgeKicks, ElectricMultipoleFringeIsThePotentialStep) {
  // An electric quadrupole: phi = -b1 (x^2 - y^2) / 2, energy change -q s_e phi.
  ele_struct q = make_ele(quadrupole);
  q.b_pole_elec = pole_array{};
  q.a_pole_elec = pole_array{};
  (*q.b_pole_elec)[1] = 1e6;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, q, param, false);
  const double m = sim_utils::mass_of(sim_utils::antimuon), pc0 = edge_test::p0c_magic * 1.01;
  const double e_new = std::sqrt(pc0 * pc0 + m * m) + 1e6 * (1e-4 - 4e-4) / 2;
  EXPECT_NEAR(o.vec[5], std::sqrt(e_new * e_new - m * m) / edge_test::p0c_magic - 1, 1e-15);
  EXPECT_EQ(o.vec[0], v_test[0]);
  info.particle_at = leaving_edge;
  apply_element_edge_kick(o, info, q, param, false);
  EXPECT_NEAR(o.vec[5], v_test[5], 1e-15);
}

TEST_F(EdgeKicks, ElectronGunEntranceFaceHasNoKick) {
  // Reaching the RF edge here would need the field and the coupler kick.
  ele_struct gun = make_ele(e_gun);
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  apply_element_edge_kick(o, info, gun, param, false);
  EXPECT_EQ(o.vec, v_test);
}

TEST_F(EdgeKicks, RfEdgeKickFromLongitudinalField) {
  // The focusing of the face from E_z just inside it, then nothing from a
  // coupler of zero strength.
  ele_struct cav = make_ele(lcavity);
  cav.value[gradient] = 1e7;
  cav.value[rf_frequency] = 1.3e9;
  fringe_edge_info_struct info;
  info.particle_at = entering_edge;
  coord_struct o = particle(v_test);
  coord_struct probe = o;
  em_field_struct f;
  em_field_calc(cav, param, kesp_com.significant_length / 10, probe, true, f);
  apply_element_edge_kick(o, info, cav, param, false);
  const double gk = 1 / (2 * edge_test::p0c_magic);
  EXPECT_NEAR(o.vec[1], 0.002 + gk * (-f.E[2] * 0.01 + sim_utils::c_light * f.B[2] * -0.02), 1e-15);
  EXPECT_NEAR(o.vec[3], 0.003 + gk * (-f.E[2] * -0.02 - sim_utils::c_light * f.B[2] * 0.01), 1e-15);
}

// --- next fringe edge ---

TEST_F(EdgeKicks, NextEdgeWalksThroughAPlainElement) {
  ele_struct q = make_ele(quadrupole, 1);
  q.value[l_hard_edge] = 1;  // as the bookkeeper sets it: no hard-edge length of its own
  q.s_start = 10;
  coord_struct o = particle(v_test);
  o.s = 10;
  o.location = upstream_end;
  fringe_edge_info_struct info;
  double s_edge = -1;
  calc_next_fringe_edge(q, s_edge, info, o, true);
  EXPECT_EQ(s_edge, 0);
  EXPECT_EQ(info.particle_at, entering_edge);
  ASSERT_EQ(info.hard_ele, &q);
  apply_element_edge_kick(o, info, q, param, false);
  EXPECT_EQ(info.location[0], inside);
  calc_next_fringe_edge(q, s_edge, info, o);
  EXPECT_EQ(s_edge, 1);
  EXPECT_EQ(info.particle_at, leaving_edge);
  EXPECT_EQ(info.ds_edge, 1);
  apply_element_edge_kick(o, info, q, param, false);
  EXPECT_EQ(info.location[0], downstream_end);
  calc_next_fringe_edge(q, s_edge, info, o);
  EXPECT_EQ(s_edge, 1);
  EXPECT_EQ(info.hard_ele, nullptr);
  EXPECT_EQ(info.particle_at, 1);
}

TEST_F(EdgeKicks, NextEdgeFromInsideAHardEdgeRegion) {
  const bool saved = kesp_com.use_hard_edge_drifts;
  kesp_com.use_hard_edge_drifts = true;
  ele_struct s = make_ele(solenoid, 1);
  s.value[l_hard_edge] = 0.6;
  coord_struct o = particle(v_test);
  o.s = 0.4;
  o.location = inside;
  fringe_edge_info_struct info;
  double s_edge = -1;
  calc_next_fringe_edge(s, s_edge, info, o, true);
  EXPECT_EQ(info.location[0], inside);
  EXPECT_NEAR(s_edge, 0.8, 1e-15);
  EXPECT_EQ(info.particle_at, leaving_edge);
  EXPECT_NEAR(info.ds_edge, 0.4, 1e-15);

  // Backwards from the downstream end the first edge is the one at 0.8.
  coord_struct b = particle(v_test, -1);
  b.s = 1;
  b.location = downstream_end;
  calc_next_fringe_edge(s, s_edge, info, b, true);
  EXPECT_NEAR(s_edge, 0.8, 1e-15);
  EXPECT_EQ(info.particle_at, entering_edge);
  kesp_com.use_hard_edge_drifts = saved;
}

TEST_F(EdgeKicks, NextEdgeOfPatchAndReversedElement) {
  ele_struct p = make_ele(patch, 0.5);
  fringe_edge_info_struct info;
  info.location = {inside};
  info.s_edge_body = 0.25;
  coord_struct o = particle(v_test);
  double s_edge = -1;
  calc_next_fringe_edge(p, s_edge, info, o);
  EXPECT_EQ(s_edge, 0);
  EXPECT_EQ(info.s_edge_body, 0.25);
  EXPECT_EQ(info.location, std::vector<int>{inside});

  // Reversed: the edge found in lab s is given in body coordinates.
  const bool saved = kesp_com.use_hard_edge_drifts;
  kesp_com.use_hard_edge_drifts = true;
  ele_struct s = make_ele(solenoid, 1);
  s.value[l_hard_edge] = 0.6;
  s.value[bs_field] = 1;
  s.orientation = -1;
  coord_struct r = particle(v_test);
  r.s = 0.1;
  r.location = inside;
  calc_next_fringe_edge(s, s_edge, info, r, true);
  kesp_com.use_hard_edge_drifts = saved;
  EXPECT_NEAR(s_edge, 1 - 0.2, 1e-15);
  EXPECT_NEAR(info.s_edge_body, 0.8, 1e-15);
  EXPECT_NEAR(info.ds_edge, -0.1, 1e-15);
}

TEST_F(EdgeKicks, NextEdgeOfASuperSlaveComesFromItsLords) {
  // Slave E2 (s 1..2) under lord A over E1..E2 (s 0..2) and lord B over
  // E2..E3 (s 1..3).
  lat_struct lat;
  kesp_nav_test::make_line(lat, 3);
  const int ia = kesp_nav_test::add_lord(lat, "A", quadrupole, super_lord,
                                         {kesp_nav_test::at(1), kesp_nav_test::at(2)}, super_slave);
  const int ib = kesp_nav_test::add_lord(lat, "B", quadrupole, super_lord,
                                         {kesp_nav_test::at(2), kesp_nav_test::at(3)}, super_slave);
  for (int ix : {ia, ib}) {
    lat.ele[static_cast<std::size_t>(ix)].value[l] = 2;
    lat.ele[static_cast<std::size_t>(ix)].value[l_hard_edge] = 2;
  }
  const ele_struct& slave = lat.ele[2];
  const ele_struct* lord_a = &lat.ele[static_cast<std::size_t>(ia)];
  const ele_struct* lord_b = &lat.ele[static_cast<std::size_t>(ib)];
  coord_struct o = particle(v_test);
  o.s = 1;
  o.location = upstream_end;
  fringe_edge_info_struct info;
  double s_edge = 0;

  struct step {
    double s_edge;
    const ele_struct* hard;
    int at;
    double s_body;
  };
  const step expected[] = {
      // Lord A's entrance, behind the particle, lies in the piece before.
      {0, lord_b, entering_edge, 0},
      {1, lord_a, leaving_edge, 2},
      {1, nullptr, 1, 0},
  };
  calc_next_fringe_edge(slave, s_edge, info, o, true);
  ASSERT_EQ(info.location.size(), 2u);
  for (const step& e : expected) {
    EXPECT_NEAR(s_edge, e.s_edge, 1e-15);
    EXPECT_EQ(info.hard_ele, e.hard);
    EXPECT_EQ(info.particle_at, e.at);
    if (e.hard == nullptr) break;
    EXPECT_NEAR(info.s_edge_body, e.s_body, 1e-15);
    // What the edge kick does to the lord's location entry.
    info.location[static_cast<std::size_t>(info.hard_location)] = e.at == entering_edge ? inside : downstream_end;
    calc_next_fringe_edge(slave, s_edge, info, o);
  }
}

TEST_F(EdgeKicks, ConfusedInitialLocationIsReported) {
  ele_struct q = make_ele(quadrupole, 1);
  coord_struct o = particle(v_test);
  o.location = downstream_end;
  fringe_edge_info_struct info;
  double s_edge = -1;
  calc_next_fringe_edge(q, s_edge, info, o, true);
  EXPECT_NE(captured().find("CONFUSED FORWARD DIRECTION INITIALIZATION!"), std::string::npos);
  EXPECT_NE(captured().find("calc_next_finge_edge"), std::string::npos);
}

}  // namespace
