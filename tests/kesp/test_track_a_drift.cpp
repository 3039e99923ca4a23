#include <gtest/gtest.h>

#include <cmath>

#include "tracking_fixtures.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_mu = 3.094e9;

TEST(TrackADrift, OneMetreWithASlope) {
  coord_struct o = make_particle(sim_utils::antimuon, p0c_mu, {0, 0.01, 0, 0, 0, 0});
  o.s = 5;
  o.t = 1e-6;
  const double beta = o.beta;
  track_a_drift(o, 1.0);
  const double pl = std::sqrt(0.9999);
  EXPECT_NEAR(o.vec[0], 0.0100005000375031, 1e-16);
  EXPECT_NEAR(o.vec[4], -5.00037503125e-5, 1e-16);
  EXPECT_NEAR(o.t, 1e-6 + 1.0 / (c_light * pl * beta), 1e-20);
  EXPECT_EQ(o.s, 6.0);
  EXPECT_EQ(o.vec[1], 0.01);
  EXPECT_EQ(o.vec[2], 0.0);
  EXPECT_EQ(o.state, alive);
}

TEST(TrackADrift, M56OfTheReferenceIsLengthOverGammaSquared) {
  coord_struct o = make_particle(sim_utils::antimuon, p0c_mu);
  mat6_t m = tracking_test::unit6();
  track_a_drift(o, 2.5, &m, true);
  const double mass = sim_utils::mass_of(sim_utils::antimuon);
  const double gamma2 = 1 + (p0c_mu / mass) * (p0c_mu / mass);
  EXPECT_NEAR(m[4][5], 2.5 / gamma2, 1e-15);
  EXPECT_NEAR(m[0][1], 2.5, 1e-15);
  EXPECT_NEAR(m[2][3], 2.5, 1e-15);
  EXPECT_EQ(o.vec[4], 0.0);
}

TEST(TrackADrift, NegativeLengthUndoesPositive) {
  for (int direction : {1, -1}) {
    coord_struct o = make_particle(sim_utils::electron, 5e6, {1e-3, 0.02, -2e-3, -0.03, 0.1, 0.05});
    o.direction = direction;
    o.t = 3e-9;
    const coord_struct start = o;
    track_a_drift(o, 1.7);
    EXPECT_EQ(o.s, start.s + direction * 1.7);
    track_a_drift(o, -1.7);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.vec[i], start.vec[i], 1e-15) << i;
    EXPECT_NEAR(o.t, start.t, 1e-22);
    EXPECT_NEAR(o.s, start.s, 1e-15);
  }
}

TEST(TrackADrift, ReferenceMotionSwitch) {
  coord_struct o = make_particle(sim_utils::positron, 1e9);
  track_a_drift(o, 3.0, nullptr, false, false);
  EXPECT_EQ(o.vec[4], -3.0);
  EXPECT_EQ(o.s, 0.0);

  o = make_particle(sim_utils::positron, 1e9);
  o.direction = -1;
  o.s = 10;
  track_a_drift(o, 3.0);
  EXPECT_EQ(o.vec[4], 0.0);
  EXPECT_EQ(o.s, 7.0);
}

TEST(TrackADrift, UnsetVelocityLeavesTimeAlone) {
  coord_struct o = make_particle(sim_utils::positron, 1e9, {0, 0.6, 0, 0, 0, 0});
  o.beta = -1;
  o.t = 2e-9;
  track_a_drift(o, 2.0);
  // Slope 0.6/0.8: the path is 2.5 m.
  EXPECT_NEAR(o.vec[0], 1.5, 1e-15);
  EXPECT_NEAR(o.vec[4], 2.0 - 2.5, 1e-15);
  EXPECT_EQ(o.t, 2e-9);
  EXPECT_EQ(o.s, 2.0);

  // No velocity term in the matrix either.
  coord_struct base = make_particle(sim_utils::positron, 1e9, {0, 0.1, 0, -0.2, 0, 0.05});
  base.beta = -1;
  mat6_t m = tracking_test::unit6();
  coord_struct o2 = base;
  track_a_drift(o2, 2.0, &m, true);
  tracking_test::expect_mat_near(m, tracking_test::jacobian(base, [](coord_struct& p) { track_a_drift(p, 2.0); }), 1e-9);
}

TEST(TrackADrift, TransverseMomentumAtTheTotalIsLost) {
  struct c {
    double length, px, py, pz;
  };
  // Equality counts; so does a zero length.
  for (const auto& x : {c{1, 1.0, 0, 0}, c{0, 0.6, 0.8, 0}, c{1, 0.3, 0.3, -0.6}}) {
    coord_struct o = make_particle(sim_utils::positron, 1e9, {1e-3, x.px, 0, x.py, 0.2, x.pz});
    o.s = 4;
    const coord_struct start = o;
    mat6_t m = tracking_test::unit6();
    track_a_drift(o, x.length, &m, true);
    EXPECT_EQ(o.state, lost_z_aperture);
    o.state = start.state;
    EXPECT_EQ(o, start);
    EXPECT_EQ(m, tracking_test::unit6());
  }
}

TEST(TrackADrift, MatrixIsTheJacobianAndSymplectic) {
  for (bool ref_motion : {true, false}) {
    const coord_struct base = make_particle(sim_utils::antimuon, 1.5e8, {2e-3, 0.05, -1e-3, -0.08, 0.01, -0.03});
    coord_struct o = base;
    mat6_t m = tracking_test::unit6();
    track_a_drift(o, 1.3, &m, true, ref_motion);
    const mat6_t jac = tracking_test::jacobian(base, [&](coord_struct& p) { track_a_drift(p, 1.3, nullptr, false, ref_motion); });
    tracking_test::expect_mat_near(m, jac, 1e-9);
    EXPECT_NEAR(tracking_test::det6(m), 1, 1e-13);
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);

    // Multiplied from the left onto what is there.
    mat6_t prior = tracking_test::unit6();
    prior[1][0] = 0.5;
    prior[5][4] = -0.25;
    mat6_t mp = prior;
    coord_struct o2 = base;
    track_a_drift(o2, 1.3, &mp, true, ref_motion);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        double s = 0;
        for (int k = 0; k < 6; ++k) s += m[i][k] * prior[k][j];
        EXPECT_NEAR(mp[i][j], s, 1e-15) << i << j;
      }
  }
}

}  // namespace
