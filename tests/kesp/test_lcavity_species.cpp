// The standing-wave lcavity by the standard method, for a particle of any
// speed: the map is written at the speed of light, and the particle meets
// the hard-edge wave at its own. Against refined runge_kutta in the field
// that integrator takes (two waves at phase velocity c in the hard edge),
// species by offset, forward and reversed; and its matrix against the
// extrapolated differences of its tracking, standing and travelling.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/autoscale_phase_and_amp.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/tracking_fixtures.hpp"

namespace {

using namespace kesp;

constexpr const char* lcavity_species_lattice = R"(
LC: lcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1
L3: lcavity, l = 1.2, voltage = 2e6, rf_frequency = 5e8, phi0 = -0.05, n_cell = 3
LT: lcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1, cavity_type = traveling_wave
D: drift, l = 0.1
L: line = (LC, D, L3, D, LT, D, --LC, D, --L3, D, --LT)
use, L
)";

class LcavitySpecies : public single_elements::fixture<LcavitySpecies> {
 public:
  static constexpr const char* lattice_text = lcavity_species_lattice;
  static constexpr const char* folder = "lcavity_species";

  // Refined runge_kutta (first) and the standard method from one start; both
  // alive.
  static std::pair<coord_struct, coord_struct> refined_and_standard(ele_struct& e, const std::array<double, 6>& start,
                                                                    int sp) {
    const coord_struct ref = track_refined(e, start, {0, 0, 1}, sp);
    const coord_struct end = track(e, kesp_standard, start, {0, 0, 1}, sp);
    EXPECT_EQ(ref.state, alive);
    EXPECT_EQ(end.state, alive);
    return {ref, end};
  }
};

const std::vector<int> every_species = {sim_utils::antimuon, sim_utils::muon, sim_utils::proton, sim_utils::positron,
                                        sim_utils::electron};

std::string label(const char* name, int orientation, int sp, double r) {
  return std::string(orientation == -1 ? "--" : "") + name + " species " + std::to_string(sp) + " offset " +
         std::to_string(r);
}

// Through the hard edge a particle below the speed of light feels, besides
// the path derivative of q E_s r / 2 that the map takes, r / (2 beta^2
// gamma^2) d(q E_s)/d(ct) per unit of p c: 2.8e-7 rad at 3 mm for a proton
// (beta 0.957) through 1 MV. The faces' impulse is per beta p c; and its
// time of flight holds the swing of the wave's energy about the line, (m^2 /
// p^3) V / (2 k) in scale, 9e-7 m for the proton. Before, its x was 1.75e-5
// m off at 3 mm with a slope of 1e-4 (the focusing took the gain at the
// phase it entered with), and z 9e-7 m; the lattice's own mu+ 2.4e-9 m in x
// and 1.06e-8 m in z.
// The bounds are the next orders: the second order in the field, (V / (beta
// p c))^2 of the offset and of the slope's lever arm, and its third order in
// the offset, (k r)^2 V / (beta p c); the swing's own next order, 3 dV / p c
// of it from the speed's curve along the gain and (a^2 - k^2) r^2 off the
// axis from the counter-running wave (a = k (1 + 1/beta)); the path of the
// slopes across the faces' kick, which the map takes at the ends.
TEST_F(LcavitySpecies, TheStandingWaveMeetsRefinedRungeKuttaAtEverySpeed) {
  for (const char* name : {"LC", "L3"}) {
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      const auto& v = e.value;
      const double len = v[l], l_h = hard_edge_model_length(e), volt = std::abs(v[voltage]);
      const double k = sim_utils::twopi * v[rf_frequency] / sim_utils::c_light;
      for (const int sp : every_species) {
        const double m = sim_utils::mass_of(sp), p = v[p0c_start], beta = p / std::hypot(p, m);
        const double eps = volt / (beta * p);
        const double a = k * (1 + 1 / beta);
        const double swing = m * m / (p * p * p) * volt / (2 * k);
        for (const double r : {0.0, 3e-4, 3e-3, 3e-2}) {
          SCOPED_TRACE(label(name, orientation, sp, r));
          const std::array<double, 6> start = {r, r / 30, r / 3, -r / 15, 0, 0};
          const auto [ref, end] = refined_and_standard(e, start, sp);
          ASSERT_EQ(ref.state, alive);
          ASSERT_EQ(end.state, alive);
          const double order = eps * eps + (k * r) * (k * r) * eps;
          for (const int i : {0, 2}) {
            const double u = std::abs(start[i]), up = std::abs(start[i + 1]);
            const double tol = (u + len * up) * order + 1e-14;
            EXPECT_NEAR(end.vec[i], ref.vec[i], tol) << i;
            EXPECT_NEAR(end.vec[i + 1], ref.vec[i + 1], tol / l_h) << i + 1;
          }
          const double slope = std::abs(start[1]);
          const double gain_gap = std::abs(end.vec[5] - ref.vec[5]) * v[p0c];
          const double tol_z = swing * (3 * eps + (a * a - k * k) * r * r) + slope * r * eps * len / l_h +
                               m * m / (p * p * p) * gain_gap * len + 1e-11;
          EXPECT_NEAR(end.vec[4], ref.vec[4], tol_z) << "pz gap " << end.vec[5] - ref.vec[5];
        }
      }
    }
  }
}

// Off the axis the gain has an r^2 term, first order in the field: the
// wave at phase velocity c has E_s flat in r inside, its faces give r^2 / (4
// v) d(q E_s)/dt, E_r works along the slope, and the slope's longer way
// meets the wave later. Before, the standing wave's map had none: at 30 mm
// a proton's pz was 5.9e-7 off through the one cell (1.7e-6 through the
// three), the mu+'s 1.8e-8. Each method's on-axis gain (its own transit
// and scaling) is taken out. The bound is the next order:
// eps = V / (beta p c) of that term, on the scale (V / p c) ((k rho)^2 +
// (rho / l)^2) of the largest offset rho along the way (the focusing moves
// r by eps r, the faces' kick r' by eps r / l). The travelling wave's faces
// and its body's work already held it.
TEST_F(LcavitySpecies, TheGainOffTheAxisMeetsRefinedRungeKutta) {
  for (const char* name : {"LC", "L3", "LT"}) {
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      const auto& v = e.value;
      const double len = v[l], volt = std::abs(v[voltage]);
      const double k = sim_utils::twopi * v[rf_frequency] / sim_utils::c_light;
      for (const int sp : every_species) {
        const double m = sim_utils::mass_of(sp), p = v[p0c_start], beta = p / std::hypot(p, m);
        const double eps = volt / (beta * p);
        const auto both = [&](const std::array<double, 6>& start) {
          const auto [ref, end] = refined_and_standard(e, start, sp);
          return std::pair{ref.vec[5], end.vec[5]};
        };
        const auto [ref_0, end_0] = both({0, 0, 0, 0, 0, 0});
        for (const double r : {3e-4, 3e-3, 3e-2}) {
          SCOPED_TRACE(label(name, orientation, sp, r));
          const std::array<double, 6> start = {r, r / 30, r / 3, -r / 15, 0, 0};
          const auto [ref_r, end_r] = both(start);
          const double rho = std::hypot(r + len * r / 30, r / 3 + len * r / 15);
          const double tol = eps * volt / p * (std::pow(k * rho, 2) + std::pow(rho / len, 2)) + 1e-15;
          EXPECT_NEAR(end_r - end_0, ref_r - ref_0, tol) << "r^2 term " << ref_r - ref_0;
        }
      }
    }
  }
}

// The gain off the axis, gathered along the way, moves the speed from where
// it is taken on: c dt by -(m^2/p^3) int (L - u) dW, the hard edge's r^2 F/4
// spent inside each face (the lag of its impulse) among it; a travelling
// wave's body work likewise, and its slope's lag in the chord of the gain.
// A slow particle's radial force lengthens the way by r'.dr(L). And the
// travelling wave's damped drift takes 1/pc along the energy's swing about
// its line. Before, z's r^2 part was off by 9.9e-8 m for a proton at 30 mm
// through the one cell (1.2e-9 m the mu+), 5e-10 m through the travelling
// wave; a proton's x through the travelling wave 9.9e-10 m at a slope of
// 1e-4 (4.4e-9 m running against it, every species). The bounds are the
// field's second order, the path of the faces' kick and of the focusing,
// (kappa rho)^2 L in z and (kappa L)^2 rho in x, with kappa = V / (l_hard
// beta p c) the faces' kick per offset; running against a travelling wave
// its ponderomotive term (left out), (k L)^2 of it; and the paraxial path's
// next order, 3 L r'^4 / 8 in z and L r' r'^2 / 2 in x.
TEST_F(LcavitySpecies, TheTimeOfFlightTakesTheGainOffTheAxis) {
  for (const char* name : {"LC", "L3", "LT"}) {
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      const auto& v = e.value;
      const double len = v[l], l_h = hard_edge_model_length(e), volt = std::abs(v[voltage]);
      const double k = sim_utils::twopi * v[rf_frequency] / sim_utils::c_light;
      const bool travelling = std::lround(v[cavity_type]) == traveling_wave;
      const bool against_wave = travelling && orientation == -1;
      for (const int sp : every_species) {
        const double m = sim_utils::mass_of(sp), p = v[p0c_start], beta = p / std::hypot(p, m);
        const double kappa = volt / (l_h * beta * p);
        const auto [ref_0, end_0] = refined_and_standard(e, {0, 0, 0, 0, 0, 0}, sp);
        for (const double r : {3e-3, 3e-2}) {
          SCOPED_TRACE(label(name, orientation, sp, r));
          const std::array<std::array<double, 6>, 3> starts = {
              {{r, r / 30, r / 3, -r / 15, 0, 0}, {r, 0, r / 3, 0, 0, 0}, {0, r / 30, 0, -r / 15, 0, 0}}};
          for (const auto& start : starts) {
            const auto [ref_r, end_r] = refined_and_standard(e, start, sp);
            const double rho = std::hypot(start[0] + len * start[1], start[2] + len * start[3]);
            const double slope2 = start[1] * start[1] + start[3] * start[3];
            const double ponder = against_wave ? 1 + std::pow(k * len, 2) : 1;
            const double tol = std::pow(kappa * rho, 2) * len * ponder + 3 * len * slope2 * slope2 / 8 + 1e-15;
            if (start[0] == 0) {
              for (const int i : {0, 2}) {
                const double tol_x =
                    std::pow(kappa * len, 2) * rho * ponder + 1.1 * len * std::abs(start[i + 1]) * slope2 / 2;
                EXPECT_NEAR(end_r.vec[i], ref_r.vec[i], tol_x) << i << " slope " << start[1];
              }
            }
            EXPECT_NEAR(end_r.vec[4] - end_0.vec[4], ref_r.vec[4] - ref_0.vec[4], tol)
                << "r^2 part " << ref_r.vec[4] - ref_0.vec[4] << " slope " << start[1];
            EXPECT_NEAR((end_r.t - end_0.t) * sim_utils::c_light, (ref_r.t - ref_0.t) * sim_utils::c_light, tol);
          }
        }
      }
    }
  }
}

// The transfer matrix (make_mat6) about an off-axis, off-crest orbit is the
// Jacobian of the species' own tracking, all 36 terms, extrapolated from
// central differences at 1e-7 and half of it (S: 1 in z and pz, the orbit's
// 1e-3 across). Before, a proton's dx/dpz was 94 % off and a positron's dx/dz
// 1.4e-3: the gain at its own speed entered the matrix without its energy
// slope, and the focusing with the phase it entered by.
TEST_F(LcavitySpecies, TheMatrixIsTheJacobianOfTheSpeciesTracking) {
  const std::array<double, 6> start0 = {3e-3, 1e-4, 1e-3, -2e-4, 1e-3, 0};
  const double h = 1e-7;
  const std::array<double, 6> held = {1e-3, 1e-3, 1e-3, 1e-3, 1, 1};
  for (const char* name : {"LC", "L3", "LT"}) {
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      ASSERT_EQ(e.mat6_calc_method, kesp_standard) << name;
      for (const int sp : every_species) {
        SCOPED_TRACE(label(name, orientation, sp, start0[0]));
        const auto f = [&](const std::array<double, 6>& v) { return track(e, kesp_standard, v, {0, 0, 1}, sp).vec; };
        coord_struct o, end;
        init_coord(o, start0, &e, upstream_end, sp);
        make_mat6(e, param(), &o, &end);
        ASSERT_EQ(end.state, alive);
        tracking_test::expect_extrapolated_jacobian(e.mat6, f, start0, f(start0), h, held);
      }
    }
  }
}

}  // namespace

namespace {

// The lattice's particle gains `voltage` cos(phase) by the standard body (its
// Part's, written at the speed of light), and the field's transit by the
// field methods: its two waves at phase velocity c, met at beta below 1 (eps
// = 1/beta - 1, 5.8e-4 at the magic momentum) over n cells (k l = n pi),
// give V (1 + eps/2) cos(phase + n pi eps/2) to first order in eps. The
// forward wave slips by n pi eps/2 at the middle; the backward one, sinc(n
// pi (1 + eps/2)) cos(phase + n pi + ...), leaves eps/2 of V. Through the one
// cell at phi0 0.1 that is -303 eV, 9.8e-8 in pz; through the three at -0.05,
// 2252 eV, 7.2e-7. One sinusoid in the phase: the autoscale of an element a
// field method tracks takes field_autoscale 1/(1 + eps/2) and phi0_autoscale
// -n eps/4 cycles, and then that method gains V cos(phase) at every phase.
// The bounds: the next order, (n pi eps)^2, and the search's tolerances.
TEST_F(LcavitySpecies, AutoscaledForTheFieldTheFieldMethodsGainThePartsVoltage) {
  const double amp_tol = kesp_com.autoscale_amp_rel_tol, phase_tol = kesp_com.autoscale_phase_tol;
  for (const char* name : {"LC", "L3"}) {
    ele_struct& e = ele_of(name, 1);
    const auto own = e.value;
    const int own_method = e.tracking_method;
    const auto& v = e.value;
    const double n = v[n_cell], volt = v[voltage];
    const double m = sim_utils::mass_of(species()), p = v[p0c_start], eps = std::hypot(p, m) / p - 1;
    const double next = std::pow(n * sim_utils::pi * eps, 2);
    const double gain_at_c = volt * std::cos(sim_utils::twopi * v[phi0]);
    for (const int method : {runge_kutta, time_runge_kutta}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(method));
      e.value[field_autoscale] = 1;
      e.value[phi0_autoscale] = 0;
      // Unscaled, the field's transit.
      const double e_in = v[e_tot_start];
      const auto gain_by = [&](int how) {
        const coord_struct end = track(e, how, {0, 0, 0, 0, 0, 0}, {0, 0, 1});
        EXPECT_EQ(end.state, alive);
        return std::hypot((1 + end.vec[5]) * end.p0c, m) - e_in;
      };
      const double phase = sim_utils::twopi * v[phi0];
      const double transit = volt * (1 + eps / 2) * std::cos(phase + n * sim_utils::pi * eps / 2);
      EXPECT_NEAR(gain_by(method), transit, next * volt) << "standard " << gain_by(kesp_standard);
      EXPECT_NEAR(gain_by(kesp_standard), gain_at_c, 1e-9 * volt);
      e.tracking_method = method;
      bool err = true;
      autoscale_phase_and_amp(e, param(), err, true, true, false);
      ASSERT_FALSE(err);
      EXPECT_NEAR(v[field_autoscale], 1 / (1 + eps / 2), next + 2 * amp_tol);
      EXPECT_NEAR(v[phi0_autoscale], -n * eps / 4, next + 2 * phase_tol);
      EXPECT_NEAR(gain_by(method), gain_at_c,
                  (next + 2 * amp_tol + sim_utils::twopi * 2 * phase_tol) * volt);
      e.value = own;
      e.tracking_method = own_method;
    }
  }
}

}  // namespace
