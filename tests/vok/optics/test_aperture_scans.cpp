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

#include "tests/support/temp_dir.hpp"
#include "record_io/units.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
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

}  // namespace
