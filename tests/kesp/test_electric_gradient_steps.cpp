// An element's own gradient multipoles, electric as magnetic, are kicked
// between the steps of its body, so the default steps count them by their
// phase advance: an electric gradient G over p v takes the steps of the
// magnetic gradient of the same strength. The storage ring's electrostatic
// quadrupoles at the bundled example's plate voltage (19048 V on plates of
// 5 cm radius: G = 2 V / r^2 = 1.5238e7 V/m^2, K = G / (p v) = 4.93e-3 / m^2)
// over its short (13 deg) and long (26 deg) sections took one step before:
// the drift-kick error K L^3 px / 6 + K^2 L^4 x / 24, 8.6e-6 m at 3 mm
// through the long section, its spin 4.5e-8 off. The kinds stepped by a flat
// default whatever their strengths (octupole, elseparator, solenoid,
// sol_quad) count the gradient too: at 0.2 m steps their standard bodies
// were 3.4e-8 m off at 3 mm through the long section.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/ring_gradient.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class ElectricGradientSteps : public single_elements::fixture<ElectricGradientSteps> {
 public:
  static inline const std::string lattice_text = ring_gradient::parameters + R"(
LL = 2 * LS
QES: quadrupole, l = LS, b1_elec = GE
QEL: quadrupole, l = LL, b1_elec = GE
QESM: quadrupole, l = LS, b1 = KE * LS, scale_multipoles = F
QELM: quadrupole, l = LL, b1 = KE * LL, scale_multipoles = F
! The plates' higher orders at their radius, and a skew part.
QEH: quadrupole, l = LL, r0_elec = 0.045, b1_elec = GE * 0.045, a1_elec = 0.1 * GE * 0.045, b5_elec = -1.4e3,
  b9_elec = 7e2
QELK: QEL, tracking_method = symp_lie_kesp
QELMK: QELM, tracking_method = symp_lie_kesp
QEL1: QEL, num_steps = 1
SXE: sextupole, l = LS, k2 = 0.5, b1_elec = GE
SXM: sextupole, l = LS, k2 = 0.5, b1 = KE * LS, scale_multipoles = F
HKE: hkicker, l = LS, kick = 1e-4, b1_elec = GE
HKM: hkicker, l = LS, kick = 1e-4, b1 = KE * LS, scale_multipoles = F
SQEK: sol_quad, l = LS, ks = 1e-3, b1_elec = GE, tracking_method = symp_lie_kesp
BES: sbend, l = LS, angle = 13 * pi / 180, b1_elec = GE
BESM: sbend, l = LS, angle = 13 * pi / 180, b1 = KE * LS, scale_multipoles = F
OCE: octupole, l = LS, k3 = 20, b1_elec = GE
OCM: octupole, l = LS, k3 = 20, b1 = KE * LS, scale_multipoles = F
ESE: elseparator, l = LS, hkick = 1e-4, b1_elec = GE
ESM: elseparator, l = LS, hkick = 1e-4, b1 = KE * LS, scale_multipoles = F
SOE: solenoid, l = LS, ks = 0.1, b1_elec = GE
SOM: solenoid, l = LS, ks = 0.1, b1 = KE * LS, scale_multipoles = F
SQE: sol_quad, l = LS, ks = 0.1, k1 = 0.05, b1_elec = GE
SQM: sol_quad, l = LS, ks = 0.1, k1 = 0.05, b1 = KE * LS, scale_multipoles = F
OCEL: octupole, l = LL, b1_elec = GE
ESEL: elseparator, l = LL, b1_elec = GE
SOEL: solenoid, l = LL, ks = 1e-3, b1_elec = GE
SQEL: sol_quad, l = LL, ks = 1e-3, b1_elec = GE
OCEL1: OCEL, num_steps = 1
ESEL1: ESEL, num_steps = 1
SQEL1: SQEL, ds_step = 10
BESX: BES, exact_multipoles = vertically_pure
BESH: BES, exact_multipoles = horizontally_pure
L: line = (QES, QEL, QESM, QELM, QEH, QELK, QELMK, QEL1, SXE, SXM, HKE, HKM, SQEK, BES, BESM, OCE, OCM, ESE, ESM,
  SOE, SOM, SQE, SQM, OCEL, ESEL, SOEL, SQEL, OCEL1, ESEL1, SQEL1, BESX, BESH)
use, L
)";
  static constexpr const char* folder = "electric_gradient_steps";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

using ring_gradient::strength;

TEST_F(ElectricGradientSteps, AnElectricGradientTakesTheStepsOfItsMagneticTwin) {
  for (auto [electric, magnetic] : {std::pair{"QES", "QESM"}, {"QEL", "QELM"}, {"QELK", "QELMK"}, {"SXE", "SXM"},
                                    {"HKE", "HKM"}, {"BES", "BESM"}, {"OCE", "OCM"},
                                    {"ESE", "ESM"}, {"SOE", "SOM"}, {"SQE", "SQM"}}) {
    const ele_struct& e = ele(electric);
    const ele_struct& m = ele(magnetic);
    // The lattice's muon mass against the library's: 1e-10.
    EXPECT_NEAR(strength(e) * e.value[l], (*m.b_pole)[1], 1e-9 * (*m.b_pole)[1]) << magnetic;
    EXPECT_EQ(e.value[num_steps], m.value[num_steps]) << electric;
    EXPECT_EQ(e.value[integrator_order], m.value[integrator_order]) << electric;
  }
}

// One step misses by the drift-kick error, in x K L^3 px / 6 + K^2 L^4 x / 24
// in the focusing plane, x and px of one sign; it falls as 1 / n^2. A step
// given with the element is kept, on every kind.
TEST_F(ElectricGradientSteps, OneStepMissesByTheDriftKickError) {
  for (const char* name : {"QEL1", "OCEL1", "ESEL1", "SQEL1"}) {
    ele_struct& e = ele(name);
    EXPECT_EQ(e.value[num_steps], 1) << name;
    const double k = strength(e), len = e.value[l];
    for (double a : {3e-3, 3e-2}) {
      for (double pz : {-1e-3, 1e-3}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
        const double want = k * std::pow(len, 3) * v[1] / (6 * (1 + pz)) + k * k * std::pow(len, 4) * a / 24;
        const double miss = track(e, kesp_standard, v).vec[0] - track(e, runge_kutta, v).vec[0];
        EXPECT_NEAR(std::abs(miss), want, 0.05 * want) << name << " " << a << " " << pz;
      }
    }
  }
}

struct step_row {
  const char* name;
  bool library;  // the Taylor library's integrator is held too
  bool map;      // and its maps, where the field is linear: they drop its orders past theirs
};

// At the default steps each method meets the field's integration
// (runge_kutta at 1e-12), from (A, A/10, 0.7 A, -A/20, A/5, pz), A 3 and 30
// mm: the orbit within the step rule's tolerance, 1e-8 m at 3 mm, linear in
// A as the step error is, and the expanded body's L p^3; the standard spin
// within 1e-9 at 3 mm, the experiment's, and the spin integral's 1e-5 of its
// turn (1 + a gamma) K L A.
TEST_F(ElectricGradientSteps, DefaultStepsMeetTheFieldIntegration) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  // The octupole's map drops its k3's orders past its own.
  constexpr std::array<step_row, 15> rows = {{{"QES", true, true},
                                              {"QEL", true, true},
                                              {"QEH", true, false},
                                              {"QELK", false, false},
                                              {"SXE", true, false},
                                              {"HKE", true, true},
                                              {"SQEK", false, false},
                                              {"OCE", true, false},
                                              {"OCEL", true, true},
                                              {"ESE", true, true},
                                              {"ESEL", true, true},
                                              {"SOM", true, true},
                                              {"SOE", true, true},
                                              {"SOEL", false, false},
                                              {"SQEL", false, false}}};
  for (const step_row& r : rows) {
    ele_struct& e = ele(r.name);
    const double k = strength(e), len = e.value[l];
    for (double a : {3e-3, 3e-2}) {
      for (double pz : {-1e-3, 1e-3}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
        const coord_struct rk = track(e, runge_kutta, v, spin0);
        const double amp = std::hypot(a, 0.7 * a), p = std::hypot(a / 10, a / 20) + k * len * amp;
        const double orbit_tol = 1e-8 * a / 3e-3 + len * p * p * p;
        const double spin_tol = 1e-9 * a / 3e-3 + 1e-5 * (1 + a_gamma_at(e)) * k * len * amp;
        for (int method : {kesp_standard, symp_lie_kesp, taylor, symp_lie_vok, symp_map}) {
          const bool own = e.tracking_method == symp_lie_kesp;
          if (own != (method == symp_lie_kesp) || !valid_tracking_method(e, species(), method)) continue;
          const bool map = method == taylor || method == symp_map;
          if ((method == symp_lie_vok && !r.library) || (map && !r.map)) continue;
          SCOPED_TRACE(std::string(r.name) + " by " + std::to_string(method) + " at " + std::to_string(a) +
                       ", pz " + std::to_string(pz));
          const coord_struct got = track_by(e, method, v, spin0);
          ASSERT_EQ(got.state, alive);
          for (int i = 0; i < 5; ++i) EXPECT_NEAR(got.vec[i], rk.vec[i], orbit_tol) << "coordinate " << i;
          // The library's own spin is of second order in its steps (stated
          // with the map's bounds); symp_map carries the standard's.
          if (method == taylor || method == symp_lie_vok) continue;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], rk.spin[i], spin_tol) << "spin " << i;
        }
      }
    }
  }
}

// A static field keeps the energy, and outside the element the potential is
// nought: the standard and runge_kutta give the particle back at the
// momentum it came in with, in a solenoid's field too. There the canonical momentum is not the
// mechanical one, and an electric kick that took it for the momentum changed
// the energy by q ks K x y L (pz -4.8e-9 at 3 mm), which turned the spin 2e-10
// (2.1e-8 at 30 mm) off the field's integration. What is left is the
// potential over the step rule's error in the position, K A dx per plane.
// (symp_lie_kesp and mad: in test_electric_potential_faces.cpp.)
TEST_F(ElectricGradientSteps, ASolenoidWithAnElectricGradientKeepsTheEnergy) {
  for (const char* name : {"SOE", "SQE", "SOEL", "SQEL"}) {
    ele_struct& e = ele(name);
    const double k = strength(e), len = e.value[l];
    for (double a : {3e-3, 3e-2}) {
      for (double pz : {-1e-3, 1e-3}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
        const double amp = std::hypot(a, 0.7 * a), p = std::hypot(a / 10, a / 20) + k * len * amp;
        const double orbit_tol = 1e-8 * a / 3e-3 + len * p * p * p;
        for (int method : {kesp_standard, runge_kutta}) {
          SCOPED_TRACE(std::string(name) + " by " + std::to_string(method) + " at " + std::to_string(a) +
                       ", pz " + std::to_string(pz));
          const coord_struct got = track(e, method, v);
          ASSERT_EQ(got.state, alive);
          EXPECT_NEAR(got.vec[5], pz, 2 * k * amp * orbit_tol);
        }
      }
    }
  }
}

// The ring's form, the gradient inside its bend: the standard's exact bend
// steps with the gradient kicked between them, counted by the bend's angle.
// The Taylor library takes a bend's multipoles as the field in the curved
// frame (horizontally pure) and meets it at its steps, vertically pure too;
// the straight expansion, exact_multipoles off, lacks that field's terms of
// g K y^2 off the midplane: g K A^2 L^2 at most, which no step count
// changes.
TEST_F(ElectricGradientSteps, TheBendWithTheGradientMeetsTheFieldIntegration) {
  for (const char* name : {"BES", "BESM", "BESX", "BESH"}) {
    ele_struct& e = ele(name);
    const bool exact = std::string(name) != "BES" && std::string(name) != "BESM";
    const double k = strength(e), len = e.value[l], g = e.value[kesp::g];
    for (double a : {3e-3, 3e-2}) {
      for (double pz : {-1e-3, 1e-3}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
        const coord_struct rk = track(e, runge_kutta, v), got = track(e, kesp_standard, v);
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(got.vec[i], rk.vec[i], 1e-8 * a / 3e-3) << i;
        const double model = exact ? 0 : g * k * a * a * len * len;
        for (int method : {taylor, symp_lie_vok, symp_map}) {
          const coord_struct lib = track_by(e, method, v, {0, 0, 0});
          for (int i = 0; i < 5; ++i) EXPECT_NEAR(lib.vec[i], rk.vec[i], 1e-8 * a / 3e-3 + model) << method << " " << i;
        }
      }
    }
  }
}

}  // namespace
