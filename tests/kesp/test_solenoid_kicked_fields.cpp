// A field kicked between a solenoid's exact steps by the standard method, of
// any order (a dipole, a sextupole, steering), is missed by the Larmor turn
// of each step: the step rule counts that phase, ks L / 2, as a bend's
// angle, so the body holds the field as it holds a bend's. Before, such a
// solenoid without a gradient took the default steps: 0.3 m of ks 0.3 with
// b0 1e-3, a0 -6e-4 was 2.1e-7 m off refined runge_kutta at 3 mm, with
// hkick 1e-4 2.2e-7 m.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* lattice = R"(
SOD: solenoid, l = 0.3, ks = 0.3, b0 = 1e-3, a0 = -6e-4
SOS: solenoid, l = 0.5, ks = 0.5, b2 = 0.5, a2 = -0.3
SOH: solenoid, l = 0.3, ks = 0.3, hkick = 1e-4, vkick = -5e-5
S3: solenoid, l = 0.3, ks = 0.3
S5: solenoid, l = 0.5, ks = 0.5
SP: drift, l = 0.1
L: line = (SOD, SOS, SOH, S3, S5, SP, --SOD, --SOS, --SOH, --S3, --S5)
use, L
)";

class SolenoidKickedFields : public single_elements::fixture<SolenoidKickedFields> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "solenoid_kicked_fields";
};

// The rule holds (ks L / 2)^2 / (12 n^2) to 1e-8; the kick-step-kick body
// misses by (ks L)^2 / n^2 of the kick's reach at most, twelve times four
// times that: the reach is how far the field moves the orbit from the plain
// solenoid's, its slopes' move times the length. A sextupole's gradient
// along the orbit is held as a quadrupole's, to 1e-8 of the amplitude r.
TEST_F(SolenoidKickedFields, TheStandardBodyHoldsAFieldKickedInsideTheSolenoid) {
  struct row {
    const char* name;
    const char* plain;
    bool gradient;  // the field has a gradient along the orbit
  };
  for (const row& r : {row{"SOD", "S3", false}, row{"SOS", "S5", true}, row{"SOH", "S3", false}})
    for (int orientation : {1, -1})
      for (int particle : {sim_utils::antimuon, sim_utils::muon}) {
        ele_struct& e = ele_of(r.name, orientation);
        SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(orientation) + " particle " +
                     std::to_string(particle));
        const std::array<double, 6> vec{3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
        const std::array<double, 3> spin{0.8, 0.6, 0};
        const coord_struct got = track(e, kesp_standard, vec, spin, particle);
        const coord_struct want = track_refined(e, vec, spin, particle);
        const coord_struct plain = track_refined(ele_of(r.plain, orientation), vec, spin, particle);
        ASSERT_EQ(got.state, alive);
        ASSERT_EQ(want.state, alive);
        const double reach = std::hypot(want.vec[1] - plain.vec[1], want.vec[3] - plain.vec[3]) * e.value[l];
        const double amp = std::hypot(vec[0], vec[2]);
        const double tol = 48e-8 * reach + (r.gradient ? 1e-8 * amp : 0.0) + 1e-14;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], tol) << "coordinate " << i;
      }
}

}  // namespace
