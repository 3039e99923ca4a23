// A cylindrical map of a uniform E_z = 10 MV/m cut inside its field: its
// origin 0.1 m before the element, so its potential, -E_z (s - z0), is not
// nil at either face. The faces step onto that potential and off it, so the
// particle runs the body with the kinetic energy K_in + q E_z (s - z0) and
// leaves with K_in. Closed forms of the uniform field, E = E_1 + q E_z s:
// x' = px / pz along s, so x moves by (px / (q E_z)) ln((E_2 + pz_2) / (E_1 +
// pz_1)), and the time is (pz_2 - pz_1) / (q E_z c). The library measured the
// potential from the element's entrance, not from the map's origin: the body
// ran at K_in + q E_z s, 3.2e-8 m off in x and 1.9e-7 m in z.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double c_light = 299792458;
constexpr double e_z = 1e7, len = 0.5, z0 = -0.1;

// Two terms of spacing l: the first of wave number 0, E_z = Re(i e_coef).
constexpr const char* lattice_text_ = R"(
US: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 0, harmonic = 0, r0 = (0, 0, -0.1),
    dz = 0.5, e_coef_re = (0, 0), e_coef_im = (-1e7, 0)}
UA: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 0, harmonic = 0, dz = 0.5,
    e_coef_re = (0, 0), e_coef_im = (-1e7, 0)}
C1: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 1, harmonic = 0, dz = 0.5,
    b_coef_re = (0.02, 0.01), e_coef_re = (2e6, 1e6)}
B0: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 0, harmonic = 0, dz = 0.25,
    b_coef_re = (0, 0, 0, 0), b_coef_im = (-0.2, 0.1, 0, 0.1)}
L: line = (US, UA, --US, --UA, C1, --C1, B0, --B0)
use, L
)";

class VokElectricMapFaces : public single_elements::fixture<VokElectricMapFaces> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "vok_electric_map_faces";
};

struct closed_form {
  double x, y, t;
};

// The body of a start (x, px, y, py, pz) that enters on the potential
// -q E_z shift, in the field e_s along its travel.
closed_form uniform_field(const ele_struct& e, int species, const std::array<double, 6>& v, double shift,
                          double e_s) {
  const double p0 = e.value[p0c], m = sim_utils::mass_of(species), q = sim_utils::charge_of(species);
  const double px = v[1] * p0, py = v[3] * p0, p = (1 + v[5]) * p0;
  const double e1 = std::hypot(p, m) + q * e_z * shift, e2 = e1 + q * e_s * len;
  const double a2 = m * m + px * px + py * py;
  const double pz1 = std::sqrt(e1 * e1 - a2), pz2 = std::sqrt(e2 * e2 - a2);
  const double log_ratio = std::log((e2 + pz2) / (e1 + pz1));
  return {v[0] + px / (q * e_s) * log_ratio, v[2] + py / (q * e_s) * log_ratio, (pz2 - pz1) / (q * e_s * c_light)};
}

// The potential's origin at the map's: the face steps give the body the
// kinetic energy of the map's own potential, by runge_kutta (refined) and the
// library's methods at their default steps, which are held to the default
// absolute tolerance of the adaptive steps. The map
// anchored at the entrance checks the closed form itself.
TEST_F(VokElectricMapFaces, TheBodyRunsOnTheMapsOwnPotential) {
  const kesp_common_struct defaults;
  // Reversed, the particle enters by the body's exit and runs against E_z.
  struct map_case {
    std::string name;
    int orientation;
    double shift, e_s;
  };
  for (const map_case& c : {map_case{"US", 1, -z0, e_z}, map_case{"UA", 1, 0, e_z},
                            map_case{"US", -1, len - z0, -e_z}, map_case{"UA", -1, len, -e_z}}) {
    ele_struct& e = ele_of(c.name, c.orientation);
    for (const std::array<double, 6>& v : {std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3},
                                           std::array<double, 6>{-3e-3, -1e-3, 2e-3, 5e-4, 0, -1e-3}}) {
      const closed_form cf = uniform_field(e, species(), v, c.shift, c.e_s);
      for (int method : {runge_kutta, time_runge_kutta, symp_lie_vok, taylor}) {
        SCOPED_TRACE(c.name + (c.orientation == 1 ? "" : " reversed") + " by " + std::to_string(method) + " at x " +
                     std::to_string(v[0]));
        coord_struct start;
        init_coord(start, v, &e, upstream_end, species());
        const coord_struct end = track(e, method, v);
        ASSERT_EQ(end.state, alive);
        // The library's body of a map is exact: its paraxial slopes were off
        // by (x'^2 + y'^2) / 2 of themselves (3.6e-10 m at 1e-3).
        const double tol = defaults.abs_tol_adaptive_tracking;
        EXPECT_NEAR(end.vec[0], cf.x, tol);
        EXPECT_NEAR(end.vec[2], cf.y, tol);
        EXPECT_NEAR(end.vec[1], v[1], tol);
        EXPECT_NEAR(end.vec[3], v[3], tol);
        // The faces give back what the body gained: the particle leaves with its energy.
        EXPECT_NEAR(end.vec[5], v[5], 1e-14);
        EXPECT_NEAR(end.t - start.t, cf.t, tol / c_light);
      }
    }
  }
}

// The spin through the same maps, forward and reversed. Across a face the
// particle's slope meets the step of the potential, E_s of -phi in the body's
// s at its entrance and +phi at its exit, which undoes the body's transverse
// E across the velocity: runge_kutta's spin turns by 4e-10 in all. The
// library took that face of the other sign (5e-7 off), and time_runge_kutta
// took no face at all in a map (2.5e-7 off). Each is held to 1e-8 of
// runge_kutta's.
TEST_F(VokElectricMapFaces, TheSpinMeetsTheFacesOfThePotential) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (const char* name : {"US", "UA"}) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      for (const std::array<double, 6>& v : {std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3},
                                             std::array<double, 6>{-3e-3, -1e-3, 2e-3, 5e-4, 0, -1e-3}}) {
        const coord_struct rk = track(e, runge_kutta, v, spin);
        ASSERT_EQ(rk.state, alive);
        for (int method : {time_runge_kutta, symp_lie_vok, taylor}) {
          SCOPED_TRACE(std::string(name) + (orientation == 1 ? "" : " reversed") + " by " + std::to_string(method) +
                       " at x " + std::to_string(v[0]));
          const coord_struct end = track(e, method, v, spin);
          ASSERT_EQ(end.state, alive);
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], rk.spin[i], 1e-8) << i;
        }
      }
    }
  }
}

// A reversed map is its forward twin met from its exit, by the library as by
// runge_kutta: magnetic and electric, transverse (m = 1) and along s (m =
// 0). The library ran it backwards before, against its own path: x moved
// by -px l (2e-4 m here). The library's steps, of second order, refined to
// 1 mm so that they leave (k ds)^2 / 24 of the waves' action, 2e-6 of it;
// held to runge_kutta as the forward maps are (VokBridgeFieldMaps), 1e-9.
TEST_F(VokElectricMapFaces, AReversedMapIsItsTwinMetFromItsExit) {
  for (const char* name : {"C1", "B0", "US"}) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      const double own_step = e.value[ds_step], own_n = e.value[num_steps];
      e.value[ds_step] = 1e-3;
      e.value[num_steps] = std::round(e.value[l] / e.value[ds_step]);
      const std::array<double, 6> v{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3};
      const coord_struct rk = track(e, runge_kutta, v);
      for (int method : {symp_lie_vok, taylor}) {
        SCOPED_TRACE(std::string(name) + (orientation == 1 ? "" : " reversed") + " by " + std::to_string(method));
        const coord_struct end = track(e, method, v);
        ASSERT_EQ(end.state, alive);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], rk.vec[i], 1e-9) << i;
      }
      e.value[ds_step] = own_step;
      e.value[num_steps] = own_n;
    }
  }
}

}  // namespace
