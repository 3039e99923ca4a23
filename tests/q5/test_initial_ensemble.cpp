// The ensemble of a pass: generated distributions, the single muon, the
// transform to target Twiss functions, and the stops.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <string>
#include <vector>

#include "q-5/code/beam/initial_ensemble.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using q5::muon_array;

sim_utils::mat6_t unit6() {
  sim_utils::mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// Central second moment <(a - <a>)(b - <b>)> of coordinates i, j of muons 1..n.
double cmoment(const muon_array& m, int i, int j) {
  const int n = m.size();
  double si = 0, sj = 0, sij = 0;
  for (int k = 1; k <= n; ++k) {
    si += m(k).coord.vec[i];
    sj += m(k).coord.vec[j];
    sij += m(k).coord.vec[i] * m(k).coord.vec[j];
  }
  return sij / n - (si / n) * (sj / n);
}

// Emittance of plane p (0 or 2) with the dispersion part removed.
double emittance(const muon_array& m, int p) {
  const double d = cmoment(m, 5, 5);
  auto beta_part = [&](int i, int j) { return cmoment(m, i, j) - cmoment(m, i, 5) * cmoment(m, 5, j) / d; };
  return std::sqrt(beta_part(p, p) * beta_part(p + 1, p + 1) - beta_part(p, p + 1) * beta_part(p, p + 1));
}

class InitialEnsemble : public ::testing::Test {
protected:
  void SetUp() override {
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(test_support::test_temp_dir());
    saved_dir_ = q5::directory;
    q5::directory = test_support::test_temp_dir().string();
    saved_stop_ = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
    q5::reset_create_phase_space();
    kesp_nav_test::make_line(lat, 3);
    lat.branch[0].ele[2].name = "BACKLEG_START";
    sim_utils::ran_seed_put(2026);
  }
  void TearDown() override {
    q5::reset_create_phase_space();
    sim_utils::global_com.stop_on_error = saved_stop_;
    q5::directory = saved_dir_;
    std::filesystem::current_path(saved_cwd_);
  }
  // A generated ensemble with the flat pulse; returns create_phase_space's result.
  bool generate(int n, const std::string& epsdistr, const std::string& pzdistr, double pz, double pzsigma,
                const std::string& twiss_ref = "use_as_is") {
    tdistr = "flat";
    return q5::create_phase_space(lat, n, true, "none", "none", epsdistr, epsx, epsy, tdistr, 1e-7, 2e-8, pzdistr,
                                  pz, pzsigma, twiss, muons, twiss_ref, unit6(), nullptr);
  }

  kesp::lat_struct lat;
  muon_array muons;
  double epsx = 1e-6, epsy = 2e-6;
  std::string tdistr;
  q5::twiss_input_struct twiss;
  std::filesystem::path saved_cwd_;
  std::string saved_dir_;
  bool saved_stop_ = true;
};

TEST_F(InitialEnsemble, SingleMuonOnAxis) {
  epsx = 3e-6;
  epsy = 4e-6;
  ASSERT_TRUE(generate(1, "gaus", "gaus", 5e-3, 1e-3));
  ASSERT_EQ(muons.size(), 1);
  ASSERT_EQ(muons.lbound(), 1);
  const kesp::coord_struct& c = muons(1).coord;
  for (double v : c.vec) EXPECT_EQ(v, 0);
  EXPECT_EQ(c.t, 0);
  EXPECT_EQ(c.s, 0);
  EXPECT_EQ(c.spin, (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(c.state, 1);
  EXPECT_EQ(muons(1).jx, 3e-6);
  EXPECT_EQ(muons(1).jy, 4e-6);
}

TEST_F(InitialEnsemble, NoMuonsGiveAnEmptyEnsemble) {
  ASSERT_TRUE(generate(0, "gaus", "gaus", 5e-3, 1e-3));
  EXPECT_TRUE(muons.allocated);
  EXPECT_EQ(muons.size(), 0);
}

TEST_F(InitialEnsemble, GaussianEnsembleHasTheRequestedEmittances) {
  const int n = 10000;
  ASSERT_TRUE(generate(n, "gaus", "gaus", 5e-3, 1e-3));
  ASSERT_EQ(muons.size(), n);
  EXPECT_NEAR(emittance(muons, 0), 1e-6, 0.04e-6);
  EXPECT_NEAR(emittance(muons, 2), 2e-6, 0.04 * 2e-6);
  EXPECT_NEAR(epsx, 1e-6, 0.04e-6);  // returned: the measured values
  EXPECT_NEAR(epsy, 2e-6, 0.04 * 2e-6);
  EXPECT_NEAR(std::sqrt(cmoment(muons, 5, 5)), 1e-3, 0.03e-3);
  for (int k = 1; k <= n; ++k) {
    EXPECT_LE(std::abs(muons(k).coord.vec[5]), 5e-3);
    EXPECT_EQ(muons(k).coord.state, 1);
    EXPECT_EQ(muons(k).coord.spin[2], -1);
    EXPECT_EQ(muons(k).jx, 0);  // "use_as_is" leaves the labels alone
  }
  // The same seed gives the same ensemble.
  const muon_array first = muons;
  sim_utils::ran_seed_put(2026);
  ASSERT_TRUE(generate(n, "gaus", "gaus", 5e-3, 1e-3));
  for (int k = 1; k <= n; k += 97) EXPECT_EQ(muons(k).coord.vec, first(k).coord.vec);
}

TEST_F(InitialEnsemble, TransformGivesTheTargetTwiss) {
  const int n = 10000;
  twiss.betax = 7.53;
  twiss.betay = 21.64;
  twiss.alphax = 0.5;
  twiss.alphay = -0.3;
  twiss.etax = 7.97;
  twiss.etapx = 0.1;
  ASSERT_TRUE(generate(n, "gaus", "gaus", 5e-3, 1e-3, "end"));
  // Twiss functions of the raw moments (about zero), dispersion removed.
  auto raw = [&](int i, int j) {
    double s = 0;
    for (int k = 1; k <= n; ++k) s += muons(k).coord.vec[i] * muons(k).coord.vec[j];
    return s / n;
  };
  auto beta_part = [&](int i, int j) { return raw(i, j) - raw(i, 5) * raw(5, j) / raw(5, 5); };
  for (int p : {0, 2}) {
    const double eps = std::sqrt(beta_part(p, p) * beta_part(p + 1, p + 1) - beta_part(p, p + 1) * beta_part(p, p + 1));
    const double beta = p == 0 ? 7.53 : 21.64, alpha = p == 0 ? 0.5 : -0.3;
    const double eta = p == 0 ? 7.97 : 0, etap = p == 0 ? 0.1 : 0;
    EXPECT_NEAR(eps, p == 0 ? epsx : epsy, 1e-9 * eps);
    EXPECT_NEAR(beta_part(p, p) / eps, beta, 1e-9 * beta);
    EXPECT_NEAR(-beta_part(p, p + 1) / eps, alpha, 1e-9);
    EXPECT_NEAR(raw(p, 5) / raw(5, 5), eta, 1e-9 * 8);
    EXPECT_NEAR(raw(p + 1, 5) / raw(5, 5), etap, 1e-9);
  }
  EXPECT_EQ(muons(1).jx, epsx);
  EXPECT_EQ(muons(1).jy, epsy);
}

TEST_F(InitialEnsemble, RoundPutsFourMuonsOnTheAxes) {
  epsx = 2e-3;
  epsy = 1e-3;
  ASSERT_TRUE(generate(4, "round", "flat", 4e-3, 0));
  const double expected[4][2] = {{0, 1e-3}, {-2e-3, 0}, {0, -1e-3}, {2e-3, 0}};
  for (int k = 1; k <= 4; ++k) {
    const auto& v = muons(k).coord.vec;
    EXPECT_NEAR(v[0], expected[k - 1][0], 1e-18) << k;
    EXPECT_NEAR(v[2], expected[k - 1][1], 1e-18) << k;
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[3], 0);
    EXPECT_GT(v[5], -2e-3);
    EXPECT_LT(v[5], 2e-3);
  }
}

TEST_F(InitialEnsemble, UnknownDistributionZeroesTheSigmasForTheRun) {
  ASSERT_TRUE(generate(5, "Gaus", "flat", 1e-3, 0));
  for (int k = 1; k <= 5; ++k)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(muons(k).coord.vec[c], 0);
  muons = muon_array{};
  ASSERT_TRUE(generate(5, "gaus", "flat", 1e-3, 0));  // the sigmas stay 0, angles too
  for (int k = 1; k <= 5; ++k)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(muons(k).coord.vec[c], 0);
}

TEST_F(InitialEnsemble, StopsAreReportedNamingTheCause) {
  struct stop_case {
    int n;
    std::string epsdistr, pzdistr;
    double pz, pzsigma;
    std::string twiss_ref;
    bool backleg;
    std::string message;
  };
  const std::vector<stop_case> cases = {
      {1, "gaus", "GAUS", 0, 1e-3, "end", true, "Gaussian PZDISTR needs PZ > 0"},
      {1, "gaus", "gaus", -1e-3, 1e-3, "end", true, "Gaussian PZDISTR needs PZ > 0"},
      // A cut that keeps about 1e-35 of the draws: the redraw gives up.
      {1, "gaus", "GAUS", 1e-30, 1e5, "end", true, "no pz within the cut after"},
      {1, "gaus", "flat", 1e-3, 0, "end", false, "the lattice has no element named BACKLEG_START, which the set-up"},
      {50, "gaus", "flat", 1e-3, 0, "middle", true,
       "TWISS_REF = \"middle\": the reference point of the Twiss functions must contain use_as_is, end or center"},
      {4, "round", "flat", 1e-3, 0, "end", true, "EPSDISTR = \"round\", TWISS_REF = \"end\""},
  };
  twiss.betax = 5;  // targets given: the ensemble is mapped onto them
  twiss.betay = 9;
  for (const stop_case& c : cases) {
    lat.branch[0].ele[2].name = c.backleg ? "BACKLEG_START" : "OTHER";
    muons = muon_array{};
    testing::internal::CaptureStdout();
    const bool ok = generate(c.n, c.epsdistr, c.pzdistr, c.pz, c.pzsigma, c.twiss_ref);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << c.message;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.message;
  }
}

// Fewer muons in the file than asked for stops, naming the file and the count.
TEST_F(InitialEnsemble, ShortFileStops) {
  {
    std::ofstream f("short_ensemble.dat");
    f << "! muon Jx Jy x xp y yp vec(5) pz t\n";
    for (int k = 1; k <= 2; ++k)
      f << std::setw(10) << k << "  1.0000E-06  2.0000E-06  1.0000E-03  0.0000E+00  0.0000E+00  0.0000E+00"
        << "  0.0000E+00  0.0000E+00  0.0000E+00\n";
  }
  tdistr = "flat";
  testing::internal::CaptureStdout();
  const bool ok = q5::create_phase_space(lat, 3, false, "none", "short_ensemble.dat", "gaus", epsx, epsy, tdistr,
                                         1e-7, 0, "flat", 0, 0, twiss, muons, "end", unit6(), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("the muon file short_ensemble.dat holds 2 muons, fewer than the 3 of NMUONS"),
            std::string::npos)
      << out;
}

// The forward matrix (no target beta) and its inverse bring the ensemble
// back to where it was generated; "use_as_is" never applies the inverse.
TEST_F(InitialEnsemble, ForwardAndInverseMatricesCancel) {
  sim_utils::mat6_t forward = unit6(), inverse = unit6();
  forward[0][1] = forward[2][3] = 2.5;  // a drift of 2.5 m and its inverse
  inverse[0][1] = inverse[2][3] = -2.5;
  forward[1][0] = 0.5;  // and a thin lens: (x, px) -> (x + 2.5 px', px + 0.5 x)
  const sim_utils::mat6_t lens_then_drift_inverse = [&] {
    // inverse of [[1, 2.5], [0.5, 2.25]] (det 1): [[2.25, -2.5], [-0.5, 1]]
    sim_utils::mat6_t m = inverse;
    m[0][0] = 2.25;
    m[1][0] = -0.5;
    m[0][1] = -2.5;
    m[1][1] = 1;
    return m;
  }();
  forward[1][1] = 2.25;
  const int n = 200;
  auto run = [&](const std::string& ref, const sim_utils::mat6_t* inv) {
    q5::reset_create_phase_space();
    sim_utils::ran_seed_put(77);
    epsx = 1e-6;  // the previous run left its measured values here
    epsy = 2e-6;
    muons = muon_array{};
    tdistr = "flat";
    EXPECT_TRUE(q5::create_phase_space(lat, n, true, "none", "none", "gaus", epsx, epsy, tdistr, 1e-7, 0, "gaus",
                                       5e-3, 1e-3, twiss, muons, ref, forward, inv));
    return muons;
  };
  const muon_array raw = run("use_as_is", &lens_then_drift_inverse);
  const muon_array back = run("center", &lens_then_drift_inverse);
  for (int k = 1; k <= n; ++k) {
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(back(k).coord.vec[c], raw(k).coord.vec[c], 1e-15) << k << " " << c;
    EXPECT_EQ(raw(k).jx, 0);
    EXPECT_EQ(back(k).jx, back(1).jx);
  }
  EXPECT_GT(back(1).jx, 0);
  const muon_array forward_only = run("end", nullptr);
  EXPECT_NEAR(forward_only(1).coord.vec[1], 0.5 * raw(1).coord.vec[0] + 2.25 * raw(1).coord.vec[1], 1e-15);
}

TEST_F(InitialEnsemble, StopEndsTheRunWithFailure) {
  lat.branch[0].ele[2].name = "OTHER";
  sim_utils::global_com.stop_on_error = true;
  EXPECT_EXIT(
      {
        generate(1, "gaus", "flat", 1e-3, 0);
        std::exit(0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "");
}

}  // namespace
