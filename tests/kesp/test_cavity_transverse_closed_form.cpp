// The transverse first-order map of a standing-wave cavity, derived apart,
// against refined runge_kutta and the standard body, rfcavity and lcavity,
// on and off crest, forward and reversed, at the default steps. Near beta = 1
// the radial force -(q r / 2) (dE_s/ds + (v/c^2) dE_s/dt) is the path
// derivative of E_s, less a part of 1/gamma^2: the faces' kicks -+ q E_s r /
// (2 beta p c) and the body's force sum to p_x c gaining x' dE / 2 and x
// moving by -x dE / (2 beta p c), dE = V sin(phase) for an rfcavity (V cos for
// an lcavity), whatever the wave's profile. The standard rfcavity body, thin
// energy kicks between drifts by design, has none of it: its px stays and its
// x' falls with the energy's mean over the length, -x' L dE / (2 E).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "kesp/low_level/apply_energy_kick.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using sim_utils::c_light;
constexpr double pi = std::numbers::pi;

constexpr const char* transverse_lattice = R"(
RF1: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
RF10: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
RFC: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.25, autoscale_phase = F, autoscale_amplitude = F
RF2: rfcavity, l = 0.8, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, n_cell = 2, autoscale_phase = F,
     autoscale_amplitude = F
SW10: lcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = -0.15, coupler_strength = 0,
      autoscale_phase = F, autoscale_amplitude = F
SWC: lcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0, coupler_strength = 0, autoscale_phase = F,
     autoscale_amplitude = F
SW1: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = -0.15, coupler_strength = 0,
     autoscale_phase = F, autoscale_amplitude = F
D: drift, l = 0.1
L: line = (RF1, D, RF10, D, RFC, D, RF2, D, SW10, D, SWC, D, SW1, D, --RF1, D, --RF10, D, --RFC, D, --RF2, D,
           --SW10, D, --SWC, D, --SW1)
use, L
)";

class CavityTransverse : public single_elements::fixture<CavityTransverse> {
 public:
  static constexpr const char* lattice_text = transverse_lattice;
  static constexpr const char* folder = "cavity_transverse_closed_form";
};

struct plane_map {
  double x, px;          // the closed form at the exit
  double x_tol, px_tol;  // its next orders
};

// One plane's closed form from (u, pu) at the entrance, the cavity's own
// field (faces) or the standard rfcavity's energy kicks alone (no faces).
plane_map closed_form(const ele_struct& e, int species, const std::array<double, 6>& vec, int plane, bool faces) {
  const auto& v = e.value;
  const double mass = sim_utils::mass_of(species);
  const double pc = v[p0c_start] * (1 + vec[5]), energy = std::hypot(pc, mass), beta = pc / energy;
  const double gamma2 = std::pow(energy / mass, 2);
  const double k = 2 * pi * v[rf_frequency] / c_light, len = v[l], volt = v[voltage];
  const double l_h = hard_edge_model_length(e);
  // The particle's phase: its lead z advances it, by the convention of each
  // kind (sine of an rfcavity's, cosine of an lcavity's).
  // A reversed rfcavity's wave, of n_cell half wavelengths, is met as the
  // forward one shifted by k l_h, and with its field's sign turned.
  const double lead = k * vec[4] / beta;
  const int d = e.orientation;
  const double phase =
      e.key == rfcavity ? 2 * pi * v[phi0] + lead + (d == -1 ? k * l_h : 0) : 2 * pi * v[phi0] - lead;
  const double gain = e.key == rfcavity ? d * volt * std::sin(phase) : volt * std::cos(phase);
  const double off_crest = std::abs(e.key == rfcavity ? std::cos(phase) : std::sin(phase));
  const double u = vec[static_cast<std::size_t>(plane)], pu = vec[static_cast<std::size_t>(plane + 1)];
  const double slope = pu / (1 + vec[5]);
  plane_map m{};
  m.x = u + slope * len * (1 - gain / (2 * energy)) - (faces ? u * gain / (2 * beta * pc) : 0);
  m.px = (slope * pc * (1 + (faces ? gain / (2 * energy) : 0))) / v[p0c];
  // Next orders: the wave's lag over the cell at beta < 1, 3 V k cos x /
  // (4 gamma^2 pc) in the angle; the ponderomotive focusing of the cell's
  // field 2 V / l_h, (V / pc)^2 x / (2 l_h); each moving x over half the
  // length; the square of the gain in the slope's terms.
  const double x_in = std::abs(u) + std::abs(slope) * len;
  const double a = volt / pc;
  const double lag = faces ? 0.75 * a * k * off_crest * x_in / gamma2 : 0;
  const double pond = faces ? a * a * x_in / (2 * l_h) : 0;
  const double second = a * a * (std::abs(slope) * len + (faces ? x_in : 0));
  m.px_tol = lag + pond + a * a * std::abs(slope) + 1e-12;
  m.x_tol = (lag + pond) * len / 2 + second + 1e-12;
  return m;
}

const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};

double worst(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double w = 0;
  for (int i = 0; i < 3; ++i) w = std::max(w, std::abs(a[i] - b[i]));
  return w;
}
double turn_of(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::acos(std::min(1.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
}

// Refined runge_kutta meets the closed form with faces, and so does the
// standard lcavity's body (the standing wave's end kicks and focusing); the
// standard rfcavity meets the closed form without them, so that it misses x
// by V sin(phase) x / (2 beta pc) and px by V sin(phase) px / (2 pc), the
// bound lattice.md states.
TEST_F(CavityTransverse, EachBodyMeetsItsClosedFormAtTheDefaultSteps) {
  for (const char* name : {"RF1", "RF10", "RFC", "RF2", "SW10", "SWC", "SW1"}) {
    for (int o : {1, -1}) {
      ele_struct& e = ele_of(name, o);
      for (const auto& vec : {std::array<double, 6>{3e-3, 0, -2e-3, 0, 0, 0}, std::array<double, 6>{0, 4e-4, 0, -3e-4, 0, 0},
                              std::array<double, 6>{3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3}}) {
        SCOPED_TRACE(std::string(name) + (o == 1 ? "" : " reversed") + " from x " + std::to_string(vec[0]) +
                     " px " + std::to_string(vec[1]));
        const coord_struct st = track(e, kesp_standard, vec), rk = track(e, runge_kutta, vec);
        ASSERT_EQ(st.state, alive);
        ASSERT_EQ(rk.state, alive);
        for (int plane : {0, 2}) {
          const plane_map field = closed_form(e, species(), vec, plane, true);
          const plane_map body = closed_form(e, species(), vec, plane, e.key == lcavity);
          const auto p = static_cast<std::size_t>(plane);
          EXPECT_NEAR(rk.vec[p], field.x, field.x_tol) << "runge_kutta, plane " << plane;
          EXPECT_NEAR(rk.vec[p + 1], field.px, field.px_tol) << "runge_kutta, plane " << plane;
          EXPECT_NEAR(st.vec[p], body.x, body.x_tol) << "the standard, plane " << plane;
          EXPECT_NEAR(st.vec[p + 1], body.px, body.px_tol) << "the standard, plane " << plane;
        }
      }
    }
  }
}

// The standard spin through an rfcavity is the integral along its own orbit,
// whose exit is off the field's by the faces' dx: the fit between the ends
// leans by up to 3 dx / (2 l) (and the exit's dpx), where the precession's
// radial part is (1 + a gamma) times the path derivative of q E_s r / (2 pc),
// at most a field 2 V / l_h over l_h. So the spin misses refined runge_kutta's
// by (1 + a gamma) (3 dx / (2 l) + dpx) V / (beta pc) at most, with the
// integral's 1e-5 of its turn, dx and dpx each with the next orders of
// both closed forms. Through an lcavity, whose body has the faces, those
// orders are all of dx and dpx.
TEST_F(CavityTransverse, TheStandardSpinFollowsItsBodysOrbit) {
  kesp_com.spin_tracking_on = true;
  for (const char* name : {"RF1", "RF10", "RFC", "RF2", "SW10", "SWC", "SW1"}) {
    for (int o : {1, -1}) {
      ele_struct& e = ele_of(name, o);
      for (const auto& vec : {std::array<double, 6>{3e-3, 0, -2e-3, 0, 0, 0},
                              std::array<double, 6>{3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3}}) {
        SCOPED_TRACE(std::string(name) + (o == 1 ? "" : " reversed") + " from px " + std::to_string(vec[1]));
        const coord_struct st = track(e, kesp_standard, vec, spin0), rk = track(e, runge_kutta, vec, spin0);
        double lean = 0;
        for (int plane : {0, 2}) {
          const plane_map field = closed_form(e, species(), vec, plane, true);
          const plane_map body = closed_form(e, species(), vec, plane, e.key == lcavity);
          const double dx = std::abs(field.x - body.x) + field.x_tol + body.x_tol;
          const double dpx = std::abs(field.px - body.px) + field.px_tol + body.px_tol;
          lean = std::max(lean, 1.5 * dx / e.value[l] + dpx);
        }
        const double mass = sim_utils::mass_of(species());
        const double pc = e.value[p0c_start] * (1 + vec[5]), beta = pc / std::hypot(pc, mass);
        const double bound = (1 + a_gamma_at(e)) * lean * e.value[voltage] / (beta * pc);
        EXPECT_LT(worst(st.spin, rk.spin), bound + 1e-5 * turn_of(rk.spin, spin0) + 1e-10);
      }
    }
  }
}

}  // namespace
