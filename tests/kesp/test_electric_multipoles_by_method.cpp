// Also: the Taylor library, whose body with an electric field takes every
// magnetic field per length, kicks a kicker with electric multipoles by its
// kick (it took the kick as a field, 1.3e-3 off at 3 mm for 1e-3), and
// refuses a solenoid field with them, which that body lacks (it left the
// solenoid out: 3.5e-4 m at 3 mm through 1 m of ks 0.2, the spin 0.11 rad).
//
// An element's tilt turns its electric multipoles with the rest of its
// field: tracked from v, the element tilted by t is its untilted twin seen
// in the turned frame, R(-t) T(R(t) v), orbit and spin, by every method. mad
// kicked the electric multipoles by halves in the untilted frame while its
// map turned the magnetic body: 3.1e-6 off runge_kutta at 3 mm through 0.5
// m of k1 0.2 and b1_elec 8.6e6 at tilt 0.3, where the untilted twin is
// 3.5e-8 off.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

struct tilt_case {
  const char* tilted;
  const char* twin;
  double tilt;
};

const std::vector<tilt_case>& cases() {
  static const std::vector<tilt_case> v = {
      {"QT", "Q0", 0.3},   {"QT7", "Q0", 0.7},   {"SEPT", "SEP0", 0.3}, {"SEPV", "SEPV0", 0.4},
      {"SXT", "SX0", 0.2}, {"OCT", "OC0", 0.1},  {"SOLT", "SOL0", 0.3},
  };
  return v;
}

class ElectricMultipolesByMethod : public single_elements::fixture<ElectricMultipolesByMethod> {
 public:
  static inline const std::string lattice_text = R"(
Q0: quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8
QT: Q0, tilt = 0.3
QT7: Q0, tilt = 0.7
SEP0: elseparator, l = 1, hkick = 1e-3, b1_elec = 4e6, a2_elec = 1e8
SEPT: SEP0, tilt = 0.3
SEPV0: elseparator, l = 1, vkick = 2e-3, a1_elec = 4e6
SEPV: SEPV0, tilt = 0.4
SX0: sextupole, l = 0.3, k2 = 5, a1_elec = 4e6, b2_elec = 1e8
SXT: SX0, tilt = 0.2
OC0: octupole, l = 0.3, k3 = 20, b3_elec = 1e9, b1_elec = 2e6
OCT: OC0, tilt = 0.1
SOL0: solenoid, l = 1, ks = 0.2, b1_elec = 4e6
SOLT: SOL0, tilt = 0.3
SQ0: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, a2_elec = 1e8
HKE: hkicker, l = 0.3, kick = 1e-3, b1_elec = 4e6
VKE: vkicker, l = 0.3, kick = -1e-3, a1_elec = 4e6, y_offset = 1e-3
KE: kicker, l = 0.3, hkick = 1e-3, vkick = -5e-4, tilt = 0.3, b2_elec = 1e8, x_offset = 1e-3
L: line = (Q0, QT, QT7, SEP0, SEPT, SEPV0, SEPV, SX0, SXT, OC0, OCT, SOL0, SOLT, SQ0, HKE, VKE, KE)
use, L
)";
  static constexpr const char* folder = "electric_multipoles_by_method";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

// (x, px, y, py) and the spin's (x, y) turned into a frame turned by t about s.
std::array<double, 6> turned(const std::array<double, 6>& v, double t) {
  const double c = std::cos(t), s = std::sin(t);
  return {c * v[0] + s * v[2], c * v[1] + s * v[3], -s * v[0] + c * v[2], -s * v[1] + c * v[3], v[4], v[5]};
}
std::array<double, 3> turned(const std::array<double, 3>& w, double t) {
  const double c = std::cos(t), s = std::sin(t);
  return {c * w[0] + s * w[1], -s * w[0] + c * w[1], w[2]};
}

TEST_F(ElectricMultipolesByMethod, ATiltedElementIsItsTwinInTheTurnedFrame) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  constexpr std::array<int, 12> all = {kesp_standard, symp_lie_vok, runge_kutta, linear, symp_map, taylor,
                                       fixed_step_runge_kutta, symp_lie_kesp, boris, fixed_step_time_runge_kutta,
                                       mad, time_runge_kutta};
  for (const tilt_case& c : cases()) {
    ele_struct& e = ele(c.tilted);
    ele_struct& twin = ele(c.twin);
    ASSERT_NEAR(e.value[tilt_tot], c.tilt, 1e-15) << c.tilted;
    for (int m : all) {
      // linear is the standard's matrix about the element's own orbit.
      if (m == linear || !valid_tracking_method(e, species(), m)) continue;
      for (double a : {3e-4, 3e-3, 3e-2}) {
        for (double pz : {-1e-2, 0.0, 1e-3}) {
          SCOPED_TRACE(std::string(c.tilted) + " by method " + std::to_string(m) + " at " + std::to_string(a) +
                       ", pz " + std::to_string(pz));
          const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
          const coord_struct got = track_by(e, m, v, spin0);
          const coord_struct in_twin = track_by(twin, m, turned(v, c.tilt), turned(spin0, c.tilt));
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(in_twin.state, alive);
          const std::array<double, 6> want = turned(in_twin.vec, -c.tilt);
          const std::array<double, 3> want_spin = turned(in_twin.spin, -c.tilt);
          // Rounding, and the adaptive integrators' own tolerance.
          const double tol = 1e-13 + 1e-11 * a;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], want[i], tol) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], want_spin[i], 1e-12) << "spin " << i;
        }
      }
    }
  }
}

// The library's kicker with electric multipoles against runge_kutta at its
// refined tolerances, within the closed forms of what the library's steps
// drop: the kick put on by halves, theta^2 L / 12 in z; the electric kick F
// between drifts, L^2 |F'| p / 6 in x and L |F' F| / 6 in the angle; the spin
// (1 + a gamma) times the angle's bound.
TEST_F(ElectricMultipolesByMethod, TheLibraryKicksAKickerWithElectricMultipolesByItsKick) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  const double p0 = ele("Q0").value[p0c], m0 = sim_utils::mass_of(species());
  const double pv = p0 * p0 / std::hypot(p0, m0);
  const double ag = sim_utils::anomalous_moment_of(species()) * std::hypot(p0, m0) / m0;
  // (element, kick, F' [V/m^2] at the largest height, F'' [V/m^3])
  struct kicker_case {
    const char* name;
    double theta, e_grad, e_sext;
  };
  for (const kicker_case& c : {kicker_case{"HKE", 1e-3, 4e6, 0}, kicker_case{"VKE", 1e-3, 4e6, 0},
                               kicker_case{"KE", 1.2e-3, 0, 2e8}}) {
    ele_struct& e = ele(c.name);
    const double len = e.value[l];
    for (int m : {taylor, symp_map, symp_lie_vok}) {
      ASSERT_TRUE(valid_tracking_method(e, species(), m)) << c.name;
      for (double a : {0.0, 3e-4, 3e-3}) {
        for (double pz : {-1e-3, 0.0, 1e-3}) {
          SCOPED_TRACE(std::string(c.name) + " by method " + std::to_string(m) + " at " + std::to_string(a) +
                       ", pz " + std::to_string(pz));
          const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
          const coord_struct got = track_by(e, m, v, spin0);
          const coord_struct ref = track_by(e, runge_kutta, v, spin0);
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(ref.state, alive);
          const double amp = std::hypot(a, 0.7 * a) + std::abs(e.value[x_offset]) + std::abs(e.value[y_offset]) +
                             c.theta * len;
          const double p = std::hypot(a / 10, a / 20) + c.theta;
          const double f1 = (c.e_grad + 2 * c.e_sext * amp) / pv, f = f1 * amp * len;
          const double angle = 2e-12 + len * f1 * len * f / 6;
          const double tol = angle + c.theta * c.theta * len / 12 + len * len * f1 * p / 6;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], ref.vec[i], tol) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], ref.spin[i], 2e-9 + (1 + ag) * tol) << "spin " << i;
        }
      }
    }
  }
}

// A solenoid field with electric multipoles is refused for the library's
// methods, which every other method tracks; without ks the body takes them.
TEST_F(ElectricMultipolesByMethod, TheLibraryRefusesASolenoidFieldWithElectricMultipoles) {
  for (const char* name : {"SOL0", "SOLT", "SQ0"}) {
    ele_struct& e = ele(name);
    for (int m : {taylor, symp_map, symp_lie_vok}) EXPECT_FALSE(valid_tracking_method(e, species(), m)) << name;
    for (int m : {kesp_standard, runge_kutta, time_runge_kutta, boris, symp_lie_kesp})
      EXPECT_TRUE(valid_tracking_method(e, species(), m)) << name << " " << m;
    const int own = e.tracking_method;
    e.tracking_method = taylor;
    EXPECT_EQ(tracking_misfit(e, species()), "ITS ELECTRIC MULTIPOLES IN A SOLENOID FIELD") << name;
    e.tracking_method = own;
    const double ks0 = e.value[ks];
    e.value[ks] = 0;
    EXPECT_TRUE(valid_tracking_method(e, species(), taylor)) << name;
    e.value[ks] = ks0;
  }
}

}  // namespace
