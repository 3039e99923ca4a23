// Linear resonance fit: a skew quadrupole couples the FODO ring with bends;
// skew components on the four sextupole families and the two quadrupole
// families must remove the x-y block of the one-turn matrix and set the tunes.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fits_fixture.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_fit.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace ss = vok::s_status;
using fits_test::count_of;
using fits_test::cwd_guard;
using fits_test::quad_family;

vok::pol_block skew_family(const std::string& name, int knob) {
  vok::pol_block b = quad_family(name, 0);
  b.ian[2] = knob;
  return b;
}

TEST(LinearResonanceFit, SkewKnobsDecoupleAndSetTheTunes) {
  // unequal cell phases in x and y, or every skew knob drives the difference
  // coupling with the same phase and the step is singular
  fits_test::chrom_ring ring(0.02, -0.8);
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 6> fam{quad_family("QF", 1),    quad_family("QD", 2),    skew_family("SF1", 3),
                                          skew_family("SD1", 4), skew_family("SF2", 5), skew_family("SD2", 6)};
  sf::mat6 a{}, ai{}, mat{};
  std::array<double, 6> closed{};
  std::array<double, 3> t{};
  testing::internal::CaptureStdout();
  sf::comp_linear2(ring.ring(), ss::default_k, a, ai, mat, closed);
  const double coupled = std::abs(mat[0][2]) + std::abs(mat[0][3]) + std::abs(mat[1][2]) + std::abs(mat[1][3]);
  sf::lattice_get_tune(ring.ring(), ss::default_k + ss::only_4d0, 1, t);
  const std::array<double, 2> targets{t[0] + 0.005, t[1] - 0.005};
  vok::s_def_element::tpsafit[100] = 3.0;
  vok::s_fitting_new::lattice_linear_res_gmap(ring.ring(), ss::default_k, 1e-11, fam, 6, targets, 6);
  sf::comp_linear2(ring.ring(), ss::default_k, a, ai, mat, closed);
  sf::lattice_get_tune(ring.ring(), ss::default_k + ss::only_4d0, 1, t);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(coupled, 1e-3);
  for (int i = 0; i < 2; ++i)
    for (int j = 2; j < 4; ++j) EXPECT_LT(std::abs(mat[i][j]), 1e-10) << i << j;
  EXPECT_NEAR(t[0], targets[0], 1e-9);
  EXPECT_NEAR(t[1], targets[1], 1e-9);
  EXPECT_EQ(count_of(out, "did not converge"), 0);
  EXPECT_NE(out.find(" closeness "), std::string::npos);
  EXPECT_EQ(vok::s_def_element::tpsafit[100], 3.0);  // beyond knobs + equations: kept
  vok::s_def_element::tpsafit.fill(0.0);
}

}  // namespace
