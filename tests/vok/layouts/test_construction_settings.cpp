// Construction settings: the reference particle from each kind of argument,
// the pointer record, the edge coefficients, the field-map constants; and the
// bend rule that chooses an integrator for a bend.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_fitting_resplit.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace ml = vok::mad_like;
namespace pc = vok::precision_constants;
namespace ss = vok::s_status;

constexpr double proton = 0.9382720813;
constexpr double muon = 206.76828265575946 * 0.0005109989461;

// Every global the set-up routines write, put back after each test.
class ConstructionSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {ml::p0c, ml::energy, ml::kinetic, ml::brho, ml::beta0, ml::mc2, ml::gamma0i, ml::gambet};
    verbose_ = ml::verbose;
    setmad_ = ml::setmad;
    madx_ = ml::madx;
    metd_ = ss::metd;
    nstd_ = ss::nstd;
    electron_ = ss::electron;
    muon_ = ss::muon;
    wedge_ = vok::s_def_kind::wedge_coeff;
    mad8_ = vok::s_def_kind::mad8_wedge;
    c_ = pc::c_;
    crad_ = ss::crad;
    cfluc_ = ss::cfluc;
    ss::electron = false;
  }
  void TearDown() override {
    ml::p0c = saved_[0];
    ml::energy = saved_[1];
    ml::kinetic = saved_[2];
    ml::brho = saved_[3];
    ml::beta0 = saved_[4];
    ml::mc2 = saved_[5];
    ml::gamma0i = saved_[6];
    ml::gambet = saved_[7];
    ml::verbose = verbose_;
    ml::setmad = setmad_;
    ml::madx = madx_;
    ss::metd = metd_;
    ss::nstd = nstd_;
    ss::electron = electron_;
    ss::muon = muon_;
    vok::s_def_kind::wedge_coeff = wedge_;
    vok::s_def_kind::mad8_wedge = mad8_;
    pc::c_ = c_;
    ss::crad = crad_;
    ss::cfluc = cfluc_;
  }

  // The reference must be one particle of momentum p and mass m.
  static void expect_reference(double p, double m) {
    const double e = std::sqrt(p * p + m * m);
    EXPECT_NEAR(ml::p0c, p, 1e-14 * e);
    EXPECT_NEAR(ml::energy, e, 1e-14 * e);
    EXPECT_NEAR(ml::kinetic, e - m, 1e-14 * e);
    EXPECT_NEAR(ml::beta0, p / e, 1e-14);
    EXPECT_NEAR(ml::brho, p / 0.299792458, 1e-13 * e);
    EXPECT_NEAR(ml::gamma0i, m / e, 1e-14);
    EXPECT_NEAR(ml::gambet, (m / p) * (m / p), 1e-13 * (m / p) * (m / p));
    EXPECT_EQ(ml::mc2, m);
  }

 private:
  std::array<double, 8> saved_{};
  bool verbose_ = false, setmad_ = false, madx_ = false, electron_ = false, mad8_ = true;
  int metd_ = 0, nstd_ = 0;
  double muon_ = 1, crad_ = 0, cfluc_ = 0;
  std::array<double, 3> wedge_{};
  pc::global_switches c_;
};

TEST_F(ConstructionSettings, EnergyAloneGivesTheProtonReferenceAndKeepsTheIntegrator) {
  ss::metd = 4;
  ss::nstd = 7;
  ml::verbose = true;
  ml::madx = true;
  ml::set_madx(1.0);
  EXPECT_EQ(ml::p0c, std::sqrt(1 - proton * proton));
  expect_reference(std::sqrt(1 - proton * proton), proton);
  EXPECT_EQ(ss::metd, 4);
  EXPECT_EQ(ss::nstd, 7);
  EXPECT_TRUE(ml::verbose);
  EXPECT_FALSE(ml::madx);
  EXPECT_TRUE(ml::setmad);
  EXPECT_EQ(ss::crad, 1.4079282374889012e-05);
  EXPECT_EQ(ss::cfluc, 4.132273441796212e-11);
}

TEST_F(ConstructionSettings, TheLastQuantityGivenSetsTheMomentum) {
  struct row {
    const char* what;
    std::optional<double> energy, kinetic, p0c, brho, beta;
    bool electron;
    double want_p, mass;
  };
  const double gamma_of_beta = 1 / std::sqrt(1 - 0.6 * 0.6);  // 1.25
  const row rows[] = {
      {"p0c alone", {}, {}, 2.5, {}, {}, false, 2.5, proton},
      {"kinetic over p0c", {}, 1.0, 2.5, {}, {}, false, std::sqrt(1 + 2 * proton), proton},
      {"rigidity over kinetic", {}, 1.0, {}, 10.0, {}, false, 2.99792458, proton},
      {"velocity over energy", 3.0, {}, {}, {}, 0.6, false, proton * 0.75, proton},
      {"velocity over all four", 3.0, 1.0, 2.5, 10.0, 0.6, false, proton * 0.6 * gamma_of_beta, proton},
      {"muon mass from the electron switch", 1.0, {}, {}, {}, {}, true, std::sqrt(1 - muon * muon), muon},
      {"a non-positive energy does not count", 0.0, {}, 2.5, {}, {}, false, 2.5, proton},
  };
  ss::muon = 206.76828265575946;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ss::electron = r.electron;
    ml::set_madx(r.energy, r.kinetic, r.p0c, r.brho, r.beta);
    expect_reference(r.want_p, r.mass);
  }
}

TEST_F(ConstructionSettings, MethodStepAndNoiseAreTaken) {
  ml::set_madx(1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 6, 12);
  EXPECT_EQ(ss::metd, 6);
  EXPECT_EQ(ss::nstd, 12);
  EXPECT_FALSE(ml::verbose);
}

TEST_F(ConstructionSettings, WedgeCoefficientsFollowTheMad8Switch) {
  vok::s_def_kind::mad8_wedge = true;
  ml::set_madx(1.0);
  EXPECT_EQ(vok::s_def_kind::wedge_coeff[1], 1.25);
  EXPECT_EQ(vok::s_def_kind::wedge_coeff[2], 1.5);
  vok::s_def_kind::mad8_wedge = false;
  ml::set_mad(1.0);
  EXPECT_EQ(vok::s_def_kind::wedge_coeff[1], 1.0);
  EXPECT_EQ(vok::s_def_kind::wedge_coeff[2], 1.0);
}

TEST_F(ConstructionSettings, PointerRecordReachesTheSwitches) {
  pc::c_ = pc::global_switches{};
  ml::set_pointers();
  // A write through the record lands in the switch of the same name.
  *pc::c_.metd = 3;
  EXPECT_EQ(ss::metd, 3);
  *pc::c_.fibre_dir = -1;
  EXPECT_EQ(ml::fibre_dir, -1);
  ml::fibre_dir = 1;
  EXPECT_EQ(pc::c_.wedge_coeff, &vok::s_def_kind::wedge_coeff);
  EXPECT_EQ(pc::c_.phase0, &vok::s_def_kind::phase0);
  EXPECT_EQ(pc::c_.always_exactmis, &vok::s_def_element::always_exactmis);
  EXPECT_EQ(pc::c_.eps_pos, &vok::s_fibre_bundle::eps_pos);
  EXPECT_EQ(pc::c_.ndpt_kesp, &pc::ndpt_kesp);
  // The sizes come from the package start's own setter, called first.
  EXPECT_NE(pc::c_.no, nullptr);
  EXPECT_NE(pc::c_.stable_da, nullptr);
}

TEST_F(ConstructionSettings, SignedFormTakesTheFirstNegativeOfVelocityRigidityKineticEnergy) {
  ml::madx = true;
  ml::set_mad_v(-2.0, -1.0, 5.0, 3.0, 0.5, true, 4, 3);
  expect_reference(std::sqrt(1 + 2 * proton), proton);
  EXPECT_EQ(ss::metd, 4);
  EXPECT_EQ(ss::nstd, 3);
  EXPECT_TRUE(ml::verbose);
  EXPECT_TRUE(ml::madx);
  ml::set_mad_v(-2.0, -1.0, 5.0, -10.0, 0.5, false, 2, 1);
  expect_reference(2.99792458, proton);
  ml::set_mad_v(2.0, 1.0, 5.0, 10.0, 0.5, false, 2, 1);
  expect_reference(5.0, proton);
}

TEST_F(ConstructionSettings, SetMadStartsTheCurrentLineOnceAndKeepsMadx) {
  const bool killed = ml::mad_list_killed;
  ml::madx = false;
  ml::mad_list_killed = true;
  ml::mad_list.name = "OLD";
  ml::set_mad(1.0);
  EXPECT_FALSE(ml::mad_list_killed);
  EXPECT_EQ(ml::mad_list.name, "No name assigned");
  EXPECT_EQ(ml::mad_list.n, 0);
  ml::mad_list.name = "KEPT";
  ml::set_mad(2.0);
  EXPECT_EQ(ml::mad_list.name, "KEPT");
  // While madx is on the line is left for later.
  ml::mad_list_killed = true;
  ml::madx = true;
  ml::set_mad(1.0);
  EXPECT_TRUE(ml::mad_list_killed);
  EXPECT_TRUE(ml::madx);
  ml::mad_list_killed = killed;
}

TEST_F(ConstructionSettings, QueriesHandBackTheStoredReference) {
  ml::set_madx(std::nullopt, std::nullopt, 3.0);
  double mass = -1, p = -1, e = -1, t = -1, b = -1, beta = -1, gi = -1, gb = -1;
  ml::get_one(&mass, nullptr, nullptr, nullptr, nullptr, &p);
  EXPECT_EQ(mass, proton);
  EXPECT_EQ(p, 3.0);
  ml::get_energy(e, t, b, beta, p);
  EXPECT_EQ(e, ml::energy);
  EXPECT_EQ(t, ml::kinetic);
  EXPECT_EQ(b, ml::brho);
  EXPECT_EQ(beta, ml::beta0);
  ml::get_gam(gi, gb);
  EXPECT_EQ(gi, ml::gamma0i);
  EXPECT_EQ(gb, ml::gambet);
}

TEST_F(ConstructionSettings, FieldMapConstantsAreStored) {
  ml::set_pancake_constants(5, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, false, "field.txt   ");
  EXPECT_EQ(ml::nstc, 5);
  EXPECT_EQ(ml::angc, 0.1);
  EXPECT_EQ(ml::hc, 0.5);
  EXPECT_EQ(ml::lc, 0.6);
  EXPECT_EQ(ml::hd, 0.7);
  EXPECT_EQ(ml::ld, 0.8);
  EXPECT_EQ(ml::filec, "field.txt");
  EXPECT_FALSE(ml::xprime_pancake);
  ml::set_tovin_constants(1.1, 1.2, 1.3, 1.4, 1.5, false, 3, 4);
  EXPECT_EQ(ml::angc, 1.1);
  EXPECT_EQ(ml::vc, 1.4);
  EXPECT_FALSE(ml::xprime_tovin);
  EXPECT_FALSE(ml::xprime_pancake);
  EXPECT_EQ(vok::s_def_kind::m_tovin, 3);
  EXPECT_EQ(vok::s_def_kind::n_tovin, 4);
  ml::set_tovin_constants(0, 0, 0, 0, 0, true, 1, 2);
  ml::set_pancake_constants(0, 0, 0, 0, 0, 0, 0, 0, 0, true, "");
  EXPECT_TRUE(ml::xprime_tovin);
  EXPECT_TRUE(ml::xprime_pancake);
}

TEST_F(ConstructionSettings, CleanUpOnlySaysSo) {
  testing::internal::CaptureStdout();
  ml::clean_up();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Clean_up disable: no worry \n");
}

// gf[k - 1] is gf(k); the steps of method k are gf[k].
TEST(CheckBend, StepsAndKicksOfTheThreeMethods) {
  struct row {
    double xl, gg, rhoi;
    double steps2, steps4, steps6;
    int metb;
  };
  // Steps: a sqrt(1/(12 e)), a (0.17/e)^(1/4), a (0.017/e)^(1/6), a = |rhoi| xl,
  // e = 1e-6; here a = 0.1, 1 and (negative curvature) 0.1.
  const row rows[] = {
      {1, 0, 0.1, 28.8675134594813, 2.03054318486893, 1.0, 4},
      {1, 0, 1.0, 288.675134594813, 20.3054318486893, 5.07078060130611, 6},
      {0.5, 0, -0.2, 28.8675134594813, 2.03054318486893, 1.0, 4},
      // At least int(gg) steps each: method 2 is then the cheapest.
      {1, 40.7, 0.1, 40, 40, 40, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rhoi);
    std::array<double, 7> gf{};
    gf.fill(-1);
    int metb = 0;
    vok::check_bend(r.xl, r.gg, r.rhoi, 1e-6, gf, metb);
    EXPECT_EQ(gf[0], 0);
    EXPECT_NEAR(gf[2], r.steps2, 1e-9 * r.steps2);
    EXPECT_NEAR(gf[4], r.steps4, 1e-9 * r.steps4);
    EXPECT_NEAR(gf[6], r.steps6, 1e-9 * r.steps6);
    EXPECT_EQ(gf[1], gf[2]);
    EXPECT_EQ(gf[3], 3 * gf[4]);
    EXPECT_EQ(gf[5], 7 * gf[6]);
    EXPECT_EQ(metb, r.metb);
  }
}

TEST(CheckBend, RadiationSplitAndSixTrackForceMethodTwo) {
  std::array<double, 7> gf{};
  int metb = 0;
  vok::s_fitting::radiation_bend_split = true;
  vok::check_bend(1, 0, 1.0, 1e-6, gf, metb);
  vok::s_fitting::radiation_bend_split = false;
  EXPECT_EQ(metb, 2);
  EXPECT_NEAR(gf[2], 288.675134594813, 1e-9);
  pc::sixtrack_compatible = true;
  vok::check_bend(1, 0, 1.0, 1e-6, gf, metb);
  pc::sixtrack_compatible = false;
  EXPECT_EQ(metb, 2);
  vok::check_bend(1, 0, 1.0, 1e-6, gf, metb);
  EXPECT_EQ(metb, 6);
}

}  // namespace
