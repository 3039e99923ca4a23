#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <tuple>

#include "tests/vok/layouts/ring_case.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

namespace vs = vok::vok_spin;
namespace tem = vok::tree_element_module;
using vec = std::array<double, 6>;

// The real walk keeps the precession of one step's end for the next step's
// start: the turn must come out bit for bit as node by node, where nothing is
// kept, for either spin form, with and without time, and with radiation
// moving the orbit between the two.
class SpinMemo : public ring_test::TwelveBendRing,
                 public testing::WithParamInterface<std::tuple<bool, bool, bool>> {};

TEST_P(SpinMemo, WalkEqualsNodeByNodeBitForBit) {
  const auto [quaternion, time, radiation] = GetParam();
  const double saved_a = vok::precision_constants::a_particle;
  vok::precision_constants::a_particle = 0.0011659208963;
  auto k = tracking_test::state(time);
  k.spin = true;
  k.radiation = radiation;
  const vec x0 = {1e-3, -2e-4, 5e-4, 3e-4, 1e-3, 2e-3};
  tem::probe a, b;
  tem::equal_probe_real6(a, x0);
  a.spin_as_quaternion = quaternion;
  if (!quaternion) {
    a.spin[1].v[1] = 0.6;
    a.spin[1].v[2] = 0;
    a.spin[1].v[3] = 0.8;
  }
  b = a;
  vs::track_node_layout_flag_pr_t12_r(a, k, ring().start);
  vok::integration_node* c = ring().start->first_node;
  do {
    vs::track_node_flag_probe_r(*c, b, k);
    c = c->next;
  } while (c != ring().start->first_node);
  EXPECT_FALSE(a.lost);
  EXPECT_EQ(a.orbit, b.orbit);
  EXPECT_EQ(a.quat.x, b.quat.x);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(a.spin[i].v, b.spin[i].v) << i;
  // the spin did turn
  if (quaternion) { EXPECT_LT(a.quat.x[0], 0.999); }
  else EXPECT_GT(std::abs(a.spin[1].v[1] - 0.6), 1e-3);
  vok::precision_constants::a_particle = saved_a;
}

INSTANTIATE_TEST_SUITE_P(Forms, SpinMemo, testing::Combine(testing::Bool(), testing::Bool(), testing::Bool()));

}  // namespace
