#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/fibre_energy_loss.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/beam/scattering.hpp"
#include "record_io/units.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "tests/support/message_capture.hpp"

namespace {

namespace fs = std::filesystem;
using kesp::coord_struct;

constexpr double p0 = 3094349568.0;
constexpr double m_mu = 105658368.0;

double total_energy(double pz) {
  const double p = (1 + pz) * p0;
  return std::sqrt(p * p + m_mu * m_mu);
}

// Materials filled (quietly) and the generator seeded, both restored after.
class Scattering : public ::testing::Test {
protected:
  void SetUp() override {
    sim_utils::ran_default_state(nullptr, &saved_);
    sim_utils::ran_seed_put(20260517);
    testing::internal::CaptureStdout();
    q5::initializematerials();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { sim_utils::ran_default_state(&saved_); }

private:
  sim_utils::random_state_struct saved_;
};

TEST_F(Scattering, HighlandWidthDisplacementAndCorrelationIn15mmAluminium) {
  const int n = 100000;
  double sxx = 0, spp = 0, sxp = 0, syy = 0, sqq = 0;
  for (int i = 0; i < n; ++i) {
    coord_struct o;
    o.vec = {};
    q5::scatter(q5::al, 0.0015, o);
    ASSERT_EQ(o.vec[4], 0.0);  // t_x and t_y lie in the transverse plane
    ASSERT_EQ(o.vec[5], 0.0);
    sxx += o.vec[0] * o.vec[0];
    spp += o.vec[1] * o.vec[1];
    sxp += o.vec[0] * o.vec[1];
    syy += o.vec[2] * o.vec[2];
    sqq += o.vec[3] * o.vec[3];
  }
  // theta0 = 13.6 MeV/(beta p) sqrt(r)(1 + 0.038 ln r), r = 0.15/8.896;
  // rms displacement L theta0 sqrt(1/12 + 1/4); correlation (1/2)/sqrt(1/3).
  EXPECT_NEAR(std::sqrt(spp / n), 4.82452e-4, 4.82452e-6);
  EXPECT_NEAR(std::sqrt(sqq / n), 4.82452e-4, 4.82452e-6);
  EXPECT_NEAR(std::sqrt(sxx / n), 4.17815e-7, 4.17815e-9);
  EXPECT_NEAR(std::sqrt(syy / n), 4.17815e-7, 4.17815e-9);
  EXPECT_NEAR(sxp / std::sqrt(sxx * spp), std::sqrt(3.0) / 2, 0.01);
}

TEST_F(Scattering, ShareOfLossesBelowTheMostProbableLossIsLandauAtZero) {
  const int n = 100000;
  // PDG most probable loss of a muon at 3.094 GeV/c in 1.5 mm Al, plus the
  // transition-radiation term alpha gamma hbar omega_p / 3.
  const double limit = 0.520623e6 + 2.342;
  const double e0 = total_energy(0);
  int below = 0;
  for (int i = 0; i < n; ++i) {
    coord_struct o;
    o.vec = {0.001, 0.0, -0.002, 0.0, 0.0, 0.0};
    o.state = kesp::alive;
    q5::energyloss(q5::al, 0.0015, o);
    ASSERT_EQ(o.vec[0], 0.001);
    ASSERT_EQ(o.state, kesp::alive);
    if (e0 - total_energy(o.vec[5]) < limit) ++below;
  }
  EXPECT_NEAR(static_cast<double>(below) / n, 0.2467, 0.004);
}

TEST_F(Scattering, VacuumAndBackwardLayersLeaveTheParticleAlone) {
  coord_struct start;
  start.vec = {0.01, 0.002, -0.003, 0.001, 0.2, 0.01};
  start.state = kesp::alive;
  struct tc {
    const q5::material_struct* mat;
    std::array<double, 3> normal;
  };
  const std::vector<tc> cases = {{&q5::vacuum, {0, 0, 1}}, {&q5::al, {0, 0, -1}}, {&q5::al, {-1, 0, 0}}};
  for (const tc& c : cases) {
    coord_struct o = start;
    q5::scatter(*c.mat, 0.01, o, c.normal);
    q5::energyloss(*c.mat, 0.01, o, c.normal);
    EXPECT_EQ(o, start);
  }
}

TEST_F(Scattering, NormalIsNormalisedAndAnObliqueLayerLengthensThePath) {
  coord_struct a;
  a.vec = {};
  coord_struct b = a, c = a;
  sim_utils::ran_seed_put(7);
  q5::energyloss(q5::cu, 0.001, a);
  sim_utils::ran_seed_put(7);
  q5::energyloss(q5::cu, 0.001, b, {0, 0, 5});
  EXPECT_EQ(a.vec[5], b.vec[5]);
  // At 60 degrees the path doubles: the same draw loses as in 2 mm.
  sim_utils::ran_seed_put(7);
  q5::energyloss(q5::cu, 0.001, c, {0, std::sqrt(3.0) / 2, 0.5});
  coord_struct d;
  d.vec = {};
  sim_utils::ran_seed_put(7);
  q5::energyloss(q5::cu, 0.002, d);
  EXPECT_NEAR(c.vec[5], d.vec[5], 1e-15);
  EXPECT_LT(d.vec[5], a.vec[5]);
}

TEST_F(Scattering, ParticleStoppedInTheLayerIsLost) {
  coord_struct o;
  o.vec = {0, 0, 0, 0, 0, -0.9};
  o.state = kesp::alive;
  q5::energyloss(q5::cu, 1.0, o);
  EXPECT_EQ(o.state, kesp::lost);
  EXPECT_EQ(o.vec[5], -0.9);
}

// --- fibre energy loss from "eloss.dat" ---

class FiberEnergyLoss : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    sim_utils::ran_default_state(nullptr, &saved_rng_);
    sim_utils::ran_seed_put(4242);
    old_cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("q5_eloss_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    reset();
  }
  void TearDown() override {
    reset();
    record_io::close_unit(13);
    record_io::close_unit(14);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    sim_utils::ran_default_state(&saved_rng_);
    MessageCapture::TearDown();
  }
  static void reset() {
    if (q5::fiber_eloss_state.lun != 0) record_io::close_unit(q5::fiber_eloss_state.lun);
    q5::fiber_eloss_state = {};
  }
  static void write(const std::string& text) { std::ofstream("eloss.dat") << text; }
  // One call with the first-call lines kept off the test output.
  static coord_struct one_call(double pz = 0) {
    coord_struct o;
    o.vec = {0, 0, 0, 0, 0, pz};
    o.state = kesp::alive;
    testing::internal::CaptureStdout();
    q5::fiber_energy_loss(0.0005, o);
    testing::internal::GetCapturedStdout();
    return o;
  }

private:
  sim_utils::random_state_struct saved_rng_;
  fs::path old_cwd_, dir_;
};

TEST_F(FiberEnergyLoss, FlatHistogramGivesLossesUniformBetweenWidthOverNAndWidth) {
  std::string text = "eloss histogram, MeV counts\n";
  for (int k = 1; k <= 100; ++k) {
    text += std::to_string(0.1 * k) + " 50\n";
    if (k == 40) text += "   more eloss bins follow\n";  // a header in the middle
  }
  write(text);
  one_call();
  ASSERT_FALSE(q5::fiber_eloss_state.refused);
  ASSERT_EQ(q5::fiber_eloss_state.n_bins, 100);

  // width = 9.9 MeV; the loss is width (k + f)/n with k + f uniform on [1, 100).
  const int n = 100000;
  const double e0 = total_energy(0);
  double lo = 1e9, hi = -1e9, sum = 0;
  int below_half = 0;
  for (int i = 0; i < n; ++i) {
    coord_struct o;
    o.vec = {};
    q5::fiber_energy_loss(0.0005, o);
    const double e = (e0 - total_energy(o.vec[5])) * 1e-6;
    lo = std::min(lo, e);
    hi = std::max(hi, e);
    sum += e;
    if (e < 4.9995) ++below_half;
  }
  EXPECT_GE(lo, 0.099 - 1e-6);
  EXPECT_LT(lo, 0.099 + 0.01);
  EXPECT_LE(hi, 9.9 + 1e-6);
  EXPECT_GT(hi, 9.9 - 0.01);
  EXPECT_NEAR(sum / n, (0.099 + 9.9) / 2, 0.03);
  EXPECT_NEAR(static_cast<double>(below_half) / n, 0.5, 0.005);
}

TEST_F(FiberEnergyLoss, UnusableFilesAreRefusedAndLeaveTheParticleAlone) {
  std::string over;
  for (int k = 1; k <= 1001; ++k) over += std::to_string(k) + " 3\n";
  struct tc {
    const char* what;
    bool make;
    std::string text;
  };
  const std::vector<tc> cases = {
      {"missing", false, ""},
      {"one data line", true, "eloss\n0.5 10\n"},
      {"over 1000 lines", true, over},
      {"all in bin 1", true, "0.1 40\n0.2 0\n0.3 0\n"},
      {"all empty", true, "0.1 0\n0.2 0\n0.3 0\n"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    fs::remove("eloss.dat");
    if (c.make) write(c.text);
    sim_utils::out_io_buffer_reset();
    const coord_struct o = one_call(0.001);
    EXPECT_TRUE(q5::fiber_eloss_state.refused);
    EXPECT_EQ(o.vec[5], 0.001);
    EXPECT_NE(captured().find("eloss.dat"), std::string::npos) << captured();
    const coord_struct again = one_call(0.001);  // no second read, no loop
    EXPECT_EQ(again.vec[5], 0.001);
  }
}

}  // namespace
