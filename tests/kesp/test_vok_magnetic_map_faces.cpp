// A cylindrical map of a uniform B_z = 1 T, cut inside its field (its origin
// 0.1 m before the element) and not. The field ends at the faces: no step of
// B_s there, for the orbit or the spin, as runge_kutta takes it. The library
// turned the spin at its faces about s by its magnetic scalar potential
// there, -B_z z from the entrance: at the exit that undid the body's whole
// turn, 0.049 rad (2.7e-2 in the spin's x).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* lattice_text_ = R"(
CS: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 0, harmonic = 0, r0 = (0, 0, -0.1),
    dz = 0.5, b_coef_re = (0, 0), b_coef_im = (-1, 0)}
CA: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 0, harmonic = 0, dz = 0.5,
    b_coef_re = (0, 0), b_coef_im = (-1, 0)}
D: drift, l = 0.1
L: line = (CS, D, CA, D, --CS, D, --CA)
use, L
)";

class VokMagneticMapFaces : public single_elements::fixture<VokMagneticMapFaces> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "vok_magnetic_map_faces";
};

// On the axis the spin turns about s by (1 + a) q B_z l / p, forward and
// reversed, whatever the map's origin. Each is held to 1e-9 of
// runge_kutta's (refined), which meets the closed form on the axis.
TEST_F(VokMagneticMapFaces, TheSpinTurnsInTheBodyAloneAsRungeKutta) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (const char* name : {"CS", "CA"}) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      for (const std::array<double, 6>& v : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                             std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3}}) {
        const coord_struct rk = track(e, runge_kutta, v, spin);
        ASSERT_EQ(rk.state, alive);
        if (v[0] == 0) {
          const double a = sim_utils::anomalous_moment_of(species());
          const double theta = (1 + a) * 299792458.0 * 0.5 / e.value[p0c];
          // The turn's size, whichever its sense: the transverse spin keeps its length.
          const double c = spin[0] * rk.spin[0] + spin[1] * rk.spin[1];
          EXPECT_NEAR(c / (spin[0] * spin[0] + spin[1] * spin[1]), std::cos(theta), 1e-12);
          EXPECT_NEAR(rk.spin[2], spin[2], 1e-12);
        }
        for (int method : {symp_lie_vok, taylor}) {
          SCOPED_TRACE(std::string(name) + (orientation == 1 ? "" : " reversed") + " by " + std::to_string(method) +
                       " at x " + std::to_string(v[0]));
          const coord_struct end = track(e, method, v, spin);
          ASSERT_EQ(end.state, alive);
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], rk.spin[i], 1e-9) << i;
        }
      }
    }
  }
}

}  // namespace
