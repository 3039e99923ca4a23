#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/vok/tracking/test_loss_support.hpp"
#include "tests/vok/layouts/ring_case.hpp"
#include "vok/layouts/s_tracking.hpp"

namespace {

namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
using vec = std::array<double, 6>;

using ring_test::TwelveBendRing;

TEST_F(TwelveBendRing, FramesAndDesignOrbitClose) {
  ASSERT_EQ(ring().n.value_or(0), 12);
  const vok::magnet_frame& first = *ring().start->chart->f;
  const vok::magnet_frame& last = *ring().end->chart->f;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR((*last.b)[i], (*first.a)[i], 1e-12) << i;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR((*last.exi)[i][j], (*first.ent)[i][j], 1e-12) << i << j;
  }
  // the ring's circumference is twelve arcs
  double s = 0;
  vok::vok_multiparticle::sum_ds_ac(ring(), s);
  EXPECT_NEAR(s, 12 * ring_test::bend_length, 1e-9);

  for (bool time : {false, true}) {
    ss::internal_state k;
    k.time = time;
    vec x{};
    vok::s_tracking::track_layout_flag_r1(ring(), x, 1, k);
    EXPECT_TRUE(pc::check_stable);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], 0.0, 1e-12) << i << time;
  }
}

TEST_F(TwelveBendRing, TurnByFibreEqualsTurnByNode) {
  for (bool time : {false, true}) {
    ss::internal_state k;
    k.time = time;
    const vec x0 = {1e-3, -2e-4, 5e-4, 3e-4, 1e-3, 2e-3};
    vec by_fibre = x0;
    vok::s_tracking::track_layout_flag_r1(ring(), by_fibre, 1, k);
    vec by_node = x0;
    vok::integration_node* t = ring().nodes->start;
    for (int i = 0; i < *ring().nodes->n; ++i, t = t->next) vok::vok_multiparticle::track_node_singler(*t, by_node, k);
    EXPECT_TRUE(pc::check_stable);
    EXPECT_GT(std::fabs(by_fibre[0] - x0[0]), 1e-5);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(by_node[i], by_fibre[i], 1e-14) << i << time;
  }
}

}  // namespace
