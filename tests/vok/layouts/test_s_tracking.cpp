#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/vok/integrators/straight_series.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"

namespace {

namespace st = vok::s_tracking;
namespace pc = vok::precision_constants;
using tracking_test::state;
using tracking_test::tracking_line;
using tracking_test::vec;

using FibreStep = loss_test::LossFlag;

// The drift's exact map, by hand.
vec exact_drift(vec x, double l) {
  const double pz = std::sqrt((1 + x[4]) * (1 + x[4]) - x[1] * x[1] - x[3] * x[3]);
  x[0] += l * x[1] / pz;
  x[2] += l * x[3] / pz;
  x[5] += l * (1 + x[4]) / pz - l;
  return x;
}

TEST_F(FibreStep, PlainDriftIsTheExactDrift) {
  tracking_line r(1, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 31, 1.5); });
  const vec x0 = {1e-3, 2e-3, -1e-3, 5e-4, 1e-3, 0};
  vec x = x0;
  st::track_fibre_r(r.at(1), x, state(false));
  const vec want = exact_drift(x0, 1.5);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], want[i], 1e-16) << i;
  EXPECT_TRUE(pc::check_stable);
}

// Central-difference Jacobian of one fibre step: symplectic for a drift, a
// quadrupole, patched, misaligned and tilted, either direction.
TEST_F(FibreStep, FibreStepIsSymplectic) {
  struct row {
    int kind, dir;
    bool patched, misaligned;
  };
  const row rows[] = {{31, 1, false, false}, {32, 1, false, false}, {32, -1, false, false},
                      {32, 1, true, false},  {32, 1, false, true},  {32, -1, true, true},
                      {31, -1, true, true}};
  for (const row& w : rows) {
    tracking_line r(1, false, [&](family_test::owned_fibre& o, int) {
      tracking_test::magnet(o, w.kind, 0.8, 0.7, 4);
      o.dir = w.dir;
      if (w.patched) {
        o.pa.patch = 3;
        o.pa.a_ang = vok::point3{0.01, -0.02, 0.03};
        o.pa.a_d = vok::point3{1e-3, 2e-3, 0.1};
        o.pa.b_ang = vok::point3{-0.02, 0.01, 0.05};
        o.pa.b_d = vok::point3{-3e-3, 1e-3, -0.05};
        o.mag.p->tiltd = 0.3;
      }
      if (w.misaligned) {
        o.mag.mis = true;
        o.ch.d_in = vok::point3{1e-3, -1e-3, 0.02};
        o.ch.ang_in = vok::point3{0.01, 0.02, -0.01};
        o.ch.d_out = vok::point3{2e-3, 1e-3, -0.01};
        o.ch.ang_out = vok::point3{-0.01, 0.03, 0.02};
      }
    });
    for (bool time : {false, true}) {
      const auto map = [&](vec x) {
        st::track_fibre_r(r.at(1), x, state(time));
        return x;
      };
      const vec x0 = {1e-3, -2e-3, 4e-4, 1e-3, 2e-3, 0.01};
      EXPECT_LT(tracking_test::symplectic_error_at(map, x0, 1e-5), 1e-10) << w.kind << w.dir << w.patched << w.misaligned << time;
    }
    EXPECT_TRUE(pc::check_stable);
  }
}

// With every code 0 and nothing misaligned the six entrance stages hold the
// input and the six exit stages the body's output.
TEST_F(FibreStep, RecordingHoldsEveryStage) {
  tracking_line r(1, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 32, 1.0, 0.5, 3); });
  vok::mid_orbit m;
  vok::s_def_all_kinds::alloc_fibre(m, r.at(1));
  const vec x0 = {1e-3, 2e-3, -1e-3, 5e-4, 1e-3, 0};
  vec x = x0;
  st::track_fibre_r(r.at(1), x, state(false), &m);
  for (int i = -6; i <= -1; ++i) EXPECT_EQ(m.x(i), x0) << i;
  const std::array<int, 4> stages = *m.ipos;
  EXPECT_EQ(stages[0], -6);
  EXPECT_EQ(stages[1], -1);
  EXPECT_EQ(stages[3], stages[2] + 5);
  EXPECT_EQ(*m.pos, stages[3]);
  for (int i = stages[2]; i <= stages[3]; ++i) EXPECT_EQ(m.x(i), x) << i;
  EXPECT_EQ(m.parent_fibre, &r.at(1));
  // path lengths of the body's nodes
  EXPECT_NEAR(m.f->s(3) - m.f->s(0), 1.0, 1e-15);
  vok::kill_midr(m);
}

TEST_F(FibreStep, AbsoluteApertureIsAStrictBound) {
  tracking_line r(1, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 31, 0.0); });
  vec x = {0.25, 0, 0.75, 0, 0, 0};
  st::track_fibre_r(r.at(1), x, state(false));
  EXPECT_TRUE(pc::check_stable);
  x = {0.25, 0, 0.7500001, 0, 0, 0};
  st::track_fibre_r(r.at(1), x, state(false));
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(pc::messagelost, "exceed absolute_aperture in TRACK_FIBRE_R");
  EXPECT_EQ(pc::xlost[2], 0.7500001);
  EXPECT_EQ(vok::definition::lost_fibre, &r.at(1));
  // a new step starts from a clean state
  x = {0, 0, 0, 0, 0, 0};
  st::track_fibre_r(r.at(1), x, state(false));
  EXPECT_TRUE(pc::check_stable);
  EXPECT_EQ(pc::messagelost, " Aperture has been reset");  // stored without trailing blanks
  EXPECT_EQ(vok::definition::lost_fibre, nullptr);
}

TEST_F(FibreStep, PolymorphicStepAgreesAndSwitchesKnobs) {
  tracking_line r(1, false, [](family_test::owned_fibre& o, int) {
    tracking_test::magnet(o, 32, 0.6, -0.8, 3);
    o.pa.patch = 3;
    o.pa.a_ang = vok::point3{0.01, -0.02, 0.03};
    o.pa.b_d = vok::point3{-3e-3, 1e-3, -0.05};
    o.mag.p->tiltd = o.magp.p->tiltd = 0.2;
  });
  const vec x0 = {1e-3, -2e-3, 4e-4, 1e-3, 2e-3, 0.01};
  vec xr = x0;
  st::track_fibre_r(r.at(1), xr, state(true));
  std::array<vok::polymorphic_taylor::real_8, 6> xp;
  for (int i = 0; i < 6; ++i) {
    vok::polymorphic_taylor::a_opt(xp[i]);
    vok::polymorphic_taylor::dequaldacon(xp[i], x0[i]);
  }
  vok::definition::knob = true;
  auto k = state(true);
  k.para_in = true;
  st::track_fibre_p(r.at(1), xp, k);
  EXPECT_EQ(vok::definition::knob, vok::s_extend_poly::always_knobs);
  for (int i = 0; i < 6; ++i) {
    double v = 0;
    vok::polymorphic_taylor::realequal(v, xp[i]);
    EXPECT_NEAR(v, xr[i], 1e-17) << i;
    vok::polymorphic_taylor::k_opt(xp[i]);
  }
  vok::definition::knob = true;
}

// Ten drifts of lengths 2^(i-1) mm: which fibres a walk tracked is read off
// x(1), which grows by px/pz times the lengths tracked.
struct walks : loss_test::LossFlag {
  static double length(int i) { return std::ldexp(1e-3, i - 1); }
  static double moved(std::initializer_list<int> positions) {
    const double px = 1e-2, pz = std::sqrt(1 - px * px);
    double sum = 0;
    for (int i : positions) sum += length(i);
    return sum * px / pz;
  }
  static void shape(family_test::owned_fibre& o, int i) {
    tracking_test::magnet(o, 31, length(i), 0, 1);
    o.mag.name = "D" + std::to_string(i);
  }
  static vec start() { return {0, 1e-2, 0, 0, 0, 0}; }
};

TEST_F(walks, PositionWalksTrackTheStretchAsked) {
  struct row {
    bool closed;
    int i1, i2;  // i2 0: the one-turn walk
    std::initializer_list<int> tracked;
  };
  const row rows[] = {
      {true, 8, 3, {8, 9, 10, 1, 2}}, {false, 8, 3, {8, 9, 10}},        {true, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {false, 4, 0, {4, 5, 6, 7, 8, 9, 10}}, {true, 5, 5, {}},           {true, 2, 4, {2, 3}},
  };
  for (const row& w : rows) {
    tracking_line r(10, w.closed, shape);
    vec x = start();
    vec y = start();
    pc::stable_da = false;
    if (w.i2 == 0) {
      st::track_layout_flag_r1(r.L, x, w.i1, state(false));
      EXPECT_EQ(st::track_layout_flag_r1f(r.L, y, w.i1, state(false)), 0);
    } else {
      st::track_layout_flag_r(r.L, x, w.i1, w.i2, state(false));
      EXPECT_EQ(st::track_layout_flag_rf(r.L, y, w.i1, w.i2, state(false)), 0);
    }
    EXPECT_TRUE(pc::stable_da);
    EXPECT_NEAR(x[0], moved(w.tracked), 1e-15) << w.i1 << " " << w.i2 << " " << w.closed;
    EXPECT_EQ(x, y);
  }
}

TEST_F(walks, PolymorphicWalksAgreeWithTheRealOnes) {
  tracking_line r(10, true, shape);
  vec x = start();
  st::track_layout_flag_r(r.L, x, 9, 2, state(true));
  std::array<vok::polymorphic_taylor::real_8, 6> xp;
  for (int i = 0; i < 6; ++i) {
    vok::polymorphic_taylor::a_opt(xp[i]);
    vok::polymorphic_taylor::dequaldacon(xp[i], start()[i]);
  }
  EXPECT_EQ(st::track_layout_flag_pf(r.L, xp, 9, 2, state(true)), 0);
  double v = 0;
  vok::polymorphic_taylor::realequal(v, xp[0]);
  EXPECT_NEAR(v, x[0], 1e-17);
  vec y = start();
  st::track_fibre_based_r(y, state(true), r.at(9), &r.at(2));
  EXPECT_EQ(y, x);
  for (auto& e : xp) vok::polymorphic_taylor::k_opt(e);
}

TEST_F(walks, FibreWalksStopAtTheStopFibreOrGoOnce) {
  tracking_line ring(10, true, shape);
  vec x = start();
  st::track_fibre_based_r(x, state(false), ring.at(8), &ring.at(3));
  EXPECT_NEAR(x[0], moved({8, 9, 10, 1, 2}), 1e-15);
  x = start();
  st::track_fibre_based_r(x, state(false), ring.at(4));
  EXPECT_NEAR(x[0], moved({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 1e-15);
  tracking_line line(10, false, shape);
  x = start();
  st::track_fibre_based_r(x, state(false), line.at(4));
  EXPECT_NEAR(x[0], moved({4, 5, 6, 7, 8, 9, 10}), 1e-15);
  tracking_line one(1, true, shape);
  x = start();
  st::track_fibre_based_r(x, state(false), one.at(1));
  EXPECT_NEAR(x[0], moved({1}), 1e-15);
}

TEST_F(walks, LossStopsTheWalkAndNamesTheFibre) {
  tracking_line r(10, true, [](family_test::owned_fibre& o, int i) {
    tracking_test::magnet(o, 31, 1.0, 0, 1);
    o.mag.name = "DRIFT_" + std::to_string(i);
  });
  const double saved = pc::absolute_aperture;
  pc::absolute_aperture = 0.01;
  vec x = {0, 4e-3, 0, 0, 0, 0};
  EXPECT_EQ(st::track_layout_flag_rf(r.L, x, 1, 8, state(false)), 1);
  EXPECT_NEAR(x[0], 3 * 4e-3 / std::sqrt(1 - 16e-6), 1e-15);  // the fourth fibre not tracked
  EXPECT_EQ(vok::definition::lost_fibre, &r.at(3));
  // the name in its 24 characters, then one blank
  EXPECT_EQ(pc::messagelost,
            " Error in tracking DRIFT_3" + std::string(17, ' ') + " exceed absolute_aperture in TRACK_FIBRE_R");
  // a loss in the final fibre of a one-turn walk keeps the step's text
  x = {0, 0, 0, 0, 0, 0};
  pc::check_stable = true;
  pc::absolute_aperture = 1.0;
  x[0] = 0.999;
  x[1] = 1e-4;
  st::track_fibre_based_r(x, state(false), r.at(1));
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(vok::definition::lost_fibre, &r.at(10));
  EXPECT_EQ(pc::messagelost, "exceed absolute_aperture in TRACK_FIBRE_R");
  pc::absolute_aperture = saved;
}

}  // namespace

namespace {

class FibreStepSeries : public straight_test::Series {};

// The Taylor map of a patched, tilted, misaligned quadrupole, fibre by fibre
// and node by node: its linear part is the real step's Jacobian, symplectic.
TEST_F(FibreStepSeries, LinearMapIsTheRealJacobianAndSymplectic) {
  for (int dir : {1, -1}) {
    tracking_line r(1, false, [&](family_test::owned_fibre& o, int) {
      tracking_test::magnet(o, 32, 0.6, -0.8, 3);
      o.dir = dir;
      o.pa.patch = 3;
      o.pa.a_ang = vok::point3{0.01, -0.02, 0.03};
      o.pa.b_d = vok::point3{-3e-3, 1e-3, -0.05};
      o.mag.p->tiltd = o.magp.p->tiltd = 0.2;
      o.mag.mis = o.magp.mis = true;
      o.ch.d_in = vok::point3{1e-3, -1e-3, 0.02};
      o.ch.ang_in = vok::point3{0.01, 0.02, -0.01};
    });
    vok::vok_multiparticle::make_node_layout(r.L);
    const vec x0 = {1e-3, -2e-3, 4e-4, 1e-3, 2e-3, 0.01};
    const auto k = state(true);
    double jac[6][6];
    straight_test::central_jacobian([&](vec& y) { st::track_fibre_r(r.at(1), y, k); }, x0, jac);
    for (int by_node = 0; by_node < 2; ++by_node) {
      std::array<vok::polymorphic_taylor::real_8, 6> x;
      for (int i = 0; i < 6; ++i) x[i] = series(x0[i], 1.0, i + 1);
      if (by_node) {
        vok::integration_node* t = r.L.nodes->start;
        for (int i = 0; i < *r.L.nodes->n; ++i, t = t->next) vok::vok_multiparticle::track_node_singlep(*t, x, k);
      } else {
        st::track_fibre_p(r.at(1), x, k);
      }
      double lin[6][6];
      straight_test::linear_part(x, lin);
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(lin[i][j], jac[i][j], 1e-8) << dir << by_node << " " << i << j;
      EXPECT_LT(loss_test::symplectic_error(lin), 1e-13) << dir << by_node;
    }
    vok::s_fibre_bundle::kill_node_layout(r.L.nodes);
  }
}

}  // namespace
