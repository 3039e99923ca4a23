// A standing-wave cavity and a planar wiggler by every tracking method the
// kind takes, against closed forms: the cavity gives the reference particle
// its VOLTAGE on crest, V sin(2 pi (phi0 + f z / (beta c))) off it, once its
// field is scaled and phased for the method; the wiggler's design orbit
// wiggles with the angle (g / kz) sin(kz s) and so runs L g^2 / (4 kz^2) longer
// than the axis, which the reference time and every method's z carry.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double c_light = 299792458;

// One cavity for each method, so that the lattice scales and phases each for
// its own; the wiggler's reference time is that of the standard method. Its
// ten poles start and end on a node of the angle: the design orbit leaves on
// the axis.
constexpr const char* closed_forms_lattice = R"(
C_STD: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8
C_RK: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, tracking_method = runge_kutta
C_TRK: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, tracking_method = time_runge_kutta
C_MAP: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, tracking_method = taylor
C_BORIS: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, tracking_method = boris, ds_step = 0.002
C_MAD: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, tracking_method = mad
W: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model, num_steps = 2000
L: line = (C_STD, C_RK, C_TRK, C_MAP, C_BORIS, C_MAD, W)
use, L
)";

class CavityWigglerClosedForms : public single_elements::fixture<CavityWigglerClosedForms> {
 public:
  static constexpr const char* lattice_text = closed_forms_lattice;
  static constexpr const char* folder = "cavity_wiggler_closed_forms";

 protected:
  static double energy(const coord_struct& c) {
    const double pc = (1 + c.vec[5]) * c.p0c, m = sim_utils::mass_of(c.species);
    return std::sqrt(pc * pc + m * m);
  }
  static double beta_of(double pz, const ele_struct& e) {
    const double pc = (1 + pz) * e.value[p0c], m = sim_utils::mass_of(species());
    return pc / std::sqrt(pc * pc + m * m);
  }
};

// The particle's phase is the cavity's, 2 pi phi0, advanced by its lead z
// over the reference, 2 pi f z / (beta c), which grows along the cavity as its
// speed differs from the reference's: the gain is V times the mean of the sine
// over the cavity (its own gain changes the speed by too little to count).
// The field model's transit-time factor is the method's own scale: the lattice
// finds it for the method (FIELD_AUTOSCALE, PHI0_AUTOSCALE), so that only the
// phase is left.
TEST_F(CavityWigglerClosedForms, CavityGainsItsVoltageTimesTheSineOfThePhase) {
  const std::array<std::pair<const char*, int>, 6> cavities = {{{"C_STD", kesp_standard},
                                                                {"C_RK", runge_kutta},
                                                                {"C_TRK", time_runge_kutta},
                                                                {"C_MAP", taylor},
                                                                {"C_BORIS", boris},
                                                                {"C_MAD", mad}}};
  for (const auto& [name, method] : cavities) {
    ele_struct& e = ele(name);
    ASSERT_EQ(e.tracking_method, method) << name;
    const double v = e.value[voltage], f = e.value[rf_frequency];
    const double beta_ref = e.value[p0c] / e.value[e_tot];
    for (double phi : {0.25, 0.1, -0.05}) {
      for (double z : {0.0, 1e-3, -3e-3}) {
        for (double pz : {0.0, 1e-3}) {
          SCOPED_TRACE(std::string(name) + " phi0 " + std::to_string(phi) + " z " + std::to_string(z) + " pz " +
                       std::to_string(pz));
          e.value[phi0] = phi;
          if (method == taylor) {
            kill_taylor(e.taylor);
            kill_taylor(e.spin_taylor);
          }
          coord_struct start;
          init_coord(start, std::array<double, 6>{0, 0, 0, 0, z, pz}, &e, upstream_end, species());
          const coord_struct end = track(e, method, start.vec);
          // The particle's own speed slips its phase along the cavity by b.
          const double a = 2 * M_PI * (phi + f * z / (start.beta * c_light));
          const double b = 2 * M_PI * f * e.value[l] * (start.beta / beta_ref - 1) / (start.beta * c_light);
          const double want = b == 0 ? v * std::sin(a) : v * (std::cos(a) - std::cos(a + b)) / b;
          // MAD's map is of second order in the phase, (2 pi f z / c)^3 / 6 =
          // 5e-6 at 3 mm, and kicks at the entrance's phase, missing half of b.
          EXPECT_NEAR(energy(end) - energy(start), want, (method == mad ? 1.5e-5 : 2e-6) * v);
        }
      }
    }
    e.value[phi0] = 0;
  }
}

// The design orbit: px = -(g / kz) sin(kz s) (g = B_MAX c / P0C, kz =
// pi N_POLE / L), x' = px / (1 + pz); its path runs L (g / kz)^2 / (4 (1 +
// pz)^2) past the axis. z against the reference, which has the same path at
// pz = 0: z = beta (L + dL0) / beta_ref - L - dL0 / (1 + pz)^2.
TEST_F(CavityWigglerClosedForms, WigglingOrbitRunsItsPathLengthByEveryMethod) {
  ele_struct& w = ele("W");
  const double len = w.value[l];
  const double g = w.value[b_max] * c_light / w.value[p0c];
  const double kz = M_PI * w.value[n_pole] / len;
  const double dl0 = len * g * g / (4 * kz * kz);
  const double beta_ref = w.value[p0c] / w.value[e_tot];
  EXPECT_NEAR(w.value[delta_ref_time] * beta_ref * c_light - len, dl0, 1e-12);

  // The spin turns about y by (1 + a gamma) times the orbit's angle, which
  // ends at zero: it leaves as it came.
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (int method : {kesp_standard, runge_kutta, time_runge_kutta, symp_lie_kesp, taylor}) {
    if (!valid_tracking_method(w, species(), method)) continue;
    for (double pz : {-1e-3, 0.0, 1e-3}) {
      SCOPED_TRACE("method " + std::to_string(method) + " pz " + std::to_string(pz));
      const coord_struct end = track(w, method, {0, 0, 0, 0, 0, pz}, spin);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], spin[i], 1e-10) << i;
      const double rel_p = 1 + pz;
      const double want_z = beta_of(pz, w) * (len + dl0) / beta_ref - len - dl0 / (rel_p * rel_p);
      EXPECT_NEAR(end.vec[4], want_z, 3e-11);
      EXPECT_NEAR(end.vec[0], 0, 1e-12);
      EXPECT_NEAR(end.vec[1], 0, 1e-12);
      // The time is the particle's own path over its speed.
      const double want_t = (len + dl0 / (rel_p * rel_p)) / (beta_of(pz, w) * c_light);
      EXPECT_NEAR((end.t - w.value[ref_time_start]) * c_light, want_t * c_light, 3e-11);
    }
  }
}

// The standard body's matrix carries the path's momentum dependence: it is
// the derivative of the tracked map.
TEST_F(CavityWigglerClosedForms, WigglerMatrixIsTheDerivativeOfItsMap) {
  ele_struct& w = ele("W");
  const std::array<double, 6> at = {1e-3, -2e-4, 5e-4, 1e-4, 0, 1e-3};
  coord_struct start;
  init_coord(start, at, &w, upstream_end, species());
  make_mat6(w, *lat_->branch[0].param, &start);
  constexpr double delta = 1e-6;
  for (int j = 0; j < 6; ++j) {
    std::array<double, 6> up = at, down = at;
    up[j] += delta;
    down[j] -= delta;
    const coord_struct a = track(w, kesp_standard, up), b = track(w, kesp_standard, down);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(w.mat6[i][j], (a.vec[i] - b.vec[i]) / (2 * delta), 1e-8) << i << ", " << j;
  }
}

}  // namespace
