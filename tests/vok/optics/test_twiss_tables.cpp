// The Twiss and map tables of the thin-lens FODO ring against its analytic
// optics: 60 degrees a cell in both planes (Q = 2/3), beta at the lenses
// 2L(1 +- sin 30)/sin 60, and the full (series) and fast (matrix) forms
// against each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/optics/s_fitting_new.hpp"

namespace {

namespace sfn = vok::s_fitting_new;
namespace pc = vok::precision_constants;

const double beta_f = 2.0 * (1.0 + 0.5) / std::sin(std::numbers::pi / 3);
const double beta_d = 2.0 * (1.0 - 0.5) / std::sin(std::numbers::pi / 3);

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> v;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::vector<double> numbers_of(std::string l) {
  std::replace(l.begin(), l.end(), 'D', 'E');
  std::istringstream s(l);
  std::vector<double> v;
  for (double x; s >> x;) v.push_back(x);
  return v;
}

// Runs in a scratch directory (the tables have fixed names) and gives back
// the switches the report sets.
class TwissTables : public testing::Test {
protected:
  void SetUp() override {
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(test_support::test_temp_dir());
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    pc::use_quaternion = saved_quaternion_;
    sfn::SF = nullptr;
  }
  std::string run(vok::layout& ring, int no, bool full) {
    testing::internal::CaptureStdout();
    sfn::small_code_twiss(ring, no, full);
    return testing::internal::GetCapturedStdout();
  }

private:
  std::filesystem::path saved_cwd_;
  bool saved_quaternion_ = pc::use_quaternion;
};

// The value lines following each line equal to `label`, one list per label.
std::vector<std::vector<double>> after(const std::vector<std::string>& f, const std::string& label, int skip = 1) {
  std::vector<std::vector<double>> v;
  for (std::size_t k = 0; k + skip < f.size(); ++k)
    if (f[k] == label) v.push_back(numbers_of(f[k + skip]));
  return v;
}

// The constant coefficient of the series printed first after each `label`
// line: its line is "0 re im 0 0 0 0 0 0".
std::vector<double> constants_after(const std::vector<std::string>& f, const std::string& label) {
  std::vector<double> v;
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (f[k] != label) continue;
    double c = 0;  // a zero series prints no constant term
    for (std::size_t m = k + 1; m < f.size(); ++m) {
      const std::vector<double> n = numbers_of(f[m]);
      if (n.size() == 9 && n[0] == 0.0) {
        c = n[1];
        break;
      }
      if (!n.empty() && n[0] < 0) break;  // the series' closing line
    }
    v.push_back(c);
  }
  return v;
}

// Lines of stdout starting with `head`.
std::vector<double> stdout_values(const std::string& out, const std::string& head) {
  std::istringstream s(out);
  for (std::string l; std::getline(s, l);)
    if (l.rfind(head, 0) == 0) return numbers_of(l.substr(head.size()));
  return {};
}

// Beta of plane 1 at the exit of every fibre: QF, D, QD, D per cell; thin
// lenses, so the drift after a lens shows the lens's beta.
std::vector<double> fodo_betas() {
  std::vector<double> v;
  for (int cell = 0; cell < 4; ++cell) v.insert(v.end(), {beta_f, beta_d, beta_d, beta_f});
  return v;
}

TEST_F(TwissTables, FastTableOfTheFodoRing) {
  fodo_test::fodo_ring fodo;
  const std::string out = run(fodo.ring(), 2, false);
  // three tunes and the spin tune
  const std::vector<double> tunes = stdout_values(out, "Linear tune ");
  ASSERT_EQ(tunes.size(), 4u);
  EXPECT_NEAR(tunes[0], 2.0 / 3.0, 1e-5);
  EXPECT_NEAR(tunes[1], 2.0 / 3.0, 1e-5);
  EXPECT_EQ(tunes[3], 0.0);  // no bend: the spin does not turn
  EXPECT_TRUE(std::filesystem::is_regular_file("TWISS_FAST.TXT"));
  EXPECT_EQ(std::filesystem::file_size("TWISS_FAST.TXT"), 0u);
  const auto f = lines_of("MAPS_FAST.TXT");
  ASSERT_GT(f.size(), 2u);
  EXPECT_EQ(f.front(), f.back());
  EXPECT_EQ(f.front().substr(0, 10), "NAME      ");
  EXPECT_NE(f.front().find("DPHASE_X/DR2_X"), std::string::npos);
  // every fibre: name, seven list lines, the six-line spin-field table, then
  // the invariant change
  const std::vector<double> want = fodo_betas();
  const auto betas = after(f, "  Betax_1 , Betax_2");
  ASSERT_EQ(betas.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(betas[k].size(), 2u);
    EXPECT_NEAR(betas[k][0], want[k], 1e-9) << "fibre " << k + 1;
    EXPECT_NEAR(betas[k][1], 0.0, 1e-12);  // no coupling
  }
  std::size_t blocks = 0;
  for (std::size_t k = 1; k + 14 < f.size(); ++k) {
    if (f[k] != "  Betax_1 , Betax_2") continue;
    ++blocks;
    EXPECT_EQ(f[k - 1].size(), 25u);  // a blank and the 24-character name
    EXPECT_EQ(f[k + 2], "  Phases ");
    EXPECT_EQ(f[k + 4], "  spin tune ");
    EXPECT_EQ(f[k + 6], "  ISF ");
    EXPECT_EQ(f[k + 7].substr(10, 4), "n0_x");
    EXPECT_EQ(numbers_of(f[k + 8]).size(), 6u);
    EXPECT_EQ(f[k + 11].substr(10, 4), "n0_z");
    EXPECT_EQ(f[k + 13], "  change in invariant due to octupole : TPSA ");
  }
  EXPECT_EQ(blocks, want.size());
  // phases: a quarter cell is 30 degrees a plane, after the ring 2/3 turn
  const auto phases = after(f, "  Phases ");
  ASSERT_EQ(phases.size(), 16u);
  EXPECT_NEAR(phases[1][0], 1.0 / 12.0, 1e-12);
  EXPECT_NEAR(phases[1][1], 1.0 / 12.0, 1e-12);
  EXPECT_NEAR(phases[15][0], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(phases[15][1], 2.0 / 3.0, 1e-12);
  const auto total = after(f, "  phase, total phase and beta ");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_EQ(total[0][0], 0.0);  // no octupole fibre
  EXPECT_NEAR(total[0][1], 2 * std::numbers::pi * 2.0 / 3.0, 1e-11);
  EXPECT_NEAR(total[0][2], beta_f, 1e-9);
  EXPECT_EQ(stdout_values(out, " dnu_dko = "), std::vector<double>{0.0});
}

// The series form: tunes and natural chromaticity -(beta_F - beta_D)/pi in
// the total phases, the same betas as the fast form.
TEST_F(TwissTables, FullTableAgreesWithTheFastOne) {
  fodo_test::fodo_ring fodo;
  run(fodo.ring(), 2, false);
  const auto fast = lines_of("MAPS_FAST.TXT");
  const std::string out = run(fodo.ring(), 2, true);
  const std::vector<double> tunes = stdout_values(out, "Linear tune ");
  ASSERT_EQ(tunes.size(), 4u);
  EXPECT_NEAR(tunes[0], 2.0 / 3.0, 1e-5);
  EXPECT_NEAR(tunes[1], 2.0 / 3.0, 1e-5);
  EXPECT_TRUE(std::filesystem::is_regular_file("TWISS.TXT"));
  const auto f = lines_of("MAPS.TXT");
  ASSERT_GT(f.size(), 2u);
  EXPECT_EQ(f.front(), f.back());
  EXPECT_EQ(f.front(), fast.front());
  // TOTAL TUNES: planes 1 and 2, constant Q - 1 and delta coefficient the
  // chromaticity
  const double chrom = -(beta_f - beta_d) / std::numbers::pi;
  int found = 0;
  for (const std::string& l : f) {
    const std::vector<double> n = numbers_of(l);
    if (n.size() != 9 || found >= 4) continue;
    if (n[0] == 0.0 && std::abs(n[1] + 1.0 / 3.0) < 1e-12) ++found;
    if (n[0] == 1.0 && n[7] == 1.0 && std::abs(n[1] - chrom) < 1e-6) ++found;
  }
  EXPECT_EQ(found, 4);
  const std::vector<double> want = fodo_betas();
  const std::vector<double> full_beta = constants_after(f, "  Betax_1 ");
  const auto fast_beta = after(fast, "  Betax_1 , Betax_2");
  ASSERT_EQ(full_beta.size(), want.size());
  ASSERT_EQ(fast_beta.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(full_beta[k], want[k], 1e-9) << "fibre " << k + 1;
    EXPECT_NEAR(full_beta[k], fast_beta[k][0], 1e-12) << "fibre " << k + 1;
  }
  const auto total = after(f, "  phase, total phase and beta ");
  const auto total_fast = after(fast, "  phase, total phase and beta ");
  ASSERT_EQ(total.size(), 1u);
  ASSERT_EQ(total_fast.size(), 1u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(total[0][k], total_fast[0][k], 1e-12);
}

// With the octupole at the first QD (fibre 3): its beta and phase (a quarter
// cell past the start) are taken, dnu_dko = 3/8 beta^2 / 2 pi.
TEST_F(TwissTables, OctupoleFibreGivesItsBetaAndPhase) {
  fodo_test::fodo_ring fodo;
  sfn::SF = fodo.ring().start->next->next;
  const std::string out = run(fodo.ring(), 2, false);
  const std::vector<double> dnu = stdout_values(out, " dnu_dko = ");
  ASSERT_EQ(dnu.size(), 1u);
  EXPECT_NEAR(dnu[0], 0.375 * beta_d * beta_d / (2 * std::numbers::pi), 1e-12);
  const auto total = after(lines_of("MAPS_FAST.TXT"), "  phase, total phase and beta ");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_NEAR(total[0][0], 1.0 / 12.0, 1e-12);
}

}  // namespace
