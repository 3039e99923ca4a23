// Spin through an element: the integrated precession of the standard method,
// the method choice, and the spin Taylor map.

#include <gtest/gtest.h>

#include <cmath>

#include "../support/message_capture.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double magic_p0c = 3.0943497e9;

class SpinTest : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    param.particle = sim_utils::antimuon;
    ele.name = "S1";
    ele.value[l] = 1;
    ele.value[p0c] = ele.value[p0c_start] = magic_p0c;
    double e = 0;
    convert_pc_to(magic_p0c, sim_utils::antimuon, &e);
    ele.value[e_tot] = ele.value[e_tot_start] = e;
    ele.s_start = 0;
    ele.s = 1;
  }
  void TearDown() override {
    kesp_com = saved_kesp_com_;
    kesp_hooks = kesp_hooks_struct{};
    MessageCapture::TearDown();
  }
  // An on-axis muon at body position s with a transverse spin.
  coord_struct on_axis(double s) const {
    coord_struct o = tracking_test::make_particle(sim_utils::antimuon, magic_p0c);
    o.s = s;
    o.spin = {1, 0, 0};
    return o;
  }

  ele_struct ele;
  lat_param_struct param;

private:
  kesp_common_struct saved_kesp_com_;
};

int spin_hook_calls = 0;
void count_spin_hook(const coord_struct&, const ele_struct&, const lat_param_struct&, coord_struct& end, bool& err) {
  ++spin_hook_calls;
  end.spin = {0, 1, 0};
  err = true;
}

}  // namespace

// In a longitudinal field the precession per unit length is -(1 + a) KS about
// the axis, for either sign of charge (KS is scaled by the charge).
TEST_F(SpinTest, SolenoidPrecessionIntegratesToOnePlusAKsL) {
  ele.key = solenoid;
  ele.value[ks] = 0.1;
  ele.value[l_hard_edge] = 1;
  const coord_struct start2 = on_axis(0), end2 = on_axis(1);
  std::array<double, 4> sx{}, sy{};
  spline_fit_orbit(ele, start2, end2, sx, sy);
  const auto omega = trapzd_omega(ele, sx, sy, start2, end2, param);
  const double a = sim_utils::anomalous_moment_of(sim_utils::antimuon);
  const double body = 1 - 2 * kesp_com.significant_length / 10;
  EXPECT_NEAR(omega[2], -(1 + a) * 0.1 * body, 1e-12);
  EXPECT_NEAR(omega[0], 0, 1e-15);
  EXPECT_NEAR(omega[1], 0, 1e-15);
}

TEST_F(SpinTest, DriftHasNoPrecession) {
  ele.key = drift;
  coord_struct start2 = on_axis(0), end2 = on_axis(1);
  start2.vec = {1e-3, 2e-3, -1e-3, 1e-3, 0, 1e-3};
  end2.vec = {3e-3, 2e-3, 0, 1e-3, 0, 1e-3};
  std::array<double, 4> sx{}, sy{};
  spline_fit_orbit(ele, start2, end2, sx, sy);
  const auto omega = trapzd_omega(ele, sx, sy, start2, end2, param);
  EXPECT_EQ(omega, (std::array<double, 3>{}));
}

TEST_F(SpinTest, DriftLeavesTheSpinThroughTrack1) {
  kesp_com.spin_tracking_on = true;
  ele.key = drift;
  coord_struct start = on_axis(0);
  start.vec = {1e-3, 2e-3, -1e-3, 1e-3, 0, 1e-3};
  start.spin = {0.6, 0, 0.8};
  coord_struct end;
  track1(start, ele, param, end);
  EXPECT_NEAR(end.spin[0], 0.6, 1e-15);
  EXPECT_NEAR(end.spin[1], 0, 1e-15);
  EXPECT_NEAR(end.spin[2], 0.8, 1e-15);
}

// Through a bend at the magic momentum the spin turns a gamma theta more than
// the frame, which itself turns by the bend angle theta.
TEST_F(SpinTest, BendTurnsTheSpinAGammaThetaAgainstItsFrame) {
  kesp_com.spin_tracking_on = true;
  ele.key = sbend;
  set_ele_defaults(ele);
  ele.value[l] = 0.5;
  ele.value[g] = 1 / 7.112;
  ele.value[rho] = 7.112;
  ele.value[angle] = 0.5 / 7.112;
  ele.value[fringe_type] = none;
  ele.value[l_hard_edge] = 0.5;  // as the attribute bookkeeper leaves it
  ele.s = 0.5;
  coord_struct start = on_axis(0);
  start.spin = {0, 0, 1};
  coord_struct end;
  track1(start, ele, param, end);
  const double gamma = ele.value[e_tot] / sim_utils::mass_of(sim_utils::antimuon);
  const double a_gamma_theta = sim_utils::anomalous_moment_of(sim_utils::antimuon) * gamma * 0.5 / 7.112;
  EXPECT_NEAR(std::acos(end.spin[2]), a_gamma_theta, 1e-9);
  EXPECT_NEAR(end.spin[1], 0, 1e-15);
}

TEST_F(SpinTest, SolenoidTurnsATransverseSpin) {
  ele.key = solenoid;
  ele.value[ks] = 0.1;
  ele.value[l_hard_edge] = 1;
  coord_struct end = on_axis(1);
  track1_spin(on_axis(0), ele, param, end);
  const double theta = (1 + sim_utils::anomalous_moment_of(sim_utils::antimuon)) * 0.1;
  EXPECT_NEAR(end.spin[0], std::cos(theta), 1e-9);
  EXPECT_NEAR(end.spin[1], -std::sin(theta), 1e-9);
  EXPECT_NEAR(end.spin[2], 0, 1e-12);
}

TEST_F(SpinTest, MethodsThatCarryTheSpinAreLeftAlone) {
  ele.key = drift;
  ele.spin_tracking_method = tracking;
  for (int method : {runge_kutta, boris, time_runge_kutta, custom, fixed_step_runge_kutta}) {
    ele.tracking_method = method;
    coord_struct end = on_axis(1);
    end.spin = {0, 0, 1};
    track1_spin(on_axis(0), ele, param, end);
    EXPECT_EQ(end.spin, (std::array<double, 3>{0, 0, 1})) << method;
  }
}

TEST_F(SpinTest, CustomSpinMethodGoesToItsHookAndIgnoresItsFlag) {
  ele.spin_tracking_method = custom;
  kesp_hooks.track1_spin_custom = count_spin_hook;
  spin_hook_calls = 0;
  coord_struct end = on_axis(1);
  track1_spin(on_axis(0), ele, param, end);
  EXPECT_EQ(spin_hook_calls, 1);
  EXPECT_EQ(end.spin, (std::array<double, 3>{0, 1, 0}));
  EXPECT_EQ(captured(), "");
}

TEST_F(SpinTest, BadMethodIsReported) {
  ele.spin_tracking_method = 3;
  coord_struct end = on_axis(1);
  track1_spin(on_axis(0), ele, param, end);
  EXPECT_NE(captured().find("BAD SPIN_TRACKING_METHOD: GARBAGE!"), std::string::npos);
  EXPECT_NE(captured().find("FOR ELEMENT: S1"), std::string::npos);
}

TEST_F(SpinTest, PhotonSpinIsNotTracked) {
  ele.spin_tracking_method = 3;  // would be reported for a particle
  coord_struct start = on_axis(0);
  start.species = sim_utils::photon;
  coord_struct end = start;
  track1_spin(start, ele, param, end);
  EXPECT_EQ(captured(), "");
}

// A constant quaternion map (cos(t/2), 0, 0, sin(t/2)), deliberately not
// normalised by a factor 2, turns the spin by t about z.
TEST_F(SpinTest, SpinTaylorMapRotatesByItsNormalisedQuaternion) {
  const double t = 0.4;
  add_taylor_term(ele.spin_taylor[0], 2 * std::cos(t / 2), {0, 0, 0, 0, 0, 0});
  add_taylor_term(ele.spin_taylor[1], 0.0, {1, 0, 0, 0, 0, 0});
  add_taylor_term(ele.spin_taylor[2], 0.0, {1, 0, 0, 0, 0, 0});
  add_taylor_term(ele.spin_taylor[3], 2 * std::sin(t / 2), {0, 0, 0, 0, 0, 0});
  coord_struct end = on_axis(1);
  track1_spin_taylor(on_axis(0), ele, param, end);
  EXPECT_NEAR(end.spin[0], std::cos(t), 1e-15);
  EXPECT_NEAR(end.spin[1], std::sin(t), 1e-15);
  EXPECT_NEAR(end.spin[2], 0, 1e-15);
}

TEST_F(SpinTest, MissingSpinTaylorMapKeepsTheSpin) {
  coord_struct end = on_axis(1);
  end.spin = {0, 0, 1};
  track1_spin_taylor(on_axis(0), ele, param, end);
  EXPECT_EQ(end.spin, (std::array<double, 3>{1, 0, 0}));
  EXPECT_NE(captured().find("NO SPIN TAYLOR MAP ASSOCIATED WITH ELEMENT: S1"), std::string::npos);
}

// A Taylor element as the lattice gives it without spin terms (its spin
// series made with no terms) keeps the spin by its own method and by the
// linear one, on the axis and off it, silently.
TEST_F(SpinTest, TaylorElementWithoutSpinTermsKeepsTheSpin) {
  ele_struct tay;
  tay.key = taylor;
  set_ele_defaults(tay);
  tay.name = "TAY";
  tay.value[l] = 1;
  for (int method : {static_cast<int>(taylor), static_cast<int>(linear)}) {
    SCOPED_TRACE(method);
    tay.tracking_method = method;
    tay.spin_tracking_method = tracking;
    for (const std::array<double, 6>& v : {std::array<double, 6>{}, std::array<double, 6>{1e-3, -2e-4, 5e-4, 1e-4, 0, 1e-3}}) {
      coord_struct start = on_axis(0);
      start.vec = v;
      start.spin = {0.48, 0.6, 0.64};
      coord_struct end = start;
      end.spin = {0, 0, 0};
      track1_spin(start, tay, param, end);
      EXPECT_EQ(end.spin, start.spin);
    }
  }
  EXPECT_TRUE(lines().empty());
}
