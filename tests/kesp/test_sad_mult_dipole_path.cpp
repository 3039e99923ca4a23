// A sad_mult's dipole is kicked, within its solenoid by Simpson's weights,
// without one at each slice's centre. Both hold the orbit, but the slope
// between the kicks is a staircase where the force ramps it: each slice's
// path came short by the square of its whole kick times h / 72, or h / 12.
// Through 0.3 m of b0 1e-3 and a0 -6e-4 at 3 mm z was 3.4e-8 m off refined
// runge_kutta at its one slice, with ks 0.3 1.4e-9 m at its two, for either
// charge and orientation, where the library's body and the solenoid's meet it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class SadMultDipolePath : public single_elements::fixture<SadMultDipolePath> {
 public:
  static constexpr const char* lattice_text = R"(
SM0: sad_mult, l = 0.3, b0 = 1e-3, a0 = -6e-4
SMD: sad_mult, l = 0.3, ks = 0.3, b0 = 1e-3, a0 = -6e-4
SMN: sad_mult, l = 0.3, ks = -0.3, b0 = -1e-3, a0 = -6e-4, fringe_type = full
SMP: sad_mult, l = 0.5, ks = 0.5, a0 = 5e-4, x_pitch_mult = 1e-3, y_pitch_mult = 4e-4
D: drift, l = 0.1
L: line = (SM0, SMD, SMN, SMP, D, --SM0, --SMD, --SMN, --SMP)
use, L
)";
  static constexpr const char* folder = "sad_mult_dipole_path";
};

// The mend holds z to the relative orders it leaves out, (ks h)^2 and the
// path's next in the slope; the pitch's dipole (ks L times the pitch) is
// kicked alike.
TEST_F(SadMultDipolePath, TheStandardPathMeetsTheField) {
  struct row {
    const char* name;
    double dipole;  // |b0| + |a0|
  };
  const std::array<double, 6> vec{3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
  for (const row& r : {row{"SM0", 1.6e-3}, row{"SMD", 1.6e-3}, row{"SMN", 1.6e-3}, row{"SMP", 5e-4}})
    for (const int orientation : {1, -1})
      for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
        SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(orientation) + " particle " +
                     std::to_string(particle));
        ele_struct& e = ele_of(r.name, orientation);
        const double len = e.value[l], n = e.value[num_steps], ks_l = std::abs(e.value[ks] * len);
        const double k0 = r.dipole + (std::abs(e.value[x_pitch_mult]) + std::abs(e.value[y_pitch_mult])) * ks_l;
        const double staircase = k0 * k0 * len / ((ks_l == 0 ? 12 : 72) * n * n);
        // the path's next order in the slope, the start's and the kick's
        const double slope = std::abs(vec[1]) + std::abs(vec[3]) + k0;
        const double tol = staircase * (std::pow(ks_l / n, 2) + 2 * slope * slope) + 1e-13;
        const coord_struct got = track(e, kesp_standard, vec, {0, 0, 0}, particle);
        const coord_struct want = track_refined(e, vec, {0, 0, 0}, particle);
        ASSERT_EQ(got.state, alive);
        ASSERT_EQ(want.state, alive);
        EXPECT_NEAR(got.vec[4], want.vec[4], tol);
      }
}

}  // namespace
