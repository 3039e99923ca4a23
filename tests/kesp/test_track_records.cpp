#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tracking_fixtures.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/modules/kesp_struct.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double p0c_e = 1e9;

struct TrackRecords : ::testing::Test {
  ele_struct ele;
  lat_param_struct param;
  void SetUp() override {
    ele.key = drift;
    ele.ix_ele = 7;
    ele.value[l] = 2;
  }
  coord_struct particle(double x) { return make_particle(sim_utils::electron, p0c_e, {x, 1e-3, -x, 0, 0, 0}); }
};

TEST_F(TrackRecords, FirstSaveAllocatesAHundredAndOnePoints) {
  track_struct track;
  track.n_bad = 4;
  track.n_ok = 9;
  coord_struct o = particle(1e-3);
  save_a_step(track, ele, param, false, o, 0.25);
  EXPECT_EQ(track.n_pt, 0);
  EXPECT_EQ(track.pt.size(), 101u);
  EXPECT_EQ(track.n_bad, 0);
  EXPECT_EQ(track.n_ok, 0);

  o.ix_ele = 7;  // the stored particle carries the element's index
  EXPECT_EQ(track.pt[0].orb, o);
  EXPECT_EQ(track.pt[0].s_body, 0.25);
  EXPECT_EQ(track.pt[0].mat6, mat6_t{});
  // The points not yet used are fresh: default particle, zeros elsewhere.
  EXPECT_EQ(track.pt[1], track_point_struct{});
  EXPECT_EQ(track.pt[100].orb.state, not_set);
  EXPECT_EQ(track.pt[100].orb.beta, -1.0);
  EXPECT_EQ(track.pt[100].orb.ix_ele, -1);
}

TEST_F(TrackRecords, GrowsByHalfAgainKeepingThePoints) {
  track_struct track;
  for (int i = 0; i <= 100; ++i) save_a_step(track, ele, param, false, particle(i * 1e-4), 0.01 * i);
  EXPECT_EQ(track.pt.size(), 101u);

  save_a_step(track, ele, param, false, particle(0.5), 1.01);  // index 101
  EXPECT_EQ(track.n_pt, 101);
  ASSERT_EQ(track.pt.size(), 152u);  // 0 .. int(1.5 * 101)
  for (int i = 0; i <= 100; ++i) {
    EXPECT_EQ(track.pt[i].s_body, 0.01 * i) << i;
    EXPECT_EQ(track.pt[i].orb.vec[0], i * 1e-4) << i;
  }
  EXPECT_EQ(track.pt[101].orb.vec[0], 0.5);
  EXPECT_EQ(track.pt[151], track_point_struct{});

  for (int i = 102; i <= 152; ++i) save_a_step(track, ele, param, false, particle(0), 0);
  EXPECT_EQ(track.pt.size(), 229u);  // 0 .. int(1.5 * 152)
  EXPECT_EQ(track.pt[100].s_body, 1.0);
}

TEST_F(TrackRecords, EmptiedRecordIsOverwrittenFromTheStart) {
  track_struct track;
  for (int i = 0; i < 5; ++i) save_a_step(track, ele, param, false, particle(i * 1e-3), i);
  track.pt[0].field.B = {1, 2, 3};
  track.n_bad = 3;
  track.n_ok = 8;

  track.n_pt = -1;
  save_a_step(track, ele, param, false, particle(9e-3), 0.5);
  EXPECT_EQ(track.n_pt, 0);
  EXPECT_EQ(track.n_bad, 0);
  EXPECT_EQ(track.n_ok, 0);
  EXPECT_EQ(track.pt.size(), 101u);
  EXPECT_EQ(track.pt[0].orb.vec[0], 9e-3);
  EXPECT_EQ(track.pt[0].s_body, 0.5);
  // Without a field request the point keeps the field it held.
  EXPECT_EQ(track.pt[0].field.B, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(track.pt[1].orb.vec[0], 1e-3);
}

TEST_F(TrackRecords, MatrixStoredOnlyWhenAsked) {
  track_struct track;
  mat6_t m = tracking_test::unit6();
  m[0][1] = 2.5;
  save_a_step(track, ele, param, false, particle(0), 0, false, &m, true);
  EXPECT_EQ(track.pt[0].mat6, m);

  track.n_pt = -1;
  save_a_step(track, ele, param, false, particle(0), 0, false, &m, false);
  EXPECT_EQ(track.pt[0].mat6, mat6_t{});
}

TEST_F(TrackRecords, BodyFramePointIsStoredInTheLabFrame) {
  ele.key = quadrupole;
  ele.value[x_offset_tot] = 1e-3;
  ele.value[y_offset_tot] = -2e-3;
  track_struct track;
  const coord_struct o = particle(4e-3);
  save_a_step(track, ele, param, true, o, 0.75);
  EXPECT_NEAR(track.pt[0].orb.vec[0], 5e-3, 1e-16);
  EXPECT_NEAR(track.pt[0].orb.vec[2], -6e-3, 1e-16);
  EXPECT_EQ(track.pt[0].orb.vec[1], o.vec[1]);
  EXPECT_EQ(track.pt[0].s_body, 0.75);
}

TEST_F(TrackRecords, BodyFrameMatrixFollowsThePoint) {
  ele.key = quadrupole;
  ele.value[x_offset_tot] = 1e-3;
  ele.value[x_pitch_tot] = 0.01;
  ele.value[y_pitch_tot] = -0.02;
  ele.value[tilt_tot] = 0.3;
  const coord_struct o = particle(4e-3);
  const mat6_t jac = tracking_test::jacobian(o, [&](coord_struct& p) {
    track_struct t;
    save_a_step(t, ele, param, true, p, 0.75);
    p = t.pt[0].orb;
  });
  track_struct track;
  const mat6_t unit = tracking_test::unit6();
  save_a_step(track, ele, param, true, o, 0.75, false, &unit, true);
  tracking_test::expect_mat_near(track.pt[0].mat6, jac, 1e-9);
}

// A gun's field at the RF time the caller gives, not at the particle's own
// time: E_z = g cos(2 pi f t).
TEST_F(TrackRecords, FieldSavedAtTheGivenRfTime) {
  constexpr double g = 2e7, f = 1e9;
  ele.key = e_gun;
  ele.value[l] = 1;
  ele.value[gradient] = g;
  ele.value[field_autoscale] = 1;
  ele.value[rf_frequency] = f;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  ele.value[p0c] = ele.value[p0c_start] = p0c_e;
  ele.value[e_tot] = ele.value[e_tot_start] = std::sqrt(p0c_e * p0c_e + m * m);
  param.particle = sim_utils::antimuon;
  const coord_struct o = make_particle(sim_utils::antimuon, p0c_e);
  track_struct track;
  save_a_step(track, ele, param, false, o, 0.25, true);
  const double own = track.pt[0].field.E[2];
  struct row {
    double t, ez;
  };
  for (const row c : {row{0, g}, row{1 / (2 * f), -g}, row{1 / (4 * f), 0}}) {
    save_a_step(track, ele, param, false, o, 0.25, true, nullptr, false, c.t);
    const em_field_struct& saved = track.pt[track.n_pt].field;
    EXPECT_NEAR(saved.E[2], c.ez, 1e-6) << c.t;
    EXPECT_EQ(saved.E[0], 0) << c.t;
    EXPECT_EQ(saved.E[1], 0) << c.t;
    EXPECT_GT(std::abs(saved.E[2] - own), 1e6) << c.t;  // the particle's own time is another
  }
}

// x(s) = c0 + c1 s + c2 s^2 + c3 s^3 and its slope at s.
double cubic(const std::array<double, 4>& c, double s) { return c[0] + s * (c[1] + s * (c[2] + s * c[3])); }
double slope(const std::array<double, 4>& c, double s) { return c[1] + s * (2 * c[2] + 3 * s * c[3]); }

// The slope along the body is the momentum's direction, px / ps with ps the
// momentum along s, and in a bend's curved frame (1 + g x) times that: the
// path is longer off the axis.
double path_slope(double px, double py, double pz, double g, double x) {
  return (1 + g * x) * px / std::sqrt((1 + pz) * (1 + pz) - px * px - py * py);
}

TEST_F(TrackRecords, SplineMeetsBothEndOrbits) {
  struct Case {
    double len, g;
    int key;
    std::array<double, 6> v0, v1;
  };
  const Case cases[] = {
      {2.0, 0, drift, {1e-3, 2e-3, -1e-3, 0, 0, 0.01}, {3e-3, -1e-3, 4e-3, 5e-4, 0, 0.02}},
      {-1.5, 0, drift, {0, 0, 2e-3, -3e-3, 0, -0.05}, {-2e-3, 4e-3, 0, 1e-3, 0, -0.05}},  // reversed: |L| is used
      {1.6, 0.14, sbend, {3e-2, 3e-3, 2e-2, -1.5e-3, 0, -1e-3}, {3.5e-2, 2e-4, 1.8e-2, -1.5e-3, 0, -1e-3}},
  };
  for (const Case& c : cases) {
    ele.key = c.key;
    ele.value[l] = c.len;
    ele.value[g] = c.g;
    coord_struct a = particle(0), b = particle(0);
    a.vec = c.v0;
    b.vec = c.v1;
    std::array<double, 4> sx{}, sy{};
    spline_fit_orbit(ele, a, b, sx, sy);
    const double len = std::abs(c.len);
    const auto& u = c.v0;
    const auto& w = c.v1;
    EXPECT_NEAR(cubic(sx, 0), u[0], 1e-16);
    EXPECT_NEAR(slope(sx, 0), path_slope(u[1], u[3], u[5], c.g, u[0]), 1e-16);
    EXPECT_NEAR(cubic(sx, len), w[0], 1e-15);
    EXPECT_NEAR(slope(sx, len), path_slope(w[1], w[3], w[5], c.g, w[0]), 1e-15);
    EXPECT_NEAR(cubic(sy, 0), u[2], 1e-16);
    EXPECT_NEAR(slope(sy, 0), path_slope(u[3], u[1], u[5], c.g, u[0]), 1e-16);
    EXPECT_NEAR(cubic(sy, len), w[2], 1e-15);
    EXPECT_NEAR(slope(sy, len), path_slope(w[3], w[1], w[5], c.g, w[0]), 1e-15);
    // And back: the momenta of the slopes at the ends are the orbits'.
    for (const auto* v : {&u, &w}) {
      const std::array<double, 2> d = orbit_slopes(ele, *v);
      const std::array<double, 2> p = slope_momenta(ele, (*v)[0], d[0], d[1], (*v)[5]);
      EXPECT_NEAR(p[0], (*v)[1], 1e-17);
      EXPECT_NEAR(p[1], (*v)[3], 1e-17);
    }
  }
  ele.key = drift;
  ele.value[g] = 0;
}

TEST_F(TrackRecords, SplineOfAStraightLineOrAZeroLengthHasNoCurvature) {
  for (double len : {3.0, 0.0}) {
    ele.value[l] = len;
    coord_struct a = particle(0), b = particle(0);
    a.vec = {1e-3, 2e-3, -1e-3, 1e-3, 0, 0};
    const double ps = std::sqrt(1 - 2e-3 * 2e-3 - 1e-3 * 1e-3);
    b.vec = {1e-3 + len * 2e-3 / ps, 2e-3, -1e-3 + len * 1e-3 / ps, 1e-3, 0, 0};
    if (len == 0) b.vec = {5e-3, -4e-3, 7e-3, 1e-2, 0, 0.1};  // ends that no cubic of zero length meets
    std::array<double, 4> sx{}, sy{};
    spline_fit_orbit(ele, a, b, sx, sy);
    const std::array<double, 4> ex = {1e-3, 2e-3 / ps, 0, 0}, ey = {-1e-3, 1e-3 / ps, 0, 0};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(sx[k], ex[k], 1e-17) << len << " " << k;
      EXPECT_NEAR(sy[k], ey[k], 1e-17) << len << " " << k;
    }
  }
}

}  // namespace
