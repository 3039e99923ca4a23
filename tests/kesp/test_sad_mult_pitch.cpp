// A sad_mult's multipoles pitched in its solenoid, by the standard method.
// The solenoid's uniform field seen from the pitched multipole frame is the
// field along that frame's axis plus a transverse dipole of ks L times the
// pitch, and its vector potential is about the solenoid's own axis, which
// the frame meets off its axis by half the length times the pitch at each
// face. So with no multipoles a pitched sad_mult is its solenoid, whatever
// the pitch. The model holds to first order in the pitch, with faces square
// to the multipoles' axis: the next order, ks L theta^2 (r + theta L), and
// the sliver of field that the solenoid's own faces add or take at r, ks L
// theta r p, p the transverse momentum there, bound it. Before, the on-axis
// muon left a 2 m solenoid of ks 0.5 pitched by 1e-3 at 5.7e-4 m.
//
// A dipole within the solenoid, the element's own or the pitch's, kicks at
// the same strength everywhere: Simpson's weights over each slice and the
// step count hold its miss to 1e-12 m, where kicks at the slices' centres
// alone left L^3 ks^2 k0 / 12 (1.7e-4 m for 1e-3 rad over 2 m of ks 0.5).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class SadMultPitch : public single_elements::fixture<SadMultPitch> {
 public:
  static constexpr const char* lattice_text = R"(
A: sad_mult, l = 2, ks = 0.5
P: sad_mult, l = 2, ks = 0.5, x_pitch_mult = 3e-4
Q: sad_mult, l = 2, ks = 0.5, y_pitch_mult = -2e-4
PQ: sad_mult, l = 2, ks = 0.5, x_pitch_mult = 2e-4, y_pitch_mult = 3e-4, x_offset_mult = 1e-3
D: sad_mult, l = 2, ks = 0.5, b0 = 1e-3
D_FINE: D, eps_step_scale = 1e-4
DP: sad_mult, l = 2, ks = 0.5, b0 = 1e-3, x_pitch_mult = 1e-3
DP_FINE: DP, eps_step_scale = 1e-4
L: line = (A, P, Q, PQ, --A, --P, --Q, --PQ, D, D_FINE, DP, DP_FINE)
use, L
)";
  static constexpr const char* folder = "sad_mult_pitch";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

constexpr std::array<double, 3> start_spin = {0.48, 0.6, 0.64};

TEST_F(SadMultPitch, WithoutMultipolesThePitchedElementIsItsSolenoid) {
  const int anti = sim_utils::antiparticle[species()];
  for (const int orientation : {1, -1}) {
    ele_struct& sol = ele_of("A", orientation);
    for (const char* name : {"P", "Q", "PQ"}) {
      ele_struct& e = ele_of(name, orientation);
      const double theta = std::hypot(e.value[x_pitch_mult], e.value[y_pitch_mult]);
      const double ks_l = std::abs(e.value[ks] * e.value[l]);
      for (const int particle : {species(), anti}) {
        for (const std::array<double, 6>& vec :
             {std::array<double, 6>{}, std::array<double, 6>{1e-3, 2e-4, -1e-3, 1e-4, 0, 1e-3},
              std::array<double, 6>{-2e-3, -1e-4, 5e-4, 3e-4, 0, -2e-3}}) {
          SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) +
                       (particle == anti ? " antiparticle" : "") + " x " + std::to_string(vec[0]));
          const coord_struct got = track(e, kesp_standard, vec, start_spin, particle);
          const coord_struct want = track(sol, kesp_standard, vec, start_spin, particle);
          ASSERT_EQ(got.state, alive);
          const double r = std::abs(vec[0]) + std::abs(vec[2]) + std::abs(e.value[x_offset_mult]);
          const double p_perp = std::abs(vec[1]) + std::abs(vec[3]) + std::abs(e.value[ks]) * r / 2;
          const double next = ks_l * theta * (theta * (r + theta * e.value[l]) + r * p_perp);
          const double tol = 2 * next + 2e-12;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], tol) << i;
          // The spin turns with the orbit's field: (1 + a gamma) of its misses.
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], want.spin[i], 2 * tol / e.value[l] + 1e-12) << i;
        }
      }
    }
  }
}

TEST_F(SadMultPitch, TheDipoleInTheSolenoidMeetsItsRefinement) {
  for (const char* name : {"D", "DP"}) {
    ele_struct& e = ele(name);
    ele_struct& fine = ele(std::string(name) + "_FINE");
    const double n = e.value[num_steps], len = e.value[l];
    ASSERT_GE(fine.value[num_steps], 3 * n) << name;
    const double ks_l = e.value[ks] * len;
    const double k0 = std::hypot(1e-3 - e.value[y_pitch_mult] * ks_l, e.value[x_pitch_mult] * ks_l);
    for (const std::array<double, 6>& vec :
         {std::array<double, 6>{}, std::array<double, 6>{1e-3, 2e-4, -1e-3, 1e-4, 0, 1e-3}}) {
      SCOPED_TRACE(std::string(name) + " x " + std::to_string(vec[0]));
      const coord_struct got = track(e, kesp_standard, vec);
      const coord_struct want = track(fine, kesp_standard, vec);
      ASSERT_EQ(got.state, alive);
      // The fine twin at three times the steps or more misses 1/81 of the
      // orbit's 1e-12 m. z within L k0^2 / (12 n^2), the straight path
      // between kicks with the staircase of its slope left in.
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], 2e-12) << i;
      EXPECT_NEAR(got.vec[4], want.vec[4], len * k0 * k0 / (12 * n * n) + 1e-15);
      EXPECT_EQ(got.vec[5], want.vec[5]);
    }
  }
}

}  // namespace
