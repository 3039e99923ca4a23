// Main-ring fits and the sandwich merge on small rings made for them: arc
// cells [QDX thick, QFX, QDN, QFN] and an insertion cell [QDX, QFS, QDS,
// QFT, QDT], three times eight plus one cells; the fits run without a terminal,
// so " MORE " is answered "no more".

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fits_fixture.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_fit.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace sfn = vok::s_fitting_new;
namespace ml = vok::mad_like;
using fits_test::count_of;
using fits_test::cwd_guard;

// Thin FODO pairs of 135 degrees a half cell (1/f = 2 sin 67.5 deg for 1 m
// drifts): arc cells of 0.75 in both planes; the insertion cell a little
// off (two identical cells make the five equations dependent), total tunes
// near 3 (8 0.75 + 1 + 0.75) = 23.25.
struct main_ring : fodo_test::electron_ring {
  explicit main_ring(bool with_qfs = true) {
    const double k = 2 * std::sin(67.5 * std::numbers::pi / 180);
    for (int period = 0; period < 3; ++period)
      for (int c = 0; c < 9; ++c) {
        const bool ins = c == 8 && with_qfs;
        ml::el_desc qdx = ml::quadtilt("QDX", 0.2, -k / 0.2);
        qdx.nst = 2;
        add(qdx);
        add(ml::drft("D", 0.9));
        add(ml::quadtilt(ins ? "QFS" : "QFX", 0.0, ins ? 1.02 * k : k));
        add(ml::drft("D", 1.0));
        add(ml::quadtilt(ins ? "QDS" : "QDN", 0.0, ins ? -0.98 * k : -k));
        add(ml::drft("D", 1.0));
        add(ml::quadtilt(ins ? "QFT" : "QFN", 0.0, k));
        if (ins) {
          add(ml::drft("D", 0.45));
          add(ml::quadtilt("QDT", 0.0, -0.05));
          add(ml::drft("D", 0.45));
          continue;
        }
        add(ml::drft("D", 0.9));
      }
    close();
  }
  double strength(const std::string& name) {
    for (vok::fibre* f = ring().start;; f = f->next) {
      if (f->mag->name == name) return f->mag->bn(2);
      if (f->next == ring().start) return NAN;
    }
  }
  bool any_knob() {
    for (vok::fibre* f = ring().start;; f = f->next) {
      if (f->magp->knob) return true;
      if (f->next == ring().start) return false;
    }
  }
};

double one_pass_change(double fraction) {
  main_ring ring;
  const double before = ring.strength("QFX");
  const std::array<double, 2> targets{23.28, 23.22};
  testing::internal::CaptureStdout();
  sfn::special_runo_main_ring(ring.ring(), 3, targets, fraction);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, " MORE "), 1);
  EXPECT_EQ(count_of(out, " arc tunes "), 1);
  EXPECT_FALSE(ring.any_knob());
  return ring.strength("QFX") - before;
}

TEST(MainRingFit, WithoutTerminalOnePassAndFractionHalvesTheStep) {
  cwd_guard dir(test_support::test_temp_dir());
  const double full = one_pass_change(1.0);
  const double half = one_pass_change(0.5);
  EXPECT_GT(std::abs(full), 1e-4);
  EXPECT_NEAR(half, 0.5 * full, 1e-12 * std::abs(full) + 1e-15);
  // eq.txt: the five equations of the pass
  const auto eqs = fits_test::read_equations("eq.txt", 16, 5);
  EXPECT_EQ(eqs.size(), 5u);
}

TEST(MainRingFit, AutoStopsAtThePassLimitWithTheWarning) {
  main_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  const int saved = sf::max_fit_iter;
  sf::max_fit_iter = 2;
  const std::array<double, 2> targets{23.28, 23.22};
  testing::internal::CaptureStdout();
  sfn::special_runo_main_ring_auto(ring.ring(), 3, targets, 1.0, 1e-14);
  const std::string out = testing::internal::GetCapturedStdout();
  sf::max_fit_iter = saved;
  EXPECT_EQ(count_of(out, " arc tunes "), 2);
  EXPECT_EQ(count_of(out, " warning did not converge "), 1);
  EXPECT_FALSE(ring.any_knob());
}

TEST(MainRingFit, AutoConvergesToTheArcTuneAndTheTotals) {
  main_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<double, 2> targets{23.28, 23.22};
  testing::internal::CaptureStdout();
  sfn::special_runo_main_ring_auto(ring.ring(), 3, targets, 1.0, 1e-10);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, " warning did not converge "), 0);
  EXPECT_LE(count_of(out, " arc tunes "), 8);
  // the last pass measured its residuals before its step: all within 1e-10
  const auto eqs = fits_test::read_equations("eq.txt", 16, 5);
  for (const auto& e : eqs) EXPECT_NEAR(e[0], 0.0, 1e-10);
  std::istringstream last(out.substr(out.rfind(" arc tunes ") + 11));
  double qx = 0, qy = 0;
  last >> qx >> qy;
  EXPECT_NEAR(qx, 0.75, 1e-10);
}

TEST(MainRingFit, TwoStagesByPositionsOnePassEach) {
  main_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  const double qfx = ring.strength("QFX"), qfs = ring.strength("QFS");
  const std::array<double, 2> targets{23.28, 23.22};
  testing::internal::CaptureStdout();
  // arc cell from the first QDX (fibre 1) to the second (9); insertion 65 to 75
  sfn::special_runo_main_ring1(ring.ring(), 1, 9, 65, 75, targets, 1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, " MORE "), 2);
  EXPECT_EQ(count_of(out, " arc tunes "), 1);
  EXPECT_EQ(count_of(out, "before stable nf=y"), 1);
  EXPECT_NE(ring.strength("QFX"), qfx);
  EXPECT_NE(ring.strength("QFS"), qfs);
  EXPECT_FALSE(ring.any_knob());
  EXPECT_EQ(fits_test::read_equations("eq.txt", 11, 4).size(), 4u);
}

TEST(MainRingFit, MissingInsertionMarkerFitsNothing) {
  main_ring ring(false);
  cwd_guard dir(test_support::test_temp_dir());
  const std::array<double, 2> targets{7.6, 7.4};
  testing::internal::CaptureStdout();
  sfn::special_runo_main_ring_auto(ring.ring(), 3, targets, 1.0, 1e-12);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no fit"), std::string::npos);
  EXPECT_EQ(count_of(out, " arc tunes "), 0);
  EXPECT_NEAR(ring.strength("QFX"), 2 * std::sin(67.5 * std::numbers::pi / 180), 1e-15);
  EXPECT_FALSE(ring.any_knob());
}

// [QA1 thin, QA2 1 m, QA3 thin] sandwich at the ring's start, a lone thin
// kick, and a sandwich whose middle has length 0 (not merged).
struct sandwich_ring : fodo_test::electron_ring {
  sandwich_ring() {
    add(ml::quadtilt("QA1", 0.0, 0.2));
    add(ml::quadtilt("QA2", 1.0, 0.5));
    add(ml::quadtilt("QA3", 0.0, 0.2));
    add(ml::drft("D", 1.0));
    add(ml::hkicktilt("HK", 0.0, 1e-3));
    add(ml::drft("D", 1.0));
    add(ml::quadtilt("SB1", 0.0, 0.1));
    add(ml::quadtilt("SB2", 0.0, 0.1));
    add(ml::quadtilt("SB3", 0.0, 0.1));
    add(ml::drft("E", 1.0));
    close();
  }
};

TEST(SandwichRemoval, MergesIntoTheMiddleAndKeepsTheLayoutValid) {
  sandwich_ring ring;
  cwd_guard dir(test_support::test_temp_dir());
  vok::fibre* hk = ring.ring().start->next->next->next->next;
  ASSERT_EQ(hk->mag->name, "HK");
  const bool kick = hk->mag->kind == 33 && hk->mag->k3;
  const double angle = kick ? hk->mag->k3->thin_h_angle.value_or(0) : 0;
  const double b1 = hk->mag->p->nmul >= 1 ? hk->mag->bn(1) : 0;
  // the fixture's own fibres share their magnets with the line's: those of
  // the freed pieces are given up here, not released twice
  const vok::element* qa1 = ring.ring().start->mag;
  const vok::element* qa3 = ring.ring().start->next->next->mag;
  testing::internal::CaptureStdout();
  sfn::special_runo_main_ring_removal(ring.ring());
  testing::internal::GetCapturedStdout();
  std::erase_if(ring.made, [&](vok::fibre* f) {
    if (f->mag != qa1 && f->mag != qa3) return false;
    delete f;
    return true;
  });
  vok::layout& r = ring.ring();
  EXPECT_EQ(r.n.value_or(0), 8);
  EXPECT_EQ(r.last, r.start);
  ASSERT_EQ(r.start->mag->name, "QA2");
  EXPECT_NEAR(r.start->mag->bn(2), 0.5 + 2 * 0.2 / 1.0, 1e-15);
  EXPECT_EQ(r.start->previous->mag->name, "E");
  EXPECT_EQ(r.start->previous->next, r.start);
  int i = 1;
  for (vok::fibre* f = r.start;; f = f->next, ++i) {
    if (f->pos != nullptr) {
      EXPECT_EQ(*f->pos, i);
    }
    if (f->next == r.start) break;
  }
  EXPECT_EQ(i, 8);
  if (kick) {
    EXPECT_EQ(hk->mag->k3->thin_h_angle.value_or(0), 0.0);
    EXPECT_NEAR(hk->mag->bn(1), b1 + angle, 1e-15);
  }
  std::ifstream in("diag.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("1  magnet sandwiches done"), std::string::npos);
  EXPECT_NE(text.find("4  single magnets done"), std::string::npos);  // HK and the unmerged SB1..SB3
  EXPECT_NE(text.find(" QA1                     QA2                     QA3 "), std::string::npos);
  // SB1 listed once, as a zero-length magnet followed by SB2: not merged
  EXPECT_EQ(text.find("SB1 "), text.rfind("SB1 "));
  EXPECT_NE(text.find("SB1                               33 SB2"), std::string::npos);
}

}  // namespace
