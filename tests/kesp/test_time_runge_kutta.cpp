// Runge-Kutta tracking in time: the same exit as the integration in s, the
// momentum kept in a magnetic field, a particle that turns back, spin
// precession at omega_a, and the stop times of the periodic kick hook.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "kesp/modules/time_tracker_mod.hpp"
#include "test_runge_kutta_fixtures.hpp"

using namespace kesp;
using namespace rk_test;

namespace {

class TimeRungeKutta : public Fixture {
protected:
  lat_param_struct param = muon_param();

  // o (s-based, at the entrance) through ele in time; momentum magnitude in
  // time form at the exit in *p_exit.
  bool track_in_time(coord_struct& o, ele_struct& ele, double* p_exit = nullptr) {
    ele.tracking_method = time_runge_kutta;
    double z = 0;
    convert_particle_coordinates_s_to_t(o, 0, ele.orientation, &z);
    bool err = true;
    odeint_kesp_time(o, z, ele, param, 1, o.t, err);
    const auto& v = o.vec;
    if (p_exit != nullptr) *p_exit = std::sqrt(v[1] * v[1] + v[3] * v[3] + v[5] * v[5]);
    convert_particle_coordinates_t_to_s(o, z, ele);
    return err;
  }
};

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(TimeRungeKutta, ExitAgreesWithTrackingInS) {
  test_field.B = {0, b_ring, 0};
  test_field.gradient = 6;
  ele_struct ele = make_ele(1.0);
  const coord_struct start = make_muon({1e-3, 8e-3, -2e-3, 3e-3, 0, 2e-3});

  coord_struct in_s = start;
  bool err = true;
  odeint_kesp(in_s, ele, param, 0, 1, err);
  ASSERT_FALSE(err);

  coord_struct in_t = start;
  double p_exit = 0;
  ASSERT_FALSE(track_in_time(in_t, ele, &p_exit));
  EXPECT_EQ(in_t.state, alive);
  EXPECT_EQ(in_t.location, downstream_end);
  EXPECT_EQ(in_t.direction, 1);
  EXPECT_TRUE(lines().empty());
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(in_t.vec[i], in_s.vec[i], 1e-9) << i;
  EXPECT_NEAR(in_t.t, in_s.t, 1e-9 / c_light);
  EXPECT_NEAR(in_t.s, 1, 1e-11);
  EXPECT_NEAR(p_exit / (p0c_magic * (1 + start.vec[5])), 1, 1e-12);
}

// rho = 0.2 m in a 1 m element: half a circle brings the particle back out of
// the entrance, 2 rho to the side, after pi rho / v.
TEST_F(TimeRungeKutta, TurnedBackParticleLeavesUpstream) {
  const double rho = 0.2;
  test_field.B = {0, p0c_magic / (c_light * rho), 0};
  ele_struct ele = make_ele(1.0);
  coord_struct o = make_muon({0.01, 0, 0, 0, 0, 0});
  o.t = 2e-9;
  const coord_struct start = o;
  ASSERT_FALSE(track_in_time(o, ele));
  EXPECT_EQ(o.state, alive);
  EXPECT_EQ(o.location, upstream_end);
  EXPECT_EQ(o.direction, -1);
  EXPECT_NEAR(o.vec[0], 0.01 - 2 * rho, 1e-9);
  EXPECT_NEAR(o.vec[1], 0, 1e-9);
  EXPECT_NEAR(o.t - start.t, std::numbers::pi * rho / (start.beta * c_light), 1e-9 / c_light);
  EXPECT_NEAR(o.s, 0, 1e-11);
}

// omega_a = a q B / m for a mu+ in 1.4513 T.
TEST_F(TimeRungeKutta, SpinOutrunsMomentumAtOmegaA) {
  kesp_com.spin_tracking_on = true;
  test_field.B = {0, b_ring, 0};
  ele_struct ele = make_ele(1.0);
  coord_struct o = make_muon();
  o.spin = {0, 0, 1};
  ASSERT_FALSE(track_in_time(o, ele));
  const double bend = std::atan2(o.vec[1], std::sqrt(1 - o.vec[1] * o.vec[1]));
  EXPECT_NEAR(std::atan2(o.spin[0], o.spin[2]) - bend, -1.43934114e6 * o.t, 1e-9);
  EXPECT_NEAR(o.spin[0] * o.spin[0] + o.spin[2] * o.spin[2], 1, 1e-14);
}

// A Patch of no length whose entrance plane lies 1 cm upstream of its exit:
// the steps may not be capped by a share of its length.
TEST_F(TimeRungeKutta, ZeroLengthPatchIsCrossed) {
  ele_struct ele = make_ele(0);
  ele.key = patch;
  ele.tracking_method = time_runge_kutta;
  coord_struct o = make_muon({0, 1e-3, 0, 0, 0, 0});
  double z = 0;
  convert_particle_coordinates_s_to_t(o, -0.01, 1, &z);
  bool err = true;
  odeint_kesp_time(o, z, ele, param, 1, 0, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(o.state, alive);
  EXPECT_EQ(o.location, downstream_end);
  EXPECT_NEAR(o.vec[4], 0, 1e-11);
  EXPECT_NEAR(o.vec[0], 0.01 * 1e-3 / std::sqrt(1 - 1e-6), 1e-12);
}

struct wall_record {
  int n = 0;
  double s = 0, x = 0, px = 0;
};
wall_record wall_hits;

// The hook sees the particle in s-based form.
void wall_hook(coord_struct& orb, const ele_struct&, double s) {
  ++wall_hits.n;
  wall_hits.s = s;
  wall_hits.x = orb.vec[0];
  wall_hits.px = orb.vec[1];
}

// Field-free 3 m, x limits +-0.02, px 0.01: the wall is met at
// s = 0.02 sqrt(1 - 1e-4) / 0.01, and the particle stops there.
TEST_F(TimeRungeKutta, WallCrossingFoundAndHandedToTheHook) {
  wall_hits = wall_record{};
  kesp_hooks.wall_hit_handler_custom = &wall_hook;
  ele_struct ele = make_ele(3);
  ele.aperture_at = continuous;
  ele.aperture_type = rectangular;
  ele.value[x1_limit] = ele.value[x2_limit] = 0.02;
  coord_struct o = make_muon({0, 0.01, 0, 0, 0, 0});
  ASSERT_FALSE(track_in_time(o, ele));
  EXPECT_EQ(wall_hits.n, 1);
  EXPECT_NEAR(wall_hits.s, 1.9998999975, 1e-9);
  EXPECT_NEAR(wall_hits.x, 0.02, 1e-9);
  EXPECT_NEAR(wall_hits.px, 0.01, 1e-15);
  EXPECT_EQ(o.state, lost);
  EXPECT_EQ(o.location, inside);
}

struct kick_record {
  int n = 0;
  double stop = 0;      // stop time asked for at the start, relative to t0
  double t_called = 0;  // time of the call at the stop time
  double t_stop = 0;
};
kick_record kicks;

// At the start asks to be called at kicks.stop; then gives px a kick of
// 1e-3 P0C.
void kick_hook(coord_struct& orbit, double&, const ele_struct&, const lat_param_struct&, double& stop_time,
               bool init_needed) {
  ++kicks.n;
  if (init_needed) {
    stop_time = orbit.t + kicks.stop;
    kicks.t_stop = stop_time;
    return;
  }
  kicks.t_called = orbit.t;
  orbit.vec[1] += 1e-3 * p0c_magic;
  stop_time = real_garbage;
}

// Field free, 1 m: a kick half way puts x at 0.5 px at the exit; a stop time
// in the past is reported and dropped.
TEST_F(TimeRungeKutta, PeriodicHookStopsAtItsTime) {
  for (bool past : {false, true}) {
    SCOPED_TRACE(past);
    sim_utils::out_io_buffer_reset();
    kesp_hooks.time_runge_kutta_periodic_kick_hook = &kick_hook;
    ele_struct ele = make_ele(1.0);
    coord_struct o = make_muon();
    const double transit = 1 / (o.beta * c_light);
    kicks = kick_record{};
    kicks.stop = past ? -0.1 * transit : 0.5 * transit;
    ASSERT_FALSE(track_in_time(o, ele));
    EXPECT_EQ(o.location, downstream_end);
    EXPECT_EQ(contains(captured(), "STOP_TIME FROM TIME_RUNGE_KUTTA_PERIODIC_KICK_HOOK IS IN THE PAST!"), past);
    if (past) {
      EXPECT_EQ(kicks.n, 1);
      EXPECT_NEAR(o.vec[0], 0, 1e-15);
    } else {
      EXPECT_EQ(kicks.n, 2);
      EXPECT_NEAR(kicks.t_called, kicks.t_stop, kesp_com.significant_length / c_light);
      EXPECT_NEAR(o.vec[1], 1e-3, 1e-15);
      EXPECT_NEAR(o.vec[0], 0.5e-3, 1e-9);
    }
  }
}

}  // namespace
