// The Taylor library's quadrupole body holds k1 in its orbit, but its spin
// turns at the body's kicks: its steps count the gradient's phase advance.
// Long (5 m of k1 0.3) and strong (0.3 m of k1 5) quadrupoles, misaligned
// and tilted, forward and reversed, both charges, at the default steps:
// the library's spin meets runge_kutta at refined tolerances to the
// accuracy every spin method is held to, 1e-5 of the turn plus 1e-8.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class QuadrupoleLibrarySpinSteps : public single_elements::spinning_twins<QuadrupoleLibrarySpinSteps> {
 public:
  static constexpr const char* lattice_text = R"(
QLONG: quadrupole, l = 5, k1 = 0.3, y_offset = 1e-4, x_pitch = 5e-5, tilt = 0.1
QSTRONG: quadrupole, l = 0.3, k1 = -5, tilt = -0.2, y_offset = -4e-4, x_pitch = -1e-4
L: line = (QLONG, QSTRONG, --QLONG, --QSTRONG)
use, L
)";
  static constexpr const char* folder = "quadrupole_library_spin_steps";
};

double angle_between(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const std::array<double, 3> c = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::atan2(std::hypot(c[0], c[1], c[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

TEST_F(QuadrupoleLibrarySpinSteps, TheSpinMeetsTheRefinedIntegrationAtTheDefaultSteps) {
  for (const char* name : {"QLONG", "QSTRONG"}) {
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(name, orient);
      for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
        for (int method : {symp_lie_vok, taylor}) {
          if (!valid_tracking_method(e, sp, method)) continue;
          for (double pz : {-5e-3, 0.0, 5e-3}) {
            const std::array<double, 6> vec = {1e-3, 1e-4, 7e-4, -5e-5, 2e-4, pz};
            const coord_struct ref = track_refined(e, vec, kind_sweep::spin0, sp);
            const coord_struct got = track(e, method, vec, kind_sweep::spin0, sp);
            SCOPED_TRACE(std::string(orient < 0 ? "--" : "") + name + (sp == sim_utils::muon ? " mu-" : " mu+") +
                         (method == taylor ? " by taylor" : " by symp_lie_vok") + " pz " + std::to_string(pz));
            ASSERT_EQ(got.state, alive);
            const double bound = 1e-5 * angle_between(kind_sweep::spin0, ref.spin) + 1e-8;
            // Before: one step, 1.8e-3 through the long one, 2e-5 the strong.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], ref.spin[i], bound) << i;
          }
        }
      }
    }
  }
}

}  // namespace
