#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include "kesp/code/convert_total_energy_to.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using sim_utils::antimuon;
using sim_utils::m_muon;
using sim_utils::m_proton;

TEST(ConvertTotalEnergyTo, AtRestMassTheParticleStands) {
  double gamma = 0, kinetic = 1, beta = 1, pc = 1, brho = 1, beta1 = 0;
  bool err = true;
  convert_total_energy_to(m_muon, antimuon, &gamma, &kinetic, &beta, &pc, &brho, &beta1, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(gamma, 1);
  EXPECT_EQ(kinetic, 0);
  EXPECT_EQ(beta, 0);
  EXPECT_EQ(pc, 0);
  EXPECT_EQ(brho, 0);
  EXPECT_EQ(beta1, 1);
}

TEST(ConvertTotalEnergyTo, GivesTheKinematicsOfTwiceTheRestMass) {
  // E = 2 m: gamma 2, beta sqrt(3)/2, pc = sqrt(3) m, kinetic m.
  const double e = 2 * m_proton;
  double gamma, kinetic, beta, pc, brho, beta1;
  convert_total_energy_to(e, sim_utils::proton, &gamma, &kinetic, &beta, &pc, &brho, &beta1);
  EXPECT_DOUBLE_EQ(gamma, 2);
  EXPECT_DOUBLE_EQ(kinetic, m_proton);
  EXPECT_DOUBLE_EQ(beta, std::sqrt(3.0) / 2);
  EXPECT_DOUBLE_EQ(pc, std::sqrt(3.0) * m_proton);
  EXPECT_DOUBLE_EQ(brho, std::sqrt(3.0) * m_proton / 299792458.0);
  EXPECT_DOUBLE_EQ(beta1, 1 - std::sqrt(3.0) / 2);
}

TEST(ConvertTotalEnergyTo, PhotonMovesAtTheSpeedOfLight) {
  double gamma = 0, beta = 0, pc = 0, beta1 = 1;
  bool err = true;
  convert_total_energy_to(5e3, sim_utils::photon, &gamma, nullptr, &beta, &pc, nullptr, &beta1, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(gamma, -1);
  EXPECT_EQ(beta, 1);
  EXPECT_EQ(pc, 5e3);
  EXPECT_EQ(beta1, 0);
}

TEST(ConvertTotalEnergyTo, OneMinusBetaKeepsFullPrecisionAtHighEnergy) {
  // 1 - beta = 1 / (gamma^2 (1 + beta)), free of the cancellation of 1 - beta.
  for (double g : {10.0, 1e3, 1e6}) {
    const double e = g * m_muon;
    double gamma, beta, beta1;
    convert_total_energy_to(e, antimuon, &gamma, nullptr, &beta, nullptr, nullptr, &beta1);
    EXPECT_NEAR(gamma, g, 1e-15 * g);
    const double expected = 1 / (g * g * (1 + beta));
    EXPECT_NEAR(beta1, expected, 4e-16 * expected) << g;
  }
}

class ConvertTotalEnergyToError : public test_support::MessageCapture {};

TEST_F(ConvertTotalEnergyToError, EnergyBelowTheMassLeavesTheOutputsAlone) {
  for (const auto& [e, species] : {std::pair{0.5 * m_muon, antimuon}, std::pair{0.0, sim_utils::photon}}) {
    sim_utils::out_io_buffer_reset();
    double gamma = -7, pc = -7, beta1 = -7;
    bool err = false;
    convert_total_energy_to(e, species, &gamma, nullptr, nullptr, &pc, nullptr, &beta1, &err);
    EXPECT_TRUE(err);
    EXPECT_EQ(gamma, -7);
    EXPECT_EQ(pc, -7);
    EXPECT_EQ(beta1, -7);
    EXPECT_NE(captured().find("ERROR: TOTAL ENERGY IS LESS THAN REST MASS:"), std::string::npos) << captured();
    EXPECT_NE(captured().find("convert_total_energy_to"), std::string::npos);
  }
  sim_utils::out_io_buffer_reset();
  convert_total_energy_to(5.0e7, antimuon);
  EXPECT_NE(captured().find(" 5.00E+07"), std::string::npos) << captured();
}

TEST(ConvertTotalEnergyToDeath, StopsOnErrorByDefault) {
  EXPECT_DEATH(
      {
        dup2(2, 1);
        convert_total_energy_to(1.0, antimuon);
      },
      "TOTAL ENERGY IS LESS THAN REST MASS");
}
