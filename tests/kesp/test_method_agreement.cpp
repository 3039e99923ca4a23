// One orbit and one spin by every tracking method an element kind takes:
// each element of a small lattice (offsets, pitches, tilts, roll and fringe
// types included) is tracked alone by the standard method and by every other
// method valid for it, at several amplitudes and momenta, spin on; and the
// kickers' orbit and spin against their closed forms (one kick, the spin
// turned by the BMT equation).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/mat6_corrections.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// DS_STEP is fine enough for the Boris pusher (second order in its step) to
// agree with the others.
constexpr const char* methods_lattice = R"(
DRIFT1: drift, l = 1
HK: hkicker, l = 0.3, kick = 1e-3, ds_step = 0.002
VK: vkicker, l = 0.3, kick = -1e-3, x_offset = 1e-3, y_pitch = 1e-4, ds_step = 0.002
K: kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, ds_step = 0.002
KT: kicker, l = 0.3, hkick = 1e-3, tilt = 0.1, ds_step = 0.002
HK0: hkicker, kick = 1e-3
K0: kicker, hkick = 1e-3, vkick = -5e-4, tilt = 0.2
SEP: elseparator, l = 1, hkick = 1e-3, ds_step = 0.002
SEPT: elseparator, l = 1, hkick = 1e-3, vkick = 2e-4, tilt = 0.1, y_offset = 1e-3, ds_step = 0.002
Q: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, x_pitch = 2e-3, ds_step = 0.002
QM: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, y_pitch = 2e-4, tilt = 0.2, hkick = 1e-4, ds_step = 0.002
QH: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, y_pitch = 2e-4, hkick = 1e-4, vkick = -5e-5, ds_step = 0.002
SX: sextupole, l = 0.3, k2 = 5, y_offset = -1e-3, tilt = 0.3, ds_step = 0.002
OC: octupole, l = 0.3, k3 = 20, x_pitch = 1e-4, ds_step = 0.002
SOL: solenoid, l = 1, ks = 0.2, x_offset = 1e-3, y_pitch = 1e-4, ds_step = 0.002
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, y_offset = 5e-4, ds_step = 0.002
B: sbend, l = 1.46, angle = 0.205, roll = 0.01, fringe_type = none, ds_step = 0.002
BE: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fringe_type = none, x_offset = 5e-4, ds_step = 0.002
BB: sbend, l = 1.46, angle = 0.205, e1 = 0.1, fringe_type = basic_bend, ref_tilt = 0.05, ds_step = 0.002
MON: monitor, l = 0.2, x_offset = 1e-3, x_pitch = 1e-4
INS: instrument, l = 0.2, y_pitch = -2e-4
RC: rcollimator, l = 0.2, x_offset = 1e-3
EC: ecollimator, l = 0.2, tilt = 0.3
PIPE1: pipe, l = 0.5, x_pitch = 1e-4
L: line = (DRIFT1, HK, VK, K, KT, HK0, K0, SEP, SEPT, Q, QM, QH, SX, OC, SOL, SQ, B, BE, BB, MON, INS, RC, EC, PIPE1)
use, L
)";

constexpr std::array<double, 3> design_spin = {0.48, 0.6, 0.64};

class MethodAgreement : public single_elements::fixture<MethodAgreement> {
 public:
  static constexpr const char* lattice_text = methods_lattice;
  static constexpr const char* folder = "method_agreement";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  static coord_struct track(ele_struct& e, int method, const std::array<double, 6>& vec) {
    return fixture::track(e, method, vec, design_spin);
  }
};

struct method_tolerance {
  int method;
  const char* name;
  double orbit, spin;  // largest |method - standard| allowed
};

// Runge-Kutta in s and in time integrate the same field as the standard body,
// whose quadrupole is 1e-9 off an exact one at a 2 mrad pitch; the standard
// spin integral stops at a relative 1e-5 of its angle. Boris is second order
// in DS_STEP; MAD is a second-order map, so at 1 mm its error is of third
// order in the amplitude.
constexpr std::array<method_tolerance, 5> other_methods = {{
    {runge_kutta, "runge_kutta", 2e-9, 3e-9},
    {time_runge_kutta, "time_runge_kutta", 2e-9, 3e-9},
    {boris, "boris", 2e-9, 2e-9},
    {mad, "mad", 5e-9, 3e-9},
    {symp_lie_kesp, "symp_lie_kesp", 2e-10, 1e-9},
}};

// MAD steers an element by half kicks at its ends where the standard body
// spreads the kick over its steps: in a quadrupole they part by about K1 L^2
// times the kick (QM: 3.4e-7), far below the kick.
bool steered_at_the_ends(const ele_struct& e, int method) {
  return method == mad && e.key != elseparator && e.key != kicker &&
         e.key != hkicker && e.key != vkicker && (e.value[hkick] != 0 || e.value[vkick] != 0);
}
constexpr double end_steering_tolerance = 1e-6;

// Every element, every method it takes, on and off the design orbit in all
// four transverse coordinates and in momentum: the orbit and spin of the
// standard method.
TEST_F(MethodAgreement, EveryMethodGivesTheStandardOrbitAndSpin) {
  const std::vector<std::string> names = {"DRIFT1", "HK", "VK", "K", "KT", "HK0", "K0", "SEP",  "SEPT", "Q",   "QM", "QH", "SX",
                                          "OC",     "SOL", "SQ", "B", "BE", "BB",  "MON", "INS", "RC",   "EC", "PIPE1"};
  int compared = 0;
  for (const std::string& name : names) {
    ele_struct& e = ele(name);
    for (double a : {0.0, 3e-4, 1e-3}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        const std::array<double, 6> vec = {a, 0.5 * a, 0.7 * a, -0.3 * a, 0, pz};
        const coord_struct standard = track(e, kesp_standard, vec);
        ASSERT_EQ(standard.state, alive) << name;
        for (const method_tolerance& m : other_methods) {
          if (!valid_tracking_method(e, species(), m.method)) continue;
          SCOPED_TRACE(name + " by " + m.name + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
          const coord_struct other = track(e, m.method, vec);
          ASSERT_EQ(other.state, alive);
          const bool ends = steered_at_the_ends(e, m.method);
          const double orbit_tol = ends ? end_steering_tolerance : m.orbit;
          const double spin_tol = ends ? end_steering_tolerance : m.spin;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(other.vec[i], standard.vec[i], orbit_tol) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(other.spin[i], standard.spin[i], spin_tol) << "spin " << i;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// The spin of a particle on the design orbit, turned by angle about the axis
// (0, 1, 0) when about_y, else about (1, 0, 0).
std::array<double, 3> turned(double angle, bool about_y) {
  const double c = std::cos(angle), s = std::sin(angle);
  const auto& v = design_spin;
  if (about_y) return {c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]};
  return {v[0], c * v[1] - s * v[2], s * v[1] + c * v[2]};
}

// A magnetic kick theta on the design orbit turns the momentum by theta and,
// by the BMT equation, the spin by (1 + a gamma) theta about the field. At the
// magic momentum an electric kick turns the spin with the momentum, by the
// orbit's own angle.
TEST_F(MethodAgreement, KickersKickOnceAndTurnTheSpinAsTheBmtEquationGives) {
  const double a_gamma = sim_utils::anomalous_moment_of(species()) * ele("HK").value[e_tot] /
                         sim_utils::mass_of(species());
  struct kick_case {
    const char* name;
    double kick;
    bool horizontal;
    bool electric;
  };
  const kick_case cases[] = {
      {"HK", 1e-3, true, false}, {"HK0", 1e-3, true, false}, {"VK", -1e-3, false, false},
      {"SEP", 1e-3, true, true},
  };
  for (const kick_case& c : cases) {
    ele_struct& e = ele(c.name);
    // VK's offset and pitch: its axis is met at x = x_offset.
    const std::array<double, 6> vec = {e.value[x_offset], 0, 0, 0, 0, 0};
    for (int method : {kesp_standard, runge_kutta, time_runge_kutta, boris, mad}) {
      if (!valid_tracking_method(e, species(), method)) continue;
      SCOPED_TRACE(std::string(c.name) + " by method " + std::to_string(method));
      const coord_struct end = track(e, method, vec);
      const double p_kick = c.horizontal ? end.vec[1] : end.vec[3];
      double angle = 0;
      if (c.electric) {
        // the separator changes the energy along the bent orbit: the
        // orbit's angle, px over the longitudinal momentum
        const double pt = 1 + end.vec[5];
        angle = std::atan2(p_kick, std::sqrt(pt * pt - p_kick * p_kick));
        EXPECT_NEAR(p_kick, c.kick, 1e-6);
      } else {
        // VK's pitch turns its body a little against the orbit
        EXPECT_NEAR(p_kick, c.kick, c.horizontal ? 1e-14 : 1e-10);
        angle = (1 + a_gamma) * c.kick;
      }
      // A vertical kick -theta turns the spin by (1 + a gamma) theta about x.
      const std::array<double, 3> want = turned(c.horizontal ? angle : -angle, c.horizontal);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[i], c.electric ? 1e-8 : 2e-9) << i;
    }
  }
}

// An element's transfer matrix by each method that makes one is the
// derivative of the map that the matching tracking method gives, and with
// vec0 reproduces the tracked orbit: a steering kick enters it once.
TEST_F(MethodAgreement, TransferMatricesAreTheDerivativesOfTheTrackedMap) {
  struct matrix_method {
    int mat6_method, tracking_method;
  };
  const matrix_method methods[] = {{kesp_standard, kesp_standard}, {symp_lie_kesp, symp_lie_kesp}, {mad, mad}};
  const std::array<double, 6> at = {2e-4, -1e-4, -1.5e-4, 5e-5, 1e-4, 2e-4};
  constexpr double delta = 1e-6;
  for (const char* name : {"HK", "VK", "K", "KT", "SEP", "SEPT", "QM", "QH"}) {
    ele_struct& e = ele(name);
    for (const matrix_method& m : methods) {
      if (!valid_mat6_calc_method(e, species(), m.mat6_method) ||
          !valid_tracking_method(e, species(), m.tracking_method))
        continue;
      SCOPED_TRACE(std::string(name) + " by method " + std::to_string(m.mat6_method));
      e.mat6_calc_method = m.mat6_method;
      coord_struct start;
      init_coord(start, at, &e, upstream_end, species());
      make_mat6(e, param(), &start);
      e.mat6_calc_method = kesp_standard;
      const coord_struct end = track(e, m.tracking_method, at);
      for (int i = 0; i < 6; ++i) {
        double lin = e.vec0[i];
        for (int j = 0; j < 6; ++j) lin += e.mat6[i][j] * at[j];
        EXPECT_NEAR(lin, end.vec[i], 1e-12) << "orbit " << i;
      }
      for (int j = 0; j < 6; ++j) {
        std::array<double, 6> up = at, down = at;
        up[j] += delta;
        down[j] -= delta;
        const coord_struct a = track(e, m.tracking_method, up), b = track(e, m.tracking_method, down);
        for (int i = 0; i < 6; ++i)
          EXPECT_NEAR(e.mat6[i][j], (a.vec[i] - b.vec[i]) / (2 * delta), 1e-7) << i << ", " << j;
      }
    }
  }
}

// The map of the aligned body, entered and left through the element's
// offsets, pitches and tilt, is the element's own map: the body holds the
// steering, which the frame change leaves out.
TEST_F(MethodAgreement, OffsetsFoldedIntoTheBodyMapGiveTheElementsMap) {
  for (const char* name : {"HK", "VK", "K", "KT", "SEPT", "QH"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    coord_struct start;
    init_coord(start, std::array<double, 6>{}, &e, upstream_end, species());
    make_mat6(e, param(), &start);

    ele_struct body;
    ele_equal_ele(body, e);
    for (int slot : {x_offset, y_offset, z_offset, x_pitch, y_pitch, tilt, x_offset_tot, y_offset_tot, z_offset_tot,
                     x_pitch_tot, y_pitch_tot, tilt_tot})
      body.value[slot] = 0;
    coord_struct body_start = start;
    offset_particle(e, param(), true, body_start, true, false);
    make_mat6(body, param(), &body_start);

    ele_struct folded;
    ele_equal_ele(folded, e);
    folded.mat6 = body.mat6;
    folded.vec0 = body.vec0;
    mat6_add_offsets(folded, param());
    // The pitches enter the folded matrix to first order only: VK is off by
    // its pitch times its kick, 1e-7.
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(folded.vec0[i], e.vec0[i], 1e-9) << "vec0 " << i;
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(folded.mat6[i][j], e.mat6[i][j], 2e-7) << i << ", " << j;
    }
  }
}

}  // namespace
