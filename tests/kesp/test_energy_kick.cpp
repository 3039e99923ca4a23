#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "../support/message_capture.hpp"
#include "tracking_fixtures.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

using namespace kesp;
using tracking_test::expect_mat_near;
using tracking_test::jacobian;
using tracking_test::make_particle;
using tracking_test::unit6;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_mu = 3.094e9;

// The energy kick that makes its third-order series term equal to a3.
double kick_for_a3(const coord_struct& o, double a3) {
  const double m = sim_utils::mass_of(o.species);
  const double p = (1 + o.vec[5]) * o.p0c;
  return std::cbrt(a3 * 2 * o.p0c * o.beta * p * p * p * p / (m * m));
}

// pz and beta after a kick, from E1 = E0 + dE alone, in long double.
void exact_kick(const coord_struct& o, double dE, double& pz, double& beta) {
  const long double m = sim_utils::mass_of(o.species);
  const long double p = (1 + static_cast<long double>(o.vec[5])) * o.p0c;
  const long double e1 = std::sqrt(p * p + m * m) + dE;
  const long double p1 = std::sqrt(e1 * e1 - m * m);
  pz = static_cast<double>(p1 / o.p0c - 1);
  beta = static_cast<double>(p1 / e1);
}

TEST(ApplyEnergyKick, KickAndReverseKickRestore) {
  for (double dE : {0.0, 1e3, -2e5, 4e7, -9e8, 2.5e9}) {
    coord_struct o = make_particle(sim_utils::antimuon, p0c_mu, {1e-3, 2e-3, -1e-3, 3e-3, 0.02, 1e-3});
    const coord_struct start = o;
    apply_energy_kick(dE, o, {0, 0});
    apply_energy_kick(-dE, o, {0, 0});
    EXPECT_NEAR(o.vec[5], start.vec[5], 1e-15) << dE;
    EXPECT_NEAR(o.beta, start.beta, 1e-15) << dE;
    EXPECT_NEAR(o.vec[4], start.vec[4], 1e-15) << dE;
    EXPECT_EQ(o.t, start.t);
    EXPECT_EQ(o.state, alive);
  }
}

TEST(ApplyEnergyKick, SeriesAndExactBranchesMeetTheExactKick) {
  // Either side of the switch-over, and a large kick of either sign.
  coord_struct base = make_particle(sim_utils::antimuon, p0c_mu, {0, 0, 0, 0, 0.01, 2e-3});
  const double d = kick_for_a3(base, 1e-12);
  for (double dE : {0.999 * d, 1.001 * d, -0.999 * d, -1.001 * d, 1e3, 3e9, -2e9}) {
    coord_struct o = base;
    apply_energy_kick(dE, o, {0, 0});
    double pz, beta;
    exact_kick(base, dE, pz, beta);
    EXPECT_NEAR(o.vec[5], pz, 1e-12) << dE;
    EXPECT_NEAR(o.beta, beta, 1e-12) << dE;
    EXPECT_NEAR(o.vec[4], 0.01 * beta / base.beta, 1e-14) << dE;
  }
}

TEST(ApplyEnergyKick, NegativeTotalEnergyIsLostInZ) {
  coord_struct o = make_particle(sim_utils::positron, 1e9, {0, 0, 0, 0, 0.5, 0});
  const double e0 = 1e9 / o.beta;
  mat6_t m = unit6();
  apply_energy_kick(-e0 * 1.000001, o, {0, 0}, &m, true);
  EXPECT_EQ(o.state, lost_z_aperture);
  EXPECT_EQ(o.vec[5], -1.0);
  EXPECT_EQ(o.beta, 0.0);
  EXPECT_EQ(o.vec[4], 0.5);
  expect_mat_near(m, unit6(), 0);
}

TEST(ApplyEnergyKick, MatrixIsTheJacobianOfTheKick) {
  struct kick_case {
    double dE0;
    double dEdx, dEdy;
  };
  const coord_struct base = make_particle(sim_utils::antimuon, p0c_mu, {2e-3, 1e-3, -3e-3, 2e-3, 0.05, -4e-3});
  const double d = kick_for_a3(base, 1e-12);
  for (const kick_case& c : {kick_case{0, 0, 0}, kick_case{0.5 * d, 2e6, -3e6}, kick_case{-0.5 * d, -1e6, 4e6},
                             kick_case{8e8, 5e7, 2e7}, kick_case{-1.5e9, -3e7, 6e7}}) {
    auto dE = [&](const coord_struct& p) { return c.dE0 + c.dEdx * p.vec[0] + c.dEdy * p.vec[2]; };
    coord_struct o = base;
    mat6_t m = unit6();
    apply_energy_kick(dE(o), o, {c.dEdx, c.dEdy}, &m, true);
    const mat6_t jac = jacobian(base, [&](coord_struct& p) { apply_energy_kick(dE(p), p, {c.dEdx, c.dEdy}); });
    expect_mat_near(m, jac, 1e-9);
  }
}

TEST(ApplyEnergyKick, MatrixMultipliesFromTheLeft) {
  coord_struct o = make_particle(sim_utils::electron, 5e6, {0, 0, 0, 0, 0.1, 0});
  mat6_t k = unit6();
  coord_struct o1 = o;
  apply_energy_kick(2e6, o1, {1e5, 0}, &k, true);
  mat6_t a{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) a[i][j] = 0.1 * (i + 1) - 0.05 * j * j + (i == j);
  mat6_t m = a;
  apply_energy_kick(2e6, o, {1e5, 0}, &m, true);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0;
      for (int l = 0; l < 6; ++l) s += k[i][l] * a[l][j];
      EXPECT_NEAR(m[i][j], s, 1e-14);
    }
}

// An element whose reference momentum rises from 1 GeV/c to 1.25 GeV/c.
void accelerating(ele_struct& ele) {
  ele.key = lcavity;
  ele.value[p0c_start] = 1e9;
  ele.value[p0c] = 1.25e9;
}

TEST(ReferenceEnergyCorrection, KeepsThePhysicalMomentumAtTheRightEdge) {
  struct edge_case {
    int direction, particle_at;
    double new_p0c;  // 0: nothing happens
  };
  ele_struct ele;
  accelerating(ele);
  for (const edge_case& c : {edge_case{1, entering_edge, 1.25e9}, edge_case{1, leaving_edge, 0},
                             edge_case{-1, leaving_edge, 1e9}, edge_case{-1, entering_edge, 0}}) {
    const double p_in = c.direction == 1 ? 1e9 : 1.25e9;
    coord_struct o = make_particle(sim_utils::positron, p_in, {1e-3, 2e-3, 3e-3, -4e-3, 0.1, 0.01});
    o.direction = c.direction;
    const coord_struct start = o;
    mat6_t m = unit6();
    reference_energy_correction(ele, o, c.particle_at, &m, true);
    if (c.new_p0c == 0) {
      EXPECT_EQ(o, start);
      expect_mat_near(m, unit6(), 0);
      continue;
    }
    EXPECT_EQ(o.p0c, c.new_p0c);
    EXPECT_NEAR(o.vec[1] * o.p0c, start.vec[1] * p_in, 1e-6);
    EXPECT_NEAR(o.vec[3] * o.p0c, start.vec[3] * p_in, 1e-6);
    EXPECT_NEAR((1 + o.vec[5]) * o.p0c, (1 + start.vec[5]) * p_in, 1e-6);
    const mat6_t jac = jacobian(start, [&](coord_struct& p) { reference_energy_correction(ele, p, c.particle_at); });
    expect_mat_near(m, jac, 1e-9);
  }
}

TEST(ReferenceEnergyCorrection, EqualMomentaDoNothing) {
  ele_struct ele;
  ele.value[p0c_start] = 2e9;
  ele.value[p0c] = 2e9;
  coord_struct o = make_particle(sim_utils::positron, 1e9, {1e-3, 2e-3, 3e-3, -4e-3, 0.1, 0.01});
  const coord_struct start = o;
  reference_energy_correction(ele, o, entering_edge);
  EXPECT_EQ(o, start);
}

// An electron element of 10 MeV reference energy.
void ten_mev(ele_struct& ele, coord_struct& o, double pz) {
  const double m = sim_utils::mass_of(sim_utils::electron);
  ele.value[e_tot] = 1e7;
  o = make_particle(sim_utils::electron, std::sqrt(1e14 - m * m), {0, 0, 0, 0, 0.2, pz});
}

TEST(LowEnergyZCorrection, IsThePathDifferenceOfTheVelocities) {
  // 1e-5 takes the series, 1e-2 and -0.3 the exact difference.
  for (double pz : {0.0, 1e-5, -2e-5, 1e-2, -0.3}) {
    ele_struct ele;
    coord_struct o;
    ten_mev(ele, o, pz);
    const long double m = sim_utils::mass_of(sim_utils::electron);
    const long double p = (1 + static_cast<long double>(pz)) * o.p0c;
    const long double p_ref = o.p0c;
    const long double beta = p / std::sqrt(p * p + m * m), beta_ref = p_ref / std::sqrt(p_ref * p_ref + m * m);
    const double expected = static_cast<double>(1.5L * (beta - beta_ref) / beta_ref);
    const double dz = low_energy_z_correction(o, ele, 1.5);
    EXPECT_NEAR(dz, expected, 1e-15) << pz;
    if (pz == 0) {
      EXPECT_EQ(dz, 0.0);
    }

    mat6_t mat = unit6();
    const coord_struct start = o;
    low_energy_z_correction(o, ele, 1.5, &mat, true);
    EXPECT_EQ(o, start);
    const mat6_t jac =
        jacobian(start, [&](coord_struct& q) { q.vec[4] += low_energy_z_correction(q, ele, 1.5); }, 1e-7);
    expect_mat_near(mat, jac, 1e-9);
  }
}

TEST(LowEnergyZCorrection, UltraRelativisticIsNearlyZero) {
  ele_struct ele;
  ele.value[e_tot] = 5e11;
  coord_struct o = make_particle(sim_utils::electron, std::sqrt(25e22 - std::pow(sim_utils::mass_of(-1), 2)),
                                 {0, 0, 0, 0, 0, 1.0});
  EXPECT_LT(std::abs(low_energy_z_correction(o, ele, 1.0)), 1e-12);
}

class HardEdge : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = kesp_com.use_hard_edge_drifts;
    cav.key = rfcavity;
    cav.name = "CAV";
    cav.value[l] = 2.0;
    cav.value[l_hard_edge] = 1.5;
    cav.value[p0c_start] = 1e9;
    cav.value[e_tot_start] = 1.25e9;
    cav.value[p0c] = 2e9;
    cav.value[e_tot] = 2.5e9;
  }
  void TearDown() override {
    kesp_com.use_hard_edge_drifts = saved_;
    MessageCapture::TearDown();
  }
  ele_struct cav;
  bool saved_ = true;
};

TEST_F(HardEdge, ModelLengthFollowsTheSwitchAndTheKey) {
  kesp_com.use_hard_edge_drifts = true;
  EXPECT_EQ(hard_edge_model_length(cav), 1.5);
  kesp_com.use_hard_edge_drifts = false;
  EXPECT_EQ(hard_edge_model_length(cav), 2.0);
  kesp_com.use_hard_edge_drifts = true;
  ele_struct d;
  d.key = drift;
  d.value[l] = 3;
  d.value[l_hard_edge] = 1;  // a slot the key does not have
  EXPECT_EQ(hard_edge_model_length(d), 3.0);
}

TEST_F(HardEdge, EndDriftsOnlyForStandardCavitiesAndSolenoidsOfShorterField) {
  kesp_com.use_hard_edge_drifts = true;
  for (int key : {rfcavity, lcavity, solenoid}) {
    cav.key = key;
    EXPECT_TRUE(tracking_uses_end_drifts(cav)) << key;
    EXPECT_FALSE(tracking_uses_end_drifts(cav, false)) << key;
  }
  cav.key = quadrupole;
  EXPECT_FALSE(tracking_uses_end_drifts(cav));
  cav.key = rfcavity;
  cav.field_calc = fieldmap;
  EXPECT_FALSE(tracking_uses_end_drifts(cav));
  cav.field_calc = kesp_standard;
  cav.value[l_hard_edge] = 2.0;
  EXPECT_FALSE(tracking_uses_end_drifts(cav));
  kesp_com.use_hard_edge_drifts = false;
  cav.value[l_hard_edge] = 1.5;
  EXPECT_FALSE(tracking_uses_end_drifts(cav));
  EXPECT_TRUE(tracking_uses_end_drifts(cav, true));
}

TEST_F(HardEdge, DriftsAtBothEnds) {
  kesp_com.use_hard_edge_drifts = true;
  cav.orientation = -1;
  for (int end : {1, 2}) {
    ele_struct d;
    d.value[10] = 7;
    d.value[num_ele_attrib] = 7;
    create_hard_edge_drift(cav, end, d);
    const double p = end == 1 ? 1e9 : 2e9, e = end == 1 ? 1.25e9 : 2.5e9;
    EXPECT_EQ(d.name, end == 1 ? "drift1_CAV" : "drift2_CAV");
    EXPECT_EQ(d.key, drift);
    EXPECT_EQ(d.value[10], 0.0);
    EXPECT_EQ(d.value[num_ele_attrib], 0.0);
    EXPECT_EQ(d.value[p0c_start], p);
    EXPECT_EQ(d.value[p0c], p);
    EXPECT_EQ(d.value[e_tot_start], e);
    EXPECT_EQ(d.value[e_tot], e);
    EXPECT_EQ(d.value[l], 0.25);
    EXPECT_EQ(d.value[ds_step], 0.25);
    EXPECT_EQ(d.value[num_steps], 1.0);
    EXPECT_NEAR(d.value[delta_ref_time], 1.25 * 0.25 / c_light, 1e-24);
    EXPECT_EQ(d.orientation, -1);
  }
  EXPECT_EQ(captured(), "");
}

TEST_F(HardEdge, DriftNameIsCutAtFortyCharacters) {
  cav.name = std::string(38, 'Q');
  ele_struct d;
  create_hard_edge_drift(cav, 2, d);
  EXPECT_EQ(d.name, "drift2_" + std::string(33, 'Q'));
}

TEST_F(HardEdge, BadEndIsReportedAndGivesNoTimeOfFlight) {
  ele_struct d;
  create_hard_edge_drift(cav, 3, d);
  EXPECT_NE(captured().find("create_hard_edge_drift"), std::string::npos);
  EXPECT_EQ(d.key, drift);
  EXPECT_EQ(d.value[p0c], 0.0);
  EXPECT_EQ(d.value[e_tot], 0.0);
  EXPECT_EQ(d.value[delta_ref_time], 0.0);
}

TEST(HardEdgeDeath, BadEndStopsOnError) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        ele_struct cav;
        ele_struct d;
        cav.key = rfcavity;
        create_hard_edge_drift(cav, 0, d);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "create_hard_edge_drift");
}

TEST(ComputeEvenSteps, EqualStepsOverTheLength) {
  struct step_case {
    double ds_step, length, ds_default;
    int n;
    double ds;
  };
  for (const step_case& c : {step_case{0, 1.0, 0.25, 4, 0.25}, step_case{1.0, 2.5, 9, 3, 2.5 / 3},
                             step_case{0.5, 0, 9, 1, 0}, step_case{1.0, -2.5, 9, 3, -2.5 / 3},
                             step_case{0.3, 1.0, 9, 3, 1.0 / 3}, step_case{2, 1.0, 9, 1, 1.0}}) {
    double ds = -1;
    int n = -1;
    compute_even_steps(c.ds_step, c.length, c.ds_default, ds, n);
    EXPECT_EQ(n, c.n) << c.ds_step << " " << c.length;
    EXPECT_DOUBLE_EQ(ds, c.ds) << c.ds_step << " " << c.length;
  }
}

}  // namespace
