// The saved steps of a track run in the body's own s, from the entrance face:
// through a forward element from 0 to l, through a reversed one (met from its
// exit) and backwards through a forward one from l to 0, by every method that
// saves steps.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

#include "kesp/code/track_records.hpp"
#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* record_lattice = R"(
Q: quadrupole, l = 0.3, k1 = 0.5
B: sbend, l = 1.46, angle = 0.205, fringe_type = none
SOL: solenoid, l = 1, ks = 0.2
RQ: quadrupole, l = 0.3, k1 = 0.5
RB: sbend, l = 1.46, angle = 0.205, fringe_type = none
RSOL: solenoid, l = 1, ks = 0.2
D: drift, l = 0.5
L: line = (Q, B, SOL, D, --RQ, --RB, --RSOL)
use, L
)";

class TrackRecordBodyS : public single_elements::fixture<TrackRecordBodyS> {
 public:
  static constexpr const char* lattice_text = record_lattice;
  static constexpr const char* folder = "track_record_body_s";
};

constexpr std::array<int, 12> methods = {kesp_standard, runge_kutta, fixed_step_runge_kutta, time_runge_kutta,
                                         fixed_step_time_runge_kutta, taylor, symp_lie_vok, symp_map, linear,
                                         boris, mad, symp_lie_kesp};

TEST_F(TrackRecordBodyS, StepsRunInTheBodysOwnS) {
  int compared = 0;
  for (const char* name : {"Q", "B", "SOL", "RQ", "RB", "RSOL"}) {
    ele_struct& e = ele(name);
    const double len = e.value[l];
    for (const int direction : {1, -1}) {
      for (const int method : methods) {
        if (!valid_tracking_method(e, species(), method)) continue;
        SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[method]) + ", direction " +
                     std::to_string(direction));
        coord_struct in, out;
        init_coord(in, std::array<double, 6>{1e-3, 1e-4, -5e-4, 2e-4, 0, 1e-3}, &e,
                   direction == 1 ? upstream_end : downstream_end, species(), direction);
        if (method == linear) {
          coord_struct zero;
          init_coord(zero, std::array<double, 6>{}, &e, upstream_end, species());
          make_mat6(e, param(), &zero);
        }
        const int own = e.tracking_method;
        e.tracking_method = method;
        track_struct steps;
        track1(in, e, param(), out, &steps);
        e.tracking_method = own;
        ASSERT_EQ(out.state, alive);
        // symp_lie_kesp saves the end of each step (a wiggler its entrance
        // too), the others the entrance first.
        const bool steps_only = method == symp_lie_kesp;
        EXPECT_GE(steps.n_pt, steps_only ? 0 : 1);
        if (steps.n_pt < 0) continue;
        const bool from_entrance = e.orientation * direction == 1;
        const double first = steps.pt[0].s_body;
        const double last = steps.pt[static_cast<std::size_t>(steps.n_pt)].s_body;
        if (!steps_only) {
          EXPECT_NEAR(first, from_entrance ? 0 : len, 1e-9);
        }
        EXPECT_NEAR(last, from_entrance ? len : 0, 1e-9);
        for (int i = 1; i <= steps.n_pt; ++i) {
          const double ds = steps.pt[static_cast<std::size_t>(i)].s_body - steps.pt[static_cast<std::size_t>(i - 1)].s_body;
          EXPECT_GE(from_entrance ? ds : -ds, -1e-12) << "step " << i;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 50);
}

}  // namespace
