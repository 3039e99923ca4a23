// Twiss functions measured on an ensemble, the Twiss-to-Twiss matrix and
// Twiss functions carried through a matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "q-5/code/beam/ensemble_twiss.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/message_capture.hpp"

namespace {

using namespace q5;

twiss_input_struct twiss(double bx, double ax, double by, double ay, double phix = 0, double phiy = 0) {
  twiss_input_struct t;
  t.betax = bx;
  t.alphax = ax;
  t.betay = by;
  t.alphay = ay;
  t.phix = phix;
  t.phiy = phiy;
  return t;
}

muon_array ensemble(int n, unsigned seed) {
  muon_array m;
  allocate_muons(m, 1, n);
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> g(0, 1);
  for (int k = 1; k <= n; ++k) {
    auto& v = m(k).coord.vec;
    const double pz = 1e-3 * g(gen);
    // betatron part with a correlation, plus a dispersion of 1.5 m / 0.2
    v[0] = 1e-3 * g(gen) + 1.5 * pz;
    v[1] = 2e-4 * g(gen) - 0.3 * v[0] + 0.2 * pz;
    v[2] = 2e-3 * g(gen) - 0.4 * pz;
    v[3] = 1e-4 * g(gen) + 0.1 * v[2];
    v[4] = 0;
    v[5] = pz;
  }
  return m;
}

void apply_matrix(const sim_utils::mat6_t& t, muon_array& m) {
  for (int k = m.lbound(); k <= m.ubound(); ++k) {
    const auto v = m(k).coord.vec;
    for (int i = 0; i < 6; ++i) {
      double s = 0;
      for (int j = 0; j < 6; ++j) s += t[i][j] * v[j];
      m(k).coord.vec[i] = s;
    }
  }
}

TEST(EnsembleTwiss, TransferBetweenTwissIsUnimodularAndReachesTarget) {
  const twiss_input_struct src = twiss(2, 0.3, 3, -0.2, 0.1, 0);
  const twiss_input_struct tgt = twiss(5, -0.7, 1.5, 0.6, 0.5, 1.2);
  sim_utils::mat6_t t;
  make_transfer(src, tgt, t);
  EXPECT_NEAR(t[0][0] * t[1][1] - t[0][1] * t[1][0], 1, 1e-13);
  EXPECT_NEAR(t[2][2] * t[3][3] - t[2][3] * t[3][2], 1, 1e-13);
  // closed forms of the horizontal block (dphi = 0.4)
  EXPECT_NEAR(t[0][1], -std::sqrt(10.0) * std::sin(0.4), 1e-14);
  EXPECT_NEAR(t[0][0], std::sqrt(2.5) * (std::cos(0.4) - 0.3 * std::sin(0.4)), 1e-14);
  EXPECT_EQ(t[0][2], 0);
  EXPECT_EQ(t[4][4], 1);
  twiss_input_struct out = twiss(0, 0, 0, 0);
  out.gammax = 77;
  prop_phase_space(t, src, out);
  EXPECT_NEAR(out.betax, 5, 1e-12);
  EXPECT_NEAR(out.alphax, -0.7, 1e-12);
  EXPECT_NEAR(out.betay, 1.5, 1e-12);
  EXPECT_NEAR(out.alphay, 0.6, 1e-12);
  EXPECT_EQ(out.gammax, 77);
}

TEST(EnsembleTwiss, IdenticalRecordsGiveUnitMatrixWithoutDispersion) {
  twiss_input_struct a = twiss(4, 0.5, 9, -1);
  a.etax = 2;
  a.etapx = 0.1;
  a.etay = -0.3;
  a.etapy = 0.05;
  sim_utils::mat6_t t;
  make_transfer(a, a, t);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(t[i][j], i == j ? 1 : 0, 1e-15) << i << "," << j;
}

TEST(EnsembleTwiss, TransformedEnsembleHasTargetTwissAndSameEmittance) {
  muon_array m = ensemble(2000, 11);
  twiss_input_struct measured;
  double ex = 0, ey = 0;
  std::array<double, 12> mom{};
  compute_emittance_beta(2000, m, measured, ex, ey, mom);
  EXPECT_NEAR(measured.etax, 1.5, 0.1);
  twiss_input_struct tgt = twiss(7.53, 0.5, 21.64, -0.3);
  tgt.etax = 7.97;
  tgt.etapx = 0.1;
  tgt.etay = 0.2;
  tgt.etapy = -0.01;
  sim_utils::mat6_t t;
  make_transfer(measured, tgt, t);
  apply_matrix(t, m);
  twiss_input_struct after;
  double ex2 = 0, ey2 = 0;
  compute_emittance_beta(2000, m, after, ex2, ey2, mom);
  EXPECT_NEAR(after.betax, 7.53, 1e-9);
  EXPECT_NEAR(after.alphax, 0.5, 1e-9);
  EXPECT_NEAR(after.betay, 21.64, 1e-9);
  EXPECT_NEAR(after.alphay, -0.3, 1e-9);
  EXPECT_NEAR(after.etax, 7.97, 1e-9);
  EXPECT_NEAR(after.etapx, 0.1, 1e-9);
  EXPECT_NEAR(after.etay, 0.2, 1e-9);
  EXPECT_NEAR(after.etapy, -0.01, 1e-9);
  EXPECT_NEAR(ex2 / ex, 1, 1e-9);
  EXPECT_NEAR(ey2 / ey, 1, 1e-9);
}

TEST(EnsembleTwiss, MomentsAboutZeroWithoutMomentumSpread) {
  // (x, px) at (+-a, 0), (0, +-b): <x2> = a^2/2, <px2> = b^2/2, eps = ab/2,
  // beta = a/b; y likewise with (c, d). With pz = 0 the dispersions stay.
  const double a = 2e-3, b = 5e-4, c = 1e-3, d = 1e-3;
  muon_array m;
  allocate_muons(m, 1, 4);
  m(1).coord.vec = {a, 0, c, 0, 0, 0};
  m(2).coord.vec = {-a, 0, -c, 0, 0, 0};
  m(3).coord.vec = {0, b, 0, d, 0, 0};
  m(4).coord.vec = {0, -b, 0, -d, 0, 0};
  m(2).coord.state = 3;  // the state does not matter here
  twiss_input_struct tw;
  tw.etax = 3;
  tw.etapy = 4;
  tw.phix = 9;
  double ex = 0, ey = 0;
  std::array<double, 12> mom{};
  compute_emittance_beta(4, m, tw, ex, ey, mom);
  EXPECT_NEAR(ex, a * b / 2, 1e-18);
  EXPECT_NEAR(ey, c * d / 2, 1e-18);
  EXPECT_NEAR(tw.betax, a / b, 1e-12);
  EXPECT_NEAR(tw.gammax, b / a, 1e-12);
  EXPECT_NEAR(tw.alphax, 0, 1e-15);
  EXPECT_EQ(tw.etax, 3);
  EXPECT_EQ(tw.etapy, 4);
  EXPECT_EQ(tw.phix, 9);
  EXPECT_NEAR(mom[0], a * a / 2, 1e-20);  // <x2>
  EXPECT_NEAR(mom[2], b * b / 2, 1e-20);  // <px2>
  EXPECT_NEAR(mom[1], c * c / 2, 1e-20);  // <y2>
  EXPECT_EQ(mom[6], 0);                   // <pz2>
  // an offset enlarges the measured emittance: moments are about zero
  for (int k = 1; k <= 4; ++k) m(k).coord.vec[0] += 1e-3;
  double ex_off = 0;
  compute_emittance_beta(4, m, tw, ex_off, ey, mom);
  EXPECT_GT(ex_off, ex * 1.1);
}

TEST(EnsembleTwiss, DispersionFromMomentumCorrelation) {
  // x = eta pz exactly plus an uncorrelated betatron part.
  muon_array m;
  allocate_muons(m, 1, 4);
  m(1).coord.vec = {1e-3 + 2 * 1e-3, 0, 0, 1e-4, 0, 1e-3};
  m(2).coord.vec = {-1e-3 - 2 * 1e-3, 0, 0, -1e-4, 0, -1e-3};
  m(3).coord.vec = {0, 1e-4, 1e-3, 0, 0, 0};
  m(4).coord.vec = {0, -1e-4, -1e-3, 0, 0, 0};
  twiss_input_struct tw;
  double ex = 0, ey = 0;
  std::array<double, 12> mom{};
  compute_emittance_beta(4, m, tw, ex, ey, mom);
  EXPECT_NEAR(tw.etax, 3, 1e-12);  // <x pz>/<pz2> = 1.5e-6 / 5e-7
  EXPECT_NEAR(tw.etapx, 0, 1e-15);
  EXPECT_NEAR(mom[7], 1.5e-6, 1e-18);  // <x pz>
}

class EnsembleEmittanceCheck : public test_support::MessageCapture {};

TEST_F(EnsembleEmittanceCheck, ZeroEmittanceStopsUnlessUsedAsIs) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  EXPECT_TRUE(check_ensemble_emittance(0, 0, "round", "use_as_is"));
  EXPECT_TRUE(check_ensemble_emittance(1e-6, 2e-6, "gaus", "end"));
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(check_ensemble_emittance(1e-6, std::nan(""), "Gaus", "center"));
  sim_utils::global_com.stop_on_error = saved;
  const std::string all = captured();
  EXPECT_NE(all.find("EPSDISTR = \"Gaus\""), std::string::npos) << all;
  EXPECT_NE(all.find("TWISS_REF = \"center\""), std::string::npos) << all;
}

TEST(EnsembleEmittanceCheckDeath, ZeroEmittanceEndsTheRun) {
  EXPECT_EXIT(
      {
        sim_utils::global_com.stop_on_error = true;
        check_ensemble_emittance(0, 1e-6, "round", "end");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
