// Chromaticity, resonance and tune-and-chromaticity fits on the FODO ring
// with bends and thin sextupoles: sextupoles on the design orbit leave the
// linear optics alone, so the tunes must not move while the chromaticities
// (linear in the sextupole strengths) reach their targets.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fits_fixture.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_fit.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace ss = vok::s_status;
using fits_test::count_of;
using fits_test::cwd_guard;
using fits_test::quad_family;

std::array<double, 3> tunes_of(vok::layout& ring) {
  std::array<double, 3> t{};
  sf::lattice_get_tune(ring, ss::default_k + ss::only_4d0, 1, t);
  return t;
}

std::array<double, 3> chroms_of(vok::layout& ring) {
  std::array<double, 3> c{};
  sf::lattice_get_chrom(ring, ss::default_k, c);
  return c;
}

TEST(ChromFit, TwoSextupoleFamiliesReachTheTargetsTunesKept) {
  fits_test::chrom_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 2> fam{quad_family("SF", 1, 3, 2), quad_family("SD", 2, 3, 2)};
  const std::array<double, 2> targets{0.5, -0.25};
  testing::internal::CaptureStdout();
  const auto before = tunes_of(ring.ring());
  sf::lattice_fit_chrom_gmap(ring.ring(), ss::default_k, 1e-10, fam, 2, targets, 2);
  const auto after = tunes_of(ring.ring());
  const auto chrom = chroms_of(ring.ring());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(chrom[0], 0.5, 1e-6);
  EXPECT_NEAR(chrom[1], -0.25, 1e-6);
  EXPECT_NEAR(after[0], before[0], 1e-10);
  EXPECT_NEAR(after[1], before[1], 1e-10);
  EXPECT_NE(out.find(" CHROM "), std::string::npos);
  EXPECT_EQ(count_of(out, "did not converge"), 0);
}

TEST(ChromFit, OneBatchMatrixFitReachesTheTargetsAndLeavesAnUncoveredKnob) {
  fits_test::chrom_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  std::array<vok::pol_block, 2> fam{quad_family("SF", 1, 3, 2), quad_family("SD", 2, 3, 2)};
  for (auto& f : fam) {
    f.batch = 1;
    f.batch_start = 1;
    f.batch_size = 2;
  }
  {
    std::ofstream("none.txt") << "";
  }
  int u = 0;
  vok::file_handler::kanalnummer(u, "none.txt");
  const std::array<double, 2> targets{0.5, -0.25};
  testing::internal::CaptureStdout();
  // knob 3 is in no batch: its increment must be 0
  sf::lattice_fit_chrom_gmap2(ring.ring(), ss::default_k, 1e-10, fam, 2, targets, 3, 0, u);
  const auto chrom = chroms_of(ring.ring());
  const std::string out = testing::internal::GetCapturedStdout();
  record_io::close_unit(u);
  EXPECT_NEAR(chrom[0], 0.5, 1e-6);
  EXPECT_NEAR(chrom[1], -0.25, 1e-6);
  EXPECT_EQ(vok::s_def_element::tpsafit[3], 0.0);
  EXPECT_NE(out.find(" np in batch            1  =            2"), std::string::npos);
  EXPECT_EQ(count_of(out, "epsnow "), count_of(out, "Iteration # "));
  EXPECT_EQ(count_of(out, " ipause=mypause(0)  "), count_of(out, "Iteration # "));
  EXPECT_EQ(count_of(out, "did not converge"), 0);
}

TEST(ChromFit, ComplexNormalFormFitReachesTheSameTargets) {
  struct cases {
    int nres;
    const char* table;
  };
  for (const cases& c : {cases{0, ""}, cases{1, "3 0 0 0\n"}}) {
    fits_test::chrom_ring ring;
    cwd_guard dir(test_support::test_temp_dir());
    {
      std::ofstream("res.txt") << c.table;
    }
    const std::array<vok::pol_block, 4> fam{quad_family("SF1", 1, 3), quad_family("SD1", 2, 3),
                                            quad_family("SF2", 3, 3), quad_family("SD2", 4, 3)};
    const std::array<double, 2> targets{0.5, 0.5};
    int u = 0;
    vok::file_handler::kanalnummer(u, "res.txt");
    testing::internal::CaptureStdout();
    sf::c_lattice_fit_chrom_gmap1(ring.ring(), ss::default_k, 1e-10, fam, 4, targets, 4, c.nres, u);
    const auto chrom = chroms_of(ring.ring());
    const std::string out = testing::internal::GetCapturedStdout();
    record_io::close_unit(u);
    EXPECT_NEAR(chrom[0], 0.5, 1e-6) << c.nres;
    EXPECT_NEAR(chrom[1], 0.5, 1e-6) << c.nres;
    EXPECT_EQ(count_of(out, "did not converge"), 0) << c.nres;
    const auto eqs = fits_test::read_equations("EQUATION.TXT", 4 + 2 + 2 * c.nres, 2 + 2 * c.nres);
    for (const auto& e : eqs) EXPECT_NEAR(e[0], 0.0, 1e-9) << c.nres;
  }
}

TEST(TuneChromFit, FourFamiliesReachTunesAndChromaticities) {
  fits_test::chrom_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 4> fam{quad_family("QF", 1), quad_family("QD", 2), quad_family("SF", 3, 3, 2),
                                          quad_family("SD", 4, 3, 2)};
  testing::internal::CaptureStdout();
  const auto start = tunes_of(ring.ring());
  const std::array<double, 4> targets{start[0] + 0.01, start[1] - 0.01, 1.0, 1.0};
  sf::lattice_fit_tune_chrom_gmap(ring.ring(), ss::default_k, 1e-10, fam, 4, targets, 4);
  const auto t = tunes_of(ring.ring());
  const auto c = chroms_of(ring.ring());
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(t[0], targets[0], 1e-8);
  EXPECT_NEAR(t[1], targets[1], 1e-8);
  EXPECT_NEAR(c[0], 1.0, 1e-6);
  EXPECT_NEAR(c[1], 1.0, 1e-6);
}

TEST(ChromFit, ResonanceRowsDriveTheirEquationsToZero) {
  fits_test::chrom_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  {
    std::ofstream("res.txt") << "3 0 0 0\n";
  }
  const std::array<vok::pol_block, 4> fam{quad_family("SF1", 1, 3), quad_family("SD1", 2, 3), quad_family("SF2", 3, 3),
                                          quad_family("SD2", 4, 3)};
  const std::array<double, 2> targets{0.5, 0.5};
  int u = 0;
  vok::file_handler::kanalnummer(u, "res.txt");
  testing::internal::CaptureStdout();
  sf::lattice_fit_chrom_gmap1(ring.ring(), ss::default_k, 1e-10, fam, 4, targets, 4, 1, u);
  const std::string out = testing::internal::GetCapturedStdout();
  record_io::close_unit(u);
  EXPECT_EQ(count_of(out, "did not converge"), 0);
  // the last pass's equations, read back: all four constant parts vanish
  const auto eqs = fits_test::read_equations("EQUATION.TXT", 8, 4);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(eqs[k][0], 0.0, 1e-9) << k;
  // the 3 Qx terms do depend on the sextupoles: the equations are not trivially 0
  for (int k = 2; k < 4; ++k) EXPECT_GT(std::abs(eqs[k][1]) + std::abs(eqs[k][2]), 0.1) << k;
  testing::internal::CaptureStdout();
  const auto c = chroms_of(ring.ring());
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(c[0], 0.5, 1e-6);
  EXPECT_NEAR(c[1], 0.5, 1e-6);
}

TEST(ResonancePrint, UnitEmittancesLeaveTheSeriesAndAbsentTermsGiveZero) {
  fits_test::chrom_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  vok::s_family::addp_anbn(*ring.ring().start->next, 3, 0, 2.0);  // SF1 of cell 1
  testing::internal::CaptureStdout();
  sf::lattice_print_res_from_a(ring.ring(), ss::default_k, 3, {1.0, 1.0}, {3, 0, 0, 0}, "res.txt");
  sf::lattice_print_res_from_a(ring.ring(), ss::default_k, 3, {1.0, 1.0}, {0, 0, 0, 0}, "res0.txt");
  const std::string out = testing::internal::GetCapturedStdout();
  std::ifstream in("res.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t scale = text.find("SCALE AT EMIT");
  ASSERT_NE(scale, std::string::npos);
  const std::size_t eol = text.find('\n', scale);
  const std::size_t first = text.find('\n', text.find("RESONANCE =")) + 1;
  EXPECT_EQ(text.substr(first, text.rfind('\n', scale) - first + 1), text.substr(eol + 1));
  // r of the 3 Qx term is positive; of the constant term 0
  std::istringstream lines(out);
  std::string line;
  std::vector<double> r;
  while (std::getline(lines, line))
    if (line.find("RESONANCE =") != std::string::npos) {
      std::istringstream items(line.substr(line.find('=') + 1));
      double v = 0;
      for (int k = 0; k < 5; ++k) items >> v;
      r.push_back(v);
    }
  ASSERT_EQ(r.size(), 2u);
  EXPECT_GT(r[0], 0.0);
  EXPECT_EQ(r[1], 0.0);
  EXPECT_EQ(count_of(out, "closed orbit"), 2);
}

}  // namespace
