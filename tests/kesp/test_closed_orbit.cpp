// Closed orbit of a ring: the orbit of a thin kick and the dispersive orbit
// of a weak-focusing ring against their analytic forms, and the argument
// and set-up checks with the global state put back.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double c_light = 299792458.0;
constexpr double gamma_magic = 29.3034331;

// Weak-focusing ring of radius r0 and field index n_index: 16 sector bends,
// G = 1/R, K1 = -n G^2. Q_x = sqrt(1 - n), Q_y = sqrt(n), beta_x = R/Q_x,
// beta_y = R/Q_y and eta_x = R/(1 - n), the same all round.
constexpr double r0 = 7.112;
constexpr double n_index = 0.108;
constexpr int n_bend = 16;

double mass() { return sim_utils::mass_of(sim_utils::antimuon); }
double p0c_magic() { return mass() * std::sqrt(gamma_magic * gamma_magic - 1); }

void set_reference(ele_struct& e) {
  const double beta = std::sqrt(gamma_magic * gamma_magic - 1) / gamma_magic;
  e.value[p0c] = e.value[p0c_start] = p0c_magic();
  e.value[e_tot] = e.value[e_tot_start] = mass() * gamma_magic;
  e.value[delta_ref_time] = e.value[l] / (c_light * beta);
  e.value[l_hard_edge] = e.value[l];  // as the attribute bookkeeper leaves it
}

// Branch 1: element 1 a zero-length kicker, 2..17 the bends, and with
// `with_rf` a zero-length RF cavity at 18.
class WeakFocusingRing : public test_support::MessageCapture {
protected:
  void build(bool with_rf = false) {
    std::vector<double> lengths(1 + n_bend, 2 * pi * r0 / n_bend);
    lengths[0] = 0;
    if (with_rf) lengths.push_back(0);
    kesp_nav_test::make_line(lat, 1);
    kesp_nav_test::add_branch(lat, lengths, "RING");
    branch_struct& br = lat.branch[1];
    br.param->particle = sim_utils::antimuon;
    br.param->geometry = closed;
    const int n = *br.n_ele_track;
    for (int i = 0; i <= n; ++i) {
      ele_struct& e = br.ele[i];
      if (i == 1) {
        e.key = kicker;
      } else if (i >= 2 && i <= 1 + n_bend) {
        e.key = sbend;
        set_ele_defaults(e);
        e.value[g] = 1 / r0;
        e.value[rho] = r0;
        e.value[k1] = -n_index / (r0 * r0);
        e.value[fringe_type] = none;
        e.value[ds_step] = 0.1;  // the gradient's kicks between exact steps
      } else if (i > 1) {
        e.key = rfcavity;
        set_ele_defaults(e);
        e.value[voltage] = 1e5;
        e.value[rf_frequency] = 1e8;
      }
      set_reference(e);
    }
    // The search starts from the element matrices, as its callers make them.
    lat_make_mat6(lat, -1, nullptr, 1);
  }
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    build();
  }
  void TearDown() override {
    kesp_com = saved_;
    MessageCapture::TearDown();
  }
  branch_struct& ring() { return lat.branch[1]; }

  lat_struct lat;
  std::vector<coord_struct> orbit;
  kesp_common_struct saved_;
};

const double q_x = std::sqrt(1 - n_index);
const double beta_x = r0 / q_x;
const double eta_ring = r0 / (1 - n_index);

}  // namespace

// x(s) = theta sqrt(beta beta0) cos(|phi - phi0| - pi Q) / (2 sin pi Q) with
// constant beta and phase advancing as Q s / R.
TEST_F(WeakFocusingRing, ThinKickClosesAsTheAnalyticOrbit) {
  const double theta = 1e-5;
  ring().ele[1].value[hkick] = theta;
  // The kick the element really gives, so that the sign is the element's.
  coord_struct probe;
  init_coord(probe, std::array<double, 6>{}, &ring().ele[1], upstream_end);
  track1(probe, ring().ele[1], *ring().param, probe);
  ASSERT_NEAR(probe.vec[1], theta, 1e-18);

  bool err = true;
  closed_orbit_calc(lat, orbit, std::nullopt, 1, 1, &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_TRUE(captured().empty()) << captured();
  ASSERT_EQ(orbit.size(), static_cast<std::size_t>(*ring().n_ele_max + 1));

  auto x_at = [&](double dphi) {
    return theta * beta_x * std::cos(dphi - pi * q_x) / (2 * std::sin(pi * q_x));
  };
  EXPECT_NEAR(x_at(0), -2.13582e-4, 1e-9);  // the figures as worked by hand
  EXPECT_NEAR(x_at(pi * q_x), 2.16875e-4, 1e-9);
  for (int i : {1, 5, 9, 13}) {
    SCOPED_TRACE(i);
    const double dphi = 2 * pi * q_x * (i - 1) / n_bend;
    EXPECT_NEAR(orbit[static_cast<std::size_t>(i)].vec[0], x_at(dphi), 1e-4 * 2.2e-4);
  }
  // Closed: one turn gives back the start, the kick included.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(orbit[17].vec[k], orbit[0].vec[k], 2e-10) << k;
  // Backward, with the charge reversed so that the bends steer the particle
  // back along its path, the search finds the same orbit, run in reverse
  // (the momentum flips sign).
  std::vector<coord_struct> back(18);
  back[17].species = sim_utils::muon;
  closed_orbit_calc(lat, back, 4, -1, 1, &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(back[17].vec[0], orbit[17].vec[0], 1e-4 * 2.2e-4);
  EXPECT_NEAR(back[17].vec[1], -orbit[17].vec[1], 1e-9);
}

// At pz = 1e-3 the 4-D orbit is eta_x pz all round; z starts at 0 and pz is
// kept.
TEST_F(WeakFocusingRing, FourDimensionalOrbitOffEnergyIsTheDispersion) {
  orbit.resize(18);
  orbit[0].vec = {0, 0, 0, 0, 3e-3, 1e-3};
  bool err = true;
  closed_orbit_calc(lat, orbit, std::nullopt, 1, 1, &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(orbit[0].vec[4], 0);
  EXPECT_EQ(orbit[0].vec[5], 1e-3);
  for (int i : {0, 4, 8, 17}) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(orbit[static_cast<std::size_t>(i)].vec[0], eta_ring * 1e-3, 1e-3 * eta_ring * 1e-3);
    EXPECT_NEAR(orbit[static_cast<std::size_t>(i)].vec[1], 0, 1e-8);
    EXPECT_NEAR(orbit[static_cast<std::size_t>(i)].vec[2], 0, 1e-12);
  }
}

// The global record is switched for the search and put back on every exit.
TEST_F(WeakFocusingRing, ArgumentErrorsSetTheFlagAndRestoreTheGlobals) {
  kesp_com.aperture_limit_on = true;
  kesp_com.radiation_damping_on = true;
  kesp_com.radiation_fluctuations_on = true;
  const kesp_common_struct at_entry = kesp_com;
  struct Case {
    std::optional<int> i_dim;
    int direction;
    const char* text;
  };
  const Case cases[] = {{4, 0, "BAD DIRECTION ARGUMENT."},
                        {3, 1, "BAD I_DIM ARGUMENT:    3"},
                        {6, 1, "CANNOT DO FULL 6-DIMENSIONAL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim_utils::out_io_buffer_reset();
    bool err = false;
    closed_orbit_calc(lat, orbit, c.i_dim, c.direction, 1, &err);
    EXPECT_TRUE(err);
    EXPECT_NE(captured().find(c.text), std::string::npos) << captured();
    EXPECT_TRUE(kesp_com == at_entry);
  }
  EXPECT_NE(captured().find("USING BRANCH: 1:RING"), std::string::npos) << captured();
}

// 4-D on a ring with the RF on: a warning, the search with the RF off, the
// cavity back on and both one-turn caches empty afterwards.
TEST_F(WeakFocusingRing, FourDimensionsWithRfOnWarnsAndRestoresTheCavities) {
  build(true);
  ring().param->t1_no_rf[0][0] = 1;
  ring().param->t1_with_rf[0][0] = 1;
  kesp_com.spin_tracking_on = false;
  const kesp_common_struct at_entry = kesp_com;
  bool err = true;
  closed_orbit_calc(lat, orbit, 4, 1, 1, &err);
  EXPECT_FALSE(err);
  EXPECT_NE(captured().find("Inconsistant calculation: RF ON with i_dim =    4"), std::string::npos) << captured();
  EXPECT_NE(captured().find("Using branch: 1:RING"), std::string::npos);
  EXPECT_TRUE(ring().ele[18].is_on);
  EXPECT_TRUE(kesp_com == at_entry);
  EXPECT_EQ(ring().param->t1_no_rf, mat6_t{});
  EXPECT_EQ(ring().param->t1_with_rf, mat6_t{});
}

// Every trial lost: the fallback runs once, then the search gives up in
// iteration 2.
TEST_F(WeakFocusingRing, ParticleLostOnEveryTrialEndsTheSearch) {
  ring().ele[1].value[hkick] = 1e-5;
  kesp_com.max_aperture_limit = 1e-7;
  const kesp_common_struct at_entry = kesp_com;
  bool err = false;
  closed_orbit_calc(lat, orbit, 4, 1, 1, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("PARTICLE LOST IN TRACKING!!"), std::string::npos) << captured();
  EXPECT_NE(captured().find("ABORTING CLOSED ORBIT SEARCH."), std::string::npos);
  EXPECT_TRUE(kesp_com == at_entry);
  // Quiet without report_errors.
  sim_utils::out_io_buffer_reset();
  closed_orbit_calc(lat, orbit, 4, 1, 1, &err, false);
  EXPECT_TRUE(err);
  EXPECT_TRUE(captured().empty()) << captured();
}

// With spin tracking on at entry: the start spin is the axis of the
// one-turn spin rotation, so one more turn gives it back, and the tune is
// the rotation angle in [0, 2 pi) about it.
TEST_F(WeakFocusingRing, SpinClosedOrbitComesBackAfterOneTurn) {
  ring().ele[1].value[hkick] = 1e-5;
  kesp_com.spin_tracking_on = true;
  bool err = true;
  closed_orbit_calc(lat, orbit, 4, 1, 1, &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_TRUE(kesp_com.spin_tracking_on);
  const double tune = ring().param->spin_tune;
  EXPECT_GE(tune, 0);
  EXPECT_LT(tune, 2 * pi);
  // At the magic momentum the spin gains a gamma turns a turn on the momentum
  // about the vertical: 2 pi a gamma about -y, the same as 2 pi (1 - a gamma)
  // about +y.
  const double a_gamma = sim_utils::anomalous_moment_of(sim_utils::antimuon) * gamma_magic;
  EXPECT_NEAR(std::abs(orbit[0].spin[1]), 1, 1e-9);
  EXPECT_NEAR(tune, orbit[0].spin[1] > 0 ? 2 * pi * (1 - a_gamma) : 2 * pi * a_gamma, 1e-6);
  const auto& s0 = orbit[0].spin;
  const auto& s1 = orbit[17].spin;
  EXPECT_NEAR(s0[0] * s0[0] + s0[1] * s0[1] + s0[2] * s0[2], 1, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s1[static_cast<std::size_t>(k)], s0[static_cast<std::size_t>(k)], 1e-9) << k;
}

// 5-D: pz is solved for as well, so that z closes with the RF off; on this
// ring that is the design energy, whatever the starting guess.
TEST_F(WeakFocusingRing, FiveDimensionalSearchFindsTheEnergyThatClosesZ) {
  for (int i = 0; i <= 17; ++i) ring().ele[i].x.eta = eta_ring;
  orbit.resize(18);
  orbit[0].vec = {eta_ring * 1e-3, 0, 0, 0, 0, 1e-3};
  bool err = true;
  closed_orbit_calc(lat, orbit, 5, 1, 1, &err);
  ASSERT_FALSE(err) << captured();
  // The path per turn changes by alpha_c C pz = 2 pi eta pz (about 50 m
  // times pz), so z closing to 1e-10 m pins pz to a few 1e-12.
  EXPECT_NEAR(orbit[0].vec[5], 0, 1e-10);
  EXPECT_NEAR(orbit[0].vec[0], 0, 1e-9);
  EXPECT_NEAR(orbit[17].vec[4], orbit[0].vec[4], 2e-10);
}

// 6-D with the RF on: from a guess off in z and pz the search lands on a
// fixed point of the RF, where the cavity gives no energy: pz = 0, x = 0,
// and z where the cavity voltage crosses zero.
TEST_F(WeakFocusingRing, SixDimensionalSearchLandsOnTheRfFixedPoint) {
  build(true);
  orbit.resize(19);
  orbit[0].vec = {0, 0, 0, 0, 0.1, 1e-5};
  bool err = true;
  closed_orbit_calc(lat, orbit, std::nullopt, 1, 1, &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(orbit[0].vec[5], 0, 1e-10);
  EXPECT_NEAR(orbit[0].vec[0], 0, 1e-9);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(orbit[18].vec[k], orbit[0].vec[k], 1e-9) << k;
  // Zero crossings every half wavelength, lambda = beta c / f.
  const double half_lambda = std::sqrt(1 - 1 / (gamma_magic * gamma_magic)) * c_light / 1e8 / 2;
  const double z = orbit[0].vec[4];
  EXPECT_NEAR(z - half_lambda * std::round(z / half_lambda), 0, 1e-6) << z;
  EXPECT_LT(std::abs(z), half_lambda);
}
