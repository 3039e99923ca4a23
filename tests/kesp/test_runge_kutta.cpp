// Runge-Kutta tracking in s: the equations of motion against closed forms
// (uniform fields) and against GSL's rk8pd (quadrupole), retracing, spin
// precession, the transfer matrix, the wall-crossing search and the ways a
// step or a whole track gives up.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/track_records.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "test_runge_kutta_fixtures.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;
using namespace rk_test;

namespace {

class RungeKutta : public Fixture {
protected:
  lat_param_struct param = muon_param();
};

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Derivatives of the test cases worked by hand.
TEST_F(RungeKutta, KickVectorFieldFreeStraightAndBend) {
  ele_struct straight = make_ele(1);
  const coord_struct on_axis = make_muon();
  rk_vector_t d{};
  bool err = true;
  kick_vector_calc(straight, param, 0.3, on_axis, d, err);
  ASSERT_FALSE(err);
  const double v = on_axis.beta * c_light;
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(d[static_cast<std::size_t>(i)], i == 6 ? 1 / v : 0.0, 1e-20) << i;

  ele_struct bend = make_ele(1);
  bend.key = sbend;
  bend.value[g] = 0.1;
  const coord_struct off = make_muon({0.01, 0, 0, 0, 0, 0});
  kick_vector_calc(bend, param, 0.3, off, d, err);
  ASSERT_FALSE(err);
  EXPECT_NEAR(d[1], 0.1, 1e-15);      // leaves the curved reference line
  EXPECT_NEAR(d[4], -0.001, 1e-15);   // -g x
  EXPECT_NEAR(d[6], 1.001 / v, 1e-20);
}

// Uniform B_y: px falls linearly with k = q c B_y / P0C; x, y, z and t follow
// the helix; py and pz are untouched.
TEST_F(RungeKutta, UniformVerticalFieldFollowsTheHelix) {
  test_field.B = {0, b_ring, 0};
  ele_struct ele = make_ele(1.0);
  coord_struct o = make_muon({1e-3, 0.01, -2e-3, 0.004, 1e-4, 0.002});
  o.t = 1e-8;
  const coord_struct start = o;
  bool err = true;
  odeint_kesp(o, ele, param, 0, 1, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(o.state, alive);
  EXPECT_TRUE(lines().empty());

  // The track ends within 1e-12 m of the exit; where it ended is its lattice s.
  EXPECT_NEAR(o.s, 1.0, 1e-11);
  const double k = c_light * b_ring / p0c_magic;
  const double len = o.s;
  const auto& v0 = start.vec;
  const double p = 1 + v0[5], pt = std::sqrt(p * p - v0[3] * v0[3]);
  const double px1 = v0[1] - k * len;
  const double angle = std::asin(v0[1] / pt) - std::asin(px1 / pt);
  const double path = p * angle / k;
  const double beta0 = ele.value[p0c] / ele.value[e_tot];
  EXPECT_NEAR(o.vec[1], px1, 1e-15);
  EXPECT_NEAR(o.vec[0], v0[0] + (std::sqrt(pt * pt - px1 * px1) - std::sqrt(pt * pt - v0[1] * v0[1])) / k, 1e-9);
  EXPECT_NEAR(o.vec[2], v0[2] + v0[3] * angle / k, 1e-9);
  EXPECT_NEAR(o.vec[4], v0[4] + len * start.beta / beta0 - path, 1e-9);
  EXPECT_NEAR(o.t, start.t + path / (start.beta * c_light), 1e-9 / c_light);
  EXPECT_EQ(o.vec[3], v0[3]);
  EXPECT_EQ(o.vec[5], v0[5]);
  EXPECT_EQ(o.beta, start.beta);
}

// The same equations in their textbook form for GSL: state x, px, y, py, z, t.
struct quad_system {
  double kc;     // c q / P0C, 1/(T m)
  double grad;   // T/m
  double p;      // 1 + pz
  double beta;   // of the particle
  double beta0;  // of the reference
};

int quad_rhs(double, const double y[], double f[], void* params) {
  const auto& q = *static_cast<const quad_system*>(params);
  const double ps = std::sqrt(q.p * q.p - y[1] * y[1] - y[3] * y[3]);
  const double bx = q.grad * y[2], by = q.grad * y[0];
  f[0] = y[1] / ps;
  f[1] = -q.kc * by;
  f[2] = y[3] / ps;
  f[3] = q.kc * bx;
  f[4] = q.beta / q.beta0 - q.p / ps;
  f[5] = q.p / (ps * q.beta * c_light);
  return GSL_SUCCESS;
}

TEST_F(RungeKutta, QuadrupoleAgreesWithGslRk8pd) {
  test_field.gradient = 20;
  ele_struct ele = make_ele(0.5);
  coord_struct o = make_muon({3e-3, 2e-3, -2e-3, 1e-3, 0, 2e-3});
  const coord_struct start = o;
  bool err = true;
  odeint_kesp(o, ele, param, 0, 0.5, err);
  ASSERT_FALSE(err);

  quad_system q{c_light / p0c_magic, 20, 1 + start.vec[5], start.beta, ele.value[p0c] / ele.value[e_tot]};
  gsl_odeiv2_system sys{quad_rhs, nullptr, 6, &q};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-6, 1e-13, 1e-13);
  double y[6] = {start.vec[0], start.vec[1], start.vec[2], start.vec[3], start.vec[4], start.t};
  double s = 0;
  ASSERT_EQ(gsl_odeiv2_driver_apply(d, &s, 0.5, y), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);

  for (int i = 0; i < 5; ++i) EXPECT_NEAR(o.vec[static_cast<std::size_t>(i)], y[i], 1e-9) << i;
  EXPECT_EQ(o.vec[5], start.vec[5]);
  EXPECT_NEAR(o.t, y[5], 1e-9 / c_light);
}

// Reversing the velocity and the field sends a particle back along its path;
// the backward particle runs against the element from s = L to 0.
TEST_F(RungeKutta, ReversedParticleRetracesItsPath) {
  test_field.B = {0, 0.5, 0};
  test_field.gradient = 8;
  ele_struct ele = make_ele(1.0);
  coord_struct o = make_muon({2e-3, 5e-3, 1e-3, -3e-3, 0, 1e-3});
  const coord_struct start = o;
  bool err = true;
  odeint_kesp(o, ele, param, 0, 1, err);
  ASSERT_FALSE(err);

  coord_struct r = o;
  r.direction = -1;
  r.location = downstream_end;
  r.vec[1] = -o.vec[1];
  r.vec[3] = -o.vec[3];
  test_field.B = {0, -0.5, 0};
  test_field.gradient = -8;
  odeint_kesp(r, ele, param, 1, 0, err);
  ASSERT_FALSE(err);
  EXPECT_NEAR(r.vec[0], start.vec[0], 1e-9);
  EXPECT_NEAR(r.vec[1], -start.vec[1], 1e-9);
  EXPECT_NEAR(r.vec[2], start.vec[2], 1e-9);
  EXPECT_NEAR(r.vec[3], -start.vec[3], 1e-9);
  EXPECT_NEAR(r.t - o.t, o.t - start.t, 1e-9 / c_light);
  EXPECT_NEAR(r.s, 0, 1e-12);
}

// The spin of a mu+ turns faster than its momentum by a gamma times the bend.
TEST_F(RungeKutta, SpinOutrunsMomentumByAGamma) {
  kesp_com.spin_tracking_on = true;
  test_field.B = {0, b_ring, 0};
  ele_struct ele = make_ele(1.0);
  coord_struct o = make_muon();
  o.spin = {0, 0, 1};
  bool err = true;
  odeint_kesp(o, ele, param, 0, 1, err);
  ASSERT_FALSE(err);
  const double bend = std::atan2(o.vec[1], std::sqrt(1 - o.vec[1] * o.vec[1]));
  const double spin_angle = std::atan2(o.spin[0], o.spin[2]);
  EXPECT_NEAR(bend, -std::asin(c_light * b_ring / p0c_magic), 1e-12);
  EXPECT_NEAR(spin_angle - bend, 0.0341654822 * bend, 1e-9);
  EXPECT_NEAR(o.spin[1], 0, 1e-15);
  EXPECT_NEAR(o.spin[0] * o.spin[0] + o.spin[2] * o.spin[2], 1, 1e-14);
}

// A positron in a muon ring: velocities follow its own mass. Energy grows
// linearly in a uniform E_s, and the flight time is (pc_1 - pc_0) / (q E c).
TEST_F(RungeKutta, AcceleratedParticleUsesItsOwnSpecies) {
  const double p0c_e = 1e6, e_s = 1e6, len = 0.1;
  test_field.E = {0, 0, e_s};
  ele_struct ele = make_ele(len, p0c_e, sim_utils::positron);
  coord_struct o = tracking_test::make_particle(sim_utils::positron, p0c_e);
  bool err = true;
  odeint_kesp(o, ele, param, 0, len, err);
  ASSERT_FALSE(err);
  const double m = sim_utils::mass_of(sim_utils::positron);
  const double e1 = std::sqrt(p0c_e * p0c_e + m * m) + e_s * len;
  const double pc1 = std::sqrt(e1 * e1 - m * m);
  EXPECT_NEAR(o.vec[5], pc1 / p0c_e - 1, 1e-9);
  EXPECT_NEAR(o.t, (pc1 - p0c_e) / (e_s * c_light), 1e-9 * len / c_light);
  // beta is its own species' at its own pz, and within what pz's bound
  // allows of the closed form: d beta / d pz = p0c m^2 / E^3.
  const double pc = (1 + o.vec[5]) * p0c_e;
  EXPECT_NEAR(o.beta, pc / std::sqrt(pc * pc + m * m), 1e-15);
  EXPECT_NEAR(o.beta, pc1 / e1, 1e-9 * p0c_e * m * m / (e1 * e1 * e1));
}

// z moves with beta (d ln z / ds = d ln beta / ds), so a z far out keeps
// z / beta through an accelerating field; the term's product must not
// overflow on the way where its value is finite.
TEST_F(RungeKutta, FarOutZFollowsBetaThroughAnAcceleratingField) {
  const double e_s = 1e7, len = 0.1, z0 = 1e300;
  test_field.E = {0, 0, e_s};
  ele_struct ele = make_ele(len);
  coord_struct o = make_muon({0, 0, 0, 0, z0, 0});
  const double beta0 = o.beta;
  bool err = true;
  odeint_kesp(o, ele, param, 0, len, err);
  ASSERT_FALSE(err);
  ASSERT_TRUE(std::isfinite(o.vec[4]));
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  const double pc = (1 + o.vec[5]) * o.p0c;
  EXPECT_NEAR(o.vec[5], std::sqrt(std::pow(std::hypot(o.p0c, m) + e_s * len, 2) - m * m) / o.p0c - 1, 1e-9);
  EXPECT_NEAR(o.vec[4] / z0, pc / std::hypot(pc, m) / beta0, 1e-9);
}

// The carried matrix is the Jacobian of the whole track, and symplectic.
TEST_F(RungeKutta, MatrixIsTheJacobianOfTheTrack) {
  test_field.B = {0, 0.3, 0};
  test_field.gradient = 15;
  ele_struct ele = make_ele(0.6);
  ele.tracking_method = fixed_step_runge_kutta;
  ele.value[ds_step] = 0.02;
  const coord_struct start = make_muon({1e-3, -2e-3, 2e-3, 1e-3, 0, 1e-3});
  coord_struct o = start;
  mat6_t m = tracking_test::unit6();
  bool err = true;
  odeint_kesp(o, ele, param, 0, 0.6, err, nullptr, &m, true);
  ASSERT_FALSE(err);
  const mat6_t jac = tracking_test::jacobian(
      start,
      [&](coord_struct& p) {
        bool e = true;
        odeint_kesp(p, ele, param, 0, 0.6, e);
      },
      1e-5);
  tracking_test::expect_mat_near(m, jac, 1e-7);
  EXPECT_NEAR(tracking_test::det6(m), 1, 1e-8);
}

struct wall_record {
  int n = 0;
  double s = 0, x = 0;
  bool revive = false;
};
wall_record wall_hits;

void wall_hook(coord_struct& orb, const ele_struct&, double s) {
  ++wall_hits.n;
  wall_hits.s = s;
  wall_hits.x = orb.vec[0];
  EXPECT_NE(orb.state, alive);
  EXPECT_EQ(orb.location, inside);
  if (wall_hits.revive) orb.state = alive;
}

// Field-free 3 m, x limits +-0.02, x' = px / sqrt(1 - px^2): the wall is met
// at s = 0.02 sqrt(1 - 1e-4) / 0.01.
TEST_F(RungeKutta, WallCrossingFoundAndHandedToTheHook) {
  struct row {
    int aperture_at;
    bool revive;
    bool reaches_end;
    bool message;
  };
  for (const row& c : {row{continuous, false, false, false}, row{wall_transition, true, true, false},
                       row{continuous, true, false, true}}) {
    SCOPED_TRACE(c.aperture_at);
    sim_utils::out_io_buffer_reset();
    wall_hits = wall_record{};
    wall_hits.revive = c.revive;
    kesp_hooks.wall_hit_handler_custom = &wall_hook;
    ele_struct ele = make_ele(3);
    ele.aperture_at = c.aperture_at;
    ele.aperture_type = rectangular;
    ele.value[x1_limit] = ele.value[x2_limit] = 0.02;
    coord_struct o = make_muon({0, 0.01, 0, 0, 0, 0});
    bool err = true;
    odeint_kesp(o, ele, param, 0, 3, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(wall_hits.n, 1);
    EXPECT_NEAR(wall_hits.s, 1.9998999975, 1e-9);
    EXPECT_NEAR(wall_hits.x, 0.02, 1e-9);
    EXPECT_GT(wall_hits.x, 0.02);
    if (c.reaches_end) {
      EXPECT_EQ(o.state, alive);
      EXPECT_NEAR(o.vec[0], 0.03 / std::sqrt(1 - 1e-4), 1e-9);
      EXPECT_NEAR(o.s, 3, 1e-11);
    } else {
      EXPECT_LT(o.vec[0], 0.0200001);
    }
    EXPECT_EQ(contains(captured(), "CUSTOM CODE IS KEEPING A PARTICLE ALIVE ACCROSS A BOUNDARY!"), c.message);
  }
}

// Wall_Transition: a step that leaves the aperture through y while still
// outside it in x has no crossing to search for; the step stands, and the
// hook gets the particle where the step ended.
TEST_F(RungeKutta, WallSearchWithoutBracketKeepsTheStep) {
  wall_hits = wall_record{};
  kesp_hooks.wall_hit_handler_custom = &wall_hook;
  ele_struct ele = make_ele(1);
  ele.aperture_at = wall_transition;
  ele.aperture_type = rectangular;
  ele.value[x1_limit] = ele.value[x2_limit] = ele.value[y1_limit] = ele.value[y2_limit] = 0.02;
  coord_struct o = make_muon({0.03, -0.01, 0.0199, 0.01, 0, 0});
  bool err = true;
  odeint_kesp(o, ele, param, 0, 1, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(wall_hits.n, 1);
  EXPECT_NE(o.state, alive);
  EXPECT_GT(o.vec[0], 0.02);
  EXPECT_GT(o.vec[2], 0.02);
  EXPECT_NEAR(wall_hits.s, o.s, 1e-11);  // body s runs ahead by the edge tolerance
  EXPECT_NEAR(o.vec[2] - 0.0199, 0.01 * (0.03 - o.vec[0]) / 0.01, 1e-12);
}

// A field that cannot be computed beyond 0.5 m ends the track there: the
// adaptive step shrinks below 1 mm first; the fixed step gives up at once
// instead of passing the failure off as a step taken.
TEST_F(RungeKutta, FieldFailureMarksTheParticleLost) {
  for (int method : {runge_kutta, fixed_step_runge_kutta}) {
    SCOPED_TRACE(method);
    sim_utils::out_io_buffer_reset();
    test_field.fail_beyond = 0.5;
    ele_struct ele = make_ele(1);
    ele.tracking_method = method;
    ele.value[ds_step] = 0.01;
    coord_struct o = make_muon({0, 1e-3, 0, 0, 0, 0});
    bool err = false;
    odeint_kesp(o, ele, param, 0, 1, err);
    EXPECT_TRUE(err);
    EXPECT_EQ(o.state, lost);
    EXPECT_LE(o.s, 0.5 + 1e-12);
    EXPECT_GT(o.s, 0.49);
    EXPECT_TRUE(contains(captured(), "Problem with field calc. Tracked particle will be marked as dead."));
  }
}

// Out of steps: a particle with a modest angle is reported and lost; one at a
// steep angle is marked lost in z without a word.
TEST_F(RungeKutta, StepLimitEndsTheTrack) {
  kesp_com.max_num_runge_kutta_step = 3;
  for (double px : {1e-3, 0.95}) {
    SCOPED_TRACE(px);
    sim_utils::out_io_buffer_reset();
    ele_struct ele = make_ele(1);
    coord_struct o = make_muon({0, px, 0, 0, 0, 0});
    bool err = true;
    odeint_kesp(o, ele, param, 0, 1, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(o.state, px < 0.9 ? lost : lost_z_aperture);
    EXPECT_EQ(contains(captured(), "STEP SIZE IS TOO SMALL OR TOO MANY STEPS WHILE TRACKING THROUGH: RK_ELE"),
              px < 0.9);
  }
}

// A field that jumps across x (E_x of 1e6 V/m below x = 1 cm, none beyond):
// the step across the jump must be some 5e-9 m to meet the default
// tolerances, below FATAL_DS_ADAPTIVE_TRACKING, and the steps grow back
// after it. The particle crosses and keeps the energy law: the field's work
// q E_x (x_edge - x0), to the tolerance on pz; beyond, px is kept. At 1e-12
// and 1e-13 the step across falls to the resolution of s near 1 m, where x
// moves less than its ulp a step: it is taken there.
TEST_F(RungeKutta, JumpOfTheFieldAcrossXIsCrossed) {
  ASSERT_EQ(kesp_com.min_ds_adaptive_tracking, 0.0);
  const double e_x = 1e6, x_edge = 0.01;
  test_field.E = {e_x, 0, 0};
  test_field.e_x_below = x_edge;
  const kesp_common_struct defaults;
  const std::array<std::array<double, 2>, 3> tolerances = {
      {{defaults.rel_tol_adaptive_tracking, defaults.abs_tol_adaptive_tracking}, {1e-12, 1e-14}, {1e-13, 1e-15}}};
  for (const auto& [rel, abs_tol] : tolerances) {
    for (double x0 : {0.0, 0.005}) {
      kesp_com.rel_tol_adaptive_tracking = rel;
      kesp_com.abs_tol_adaptive_tracking = abs_tol;
      SCOPED_TRACE(std::to_string(x0) + " at " + std::to_string(rel));
      sim_utils::out_io_buffer_reset();
      ele_struct ele = make_ele(2);
      coord_struct o = make_muon({x0, 0.01, 0, 0, 0, 0});
      const double m = sim_utils::mass_of(o.species);
      const double e_start = std::hypot((1 + o.vec[5]) * p0c_magic, m);
      track_struct track;
      bool err = true;
      odeint_kesp(o, ele, param, 0, 2, err, &track);
      ASSERT_FALSE(err);
      ASSERT_EQ(o.state, alive) << captured();
      EXPECT_EQ(captured(), "");
      ASSERT_GT(o.vec[0], x_edge);
      const double e_end = std::hypot((1 + o.vec[5]) * p0c_magic, m);
      EXPECT_NEAR((e_end - e_start) / p0c_magic, e_x * (x_edge - x0) / p0c_magic, kesp_com.abs_tol_adaptive_tracking);
      // beyond the edge no force: px as it crossed
      for (int i = 0; i <= track.n_pt; ++i) {
        const coord_struct& p = track.pt[static_cast<std::size_t>(i)].orb;
        if (p.vec[0] > x_edge) {
          EXPECT_NEAR(p.vec[1], o.vec[1], 1e-15);
        }
      }
    }
  }
}

// Steps that stay below FATAL_DS_ADAPTIVE_TRACKING over a stretch of the
// path (a field that jumps every nanometre) still end the tracking, long
// before the step limit.
TEST_F(RungeKutta, StepsShortOverAStretchEndTheTrack) {
  test_field.E = {1e6, 0, 0};
  test_field.stripe = std::sqrt(2) * 1e-9;  // no step of round length aliases it
  ele_struct ele = make_ele(1);
  coord_struct o = make_muon({0, 0.01, 0, 0, 0, 0});
  bool err = true;
  odeint_kesp(o, ele, param, 0, 1, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(o.state, lost);
  EXPECT_TRUE(contains(captured(), "STEP SIZE IS TOO SMALL OR TOO MANY STEPS WHILE TRACKING THROUGH: RK_ELE"));
  EXPECT_LT(runge_kutta_com.num_steps_done, kesp_com.max_num_runge_kutta_step / 10);
  EXPECT_LT(o.s, 0.01);
}

// With ds_save 0 every step is saved, from the entrance to just short of the
// exit; s1 = s2 returns at once with the single point.
TEST_F(RungeKutta, TrackRecordHoldsEveryStep) {
  test_field.B = {0, b_ring, 0};
  ele_struct ele = make_ele(1);
  coord_struct o = make_muon();
  track_struct track;
  bool err = true;
  odeint_kesp(o, ele, param, 0, 1, err, &track);
  ASSERT_FALSE(err);
  EXPECT_EQ(track.n_pt, track.n_ok + track.n_bad + 1);
  EXPECT_GT(track.n_ok, 5);
  EXPECT_EQ(track.pt[0].s_body, 0.0);
  EXPECT_NEAR(track.pt[static_cast<std::size_t>(track.n_pt)].s_body, 1, 1e-11);
  for (int i = 1; i <= track.n_pt; ++i)
    EXPECT_GE(track.pt[static_cast<std::size_t>(i)].s_body, track.pt[static_cast<std::size_t>(i - 1)].s_body);

  track_struct short_track;
  coord_struct q = make_muon();
  odeint_kesp(q, ele, param, 0.4, 0.4, err, &short_track);
  EXPECT_FALSE(err);
  EXPECT_EQ(short_track.n_pt, 1);
  EXPECT_EQ(q.vec, make_muon().vec);
}

// The radiation kicks read this switch of the branch parameters.
TEST(LatParam, DampingReversedStartsOffAndTakesPartInComparisons) {
  const lat_param_struct fresh;
  EXPECT_FALSE(fresh.damping_reversed);
  lat_param_struct reversed = fresh;
  reversed.damping_reversed = true;
  EXPECT_FALSE(eq_lat_param(fresh, reversed));
  const lat_param_struct copy = reversed;
  EXPECT_TRUE(copy.damping_reversed);
  EXPECT_TRUE(eq_lat_param(copy, reversed));
}

}  // namespace
