// Tunes, chromaticities and one-turn maps of the thin-lens FODO ring against
// its analytic optics: 60 degrees a cell, so Q = 4/6 in both planes; beta at
// the quadrupoles 2L(1 +- sin 30)/sin 60; natural chromaticity
// -(1/4 pi) sum beta k L = -(beta_F - beta_D)/pi per plane.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace ss = vok::s_status;

constexpr double tune_fodo = 2.0 / 3.0;
const double beta_f = 2.0 * (1.0 + 0.5) / std::sin(std::numbers::pi / 3);
const double beta_d = 2.0 * (1.0 - 0.5) / std::sin(std::numbers::pi / 3);
const double chrom_fodo = -(beta_f - beta_d) / std::numbers::pi;


TEST(TunesChrom, TuneOfTheFodoRing) {
  fodo_test::fodo_ring fodo;
  std::array<double, 3> tune{};
  testing::internal::CaptureStdout();
  sf::lattice_get_tune(fodo.ring(), ss::default_k + ss::only_4d0, 1, tune);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(tune[0], tune_fodo, 1e-6);
  EXPECT_NEAR(tune[1], tune_fodo, 1e-6);
  EXPECT_EQ(tune[2], 0.0);
  EXPECT_NE(out.find(" <-- should be identical"), std::string::npos);
}

TEST(TunesChrom, NaturalChromaticityBothPlanes) {
  fodo_test::fodo_ring fodo;
  std::array<double, 3> chrom{9, 9, 9};
  testing::internal::CaptureStdout();
  sf::lattice_get_chrom(fodo.ring(), ss::default_k, chrom);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(chrom[0], chrom_fodo, 1e-5);
  EXPECT_NEAR(chrom[1], chrom_fodo, 1e-5);
  EXPECT_EQ(chrom[2], 9.0);  // only the first two are set
  EXPECT_NEAR(chrom_fodo, -0.735105, 1e-6);
  EXPECT_NE(out.find("CHROMATICITIES = "), std::string::npos);
}

TEST(TunesChrom, LinearNormalFormMatricesOfTheFodoRing) {
  fodo_test::fodo_ring fodo;
  sf::mat6 a{}, ai{}, mat{};
  std::array<double, 6> closed{};
  testing::internal::CaptureStdout();
  sf::comp_linear2(fodo.ring(), ss::default_k, a, ai, mat, closed);
  testing::internal::GetCapturedStdout();
  // each 2x2 block of the one-turn matrix has trace 2 cos(2 pi Q) = -1
  EXPECT_NEAR(mat[0][0] + mat[1][1], -1.0, 1e-10);
  EXPECT_NEAR(mat[2][2] + mat[3][3], -1.0, 1e-10);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * ai[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  for (int k = 0; k < 6; ++k)
    for (int j = 4; j < 6; ++j) {
      EXPECT_EQ(mat[j][k], 0.0);
      EXPECT_EQ(mat[k][j], 0.0);
      EXPECT_EQ(a[j][k], 0.0);
      EXPECT_EQ(ai[k][j], 0.0);
    }
  // beta at the first QF (the start): a(1,1)^2 + a(1,2)^2; the planes swap
  // roles at QF
  EXPECT_NEAR(a[0][0] * a[0][0] + a[0][1] * a[0][1], beta_f, 1e-9);
  EXPECT_NEAR(a[2][2] * a[2][2] + a[2][3] * a[2][3], beta_d, 1e-9);
}

// A thin kick of 1e-4 rad at the first QF: x there = theta beta / (2 tan pi Q);
// the linear optics around that orbit is unchanged.
TEST(TunesChrom, LinearOpticsAroundAKickedOrbit) {
  const double theta = 1e-4;
  fodo_test::fodo_ring fodo(theta);
  sf::mat6 a{}, ai{}, mat{};
  std::array<double, 6> closed{};
  testing::internal::CaptureStdout();
  sf::comp_linear2(fodo.ring(), ss::default_k, a, ai, mat, closed);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(closed[0], theta * beta_f / (2 * std::tan(std::numbers::pi * tune_fodo)), 1e-10);
  EXPECT_NEAR(closed[0], -1.0e-4, 1e-9);
  EXPECT_NEAR(mat[0][0] + mat[1][1], -1.0, 1e-10);
  EXPECT_NEAR(mat[2][2] + mat[3][3], -1.0, 1e-10);
}

TEST(TunesChrom, ProgressLinesOfTheFibreByFibreMaps) {
  // five cells: twenty fibres, one progress line every two
  fodo_test::fodo_ring ring(0, true, 1.0, 5);
  ASSERT_EQ(ring.ring().n.value_or(0), 20);
  const std::string file = "test_compute_maps_progress.txt";
  std::string expected;
  for (int j = 1; j <= 10; ++j) expected += record_io::list_directed_line({10 * j, " % done "}) + "\n";
  vok::tpsalie::damap a;
  for (int tool = 0; tool < 2; ++tool) {
    testing::internal::CaptureStdout();
    if (tool == 0)
      sf::compute_map_4d(ring.ring(), ss::default_k, file, 1, 0.0, 1);
    else
      sf::compute_a_4d(ring.ring(), ss::default_k, file, 1, 0.0, 1, a);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string progress;
    for (std::size_t p = 0, e; p < out.size(); p = e + 1) {
      e = out.find('\n', p);
      if (e == std::string::npos) e = out.size();
      const std::string line = out.substr(p, e - p);
      if (line.find(" % done ") != std::string::npos) progress += line + "\n";
    }
    EXPECT_EQ(progress, expected) << tool;
    if (tool == 1) {
      // five cells of 60 degrees
      EXPECT_NE(out.find(" TUNES "), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
  }
  vok::tpsalie::killmap(a);
}

}  // namespace
