// A kicker by the Taylor library's matrix-kick integrator at its default
// steps, against the circle arc of its uniform field.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* kicker_lattice = R"(
K: kicker, l = 0.5, hkick = 0.02
HK: hkicker, l = 0.5, kick = 0.02
L: line = (K, HK)
use, L
)";

class KickerVokSteps : public single_elements::fixture<KickerVokSteps> {
 public:
  static constexpr const char* lattice_text = kicker_lattice;
  static constexpr const char* folder = "kicker_vok_steps";
};

// The library builds a kicker exact and kicks its field between matrix steps
// with positive weights: second order in the step whatever the integrator
// order. One step of order 4 (Simpson's weights, the drift's correction at
// 1/6 and 5/6 of the step) misses the arc's x by (1/72) l^2 (g'(l) - g'(0)),
// g' = (theta / l) / pz^3 - theta / l for the slope's excess over px:
// L theta^3 / 48 for small theta. Its path is the exact drift's at those two
// slopes, half the length each, less the staircase of the uniform force's
// expanded path, l theta^2 / 72, which the step takes off. z is the path's
// lag behind the reference's l.
TEST_F(KickerVokSteps, DefaultStepsMissTheArcByTheSchemesLeadingTerm) {
  for (const char* name : {"K", "HK"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    const double len = e.value[l], th = 0.02, pz = std::sqrt(1 - th * th);
    ASSERT_EQ(e.vok_integration_type, matrix_kick);
    ASSERT_EQ(e.value[integrator_order], 4);
    ASSERT_EQ(e.value[num_steps], 1);
    const coord_struct end = fixture::track(e, symp_lie_vok, {0, 0, 0, 0, 0, 0}, {0, 0, 1});
    const double want_x = len * (1 - pz) / th;
    const double lead_x = len * len / 72 * (th / len) * (1 / (pz * pz * pz) - 1);
    const auto drift_rate = [&](double slope) { return 1 / std::sqrt(1 - slope * slope); };
    const double path = len / 2 * (drift_rate(th / 6) + drift_rate(5 * th / 6)) - len * th * th / 72;
    EXPECT_NEAR(end.vec[1], th, 1e-15);
    EXPECT_NEAR(end.vec[0] - want_x, lead_x, 0.001 * lead_x);
    EXPECT_NEAR(end.vec[4], len - path, 1e-15);
  }
}

}  // namespace
