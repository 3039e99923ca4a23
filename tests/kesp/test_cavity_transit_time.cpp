// The energy a standing-wave cavity of n cells gives, against its
// transit-time factor. Its field is E_s = 2 E0 cos(k s) cos(psi0 + w t) over
// n half wavelengths, k L = n pi, E0 L = V. At a steady speed beta, w t = K
// s with K = k / beta, the gain is E0 Re(e^{i psi0} F), F = sum over the
// two waves of (e^{i a L} - 1) / (i a), a = K + k and K - k. So the gain
// through the phase is V T cos(psi0 - psi_c), T = |F| / L the transit-time
// factor: 1 at beta = 1 for any n. Below it the wave running with the
// particle loses (n pi (1 / beta - 1))^2 / 24 and the one running against it
// gives (1 / beta - 1) / 2: T is 1 + 2.9e-4 at the magic momentum. What
// the steady speed leaves out is the particle's own speed change inside:
// 1 / beta falls by at most V / (m gamma^3 beta^3), which slips the phase by
// n pi times that at most, the gain by V times the slip (3.6e-9 of V for
// three cells of 1 MV). Unscaled, each cavity is tracked at its nominal
// crest and a quarter period on; the two gains are V T cos and V T sin of
// the crest's offset.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <cstddef>
#include <numbers>
#include <string>
#include <utility>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// n half wavelengths of 500 MHz, unscaled: rfcavities and standing-wave
// lcavities of one to three cells, at the voltage given (1 MV below).
#define TRANSIT_CAVITIES(volts) \
  "RF1: rfcavity, l = 0.299792458, voltage = " volts ", rf_frequency = 500e6, n_cell = 1,\n" \
  "     autoscale_amplitude = F, autoscale_phase = F\n" \
  "RF2: RF1, l = 0.599584916, n_cell = 2\n" \
  "RF3: RF1, l = 0.899377374, n_cell = 3\n" \
  "LC1: lcavity, l = 0.299792458, voltage = " volts ", rf_frequency = 500e6, n_cell = 1,\n" \
  "     autoscale_amplitude = F, autoscale_phase = F\n" \
  "LC2: LC1, l = 0.599584916, n_cell = 2\n" \
  "LC3: LC1, l = 0.899377374, n_cell = 3\n" \
  "D: drift, l = 0.1\n" \
  "L: line = (RF1, D, LC1, D, RF2, D, LC2, D, RF3, D, LC3, D, RF1, D, --LC1, D, RF2, D,\n" \
  "           --LC2, D, RF3, D, --LC3)\n" \
  "use, L\n"
constexpr const char* transit_lattice = "\n" TRANSIT_CAVITIES("1e6");

template <class D>
class transit_fixture : public single_elements::fixture<D> {
 protected:
  using base = single_elements::fixture<D>;
  // The energy the reference particle gains through e by method, phi0 (in
  // cycles) as given; the element's values are put back.
  static double gain(ele_struct& e, int method, double phase) {
    const auto own = e.value;
    e.value[phi0] = phase;
    const coord_struct end = base::track_by(e, method, {0, 0, 0, 0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(end.state, alive);
    const double mass = sim_utils::mass_of(base::species());
    const double e_in = e.key == lcavity ? e.value[e_tot_start] : e.value[e_tot];
    const double out = std::hypot((1 + end.vec[5]) * end.p0c, mass);
    e.value = own;
    return out - e_in;
  }
  static void expect_transit_time_gains();
};

class CavityTransitTime : public transit_fixture<CavityTransitTime> {
 public:
  static constexpr const char* lattice_text = transit_lattice;
  static constexpr const char* folder = "cavity_transit_time";
};

// The same cavities of 1 kV at beta 0.8, where T is far from 1: the speed
// changes by V / (m gamma^3 beta^3) = 4e-6 at most, 1.6e-5 n of the gain.
class SlowCavityTransitTime : public transit_fixture<SlowCavityTransitTime> {
 public:
  static constexpr const char* lattice_text = "\nparameter[p0c] = 140902000\n" TRANSIT_CAVITIES("1e3");
#undef TRANSIT_CAVITIES
  static constexpr const char* folder = "slow_cavity_transit_time";
};

// F of the closed form over the field's length, at speed beta; with a step
// h the sum of the field at the steps' middles, which takes each wave's
// integral times (a h / 2) / sin(a h / 2).
std::complex<double> transit(double k, double len, double beta, double h = 0) {
  std::complex<double> f = 0;
  for (double a : {k / beta + k, k / beta - k}) {
    const std::complex<double> i(0, 1);
    const double mid = h == 0 || a == 0 ? 1 : (a * h / 2) / std::sin(a * h / 2);
    f += a == 0 ? std::complex<double>(len) : mid * (std::exp(i * a * len) - 1.0) / (i * a);
  }
  return f / len;
}

// Every method that tracks a cavity through its field (the standard body
// gains its voltage on crest by construction, at any speed). The stepping
// ones, boris and the Taylor library, sum the field at their steps' middles.
constexpr std::array<int, 6> methods = {runge_kutta, time_runge_kutta, boris, taylor, symp_lie_vok, symp_map};

// Each lcavity follows the rfcavity of its cell count, which keeps the
// reference energy: the two meet one field at one speed and gain alike
// (their gains to the particle compared to 1e-9 of the voltage).
template <class D>
void transit_fixture<D>::expect_transit_time_gains() {
  const double two_pi = 2 * std::numbers::pi, mass = sim_utils::mass_of(base::species());
  std::map<std::pair<int, int>, std::pair<double, double>> rf_gains;
  for (const char* name : {"RF1", "RF2", "RF3", "LC1", "LC2", "LC3"}) {
    ele_struct& e = base::ele(name);
    const double volt = e.value[voltage], len = e.value[l], n = e.value[n_cell];
    const double k = two_pi * e.value[rf_frequency] / sim_utils::c_light;
    ASSERT_NEAR(k * len, n * std::numbers::pi, 1e-12);
    const double e_in = e.key == lcavity ? e.value[e_tot_start] : e.value[e_tot];
    const double gamma = e_in / mass, beta = std::sqrt(1 - 1 / (gamma * gamma));
    const std::complex<double> f = transit(k, len, beta);
    const double t = std::abs(f);
    const double slip = n * std::numbers::pi * volt / (mass * std::pow(gamma * beta, 3));
    // The factor is seen: one minus it is well above what is left out.
    EXPECT_GT(std::abs(1 - t), 10 * slip) << name;
    // The rfcavity's crest at beta = 1 is a quarter period after its zero
    // crossing; the lcavity's at zero phase.
    const double crest = e.key == rfcavity ? 0.25 : 0.0;
    // A quarter period later the phase is turned by -pi / 2 (rfcavity) or
    // +pi / 2 (lcavity).
    const double turn = e.key == rfcavity ? -1 : 1;
    for (int method : methods) {
      if (!valid_tracking_method(e, base::species(), method)) continue;
      SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[static_cast<std::size_t>(method)]));
      const bool steps = method != runge_kutta && method != time_runge_kutta;
      const double h = method == boris ? e.value[ds_step] : len / e.value[num_steps];
      const std::complex<double> fm = steps ? transit(k, len, beta, h) : f;
      const double on = gain(e, method, crest), quarter = gain(e, method, crest + 0.25);
      const double tol = 4 / std::numbers::pi * volt * slip;
      EXPECT_NEAR(on, volt * fm.real(), tol);
      EXPECT_NEAR(quarter, -turn * volt * fm.imag(), tol);
      EXPECT_NEAR(std::hypot(on, quarter), volt * std::abs(fm), tol);
      const std::pair<int, int> key{static_cast<int>(n), method};
      // A quarter period after the crest the lcavity's phase is that of the
      // rfcavity a quarter before it.
      if (e.key == rfcavity) {
        rf_gains[key] = {on, gain(e, method, crest - 0.25)};
      } else {
        ASSERT_EQ(rf_gains.count(key), 1u);
        EXPECT_NEAR(on, rf_gains[key].first, 1e-9 * volt) << "against the rfcavity";
        EXPECT_NEAR(quarter, rf_gains[key].second, 1e-9 * volt) << "against the rfcavity";
        // Reversed, after the rfcavity of its cell count at its own energy:
        // its wave of n half wavelengths is (-1)^n times its mirror image,
        // the same field half a period on when n is even, and its RF clock
        // runs from the face it is met at.
        ele_struct& r = base::ele_of(name, -1);
        ele_struct& rf = base::ele("RF" + std::to_string(static_cast<int>(n)), 2);
        const double half = static_cast<int>(n) % 2 == 1 ? 0 : 0.5;
        EXPECT_NEAR(gain(r, method, crest + half), gain(rf, method, 0.25), 1e-9 * volt) << "reversed";
        EXPECT_NEAR(gain(r, method, crest + half + 0.25), gain(rf, method, 0), 1e-9 * volt) << "reversed";
      }
    }
  }
}

TEST_F(CavityTransitTime, EachCellCountGainsItsTransitTimeFactor) { expect_transit_time_gains(); }

TEST_F(SlowCavityTransitTime, EachCellCountGainsItsTransitTimeFactor) { expect_transit_time_gains(); }

}  // namespace
