// Lattice fits: the minimum-norm step against hand solutions and GSL's SVD
// pseudo-inverse, and the tune fits on the thin FODO ring, whose cell phase
// obeys sin(mu/2) = L/(2f): 60 degrees at 1/f = 1 m^-1, 67.5 degrees (tune
// 0.75 over four cells) at 1/f = 2 sin(33.75 deg).

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_vector.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fits_fixture.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_fit.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace fit = vok::s_fitting::fit;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace sde = vok::s_def_element;
using vok::tpsa::taylor;
using fits_test::cwd_guard;
using fits_test::count_of;
using fits_test::quad_family;

// Equations c_j + sum_i a_ji x_i through the file, as a fit writes them.
bool step_through_file(const std::vector<std::vector<double>>& a, const std::vector<double>& c) {
  const int m = static_cast<int>(c.size());
  const int n = static_cast<int>(a[0].size());
  vok::polymorphic_complextaylor::init_tpsa_cp(1, n + m);
  std::vector<taylor> eq(c.size());
  for (int j = 0; j < m; ++j) {
    vok::tpsa::allocda(eq[j]);
    vok::tpsa::dequaldacon(eq[j], c[j]);
    for (int i = 0; i < n; ++i) vok::tpsa::equal(eq[j], eq[j] + vok::tpsa::dputint0(a[j][i], i + 1));
  }
  fit::write_equations(eq, 0, "EQUATION.TXT");
  for (taylor& t : eq) vok::tpsa::killda(t);
  return fit::solve_step(n, m);
}

TEST(MinimumNormStep, OneEquationTwoKnobs) {
  cwd_guard dir(test_support::test_temp_dir());
  ASSERT_TRUE(step_through_file({{1.0, 1.0}}, {2.0}));
  EXPECT_NEAR(sde::tpsafit[1], -1.0, 1e-14);
  EXPECT_NEAR(sde::tpsafit[2], -1.0, 1e-14);
  EXPECT_NEAR(sde::tpsafit[3], 1.0, 1e-14);
  EXPECT_EQ(sde::tpsafit[4], 0.0);
  EXPECT_TRUE(std::filesystem::exists("EQUATION.TXT"));
}

TEST(MinimumNormStep, MatchesTheSvdPseudoInverse) {
  cwd_guard dir(test_support::test_temp_dir());
  constexpr int m = 3, n = 7;
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, 12345);
  std::vector<std::vector<double>> a(m, std::vector<double>(n));
  std::vector<double> c(m);
  for (auto& row : a)
    for (double& v : row) v = gsl_rng_uniform(rng) * 2 - 1;
  for (double& v : c) v = gsl_rng_uniform(rng) * 2 - 1;
  gsl_rng_free(rng);
  // A^T = U S V^T (7x3), so A+ = U S^-1 V^T
  gsl_matrix* u = gsl_matrix_alloc(n, m);
  gsl_matrix* v = gsl_matrix_alloc(m, m);
  gsl_vector* s = gsl_vector_alloc(m);
  gsl_vector* work = gsl_vector_alloc(m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) gsl_matrix_set(u, i, j, a[j][i]);
  gsl_linalg_SV_decomp(u, v, s, work);
  std::vector<double> expected(n, 0.0);
  for (int k = 0; k < m; ++k) {
    double vc = 0;
    for (int j = 0; j < m; ++j) vc += gsl_matrix_get(v, j, k) * c[j];
    for (int i = 0; i < n; ++i) expected[i] -= gsl_matrix_get(u, i, k) * vc / gsl_vector_get(s, k);
  }
  gsl_matrix_free(u);
  gsl_matrix_free(v);
  gsl_vector_free(s);
  gsl_vector_free(work);
  ASSERT_TRUE(step_through_file(a, c));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(sde::tpsafit[i + 1], expected[i], 1e-12) << i;
  // the multipliers solve A A^T lambda = c
  for (int j = 0; j < m; ++j) {
    double r = -c[j];
    for (int k = 0; k < m; ++k) {
      double aa = 0;
      for (int i = 0; i < n; ++i) aa += a[j][i] * a[k][i];
      r += aa * sde::tpsafit[n + k + 1];
    }
    EXPECT_NEAR(r, 0.0, 1e-12);
  }
}

TEST(MinimumNormStep, SingularStepChangesNothingAndSetsTheFlagsBack) {
  cwd_guard dir(test_support::test_temp_dir());
  sde::tpsafit.fill(7.0);
  testing::internal::CaptureStdout();
  const bool ok = step_through_file({{1.0, 1.0}, {2.0, 2.0}}, {1.0, 1.0});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(sde::tpsafit[i], 7.0);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_NE(out.find("singular fit step"), std::string::npos);
  sde::tpsafit.fill(0.0);
}

TEST(MinimumNormStep, PassThatLostStabilityAppliesNothing) {
  cwd_guard dir(test_support::test_temp_dir());
  vok::polymorphic_complextaylor::init_tpsa_cp(1, 3);
  taylor eq{};
  vok::tpsa::allocda(eq);
  vok::tpsa::equal(eq, 2.0 + vok::tpsa::dputint0(1.0, 1) + vok::tpsa::dputint0(1.0, 2));
  fit::write_equations(std::span<const taylor>(&eq, 1), 0, "EQUATION.TXT");
  vok::tpsa::killda(eq);
  sde::tpsafit.fill(7.0);
  pc::check_stable = false;  // as a failed normal form leaves it
  testing::internal::CaptureStdout();
  const bool ok = fit::solve_step(2, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(sde::tpsafit[1], 7.0);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_NE(out.find("unstable fit pass"), std::string::npos);
  sde::tpsafit.fill(0.0);
}

TEST(MinimumNormStep, FractionScalesTheStep) {
  cwd_guard dir(test_support::test_temp_dir());
  vok::polymorphic_complextaylor::init_tpsa_cp(1, 3);
  taylor eq{};
  vok::tpsa::allocda(eq);
  vok::tpsa::equal(eq, 2.0 + vok::tpsa::dputint0(1.0, 1) + vok::tpsa::dputint0(1.0, 2));
  fit::write_equations(std::span<const taylor>(&eq, 1), 0, "eq.txt");
  vok::tpsa::killda(eq);
  ASSERT_TRUE(fit::solve_step(2, 1, {.file = "eq.txt", .fraction = 0.5}));
  EXPECT_NEAR(sde::tpsafit[1], -0.5, 1e-14);
  EXPECT_NEAR(sde::tpsafit[2], -0.5, 1e-14);
}

const double fitted_k = 2.0 * std::sin(33.75 * std::numbers::pi / 180.0);

TEST(TuneFit, FodoReachesQuarterTunes) {
  fodo_test::fodo_ring fodo;
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 2> fam{quad_family("QF", 1), quad_family("QD", 2)};
  const std::array<double, 2> targets{0.75, 0.75};
  testing::internal::CaptureStdout();
  sf::lattice_fit_tune_gmap(fodo.ring(), ss::default_k, 1e-11, fam, 2, targets, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(fitted_k, 1.111140466, 1e-9);
  for (vok::fibre* f = fodo.ring().start; f != nullptr; f = f->next == fodo.ring().start ? nullptr : f->next) {
    if (f->mag->name == "QF") {
      EXPECT_NEAR(f->mag->bn(2), fitted_k, 1e-9);
    }
    if (f->mag->name == "QD") {
      EXPECT_NEAR(f->mag->bn(2), -fitted_k, 1e-9);
    }
    EXPECT_FALSE(f->magp->knob);
  }
  EXPECT_LE(count_of(out, "closed orbit"), 8);
  EXPECT_EQ(count_of(out, "did not converge"), 0);
  EXPECT_EQ(vok::tpsa::nv, 4);  // left at order 1 with knobs + equations
  EXPECT_EQ(vok::tpsa::no, 1);
}

TEST(TuneFit, AtTheTargetsOnePassAndTheFileHoldsBothEquations) {
  fodo_test::fodo_ring fodo;
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 2> fam{quad_family("QF", 1), quad_family("QD", 2)};
  const std::array<double, 2> targets{2.0 / 3.0, 2.0 / 3.0};
  testing::internal::CaptureStdout();
  sf::lattice_fit_tune_gmap(fodo.ring(), ss::default_k, 1e-8, fam, 2, targets, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "closed orbit"), 1);
  EXPECT_NEAR(fodo.ring().start->mag->bn(2), 1.0, 1e-10);
  // read back at order 1: constant parts are tune - target, gradients dQ/dk
  ASSERT_TRUE(std::filesystem::exists("EQUATION.TXT"));
  const auto eqs = fits_test::read_equations("EQUATION.TXT", 4, 2);
  ASSERT_EQ(eqs.size(), 2u);
  EXPECT_NEAR(eqs[0][0], 0.0, 1e-9);
  EXPECT_NEAR(eqs[1][0], 0.0, 1e-9);
  // per cell cos mu_x = 1 - L (kf + kd) + L^2 kf kd / 2 (mu_y: kf, kd -> -kf, -kd), so
  // dQ/dk = -(4 / 2 pi sin mu) d cos mu / dk at kf = 1, kd = -1
  const double per = 4.0 / (2.0 * std::numbers::pi * std::sin(std::numbers::pi / 3));
  EXPECT_NEAR(eqs[0][1], 1.5 * per, 1e-9);
  EXPECT_NEAR(eqs[0][2], 0.5 * per, 1e-9);
  EXPECT_NEAR(eqs[1][1], -0.5 * per, 1e-9);
  EXPECT_NEAR(eqs[1][2], -1.5 * per, 1e-9);
}

TEST(TuneFit, ConvergedAtTheLastPassGivesNoWarning) {
  struct cases {
    std::array<double, 2> targets;
    int warnings;
  };
  for (const cases& c : {cases{{2.0 / 3.0, 2.0 / 3.0}, 0}, cases{{0.75, 0.75}, 1}}) {
    fodo_test::fodo_ring fodo;
    cwd_guard dir(test_support::test_temp_dir());
    const int saved = sf::max_fit_iter;
    sf::max_fit_iter = 1;
    const std::array<vok::pol_block, 2> fam{quad_family("QF", 1), quad_family("QD", 2)};
    testing::internal::CaptureStdout();
    sf::lattice_fit_tune_gmap(fodo.ring(), ss::default_k, 1e-8, fam, 2, c.targets, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    sf::max_fit_iter = saved;
    EXPECT_EQ(count_of(out, " warning did not converge "), c.warnings) << c.targets[0];
  }
}

TEST(TuneFit, SingularStepAppliesNothingAndRemovesTheKnobs) {
  fodo_test::fodo_ring fodo;
  cwd_guard dir(test_support::test_temp_dir());
  // one knob for two tunes: A A^T is singular
  const std::array<vok::pol_block, 1> fam{quad_family("QF", 1)};
  const std::array<double, 2> targets{0.75, 0.75};
  testing::internal::CaptureStdout();
  sf::lattice_fit_tune_gmap(fodo.ring(), ss::default_k, 1e-8, fam, 1, targets, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("singular fit step"), std::string::npos);
  EXPECT_EQ(count_of(out, "closed orbit"), 1);
  EXPECT_EQ(fodo.ring().start->mag->bn(2), 1.0);
  EXPECT_FALSE(fodo.ring().start->magp->knob);
  EXPECT_TRUE(pc::check_stable);
}

TEST(TuneFit, MoreThanAHundredVariablesIsRefused) {
  fodo_test::fodo_ring fodo;
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<vok::pol_block, 2> fam{quad_family("QF", 1), quad_family("QD", 2)};
  const std::array<double, 2> targets{0.75, 0.75};
  testing::internal::CaptureStdout();
  sf::lattice_fit_tune_gmap(fodo.ring(), ss::default_k, 1e-8, fam, 2, targets, 99);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("fit refused"), std::string::npos);
  EXPECT_EQ(count_of(out, "closed orbit"), 0);
  EXPECT_EQ(fodo.ring().start->mag->bn(2), 1.0);
  EXPECT_FALSE(fodo.ring().start->magp->knob);
}

TEST(TuneFitAuto, LowerCaseBlankPatternsFitTheFamilies) {
  fodo_test::fodo_ring fodo;
  cwd_guard dir(test_support::test_temp_dir());
  std::array<std::string, 2> names{"q f", " q d"};
  const std::array<double, 2> targets{0.75, 0.75};
  testing::internal::CaptureStdout();
  sf::lattice_fit_tune_gmap_auto(fodo.ring(), ss::default_k, 1e-11, targets, names);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(names[0], "QF");
  EXPECT_EQ(names[1], "QD");
  EXPECT_NEAR(fodo.ring().start->mag->bn(2), fitted_k, 1e-9);
  EXPECT_NEAR(fodo.ring().start->next->next->mag->bn(2), -fitted_k, 1e-9);
}

TEST(TuneFitAuto, FamilyMatchingNothingFails) {
  fodo_test::fodo_ring fodo;
  cwd_guard dir(test_support::test_temp_dir());
  std::array<std::string, 2> names{"QF", "ZZ"};
  const std::array<double, 2> targets{0.75, 0.75};
  testing::internal::CaptureStdout();
  sf::lattice_fit_tune_gmap_auto(fodo.ring(), ss::default_k, 1e-11, targets, names);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" lattice_fit_TUNE_gmap_auto ---> FAILED"), std::string::npos);
  EXPECT_EQ(count_of(out, "closed orbit"), 0);
  EXPECT_EQ(fodo.ring().start->mag->bn(2), 1.0);
  EXPECT_FALSE(fodo.ring().start->magp->knob);
  EXPECT_FALSE(std::filesystem::exists("EQUATION.TXT"));
}

}  // namespace
