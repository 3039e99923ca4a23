// Radiation at element ends: damping against the textbook energy loss per
// turn, the fluctuation variance, the curvature of the half elements, the
// switches and the spin flip.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/radiation_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double m_e = 510998.9461;           // eV
constexpr double r_e = 2.8179403227e-15;      // classical electron radius, m
constexpr double e_beam = 3e9;                // eV

class RadiationTest : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    saved_synch_ = synch_rad_com;
    sim_utils::ran_default_state(nullptr, &saved_ran_);
    sim_utils::ran_seed_put(987654);
    kesp_com.radiation_damping_on = false;
    kesp_com.radiation_fluctuations_on = false;
    param.particle = sim_utils::electron;
  }
  void TearDown() override {
    sim_utils::ran_default_state(&saved_ran_);
    kesp_com = saved_kesp_com_;
    synch_rad_com = saved_synch_;
    MessageCapture::TearDown();
  }
  // One of twelve bends closing a ring of radius rho = 10 m.
  static ele_struct ring_bend() {
    ele_struct e;
    e.key = sbend;
    e.value[l] = 2 * pi * 10 / 12;
    e.value[g] = 0.1;
    e.value[e_tot] = e_beam;
    return e;
  }
  static coord_struct electron_on_axis() { return tracking_test::make_particle(sim_utils::electron, e_beam); }
  // The next uniform number of the default state, the state left as it was.
  static double peek_uniform() {
    sim_utils::random_state_struct s;
    sim_utils::ran_default_state(nullptr, &s);
    double u = 0;
    sim_utils::ran_uniform_scalar(u);
    sim_utils::ran_default_state(&s);
    return u;
  }

  lat_param_struct param;

private:
  kesp_common_struct saved_kesp_com_;
  synch_rad_common_struct saved_synch_;
  sim_utils::random_state_struct saved_ran_;
};

}  // namespace

// U0 = C_gamma E^4 / rho with C_gamma = 4 pi r_e / (3 (m c^2)^3).
TEST_F(RadiationTest, DampingInARingGivesTheLossPerTurn) {
  kesp_com.radiation_damping_on = true;
  const double gamma = e_beam / m_e;
  const double u0_over_e = 4 * pi / 3 * r_e * gamma * gamma * gamma / 10;
  ASSERT_NEAR(u0_over_e, 2.38849e-4, 1e-9);

  const ele_struct bend = ring_bend();
  double sum_fresh = 0;
  coord_struct orb = electron_on_axis();
  for (int i = 0; i < 12; ++i) {
    for (int edge : {start_edge, end_edge}) {
      coord_struct fresh = electron_on_axis();
      track1_radiation(fresh, bend, param, edge);
      sum_fresh -= fresh.vec[5];
      track1_radiation(orb, bend, param, edge);
    }
  }
  EXPECT_NEAR(sum_fresh, u0_over_e, 1e-5 * u0_over_e);
  EXPECT_NEAR(sum_fresh * e_beam / 1e3, 716.5, 0.1);  // keV
  // Each kick takes (1 + pz)^2 d: in the limit of many kicks 1 + pz = 1/(1 + U0/E).
  EXPECT_NEAR(orb.vec[5], 1 / (1 + u0_over_e) - 1, 5e-9);
  EXPECT_EQ(orb.vec[1], 0);
  EXPECT_EQ(orb.vec[3], 0);
}

TEST_F(RadiationTest, DampingKickScalesTheMomentaAndReversesWithTheBranchSwitch) {
  kesp_com.radiation_damping_on = true;
  ele_struct bend = ring_bend();
  const double gamma = e_beam / m_e;
  const double d = 9.599762773333333e-10 * 0.01 * bend.value[l] / 2 * gamma * gamma * gamma / m_e;

  coord_struct orb = tracking_test::make_particle(sim_utils::electron, e_beam, {0, 1e-3, 0, -2e-3, 0, 0.01});
  // The kick is taken at the particle's position a quarter inside: x there is
  // px/(1 + pz) L/4, which lengthens the path by 1 + g x.
  const double x_q = 1e-3 / 1.01 * bend.value[l] / 4;
  const double delta = 1.01 * d * (1 + 0.1 * x_q);
  track1_radiation(orb, bend, param, start_edge);
  EXPECT_NEAR(orb.vec[1], 1e-3 * (1 - delta), 1e-16);
  EXPECT_NEAR(orb.vec[3], -2e-3 * (1 - delta), 1e-16);
  EXPECT_NEAR(orb.vec[5], 0.01 - 1.01 * delta, 1e-15);

  param.damping_reversed = true;
  coord_struct rev = electron_on_axis();
  track1_radiation(rev, bend, param, end_edge);
  EXPECT_NEAR(rev.vec[5], d, 1e-6 * d);

  synch_rad_com.radiation_kick_scale = 0.5;
  coord_struct half = electron_on_axis();
  track1_radiation(half, bend, param, end_edge);
  EXPECT_NEAR(half.vec[5], d / 2, 1e-6 * d);
}

TEST_F(RadiationTest, SwitchesOffOrNoFluctuationsDrawNoRandomNumber) {
  const ele_struct bend = ring_bend();
  const double u_next = peek_uniform();

  coord_struct orb = electron_on_axis();
  orb.spin = {0, 0, 1};
  kesp_com.spin_tracking_on = true;
  kesp_com.spin_sokolov_ternov_flipping_on = true;
  const coord_struct before = orb;
  track1_radiation(orb, bend, param, start_edge);
  EXPECT_EQ(orb, before);
  EXPECT_EQ(peek_uniform(), u_next);

  // Damping without fluctuations, and a spin of zero length: no flip test.
  kesp_com.radiation_damping_on = true;
  orb.spin = {0, 0, 0};
  track1_radiation(orb, bend, param, end_edge);
  EXPECT_LT(orb.vec[5], 0);
  EXPECT_EQ(peek_uniform(), u_next);
}

TEST_F(RadiationTest, FluctuationVarianceFollowsTheQuantumExcitation) {
  kesp_com.radiation_fluctuations_on = true;
  const ele_struct bend = ring_bend();
  const double gamma = e_beam / m_e;
  const double s_len = bend.value[l] / 2;
  const double var_expected = 3.759490679963862e-16 * s_len * 1e-3 * std::pow(gamma, 5) / (m_e * m_e);

  constexpr int n = 100000;
  double sum = 0, sum2 = 0;
  for (int i = 0; i < n; ++i) {
    coord_struct orb = electron_on_axis();
    track1_radiation(orb, bend, param, i % 2 ? end_edge : start_edge);
    sum += orb.vec[5];
    sum2 += orb.vec[5] * orb.vec[5];
  }
  const double mean = sum / n;
  const double var = sum2 / n - mean * mean;
  EXPECT_NEAR(var, var_expected, 0.02 * var_expected);
  EXPECT_NEAR(mean, 0, 5 * std::sqrt(var_expected / n));
}

TEST_F(RadiationTest, SpinFlipsWhenTheFlipProbabilityExceedsOne) {
  kesp_com.radiation_damping_on = true;
  kesp_com.spin_tracking_on = true;
  kesp_com.spin_sokolov_ternov_flipping_on = true;
  ele_struct bend = ring_bend();
  bend.value[e_tot] = 3e13;  // gamma^5 makes the probability far above 1
  coord_struct orb = tracking_test::make_particle(sim_utils::electron, 3e13);
  orb.spin = {0.6, 0, 0.8};
  track1_radiation(orb, bend, param, start_edge);
  EXPECT_DOUBLE_EQ(orb.spin[0], -0.6);
  EXPECT_DOUBLE_EQ(orb.spin[2], -0.8);

  // At 3 GeV the probability is of order 1e-11: no flip.
  coord_struct low = electron_on_axis();
  low.spin = {0, 0, 1};
  track1_radiation(low, ring_bend(), param, start_edge);
  EXPECT_EQ(low.spin[2], 1);
}

TEST_F(RadiationTest, QuadrupoleCurvatureIsK1TimesXAQuarterInside) {
  ele_struct quad;
  quad.key = quadrupole;
  quad.value[l] = 0.8;
  quad.value[k1] = 2.5;
  quad.value[e_tot] = e_beam;
  struct edge_case {
    int edge;
    double x_quarter;
  };
  const double x0 = 2e-3, px = 1e-3;
  for (const edge_case& c : {edge_case{start_edge, x0 + px * 0.2}, edge_case{end_edge, x0 - px * 0.2}}) {
    SCOPED_TRACE(c.edge);
    coord_struct orb = tracking_test::make_particle(sim_utils::electron, e_beam, {x0, px, 0, 0, 0, 0});
    double s_len = 0, gx = 0, gy = 0, gsq = 0, gcube = 0;
    calc_radiation_tracking_g_factors(quad, orb, param, c.edge, s_len, gx, gy, gsq, gcube);
    EXPECT_DOUBLE_EQ(s_len, 0.4);
    EXPECT_NEAR(gx, 2.5 * c.x_quarter, 1e-14);
    EXPECT_NEAR(gy, 0, 1e-17);
    EXPECT_NEAR(gsq, gx * gx, 1e-18);
    EXPECT_NEAR(gcube, std::pow(2.5 * c.x_quarter, 3), 1e-18);
  }
}

TEST_F(RadiationTest, ModelWigglersAndNonRadiatingKeys) {
  ele_struct wig;
  wig.key = wiggler;
  wig.value[l] = 3;
  wig.value[k1] = -0.02;
  const coord_struct orb = electron_on_axis();
  double s_len = 0, gx = 1, gy = 1, gsq = 0, gcube = 0;

  wig.field_calc = planar_model;
  calc_radiation_tracking_g_factors(wig, orb, param, start_edge, s_len, gx, gy, gsq, gcube);
  EXPECT_EQ(s_len, 1.5);
  EXPECT_EQ(gx, 0);
  EXPECT_EQ(gsq, 0.02);
  // Mean |g|^3 of g_max |sin|: g_max^3 4 / (3 pi).
  EXPECT_NEAR(gcube, 4 * std::pow(0.04, 1.5) / (3 * pi), 1e-16);

  // On the helical axis |B| is b_max all along: g = g_max = sqrt(2 |k1|) at
  // every s, so g^2 and |g|^3 are not averaged down as the planar one's.
  wig.field_calc = helical_model;
  calc_radiation_tracking_g_factors(wig, orb, param, end_edge, s_len, gx, gy, gsq, gcube);
  EXPECT_NEAR(gsq, 0.04, 1e-17);
  EXPECT_NEAR(gcube, std::pow(0.04, 1.5), 1e-16);

  for (int key : {drift, marker, rfcavity}) {
    ele_struct e;
    e.key = key;
    e.value[l] = 1;
    s_len = 7;
    calc_radiation_tracking_g_factors(e, orb, param, start_edge, s_len, gx, gy, gsq, gcube);
    EXPECT_EQ(s_len, 0) << key;
  }
}

TEST_F(RadiationTest, FieldCacheGivesTheLinearEstimateAboutItsOrbit) {
  ele_struct wig;
  wig.key = wiggler;
  wig.value[l] = 2;
  wig.field_calc = fieldmap;
  wig.rad_int_cache = std::make_unique<rad_int_ele_cache_struct>();
  auto& c = *wig.rad_int_cache;
  c.stale = false;
  c.ref_orb = {1e-3, 0, 0, 0, 0, 0};
  c.gsq_0 = 0.5;
  c.gcube_0 = 0.2;
  c.dgsq = {10, 20, 30, 40, 50, 60};
  c.dgcube = {-100, 0, 0, 0, 7, 7};
  coord_struct orb = tracking_test::make_particle(sim_utils::electron, e_beam, {2e-3, 1e-3, -1e-3, 0, 0.5, 0.5});
  double s_len = 0, gx = 0, gy = 0, gsq = 0, gcube = 0;
  calc_radiation_tracking_g_factors(wig, orb, param, start_edge, s_len, gx, gy, gsq, gcube);
  // z and pz do not enter.
  EXPECT_NEAR(gsq, 0.5 + 1e-3 * 10 + 1e-3 * 20 - 1e-3 * 30, 1e-15);
  EXPECT_NEAR(gcube, 0.2 - 0.1, 1e-15);
  EXPECT_FALSE(c.stale);

  orb.vec[0] = 1e-2;  // the estimate would go negative
  calc_radiation_tracking_g_factors(wig, orb, param, start_edge, s_len, gx, gy, gsq, gcube);
  EXPECT_EQ(gcube, 0);
}

TEST_F(RadiationTest, StaleFieldCacheIsBuiltOnceAboutTheMatrixOrbit) {
  ele_struct wig;
  wig.key = wiggler;
  wig.field_calc = fieldmap;
  wig.tracking_method = taylor;
  wig.value[l] = 1;
  wig.value[e_tot] = e_beam;
  wig.mat6_orb_in = tracking_test::make_particle(sim_utils::electron, e_beam, {1e-4, 0, 0, 0, 0, 0});
  const coord_struct orb = electron_on_axis();
  double s_len = 0, gx = 0, gy = 0, gsq = 0, gcube = 0;
  calc_radiation_tracking_g_factors(wig, orb, param, start_edge, s_len, gx, gy, gsq, gcube);
  ASSERT_TRUE(wig.rad_int_cache);
  EXPECT_FALSE(wig.rad_int_cache->stale);
  EXPECT_EQ(wig.rad_int_cache->ref_orb, wig.mat6_orb_in.vec);
  EXPECT_EQ(wig.tracking_method, taylor);
  // A second call uses the cache as it stands.
  wig.rad_int_cache->gsq_0 = 123;
  calc_radiation_tracking_g_factors(wig, wig.mat6_orb_in, param, end_edge, s_len, gx, gy, gsq, gcube);
  EXPECT_EQ(gsq, 123);
}

TEST_F(RadiationTest, BadEdgeIsReportedAndGivesNoKick) {
  kesp_com.radiation_damping_on = true;
  coord_struct orb = electron_on_axis();
  track1_radiation(orb, ring_bend(), param, 11);
  EXPECT_EQ(orb.vec[5], 0);
  const auto out = captured();
  EXPECT_NE(out.find("BAD EDGE ARGUMENT: 11"), std::string::npos) << out;
}

TEST(RadIntCache, ReleaseClearsTheEntryAndTheIndex) {
  rad_int_cache_common.assign(4, {});
  rad_int_cache_common[2].in_use = true;
  rad_int_cache_common[3].in_use = true;
  int ix = 2;
  release_rad_int_cache(ix);
  EXPECT_EQ(ix, 0);
  EXPECT_FALSE(rad_int_cache_common[2].in_use);
  EXPECT_TRUE(rad_int_cache_common[3].in_use);
  ix = 9;  // no such entry
  release_rad_int_cache(ix);
  EXPECT_EQ(ix, 0);
  rad_int_cache_common.clear();
}
