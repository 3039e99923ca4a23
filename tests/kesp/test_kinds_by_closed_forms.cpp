// Element kinds by the methods that take them, against closed forms or a
// refined integration: solenoid faces by the symplectic integrator, a MAD
// map with electric multipoles, and a planar wiggler's spin and path at the
// default steps.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double c_light = 299792458;

constexpr const char* kinds_lattice = R"(
SOL_FULL: solenoid, l = 1, ks = 0.2, x_offset = 1e-4, fringe_type = full
SOL_HARD: solenoid, l = 1, ks = 0.2, fringe_type = hard_edge_only
SQ_FULL: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, fringe_type = full
SQ_HARD: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, y_offset = 2e-4, fringe_type = hard_edge_only
QE: quadrupole, l = 0.5, b1_elec = 8.6e6
QKE2: quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8
QKE: quadrupole, l = 0.3, k1 = 0.5, b1_elec = -4e6, a2_elec = 1e8, x_offset = 2e-4
QE1: QE, num_steps = 1
QKE1: QKE, num_steps = 1
W8: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model
W10: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model
W40: wiggler, l = 2, b_max = 1.2, n_pole = 40, field_calc = planar_model
B_K1_H: sbend, l = 1.46, angle = 0.205, k1 = 0.3, exact_multipoles = horizontally_pure, fringe_type = none
B_K1_V: sbend, l = 1.46, angle = 0.205, k1 = -0.3, exact_multipoles = vertically_pure, fringe_type = none
B_K2: sbend, l = 1.46, angle = 0.205, k2 = 2, fringe_type = none
B_K2_EXACT: sbend, l = 1.46, angle = 0.205, k1 = 0.1, k2 = 2, exact_multipoles = horizontally_pure
MK: multipole, k0l = 1e-3, t0 = 0.2, k1l = 0.05
LC_STD: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8
D_STD: drift, l = 0.2
LC_RK: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, tracking_method = runge_kutta
D_RK: drift, l = 0.2
LC_MAP: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, tracking_method = taylor
D_MAP: drift, l = 0.2
LC_SYMP_MAP: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, tracking_method = symp_map
D_SYMP_MAP: drift, l = 0.2
LC_VOK: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, tracking_method = symp_lie_vok
D_VOK: drift, l = 0.2
KMK: kicker, l = 0.8, hkick = 0.12, vok_integration_type = matrix_kick
KRK: kicker, l = 0.8, hkick = 0.12, vok_integration_type = ripken_kick
L: line = (SOL_FULL, SOL_HARD, SQ_FULL, SQ_HARD, QE, QKE, QE1, QKE1, QKE2, W8, W10, W40, B_K1_H, B_K1_V, B_K2,
  B_K2_EXACT, MK, LC_STD, D_STD, LC_RK, D_RK, LC_MAP, D_MAP, LC_SYMP_MAP, D_SYMP_MAP, LC_VOK, D_VOK,
  KMK, KRK)
use, L
)";

constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};

class KindsByClosedForms : public single_elements::fixture<KindsByClosedForms> {
 public:
  static constexpr const char* lattice_text = kinds_lattice;
  static constexpr const char* folder = "kinds_by_closed_forms";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  static coord_struct track(ele_struct& e, int method, const std::array<double, 6>& vec) {
    return fixture::track(e, method, vec, spin0);
  }
  static double beta_of(double pz, const ele_struct& e) {
    const double pc = (1 + pz) * e.value[p0c], m = sim_utils::mass_of(species());
    return pc / std::sqrt(pc * pc + m * m);
  }
};

// A solenoid's end field is its body's: the symplectic integrator tracks a
// solenoid or sol_quad of every fringe type, on the orbit that Runge-Kutta
// integrates. Its error is of second order in the step.
TEST_F(KindsByClosedForms, SymplecticIntegratorTracksSolenoidsOfEveryFringeType) {
  for (const char* name : {"SOL_FULL", "SOL_HARD", "SQ_FULL", "SQ_HARD"}) {
    ele_struct& e = ele(name);
    ASSERT_TRUE(valid_tracking_method(e, species(), symp_lie_kesp)) << name;
    const double own_step = e.value[ds_step];
    for (double a : {0.0, 3e-3}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(a));
      const std::array<double, 6> vec = {a, 0.1 * a, -0.5 * a, 0.2 * a, 0, 1e-3};
      const coord_struct rk = track(e, runge_kutta, vec);
      ASSERT_EQ(rk.state, alive);
      const coord_struct coarse = track(e, symp_lie_kesp, vec);
      ASSERT_EQ(coarse.state, alive);
      e.value[ds_step] = e.value[l] / 2000;
      const coord_struct fine = track(e, symp_lie_kesp, vec);
      e.value[ds_step] = own_step;
      ASSERT_EQ(fine.state, alive);
      // 2000 steps: the step error is (2000 / n)^2 below the default's;
      // what is left is the expanded Hamiltonian's, of order p_perp^3 L
      // (p_perp up to 6e-4 here: 2e-10). The spin is the standard spin
      // integral's, good to a relative 1e-5 of its angle.
      double coarse_err = 0;
      for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(fine.vec[i], rk.vec[i], 2e-10) << i;
        coarse_err = std::max(coarse_err, std::abs(coarse.vec[i] - rk.vec[i]));
      }
      EXPECT_LT(coarse_err, 1e-6);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(fine.spin[i], rk.spin[i], 3e-9) << i;
    }
  }
}

// The MAD map kicks by an element's electric multipoles, half at each end of
// its body, as the standard body does at one step; at its default steps the
// standard spreads the same kicks over them, and the two part by the thin
// ends' error, K^2 L^3 x / 12 and below (K the electric gradient over p v,
// 3e-3 / m^2 at most here), while the kick itself is 4e-6 at 3 mm.
TEST_F(KindsByClosedForms, MadMapKicksByTheElectricMultipoles) {
  for (const char* name : {"QE", "QKE"}) {
    ele_struct& e = ele(name);
    ele_struct& one_step = ele(std::string(name) + "1");
    for (double a : {1e-3, 3e-3}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(a));
      const std::array<double, 6> vec = {a, 0, 0.5 * a, 0, 0, 0};
      const coord_struct standard = track(one_step, kesp_standard, vec);
      const coord_struct by_mad = track(e, mad, vec);
      const coord_struct rk = track(e, runge_kutta, vec);
      // The electric kick is there: the orbit is not the magnetic body's.
      EXPECT_GT(std::abs(rk.vec[1] - vec[1]) + std::abs(rk.vec[3]), 1e-6);
      // A field-free body is exact in the map; MAD's map of a quadrupole is
      // of second order, 3e-9 off at 3 mm as without the electric field.
      const bool field_free = e.value[k1] == 0;
      const double tol = field_free ? 1e-12 : 4e-9;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(by_mad.vec[i], standard.vec[i], tol) << i;
      // and the standard body follows the field integration to 2e-9 at 1 mm.
      if (field_free) {
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(by_mad.vec[i], rk.vec[i], 1e-9) << i;
      }
    }
  }
}

// On the axis of a planar wiggler the field is B_y = B cos(kz s), about y
// alone: the spin turns by (1 + a gamma) times its integral, which an even
// number of poles makes zero. The standard spin integral meets it at its
// default samples, whatever the number of poles.
TEST_F(KindsByClosedForms, WigglerOnTheAxisLeavesTheSpinAsItCame) {
  for (const char* name : {"W8", "W10", "W40"}) {
    ele_struct& w = ele(name);
    for (int method : {kesp_standard, symp_lie_kesp, runge_kutta}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE(std::string(name) + " by " + std::to_string(method) + " pz " + std::to_string(pz));
        const coord_struct end = track(w, method, {0, 0, 0, 0, 0, pz});
        ASSERT_EQ(end.state, alive);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], spin0[i], 1e-10) << i;
      }
    }
  }
}

// The integrators through the wiggler's field are of second order: at the
// default step, a tenth of a pole, the leapfrog path through the angle
// (g / kz) sin(kz s) runs long by (kz h)^2 / 12 = (pi / 10)^2 / 12 of the
// wiggle's excess L (g / kz)^2 / 4 (0.82 %), and the error falls with h^2.
TEST_F(KindsByClosedForms, WigglerPathAtTheDefaultStepsIsWithinTheLeapfrogBound) {
  const double bound = M_PI * M_PI / 1200;
  for (const char* name : {"W8", "W10", "W40"}) {
    ele_struct& w = ele(name);
    const double len = w.value[l];
    const double g = w.value[b_max] * c_light / w.value[p0c];
    const double kz = M_PI * w.value[n_pole] / len;
    const double dl0 = len * g * g / (4 * kz * kz);
    const double beta_ref = w.value[p0c] / w.value[e_tot];
    EXPECT_NEAR(w.value[ds_step], w.value[l_pole] / 10, 1e-15);
    for (int method : {symp_lie_kesp, symp_lie_vok, taylor}) {
      if (!valid_tracking_method(w, species(), method)) continue;
      SCOPED_TRACE(std::string(name) + " by " + std::to_string(method));
      const double pz = 0;
      const coord_struct end = track(w, method, {0, 0, 0, 0, 0, pz});
      const double want_z = beta_of(pz, w) * (len + dl0) / beta_ref - len - dl0;
      // The leapfrog path runs long: z falls behind the exact one.
      EXPECT_LE(end.vec[4] - want_z, 0);
      EXPECT_GE(end.vec[4] - want_z, -1.02 * bound * dl0);
    }
  }
}

// An lcavity by its own method gives the reference particle its VOLTAGE on
// crest, and the element after it takes the new reference energy. The
// reference speeds up from its entrance speed to its exit speed: its transit
// time lies between L over the one and L over the other (6e-16 s apart
// here). The reference particle leaves on the reference: pz 0, z 0 and the
// reference time.
TEST_F(KindsByClosedForms, LinacCavityGainsItsVoltageAndTimeByEveryMethod) {
  const std::array<std::pair<const char*, int>, 5> cavities = {{{"LC_STD", kesp_standard},
                                                                {"LC_RK", runge_kutta},
                                                                {"LC_MAP", taylor},
                                                                {"LC_SYMP_MAP", symp_map},
                                                                {"LC_VOK", symp_lie_vok}}};
  kesp_com.spin_tracking_on = false;
  for (const auto& [name, method] : cavities) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    ASSERT_EQ(e.tracking_method, method);
    EXPECT_NEAR(e.value[e_tot] - e.value[e_tot_start], e.value[voltage], 1e-6 * e.value[voltage]);
    const ele_struct& after = ele(std::string("D") + (name + 2));
    EXPECT_EQ(after.value[p0c], e.value[p0c]);
    const double t_in = e.value[l] * e.value[e_tot_start] / (e.value[p0c_start] * c_light);
    const double t_out = e.value[l] * e.value[e_tot] / (e.value[p0c] * c_light);
    EXPECT_LT(e.value[delta_ref_time], t_in);
    EXPECT_GT(e.value[delta_ref_time], t_out);
    const coord_struct end = fixture::track(e, method, {0, 0, 0, 0, 0, 0});
    ASSERT_EQ(end.state, alive);
    // Runge-Kutta's relative tolerance, 1e-12, over the 0.5 m path.
    EXPECT_NEAR(end.vec[5], 0, 1e-12);
    EXPECT_NEAR(end.vec[4], 0, 3e-12);
    EXPECT_NEAR((end.t - e.ref_time) * c_light, 0, 3e-12);
  }
}

// The standard body of a bend kicks its multipoles between its steps (with
// exact multipoles its gradient too), a scheme of second order: at the
// default steps its orbit holds the step rule's tolerance, 1e-8 m, against
// Runge-Kutta through the same field.
TEST_F(KindsByClosedForms, BendKicksStepEnoughAtTheDefaultSteps) {
  for (const char* name : {"B_K1_H", "B_K1_V", "B_K2", "B_K2_EXACT"}) {
    ele_struct& e = ele(name);
    for (double a : {1e-3, 3e-3}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + " pz " + std::to_string(pz));
        const std::array<double, 6> vec = {a, 0.5 * a, 0.7 * a, -0.3 * a, 0, pz};
        const coord_struct standard = track(e, kesp_standard, vec);
        const coord_struct rk = track(e, runge_kutta, vec);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(standard.vec[i], rk.vec[i], 1e-8) << i;
      }
    }
  }
}

// A Multipole's k0l bends the reference as the lattice's geometry does: the
// design orbit leaves unkicked, a particle of momentum pz is kicked by k0l pz
// along the bend's tilt, and its path grows by k0l times its offset along it
// (z -= k0l (x cos t0 + y sin t0)), beside the quadrupole's kick. The spin is
// carried into the turned frame: on the axis it turns by a gamma k0l.
TEST_F(KindsByClosedForms, MultipoleBendsTheReferenceByEveryMethod) {
  ele_struct& e = ele("MK");
  int ix_max = -1;
  multipole_array_t knl{}, tn{};
  multipole_ele_to_kt(e, true, ix_max, knl, tn);
  ASSERT_EQ(ix_max, 1);
  const double bend = knl[0], tilt0 = tn[0], quad = knl[1];
  ASSERT_EQ(bend, 1e-3);
  ASSERT_EQ(tn[1], 0);
  const double c = std::cos(tilt0), s = std::sin(tilt0);
  const double a_gamma = sim_utils::anomalous_moment_of(species()) * e.value[e_tot] / sim_utils::mass_of(species());
  for (int method : {kesp_standard, taylor, symp_map, symp_lie_vok}) {
    ASSERT_TRUE(valid_tracking_method(e, species(), method));
    for (double a : {0.0, 3e-3}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE("method " + std::to_string(method) + " at " + std::to_string(a) + " pz " + std::to_string(pz));
        const double x = a, y = 0.5 * a;
        const coord_struct end = track(e, method, {x, 0, y, 0, 0, pz});
        EXPECT_NEAR(end.vec[0], x, 1e-15);
        EXPECT_NEAR(end.vec[1], c * bend * pz - quad * x, 1e-14);
        EXPECT_NEAR(end.vec[3], s * bend * pz + quad * y, 1e-14);
        EXPECT_NEAR(end.vec[4], -bend * (c * x + s * y), 1e-14);
        if (a == 0 && pz == 0) {
          // about the field's axis, (-sin t0, cos t0, 0) up to its sign
          const double angle = a_gamma * bend;
          const std::array<double, 3> axis = {-s, c, 0};
          double dot = 0;
          for (int i = 0; i < 3; ++i) dot += axis[i] * spin0[i];
          const std::array<double, 3> cross = {axis[1] * spin0[2] - axis[2] * spin0[1],
                                               axis[2] * spin0[0] - axis[0] * spin0[2],
                                               axis[0] * spin0[1] - axis[1] * spin0[0]};
          double err_plus = 0, err_minus = 0;
          for (int i = 0; i < 3; ++i) {
            const double par = dot * axis[i], perp = spin0[i] - par;
            const double plus = par + std::cos(angle) * perp + std::sin(angle) * cross[i];
            const double minus = par + std::cos(angle) * perp - std::sin(angle) * cross[i];
            err_plus = std::max(err_plus, std::abs(end.spin[i] - plus));
            err_minus = std::max(err_minus, std::abs(end.spin[i] - minus));
          }
          // The Taylor library's precession in a thin kick is 1.6e-7 of the
          // kick's angle apart (as a thin kicker's): 3e-10 here.
          EXPECT_LT(std::min(err_plus, err_minus), method == kesp_standard || method == symp_map ? 1e-11 : 3e-10);
          // and not by the whole kick's (1 + a gamma) k0l
          EXPECT_GT(std::abs(end.spin[0] - spin0[0]) + std::abs(end.spin[2] - spin0[2]), 0.3 * angle);
          EXPECT_LT(std::abs(end.spin[0] - spin0[0]) + std::abs(end.spin[2] - spin0[2]), 3 * angle);
        }
      }
    }
  }
}

// A kicker of the Taylor library's matrix-kick kinds, as the bridge builds it
// (a straight exact body of field kick / l, no edges): in the midplane its
// orbit is a circle arc, px gaining the kick whatever the momentum, and the
// spin turns about y by (1 + a gamma) times the orbit's turn, for either
// charge. The library's spin steps at second order: the turn's rate
// (1 + a gamma) c / pz, c = kick / l, integrated by the trapezoid rule
// misses at most l h^2 max|rate''| / 12.
TEST_F(KindsByClosedForms, LibraryKickerTurnsTheSpinByTheOrbitsTurn) {
  const int anti = sim_utils::antiparticle[species()];
  for (const char* name : {"KMK", "KRK"}) {
    ele_struct& e = ele(name);
    const double kick = e.value[hkick], len = e.value[l];
    ASSERT_TRUE(valid_tracking_method(e, species(), symp_lie_vok)) << name;
    const double own_step = e.value[ds_step];
    // at the default step (one through this kicker), and at forty
    for (const double step : {own_step, len / 40}) {
      e.value[ds_step] = step;
      for (const int particle : {species(), anti}) {
        const double q = sim_utils::charge_of(particle) * sim_utils::charge_of(species()) > 0 ? 1 : -1;
        const double m = sim_utils::mass_of(particle), a = sim_utils::anomalous_moment_of(particle);
        for (double px : {0.0, 2e-3}) {
          for (double pz : {0.0, 1e-3}) {
            SCOPED_TRACE(std::string(name) + " particle " + std::to_string(particle) + " px " + std::to_string(px) +
                         " pz " + std::to_string(pz));
            const coord_struct end = fixture::track(e, symp_lie_vok, {1e-3, px, 0, 0, 0, pz}, spin0, particle);
            ASSERT_EQ(end.state, alive);
            const double P = 1 + pz, c = q * kick / len, px1 = px + q * kick;
            const double pz0 = std::sqrt(P * P - px * px), pz1 = std::sqrt(P * P - px1 * px1);
            EXPECT_NEAR(end.vec[1], px1, 1e-14);
            const double pc = P * e.value[p0c];
            const double gamma = std::sqrt(1 + pc * pc / (m * m));
            const double turn = std::asin(px1 / P) - std::asin(px / P), phi = (1 + a * gamma) * turn;
            const std::array<double, 3> spin = {spin0[0] * std::cos(phi) + spin0[2] * std::sin(phi), spin0[1],
                                                spin0[2] * std::cos(phi) - spin0[0] * std::sin(phi)};
            const double n = std::max(1.0, std::round(len / e.value[ds_step])), h = len / n;
            // the rate's curvature, and T''' of the drift T(p) = -sqrt(P^2 - p^2)
            double worst = 0, t3 = 0;
            for (int i = 0; i <= 100; ++i) {
              const double u = px + c * len * i / 100, w = std::sqrt(P * P - u * u);
              worst = std::max(worst, (1 + a * gamma) * std::abs(c * c * c) * (w * w + 3 * u * u) / std::pow(w, 5));
              t3 = std::max(t3, 3 * P * P * std::abs(u) / std::pow(w, 5));
            }
            const double tol = len * h * h * worst / 12 + 1e-13;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], spin[i], tol) << i;
            // The orbit's x: the steps split the drift from the field's
            // impulse, at second order, L h^2 c^2 max|T'''| / 24, taken twice.
            EXPECT_NEAR(end.vec[0], 1e-3 + (pz0 - pz1) / c, len * h * h * c * c * t3 / 12 + 1e-14);
          }
        }
      }
    }
    e.value[ds_step] = own_step;
  }
}

// The integrators through an element with electric multipoles (boris,
// symp_lie_kesp, and the Taylor library's, which the map and symp_map are made
// by) kick its field, the gradient included, between drifts: Stormer-Verlet,
// of second order. At the default step (one through this quadrupole) the
// orbit holds the scheme's bound: x off by L^2 |F'| p / 6 and the angle by
// L |F' F| / 12 + L^2 |F''| p^2 / 12, F the integrated kick at the amplitude
// and p the angle inside. Finer steps take it down with their square.
TEST_F(KindsByClosedForms, IntegratorsThroughElectricMultipolesHoldTheDriftKickBound) {
  ele_struct& e = ele("QKE2");
  const double len = e.value[l];
  const double pv = e.value[p0c] * e.value[p0c] / e.value[e_tot];
  const double ke = 8.6e6 / pv, ke2 = 1e8 / pv, k = e.value[k1];
  const double own_step = e.value[ds_step];
  for (int method : {boris, symp_lie_kesp, taylor, symp_map, symp_lie_vok}) {
    ASSERT_TRUE(valid_tracking_method(e, species(), method)) << method;
    for (double a : {1e-3, 3e-3}) {
      SCOPED_TRACE("method " + std::to_string(method) + " at " + std::to_string(a));
      const std::array<double, 6> vec = {a, 0.5 * a, 0.7 * a, -0.3 * a, 0, 0};
      const coord_struct rk = track(e, runge_kutta, vec);
      const coord_struct other = track(e, method, vec);
      const double amp = std::hypot(a, 0.7 * a), p = std::hypot(0.5 * a, 0.3 * a);
      const double f = ((k + ke) * amp + ke2 * amp * amp) * len, f1 = (k + ke + 2 * ke2 * amp) * len;
      const double f2 = 2 * ke2 * len, p_in = p + f;
      const double bound = len * len * f1 * p_in / 6 + len * f1 * f / 12 + len * len * f2 * p_in * p_in / 12;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(other.vec[i], rk.vec[i], bound) << i;
    }
  }
  // 100 steps: the bound over 10^4, with the expanded model's own L p^3.
  e.value[ds_step] = len / 100;
  for (int method : {boris, symp_lie_kesp, symp_lie_vok}) {
    SCOPED_TRACE("fine steps, method " + std::to_string(method));
    const std::array<double, 6> vec = {3e-3, 1.5e-3, 2.1e-3, -0.9e-3, 0, 0};
    const coord_struct rk = track(e, runge_kutta, vec);
    const coord_struct other = track(e, method, vec);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(other.vec[i], rk.vec[i], 3e-9) << i;
  }
  e.value[ds_step] = own_step;
}

}  // namespace
