// A particle far off the axis, with next to no momentum left, or with a
// coordinate that is not a number, is lost at the element and the run goes
// on: each case here once ended the program (a Bessel series of a field map
// without convergence, GSL's overflow of I_0 far out in a map, an RF clock
// asked for a particle the cavity had stopped) or carried a NaN out of the
// element alive. After each loss the same element tracks an ordinary start
// to the last bit as before, so no flag of a loss is left behind.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class FarOffParticles : public single_elements::fixture<FarOffParticles> {
 public:
  static constexpr const char* lattice_text = R"(
EMC: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 1, harmonic = 0, dz = 0.25, b_coef_re = (0.2, 0.1)}
QMAP: quadrupole, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 2, harmonic = 0, dz = 0.25, b_coef_re = (0.2, 0.1)}
RF: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8
D: drift, l = 0.5
Q: quadrupole, l = 0.3, k1 = 0.5
ACK: ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}
L: line = (EMC, QMAP, RF, D, Q, ACK, --EMC, --QMAP, --RF, --ACK)
use, L
)";
  static constexpr const char* folder = "far_off_particles";
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct far_case {
  const char* ele;
  int orientation;
  int method;
  std::array<double, 6> start;
  bool not_a_number;     // lost as such, state `lost`
  bool may_pass = false;  // a body whose orbit takes no field there: alive and finite, or lost
};

TEST_F(FarOffParticles, IsLostAtTheElementAndTheRunGoesOn) {
  const std::vector<far_case> cases = {
      // The map's Bessel series by the Taylor library, x 0.5 m, px 0.99.
      {"EMC", 1, symp_lie_vok, {0.5, 0.99, 0, 0, 0, 0}, false},
      {"EMC", -1, symp_lie_vok, {0.5, 0.99, 0, 0, 0, 0}, false},
      {"QMAP", 1, symp_lie_vok, {0.5, 0.99, 0, 0, 0, 0}, false},
      {"EMC", 1, symp_lie_vok, {1e-3, 0, 0, 0, 0, -0.9999999}, false},
      // I_0 of the map's field 30 m out overflows.
      {"EMC", 1, time_runge_kutta, {30, 0, 0, 0, 0, 0}, false},
      {"QMAP", -1, time_runge_kutta, {30, 0, 0, 0, 0, 0}, false},
      // The cavity's field 30 m out takes the whole energy (the standard's
      // spin integral meets that field though its orbit does not).
      {"RF", 1, kesp_standard, {30, 0, 0, 0, 0, 0}, false, true},
      {"RF", 1, runge_kutta, {30, 0, 0, 0, 0, 0}, false},
      {"RF", 1, boris, {30, 0, 0, 0, 0, 0}, false},
      {"RF", 1, mad, {30, 0, 0, 0, 0, 0}, false, true},
      {"RF", -1, symp_map, {30, 0, 0, 0, 0, 0}, false, true},
      // Next to no momentum: the spin integral's chord of the energy falls
      // to the rest mass inside.
      {"RF", -1, kesp_standard, {1e-3, 0, 0, 0, 0, -0.9999999}, false, true},
      {"RF", -1, mad, {1e-3, 0, 0, 0, 0, -0.9999999}, false, true},
      // The spin integral halves a half of a kicker whose orbit it cannot
      // follow: the half's halves read the kicker's frequency list.
      {"ACK", 1, kesp_standard, {0.5, 0.99, 0, 0, 0, 0}, false, true},
      {"ACK", -1, kesp_standard, {0, 0.7, 0, 0.7, 0, 0}, false, true},
      // Not a number, at the entrance.
      {"EMC", 1, runge_kutta, {nan, 0, 0, 0, 0, 0}, true},
      {"EMC", 1, boris, {nan, 0, 0, 0, 0, 0}, true},
      {"EMC", 1, symp_lie_vok, {nan, 0, 0, 0, 0, 0}, true},
      {"D", 1, kesp_standard, {0, 0, nan, 0, 0, 0}, true},
      {"Q", 1, taylor, {0, 0, 0, 0, nan, 0}, true},
      {"Q", 1, symp_lie_vok, {0, 0, 0, 0, nan, 0}, true},
      {"Q", 1, runge_kutta, {0, 0, 0, 0, nan, 0}, true},
      {"Q", 1, kesp_standard, {0, 0, 0, 0, 0, nan}, true},
      {"Q", 1, mad, {0, nan, 0, 0, 0, 0}, true},
  };
  const bool saved = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  for (const far_case& c : cases) {
    ele_struct& e = ele_of(c.ele, c.orientation);
    const std::string what = std::string(c.orientation < 0 ? "--" : "") + c.ele + " by " +
                             std::string(tracking_method_name[c.method]);
    ASSERT_TRUE(valid_tracking_method(e, species(), c.method)) << what;
    const std::array<double, 6> near = {1e-3, 1e-4, -5e-4, 2e-4, 0, 1e-3};
    const coord_struct before = track(e, c.method, near, {0, 0, 1});
    const coord_struct far = track(e, c.method, c.start, {0, 0, 1});
    if (c.may_pass && far.state == alive) {
      for (double v : far.vec) EXPECT_TRUE(std::isfinite(v)) << what;
      for (double v : far.spin) EXPECT_TRUE(std::isfinite(v)) << what;
    } else {
      EXPECT_NE(far.state, alive) << what;
    }
    if (c.not_a_number) {
      EXPECT_EQ(far.state, lost) << what;
    }
    const coord_struct after = track(e, c.method, near, {0, 0, 1});
    ASSERT_EQ(before.state, alive) << what;
    EXPECT_EQ(after.state, alive) << what;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(after.vec[i], before.vec[i]) << what << " " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after.spin[i], before.spin[i]) << what << " spin " << i;
  }
  kesp_com.spin_tracking_on = saved;
}

// A particle lost from a finite start is recorded where its numbers last
// held, at the element's entrance with its start's coordinates, spin and
// time, whatever ran past a double inside (a field's overflow 30 m out, a
// spin turned by it, a step at rest): a loss file takes no NaN.
TEST_F(FarOffParticles, LostFromFiniteStartKeepsFiniteEntrance) {
  struct lost_case {
    const char* ele;
    int orientation;
    int method;
    std::array<double, 6> start;
  };
  const std::vector<lost_case> cases = {
      {"EMC", 1, time_runge_kutta, {30, 0, 0, 0, 0, 0}},
      {"EMC", -1, fixed_step_time_runge_kutta, {30, 0, 0, 0, 0, 0}},
      {"QMAP", -1, boris, {30, 0, 0, 0, 0, 0}},
      {"RF", 1, kesp_standard, {0.5, 0.99, 0, 0, 0, 0}},
      {"RF", -1, kesp_standard, {1e-3, 0, 0, 0, 0, -0.9999999}},
      {"RF", 1, linear, {30, 0, 0, 0, 0, 0}},
      {"RF", 1, symp_map, {30, 0, 0, 0, 0, 0}},
      {"RF", 1, mad, {0, 0, 0, 0, 0, -1 + 1e-15}},
      {"RF", 1, time_runge_kutta, {1e-3, 0, 0, 0, 0.2, -1 + 1e-12}},
  };
  const bool saved = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0, 0.6, 0.8};
  for (const lost_case& c : cases) {
    ele_struct& e = ele_of(c.ele, c.orientation);
    const std::string what = std::string(c.orientation < 0 ? "--" : "") + c.ele + " by " +
                             std::string(tracking_method_name[c.method]) + " from x " + std::to_string(c.start[0]) +
                             " pz " + std::to_string(c.start[5]);
    ASSERT_TRUE(valid_tracking_method(e, species(), c.method)) << what;
    coord_struct start;
    init_coord(start, c.start, &e, upstream_end, species());
    const coord_struct end = track(e, c.method, c.start, spin);
    EXPECT_NE(end.state, alive) << what;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(end.vec[i], c.start[i]) << what << " " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(end.spin[i], spin[i]) << what << " spin " << i;
    EXPECT_EQ(end.t, start.t) << what;
    EXPECT_EQ(end.s, e.s_start) << what;
    EXPECT_EQ(end.location, upstream_end) << what;
    EXPECT_EQ(end.ix_ele, e.ix_ele) << what;
  }
  kesp_com.spin_tracking_on = saved;
}

}  // namespace
