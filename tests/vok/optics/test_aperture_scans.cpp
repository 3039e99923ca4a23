#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "tests/support/temp_dir.hpp"
#include "record_io/units.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "tests/vok/optics/rotation_map.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/layouts/s_tracking.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;

// Numbers of each line of a file written with D exponents.
std::vector<std::vector<double>> read_lines(const std::filesystem::path& p) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), 'D', 'E');
    std::istringstream s(line);
    std::vector<double> row;
    for (double v; s >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Three turns from the QF under the scans' state, the tracker's loss flag.
bool survives(vok::layout& ring, std::array<double, 6> v) {
  bool alive = true;
  for (int t = 0; t < 3 && alive; ++t)
    alive = vok::s_tracking::track_layout_flag_r1f(ring, v, 1, ss::default_k + ss::nocavity0) == 0;
  pc::check_stable = true;
  return alive;
}

struct ApertureScans : loss_test::LossFlag {
  std::filesystem::path out = test_support::test_temp_dir() / "vok_dyn_aper_scan.txt";
  int open_unit() {
    int unit = 0;
    vok::file_handler::kanalnummer(unit, out.string());
    return unit;
  }
  void TearDown() override {
    std::filesystem::remove(out);
    loss_test::LossFlag::TearDown();
  }
};

// At the entrance of a thin lens of strength 1/f, alpha = beta / (2f) in
// the focusing plane, -beta / (2f) in the other; a ray launched there with
// zero slope reaches sqrt(1 + alpha^2) times its launch amplitude at that
// place over the turns whose phases reach the top (in x, with tune 2/3, the
// first turn does): there a circular aperture r is reached at r / 2
// (beta 3.464102 m).
TEST_F(ApertureScans, DynAperFindsACircularApertureAtTheQuadrupole) {
  fodo_test::fodo_ring r;
  vok::fibre& qf = *r.ring().start;
  const double radius = 2e-3, dlam = 1e-6;
  vok::s_def_element::put_aperture_el(*qf.mag, 1, {radius, radius}, 0, 0, 0, 0);
  vok::s_def_element::put_aperture_elp(*qf.magp, 1, {radius, radius}, 0, 0, 0, 0);
  const ss::internal_state state = ss::default_k + ss::nocavity0;
  const int mf = open_unit();
  testing::internal::CaptureStdout();
  sf::dyn_aper(r.ring(), 1e-3, 1, 0.0, std::numbers::pi / 2, 0.0, dlam, 1, 3, 100, state, mf);
  testing::internal::GetCapturedStdout();
  record_io::close_unit(mf);
  const auto rows = read_lines(out);
  ASSERT_EQ(rows.size(), 3u);
  for (double v : rows[0]) EXPECT_NEAR(v, 0.0, 1e-12);  // the orbit
  ASSERT_EQ(rows[1].size(), 5u);
  ASSERT_EQ(rows[2].size(), 5u);
  const double ax = 3.464101615 / 2;
  const double x_aper = radius / std::sqrt(1 + ax * ax);
  EXPECT_NEAR(rows[1][0], x_aper, dlam);
  EXPECT_LE(rows[1][0], x_aper * (1 + 1e-9));
  EXPECT_NEAR(rows[1][1], 0.0, 1e-12);
  // in y the amplitude found survives, one dlam further out is lost
  EXPECT_TRUE(survives(r.ring(), {0, 0, rows[2][1], 0, 0, 0}));
  EXPECT_FALSE(survives(r.ring(), {0, 0, rows[2][1] + dlam, 0, 0, 0}));
  EXPECT_LE(rows[1][4], dlam);
}

TEST_F(ApertureScans, DynAperruno45DegreesWithoutOrbit) {
  fodo_test::fodo_ring r;
  vok::fibre& qf = *r.ring().start;
  const double radius = 2e-3, dlam = 1e-6;
  vok::s_def_element::put_aperture_el(*qf.mag, 1, {radius, radius}, 0, 0, 0, 0);
  vok::s_def_element::put_aperture_elp(*qf.magp, 1, {radius, radius}, 0, 0, 0, 0);
  const int mf = open_unit();
  testing::internal::CaptureStdout();
  sf::dyn_aperruno(r.ring(), 1e-3, 0.0, 0.3, dlam, 1, 3, 100, ss::default_k + ss::nocavity0, mf, {7, 8}, false);
  // step not above dlam: no trial, zero amplitude
  sf::dyn_aperruno(r.ring(), 1e-3, 0.0, 0.3, 0.3, 1, 3, 100, ss::default_k + ss::nocavity0, mf, {1, 2}, false);
  testing::internal::GetCapturedStdout();
  record_io::close_unit(mf);
  const auto rows = read_lines(out);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][0], 7.0);
  EXPECT_EQ(rows[0][1], 8.0);
  // the amplitude found survives, one dlam further out is lost
  EXPECT_GT(rows[0][2], 0.0);
  const double a = rows[0][2];
  EXPECT_TRUE(survives(r.ring(), {a, 0, a, 0, 0, 0}));
  EXPECT_FALSE(survives(r.ring(), {a + dlam, 0, a + dlam, 0, 0, 0}));
  EXPECT_EQ(rows[1][2], 0.0);
}

// --- aperture tracking in normalised coordinates ----------------------------------------------

// Works in a scratch directory ("map.dat" and the unit-80 trace "fort.80" have
// fixed names); the trace unit is closed afterwards.
struct TrackAperture : loss_test::LossFlag {
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::path dir = test_support::test_temp_dir();
  void SetUp() override {
    loss_test::LossFlag::SetUp();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    record_io::close_unit(80);
    std::filesystem::current_path(old);
    loss_test::LossFlag::TearDown();
  }
  struct result {
    std::string out;
    std::array<double, 6> emit_scan{};
    double dbeta = 0;
  };
  result scan(vok::layout& ring, int loc, int n_iter, std::array<double, 6> emit_scan, std::array<double, 2> aper,
              int nturn, int res_order, int ib = 1) {
    result r;
    r.emit_scan = emit_scan;
    r.dbeta = 7;
    std::array<double, 2> tune_ref{};
    testing::internal::CaptureStdout();
    sf::track_aperture(ring, ss::default_k, beta, r.dbeta, tune_ref, ib, n_iter, r.emit_scan, aper, loc, nturn,
                       "turns.txt", "tunes.txt", "smear.txt", res_order);
    r.out = testing::internal::GetCapturedStdout();
    return r;
  }
  sf::beta_table beta;
};

std::vector<double> after_text(const std::filesystem::path& p, const std::string& text) {
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);)
    if (const std::size_t at = l.find(text); at != std::string::npos) {
      std::istringstream s(l.substr(at + text.size()));
      std::vector<double> v;
      for (double x; s >> x;) v.push_back(x);
      return v;
    }
  return {};
}

// The tunes of the turn-by-turn phase advance are the map's, the radius is
// kept (no smear) and every turn goes to the trace; without a terminal the
// order is the file's.
TEST_F(TrackAperture, MapModeOfARotationGivesItsTunesAndNoSmear) {
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  fodo_test::fodo_ring fodo;
  const std::array<double, 2> q{0.31, 0.27};
  fodo_test::write_rotation_map(q);
  const int n_iter = 2, nturn = 50;
  const result r = scan(fodo.ring(), 0, n_iter, {1e-6, 2e-6, 1e-6, 0, 0, 1e-6}, {1, 1}, nturn, 2);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_NE(r.out.find(" give no "), std::string::npos);
  EXPECT_EQ(r.out.find("UNSTABLE"), std::string::npos);
  const std::vector<double> tunes = after_text("tunes.txt", " tunes = ");
  ASSERT_EQ(tunes.size(), 2u);
  EXPECT_NEAR(tunes[0], q[0], 1e-12);
  EXPECT_NEAR(tunes[1], q[1], 1e-12);
  // 2 Q1 - 2 Q2 = 0.08 is within 1/50 of no integer; 3 Q1 = 0.93 is not either
  const auto rows = read_lines("smear.txt");
  ASSERT_EQ(rows.size(), 1u + n_iter);
  for (int k = 1; k <= n_iter; ++k) {
    ASSERT_EQ(rows[k].size(), 9u);
    EXPECT_EQ(rows[k][0], k);
    EXPECT_NEAR(rows[k][1], 1e-6 * k + 1e-6, 1e-18);  // emittances: one step above the start
    EXPECT_NEAR(rows[k][2], 1e-6 * k + 2e-6, 1e-18);
    EXPECT_NEAR(rows[k][7], 0.0, 1e-12);
    EXPECT_NEAR(rows[k][8], 0.0, 1e-12);
  }
  // trace: x^2 + px^2 and y^2 + py^2 are the emittances of the iteration
  const auto trace = read_lines("fort.80");
  ASSERT_EQ(trace.size(), static_cast<std::size_t>(n_iter * nturn));
  for (std::size_t l = 0; l < trace.size(); ++l) {
    ASSERT_EQ(trace[l].size(), 4u);
    const double k = l < nturn ? 1 : 2;
    EXPECT_NEAR(trace[l][0] * trace[l][0] + trace[l][1] * trace[l][1], 1e-6 * k + 1e-6, 1e-18);
    EXPECT_NEAR(trace[l][2] * trace[l][2] + trace[l][3] * trace[l][3], 1e-6 * k + 2e-6, 1e-18);
  }
  // the stable emittances of the last iteration come back
  EXPECT_NEAR(r.emit_scan[0], 3e-6, 1e-18);
  EXPECT_NEAR(r.emit_scan[1], 4e-6, 1e-18);
  EXPECT_EQ(r.emit_scan[2], 1e-6);
  EXPECT_EQ(r.emit_scan[5], 1e-6);
  const auto turns = read_lines("turns.txt");
  ASSERT_EQ(turns.size(), static_cast<std::size_t>(nturn + 2));
  ASSERT_EQ(turns[0].size(), 7u);
  EXPECT_NEAR(turns[0][0], 3e-6, 1e-18);
  EXPECT_NEAR(turns[1][4], 3e-6, 1e-18);  // row 0: at launch
}

TEST_F(TrackAperture, MissingMapFileIsAnErrorNamingIt) {
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  fodo_test::fodo_ring fodo;
  std::filesystem::remove("map.dat");
  const result r = scan(fodo.ring(), 0, 2, {1e-6, 1e-6, 1e-6, 0, 0, 1e-6}, {1, 1}, 5, -1);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("map.dat"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("turns.txt"));
  EXPECT_FALSE(std::filesystem::exists("fort.80"));
}

// A map file whose order cannot be told, and a non-integer typed after the
// prompt: errors naming the file or standard input and the line.
TEST_F(TrackAperture, MapOrderErrorsNameFileAndLine) {
  {
    std::ofstream f("map.dat");
    f << "no series here\n";
  }
  int no = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sf::detail::map_mode_order(false, no));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("map.dat at line"), std::string::npos);
  std::filesystem::remove("map.dat");
}

// The answer after the prompt comes from the pauses' answers (a run reads
// none: tracking takes the order of "map.dat"); one that is not an integer
// stops, naming the prompt.
TEST_F(TrackAperture, MapOrderReadsAnIntegerTypedAfterThePrompt) {
  const auto typed = [](const char* text) {
    {
      std::ofstream f("typed.txt");
      f << text;
    }
    if (std::freopen("typed.txt", "r", stdin) == nullptr) std::exit(3);
    vok::pause_answer_unit = record_io::stdin_unit;
    dup2(2, 1);
    int no = 0;
    const bool ok = sf::detail::map_mode_order(true, no);
    std::fprintf(stderr, "%s %d\n", ok ? "ok" : "refused", no);
    std::exit(ok && no == 4 ? 0 : 2);
  };
  EXPECT_EXIT(typed("4\n"), testing::ExitedWithCode(0), "ok 4");
  EXPECT_EXIT(typed("four\n"), testing::ExitedWithCode(1), "map_mode_order: give no: no answer to go on");
}

// Tracking mode on the FODO ring: tunes 2/3 from the turns; dbeta is
// fill_beta's mean beta deviation (0 for the first slot), not the last
// resonance combination listed.
TEST_F(TrackAperture, TrackingModeKeepsTheBetaDeviationAndFindsTheTunes) {
  fodo_test::fodo_ring fodo;
  const int nturn = 12;
  const result r = scan(fodo.ring(), 1, 1, {1e-8, 1e-8, 1e-8, 0, 0, 1e-8}, {1, 1}, nturn, 2);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_EQ(r.dbeta, 0.0);
  EXPECT_NEAR(r.emit_scan[3], 2.0 / 3.0, 1e-9);
  EXPECT_NEAR(r.emit_scan[4], 2.0 / 3.0, 1e-9);
  const std::vector<double> tunes = after_text("tunes.txt", " tunes = ");
  ASSERT_EQ(tunes.size(), 2u);
  EXPECT_NEAR(tunes[0], 2.0 / 3.0, 1e-9);
  EXPECT_NEAR(tunes[1], 2.0 / 3.0, 1e-9);
  // 3 Q1 = 2 and Q1 + Q2 = 4/3 are listed; 3 Q is marked
  EXPECT_NE(r.out.find(" <--- here "), std::string::npos);
  const auto turns = read_lines("turns.txt");
  ASSERT_EQ(turns[0].size(), 7u);
  EXPECT_EQ(turns[0][6], 0.0);
  EXPECT_NEAR(turns[0][4], 2.0 / 3.0, 1e-9);
}

// The first iteration already outside the aperture of plane 1: no stable
// iteration, zero turn rows and zero emittances back.
TEST_F(TrackAperture, UnstableFirstIterationLeavesZeros) {
  fodo_test::fodo_ring fodo;
  const int nturn = 4;
  const result r = scan(fodo.ring(), 1, 3, {1e-6, 1e-8, 1e-6, 0, 0, 1e-8}, {1e-6, 1}, nturn, -1);
  EXPECT_NE(r.out.find("          UNSTABLE AT X-NORMALIZED APERTURE "), std::string::npos);
  EXPECT_EQ(r.emit_scan[0], 0.0);
  EXPECT_EQ(r.emit_scan[1], 0.0);
  const auto turns = read_lines("turns.txt");
  ASSERT_EQ(turns.size(), static_cast<std::size_t>(nturn + 2));
  EXPECT_NEAR(turns[0][0], 2e-6, 1e-20);
  for (int l = 1; l <= nturn + 1; ++l)
    for (double v : turns[l]) EXPECT_EQ(v, 0.0);
  const auto smear = read_lines("smear.txt");
  ASSERT_EQ(smear.size(), 4u);  // the rows of iterations not run are zeros
  for (int k = 2; k <= 3; ++k)
    for (std::size_t c = 1; c < smear[k].size(); ++c) EXPECT_EQ(smear[k][c], 0.0);
  // the tunes file holds nothing: no stable iteration
  EXPECT_EQ(std::filesystem::file_size("tunes.txt"), 0u);
}

}  // namespace
