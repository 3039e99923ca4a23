#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "tests/vok/layouts/tracking_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/layouts/beam_beam_vok.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"

namespace {

namespace vm = vok::vok_multiparticle;
namespace st = vok::s_tracking;
namespace fb = vok::s_fibre_bundle;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using tracking_test::state;
using tracking_test::tracking_line;
using tracking_test::vec;

// Eight magnets, quadrupoles of alternating sign between drifts, with
// geometric, energy and time patches, tilts, misalignments and a backward
// magnet: everything a fibre's front and back can do.
void busy(family_test::owned_fibre& o, int i) {
  if (i % 2 == 0) {
    tracking_test::magnet(o, 32, 0.5, i % 4 == 0 ? 0.9 : -0.9, 3);
  } else {
    tracking_test::magnet(o, 31, 1.0 + 0.1 * i, 0, 2);
  }
  const double p0c = i <= 4 ? 1.0 : 1.2;
  o.mag.p->p0c = o.magp.p->p0c = p0c;
  o.beta0 = p0c / std::sqrt(p0c * p0c + 0.01);
  if (i == 5) o.pa.energy = 1;
  if (i == 8) o.pa.energy = 2;
  if (i == 3) {
    o.pa.patch = 3;
    o.pa.a_ang = vok::point3{0.01, -0.02, 0.03};
    o.pa.b_d = vok::point3{1e-3, -2e-3, 0.01};
    o.pa.time = 4;
    o.pa.a_t = 1e-3;
    o.pa.b_t = -2e-3;
    o.pa.a_l = 2e-3;
    o.pa.b_l = -1e-3;
  }
  if (i == 4) {
    o.mag.p->tiltd = o.magp.p->tiltd = 0.4;
    o.mag.mis = o.magp.mis = true;
    o.ch.d_in = vok::point3{1e-3, -1e-3, 0.0};
    o.ch.ang_in = vok::point3{0.001, 0.002, -0.01};
    o.ch.d_out = vok::point3{-1e-3, 1e-3, 0.0};
    o.ch.ang_out = vok::point3{-0.001, -0.002, 0.01};
  }
  if (i == 6) o.dir = -1;
  if (i == 8) {
    // back into the first fibre's reference
    o.pa.energy = 2;
  }
}

using NodeTracking = loss_test::LossFlag;

TEST_F(NodeTracking, TurnByNodeEqualsTurnByFibre) {
  for (bool time : {false, true}) {
    tracking_line r(8, true, busy);
    vm::make_node_layout(r.L);
    const vec x0 = {1e-3, -2e-4, 5e-4, 3e-4, 1e-3, 2e-3};
    vec by_fibre = x0;
    st::track_layout_flag_r1(r.L, by_fibre, 1, state(time));
    vec by_node = x0;
    vok::integration_node* t = r.L.nodes->start;
    for (int i = 0; i < *r.L.nodes->n; ++i, t = t->next) vm::track_node_singler(*t, by_node, state(time));
    EXPECT_TRUE(pc::check_stable);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(by_node[i], by_fibre[i], 1e-14) << i << time;
    EXPECT_GT(std::fabs(by_node[1] - x0[1]), 1e-4);

    std::array<pt::real_8, 6> xp;
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(xp[i]);
      pt::dequaldacon(xp[i], x0[i]);
    }
    t = r.L.nodes->start;
    for (int i = 0; i < *r.L.nodes->n; ++i, t = t->next) vm::track_node_singlep(*t, xp, state(time));
    for (int i = 0; i < 6; ++i) {
      double v = 0;
      pt::realequal(v, xp[i]);
      EXPECT_NEAR(v, by_node[i], 1e-17) << i;
      pt::k_opt(xp[i]);
    }
    EXPECT_DOUBLE_EQ(vok::definition::global_e, by_node[4] * 1.2);  // the last fibre's p0c
    fb::kill_node_layout(r.L.nodes);
  }
}

struct one_drift : NodeTracking {
  tracking_line r{1, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 31, 1.0, 0, 2); }};
  vok::integration_node* node(int pos) {
    vok::integration_node* t = nullptr;
    fb::move_to_integration_node(*r.L.nodes, t, pos);
    return t;
  }
  void SetUp() override {
    NodeTracking::SetUp();
    vm::make_node_layout(r.L);
  }
  void TearDown() override {
    fb::kill_node_layout(r.L.nodes);
    pc::wherelost = 0;
    NodeTracking::TearDown();
  }
};

TEST_F(one_drift, NothingHappensOnceLost) {
  pc::check_stable = false;
  vok::definition::global_e = 7;
  pc::wherelost = 2;
  vec x = {1e-3, 1e-3, 0, 0, 0, 0};
  const vec x0 = x;
  vm::track_node_singler(*node(3), x, state(false));
  EXPECT_EQ(x, x0);
  EXPECT_EQ(vok::definition::global_e, 7);
  EXPECT_EQ(node(3)->lost_count, 0);
  std::array<pt::real_8, 6> xp;
  for (auto& e : xp) pt::a_opt(e);
  vok::definition::knob = true;
  auto k = state(false);
  k.para_in = true;
  vm::track_node_singlep(*node(3), xp, k);
  EXPECT_TRUE(vok::definition::knob);
  for (auto& e : xp) pt::k_opt(e);
}

TEST_F(one_drift, AbsoluteApertureLosesButStillSteps) {
  pc::wherelost = 2;
  vec x = {0.5, 1e-3, 0.5, 0, 0, 0};
  vm::track_node_singler(*node(3), x, state(false));
  EXPECT_TRUE(pc::check_stable);
  x = {0.5, 1e-3, 0.5000001, 0, 0, 0};
  vm::track_node_singler(*node(3), x, state(false));
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(pc::messagelost, "exceed absolute_aperture in TRACKR_NODE_SINGLE");
  EXPECT_EQ(vok::definition::lost_node, node(3));
  EXPECT_EQ(vok::definition::lost_fibre, &r.at(1));
  EXPECT_EQ(pc::xlost[0], 0.5);
  EXPECT_GT(x[0], 0.5);  // the half-metre step was applied
  EXPECT_EQ(node(3)->lost_count, 1);
  vm::track_node_singler(*node(4), x, state(false));
  EXPECT_EQ(node(4)->lost_count, 0);
}

TEST_F(one_drift, PolymorphicNodeSwitchesKnobsOff) {
  std::array<pt::real_8, 6> xp;
  for (auto& e : xp) pt::a_opt(e);
  auto k = state(false);
  k.para_in = true;
  vok::definition::knob = true;
  vm::track_node_singlep(*node(3), xp, k);
  EXPECT_FALSE(vok::definition::knob);
  vok::definition::knob = true;
  for (auto& e : xp) pt::k_opt(e);
}

TEST_F(one_drift, MarkerBodyAndLoneBeamBeamNode) {
  r.own(1).mag.kind = 30;
  vec x = {1e-3, 1e-3, 0, 0, 0.25, 0};
  const vec x0 = x;
  r.own(1).mag.p->p0c = 2;
  vm::track_node_singler(*node(3), x, state(false));
  EXPECT_EQ(x, x0);
  EXPECT_EQ(vok::definition::global_e, 0.5);

  vok::integration_node& t = *node(3);
  t.node_case = 3;
  fb::alloc_beam_beam_node(t.beam_beam);
  t.beam_beam->strength = 1;
  vok::beam_beam_vok::do_beam_beam = false;
  vm::track_node_singler(t, x, state(false));
  EXPECT_EQ(x, x0);
}

TEST_F(one_drift, FuzzyComparisonsAndStepSums) {
  const double eps = fb::eps_pos;
  EXPECT_TRUE(vm::fuzzy_eq(1.0, 1.0 + eps / 2));
  EXPECT_FALSE(vm::fuzzy_eq(1.0, 1.0 + 2 * eps));
  EXPECT_TRUE(vm::fuzzy_neq(1.0, 1.0 + 2 * eps));
  double s = 0;
  vm::sum_ds_ac(r.L, s);
  EXPECT_DOUBLE_EQ(s, 1.0);
}

// A ray 1 mm off a reference ray 0.5 mm off, drawn three times as far off
// through the first body node of frames at the global frame.
TEST_F(one_drift, DrawingTrackerMagnifiesAroundTheReference) {
  fb::allocate_node_frame(r.L);
  vok::integration_node& t = *node(3);
  *t.a = {0.1, 0.2, 0.3};
  *t.b = {0.1, 0.2, 0.8};
  vm::three_d_info v;
  vm::alloc_three_d_info(v);
  v.draw_scale = 3;
  v.ray = {1e-3, 0, 2e-3, 0, 0, 0};
  v.reference_ray = {5e-4, 0, 0, 0, 0, 0};
  vm::track_node_singlev(t, v, state(false));
  EXPECT_FALSE(v.ray_lost || v.reference_lost);
  EXPECT_NEAR(v.entrance_point[0], 0.1 + 5e-4 + 3 * 5e-4, 1e-15);
  EXPECT_NEAR(v.entrance_point[1], 0.2 + 3 * 2e-3, 1e-15);
  EXPECT_NEAR(v.exit_point[2], 0.8, 1e-15);
  EXPECT_EQ(v.node_b, *t.b);
  EXPECT_EQ(v.body_a, *t.a);  // the fibre's first body node is this node
}

TEST(NodeTrackingDeathTest, DrawingWithoutFramesStops) {
  auto run = [] {
    dup2(2, 1);
    tracking_line r(1, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 31, 1.0, 0, 2); });
    vm::make_node_layout(r.L);
    vm::three_d_info v;
    vm::track_node_singlev(*r.L.nodes->start->next->next, v, state(false));
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "NO FRAMES IN INTEGRATION NODES[ \n]*STOP 101");
}

TEST(NodeTrackingDeathTest, PositionOffItsNodeStops) {
  auto run = [] {
    dup2(2, 1);
    tracking_line r(1, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 31, 1.0, 0, 2); });
    vm::make_node_layout(r.L);
    r.L.nodes->start->next->next->pos = 7;
    vok::integration_node* t = nullptr;
    int i = 0;
    double ds = 0;
    vm::move_to_s(*r.L.nodes, 0.7, t, i, ds);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "ERROR IN move_to_s +3 +7[ \n]*STOP 999");
}

TEST(NodeTrackingDeathTest, KindsWithoutIntegratorStop) {
  struct row {
    int kind, pos, code;
  };
  const row rows[] = {{47, 3, 317}, {47, 2, 317}, {53, 3, 999}, {54, 5, 666}, {60, 2, 666}};
  for (const row& w : rows) {
    auto run = [&] {
      dup2(2, 1);
      tracking_line r(1, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 31, 1.0, 0, 2); });
      vm::make_node_layout(r.L);
      r.own(1).mag.kind = w.kind;
      vok::integration_node* t = nullptr;
      fb::move_to_integration_node(*r.L.nodes, t, w.pos);
      vec x{};
      vm::track_node_singler(*t, x, state(false));
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "STOP " + std::to_string(w.code)) << w.kind;
  }
}

}  // namespace
