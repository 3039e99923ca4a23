#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kesp/code/autoscale_phase_and_amp.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using sim_utils::m_muon;

namespace {

constexpr double p_ref = 3094349662.748;

double e_of(double pc) { return std::sqrt(pc * pc + m_muon * m_muon); }

class Autoscale : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_com_ = kesp_com;
    param.particle = sim_utils::antimuon;
    branch_.param = &param;
  }
  void TearDown() override {
    kesp_com = saved_com_;
    MessageCapture::TearDown();
  }

  // A cavity of the given key with both scalings asked for, a design gain of
  // 2 MeV and the reference momentum p_ref at both ends.
  ele_struct cavity(int key) {
    ele_struct e;
    e.name = "CAV";
    e.key = key;
    e.value[l] = 0.5;
    e.value[l_hard_edge] = 0.5;  // as the attribute bookkeeper leaves it
    e.value[rf_frequency] = 1.3e9;
    e.value[voltage] = 2e6;
    e.value[gradient] = 4e6;
    e.value[field_autoscale] = 1;
    e.value[autoscale_amplitude] = 1;
    e.value[autoscale_phase] = 1;
    e.value[phi0] = 0.1;
    e.value[phi0_autoscale] = 0.3;
    e.value[p0c] = p_ref;
    e.value[e_tot] = e_of(p_ref);
    e.value[p0c_start] = p_ref;
    e.value[e_tot_start] = e_of(p_ref);
    e.value[e_tot_ref_init] = e_of(p_ref);
    e.tracking_method = runge_kutta;
    e.branch = &branch_;  // the searches track the branch's species
    return e;
  }

  lat_param_struct param;
  branch_struct branch_;
  bool err = true;

 private:
  kesp_common_struct saved_com_;
};

struct untouched_case {
  const char* what;
  int key;
  void (*change)(ele_struct&);
};

class AutoscaleUntouched : public Autoscale, public ::testing::WithParamInterface<untouched_case> {};

TEST_P(AutoscaleUntouched, LeavesTheElementAsItWas) {
  const untouched_case& c = GetParam();
  ele_struct e = cavity(c.key);
  c.change(e);
  const auto values = e.value;
  const int method = e.tracking_method;
  const bool is_on = e.is_on;

  autoscale_phase_and_amp(e, param, err);

  EXPECT_FALSE(err) << c.what;
  EXPECT_EQ(e.value, values) << c.what;
  EXPECT_EQ(e.tracking_method, method) << c.what;
  EXPECT_EQ(e.is_on, is_on) << c.what;
  EXPECT_EQ(captured(), "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoscaleUntouched,
    ::testing::Values(
        untouched_case{"switched off", rfcavity, [](ele_struct& e) { e.is_on = false; }},
        untouched_case{"no scaling asked for", lcavity,
                       [](ele_struct& e) {
                         e.value[autoscale_amplitude] = 0;
                         e.value[autoscale_phase] = 0;
                       }},
        untouched_case{"MAD tracking", rfcavity, [](ele_struct& e) { e.tracking_method = mad; }},
        untouched_case{"amplitude with a gain below 10 eV", rfcavity, [](ele_struct& e) { e.value[voltage] = 9.5; }},
        untouched_case{"phase alone with no gain", lcavity,
                       [](ele_struct& e) {
                         e.value[autoscale_amplitude] = 0;
                         e.value[gradient] = 0;
                       }},
        untouched_case{"direct-current gun, phase alone", e_gun, [](ele_struct& e) {
                         e.value[rf_frequency] = 0;
                         e.value[autoscale_amplitude] = 0;
                       }}));

TEST_F(Autoscale, StandardMethodSetsNoPhaseOffsetAndTheLcavityEnergyFromItsGain) {
  // Gain 4 MV/m x 1.5 x 0.5 m at a phase of 1/6 cycle: 1.5 MeV.
  ele_struct lc = cavity(lcavity);
  lc.tracking_method = kesp_standard;
  lc.value[field_autoscale] = 1.5;
  lc.value[phi0] = 0.5;
  lc.value[phi0_multipass] = -1.0 / 3;

  autoscale_phase_and_amp(lc, param, err);

  ASSERT_FALSE(err);
  const double e_exit = e_of(p_ref) + 1.5e6;
  EXPECT_NEAR(lc.value[e_tot], e_exit, 1e-6);
  EXPECT_NEAR(lc.value[p0c], std::sqrt(e_exit * e_exit - m_muon * m_muon), 1e-6);
  EXPECT_EQ(lc.value[phi0_autoscale], 0);
  EXPECT_EQ(lc.value[field_autoscale], 1.5);
  EXPECT_EQ(lc.tracking_method, kesp_standard);

  // An RFcavity keeps its energies.
  ele_struct rf = cavity(rfcavity);
  rf.tracking_method = kesp_standard;
  autoscale_phase_and_amp(rf, param, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(rf.value[phi0_autoscale], 0);
  EXPECT_EQ(rf.value[e_tot], e_of(p_ref));
  EXPECT_EQ(rf.value[p0c], p_ref);
}

TEST_F(Autoscale, RefusesWhatItCannotScale) {
  struct {
    const char* what;
    int key;
    bool scale_amp;
    const char* message;
  } cases[] = {
      {"a drift", drift, true, "CONFUSED ELEMENT TYPE!"},
      {"zero field, phase alone", lcavity, false,
       "CANNOT AUTO PHASE IF NOT ALLOWED TO MAKE THE FIELD_SCALE NON-ZERO FOR: CAV"},
  };
  for (const auto& c : cases) {
    sim_utils::out_io_buffer_reset();
    ele_struct e = cavity(c.key);
    e.value[field_autoscale] = 0;
    const auto values = e.value;

    autoscale_phase_and_amp(e, param, err, true, c.scale_amp);

    EXPECT_FALSE(err) << c.what;
    EXPECT_EQ(e.value, values) << c.what;
    EXPECT_NE(captured().find(c.message), std::string::npos) << captured();
    EXPECT_NE(captured().find("[FATAL"), std::string::npos) << captured();
  }
}

// ----------------------------------------------------- searches by tracking

TEST_F(Autoscale, RFcavityEndsAtTheZeroCrossingBelowItsCrest) {
  ele_struct rf = cavity(rfcavity);
  rf.value[autoscale_amplitude] = 0;

  autoscale_phase_and_amp(rf, param, err);

  ASSERT_FALSE(err) << captured();
  const double phase = rf.value[phi0_autoscale];
  const double crest = rf.value[phi0_max];
  EXPECT_GE(phase, -0.5);
  EXPECT_LT(phase, 0.5);
  // A short cavity: the crest lies a quarter period above the zero crossing.
  EXPECT_NEAR(sim_utils::modulo2_dp(crest - phase, 0.5), 0.25, 1e-3);
  EXPECT_EQ(rf.value[field_autoscale], 1);
  EXPECT_EQ(rf.value[phi0], 0.1);
  EXPECT_EQ(rf.tracking_method, runge_kutta);
}

TEST_F(Autoscale, LcavityGainsItsDesignEnergyAtCrest) {
  ele_struct lc = cavity(lcavity);
  lc.value[field_autoscale] = 0;  // becomes 1 before the search
  lc.value[p0c] = std::sqrt(std::pow(e_of(p_ref) + 2e6, 2) - m_muon * m_muon);
  lc.value[e_tot] = e_of(p_ref) + 2e6;

  autoscale_phase_and_amp(lc, param, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_GT(lc.value[field_autoscale], 0);
  EXPECT_EQ(lc.value[gradient], 4e6);
  EXPECT_EQ(lc.value[phi0], 0.1);
  EXPECT_EQ(lc.value[e_tot], e_of(p_ref) + 2e6);
}

TEST_F(Autoscale, DirectCurrentGunKeepsItsPhase) {
  ele_struct gun = cavity(e_gun);
  gun.value[rf_frequency] = 0;
  gun.value[p0c] = 1e6;
  gun.value[e_tot_ref_init] = m_muon;

  autoscale_phase_and_amp(gun, param, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(gun.value[phi0_autoscale], 0.3);
  EXPECT_NE(gun.value[field_autoscale], 1);
}

TEST_F(Autoscale, ZeroCrossingWalkGivesUpAfterOnePeriod) {
  // The exit reference lies 10% below the entrance momentum, so pz stays
  // positive at every phase: there is no zero crossing.
  ele_struct rf = cavity(rfcavity);
  rf.value[autoscale_amplitude] = 0;
  rf.value[p0c] = 0.9 * p_ref;
  const auto values = rf.value;

  autoscale_phase_and_amp(rf, param, err);

  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("NO ZERO CROSSING FOUND OVER A FULL PHASE PERIOD FOR: CAV"), std::string::npos)
      << captured();
  // The crest found before the walk is kept; nothing else changes.
  auto expected = values;
  expected[phi0_max] = rf.value[phi0_max];
  EXPECT_NE(rf.value[phi0_max], values[phi0_max]);
  EXPECT_EQ(rf.value, expected);
  EXPECT_EQ(rf.tracking_method, runge_kutta);
}

}  // namespace
