// The averaged wiggler body of the standard method: the linear focusing of
// the averaged field and its y phase advance against the pole-by-pole
// Cartesian-map wiggler of the symplectic integrator, the cubic kick, the
// field-free limit with steering, and the matrix against central differences.

#include <gtest/gtest.h>

#include <cmath>

#include "tracking_fixtures.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_e = 3e9;

// A wiggler of n_pole_val poles over len with peak field b (T), fringes off.
ele_struct make_wiggler(double len, double b, double n_pole_val, int model, int species = sim_utils::positron) {
  ele_struct w;
  w.key = wiggler;
  set_ele_defaults(w);
  w.name = "W1";
  w.field_calc = model;
  w.value[l] = len;
  w.value[b_max] = b;
  w.value[n_pole] = n_pole_val;
  w.value[l_pole] = len / n_pole_val;
  w.value[p0c] = p0c_e;
  double e_tot_val = 0, beta = 0;
  convert_pc_to(p0c_e, species, &e_tot_val, nullptr, nullptr, &beta);
  w.value[e_tot] = e_tot_val;
  w.value[delta_ref_time] = len / (c_light * beta);
  w.value[fringe_type] = none;
  w.s_start = 0;
  w.s = len;
  return w;
}

lat_param_struct param_of(int species) {
  lat_param_struct p;
  p.particle = species;
  return p;
}

mat6_t body_matrix(const ele_struct& w, coord_struct orb, const lat_param_struct& param) {
  mat6_t m = tracking_test::unit6();
  track_a_wiggler(orb, w, param, &m, true);
  return m;
}

// Thick-lens 2x2 block in canonical momentum for u'' = -k u (k >= 0) at
// relative momentum p.
std::array<std::array<double, 2>, 2> thick_lens(double k, double len, double p) {
  if (k == 0) return {{{1, len / p}, {0, 1}}};
  const double r = std::sqrt(k), c = std::cos(r * len), s = std::sin(r * len);
  return {{{c, s / (r * p)}, {-r * s * p, c}}};
}

}  // namespace

// k_y = (c B_MAX / P0C)^2 / (2 (1+pz)^2), whatever the sign of the charge,
// the orientation or the step count; x is a drift under the planar model
// and focused alike under the helical one.
TEST(TrackAWiggler, FocusesByHalfTheSquaredBendingStrength) {
  struct focus_case {
    int model, species, orientation;
    double pz, ds;
  };
  for (const focus_case& fc : {focus_case{planar_model, sim_utils::positron, 1, 0, 0},
                               focus_case{planar_model, sim_utils::electron, -1, 0.01, 0.3},
                               focus_case{helical_model, sim_utils::positron, 1, -0.02, 0.07}}) {
    SCOPED_TRACE(fc.model * 100 + fc.species);
    const double len = 1.7, b = 1.2;
    ele_struct w = make_wiggler(len, b, 34, fc.model, fc.species);
    w.orientation = fc.orientation;
    w.value[ds_step] = fc.ds;
    const mat6_t m =
        body_matrix(w, make_particle(fc.species, p0c_e, {0, 0, 0, 0, 0, fc.pz}), param_of(fc.species));

    const double p = 1 + fc.pz;
    const double gw = c_light * b / p0c_e;
    const double ky = gw * gw / (2 * p * p);
    const auto my = thick_lens(ky, len, p);
    const auto mx = thick_lens(fc.model == helical_model ? ky : 0, len, p);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        EXPECT_NEAR(m[2 + i][2 + j], my[i][j], 1e-12) << i << j;
        EXPECT_NEAR(m[i][j], mx[i][j], 1e-12) << i << j;
      }
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
  }
}

// The pole-by-pole field of the symplectic integrator's Cartesian-map
// wiggler gives the same vertical phase advance.
TEST(TrackAWiggler, SameVerticalPhaseAdvanceAsTheCartesianMapWiggler) {
  ele_struct w = make_wiggler(2, 1.0, 40, planar_model);
  w.value[ds_step] = 0.0025;
  const lat_param_struct param = param_of(sim_utils::positron);
  const coord_struct start = make_particle(sim_utils::positron, p0c_e);

  const mat6_t avg = body_matrix(w, start, param);
  mat6_t exact{};
  coord_struct end;
  symp_lie_kesp_k(w, param, start, end, nullptr, &exact, true);

  const double mu_avg = std::acos((avg[2][2] + avg[3][3]) / 2);
  const double mu_exact = std::acos((exact[2][2] + exact[3][3]) / 2);
  EXPECT_GT(mu_avg, 0.1);
  EXPECT_NEAR(mu_avg / mu_exact, 1, 0.01);
}

// One step: half cubic kicks of kappa = k1 kz^2 ds at both ends around the
// lens, so py_out = m43 y + (kappa/3)(m44 + m33^3) y^3 + O(y^5). x leaves
// from the mean of the wiggle at the exit's height, entered at the entry's:
// (g / kz^2) (cosh(kz y_in) - cosh(kz y_out)) for cos(n_pole pi / 2) = -1.
TEST(TrackAWiggler, CubicKickAtBothEndsOfAStep) {
  const double len = 0.5, b = 1.5, n_pole_val = 10;
  const ele_struct w = make_wiggler(len, b, n_pole_val, planar_model);
  const lat_param_struct param = param_of(sim_utils::positron);
  const double kz = M_PI * n_pole_val / len;
  auto py_out = [&](double y) {
    coord_struct o = make_particle(sim_utils::positron, p0c_e, {0, 0, y, 0, 0, 0});
    track_a_wiggler(o, w, param);
    const double mean = c_light * b / p0c_e / (kz * kz) * (std::cosh(kz * y) - std::cosh(kz * o.vec[2]));
    EXPECT_NEAR(o.vec[0], mean, 1e-20);
    EXPECT_NE(o.vec[0], 0);
    return o.vec[3];
  };
  const double a = 1e-4;  // the y^5 terms stay below 1e-6 relative
  const double cubic = (py_out(2 * a) - 2 * py_out(a)) / (6 * a * a * a);

  const double gw = c_light * b / p0c_e;
  const double k1 = -gw * gw / 2;
  const double c = std::cos(std::sqrt(-k1) * len);
  EXPECT_NEAR(cubic / (k1 * kz * kz * len * (c + c * c * c) / 3), 1, 1e-5);
}

// B_MAX = 0: a drift in canonical momenta; HKICK acts once, half at each end;
// t = t0 + L/(beta_ref c) + (z0 - z)/(c beta).
TEST(TrackAWiggler, WithoutFieldADriftWithTheSteeringKickOnce) {
  const double len = 1.5, h = 2e-4;
  ele_struct w = make_wiggler(len, 0, 15, planar_model);
  w.value[hkick] = h;
  const double x = 1e-3, px = 1e-3, y = 2e-3, py = -2e-3, z = 1e-4;
  coord_struct o = make_particle(sim_utils::positron, p0c_e, {x, px, y, py, z, 0});
  o.t = 1e-9;
  track_a_wiggler(o, w, param_of(sim_utils::positron));

  const double px_mid = px + h / 2;
  EXPECT_NEAR(o.vec[0], x + len * px_mid, 1e-15);
  EXPECT_NEAR(o.vec[1], px + h, 1e-15);
  EXPECT_NEAR(o.vec[2], y + len * py, 1e-15);
  EXPECT_NEAR(o.vec[3], py, 1e-15);
  const double z_out = z - len / 2 * (px_mid * px_mid + py * py);
  EXPECT_NEAR(o.vec[4], z_out, 1e-15);
  const double beta_ref = w.value[p0c] / w.value[e_tot];
  EXPECT_NEAR(o.t, 1e-9 + len / (beta_ref * c_light) + (z - z_out) / (c_light * o.beta), 1e-21);
}

// Off axis and off momentum, with offsets, tilt, pitch, steering, a
// sextupole component and several steps: the matrix is symplectic and the
// Jacobian of the tracking.
TEST(TrackAWiggler, MatrixIsSymplecticAndTheJacobianOfTracking) {
  const coord_struct base = make_particle(sim_utils::positron, p0c_e, {2e-3, -1e-3, 5e-3, 2e-3, 1e-3, 3e-3});
  for (int model : {planar_model, helical_model}) {
    SCOPED_TRACE(model);
    ele_struct w = make_wiggler(2, 1.5, 40, model);
    w.value[ds_step] = 0.4;
    w.value[x_offset_tot] = 1e-3;
    w.value[y_pitch_tot] = 2e-4;
    w.value[tilt_tot] = 0.1;
    w.value[vkick] = 1e-4;
    pole_array bp{};
    bp[2] = 3.0;
    w.b_pole = bp;
    w.a_pole = pole_array{};
    const lat_param_struct param = param_of(sim_utils::positron);

    const mat6_t m = body_matrix(w, base, param);
    const mat6_t jac = tracking_test::jacobian(base, [&](coord_struct& o) { track_a_wiggler(o, w, param); });
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
    tracking_test::expect_mat_near(m, jac, 1e-8);
  }
}
