// A muon that decays inside a ring element is written where and as it was at
// its decay: its orbit on the element's betatron solution and its spin
// turned by the part of the element it passed, not the entrance spin nor the
// chord between the ends. Small ring, one muon (it decays 0.68 us after its
// start), against the closed forms of the combined-function arc.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// The small ring: twelve arcs of radius R, field index n, no drift.
constexpr double r_magic = 7.112;
constexpr double n_index = 0.137;
constexpr double p0c = 3094349662.748;
constexpr double m_muon = 105658371.5;    // the library's muon mass, eV
constexpr double a_muon = 0.0011659208;  // and its anomaly

// A row of "single_particle_by_element.dat": x .. pz, t, s over C, state,
// spin.
struct row {
  std::vector<double> vec;
  double t = 0, s_frac = 0;
  int state = 0;
  double sx = 0, sz = 0;
};

std::vector<row> element_rows(const fs::path& run_dir) {
  std::vector<row> rows;
  const std::vector<std::string> lines = read_lines(run_dir / "single_particle_by_element.dat");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<double> v = numbers(lines[i].substr(27));
    if (v.size() < 13) continue;
    rows.push_back({{v.begin(), v.begin() + 6}, v[6], v[7], static_cast<int>(v[9]), v[10], v[12]});
  }
  return rows;
}

struct decay_case {
  std::string name;
  std::vector<std::string> items;
};

class DecayInsideElement : public testing::TestWithParam<decay_case> {};

TEST_P(DecayInsideElement, OrbitAndSpinAreThoseOfTheDecayPoint) {
  const fs::path work = fresh_dir("decay_inside_element_" + GetParam().name);
  std::vector<std::string> items = {"NMUONS = 1", "NTURNS = 7"};
  items.insert(items.end(), GetParam().items.begin(), GetParam().items.end());
  prepare_example(work, items);
  run_in_child(work, 0);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  const std::vector<row> rows = element_rows(run_dir);
  ASSERT_GE(rows.size(), 2u);
  const row& at = rows.back();
  const row& entry = rows[rows.size() - 2];
  ASSERT_EQ(at.state, 2);
  ASSERT_EQ(entry.state, 1);

  const double c = 2 * std::numbers::pi * r_magic;
  const double arc = c / 12;
  const double l = (at.s_frac - entry.s_frac) * c;
  // Well inside the arc, where the chord and the entrance spin are far off.
  ASSERT_GT(l, 0.5);
  ASSERT_LT(l, arc);

  // x'' = -k^2 x in the arc's body (pz 0, a sector face has no kick).
  const double k = std::sqrt(1 - n_index) / r_magic;
  const double x0 = entry.vec[0], px0 = entry.vec[1];
  const double x = x0 * std::cos(k * l) + px0 / k * std::sin(k * l);
  const double px = -x0 * k * std::sin(k * l) + px0 * std::cos(k * l);
  // Second order: about A^2 (k l)^2 / R, 2e-6 m at A = 1 cm; the chord is
  // 4e-5 m off there.
  EXPECT_NEAR(at.vec[0], x, 5e-6);
  EXPECT_NEAR(at.vec[1], px, 2e-6);

  // In the vertical field of the midplane the spin turns (1 + a gamma) times
  // the momentum on the floor; in the arc's frame, which turns by l / R, that
  // is -a gamma l / R + (1 + a gamma) times the change of the slope.
  const double gamma = std::sqrt(1 + (p0c / m_muon) * (p0c / m_muon));
  const double ag = a_muon * gamma;
  const double turn = -ag * l / r_magic + (1 + ag) * (px - px0);
  const double angle0 = std::atan2(entry.sx, entry.sz);
  // The spin is written in five digits: 1e-5 rad. The entrance spin is
  // a gamma l / R, above 1e-2 rad, off.
  EXPECT_NEAR(std::remainder(std::atan2(at.sx, at.sz) - angle0 - turn, 2 * std::numbers::pi), 0, 3e-5);

  // The decay's own record holds the same muon.
  const std::vector<std::string> decays = read_lines(run_dir / "muon_decay.dat");
  ASSERT_EQ(decays.size(), 2u);
  const std::vector<double> d = numbers(decays[1]);
  ASSERT_GE(d.size(), 20u);
  EXPECT_NEAR(d[10], x, 5e-6);
  EXPECT_NEAR(std::remainder(std::atan2(d[16], d[18]) - angle0 - turn, 2 * std::numbers::pi), 0, 3e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Decays, DecayInsideElement,
    testing::Values(
        // On the axis, 96 % through an arc.
        decay_case{"on_the_axis", {}},
        // A betatron oscillation of 1 cm, placed at the ring's entry so that
        // the decay falls 71 % through an arc.
        decay_case{"oscillating", {"INITIAL_OFFSETS%X_MEAN = 0.01", "START_TRACKING_AT_INFLECTOR_EXIT = T"}}),
    [](const testing::TestParamInfo<decay_case>& info) { return info.param.name; });

}  // namespace
