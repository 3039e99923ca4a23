// Beta functions and beta beat of the thin-lens FODO ring, and the
// longitudinal data of a ring without a cavity.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "tests/vok/optics/rotation_map.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;

const double beta_f = 3.0 / std::sin(std::numbers::pi / 3);
const double beta_d = 1.0 / std::sin(std::numbers::pi / 3);


std::string capture_end() { return testing::internal::GetCapturedStdout(); }

// The value after a label on a list-directed line of out.
double value_after(const std::string& out, const std::string& label) {
  const std::size_t p = out.find(label);
  if (p == std::string::npos) return std::nan("");
  return std::stod(out.substr(p + label.size()));
}

TEST(BetaBeat, BetaAtTheQuadrupolesAndTunes) {
  fodo_test::fodo_ring fodo;
  const int n = fodo.ring().n.value_or(0);
  sf::beta_table beta;
  double dbeta = 7;
  std::array<double, 2> tune_ref{}, tune{};
  testing::internal::CaptureStdout();
  sf::fill_beta(fodo.ring(), ss::default_k, 1, beta, 1, dbeta, tune_ref, tune);
  const std::string out = capture_end();
  EXPECT_EQ(dbeta, 0.0);
  EXPECT_EQ(out.find("<DBETA/BETA> = "), std::string::npos);
  for (int p = 0; p < 2; ++p) {
    EXPECT_NEAR(tune[p], 2.0 / 3.0, 1e-9);
    EXPECT_EQ(tune_ref[p], tune[p]);
  }
  ASSERT_EQ(n, 16);
  // exit of fibre k: the last fibre ends at the first QF (the start); fibre
  // 2 (the first drift) ends at the QD
  EXPECT_NEAR(beta(1, 1, n), beta_f, 1e-9);
  EXPECT_NEAR(beta(1, 2, n), beta_d, 1e-9);
  EXPECT_NEAR(beta(1, 1, 2), beta_d, 1e-9);
  EXPECT_NEAR(beta(1, 2, 2), beta_f, 1e-9);
  // no bends: no dispersion; the optics repeats cell by cell
  for (int k = 1; k <= n; ++k) {
    EXPECT_NEAR(beta(1, 3, k), 0.0, 1e-12);
    if (k + 4 <= n) {
      for (int j = 1; j <= 2; ++j) EXPECT_NEAR(beta(1, j, k + 4), beta(1, j, k), 1e-9) << j << " " << k;
    }
  }
}

TEST(BetaBeat, SlotTwoOnTheUnchangedRingShowsNoBeatAndNoNaN) {
  fodo_test::fodo_ring fodo;
  sf::beta_table beta;
  double dbeta = 0;
  std::array<double, 2> tune_ref{}, tune{};
  testing::internal::CaptureStdout();
  sf::fill_beta(fodo.ring(), ss::default_k, 1, beta, 1, dbeta, tune_ref, tune);
  capture_end();
  testing::internal::CaptureStdout();
  sf::fill_beta(fodo.ring(), ss::default_k, 1, beta, 2, dbeta, tune_ref, tune);
  const std::string out = capture_end();
  EXPECT_NEAR(dbeta, 0.0, 1e-12);
  EXPECT_NEAR(value_after(out, "<DBETA/BETA> = "), 0.0, 1e-12);
  EXPECT_NEAR(value_after(out, "MAXIMUM OF DBETA/BETA = "), 0.0, 1e-12);
  // zero dispersion everywhere: the ratio is left out, printed as 0
  EXPECT_EQ(value_after(out, "<DETA/ETA> = "), 0.0);
  EXPECT_EQ(out.find("NaN"), std::string::npos);
  EXPECT_EQ(out.find("Infinity"), std::string::npos);
}

TEST(BetaBeat, ZeroReferenceBetaIsLeftOut) {
  fodo_test::fodo_ring fodo;
  sf::beta_table beta;
  beta.allocate(fodo.ring().n.value_or(0));  // slot 1 all zero
  double dbeta = 0;
  std::array<double, 2> tune_ref{}, tune{};
  testing::internal::CaptureStdout();
  sf::fill_beta(fodo.ring(), ss::default_k, 1, beta, 2, dbeta, tune_ref, tune);
  const std::string out = capture_end();
  EXPECT_EQ(dbeta, 0.0);
  EXPECT_FALSE(std::isnan(value_after(out, "MAXIMUM OF DBETA/BETA = ")));
  EXPECT_EQ(value_after(out, "MAXIMUM OF DBETA/BETA = "), 0.0);
}

// "map.dat" is read from the working directory: each test works in its own,
// so that tests run in parallel do not read each other's file.
struct in_test_dir {
  std::filesystem::path old = std::filesystem::current_path();
  in_test_dir() { std::filesystem::current_path(test_support::test_temp_dir()); }
  ~in_test_dir() { std::filesystem::current_path(old); }
  in_test_dir(const in_test_dir&) = delete;
  in_test_dir& operator=(const in_test_dir&) = delete;
};

TEST(BetaBeat, MissingMapFileIsAnErrorNamingIt) {
  const in_test_dir here;
  fodo_test::fodo_ring fodo;
  std::filesystem::remove("map.dat");
  sf::beta_table beta;
  double dbeta = 0;
  std::array<double, 2> tune_ref{5, 5}, tune{5, 5};
  pc::check_stable = true;
  testing::internal::CaptureStdout();
  sf::fill_beta(fodo.ring(), ss::default_k, 0, beta, 1, dbeta, tune_ref, tune);
  const std::string out = capture_end();
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(out.find(" Using a map "), std::string::npos);
  EXPECT_NE(out.find("map.dat"), std::string::npos);
  EXPECT_EQ(tune[0], 5.0);
  pc::check_stable = true;
}

TEST(BetaBeat, BadMapFileIsAnErrorNamingFileAndLine) {
  const in_test_dir here;
  fodo_test::fodo_ring fodo;
  {
    std::ofstream f("map.dat");
    f << "this is not a map\n";
  }
  sf::beta_table beta;
  double dbeta = 0;
  std::array<double, 2> tune_ref{}, tune{};
  pc::check_stable = true;
  testing::internal::CaptureStdout();
  sf::fill_beta(fodo.ring(), ss::default_k, 0, beta, 1, dbeta, tune_ref, tune);
  const std::string out = capture_end();
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(out.find("map.dat at line "), std::string::npos);
  std::filesystem::remove("map.dat");
  pc::check_stable = true;
  pc::stable_da = true;
}

// "map.dat" of a pure rotation, tunes 0.31 and 0.27, unit beta: the matrices
// and tunes come from the file, the table and tunes are not touched.
TEST(BetaBeat, MapModeReadsTheMatricesFromMapDat) {
  const in_test_dir here;
  fodo_test::fodo_ring fodo;
  const std::array<double, 2> q{0.31, 0.27};
  const vok::tpsalie::matrix8 m = fodo_test::write_rotation_map(q);

  sf::beta_table beta;
  double dbeta = 3;
  std::array<double, 2> tune_ref{5, 5}, tune{5, 5};
  sf::mat6 a{}, ai{}, mat{};
  mat[5][5] = 42;  // outside the leading block: the caller's value stays
  pc::check_stable = true;
  testing::internal::CaptureStdout();
  sf::fill_beta(fodo.ring(), ss::default_k, 0, beta, 1, dbeta, tune_ref, tune, &a, &ai, &mat);
  const std::string out = capture_end();
  std::filesystem::remove("map.dat");
  EXPECT_TRUE(pc::check_stable);
  EXPECT_NE(out.find(" Using a map "), std::string::npos);
  ASSERT_NE(out.find(" Tunes "), std::string::npos);
  std::istringstream tunes(out.substr(out.find(" Tunes ") + 7));
  double q1 = 0, q2 = 0;
  tunes >> q1 >> q2;
  EXPECT_NEAR(q1, q[0], 1e-12);
  EXPECT_NEAR(q2, q[1], 1e-12);
  EXPECT_EQ(tune[0], 5.0);
  EXPECT_EQ(tune_ref[1], 5.0);
  EXPECT_EQ(dbeta, 0.0);
  EXPECT_FALSE(beta.allocated() && beta(1, 1, 1) != 0);
  EXPECT_EQ(mat[5][5], 42.0);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(mat[i][j], m[i][j], 1e-15) << i << j;
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * ai[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  }
  // unit beta in both planes
  EXPECT_NEAR(a[0][0] * a[0][0] + a[0][1] * a[0][1], 1.0, 1e-12);
  EXPECT_NEAR(a[2][2] * a[2][2] + a[2][3] * a[2][3], 1.0, 1e-12);
}

TEST(LongitudinalAccel, NoCavityGivesTheTotalLengthAndThreeLines) {
  fodo_test::fodo_ring fodo;
  const std::string file = "test_longitudinal_accel.txt";
  testing::internal::CaptureStdout();
  sf::comp_longitudinal_accel(fodo.ring(), ss::default_k, 0, 7, file);
  const std::string out = capture_end();
  std::ifstream in(file);
  std::string l1, l2, l3, l4;
  std::getline(in, l1);
  std::getline(in, l2);
  std::getline(in, l3);
  EXPECT_FALSE(std::getline(in, l4));
  EXPECT_EQ(std::stoi(l1), 7);
  // four cells of two 1 m drifts; thin quadrupoles have no length
  std::istringstream pos(l3);
  double sb = -1, sa = -1;
  pos >> sb >> sa;
  EXPECT_NEAR(sb, 8.0, 1e-12);
  EXPECT_EQ(sa, 0.0);
  in.close();
  std::filesystem::remove(file);
  // order 1: one coefficient line more
  testing::internal::CaptureStdout();
  sf::comp_longitudinal_accel(fodo.ring(), ss::default_k, 1, 7, file);
  capture_end();
  std::ifstream again(file);
  int lines = 0;
  for (std::string l; std::getline(again, l);) ++lines;
  EXPECT_EQ(lines, 4);
  again.close();
  std::filesystem::remove(file);
}

TEST(LongitudinalAccelDeathTest, SecondStandingWaveCavityStops) {
  fodo_test::fodo_ring fodo;
  const std::string file = "test_longitudinal_two_cavities.txt";
  auto two_cavities = [&] {
    dup2(2, 1);
    vok::fibre* f = fodo.ring().start;
    f->next->mag->kind = 34;
    f->next->next->next->mag->kind = 34;
    sf::comp_longitudinal_accel(fodo.ring(), ss::default_k, 1, 7, file);
  };
  EXPECT_EXIT(two_cavities(), testing::ExitedWithCode(EXIT_FAILURE), "STOP 111");
  std::filesystem::remove(file);
}

}  // namespace
