#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/photon/photon_steps.hpp"
#include "lattice_fixtures_edit.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;

coord_struct photon(double x, double vx, double y, double vy, double energy = 1000) {
  coord_struct p;
  p.vec = {x, vx, y, vy, 0, std::sqrt(1 - vx * vx - vy * vy)};
  p.p0c = energy;
  p.state = alive;
  p.field = {1, 1};
  return p;
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A capillary of length 1 m whose wall is a round tube of radius r.
struct round_capillary {
  ele_struct ele;
  explicit round_capillary(double r, std::vector<double> s_sections = {0, 1}) {
    ele.key = capillary;
    ele.value[l] = 1;
    ele.value[critical_angle_factor] = 100;  // 0.1 rad at 1 keV
    auto* walls = new wall3d_list(1);
    wall3d_struct& w = walls->front();
    w.section.allocated = true;
    for (double s : s_sections) {
      wall3d_section_struct sec;
      sec.s = s;
      sec.n_vertex_input = 1;
      sec.v.allocated = true;
      wall3d_vertex_struct v;
      v.radius_x = r;
      sec.v.v.push_back(v);
      bool err = true;
      wall3d_section_initializer(sec, err);
      EXPECT_FALSE(err);
      w.section.v.push_back(sec);
    }
    ele.wall3d.reset(walls);
    bool err = true;
    wall3d_initializer(w, err);
    EXPECT_FALSE(err);
  }
  ~round_capillary() { unlink_wall3d(ele.wall3d); }
};

}  // namespace

TEST(PhotonPatch, ForwardWithoutOffsets) {
  ele_struct ele;
  ele.key = patch;
  ele.value[l] = 2;
  ele.s_start = 10;
  coord_struct p = photon(0.001, 0.01, -0.002, 0.003);
  p.vec[4] = 0.7;
  track_a_patch_photon(ele, p);
  EXPECT_EQ(p.vec[0], 0.001);
  EXPECT_EQ(p.vec[2], -0.002);
  EXPECT_EQ(p.vec[1], 0.01);
  EXPECT_EQ(p.vec[4], 2);
  EXPECT_EQ(p.s, 12);

  // An offset along z is drifted back onto the exit plane.
  ele.value[z_offset] = 0.5;
  coord_struct q = photon(0, 0.01, 0, 0);
  track_a_patch_photon(ele, q);
  EXPECT_NEAR(q.vec[0], 0.5 * 0.01 / q.vec[5], 1e-15);
  EXPECT_EQ(q.vec[4], 2);
}

TEST(PhotonBend, StraightPathToTheExitPlane) {
  const double rho = 10, length = 1, phi = length / rho;
  ele_struct ele;
  ele.key = sbend;
  ele.value[g] = 1 / rho;
  coord_struct p = photon(0, 0, 0, 0);
  track_a_bend_photon(p, ele, length);
  // A tangent line meets the exit plane at radius rho / cos(phi).
  EXPECT_NEAR(p.vec[0], rho / std::cos(phi) - rho, 1e-12);
  EXPECT_NEAR(p.vec[1], std::sin(phi), 1e-14);
  EXPECT_NEAR(p.vec[5], std::cos(phi), 1e-14);
  EXPECT_NEAR(p.t, rho * std::tan(phi) / 299792458.0, 1e-20);
  EXPECT_EQ(p.s, length);
}

TEST(PhotonEmission, TargetFrames) {
  for (const std::array<double, 3> r : {std::array<double, 3>{0, 0, 2}, {0.3, -0.4, 1.2}, {0, 1, 0}}) {
    photon_rot_mat to_target{}, to_ele{};
    target_rot_mats(r, to_target, to_ele);
    const double n = std::sqrt(dot(r, r));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(to_ele[i][2], r[i] / n, 1e-15);
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += to_ele[i][k] * to_target[k][j];
        EXPECT_NEAR(s, i == j ? 1 : 0, 1e-15);
      }
    }
  }
}

TEST(PhotonEmission, ArcWidensTheHeightRange) {
  const double a = 0.3, b = 0.2;
  auto unit = [](double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    return std::array<double, 3>{x / n, y / n, z / n};
  };
  double y_min = 0, y_max = 0, phi_min = 0, phi_max = 0;
  target_min_max_calc(unit(-a, b, 1), unit(a, b, 1), y_min, y_max, phi_min, phi_max, true);
  // The great circle through both points peaks above x = 0.
  EXPECT_NEAR(y_max, b / std::sqrt(1 + b * b), 1e-12);
  EXPECT_NEAR(y_min, b / std::sqrt(1 + a * a + b * b), 1e-15);
  EXPECT_NEAR(phi_max, std::atan(a), 1e-15);
  EXPECT_NEAR(phi_min, -std::atan(a), 1e-15);
  // Below the equator the arc's lowest point widens y_min instead.
  target_min_max_calc(unit(-a, -b, 1), unit(a, -b, 1), y_min, y_max, phi_min, phi_max, true);
  EXPECT_NEAR(y_min, -b / std::sqrt(1 + b * b), 1e-12);
  // An arc through the pole direction of the frame has no inner extreme.
  target_min_max_calc(unit(0, -b, 1), unit(0, b, 1), y_min, y_max, phi_min, phi_max, true);
  EXPECT_NEAR(y_max, b / std::sqrt(1 + b * b), 1e-15);
}

TEST(PhotonEmission, HalfSpaceAndRectangularTarget) {
  ele_struct ele;
  ele.key = sample;
  for (int d : {1, -1}) {
    for (double full : {2 * pi, 4 * pi}) {
      coord_struct p = photon(0, 0, 0, 0);
      point_photon_emission(ele, lat_param_struct{}, p, d, full);
      EXPECT_NEAR(p.field[0], std::sqrt(2 * pi / full), 1e-15);
      EXPECT_NEAR(p.vec[1] * p.vec[1] + p.vec[3] * p.vec[3] + p.vec[5] * p.vec[5], 1, 1e-14);
      EXPECT_GE(d * p.vec[5], 0);
    }
  }

  // A square of half width a at distance D subtends 4 asin(a^2 / (a^2 + D^2)).
  const double a = 0.01, dist = 1;
  ele.photon = std::make_unique<photon_element_struct>();
  auto& tg = ele.photon->target;
  tg.type = 2;
  tg.n_corner = 4;
  tg.center.r = {0, 0, dist};
  tg.corner[0].r = {-a, -a, dist};
  tg.corner[1].r = {-a, a, dist};
  tg.corner[2].r = {a, -a, dist};
  tg.corner[3].r = {a, a, dist};
  const double omega = 4 * std::asin(a * a / (a * a + dist * dist));
  for (int i = 0; i < 20; ++i) {
    coord_struct p = photon(0, 0, 0, 0);
    point_photon_emission(ele, lat_param_struct{}, p, 1, 2 * pi);
    const double drawn = p.field[0] * p.field[0] * 2 * pi;
    EXPECT_GE(drawn, omega * (1 - 1e-12));
    EXPECT_LT(drawn, omega * 1.001);
    // Every direction lands on the square (within the patch's slack).
    EXPECT_LT(std::abs(p.vec[1] / p.vec[5]), a * 1.001);
    EXPECT_LT(std::abs(p.vec[3] / p.vec[5]), a * 1.001);
  }
}

TEST(PhotonCapillary, RoundTubeReflections) {
  const double r = 0.001, vx = 0.01;
  round_capillary cap(r);
  capillary_photon_struct ph;
  ph.now.orb = photon(0, vx, 0, 0);
  ph.now.orb.location = inside;
  const double vz = ph.now.orb.vec[5];
  capillary_track_photon_to_wall(ph, cap.ele);
  EXPECT_NEAR(ph.now.orb.vec[4], r * vz / vx, 1e-9);
  EXPECT_NEAR(ph.now.orb.vec[0], r, 1e-10);
  capillary_reflect_photon(ph, cap.ele);
  EXPECT_NEAR(ph.now.orb.vec[1], -vx, 1e-12);
  capillary_track_photon_to_wall(ph, cap.ele);
  EXPECT_EQ(ph.now.orb.state, alive);
  EXPECT_NEAR(ph.now.orb.vec[4], 3 * r * vz / vx, 1e-9);
  EXPECT_NEAR(ph.now.orb.vec[0], -r, 1e-10);

  // Hits at z = 0.1, 0.3, ..., 0.9: five, an odd count, reverse vx.
  coord_struct p = photon(0, vx, 0, 0);
  track_a_capillary(p, cap.ele);
  EXPECT_EQ(p.state, alive);
  EXPECT_EQ(p.location, downstream_end);
  EXPECT_EQ(p.vec[4], 1);
  EXPECT_NEAR(p.vec[1], -vx, 1e-12);
  EXPECT_NEAR(p.vec[5], vz, 1e-12);

  coord_struct q = photon(0, 0.012, 0, 0);  // hits at 1/12, 3/12, ..., 11/12: six
  track_a_capillary(q, cap.ele);
  EXPECT_EQ(q.location, downstream_end);
  EXPECT_NEAR(q.vec[1], 0.012, 1e-12);

  cap.ele.value[critical_angle_factor] = 0;
  coord_struct steep = photon(0, vx, 0, 0);
  track_a_capillary(steep, cap.ele);
  EXPECT_EQ(steep.state, lost);
}

TEST(PhotonCapillary, AxisAndBackwardPhotons) {
  round_capillary cap(0.001, {0, 0.25, 0.5, 1});
  coord_struct p = photon(0, 0, 0, 0);
  track_a_capillary(p, cap.ele);
  EXPECT_EQ(p.state, alive);
  EXPECT_EQ(p.location, downstream_end);
  EXPECT_EQ(p.vec[4], 1);

  coord_struct back = photon(0, 0.001, 0, 0);
  back.vec[5] = -back.vec[5];
  track_a_capillary(back, cap.ele);
  EXPECT_EQ(back.location, upstream_end);
  EXPECT_EQ(back.vec[4], 0);

  coord_struct outside = photon(0.002, 0, 0, 0);
  track_a_capillary(outside, cap.ele);
  EXPECT_EQ(outside.state, lost);
}

class PhotonElementSteps : public test_support::MessageCapture {};

TEST_F(PhotonElementSteps, SampleWithoutModeAndIdlePlate) {
  ele_struct ele;
  ele.key = sample;
  coord_struct p = photon(0.001, 0.01, 0, 0);
  track1_sample(ele, lat_param_struct{}, p);
  EXPECT_EQ(p.state, lost);
  EXPECT_NE(captured().find("MODE NOT SET."), std::string::npos);

  ele.key = diffraction_plate;
  ele.is_on = false;
  coord_struct q = photon(0.001, 0.01, 0, 0);
  const coord_struct q0 = q;
  track1_diffraction_plate_or_mask(ele, lat_param_struct{}, q);
  EXPECT_EQ(q, q0);

  coord_struct lens_photon = q0;
  track1_lens(ele, lat_param_struct{}, lens_photon);
  EXPECT_EQ(lens_photon, q0);
}

TEST(PhotonEmission, FixedGridPixel) {
  ele_struct ele;
  ele.key = diffraction_plate;
  ele.photon = std::make_unique<photon_element_struct>();
  auto& tg = ele.photon->target;
  tg.type = 123;
  tg.deterministic_grid = true;
  tg.ix_grid = 3;
  tg.iy_grid = 4;
  tg.center.r = {0, 0, 1};
  tg.corner[0].r = {0.001, 0, 1};
  tg.corner[1].r = {0, 0.001, 1};
  coord_struct p = photon(0, 0, 0, 0);
  point_photon_emission(ele, lat_param_struct{}, p, 1, 2 * pi);
  const double n = std::sqrt(0.003 * 0.003 + 0.004 * 0.004 + 1);
  EXPECT_NEAR(p.vec[1], 0.003 / n, 1e-15);
  EXPECT_NEAR(p.vec[3], 0.004 / n, 1e-15);
  EXPECT_NEAR(p.vec[5], 1 / n, 1e-15);
  // A 1 mm pixel at 1 m subtends about 1e-6 sr.
  EXPECT_NEAR(p.field[0] * p.field[0] * 2 * pi, 1e-6, 1e-10);
}

TEST(PhotonDetector, IntensitySumsPerPixel) {
  ele_struct det;
  det.key = detector;
  det.value[e_tot] = 1000;
  det.photon = std::make_unique<photon_element_struct>();
  auto& grid = det.photon->surface.grid;
  grid.dr = {0.001, 0.001};
  grid.pt.resize(-5, 5, -5, 5);
  coord_struct start = photon(0, 0, 0, 0);
  coord_struct p = photon(0.0021, 0.01, -0.001, 0);
  p.field = {2, 1};
  p.p0c = 1003;
  int ix = 99, iy = 99;
  photon_add_to_detector_statistics(start, p, det, &ix, &iy);
  photon_add_to_detector_statistics(start, p, det);
  EXPECT_EQ(ix, 2);
  EXPECT_EQ(iy, -1);
  const auto& pt = grid.pt(2, -1);
  EXPECT_EQ(pt.n_photon, 2);
  EXPECT_EQ(pt.intensity_x, 8);
  EXPECT_EQ(pt.intensity_y, 2);
  EXPECT_EQ(pt.intensity, 10);
  EXPECT_NEAR(pt.orbit[0], 10 * 0.0021, 1e-15);
  EXPECT_NEAR(pt.orbit[1], 10 * std::atan2(0.01, p.vec[5]), 1e-15);
  EXPECT_NEAR(pt.orbit[5], 10 * 3, 1e-12);
  EXPECT_NEAR(pt.orbit_rms[5], 10 * 9, 1e-12);
  EXPECT_NEAR(pt.init_orbit[5], 0, 1e-12);

  coord_struct outside = photon(0.0071, 0, 0, 0);
  photon_add_to_detector_statistics(start, outside, det, &ix, &iy);
  EXPECT_EQ(ix, 7);
  int total = 0;
  for (const auto& g : grid.pt.v) total += g.n_photon;
  EXPECT_EQ(total, 2);
}

namespace {

// SRC, a 2 m drift, then TARGET (0.5 m) or a mirror in between; straight floor.
struct target_line {
  lat_struct lat;
  explicit target_line(int middle_key) {
    kesp_test::make_edit_line(lat, {{"SRC", photon_init, 0}, {"D", middle_key, 2}, {"TARGET", pipe_k, 0.5}});
    for (int i = 0; i <= 3; ++i) lat.branch[0].ele[i].floor.r = {0, 0, lat.branch[0].ele[i].s};
    ele_struct& t = lat.branch[0].ele[3];
    t.value[x1_limit] = 0.01;
    t.value[x2_limit] = 0.02;
    t.value[y1_limit] = 0.03;
    t.value[y2_limit] = 0.04;
    t.aperture_at = exit_end;
  }
  ele_struct& src() { return lat.branch[0].ele[1]; }
};

}  // namespace

class PhotonTargetSetup : public test_support::MessageCapture {};

TEST_F(PhotonTargetSetup, RectangleFromTheApertureDownstream) {
  for (int at : {exit_end, entrance_end}) {
    target_line line(drift);
    line.lat.branch[0].ele[3].aperture_at = at;
    photon_target_setup(line.src());
    ASSERT_TRUE(line.src().photon);
    const auto& tg = line.src().photon->target;
    const double z = at == exit_end ? 2.5 : 2.0;
    EXPECT_EQ(tg.type, 2);
    EXPECT_EQ(tg.n_corner, 4);
    const std::array<std::array<double, 3>, 5> expect = {
        {{0, 0, z}, {-0.01, -0.03, z}, {-0.01, 0.04, z}, {0.02, -0.03, z}, {0.02, 0.04, z}}};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(tg.center.r[k], expect[0][k], 1e-15) << at;
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(tg.corner[c].r[k], expect[c + 1][k], 1e-15) << at << " " << c;
    }
  }

  target_line blocked(mirror);
  photon_target_setup(blocked.src());
  EXPECT_FALSE(blocked.src().photon);
  EXPECT_NE(captured().find("NO ELEMENT WITH APERTURE FOUND DOWNSTREAM FROM: SRC"), std::string::npos);
}
