#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/lattice_fixtures.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

constexpr double c_light = 299792458.0;

class InitCoord : public test_support::MessageCapture {
 protected:
  // An element at 4..6 m with reference momenta 10 MeV/c at the entrance and
  // 20 MeV/c at the exit (positron energies) and reference times 1 ns / 2 ns.
  void SetUp() override {
    MessageCapture::SetUp();
    ele.key = quadrupole;
    ele.ix_ele = 7;
    ele.s_start = 4;
    ele.s = 6;
    ele.value[l] = 2;
    ele.value[p0c_start] = 10e6;
    ele.value[e_tot_start] = std::hypot(10e6, m_e);
    ele.value[p0c] = 20e6;
    ele.value[e_tot] = std::hypot(20e6, m_e);
    ele.value[ref_time_start] = 1e-9;
    ele.ref_time = 2e-9;
  }
  const double m_e = sim_utils::mass_of(sim_utils::positron);
  ele_struct ele;
};

}  // namespace

TEST(ConvertPcTo, AntimuonAtTheMagicMomentum) {
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  const double a = sim_utils::anomalous_moment_of(sim_utils::antimuon);
  const double pc = m / std::sqrt(a);
  EXPECT_NEAR(pc, 3094349662.748, 2e-3);
  double e_tot = 0, gamma = 0, kinetic = 0, beta = 0, brho = 0, omb = 0;
  bool err = true;
  convert_pc_to(pc, sim_utils::antimuon, &e_tot, &gamma, &kinetic, &beta, &brho, &omb, &err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(gamma, 29.30343310, 5e-9);
  EXPECT_NEAR(beta, 0.99941754887, 5e-12);
  EXPECT_NEAR(brho, 10.3216395, 5e-8);
  EXPECT_DOUBLE_EQ(e_tot, gamma * m);
  EXPECT_DOUBLE_EQ(kinetic, (gamma - 1) * m);
  const double expect_omb = 1 / (gamma * gamma * (1 + beta));
  EXPECT_NEAR(omb, expect_omb, 1e-15 * expect_omb);

  convert_pc_to(0, sim_utils::antimuon, &e_tot, &gamma, &kinetic, &beta, nullptr, &omb);
  EXPECT_EQ(beta, 0);
  EXPECT_EQ(gamma, 1);
  EXPECT_EQ(kinetic, 0);
  EXPECT_EQ(omb, 1);
}

TEST_F(InitCoord, NothingGivenGivesAnAlivePositronAndAWarning) {
  coord_struct orb;
  orb.state = lost;
  init_coord(orb);
  EXPECT_EQ(orb.state, alive);
  EXPECT_EQ(orb.species, sim_utils::positron);
  EXPECT_EQ(orb.location, upstream_end);
  EXPECT_EQ(orb.beta, -1);
  EXPECT_EQ(orb.ix_ele, -1);
  const std::string out = captured();
  EXPECT_NE(out.find("[WARNING] init_coord2:"), std::string::npos) << out;
  EXPECT_NE(out.find("NO PARTICLE SPECIES GIVEN. USING POSITRONS AS DEFAULT!"), std::string::npos);
}

TEST_F(InitCoord, UpstreamEndTakesEntranceReferenceAndTimeFromZ) {
  coord_struct orb;
  const std::array<double, 6> vec = {1e-3, 0, 0, 0, 0.3, 0};
  init_coord(orb, vec, &ele, upstream_end, sim_utils::positron);
  const double beta = 10e6 / std::hypot(10e6, m_e);
  EXPECT_EQ(orb.s, 4);
  EXPECT_EQ(orb.p0c, 10e6);
  EXPECT_DOUBLE_EQ(orb.beta, beta);
  EXPECT_DOUBLE_EQ(orb.t, 1e-9 - 0.3 / (beta * c_light));
  EXPECT_EQ(orb.ix_ele, 7);
  EXPECT_EQ(orb.location, upstream_end);
  EXPECT_EQ(orb.vec[0], 1e-3);
  EXPECT_TRUE(lines().empty());

  // The exit end, with a momentum offset and a time offset.
  const std::array<double, 6> v2 = {0, 0, 0, 0, -0.2, 0.01};
  init_coord(orb, v2, &ele, downstream_end, sim_utils::positron, std::nullopt, std::nullopt, 5e-9);
  const double pc = 20e6 * 1.01;
  const double beta2 = pc / std::hypot(pc, m_e);
  EXPECT_EQ(orb.s, 6);
  EXPECT_EQ(orb.p0c, 20e6);
  EXPECT_DOUBLE_EQ(orb.beta, beta2);
  EXPECT_DOUBLE_EQ(orb.t, 2e-9 + 0.2 / (beta2 * c_light) + 5e-9);
}

TEST_F(InitCoord, InsideKeepsTimeAndPosition) {
  coord_struct orb;
  orb.s = 5.5;
  orb.t = 3e-9;
  orb.vec[4] = 0.1;
  orb.species = sim_utils::positron;
  init_coord(orb, orb, &ele, inside);  // in place
  EXPECT_EQ(orb.s, 5.5);
  EXPECT_EQ(orb.t, 3e-9);
  EXPECT_EQ(orb.p0c, 20e6);
  EXPECT_DOUBLE_EQ(orb.beta, 20e6 / std::hypot(20e6, m_e));
}

TEST_F(InitCoord, EnteringEndFollowsTheDirection) {
  coord_struct orb;
  init_coord(orb, std::array<double, 6>{}, &ele, 99, sim_utils::positron, -1);
  EXPECT_EQ(orb.location, downstream_end);
  EXPECT_EQ(orb.direction, -1);
  EXPECT_EQ(orb.s, 6);
  init_coord(orb, std::array<double, 6>{}, &ele, 99, sim_utils::positron, 1);
  EXPECT_EQ(orb.location, upstream_end);
}

TEST_F(InitCoord, MassiveMomentaBecomePhotonDirectionCosines) {
  coord_struct in;
  in.species = sim_utils::positron;
  in.vec = {0, 0.1, 0, 0.05, 0.7, 0.25};
  in.direction = -1;
  coord_struct orb;
  init_coord(orb, in, nullptr, std::nullopt, sim_utils::photon);
  EXPECT_EQ(orb.species, sim_utils::photon);
  EXPECT_DOUBLE_EQ(orb.vec[1], 0.1 / 1.25);
  EXPECT_DOUBLE_EQ(orb.vec[3], 0.05 / 1.25);
  EXPECT_EQ(orb.direction, -1);
  EXPECT_DOUBLE_EQ(orb.vec[5], -std::sqrt(1 - 0.08 * 0.08 - 0.04 * 0.04));
  EXPECT_EQ(orb.vec[4], 0);
  EXPECT_EQ(orb.beta, 1);
  EXPECT_EQ(orb.ix_ele, -1);

  in.vec = {0, 0.1, 0, 0, 0, 0};
  in.direction = 1;
  init_coord(orb, in, nullptr, std::nullopt, sim_utils::photon, std::nullopt, 12.5e3);
  EXPECT_DOUBLE_EQ(orb.vec[1], 0.1);
  EXPECT_DOUBLE_EQ(orb.vec[5], std::sqrt(1 - 0.01));
  EXPECT_EQ(orb.p0c, 12.5e3);
}

TEST_F(InitCoord, PhotonAtTheExitStartsAtTheElementLength) {
  coord_struct orb;
  init_coord(orb, std::array<double, 6>{0, 0, 0, 0, 0.4, 1}, &ele, downstream_end, sim_utils::photon);
  EXPECT_EQ(orb.vec[4], 2);
  EXPECT_EQ(orb.p0c, 20e6);
  EXPECT_EQ(orb.vec[5], 1);
  EXPECT_EQ(orb.ix_ele, 7);
}

TEST_F(InitCoord, BeginningElementShiftsPzToItsStartMomentum) {
  ele.key = beginning_ele;
  ele.value[p0c_start] = 21e6;
  coord_struct orb;
  init_coord(orb, std::array<double, 6>{}, &ele, upstream_end, sim_utils::positron);
  EXPECT_EQ(orb.location, downstream_end);
  EXPECT_EQ(orb.p0c, 20e6);
  EXPECT_DOUBLE_EQ(orb.vec[5], 0.05);
  EXPECT_EQ(orb.s, 6);
  init_coord(orb, std::array<double, 6>{}, &ele, upstream_end, sim_utils::positron, std::nullopt, std::nullopt,
             std::nullopt, false);
  EXPECT_EQ(orb.vec[5], 0);

  ele.key = marker;
  ele.value[e_tot_ref_init] = 1;  // nonzero: the marker initialises
  ele.value[p0c_ref_init] = 18e6;
  init_coord(orb, std::array<double, 6>{}, &ele, downstream_end, sim_utils::positron);
  EXPECT_DOUBLE_EQ(orb.vec[5], -0.1);
}

TEST_F(InitCoord, SliceCountsAsTheElementItWasCutFrom) {
  ele_struct slice;
  slice.slave_status = slice_slave;
  slice.ix_ele = -2;
  slice.lord = &ele;
  slice.value = ele.value;
  coord_struct orb;
  init_coord(orb, std::array<double, 6>{}, &slice, upstream_end, sim_utils::positron);
  EXPECT_EQ(orb.ix_ele, 7);
}

TEST_F(InitCoord, ZWithZeroVelocityIsSetToZero) {
  ele.value[p0c_start] = 0;
  ele.value[e_tot_start] = m_e;
  coord_struct orb;
  orb.t = 4e-9;
  init_coord(orb, std::array<double, 6>{0, 0, 0, 0, 0.3, 0}, &ele, upstream_end, sim_utils::positron);
  EXPECT_EQ(orb.beta, 0);
  EXPECT_EQ(orb.vec[4], 0);
  const std::string out = captured();
  EXPECT_NE(out.find("[ERROR | "), std::string::npos);
  EXPECT_NE(out.find("Z-POSITION IS NONZERO WITH BETA = 0."), std::string::npos);
  EXPECT_NE(out.find("THIS IS NONSENSE SO SETTING Z TO ZERO."), std::string::npos);

  // No reference energy at all: no velocity either, rather than 0/0.
  ele.value[e_tot_start] = 0;
  init_coord(orb, std::array<double, 6>{}, &ele, upstream_end, sim_utils::positron);
  EXPECT_EQ(orb.beta, 0);
}

TEST_F(InitCoord, ElementWithoutEndIsRefused) {
  coord_struct orb;
  orb.vec[0] = 0.5;
  init_coord(orb, std::array<double, 6>{}, &ele, std::nullopt, sim_utils::positron);
  EXPECT_EQ(orb.vec[0], 0.5);  // untouched
  EXPECT_NE(captured().find("RULE: \"ELEMENT_END\" ARGUMENT MUST BE PRESENT IF \"ELE\" ARGUMENT IS."),
            std::string::npos);
}

TEST_F(InitCoord, SpeciesFromTheBranch) {
  lat_struct lat;
  kesp_test::make_main_line(lat, 1);
  ele_struct& e = lat.ele[1];
  e.value = ele.value;
  lat.param.particle = sim_utils::antimuon;
  const struct {
    int default_species, want;
  } cases[] = {
      {sim_utils::ref_particle, sim_utils::antimuon},
      {sim_utils::anti_ref_particle, sim_utils::muon},
      {sim_utils::proton, sim_utils::proton},
  };
  for (const auto& c : cases) {
    lat.param.default_tracking_species = c.default_species;
    coord_struct orb;  // species not set
    init_coord(orb, std::array<double, 6>{}, &e, upstream_end);
    EXPECT_EQ(orb.species, c.want) << c.default_species;
  }
  EXPECT_EQ(captured().find("NO PARTICLE SPECIES GIVEN"), std::string::npos);

  // An explicit species wins over the branch's.
  coord_struct orb;
  init_coord(orb, std::array<double, 6>{}, &e, upstream_end, sim_utils::positron);
  EXPECT_EQ(orb.species, sim_utils::positron);
  deallocate_lat_pointers(lat);
}

// At pz = 0 a particle of another species moves with its own speed at the
// reference momentum, not the reference particle's; one of the reference mass
// (an electron in this positron element) gets the reference speed exactly.
TEST_F(InitCoord, OtherSpeciesGetsItsOwnVelocityAtTheReferenceMomentum) {
  struct Case {
    int species;
    double beta;
  };
  const double m_mu = sim_utils::mass_of(sim_utils::antimuon);
  const double m_p = sim_utils::mass_of(sim_utils::proton);
  for (const Case c : {Case{sim_utils::antimuon, 20e6 / std::hypot(20e6, m_mu)},
                       Case{sim_utils::proton, 20e6 / std::hypot(20e6, m_p)},
                       Case{sim_utils::electron, ele.value[p0c] / ele.value[e_tot]}}) {
    coord_struct orb;
    const std::array<double, 6> vec = {0, 0, 0, 0, 0.3, 0};
    init_coord(orb, vec, &ele, downstream_end, c.species);
    EXPECT_DOUBLE_EQ(orb.beta, c.beta) << c.species;
    EXPECT_DOUBLE_EQ(orb.t, 2e-9 - 0.3 / (c.beta * c_light)) << c.species;
  }
}
