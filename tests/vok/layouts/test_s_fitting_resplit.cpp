// Layout resplitting: method and steps from focusing, step length limits,
// the way back; the orbit error of the splitting schemes in a bend.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>

#include "family_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fitting_resplit.hpp"

namespace {

namespace sf = vok::s_fitting;

// Exact drifts compose and run backwards.
TEST(ProtDrift, DriftsComposeAndInvert) {
  for (double h : {0.0, 0.3, -0.7}) {
    std::array<double, 2> a{0.01, 0.02};
    std::array<double, 2> b = a;
    vok::prot_drift(0.4, a, h);
    vok::prot_drift(0.6, a, h);
    vok::prot_drift(1.0, b, h);
    EXPECT_NEAR(a[0], b[0], 1e-15) << h;
    EXPECT_NEAR(a[1], b[1], 1e-15) << h;
    vok::prot_drift(-1.0, b, h);
    EXPECT_NEAR(b[0], 0.01, 1e-15) << h;
    EXPECT_NEAR(b[1], 0.02, 1e-15) << h;
  }
  std::array<double, 2> s{0.01, 0.6};
  vok::prot_drift(2.0, s, 0.0);
  EXPECT_DOUBLE_EQ(s[0], 0.01 + 2.0 * 0.6 / 0.8);
  // a small curvature approaches the straight drift
  std::array<double, 2> c{0.01, 0.6};
  vok::prot_drift(2.0, c, 1e-7);
  EXPECT_NEAR(c[0], s[0], 1e-5);
}

TEST(ProtDrift, KickOfALength) {
  std::array<double, 2> x{0.1, 0.2};
  vok::skickt(x, 0.5, 0.3, 2.0, 0.4);
  // 0.2 - 0.5 (2 * 0.1 + 0.3 * 1.04)
  EXPECT_DOUBLE_EQ(x[1], 0.2 - 0.5 * (0.2 + 0.312));
  EXPECT_EQ(x[0], 0.1);
}

// The design orbit of a bend is x = 0; what a scheme leaves is its error.
TEST(DipoleCheckStep, ErrorFallsWithTheOrderOfTheMethod) {
  vok::precision_constants::make_yoshida();
  for (int method : {2, 4, 6}) {
    std::array<double, 2> coarse{}, fine{};
    vok::dipole_check_step(method, 4, 2.0, 0.5, 0.1, coarse);
    vok::dipole_check_step(method, 8, 2.0, 0.5, 0.1, fine);
    const double order = std::log2(std::abs(coarse[0] / fine[0]));
    EXPECT_NEAR(order, method, 0.3) << method;
  }
  std::array<double, 2> none{1, 1};
  vok::dipole_check_step(4, 3, 1.0, 0.0, 0.0, none);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(none[1], 0);
  testing::internal::CaptureStdout();
  std::array<double, 2> bad{};
  vok::dipole_check_step(3, 3, 1.0, 0.5, 0.0, bad);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " THE METHOD     3  IS NOT SUPPORTED\n");
  EXPECT_EQ(bad[0], 0);
}

// The kind objects' twins (setfamilyp, through cop_el_elp) are not built
// yet.
constexpr bool kind_objects_built = false;

class Resplit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kind_objects_built) GTEST_SKIP() << "setfamilyp: not available in this build";
    cutting_ = sf::resplit_cutting;
    max_ds_ = sf::max_ds;
    print_ = vok::precision_constants::lielib_print;
    vok::precision_constants::lielib_print[14] = 0;
  }
  void TearDown() override {
    if (!kind_objects_built) return;
    sf::resplit_cutting = cutting_;
    sf::max_ds = max_ds_;
    vok::precision_constants::lielib_print = print_;
  }
  // A magnet of kind, length and normal strengths bn(1..n).
  static void magnet(family_test::owned_fibre& o, int kind, double l, std::initializer_list<double> bn) {
    vok::s_def_element::zero_el(o.mag, static_cast<int>(bn.size()));
    vok::s_def_element::zero_elp(o.magp, 0);
    o.mag.kind = kind;
    o.magp.kind = kind;
    o.mag.l = l;
    o.mag.p->ld = l;
    o.mag.p->lc = l;
    int n = 1;
    for (double b : bn) o.mag.bn(n++) = b;
  }
  int cutting_ = 0;
  double max_ds_ = 0;
  std::array<int, 16> print_{};
};

TEST_F(Resplit, FocusingChoosesMethodAndSteps) {
  struct row {
    double b2, thi;
    int method, nst;
  };
  // gg = |bn(2)| l / thi: below 4 method 2, below 18 method 4 (gg / 3),
  // else method 6 (gg / 7)
  const row rows[] = {{9, 1, 4, 3}, {20, 1, 6, 2}, {3, 1, 2, 3}, {9, 3, 2, 3}, {40, 2, 6, 2}};
  for (const row& r : rows) {
    family_test::line L(1);
    magnet(L.own(1), 32, 1.0, {0.0, r.b2});
    vok::thin_lens_resplit(L.L, r.thi);
    EXPECT_EQ(L.at(1).mag->p->method, r.method) << r.b2;
    EXPECT_EQ(L.at(1).mag->p->nst, r.nst) << r.b2;
    EXPECT_EQ(L.L.thin_factor.value_or(0), r.thi);
  }
}

TEST_F(Resplit, EvenAndLengthLimits) {
  family_test::line L(2);
  magnet(L.own(1), 32, 1.0, {0.0, 3.0});
  magnet(L.own(2), 31, 2.0, {});
  sf::resplit_cutting = 1;
  vok::thin_lens_resplit(L.L, 1.0, true, nullptr, nullptr, 0.5);
  EXPECT_EQ(L.at(1).mag->p->nst, 4);  // 3 made even
  EXPECT_EQ(L.at(2).mag->p->nst, 6);  // 2 / 0.5 + 1 = 5 made even
  sf::resplit_cutting = 1;
  vok::thin_lens_resplit(L.L, 1.0, std::nullopt, nullptr, nullptr, 0.5);
  EXPECT_EQ(L.at(2).mag->p->nst, 5);
  sf::resplit_cutting = 0;
  vok::thin_lens_resplit(L.L, 1.0, std::nullopt, nullptr, nullptr, 0.5);
  EXPECT_EQ(L.at(2).mag->p->nst, 1);
}

TEST_F(Resplit, MagnetWithoutRecutKeepsItsSteps) {
  family_test::line L(1);
  magnet(L.own(1), 32, 1.0, {0.0, 9.0});
  L.at(1).mag->recut = false;
  L.at(1).mag->p->nst = 7;
  vok::thin_lens_resplit(L.L, 1.0);
  EXPECT_EQ(L.at(1).mag->p->nst, 7);
}

TEST_F(Resplit, NoTerminalEndsTheDialogue) {
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  family_test::line L(1);
  magnet(L.own(1), 32, 1.0, {0.0, 9.0});
  L.at(1).mag->p->nst = 7;
  vok::thin_lens_resplit(L.L, 0.0);
  EXPECT_EQ(L.at(1).mag->p->nst, 7);
}

TEST_F(Resplit, RestartGoesBackToOneStep) {
  family_test::line L(2);
  magnet(L.own(1), 32, 1.0, {0.0, 9.0});
  magnet(L.own(2), 38, 0.0, {0.0, 1.0});
  L.at(1).mag->p->method = 4;
  L.at(1).mag->p->nst = 3;
  L.at(2).mag->p->method = 4;
  L.at(2).mag->p->nst = 3;
  vok::thin_lens_restart(L.L);
  EXPECT_EQ(L.at(1).mag->p->method, 2);
  EXPECT_EQ(L.at(1).mag->p->nst, 1);
  EXPECT_EQ(L.at(2).mag->p->method, 4);
  EXPECT_EQ(L.at(2).mag->p->nst, 1);
  EXPECT_EQ(L.L.cut_count.value_or(-1), 1);
}

TEST_F(Resplit, RecutToOddMethods) {
  family_test::line L(3);
  magnet(L.own(1), 32, 1.0, {0.0, 1.0});
  L.at(1).mag->p->nst = 2;  // steps of 0.5 against 0.1: h = nint(5 / 2) = 3
  magnet(L.own(2), 31, 1.0, {});
  magnet(L.own(3), 32, 1.0, {0.0, 1.0});
  L.at(3).mag->p->method = 3;
  L.at(3).mag->p->nst = 5;  // odd already: steps times nint(1 / 0.1 / 5) = 2
  int converted = 0, odd = 0;
  for (int i = 1; i <= 3; ++i) vok::recut_kind7_one(L.at(i), 0.1, true, converted, odd);
  EXPECT_EQ(L.at(1).mag->p->method, 1);
  EXPECT_EQ(L.at(1).mag->p->nst, 12);
  EXPECT_EQ(L.at(2).mag->p->nst, 10);
  EXPECT_EQ(L.at(3).mag->p->nst, 10);
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(odd, 1);
}

TEST(ResplitDeathTest, UnknownCuttingModeStops) {
  family_test::line L(1);
  sf::resplit_cutting = 3;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::thin_lens_resplit(L.L, 1.0);
      },
      testing::ExitedWithCode(1), "STOP 988");
  sf::resplit_cutting = 0;
}

}  // namespace
