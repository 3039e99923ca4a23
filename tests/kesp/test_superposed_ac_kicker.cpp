// An ac_kicker with a marker superposed in it: its super slaves hold no time
// dependence of their own and are tracked by their lord's, so the lattice
// is taken. A list of one component of no frequency is a steady amplitude
// cos(2 pi phi): through the slaves in turn the kick is that times the kick,
// and the path that of a uniform field, by the standard method and
// runge_kutta, both orientations.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class SuperposedAcKicker : public single_elements::fixture<SuperposedAcKicker> {
 public:
  static constexpr const char* lattice_text = R"(
ACK: ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(0, 1, 0.125)}
ACF: ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}
AS: ACK
AR: ACK
AF: ACF
MS: marker, superimpose, ref = AS, offset = 0.05
MR: marker, superimpose, ref = AR, offset = 0.05
MF: marker, superimpose, ref = AF, offset = -0.02
D: drift, l = 0.1
L: line = (ACK, D, AS, D, --AR, D, AF, D)
use, L
)";
  static constexpr const char* folder = "superposed_ac_kicker";

 protected:
  static std::vector<ele_struct*> slaves_of(const std::string& host) {
    std::vector<ele_struct*> out;
    branch_struct& b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].slave_status == super_slave && pointer_to_lord(b.ele[i], 1)->name == host) out.push_back(&b.ele[i]);
    return out;
  }
};

TEST_F(SuperposedAcKicker, ItsSlavesKickByTheLordsTimeDependence) {
  ASSERT_EQ(slaves_of("AF").size(), 2u);
  const double amp = std::cos(sim_utils::twopi * 0.125), len = 0.3;
  const std::array<double, 6> start = {1e-3, 0, -2e-3, 0, 0, 0};
  for (const char* host : {"AS", "AR"}) {
    const std::vector<ele_struct*> slaves = slaves_of(host);
    ASSERT_EQ(slaves.size(), 2u) << host;
    // The kick of a reversed kicker is flipped with its field.
    const double a = slaves[0]->orientation * amp * 1e-3, b = slaves[0]->orientation * amp * 5e-4;
    // A uniform field's path: x' = p_x / p_s with p_x = a s / L, to third
    // order; a body that kicks at its middle (or its slaves') runs up to
    // a L (a^2 + b^2) / 8 from it.
    const double lean = std::abs(a) * len * (a * a + b * b) / 8;
    const std::array<double, 2> exact = {start[0] + a * len / 2 + a * (a * a + b * b) * len / 8,
                                         start[2] + b * len / 2 + b * (a * a + b * b) * len / 8};
    for (const int method : {kesp_standard, runge_kutta}) {
      coord_struct orb;
      init_coord(orb, start, slaves[0], upstream_end, species());
      for (ele_struct* s : slaves) orb = track_from(*s, method, orb);
      ASSERT_EQ(orb.state, alive) << host;
      EXPECT_NEAR(orb.vec[1], a, 1e-15) << host << " " << method;
      EXPECT_NEAR(orb.vec[3], b, 1e-15) << host << " " << method;
      EXPECT_NEAR(orb.vec[0], exact[0], lean + 1e-15) << host << " " << method;
      EXPECT_NEAR(orb.vec[2], exact[1], lean + 1e-15) << host << " " << method;
    }
  }
}

}  // namespace
