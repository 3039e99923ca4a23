// A sad_mult's dipole is kicked, within its solenoid by Simpson's weights,
// without one at each slice's centre. Both hold the orbit, but the slope
// between the kicks is a staircase where the force ramps it: each slice's
// path came short by the square of its whole kick times h / 72, or h / 12.
// Through 0.3 m of b0 1e-3 and a0 -6e-4 at 3 mm z was 3.4e-8 m off refined
// runge_kutta at its one slice, with ks 0.3 1.4e-9 m at its two, for either
// charge and orientation, where the library's body and the solenoid's meet it.
// Without ks the library took the dipole as one step of second order, the
// same staircase: its fourth order takes the path of a uniform force whole.
// The path's slope in pz, which the matrix carries, is held to the tracking's.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/make_mat6.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/tracking_fixtures.hpp"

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
  using fixture::track;
  using fixture::track_refined;
};

// The mend holds z to the relative orders it leaves out, (ks h)^2 and the
// path's next in the slope; the pitch's dipole (ks L times the pitch) is
// kicked alike. dipole: |b0| + |a0|.
void expect_path_meets_the_field(ele_struct& e, int method, double dipole, int particle) {
  const std::array<double, 6> vec{3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
  const double len = e.value[l], n = e.value[num_steps], ks_l = std::abs(e.value[ks] * len);
  const double k0 = dipole + (std::abs(e.value[x_pitch_mult]) + std::abs(e.value[y_pitch_mult])) * ks_l;
  const double staircase = k0 * k0 * len / ((ks_l == 0 ? 12 : 72) * n * n);
  // the path's next order in the slope, the start's and the kick's
  const double slope = std::abs(vec[1]) + std::abs(vec[3]) + k0;
  const double tol = staircase * (std::pow(ks_l / n, 2) + 2 * slope * slope) + 1e-13;
  const coord_struct got = SadMultDipolePath::track(e, method, vec, {0, 0, 0}, particle);
  const coord_struct want = SadMultDipolePath::track_refined(e, vec, {0, 0, 0}, particle);
  ASSERT_EQ(got.state, alive);
  ASSERT_EQ(want.state, alive);
  EXPECT_NEAR(got.vec[4], want.vec[4], tol);
}

TEST_F(SadMultDipolePath, TheStandardPathMeetsTheField) {
  struct row {
    const char* name;
    double dipole;  // |b0| + |a0|
  };
  for (const row& r : {row{"SM0", 1.6e-3}, row{"SMD", 1.6e-3}, row{"SMN", 1.6e-3}, row{"SMP", 5e-4}})
    for (const int orientation : {1, -1})
      for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
        SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(orientation) + " particle " +
                     std::to_string(particle));
        expect_path_meets_the_field(ele_of(r.name, orientation), kesp_standard, r.dipole, particle);
      }
}

// The library's steps (symp_lie_vok, and the map made of them) hold the
// dipole's path to the standard's bound; without ks it was 3.4e-8 m off.
// The library does not build pitched multipoles.
TEST_F(SadMultDipolePath, TheLibrarysPathMeetsTheField) {
  for (const char* name : {"SM0", "SMD", "SMN"})
    for (const int orientation : {1, -1})
      for (const int particle : {sim_utils::antimuon, sim_utils::muon})
        for (const int method : {symp_lie_vok, taylor}) {
          if (method == taylor && particle != species()) continue;
          SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " particle " +
                       std::to_string(particle) + " method " + std::to_string(method));
          expect_path_meets_the_field(ele_of(name, orientation), method, 1.6e-3, particle);
        }
}

// Each method's matrix (make_mat6) about an orbit off the axis is the
// Jacobian of its tracking, central differences refined by Richardson's rule;
// the path's slope in pz among it, 2 k0^2 h / (12 n^2) a slice in z by pz
// (6.8e-8 at the one slice of SM0), which the standard's matrix had left out.
TEST_F(SadMultDipolePath, EachMatrixIsTheJacobianOfItsTracking) {
  const std::array<double, 6> vec{3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
  const std::array<double, 6> held{1e-3, 1e-3, 1e-3, 1e-3, 1, 1};
  for (const char* name : {"SM0", "SMD", "SMN", "SMP"})
    for (const int orientation : {1, -1})
      for (const int method : {kesp_standard, symp_lie_vok, taylor}) {
        if (method != kesp_standard && std::string(name) == "SMP") continue;
        SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " method " +
                     std::to_string(method));
        ele_struct& e = ele_of(name, orientation);
        expect_matrix_is_jacobian(e, method, vec, held);
      }
}

}  // namespace
