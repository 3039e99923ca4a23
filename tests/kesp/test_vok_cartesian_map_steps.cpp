// Cartesian magnetic maps by the library at its default steps, against
// runge_kutta (refined). An em_field's map is scaled by its field_scale (the
// library took the wiggler's polarity, which an em_field has not: it ran the
// map as a drift, 2.2e-3 m off in x). Its steps are a twentieth of the map's
// shortest wave along s, as a model wiggler's tenth of a pole: at the
// default 0.2 m a step of a whole 0.2 m period saw the field uniform (2.4e-2
// m off in x). The body's steps kick at their middles, the midpoint rule of
// a wave cos(kz s): each step's kick is off by (kz ds)^2 / 24 of itself.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Cut inside their fields: a 1.5-wave em_field whose map starts 0.1 m before
// it, a 5-period wiggler cut at a quarter period, and the 5 periods whole.
constexpr const char* lattice_text_ = R"(
XW: em_field, l = 0.5, field_calc = fieldmap, cartesian_map = {field_type = magnetic, r0 = (0, 0, -0.1),
    term = {0.5, 0, 10, 10, 0, 0, 0, y}}
WS: wiggler, l = 1, field_calc = fieldmap, cartesian_map = {field_type = magnetic, r0 = (0, 0, -0.05),
    term = {0.5, 0, 31.41592653589793, 31.41592653589793, 0, 0, 0, y}}
WG: em_field, l = 1, field_calc = fieldmap, cartesian_map = {field_type = magnetic, field_scale = 2,
    term = {0.25, 0, 31.41592653589793, 31.41592653589793, 0, 0, 0, y}}
D: drift, l = 0.1
L: line = (XW, D, WS, D, WG, D, --XW, D, --WS, D, --WG)
use, L
)";

class VokCartesianMapSteps : public single_elements::fixture<VokCartesianMapSteps> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "vok_cartesian_map_steps";
};

TEST_F(VokCartesianMapSteps, TheLibraryMeetsRungeKuttaWithinTheMidpointRuleOfItsSteps) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  struct map_case {
    std::string name;
    double kz;
  };
  for (const map_case& c : {map_case{"XW", 10}, map_case{"WS", 31.41592653589793}, map_case{"WG", 31.41592653589793}}) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(c.name, orientation);
      const double ds = e.value[ds_step];
      // a twentieth of the wave
      EXPECT_LE(ds, 2 * std::numbers::pi / c.kz / 20 * (1 + 1e-12)) << c.name;
      const double rule = std::pow(c.kz * ds, 2) / 24;
      for (const std::array<double, 6>& v : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                             std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3}}) {
        const coord_struct rk = track(e, runge_kutta, v, spin);
        ASSERT_EQ(rk.state, alive);
        // The field's largest kick in a half wave of 0.5 T, 2 g / kz (g = c B /
        // p0c), the most its slopes stray, L times that its place; the spin's
        // turn is (1 + a gamma) times the kick. The rule holds each step's share.
        const double kick = 2 * (299792458.0 * 0.5 / e.value[p0c]) / c.kz;
        const double len = e.value[l];
        const std::array<double, 4> stray = {len * kick, kick, len * kick, kick};
        const double turn = (1 + a_gamma_at(e)) * kick;
        for (int method : {symp_lie_vok, taylor}) {
          SCOPED_TRACE(c.name + (orientation == 1 ? "" : " reversed") + " by " + std::to_string(method) + " at x " +
                       std::to_string(v[0]));
          const coord_struct end = track(e, method, v, spin);
          ASSERT_EQ(end.state, alive);
          // The field has its strength: it moved the orbit by far more than the rule.
          if (v[0] == 0 && c.name != "WG") { EXPECT_GT(std::abs(rk.vec[0]), 1e-4); }
          for (int i = 0; i < 4; ++i) EXPECT_NEAR(end.vec[i], rk.vec[i], rule * stray[i] + 1e-9) << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], rk.spin[i], rule * turn + 1e-9) << i;
        }
      }
    }
  }
}

}  // namespace
