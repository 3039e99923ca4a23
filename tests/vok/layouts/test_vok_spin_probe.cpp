#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/vok/layouts/ring_case.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "vok/base/definition.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/layouts/vok_spin_time.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

namespace vs = vok::vok_spin;
namespace vm = vok::vok_multiparticle;
namespace fb = vok::s_fibre_bundle;
namespace pc = vok::precision_constants;
namespace tem = vok::tree_element_module;
namespace pt = vok::polymorphic_taylor;
using tracking_test::state;
using tracking_test::tracking_line;
using vec = std::array<double, 6>;

tem::probe probe_at(const vec& x) {
  tem::probe p;
  tem::equal_probe_real6(p, x);
  return p;
}

// Drifts of lengths 2^(i-1) mm, one body step each (five nodes a fibre):
// which fibres a walk tracked is read off x(1), which grows by px/pz times
// the lengths tracked.
struct probe_walks : loss_test::LossFlag {
  static double length(int i) { return std::ldexp(1e-3, i - 1); }
  static double moved(std::initializer_list<int> positions, int turns = 1) {
    const double px = 1e-2, pz = std::sqrt(1 - px * px);
    double sum = 0;
    for (int i : positions) sum += length(i);
    return turns * sum * px / pz;
  }
  static double all(int turns = 1) { return moved({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, turns); }
  static void shape(family_test::owned_fibre& o, int i) {
    tracking_test::magnet(o, 31, length(i), 0, 1);
    o.mag.name = "D" + std::to_string(i);
  }
  static vec start() { return {0, 1e-2, 0, 0, 0, 0}; }
  struct drifts : tracking_line {
    explicit drifts(bool closed) : tracking_line(10, closed, shape) { vm::make_node_layout(L); }
    ~drifts() { fb::kill_node_layout(L.nodes); }
  };
  void TearDown() override {
    vs::full_way = true;
    loss_test::LossFlag::TearDown();
  }
};

TEST_F(probe_walks, NodeLayoutHasFiveNodesAFibre) {
  drifts r(true);
  ASSERT_EQ(r.L.nodes->n.value_or(0), 50);
  EXPECT_EQ(r.at(3).first_node->pos, 11);
}

TEST_F(probe_walks, BetweenFibresTrackTheFibresAsked) {
  struct row {
    bool closed;
    int f1, f2;  // f2 0: no end
    std::initializer_list<int> tracked;
  };
  const row rows[] = {
      {true, 8, 3, {8, 9, 10, 1, 2}}, {true, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {false, 4, 0, {4, 5, 6, 7, 8, 9, 10}}, {true, 5, 5, {}}, {false, 2, 4, {2, 3}},
  };
  for (bool way : {true, false}) {
    vs::full_way = way;
    for (const row& w : rows) {
      drifts r(w.closed);
      vok::fibre* end = w.f2 ? &r.at(w.f2) : nullptr;
      tem::probe p = probe_at(start());
      pc::stable_da = false;
      vs::track_node_layout_flag_pr_t12_r(p, state(false), &r.at(w.f1), end);
      EXPECT_TRUE(pc::stable_da);
      EXPECT_FALSE(p.lost);
      EXPECT_NEAR(p.orbit[0], moved(w.tracked), 1e-15) << w.f1 << " " << w.f2 << " " << way;
      vec x = start();
      vs::track_layout_flag_spint12r_x(x, state(false), &r.at(w.f1), end);
      EXPECT_EQ(x, p.orbit);
      // by nodes: from the start fibre's first node to the end fibre's
      tem::probe q = probe_at(start());
      vs::track_node_layout_flag_pr_t12_r(q, state(false), nullptr, nullptr, r.at(w.f1).first_node,
                                          end ? end->first_node : nullptr);
      EXPECT_EQ(q.orbit, p.orbit);
    }
  }
}

TEST_F(probe_walks, OneNodeBetweenANodeAndItsSuccessor) {
  drifts r(true);
  vok::integration_node* body = r.at(4).first_node->next->next;
  ASSERT_EQ(body->node_case, 0);
  tem::probe p = probe_at(start());
  vs::track_node_layout_flag_pr_t12_r(p, state(false), nullptr, nullptr, body, body->next);
  EXPECT_NEAR(p.orbit[0], moved({4}), 1e-15);
  EXPECT_EQ(p.last_node, body);
  vec x = start();
  vs::track_node_layout_flag_spinr_x(*body, x, state(false));
  EXPECT_EQ(x, p.orbit);
}

TEST_F(probe_walks, NodeIndicesTrackTheNodesAsked) {
  struct row {
    int i1, i2;
    double x;
  };
  // body nodes are 3, 8, ..., 48
  const row rows[] = {
      {3, 3, 0},
      {3, 5, moved({1})},
      {5, 2, moved({2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {52, 54, moved({1})},
      {13, 12, all()},
  };
  drifts r(true);
  for (const row& w : rows) {
    tem::probe p = probe_at(start());
    pc::stable_da = false;
    vs::track_node_layout_flag_pr_s12_r(r.L, p, state(false), w.i1, w.i2);
    EXPECT_TRUE(pc::stable_da);
    EXPECT_NEAR(p.orbit[0], w.x, 1e-15) << w.i1 << " " << w.i2;
  }
}

TEST_F(probe_walks, PositionsTrackTheFibresAsked) {
  struct row {
    bool closed;
    std::optional<int> f1, f2;
    double x;
  };
  const row rows[] = {
      {true, 3, std::nullopt, all()},          {true, 3, 3, 0},
      {true, 3, 13, all()},                    {true, 5, 2, moved({5, 6, 7, 8, 9, 10, 1})},
      {true, 1, 21, all(2)},                   {true, 10, 20, all()},
      {false, 3, std::nullopt, moved({3, 4, 5, 6, 7, 8, 9, 10})},
  };
  for (bool way : {true, false}) {
    vs::full_way = way;
    for (const row& w : rows) {
      drifts r(w.closed);
      tem::probe p = probe_at(start());
      vs::track_layout_flag_probe_spin12r(r.L, p, state(false), w.f1, w.f2);
      EXPECT_NEAR(p.orbit[0], w.x, 1e-15) << w.closed << " " << *w.f1 << " " << w.f2.value_or(0) << " " << way;
      vec x = start();
      vs::track_layout_flag_spin12r_x(r.L, x, state(false), w.f1, w.f2);
      EXPECT_NEAR(x[0], w.x, 1e-15) << w.closed << " " << *w.f1 << " " << w.f2.value_or(0) << " " << way;
    }
  }
  // no node layout yet: the by-position forms build it
  vs::full_way = true;
  tracking_line bare(10, true, shape);
  vec x = start();
  vs::track_layout_flag_spin12r_x(bare.L, x, state(false), 3);
  EXPECT_NEAR(x[0], all(), 1e-15);
  ASSERT_NE(bare.L.nodes, nullptr);
  fb::kill_node_layout(bare.L.nodes);
}

TEST_F(probe_walks, PlainStepMovesTheOrbitOnly) {
  drifts r(true);
  tem::probe full = probe_at(start());
  vs::track_node_layout_flag_pr_t12_r(full, state(false), &r.at(1));
  vs::full_way = false;
  tem::probe p = probe_at(start());
  p.spin_as_quaternion = true;
  p.quat.x = {0.5, 0.5, -0.5, 0.5};
  p.spin[1].v = {0, 0.6, 0.8, 0};
  p.clock_count = 1;
  p.clock[1].hands = {0, 0.3, 0.4};
  const tem::probe before = p;
  auto k = state(false);
  k.spin = true;
  k.modulation = true;
  for (vok::integration_node* c = r.at(1).first_node; c != r.at(1).first_node->previous; c = c->next)
    vs::track_node_flag_probe_r(*c, p, k);
  vs::track_node_flag_probe_r(*r.at(1).first_node->previous, p, k);
  EXPECT_EQ(p.orbit, full.orbit);
  EXPECT_EQ(p.quat.x, before.quat.x);
  EXPECT_EQ(p.spin[1].v, before.spin[1].v);
  EXPECT_EQ(p.clock[1].hands, before.clock[1].hands);
}

TEST_F(probe_walks, LossStopsTheWalkAndIsRecorded) {
  const double saved = pc::absolute_aperture;
  pc::absolute_aperture = 0.01;
  for (bool way : {true, false}) {
    vs::full_way = way;
    tracking_line r(5, false, [](family_test::owned_fibre& o, int) { tracking_test::magnet(o, 31, 1.0, 0, 1); });
    vm::make_node_layout(r.L);
    tem::probe p = probe_at({0, 4e-3, 0, 0, 0, 0});
    pc::stable_da = false;
    vs::track_node_layout_flag_pr_t12_r(p, state(false), &r.at(1));
    EXPECT_FALSE(pc::check_stable);
    // the lost flag is set on both routes
    EXPECT_TRUE(p.lost) << way;
    EXPECT_TRUE(pc::stable_da);
    // lost in the third drift: the fourth and fifth not tracked
    EXPECT_NEAR(p.orbit[0], 3 * 4e-3 / std::sqrt(1 - 16e-6), 1e-15);
    if (way) {
      ASSERT_NE(vok::definition::lost_node, nullptr);
      EXPECT_EQ(vok::definition::lost_node->parent_fibre, &r.at(3));
      EXPECT_EQ(vok::definition::lost_fibre, &r.at(3));
      EXPECT_EQ(p.last_node, vok::definition::lost_node);
      EXPECT_EQ(pc::xlost, p.orbit);
    }
    // the next walk starts afresh from where the probe stopped
    tem::probe q = probe_at({0, 1e-3, 0, 0, 0, 0});
    vs::track_node_layout_flag_pr_s12_r(r.L, q, state(false), 1, 6);
    EXPECT_TRUE(pc::check_stable);
    EXPECT_FALSE(q.lost);
    EXPECT_EQ(pc::messagelost, " Aperture has been reset");
    fb::kill_node_layout(r.L.nodes);
    pc::check_stable = true;
  }
  pc::absolute_aperture = saved;
}

TEST_F(probe_walks, MissingInputsAreRefusedWithALine) {
  drifts r(true);
  const vec x0 = start();
  tem::probe p = probe_at(x0);
  testing::internal::CaptureStdout();
  vs::track_node_layout_flag_pr_t12_r(p, state(false));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no start fibre or start node"), std::string::npos) << out;
  EXPECT_EQ(p.orbit, x0);

  tracking_line bare(3, true, shape);
  testing::internal::CaptureStdout();
  vs::track_node_layout_flag_pr_s12_r(bare.L, p, state(false), 1, 3);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no node layout"), std::string::npos) << out;
  EXPECT_EQ(p.orbit, x0);

  vs::full_way = false;
  vec x = x0;
  testing::internal::CaptureStdout();
  vs::track_layout_flag_spin12r_x(r.L, x, state(false));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no start position"), std::string::npos) << out;
  EXPECT_EQ(x, x0);
  vs::full_way = true;

  drifts line(false);
  testing::internal::CaptureStdout();
  vs::track_fill_ref(line.L, x0, 1, state(false));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("open line"), std::string::npos) << out;
  for (vok::integration_node* c = line.L.nodes->start; c != nullptr; c = c->next)
    for (double v : c->ref) EXPECT_EQ(v, 0.0);
}

TEST_F(probe_walks, FillRefStoresTheOrbitAroundEveryNode) {
  drifts r(true);
  const vec x0 = {1e-4, 1e-2, 2e-4, -1e-3, 0, 0};
  vok::fibre* cached = nullptr;
  fb::move_to_p(r.L, cached, 1);  // the layout's position cache set up
  testing::internal::CaptureStdout();
  vs::track_fill_ref(r.L, x0, 4, state(false));
  const std::string out = testing::internal::GetCapturedStdout();
  int records = 0;
  for (char ch : out) records += ch == '\n';
  EXPECT_EQ(records, 3) << out;
  EXPECT_NE(out.find("done"), std::string::npos);
  // behind one node is in front of the next (the first node holds its
  // second visit, one turn on); x and y move as straight lines
  const double pz = std::sqrt(1 - 1e-4 - 1e-6);
  const double turn = std::ldexp(1e-3, 10) - 1e-3;
  vok::integration_node* first = r.at(4).first_node;
  EXPECT_EQ(first->next->ref[1], x0[0]);
  for (vok::integration_node* c = first->next->next;; c = c->next) {
    EXPECT_EQ(c->ref[1], c->previous->ref[3]);
    EXPECT_EQ(c->ref[2], c->previous->ref[4]);
    if (c == first) break;
  }
  EXPECT_NEAR(first->ref[1], x0[0] + turn * 1e-2 / pz, 1e-15);
  EXPECT_NEAR(first->ref[2], x0[2] - turn * 1e-3 / pz, 1e-15);
  EXPECT_EQ(first->ref[3], first->ref[1]);
}

TEST_F(probe_walks, DrawingStepMagnifiesAroundTheReference) {
  drifts r(false);
  fb::allocate_node_frame(r.L);
  vok::integration_node& t = *r.at(1).first_node->next->next;
  *t.a = {0.1, 0.2, 0.3};
  *t.b = {0.1, 0.2, 0.8};
  const vec x = {1e-3, 1e-2, 2e-3, 0, 0, 0};
  const vec ref = {5e-4, 1e-2, 0, 0, 0, 0};
  const double dx = 1e-3 * 1e-2 / std::sqrt(1 - 1e-4);  // the first drift's change of x
  for (double scale : {0.0, 10.0}) {
    vm::three_d_info v;
    vm::alloc_three_d_info(v);
    v.draw_scale = scale;
    v.ray = x;
    v.reference_ray = ref;
    vs::track_node_layout_flag_spin_v(t, v, state(false));
    EXPECT_FALSE(v.ray_lost || v.reference_lost);
    const double m = scale == 0 ? 1 : scale;
    EXPECT_NEAR(v.entrance_point[0], 0.1 + 5e-4 + m * 5e-4, 1e-15);
    EXPECT_NEAR(v.entrance_point[1], 0.2 + m * 2e-3, 1e-15);
    EXPECT_NEAR(v.exit_point[0], 0.1 + 5e-4 + dx + m * 5e-4, 1e-15);
    EXPECT_NEAR(v.ray[0], x[0] + dx, 1e-18);
    EXPECT_EQ(v.body_a, *t.a);
    EXPECT_EQ(v.node_b, *t.b);
  }
  // the node's stored reference orbit in place of the reference ray
  t.ref = {0, 4e-4, 1e-4, 6e-4, 2e-4};
  vm::three_d_info v;
  vm::alloc_three_d_info(v);
  v.draw_scale = 2;
  v.ray = x;
  vs::track_node_layout_flag_spin_v(t, v, state(false), true);
  EXPECT_EQ(v.reference_ray, (vec{6e-4, 0, 2e-4, 0, 0, 0}));
  EXPECT_NEAR(v.entrance_point[0], 0.1 + 4e-4 + 2 * (1e-3 - 4e-4), 1e-15);
  EXPECT_NEAR(v.exit_point[1], 0.2 + 2e-4 + 2 * (2e-3 - 2e-4), 1e-15);
}

TEST_F(probe_walks, SkipCodeLeavesTheProbeAlone) {
  drifts r(true);
  for (int i = 1; i <= 10; ++i) r.own(i).mag.skipvokf = true;
  tem::probe p = probe_at(start());
  p.lost = true;
  vs::track_node_layout_flag_pr_s12_r(r.L, p, state(false), 1, 51);
  EXPECT_EQ(p.orbit, start());
  EXPECT_EQ(p.last_node, nullptr);
  // a backward skip code does not hold a forward fibre
  for (int i = 1; i <= 10; ++i) {
    r.own(i).mag.skipvokf = false;
    r.own(i).mag.skipvokb = true;
  }
  vs::track_node_layout_flag_pr_s12_r(r.L, p, state(false), 1, 51);
  EXPECT_NEAR(p.orbit[0], all(), 1e-15);
}

// Patch nodes with the spin on: the spin patch follows the orbit's patch
// codes (1, 3 at the entrance, 2, 3 at the exit), and the tilt turns the spin
// about the longitudinal axis.
TEST_F(probe_walks, PatchNodesTurnTheSpinByTheTilt) {
  drifts r(true);
  vok::fibre& f = r.at(2);
  auto k = state(false);
  k.spin = true;
  // codes without a geometric patch at that end call no spin patch
  for (short code : {4, 5, 6}) {
    r.own(2).pa.patch = code;
    tem::probe p = probe_at(start());
    p.spin_as_quaternion = true;
    vs::track_node_flag_probe_r(*f.first_node, p, k);
    vs::track_node_flag_probe_r(*f.last_node, p, k);
    EXPECT_EQ(p.quat.x, (std::array<double, 4>{1, 0, 0, 0})) << code;
  }
  // codes 1 and 3 turn the spin at the entrance, 2 and 3 at the exit
  r.own(2).pa.a_ang = vok::point3{0.01, -0.02, 0.03};
  r.own(2).pa.b_ang = vok::point3{-0.02, 0.01, 0.02};
  for (short code : {1, 2, 3}) {
    r.own(2).pa.patch = code;
    tem::probe p = probe_at({});
    p.spin_as_quaternion = true;
    vs::track_node_flag_probe_r(*f.first_node, p, k);
    const bool turned_in = std::fabs(p.quat.x[0] - 1) > 1e-6;
    const tem::probe inside = p;
    vs::track_node_flag_probe_r(*f.last_node, p, k);
    const bool turned_out = std::fabs(p.quat.x[0] - inside.quat.x[0]) > 1e-6;
    EXPECT_EQ(turned_in, code != 2) << code;
    EXPECT_EQ(turned_out, code != 1) << code;
  }
  r.own(2).pa.a_ang.reset();
  r.own(2).pa.b_ang.reset();
  r.own(2).pa.patch = 0;
  const double a = 0.3;
  r.own(2).mag.p->tiltd = a;
  tem::probe v = probe_at(start());
  tem::probe q = probe_at(start());
  q.spin_as_quaternion = true;
  vs::track_node_flag_probe_r(*f.first_node, v, k);
  vs::track_node_flag_probe_r(*f.first_node, q, k);
  // right-handed by -a about z: e1 -> (cos a, -sin a, 0), e2 -> (sin a, cos a, 0)
  EXPECT_NEAR(v.spin[1].v[1], std::cos(a), 1e-15);
  EXPECT_NEAR(v.spin[1].v[2], -std::sin(a), 1e-15);
  EXPECT_NEAR(v.spin[2].v[1], std::sin(a), 1e-15);
  EXPECT_NEAR(v.spin[2].v[2], std::cos(a), 1e-15);
  EXPECT_EQ(v.spin[3].v[3], 1.0);
  EXPECT_NEAR(q.quat.x[0], std::cos(a / 2), 1e-15);
  EXPECT_NEAR(q.quat.x[3], -std::sin(a / 2), 1e-15);
  tem::probe m = q;
  tem::probe_quaternion_to_matrixr(m);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(m.spin[i].v[j], v.spin[i].v[j], 1e-15) << i << j;
  // the exit patch node turns it back
  vs::track_node_flag_probe_r(*f.last_node, v, k);
  vs::track_node_flag_probe_r(*f.last_node, q, k);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(v.spin[i].v[j], i == j ? 1.0 : 0.0, 1e-15);
  EXPECT_NEAR(q.quat.x[0], 1.0, 1e-15);
  EXPECT_NEAR(q.quat.x[3], 0.0, 1e-15);
  EXPECT_NEAR(std::hypot(std::hypot(q.quat.x[0], q.quat.x[1]), std::hypot(q.quat.x[2], q.quat.x[3])), 1.0, 1e-16);
}

TEST_F(probe_walks, PolymorphicWalksAgreeWithTheRealOnes) {
  tracking_line r(6, true, [](family_test::owned_fibre& o, int i) {
    tracking_test::magnet(o, i % 2 ? 31 : 32, 0.5 + 0.1 * i, i % 4 ? 0.3 : -0.25, 3);
  });
  vm::make_node_layout(r.L);
  const vec x0 = {1e-3, -2e-4, 5e-4, 3e-4, 1e-3, 2e-3};
  tem::probe p = probe_at(x0);
  vs::track_node_layout_flag_pr_t12_r(p, state(true), &r.at(2));
  tem::probe_8 q;
  tem::alloc_probe_8(q);
  for (int i = 0; i < 6; ++i) pt::dequaldacon(q.orbit[i], x0[i]);
  vs::track_node_layout_flag_pr_t12_p(q, state(true), &r.at(2));
  vec c{};
  tem::real6real_8(c, q.orbit);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], p.orbit[i], 1e-17) << i;
  EXPECT_GT(std::fabs(p.orbit[0] - x0[0]), 1e-5);
  tem::kill_probe_8(q);
  // the coordinate forms and the node-index form
  std::array<pt::real_8, 6> y;
  for (int i = 0; i < 6; ++i) {
    pt::a_opt(y[i]);
    pt::dequaldacon(y[i], x0[i]);
  }
  vs::track_layout_flag_spin12p_x(r.L, y, state(true), 2);
  tem::real6real_8(c, y);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], p.orbit[i], 1e-17) << i;
  for (int i = 0; i < 6; ++i) pt::dequaldacon(y[i], x0[i]);
  vs::track_layout_flag_spint12p_x(y, state(true), &r.at(2));
  tem::real6real_8(c, y);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], p.orbit[i], 1e-17) << i;
  for (auto& e : y) pt::k_opt(e);
  fb::kill_node_layout(r.L.nodes);
}

using spin_ring = ring_test::TwelveBendRing;

TEST_F(spin_ring, ProbeTurnEqualsFibreTurn) {
  for (bool time : {false, true}) {
    const vec x0 = {1e-3, -2e-4, 5e-4, 3e-4, 1e-3, 2e-3};
    vec by_fibre = x0;
    vok::s_tracking::track_layout_flag_r1(ring(), by_fibre, 1, state(time));
    tem::probe p = probe_at(x0);
    vs::track_node_layout_flag_pr_t12_r(p, state(time), ring().start);
    EXPECT_FALSE(p.lost);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.orbit[i], by_fibre[i], 1e-14) << i << time;
    EXPECT_EQ(p.last_node, ring().start->first_node->previous);
  }
}

// The one-turn map's linear part by the polymorphic walk equals the central
// differences of the real turn.
TEST_F(spin_ring, OneTurnMapMatchesDifferences) {
  auto k = state(true);
  vok::s_status::init_default(k, 1, 0);
  tem::probe_8 q;
  tem::alloc_probe_8(q);
  tem::equal_identity_probe_8(q, 1);
  vs::track_node_layout_flag_pr_t12_p(q, k, ring().start);
  EXPECT_FALSE(q.lost);
  const double h = 1e-7;
  for (int j = 0; j < 6; ++j) {
    vec a{}, b{};
    a[j] = h;
    b[j] = -h;
    tem::probe pa = probe_at(a), pb = probe_at(b);
    vs::track_node_layout_flag_pr_t12_r(pa, k, ring().start);
    vs::track_node_layout_flag_pr_t12_r(pb, k, ring().start);
    std::vector<int> e(6, 0);
    e[static_cast<std::size_t>(j)] = 1;
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(pt::getint(q.orbit[i], e), (pa.orbit[i] - pb.orbit[i]) / (2 * h), 1e-6) << i << j;
  }
  tem::kill_probe_8(q);
}

// On the design orbit of a ring of bends the spin turns about the vertical
// by 2 pi a gamma a turn, behind the momentum for a > 0.
TEST_F(spin_ring, DesignOrbitSpinTurn) {
  const double saved_a = pc::a_particle;
  pc::a_particle = 0.0011659208963;
  const double m = 0.1056583755, p0 = 3.094349662748;
  const double phi = 2 * M_PI * pc::a_particle * std::sqrt(1 + p0 * p0 / (m * m));
  EXPECT_NEAR(phi, 0.2146681, 2e-7);
  auto k = state(false);
  k.spin = true;
  tem::probe q = probe_at({});
  q.spin_as_quaternion = true;
  vs::track_node_layout_flag_pr_t12_r(q, k, ring().start);
  tem::probe v = probe_at({});
  vs::track_node_layout_flag_pr_t12_r(v, k, ring().start);
  EXPECT_FALSE(q.lost || v.lost);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(q.orbit[i], 0.0, 1e-12) << i;
  EXPECT_NEAR(q.quat.x[0], std::cos(phi / 2), 2e-7);
  EXPECT_NEAR(q.quat.x[1], 0.0, 1e-12);
  EXPECT_NEAR(q.quat.x[2], -std::sin(phi / 2), 2e-7);
  EXPECT_NEAR(q.quat.x[3], 0.0, 1e-12);
  EXPECT_NEAR(q.quat.x[0], 0.9942452, 2e-7);
  EXPECT_NEAR(q.quat.x[2], -0.1071281, 2e-7);
  EXPECT_NEAR(v.spin[3].v[1], -0.2130231, 2e-7);
  EXPECT_NEAR(v.spin[3].v[2], 0.0, 1e-12);
  EXPECT_NEAR(v.spin[3].v[3], 0.9770472, 2e-7);
  // both spin paths give the same rotation
  tem::probe_quaternion_to_matrixr(q);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(q.spin[i].v[j], v.spin[i].v[j], 1e-12) << i << j;
  // the turns averaged keep only the vertical
  tem::probe xs = probe_at({}), xst = probe_at({});
  std::array<double, 3> n{};
  vok::vok_spin::stroboscopic_average(ring(), xs, xst, 1, k, 5, 100, n);
  EXPECT_NEAR(n[0], 0.0, 1e-12);
  EXPECT_NEAR(n[1], 1.0, 1e-12);
  EXPECT_NEAR(n[2], 0.0, 1e-12);
  pc::a_particle = saved_a;
}

}  // namespace
