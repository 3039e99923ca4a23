// An autoscaled cavity gives its design gain on crest to the reference,
// whatever its orientation and tracking method. A reversed cavity's standing
// wave of n half wavelengths is (-1)^n times its mirror image, so its crest
// lies half a period away when n is even: every method, the standard too,
// finds the crest of the element as it is met. Without autoscaling a
// reversed two-cell cavity gains as the forward one of the opposite voltage.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cmath>
#include <numbers>
#include <string>

#include "kesp/code/autoscale_phase_and_amp.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each cavity placed forward and then reversed: 1 MV at 500 MHz, one to
// three cells, with end drifts; lcavities standing and travelling wave.
constexpr const char* cavity_lattice = R"(
RF1: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, n_cell = 1
RF2: rfcavity, l = 0.8, voltage = 1e6, rf_frequency = 500e6, n_cell = 2
RF3: rfcavity, l = 1.1, voltage = 1e6, rf_frequency = 500e6, n_cell = 3
LC1: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, n_cell = 1
LC2: lcavity, l = 0.8, voltage = 1e6, rf_frequency = 500e6, n_cell = 2
LC3: lcavity, l = 1.1, voltage = 1e6, rf_frequency = 500e6, n_cell = 3
TW1: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, n_cell = 1, cavity_type = traveling_wave
TW2: lcavity, l = 0.8, voltage = 1e6, rf_frequency = 500e6, n_cell = 2, cavity_type = traveling_wave
TW3: lcavity, l = 1.1, voltage = 1e6, rf_frequency = 500e6, n_cell = 3, cavity_type = traveling_wave
D: drift, l = 0.1
L: line = (RF1, D, --RF1, D, RF2, D, --RF2, D, RF3, D, --RF3, D, LC1, D, --LC1, D, LC2, D, --LC2, D, LC3, D,
           --LC3, D, TW1, D, --TW1, D, TW2, D, --TW2, D, TW3, D, --TW3)
use, L
)";

// Every method that tracks a cavity with its fields, and mad's map.
constexpr std::array<int, 9> methods = {kesp_standard, runge_kutta, time_runge_kutta, taylor, symp_lie_vok,
                                        symp_map,      linear,      boris,            mad};

std::string method_label(int method) { return std::string(tracking_method_name[static_cast<std::size_t>(method)]); }

class AutoscaleOrientation : public single_elements::fixture<AutoscaleOrientation> {
 public:
  static constexpr const char* lattice_text = cavity_lattice;
  static constexpr const char* folder = "autoscale_orientation";

 protected:
  // The energy the reference gains through e by method at phase phi0 (cycles),
  // after the element is autoscaled for that method (or not); the element's
  // values and method are put back. phase_found is its PHI0_AUTOSCALE.
  static double gain(ele_struct& e, int method, bool autoscale, double phase, double& phase_found) {
    const auto own_value = e.value;
    const int own_method = e.tracking_method;
    e.tracking_method = method;
    e.value[phi0_autoscale] = 0;
    e.value[phi0_max] = 0;
    e.value[field_autoscale] = 1;
    if (autoscale) {
      bool err = true;
      autoscale_phase_and_amp(e, param(), err, true, true, false);
      EXPECT_FALSE(err);
    } else {
      // mad's map is autoscaled while the switches are on.
      e.value[autoscale_phase] = 0;
      e.value[autoscale_amplitude] = 0;
    }
    phase_found = e.value[phi0_autoscale];
    e.value[phi0] = phase;
    const coord_struct end = track_by(e, method, {0, 0, 0, 0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(end.state, alive);
    const double e_in = e.key == lcavity ? e.value[e_tot_start] : e.value[e_tot];
    const double mass = sim_utils::mass_of(species());
    const double e_out = std::hypot((1 + end.vec[5]) * end.p0c, mass);
    e.value = own_value;
    e.tracking_method = own_method;
    return e_out - e_in;
  }
};

// The design gain on crest, and a tenth of a period off it, by every method
// and orientation when autoscaled: within the search's amplitude tolerance
// and its phase tolerance on the slope. A reversed standing wave's phase
// offset is its forward one's, half a period on for an even cell count.
// A travelling wave slipping at a steady kappa = k (1/beta - d) gains
// g Re(e^{i phi} (e^{i kappa L} - 1) / (i kappa)): a pure cosine about its
// crest too, so a tenth of a period off it gains cos(0.2 pi) of its voltage.
TEST_F(AutoscaleOrientation, AnAutoscaledCavityGainsItsDesignEnergyByEveryMethodAndOrientation) {
  const double volt = 1e6;
  const double two_pi = 2 * std::numbers::pi;
  const double amp_tol = kesp_com.autoscale_amp_rel_tol, phase_tol = kesp_com.autoscale_phase_tol;
  const double off = 0.1;
  for (const char* name : {"RF1", "RF2", "RF3", "LC1", "LC2", "LC3", "TW1", "TW2", "TW3"}) {
    ele_struct& fwd = ele(name, 1);
    ele_struct& rev = ele(name, 2);
    ASSERT_EQ(rev.orientation, -1);
    const bool rf = fwd.key == rfcavity;
    const bool standing = fwd.value[cavity_type] != traveling_wave;
    // The rfcavity's zero crossing is at phase 0, its crest a quarter on.
    const double crest = rf ? 0.25 : 0.0;
    const double half = static_cast<int>(fwd.value[n_cell]) % 2 == 0 ? 0.5 : 0.0;
    for (const int method : methods) {
      if (!valid_tracking_method(rev, species(), method)) continue;
      double phase_fwd = 0;
      gain(fwd, method, true, crest, phase_fwd);
      for (ele_struct* e : {&fwd, &rev}) {
        SCOPED_TRACE(std::string(name) + (e == &rev ? " reversed " : " forward ") + method_label(method));
        double found = 0, found_off = 0;
        const double on_crest = gain(*e, method, true, crest, found);
        const double off_crest = gain(*e, method, true, crest + off, found_off);
        EXPECT_NEAR(on_crest, volt, 2 * amp_tol * volt);
        EXPECT_NEAR(off_crest, volt * std::cos(two_pi * off),
                    (2 * amp_tol + two_pi * std::sin(two_pi * off) * 2 * phase_tol) * volt);
        // mad keeps no offset: its map sits at its own crest.
        if (e == &rev && standing && method != mad) {
          EXPECT_NEAR(sim_utils::modulo2_dp(found - phase_fwd - half, 0.5), 0, 2 * phase_tol);
        }
      }
    }
  }
}

// Without autoscaling a reversed standing wave of n cells gains as the forward
// one times (-1)^(n+1), at the same phase, by every method: the body is met
// mirrored, and the field is its mirror image times (-1)^n.
TEST_F(AutoscaleOrientation, WithoutAutoscaleAReversedCavityGainsAsItsMirrorImage) {
  const double volt = 1e6;
  for (const char* name : {"RF1", "RF2", "RF3", "LC1", "LC2", "LC3"}) {
    ele_struct& fwd = ele(name, 1);
    ele_struct& rev = ele(name, 2);
    const double sign = static_cast<int>(fwd.value[n_cell]) % 2 == 0 ? -1 : 1;
    for (const int method : methods) {
      if (!valid_tracking_method(rev, species(), method)) continue;
      for (double phase : {0.0, 0.1, 0.25}) {
        SCOPED_TRACE(std::string(name) + " " + method_label(method) + " at " + std::to_string(phase));
        double found = 0;
        const double forward = gain(fwd, method, false, phase, found);
        const double reversed = gain(rev, method, false, phase, found);
        // The two differ by the reference's slip against the wave over the
        // cavity, k L / (2 gamma^2), on the share of the energy it gains.
        const double k = 2 * std::numbers::pi * fwd.value[rf_frequency] / sim_utils::c_light;
        const double gamma = fwd.value[e_tot] / sim_utils::mass_of(species());
        const double slip = k * fwd.value[l] / (2 * gamma * gamma);
        EXPECT_NEAR(reversed, sign * forward, 4 * slip * volt / fwd.value[e_tot] * volt);
      }
    }
  }
}

// Not autoscaled, a cavity keeps the scale and phase offset it was given:
// the standard body, its matrix and mad gain field_autoscale V sin(2 pi
// (phi0 + phi0_autoscale)) on the axis, a reversed cavity of an even cell
// count the opposite, within the reference's slip against the wave as
// above. mad read neither, and autoscaled a reversed cavity of two cells
// gained -V on crest by it (the test above).
TEST_F(AutoscaleOrientation, NotAutoscaledTheScaleAndPhaseGivenAreTaken) {
  const double volt = 1e6, scale = 1.02, offset = 0.05, mass = sim_utils::mass_of(species());
  for (const char* name : {"RF1", "RF2", "RF3"}) {
    for (int n : {1, 2}) {
      ele_struct& e = ele(name, n);
      const auto own_value = e.value;
      const double sign = n == 2 && static_cast<int>(e.value[n_cell]) % 2 == 0 ? -1 : 1;
      const double k = 2 * std::numbers::pi * e.value[rf_frequency] / sim_utils::c_light;
      const double gamma = e.value[e_tot] / mass, slip = k * e.value[l] / (2 * gamma * gamma);
      for (const int method : {kesp_standard, linear, mad}) {
        SCOPED_TRACE(std::string(name) + (n == 2 ? " reversed " : " forward ") + method_label(method));
        ASSERT_TRUE(valid_tracking_method(e, species(), method));
        e.value[autoscale_phase] = 0;
        e.value[autoscale_amplitude] = 0;
        e.value[phi0_autoscale] = offset;
        e.value[field_autoscale] = scale;
        e.value[phi0] = 0.25;
        const coord_struct end = track_by(e, method, {0, 0, 0, 0, 0, 0}, {0, 0, 1});
        ASSERT_EQ(end.state, alive);
        const double got = std::hypot((1 + end.vec[5]) * end.p0c, mass) - e.value[e_tot];
        EXPECT_NEAR(got, sign * scale * volt * std::cos(2 * std::numbers::pi * offset),
                    1e-9 * volt + 4 * slip * volt / e.value[e_tot] * volt);
        e.value = own_value;
      }
    }
  }
}

}  // namespace
