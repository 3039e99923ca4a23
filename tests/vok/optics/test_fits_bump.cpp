// Optics bump fits: the seven named families matched to the fixed stretch
// matrix (checked against rays tracked through the stretch), a missing
// stretch name, and the tune bump of smallest beta beat.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fits_fixture.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_fit.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace sfn = vok::s_fitting_new;
namespace ss = vok::s_status;
namespace ml = vok::mad_like;
using fits_test::count_of;
using fits_test::cwd_guard;
using fits_test::quad_family;

// Seven thin quadrupoles 3 m apart after a lone one; `first` names the
// stretch's first quadrupole. The strengths start near a solution (found
// by a separate Newton search on the thin-lens matrices).
struct bump_ring : fodo_test::electron_ring {
  explicit bump_ring(const std::string& first = "QDX2701") {
    const std::array<std::string, 7> names{first, "QFL0101", "QDL0101", "QFM0201", "QDL0201", "QFL0301", "QDX0301"};
    add(ml::quadtilt("QF", 0.0, 0.3));
    add(ml::drft("D", 3.0));
    const std::array<double, 7> k1{0.8, -0.5, 0.5, -1.6, 0.2, -0.3, 0.01};
    for (int k = 0; k < 7; ++k) {
      add(ml::quadtilt(names[k], 0.0, k1[k]));
      add(ml::drft("D", 3.0));
    }
    close();
  }
};

// Column j of the stretch matrix from rays of size 1e-7 (linear to 1e-7).
std::array<std::array<double, 4>, 4> stretch_matrix(vok::layout& ring, int i1, int i2) {
  std::array<std::array<double, 4>, 4> m{};
  const double h = 1e-7;
  for (int j = 0; j < 4; ++j) {
    std::array<double, 6> p{}, q{};
    p[j] = h;
    q[j] = -h;
    vok::s_tracking::track_layout_flag_r(ring, p, i1, i2, ss::only_4d0);
    vok::s_tracking::track_layout_flag_r(ring, q, i1, i2, ss::only_4d0);
    for (int i = 0; i < 4; ++i) m[i][j] = (p[i] - q[i]) / (2 * h);
  }
  return m;
}

TEST(BumpFit, StretchReachesTheReferenceMatrix) {
  bump_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  testing::internal::CaptureStdout();
  sfn::lattice_fit_bump_rcs(ring.ring(), 1e-11);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "did not converge"), 0);
  // QDX2701 is fibre 3, QDX0301 fibre 15: the stretch ends at the entrance of 16
  const auto m = stretch_matrix(ring.ring(), 3, 16);
  EXPECT_NEAR(m[0][0], -1.216091585893243, 1e-6);
  EXPECT_NEAR(m[0][1], -6.061686871135153, 1e-6);
  EXPECT_NEAR(m[1][0], -0.07900090444471683, 1e-6);
  EXPECT_NEAR(m[2][2], 2.120414509984705, 1e-6);
  EXPECT_NEAR(m[2][3], -19.0220046333406, 1e-6);
  EXPECT_NEAR(m[3][2], -0.1837954391003473, 1e-6);
  // symplectic blocks: the unfitted diagonal elements follow
  EXPECT_NEAR(m[0][0] * m[1][1] - m[0][1] * m[1][0], 1.0, 1e-6);
  EXPECT_FALSE(ring.ring().start->next->next->magp->knob);
}

TEST(BumpFit, MissingStretchNameFitsNothing) {
  bump_ring ring("QDX9999");
  cwd_guard dir(test_support::test_temp_dir());
  testing::internal::CaptureStdout();
  sfn::lattice_fit_bump_rcs(ring.ring(), 1e-11);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("stretch not found"), std::string::npos);
  EXPECT_EQ(count_of(out, " deviation "), 0);
  EXPECT_EQ(ring.ring().start->next->next->mag->bn(2), 0.8);
}

TEST(MinBumpFit, OneStepRaisesTheTunesFromAnEqualRing) {
  fits_test::chrom_ring ring(0.0, -0.8);
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 2> fam{quad_family("QF", 1), quad_family("QD", 2)};
  std::array<double, 3> before{}, after{};
  const int saved = sf::max_fit_iter;
  sf::max_fit_iter = 1;
  testing::internal::CaptureStdout();
  sf::lattice_get_tune(ring.ring(), ss::default_k + ss::only_4d0, 1, before);
  // the same ring as reference: the merit function starts at 0
  sfn::lattice_fit_bump_min_rcs(ring.ring(), ring.ring(), 1e-12, fam, 2, 1.0);
  sf::lattice_get_tune(ring.ring(), ss::default_k + ss::only_4d0, 1, after);
  const std::string out = testing::internal::GetCapturedStdout();
  sf::max_fit_iter = saved;
  EXPECT_NEAR(after[0] - before[0], 0.02, 1e-3);
  EXPECT_NEAR(after[1] - before[1], 0.01, 1e-3);
  EXPECT_NE(out.find(" Merit function  "), std::string::npos);
  EXPECT_EQ(count_of(out, " warning did not converge "), 1);
  EXPECT_EQ(count_of(out, " maximum now"), 1);
  // the file: the merit gradient (2 series) then the two constraints
  const auto eqs = fits_test::read_equations("EQUATION.TXT", 4, 4);
  EXPECT_NEAR(eqs[0][0], 0.0, 1e-12);
  EXPECT_NEAR(eqs[1][0], 0.0, 1e-12);
  EXPECT_NEAR(eqs[2][0], -0.02, 1e-12);
  EXPECT_NEAR(eqs[3][0], -0.01, 1e-12);
}

TEST(MinBumpFit, MoreThanAHundredVariablesIsRefusedAndTheKnobsRemoved) {
  fits_test::chrom_ring ring(0.0, -0.8);
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 2> fam{quad_family("QF", 1), quad_family("QD", 2)};
  testing::internal::CaptureStdout();
  sfn::lattice_fit_bump_min_rcs(ring.ring(), ring.ring(), 1e-12, fam, 99, 1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("fit refused"), std::string::npos);
  EXPECT_EQ(count_of(out, " Merit function  "), 0);
  EXPECT_FALSE(ring.ring().start->magp->knob);
  EXPECT_EQ(ring.ring().start->mag->bn(2), 1.0);
}

}  // namespace
