#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "tests/vok/layouts/family_fixture.hpp"
#include "vok/layouts/vok_multiparticle.hpp"

namespace {

namespace vm = vok::vok_multiparticle;
namespace fb = vok::s_fibre_bundle;
using family_test::line;

// Magnet of fibre i: kind, length, steps, direction.
void shape(line& r, int i, int kind, double l, int nst, int dir = 1) {
  family_test::owned_fibre& o = r.own(i);
  o.mag.kind = kind;
  o.mag.l = l;
  o.mag.p->ld = l;
  o.mag.p->nst = nst;
  o.dir = dir;
}

std::vector<vok::integration_node*> nodes(const vok::node_layout& L) {
  std::vector<vok::integration_node*> v;
  vok::integration_node* t = L.start;
  for (int k = 0; k < *L.n; ++k, t = t->next) v.push_back(t);
  return v;
}

TEST(NodeLayout, DriftOfTwoStepsGivesSixNodesInOrder) {
  line r(1);
  shape(r, 1, 31, 2.0, 2);
  vm::make_node_layout(r.L);
  ASSERT_NE(r.L.nodes, nullptr);
  const auto v = nodes(*r.L.nodes);
  ASSERT_EQ(v.size(), 6u);
  const int cases[] = {-1, 1, 0, 0, 2, -2};
  const double s3[] = {0, 0, 1, 2, 2, 2};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(v[k]->node_case, cases[k]);
    EXPECT_EQ(v[k]->index_in_fibre, k + 1);
    EXPECT_EQ(v[k]->pos, k + 1);
    EXPECT_EQ(v[k]->parent_fibre, &r.at(1));
    EXPECT_EQ(v[k]->parent_node_layout, r.L.nodes);
    EXPECT_DOUBLE_EQ(v[k]->s[3], s3[k]);
  }
  EXPECT_EQ(r.at(1).first_node, v[0]);
  EXPECT_EQ(r.at(1).last_node, v[5]);
  EXPECT_EQ(r.at(1).middle_node, v[2]);
  EXPECT_EQ(v[5]->next, nullptr);
  EXPECT_EQ(vm::case_name[0 + vm::case_offset], "A STEP OF INTEGRATION BODY ");
  fb::kill_node_layout(r.L.nodes);
}

TEST(NodeLayout, OddStepsPutTheMiddleAtTheEntrancePatch) {
  line r(1);
  shape(r, 1, 31, 3.0, 3);
  vm::make_node_layout(r.L);
  EXPECT_EQ(*r.L.nodes->n, 7);
  EXPECT_EQ(r.at(1).middle_node, r.at(1).first_node);
  fb::kill_node_layout(r.L.nodes);
}

TEST(NodeLayout, BackwardMagnetRunsItsInnerPositionDown) {
  line r(2);
  shape(r, 1, 31, 2.0, 1);
  shape(r, 2, 31, 1.0, 4, -1);
  vm::make_node_layout(r.L);
  const vok::integration_node& first_body = *r.at(2).first_node->next->next;
  EXPECT_EQ(first_body.node_case, 0);
  EXPECT_DOUBLE_EQ(first_body.s[2], 0.75);
  EXPECT_DOUBLE_EQ(first_body.s[4], -0.25);
  EXPECT_DOUBLE_EQ(first_body.s[3], 2.25);
  EXPECT_DOUBLE_EQ(r.at(2).first_node->s[2], 1.0);  // start value of a backward magnet
  EXPECT_DOUBLE_EQ(r.L.nodes->end->s[3], 3.0);
  fb::kill_node_layout(r.L.nodes);
}

// A straight bend of curvature 1/10 and angle 0.2 entered at half its angle:
// its ideal length is the arc 10 x 0.2 whatever the step count.
TEST(NodeLayout, StraightBendIdealLengthFollowsTheArc) {
  const double rho = 10, theta = 0.2;
  for (int nst = 1; nst <= 7; ++nst) {
    line r(1);
    shape(r, 1, 46, 2 * rho * std::sin(theta / 2), nst);
    vok::magnet_chart& p = *r.own(1).mag.p;
    p.b0 = 1 / rho;
    p.edge.allocated = true;
    p.edge.v = {theta / 2, theta / 2};
    vm::make_node_layout(r.L);
    double sum = 0;
    for (auto* t : nodes(*r.L.nodes)) {
      sum += t->ds_ac;
      EXPECT_EQ(t->curved_body, 0);
    }
    EXPECT_NEAR(sum, 2.0, 1e-12) << nst;
    EXPECT_NEAR(r.L.nodes->end->s[1], 2.0, 1e-12);
    EXPECT_NEAR(r.L.nodes->end->s[3], 2 * rho * std::sin(theta / 2), 1e-14);
    fb::kill_node_layout(r.L.nodes);
  }
}

TEST(NodeLayout, ClosedLayoutGivesARingAndRebuildsAfresh) {
  line r(2, true);
  shape(r, 1, 31, 1.0, 1);
  shape(r, 2, 32, 1.0, 2);
  r.own(2).mag.p->b0 = 0.1;
  vm::make_node_layout(r.L);
  vok::node_layout* first = r.L.nodes;
  const int index = *first->index;
  EXPECT_TRUE(*first->closed);
  EXPECT_EQ(first->end->next, first->start);
  EXPECT_EQ(first->start->previous, first->end);
  EXPECT_EQ(*first->n, 5 + 6);
  EXPECT_EQ(r.at(2).first_node->curved_body, 1);
  EXPECT_EQ(r.at(1).first_node->curved_body, 0);
  vm::make_node_layout(r.L);
  EXPECT_GT(*r.L.nodes->index, index);
  EXPECT_EQ(*r.L.nodes->n, 11);
  fb::kill_node_layout(r.L.nodes);
}

TEST(NodeLayout, StatisticsPrintBothLengths) {
  line r(1);
  shape(r, 1, 31, 2.0, 2);
  r.own(1).mag.p->ld = 2.5;
  vm::make_node_layout(r.L);
  testing::internal::CaptureStdout();
  vm::stat_node_layout(*r.L.nodes);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("NUMBER OF THIN OBJECTS :"), std::string::npos) << out;
  EXPECT_NE(out.find("2.5"), std::string::npos) << out;
  fb::kill_node_layout(r.L.nodes);
}

TEST(NodeLayoutDeathTest, MarkerOfTwoStepsStops) {
  auto run = [] {
    dup2(2, 1);
    line r(1);
    shape(r, 1, 30, 0.0, 2);
    vm::make_node_layout(r.L);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "MARKER SHOULD HAVE NST=1[^\n]*\n[^\n]*WILL OCCUR[^\n]*\n[ \n]*STOP 500");
}

TEST(NodeLayout, DrawingRecordStartsAtItsDefaults) {
  vm::three_d_info v;
  v.draw_scale = 3;
  v.ray[0] = 1;
  vm::alloc_three_d_info(v);
  EXPECT_EQ(v.draw_scale, 1.0);
  EXPECT_EQ(v.ray[0], 0.0);
  EXPECT_EQ(v.size[1], 0.1);
  EXPECT_EQ(v.node_exi, vok::global_frame);
}

}  // namespace
