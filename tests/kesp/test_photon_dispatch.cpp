#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/photon/init_a_photon_from_a_photon_init_ele.hpp"
#include "kesp/photon/photon_frame.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double h_bar_c = 1.9732696308605776e-7;

coord_struct photon(double x, double vx, double y, double vy, double energy = 1000) {
  coord_struct p;
  p.vec = {x, vx, y, vy, 0.4, std::sqrt(1 - vx * vx - vy * vy)};
  p.p0c = energy;
  p.state = alive;
  p.field = {1, 0.5};
  p.phase = {0.25, -0.5};
  return p;
}

struct tracked {
  coord_struct end;
  bool err = true;
};

tracked track(const coord_struct& start, const ele_struct& ele) {
  tracked r;
  track1_kesp_photon(start, ele, lat_param_struct{}, r.end, &r.err);
  return r;
}

ele_struct element(int key, double length = 0, double s = 5) {
  ele_struct ele;
  ele.key = key;
  ele.value[l] = length;
  ele.s = s;
  ele.s_start = s - length;
  return ele;
}

}  // namespace

class PhotonDispatch : public test_support::MessageCapture {};

TEST_F(PhotonDispatch, PassiveKeysOnlyZeroZ) {
  for (int key : {marker, photon_fork, fork_k, floor_shift, fiducial, detector, photon_init}) {
    const coord_struct start = photon(0.001, 0.01, 0, 0);
    const tracked r = track(start, element(key));
    EXPECT_FALSE(r.err) << key;
    coord_struct expect = start;
    expect.vec[4] = 0;
    expect.location = downstream_end;
    EXPECT_EQ(r.end, expect) << key;
  }
}

TEST_F(PhotonDispatch, DriftLikeElements) {
  // Length 0: nothing but the phase wrap and s.
  coord_struct start = photon(0.001, 0.01, 0, 0);
  start.phase = {4.0, -0.5};
  tracked r = track(start, element(drift));
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.end.vec[0], 0.001);
  EXPECT_EQ(r.end.vec[4], 0);
  EXPECT_NEAR(r.end.phase[0], 4.0 - 2 * pi, 1e-15);
  EXPECT_EQ(r.end.phase[1], -0.5);
  EXPECT_EQ(r.end.s, 5);

  // Length 2, and the same for a switched-off mirror.
  ele_struct off_mirror = element(mirror, 2);
  off_mirror.is_on = false;
  off_mirror.value[graze_angle] = 0.1;
  ele_struct pipe = element(pipe_k, 2);
  for (const ele_struct* ele : {&pipe, &off_mirror}) {
    const coord_struct s0 = photon(0.001, 0.01, 0, 0);
    r = track(s0, *ele);
    const double vz = s0.vec[5];
    EXPECT_FALSE(r.err);
    EXPECT_NEAR(r.end.vec[0], 0.001 + 0.01 * 2 / vz, 1e-15);
    EXPECT_EQ(r.end.vec[4], 2);
    EXPECT_EQ(r.end.s, 5);
    EXPECT_EQ(r.end.location, downstream_end);
    const double extra = 2 * (1 / vz - 1) * 1000 / h_bar_c;
    EXPECT_NEAR(sim_utils::modulo2(r.end.phase[0] - 0.25 - extra, pi), 0, 1e-6);
  }

  coord_struct back = photon(0, 0, 0, 0);
  back.direction = -1;
  r = track(back, element(drift, 1));
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.end.state, lost_z_aperture);
}

TEST_F(PhotonDispatch, KeyWithoutPhotonTracking) {
  ele_struct ele = element(sbend, 1);
  ele.name = "B1";
  const coord_struct start = photon(0.001, 0.01, 0, 0);
  const tracked r = track(start, ele);
  EXPECT_TRUE(r.err);
  coord_struct expect = start;
  expect.vec[4] = 0;
  EXPECT_EQ(r.end, expect);
  const std::string text = captured();
  EXPECT_NE(text.find("KESP_STANDARD TRACKING_METHOD NOT IMPLMENTED FOR PHOTONS FOR: Sbend"), std::string::npos);
  EXPECT_NE(text.find("FOR ELEMENT: B1"), std::string::npos);
}

TEST_F(PhotonDispatch, PatchAndMatch) {
  ele_struct p = element(patch, 2, 12);
  const tracked r = track(photon(0.001, 0.01, 0, 0), p);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.end.vec[4], 2);
  EXPECT_EQ(r.end.s, 12);

  ele_struct m = element(match);
  m.value[match_end_orbit] = 1;
  for (int i = 0; i < 6; ++i) m.value[x1 + i] = 0.1 * (i + 1);
  const coord_struct start = photon(0.001, 0.01, 0.002, 0);
  const tracked rm = track(start, m);
  EXPECT_FALSE(rm.err);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rm.end.vec[i], 0.1 * (i + 1)) << i;
    EXPECT_EQ(m.value[x0 + i], start.vec[i]) << i;
  }
}

TEST_F(PhotonDispatch, FlatMirrorReflects) {
  const double g = 0.02, theta = 0.001;
  ele_struct m = element(mirror);
  m.value[graze_angle] = g;
  coord_struct start = photon(0, std::sin(theta), 0, 0);
  const tracked r = track(start, m);
  ASSERT_FALSE(r.err);
  // The exit frame turns by 2 g; the photon leaves mirrored about the axis.
  EXPECT_NEAR(r.end.vec[1], -std::sin(theta), 1e-15);
  EXPECT_NEAR(r.end.vec[5], std::cos(theta), 1e-15);
  EXPECT_NEAR(r.end.vec[0], 0, 1e-15);
  EXPECT_NEAR(r.end.field[0], 1, 1e-15);
  EXPECT_NEAR(r.end.field[1], 0.5, 1e-15);
}

TEST_F(PhotonDispatch, CapillaryThroughTheFrame) {
  ele_struct cap = element(capillary, 1, 3);
  cap.value[critical_angle_factor] = 100;
  auto* walls = new wall3d_list(1);
  for (double s : {0.0, 1.0}) {
    wall3d_section_struct sec;
    sec.s = s;
    sec.n_vertex_input = 1;
    sec.v.allocated = true;
    wall3d_vertex_struct v;
    v.radius_x = 0.001;
    sec.v.v.push_back(v);
    bool err = true;
    wall3d_section_initializer(sec, err);
    walls->front().section.allocated = true;
    walls->front().section.v.push_back(sec);
  }
  cap.wall3d.reset(walls);
  bool err = true;
  wall3d_initializer(walls->front(), err);
  ASSERT_FALSE(err);

  tracked r = track(photon(0, 0.01, 0, 0), cap);
  EXPECT_FALSE(r.err);
  EXPECT_NEAR(r.end.vec[1], -0.01, 1e-12);
  EXPECT_EQ(r.end.vec[4], 1);
  EXPECT_EQ(r.end.s, 3);
  EXPECT_EQ(r.end.location, downstream_end);

  cap.value[critical_angle_factor] = 0;
  coord_struct start = photon(0, 0.01, 0, 0);
  start.location = upstream_end;
  r = track(start, cap);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.end.state, lost);
  unlink_wall3d(cap.wall3d);
}

// ----------------------------------------------------------- photon source

class PhotonInit : public test_support::MessageCapture {};

TEST_F(PhotonInit, NarrowSourceAndEnergyLines) {
  struct init_case {
    double e2_probability, relative;
    double energy;
  };
  for (const init_case c : {init_case{0, 0, 5000}, init_case{0, 1, 5100}, init_case{1, 0, 7000}}) {
    for (double dist : {1.0, 2.0}) {
      ele_struct ele = element(photon_init, 0, 4);
      ele.value[spatial_distribution] = dist;
      ele.value[velocity_distribution] = dist;
      ele.value[energy_distribution] = dist;
      ele.value[e_center] = 5000;
      ele.value[e2_center] = 7000;
      ele.value[e2_probability] = c.e2_probability;
      ele.value[e_center_relative_to_ref] = c.relative;
      ele.value[p0c] = 100;
      ele.value[x_offset_tot] = 0.01;
      coord_struct p;
      p.state = alive;
      init_a_photon_from_a_photon_init_ele(ele, lat_param_struct{}, p);
      EXPECT_EQ(p.state, alive);
      EXPECT_EQ(p.p0c, c.energy);
      EXPECT_EQ(p.vec[1], 0);
      EXPECT_EQ(p.vec[5], 1);
      EXPECT_EQ(p.vec[0], 0.01);
      EXPECT_EQ(p.s, 4);
    }
  }
}

TEST_F(PhotonInit, PitchAndSphericalEmission) {
  ele_struct ele = element(photon_init);
  ele.value[spatial_distribution] = 1;
  ele.value[energy_distribution] = 1;
  ele.value[velocity_distribution] = 1;
  ele.value[x_pitch_tot] = 0.02;
  coord_struct p;
  p.state = alive;
  init_a_photon_from_a_photon_init_ele(ele, lat_param_struct{}, p);
  EXPECT_NEAR(p.vec[1], std::sin(0.02), 1e-15);
  EXPECT_NEAR(p.vec[5], std::cos(0.02), 1e-15);

  ele.value[x_pitch_tot] = 0;
  ele.value[velocity_distribution] = 3;
  ele.value[sig_vx] = 5;  // ignored by point emission
  for (int i = 0; i < 10; ++i) {
    coord_struct q;
    q.state = alive;
    q.field = {1, 1};
    init_a_photon_from_a_photon_init_ele(ele, lat_param_struct{}, q);
    EXPECT_NEAR(q.vec[1] * q.vec[1] + q.vec[3] * q.vec[3] + q.vec[5] * q.vec[5], 1, 1e-14);
    EXPECT_GE(q.vec[5], 0);
    EXPECT_NEAR(q.field[0], 1, 1e-15);
  }
}

TEST_F(PhotonInit, BadDistributionCodes) {
  struct bad_case {
    double spatial, energy;
    const char* text;
  };
  const bad_case cases[] = {
      {2.5, 1, "BAD ELE SPATIAL_DISTRIBUTION: Spherical"},
      {-0.4, 1, "BAD ELE SPATIAL_DISTRIBUTION: GARBAGE!"},
      {7, 1, "BAD ELE SPATIAL_DISTRIBUTION: 7"},
      {1.4, 0, "BAD ELE%VALUE(ENERGY_DISTRIBUTION SETTING: GARBAGE!"},
  };
  for (const bad_case& c : cases) {
    sim_utils::out_io_buffer_reset();
    ele_struct ele = element(photon_init);
    ele.value[spatial_distribution] = c.spatial;
    ele.value[energy_distribution] = c.energy;
    coord_struct p;
    p.state = alive;
    init_a_photon_from_a_photon_init_ele(ele, lat_param_struct{}, p);
    EXPECT_EQ(p.state, lost) << c.text;
    EXPECT_NE(captured().find(c.text), std::string::npos) << captured();
  }
}
