// The spin through a field map's body by the library (symp_lie_vok, taylor)
// against refined runge_kutta. The field changes along each step: by half
// turns at the step's ends (the trapezoid) the spin missed h^2 / 12 of the
// precession's change over the body, W'(L) - W'(0), at any orbit order.
// Through 1 m of 0.5 T at kz = pi with phi_z 0.3 that was 7.7e-5 rad at the
// default steps, the orbit within 2e-11 m at the sixth order. At order 2
// each step now takes the fourth-order Magnus step at its two Gauss points,
// their states on the cubic through the step's ends: the quadrature's
// h^4 / 4320 of W'''(L) - W'''(0) is what is left. (At orders 4 and 6 the
// spin turns at the orbit's kicks, of the orbit's order.)

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class VokMapSpinField : public single_elements::spinning_twins<VokMapSpinField> {
 public:
  static constexpr const char* lattice_text = R"(
PZ: em_field, l = 1, integrator_order = 2, field_calc = fieldmap, cartesian_map = {field_type = magnetic,
    term = {0.5, 0, 3.141592653589793, 3.141592653589793, 0, 0, 0.3, y}}
PZ_2: PZ
L: line = (PZ, PZ_2, --PZ, --PZ_2)
use, L
)";
  static constexpr const char* folder = "vok_map_spin_field";
};

// On the midplane the field is B_y cos(kz s + phi_z) alone and the spin turns
// about y by (1 + a gamma) times it: the closed form of the quadrature's
// remainder holds the turn, well below the trapezoid's.
TEST_F(VokMapSpinField, AMapTurnsTheSpinWithinTheGaussRuleOfItsSteps) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  const double kz = std::numbers::pi, phase = 0.3;
  for (const int orientation : {1, -1})
    for (const int particle : {species(), static_cast<int>(sim_utils::muon)}) {
      ele_struct& e = ele_of("PZ", orientation);
      const double h = e.value[ds_step];
      const double w = (1 + a_gamma_at(e)) * 299792458.0 * 0.5 / e.value[p0c];
      // |W'''(L) - W'''(0)| = w kz^3 |sin(kz L + phi) - sin(phi)|
      const double change = w * std::pow(kz, 3) * std::abs(std::sin(kz * e.value[l] + phase) - std::sin(phase));
      const double gauss = std::pow(h, 4) / 4320 * change;
      const double trapezoid = h * h / 12 * change / (kz * kz);
      const coord_struct rk = track_refined(e, {0, 0, 0, 0, 0, 0}, spin0, particle);
      ASSERT_EQ(rk.state, alive);
      // the turn is far above what is compared
      EXPECT_GT(std::abs(rk.spin[0] - spin0[0]), 50 * trapezoid);
      for (const int method : {symp_lie_vok, taylor}) {
        if (method == taylor && particle != species()) continue;
        SCOPED_TRACE(std::string(orientation < 0 ? "reversed" : "forward") +
                     (particle == species() ? " mu+" : " mu-") + " by " + std::to_string(method));
        const coord_struct a = track(e, method, {0, 0, 0, 0, 0, 0}, spin0, particle);
        ASSERT_EQ(a.state, alive);
        // the angle about y between the two
        const double angle = std::atan2(a.spin[0] * rk.spin[2] - a.spin[2] * rk.spin[0],
                                        a.spin[0] * rk.spin[0] + a.spin[2] * rk.spin[2]);
        EXPECT_LT(std::abs(angle), 1.2 * gauss + 1e-12);
        EXPECT_NEAR(a.spin[1], rk.spin[1], 1e-12);
      }
    }
}

// Off the midplane B_x and B_s turn the spin too: its error falls at the
// fourth order, a sixteenth at half the steps.
TEST_F(VokMapSpinField, OffTheMidplaneTheSpinFallsAtTheFourthOrder) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  const std::array<double, 6> v = {1e-3, 2e-4, 5e-3, -5e-5, 2e-4, 1e-3};
  for (const int orientation : {1, -1})
    for (const int particle : {species(), static_cast<int>(sim_utils::muon)}) {
      SCOPED_TRACE(std::string(orientation < 0 ? "reversed" : "forward") + (particle == species() ? " mu+" : " mu-"));
      ele_struct& e = ele_of("PZ", orientation);
      ele_struct& twin = ele_of("PZ_2", orientation);
      const coord_struct rk = track_refined(e, v, spin0, particle);
      const coord_struct a = track(e, symp_lie_vok, v, spin0, particle);
      const coord_struct b = track(twin, symp_lie_vok, v, spin0, particle);
      ASSERT_EQ(a.state, alive);
      ASSERT_EQ(b.state, alive);
      double at_h = 0, at_half = 0;
      for (int i = 0; i < 3; ++i) {
        at_h += std::pow(a.spin[i] - rk.spin[i], 2);
        at_half += std::pow(b.spin[i] - rk.spin[i], 2);
      }
      EXPECT_GT(std::sqrt(at_h), 1e-9);
      EXPECT_LT(std::sqrt(at_half), std::sqrt(at_h) / 12);
    }
}

}  // namespace
