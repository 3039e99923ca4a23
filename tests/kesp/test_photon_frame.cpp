#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/photon/photon_frame.hpp"
#include "kesp/photon/photon_surface.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double h_bar_c = 1.9732696308605776e-7;

coord_struct photon(double x, double vx, double y, double vy, double energy = 1000) {
  coord_struct p;
  p.vec = {x, vx, y, vy, 0, std::sqrt(1 - vx * vx - vy * vy)};
  p.p0c = energy;
  p.state = alive;
  p.field = {1, 0.5};
  p.phase = {0.3, -0.2};
  return p;
}

}  // namespace

TEST(PhotonDrift, PathTimeAndPhase) {
  struct drift_case {
    double vx;
    bool relative;
  };
  // vx = 0.005 takes the series of the extra path, vx = 0.02 the difference.
  for (const drift_case c : {drift_case{0.005, true}, drift_case{0.02, true}, drift_case{0.02, false}}) {
    coord_struct p = photon(0.001, c.vx, 0, 0);
    const double length = 2, vz = p.vec[5], k = p.p0c / h_bar_c;
    track_a_drift_photon(p, length, c.relative);
    const double dl = length / vz;
    EXPECT_NEAR(p.vec[0], 0.001 + c.vx * dl, 1e-15);
    EXPECT_DOUBLE_EQ(p.vec[4], length);
    EXPECT_DOUBLE_EQ(p.s, length);
    EXPECT_DOUBLE_EQ(p.path_len, dl);
    EXPECT_DOUBLE_EQ(p.t, dl / 299792458.0);
    // Extra path over the reference: L (1/sqrt(1 - vx^2) - 1).
    const double advance = c.relative ? k * length * (1 / std::sqrt(1 - c.vx * c.vx) - 1) : k * dl;
    EXPECT_NEAR(p.phase[0] - 0.3, advance, 1e-9 * advance) << c.vx;
    EXPECT_NEAR(p.phase[1] + 0.2, advance, 1e-9 * advance) << c.vx;
  }

  coord_struct p = photon(0, 1, 0, 0);
  track_a_drift_photon(p, 1, false);
  EXPECT_EQ(p.state, lost);
  EXPECT_EQ(p.vec[0], 0);
}

TEST(PhotonFrame, TiltTurnsTheFrame) {
  std::array<double, 6> v = {1, 0.01, 0, 0, 0.3, 0.9999};
  tilt_coords_photon(pi / 2, v);
  // A frame turned by +90 deg sees the +x axis at -y.
  EXPECT_NEAR(v[0], 0, 1e-15);
  EXPECT_NEAR(v[2], -1, 1e-15);
  EXPECT_NEAR(v[3], -0.01, 1e-15);
  EXPECT_EQ(v[4], 0.3);
  EXPECT_EQ(v[5], 0.9999);
}

TEST(PhotonFrame, NoMisalignmentOnlyWrapsPhases) {
  ele_struct ele;
  ele.key = drift;
  ele.s = 7;
  coord_struct p = photon(0.001, 0.01, -0.002, 0.003);
  p.phase = {4.0, -3.5};
  coord_struct q = p;
  offset_photon(ele, q, true);
  EXPECT_EQ(q, p);
  offset_photon(ele, q, false);
  EXPECT_EQ(q.vec, p.vec);
  EXPECT_NEAR(q.phase[0], 4.0 - 2 * pi, 1e-15);
  EXPECT_NEAR(q.phase[1], -3.5 + 2 * pi, 1e-15);
  EXPECT_EQ(q.field, p.field);
}

TEST(PhotonFrame, MisalignedRoundTripOnTheSameLabPlane) {
  // A zero-length element: in and out leave the photon on the lab plane it
  // started on, so everything comes back, the phase through paths that cancel.
  for (int key : {drift, capillary}) {
    ele_struct ele;
    ele.key = key;
    ele.value[x_offset_tot] = 0.002;
    ele.value[y_offset_tot] = -0.001;
    ele.value[x_pitch_tot] = 0.01;
    ele.value[y_pitch_tot] = -0.02;
    ele.value[tilt_tot] = 0.3;
    coord_struct p = photon(0.001, 0.01, -0.002, 0.003);
    coord_struct q = p;
    offset_photon(ele, q, true);
    EXPECT_NEAR(q.vec[4], 0, 1e-15);
    EXPECT_GT(std::abs(q.vec[0] - p.vec[0]), 1e-4);
    offset_photon(ele, q, false);
    ASSERT_EQ(q.state, alive);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(q.vec[i], p.vec[i], 1e-13) << i;
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(q.field[i], p.field[i], 1e-12) << i;
      EXPECT_NEAR(q.phase[i], p.phase[i], 1e-5) << i;  // k ~ 5e9 / m
    }
    EXPECT_NEAR(q.path_len, 0, 1e-15);
  }
}

TEST(PhotonFrame, FieldTurnsWithTheTilt) {
  ele_struct ele;
  ele.key = drift;
  ele.value[tilt_tot] = pi / 2;
  coord_struct p = photon(0, 0, 0, 0);
  p.field = {1, 0};
  p.phase = {0, 0};
  offset_photon(ele, p, true);
  // E1' = E1 cos + E2 sin = 0, E2' = E2 cos - E1 sin = -E1.
  EXPECT_NEAR(p.field[0], 0, 1e-15);
  EXPECT_NEAR(p.field[1], 1, 1e-15);
  EXPECT_NEAR(std::abs(p.phase[1]), pi, 1e-15);
  offset_photon(ele, p, false);
  EXPECT_NEAR(p.field[0], 1, 1e-15);
  EXPECT_NEAR(p.field[1], 0, 1e-15);
}

TEST(PhotonFrame, FlatMirrorReferencePath) {
  const double g = 0.05;
  ele_struct ele;
  ele.key = mirror;
  ele.value[graze_angle] = g;
  coord_struct p = photon(0, 0, 0, 0);
  offset_photon(ele, p, true);
  EXPECT_NEAR(p.vec[1], -std::cos(g), 1e-15);
  EXPECT_NEAR(p.vec[5], std::sin(g), 1e-15);
  p.vec[5] = -p.vec[5];  // specular reflection at the flat surface
  offset_photon(ele, p, false);
  for (int i : {0, 1, 2, 3, 4}) EXPECT_NEAR(p.vec[i], 0, 1e-15) << i;
  EXPECT_NEAR(p.vec[5], 1, 1e-15);
}

TEST(PhotonFrame, UnitMatrix) {
  ele_struct ele;
  ele.key = mirror;
  ele.mat6[0][1] = 3;
  ele.vec0[2] = 1;
  coord_struct a, b;
  bool err = true;
  make_mat6_kesp_photon(ele, lat_param_struct{}, a, b, &err);
  EXPECT_FALSE(err);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(ele.mat6[i][j], i == j ? 1.0 : 0.0);
  EXPECT_EQ(ele.vec0, (std::array<double, 6>{}));
}

// ----------------------------------------------------------------- surfaces

TEST(PhotonSurface, SphereHeightAndNormal) {
  const double radius = 2, x = radius * std::sin(0.1);
  ele_struct ele;
  ele.key = sample;
  ele.photon = std::make_unique<photon_element_struct>();
  ele.photon->surface.spherical_curvature = 1 / radius;
  ele.photon->surface.has_curvature = true;
  bool err = true;
  EXPECT_EQ(z_at_surface(ele, 0, 0, err), 0);
  EXPECT_FALSE(err);
  EXPECT_NEAR(z_at_surface(ele, x, 0, err), radius * (std::cos(0.1) - 1), 1e-15);

  // The local normal there is (sin 0.1, 0, cos 0.1); set turns it onto z.
  coord_struct p = photon(x, 0, 0, 0);
  p.vec[1] = std::sin(0.1);
  p.vec[5] = std::cos(0.1);
  photon_rot_mat m{};
  rotate_for_curved_surface(ele, p, true, &m);
  EXPECT_NEAR(p.vec[1], 0, 1e-15);
  EXPECT_NEAR(p.vec[5], 1, 1e-15);
  EXPECT_NEAR(std::acos(m[2][2]), 0.1, 1e-12);
  rotate_for_curved_surface(ele, p, false);
  EXPECT_NEAR(p.vec[1], std::sin(0.1), 1e-15);

  z_at_surface(ele, 2.5, 0, err);
  EXPECT_TRUE(err);
}

TEST(PhotonSurface, TrackToCurvedSurface) {
  ele_struct ele;
  ele.key = sample;
  ele.photon = std::make_unique<photon_element_struct>();
  ele.photon->surface.spherical_curvature = 0.5;
  ele.photon->surface.has_curvature = true;
  coord_struct p = photon(0.3, 0.1, -0.2, 0.05);
  const coord_struct p0 = p;
  track_to_surface(ele, p, false);
  ASSERT_EQ(p.state, alive);
  bool err = true;
  EXPECT_NEAR(p.vec[4], z_at_surface(ele, p.vec[0], p.vec[2], err), 1e-9);
  const double len = p.vec[4] / p.vec[5];
  EXPECT_LT(len, 0);  // the sphere bends away from the photon
  EXPECT_NEAR(p.vec[0], p0.vec[0] + p0.vec[1] * len, 1e-15);
  EXPECT_NEAR(p.t, len / 299792458.0, 1e-20);

  coord_struct far = photon(2.5, 0, 0, 0);  // outside the sphere's domain
  track_to_surface(ele, far);
  EXPECT_EQ(far.state, lost);

  ele_struct flat;
  flat.key = sample;
  coord_struct q = photon(0.1, 0.2, 0, 0);
  const coord_struct q0 = q;
  track_to_surface(flat, q);
  EXPECT_EQ(q, q0);
}

TEST(PhotonSurface, SegmentedFacets) {
  const double c = 3, h = 0.0005;
  ele_struct ele;
  ele.key = mirror;
  ele.photon = std::make_unique<photon_element_struct>();
  auto& surf = ele.photon->surface;
  surf.curvature_xy[2][0] = c;  // z = -c x^2
  surf.grid.type = segmented;
  surf.grid.dr = {2 * h, 2 * h};
  init_surface_segment(0.0015, 0, ele);
  EXPECT_EQ(surf.segment.ix, 2);
  EXPECT_EQ(surf.segment.iy, 0);
  // Facet through the chord midpoint: z0 = -c x0^2 - c h^2, slope -2 c x0.
  const double x0 = 0.002;
  EXPECT_NEAR(surf.segment.z0, -c * x0 * x0 - c * h * h, 1e-18);
  EXPECT_NEAR(surf.segment.slope_x, -2 * c * x0, 1e-15);
  bool err = true;
  EXPECT_NEAR(z_at_surface(ele, 0.0021, 0, err), surf.segment.z0 + 0.0001 * surf.segment.slope_x, 1e-18);

  init_surface_segment(-0.0015, 0, ele);
  EXPECT_EQ(surf.segment.ix, -2);
  // The same facet again is taken from the cache.
  surf.curvature_xy[2][0] = 100;
  const double z0 = surf.segment.z0;
  init_surface_segment(-0.0016, 0.0002, ele);
  EXPECT_EQ(surf.segment.z0, z0);
}

TEST(PhotonSurface, PhotonTypeWithoutLattice) {
  ele_struct ele;
  EXPECT_EQ(photon_type(ele), incoherent);
}
