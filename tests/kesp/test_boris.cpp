#include <gtest/gtest.h>

#include <cmath>

#include "test_em_field_fixtures.hpp"
#include "kesp/modules/boris_mod.hpp"

using namespace kesp;
using namespace em_field_test;

namespace {

const double m_rel = sim_utils::mass_of(sim_utils::antimuon) / p0c_magic;

coord_struct moving(double px, double py, double pz) {
  coord_struct o = at(0.01, -0.02);
  o.vec[1] = px;
  o.vec[3] = py;
  o.vec[5] = pz;
  const double pt = 1 + pz;
  o.beta = pt / std::sqrt(pt * pt + m_rel * m_rel);
  o.s = 3;
  return o;
}

// In a uniform B_z a step turns (px, py) by 2 atan(g B_z), g = q c h/(ps P0C),
// and keeps the energy; the position follows the two half drifts.
TEST(BorisStep, UniformLongitudinalFieldTurnsTheTransverseMomentum) {
  ele_struct sol = make_ele(solenoid, 1);
  sol.value[ks] = 0.5;
  const double bz = 0.5 * p0c_magic / c_light;
  const coord_struct start = moving(0.003, -0.001, 0.002);
  coord_struct end;
  const double ds = 0.1, h = ds / 2;
  track1_boris_partial(start, sol, muon_param(), 0.2, ds, end);

  const double pt = 1.002, ps = std::sqrt(pt * pt - 0.003 * 0.003 - 0.001 * 0.001);
  const double theta = 2 * std::atan(c_light * h / (ps * p0c_magic) * bz);
  const double px = std::cos(theta) * 0.003 + std::sin(theta) * -0.001;
  const double py = -std::sin(theta) * 0.003 + std::cos(theta) * -0.001;
  EXPECT_NEAR(end.vec[1], px, 1e-16);
  EXPECT_NEAR(end.vec[3], py, 1e-16);
  EXPECT_NEAR(std::hypot(end.vec[1], end.vec[3]), std::hypot(0.003, 0.001), 1e-17);
  EXPECT_NEAR(end.vec[5], 0.002, 1e-15);
  EXPECT_NEAR(end.vec[0], 0.01 + (0.003 + px) * h / ps, 1e-16);
  EXPECT_NEAR(end.vec[2], -0.02 + (-0.001 + py) * h / ps, 1e-16);
  EXPECT_NEAR(end.s, 3 + ds, 1e-15);
  EXPECT_EQ(end.state, alive);
}

TEST(BorisStep, FieldFreeStepIsAnExactDrift) {
  ele_struct d = make_ele(drift, 1);
  const coord_struct start = moving(0.004, 0.002, -0.01);
  coord_struct end;
  const double ds = 0.3;
  track1_boris_partial(start, d, muon_param(), 0.1, ds, end);
  const double pt = 0.99, ps = std::sqrt(pt * pt - 0.004 * 0.004 - 0.002 * 0.002);
  const double beta0 = p0c_magic / d.value[e_tot];
  EXPECT_NEAR(end.vec[0], 0.01 + 0.004 * ds / ps, 1e-16);
  EXPECT_NEAR(end.vec[2], -0.02 + 0.002 * ds / ps, 1e-16);
  EXPECT_NEAR(end.vec[4], ds * (start.beta / beta0 - pt / ps), 1e-16);
  EXPECT_NEAR(end.t, ds * pt / (ps * c_light * start.beta), 1e-22);
  EXPECT_NEAR(end.vec[1], 0.004, 0);
}

TEST(BorisStep, LongitudinalElectricFieldChangesOnlyTheEnergy) {
  ele_struct gun = make_ele(e_gun, 1);
  gun.value[gradient] = 2e7;
  gun.value[field_autoscale] = 1;
  const coord_struct start = moving(0.003, -0.001, 0.002);
  coord_struct end;
  const double ds = 0.2;
  track1_boris_partial(start, gun, muon_param(), 0.3, ds, end);
  EXPECT_EQ(end.vec[1], 0.003);
  EXPECT_EQ(end.vec[3], -0.001);
  const double e0 = std::sqrt(1.002 * 1.002 + m_rel * m_rel);
  const double e1 = e0 + 2 * (ds / 2) * 2e7 / p0c_magic;
  EXPECT_NEAR(end.vec[5], std::sqrt(e1 * e1 - m_rel * m_rel) - 1, 1e-15);
  EXPECT_NEAR(end.beta, std::sqrt(e1 * e1 - m_rel * m_rel) / e1, 1e-15);
}

// A transverse electric field goes through the general rotation, a boost in
// (px, e) that keeps e^2 - px^2 and changes both.
TEST(BorisStep, TransverseElectricFieldBoostsKeepingTheInvariant) {
  ele_struct sep = make_ele(elseparator, 1);
  sep.value[hkick] = 1e-4;
  const coord_struct start = moving(0.003, -0.001, 0.002);
  coord_struct end;
  track1_boris_partial(start, sep, muon_param(), 0.3, 0.2, end);
  const double e0 = std::sqrt(1.002 * 1.002 + m_rel * m_rel);
  const double pt = 1 + end.vec[5];
  const double e1 = std::sqrt(pt * pt + m_rel * m_rel);
  EXPECT_NEAR(e1 * e1 - end.vec[1] * end.vec[1], e0 * e0 - 0.003 * 0.003, 1e-14);
  EXPECT_GT(end.vec[1] - 0.003, 1e-6);
  EXPECT_EQ(end.vec[3], -0.001);
}

// Going backwards a step from the exit samples the field inside the
// element, as the same step further in does.
TEST(BorisStep, BackwardStepTakesTheFieldWithinTheStep) {
  ele_struct q = make_ele(quadrupole, 1);
  q.value[k1] = 0.5;
  coord_struct start = moving(0.003, -0.001, 0.002);
  start.direction = -1;
  coord_struct at_exit, inside;
  track1_boris_partial(start, q, muon_param(), 1.0, -0.2, at_exit);
  track1_boris_partial(start, q, muon_param(), 0.6, -0.2, inside);
  EXPECT_GT(std::abs(inside.vec[1] - 0.003), 1e-4);
  EXPECT_EQ(at_exit.vec, inside.vec);
}

TEST(BorisStep, NoLongitudinalMomentumStopsTheParticle) {
  ele_struct d = make_ele(drift, 1);
  coord_struct start = moving(0.8, 0.7, 0);
  coord_struct end;
  track1_boris_partial(start, d, muon_param(), 0.3, 0.2, end);
  EXPECT_EQ(end.state, lost_z_aperture);
  EXPECT_EQ(end.vec, start.vec);
}

// L = 2 m at DS_STEP 0.3 m: 7 equal steps of an exact drift, and z
// relative to a reference particle that takes DELTA_REF_TIME.
TEST(TrackBoris, FieldFreeElementInEqualSteps) {
  ele_struct d = make_ele(drift, 2);
  d.value[ds_step] = 0.3;
  d.value[p0c_start] = d.value[p0c];
  const double beta0 = p0c_magic / d.value[e_tot];
  d.value[delta_ref_time] = 2 / (beta0 * c_light) + 1e-12;
  coord_struct start = moving(0.004, 0.002, -0.01);
  start.s = 0;
  start.location = upstream_end;
  coord_struct end;
  track_struct track;
  bool err = true;
  track1_boris(start, d, muon_param(), end, err, &track);
  EXPECT_FALSE(err);
  const double pt = 0.99, ps = std::sqrt(pt * pt - 0.004 * 0.004 - 0.002 * 0.002);
  EXPECT_NEAR(end.vec[0], 0.01 + 0.004 * 2 / ps, 1e-15);
  EXPECT_NEAR(end.vec[2], -0.02 + 0.002 * 2 / ps, 1e-15);
  EXPECT_NEAR(end.vec[4], 2 * (start.beta / beta0 - pt / ps) + c_light * 1e-12 * start.beta, 1e-15);
  EXPECT_NEAR(end.s, 2, 1e-14);
  EXPECT_EQ(track.n_pt, 7);
  EXPECT_NEAR(track.pt[1].s_body, 2.0 / 7, 1e-15);

  // Start and end may be one record.
  coord_struct same = start;
  track1_boris(same, d, muon_param(), same, err);
  EXPECT_EQ(same.vec, end.vec);
}

TEST(TrackBoris, NoMomentumLeftIsLostInZ) {
  ele_struct d = make_ele(drift, 1);
  d.value[p0c_start] = d.value[p0c];
  d.value[delta_ref_time] = 1 / (p0c_magic / d.value[e_tot] * c_light);
  coord_struct start = moving(0.001, 0, -1.5);
  start.s = 0;
  coord_struct end;
  bool err = true;
  track1_boris(start, d, muon_param(), end, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(end.state, lost_z_aperture);
  EXPECT_EQ(end.vec[0], start.vec[0]);
  EXPECT_EQ(end.vec[1], start.vec[1]);
}

}  // namespace
