// The quadrupole body of the standard method: the textbook thick-lens matrix,
// symplecticity and agreement with central differences, the field-free
// limits, and a muon at the magic momentum against a Runge-Kutta integration
// of the exact equations of motion. Fringes are off throughout.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tracking_fixtures.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double gamma_magic = 29.3034331;

double magic_p0c() {
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  return m * std::sqrt(gamma_magic * gamma_magic - 1);
}

// A quadrupole for mu+ at the magic momentum, fringes off, whose reference
// time of flight keeps z of the reference particle.
ele_struct make_quad(double len, double k1_val) {
  ele_struct e;
  e.key = quadrupole;
  set_ele_defaults(e);
  e.name = "Q1";
  const double p0c_val = magic_p0c();
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  const double e_tot_val = std::sqrt(p0c_val * p0c_val + m * m);
  e.value[l] = len;
  e.value[k1] = k1_val;
  e.value[p0c] = p0c_val;
  e.value[p0c_start] = p0c_val;
  e.value[e_tot] = e_tot_val;
  e.value[e_tot_start] = e_tot_val;
  e.value[delta_ref_time] = len / (c_light * p0c_val / e_tot_val);
  e.value[fringe_type] = none;
  e.s_start = 0;
  e.s = len;
  return e;
}

lat_param_struct muon_param() {
  lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

coord_struct muon(const std::array<double, 6>& vec = {}) {
  return make_particle(sim_utils::antimuon, magic_p0c(), vec);
}

mat6_t body_matrix(const ele_struct& e, coord_struct orb) {
  mat6_t m = tracking_test::unit6();
  track_a_quadrupole(orb, e, muon_param(), &m, true);
  return m;
}

}  // namespace

// cos/sin and cosh/sinh of sqrt(K1) L with sqrt(K1) = sqrt(2), L = 0.5.
TEST(TrackAQuadrupole, MatrixIsTheThickLensMatrix) {
  const ele_struct e = make_quad(0.5, 2);
  const mat6_t m = body_matrix(e, muon());
  const double x_block[2][2] = {{0.7602445970756, 0.4593626849328}, {-0.9187253698656, 0.7602445970756}};
  const double y_block[2][2] = {{1.2605918365214, 0.5427208206363}, {1.0854416412726, 1.2605918365214}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(m[i][j], x_block[i][j], 1e-12);
      EXPECT_NEAR(m[2 + i][2 + j], y_block[i][j], 1e-12);
      EXPECT_EQ(m[i][2 + j], 0);
      EXPECT_EQ(m[2 + i][j], 0);
    }
  // On axis only the velocity spread lengthens the path: L / gamma^2.
  EXPECT_NEAR(m[4][5], 0.5 / (gamma_magic * gamma_magic), 1e-12);
  EXPECT_NEAR(m[4][4], 1, 1e-15);
  EXPECT_NEAR(m[5][5], 1, 1e-15);

  // Small amplitudes follow the matrix.
  const std::array<double, 6> v0 = {1e-7, -2e-7, 3e-7, 1e-7, 0, 0};
  coord_struct orb = muon(v0);
  track_a_quadrupole(orb, e, muon_param());
  for (int i = 0; i < 4; ++i) {
    double expect = 0;
    for (int j = 0; j < 4; ++j) expect += m[i][j] * v0[j];
    EXPECT_NEAR(orb.vec[i], expect, 1e-18) << i;
  }
}

// A thin quadrupole kicks by -K1 L x; a 2 m^-2 quadrupole of 1e-5 m.
TEST(TrackAQuadrupole, ThinLimitKicksByIntegratedStrength) {
  const mat6_t m = body_matrix(make_quad(1e-5, 2), muon());
  EXPECT_NEAR(m[1][0], -2e-5, 1e-14);
  EXPECT_NEAR(m[3][2], 2e-5, 1e-14);
  EXPECT_NEAR(m[0][1], 1e-5, 1e-15);
}

namespace {

// Offsets, tilt, pitches, steering kicks, a sextupole component of b2 and
// four steps.
void misalign(ele_struct& e, double b2) {
  e.value[x_offset_tot] = 1.5e-3;
  e.value[y_offset_tot] = -1e-3;
  e.value[tilt_tot] = 0.3;
  e.value[x_pitch_tot] = 2e-4;
  e.value[y_pitch_tot] = -3e-4;
  e.value[hkick] = 1e-4;
  e.value[vkick] = -2e-4;
  e.value[ds_step] = 0.2;
  pole_array b{};
  b[2] = b2;
  e.b_pole = b;
  e.a_pole = pole_array{};
}

}  // namespace

// Off axis and off momentum: the matrix is symplectic and is the Jacobian of
// the tracking.
TEST(TrackAQuadrupole, MatrixIsSymplecticAndTheJacobianOfTracking) {
  ele_struct e = make_quad(0.8, 1.3);
  misalign(e, 3.0);
  const coord_struct base = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3});
  const mat6_t m = body_matrix(e, base);
  const mat6_t jac = tracking_test::jacobian(base, [&](coord_struct& o) { track_a_quadrupole(o, e, muon_param()); });

  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
  EXPECT_NEAR(tracking_test::det6(jac), 1, 1e-8);
  tracking_test::expect_mat_near(m, jac, 1e-8);

  // Without the sextupole the same element differs: the kicks were there.
  ele_struct plain = make_quad(0.8, 1.3);
  misalign(plain, 0);
  EXPECT_GT(std::abs(body_matrix(plain, base)[1][0] - m[1][0]), 1e-4);
}

// Steering kicks in three steps (L = 1 m, DS_STEP = 0.3 m) without K1: the
// halves at the ends and the full kicks between add up to the whole kick, and
// the orbit leaves the body at L theta / 2 as behind a kick at the centre.
TEST(TrackAQuadrupole, SteppedKicksAddUpToTheWholeKick) {
  ele_struct e = make_quad(1, 0);
  e.value[hkick] = 2e-4;
  e.value[vkick] = -1e-4;
  e.value[ds_step] = 0.3;
  coord_struct orb = muon();
  track_a_quadrupole(orb, e, muon_param());
  EXPECT_NEAR(orb.vec[1], 2e-4, 1e-18);
  EXPECT_NEAR(orb.vec[3], -1e-4, 1e-18);
  EXPECT_NEAR(orb.vec[0], 1e-4, 1e-17);
  EXPECT_NEAR(orb.vec[2], -0.5e-4, 1e-17);
}

// Either side of the switch to the series at |sqrt(|k|) L| = 1e-10 the map
// agrees to rounding; the pz-derivatives of the path-length coefficients are
// those of the coefficients themselves for k scaling as 1/(1 + pz).
TEST(QuadMat2Calc, SeriesSwitchIsSeamlessAndDerivativesMatchDifferences) {
  const double len = 0.4, rel_p = 1.002;
  for (double sign : {-1.0, 1.0}) {
    const double k_edge = sign * (1e-10 / len) * (1e-10 / len);
    std::array<std::array<double, 2>, 2> lo, hi;
    std::array<double, 3> z_lo, z_hi, d_lo, d_hi;
    quad_mat2_calc(k_edge * 0.999999, len, rel_p, lo, &z_lo, &d_lo);
    quad_mat2_calc(k_edge * 1.000001, len, rel_p, hi, &z_hi, &d_hi);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_NEAR(lo[i][j], hi[i][j], 1e-15);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(z_lo[i], z_hi[i], 1e-15);
      EXPECT_NEAR(d_lo[i], d_hi[i], 1e-15);
    }
  }

  for (double k0 : {-2.5, 1.7}) {
    std::array<std::array<double, 2>, 2> m;
    std::array<double, 3> zc, dz, zp, zm;
    quad_mat2_calc(k0 / rel_p, len, rel_p, m, &zc, &dz);
    const double h = 1e-6;
    quad_mat2_calc(k0 / (rel_p + h), len, rel_p + h, m, &zp);
    quad_mat2_calc(k0 / (rel_p - h), len, rel_p - h, m, &zm);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dz[i], (zp[i] - zm[i]) / (2 * h), 1e-9) << k0 << " " << i;
  }
}

// K1 = 0: each plane drifts with canonical momentum and z changes by the
// second-order path length plus the velocity term; switched off, the element
// is the exact drift.
TEST(TrackAQuadrupole, ZeroStrengthAndSwitchedOffAreDrifts) {
  const double len = 0.7, pz = 1e-4;
  const std::array<double, 6> v0 = {1e-3, 2e-3, -1e-3, -1.5e-3, 4e-4, pz};
  const ele_struct e = make_quad(len, 0);
  coord_struct orb = muon(v0);
  track_a_quadrupole(orb, e, muon_param());

  const double rp = 1 + pz;
  const double beta0 = magic_p0c() / e.value[e_tot];
  const double beta = orb.beta;
  EXPECT_NEAR(orb.vec[0], v0[0] + len * v0[1] / rp, 1e-16);
  EXPECT_NEAR(orb.vec[2], v0[2] + len * v0[3] / rp, 1e-16);
  EXPECT_EQ(orb.vec[1], v0[1]);
  EXPECT_EQ(orb.vec[3], v0[3]);
  EXPECT_EQ(orb.vec[5], pz);
  const double dz_path = -len * (v0[1] * v0[1] + v0[3] * v0[3]) / (2 * rp * rp);
  EXPECT_NEAR(orb.vec[4], v0[4] + dz_path + len * (beta - beta0) / beta0, 1e-15);
  EXPECT_NEAR(orb.t, len / (c_light * beta0) + (v0[4] - orb.vec[4]) / (c_light * beta), 1e-24);

  ele_struct off = make_quad(len, 2);
  off.is_on = false;
  coord_struct end;
  track1_kesp(muon(v0), off, muon_param(), end);
  coord_struct drift = muon(v0);
  track_a_drift(drift, len);
  EXPECT_EQ(end.vec, drift.vec);
}

// A reversed element, or a particle of opposite charge, sees the opposite
// strength: x and y swap focusing.
TEST(TrackAQuadrupole, ReversalAndChargeSwapFocusing) {
  const std::array<double, 6> v0 = {1e-3, 2e-4, -5e-4, 3e-4, 0, 2e-3};
  ele_struct ref = make_quad(0.5, -1.2);
  coord_struct expect = muon(v0);
  track_a_quadrupole(expect, ref, muon_param());

  ele_struct rev = make_quad(0.5, 1.2);
  rev.orientation = -1;
  coord_struct a = muon(v0);
  track_a_quadrupole(a, rev, muon_param());

  coord_struct b = make_particle(sim_utils::muon, magic_p0c(), v0);
  track_a_quadrupole(b, make_quad(0.5, 1.2), muon_param());

  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(a.vec[i], expect.vec[i], 1e-16) << i;
    EXPECT_NEAR(b.vec[i], expect.vec[i], 1e-16) << i;
  }
}

// mu+ at the magic momentum through K1 = 1 m^-2 over 0.5 m, against RK4 in s
// of the exact equations of motion in the quadrupole field: with canonical
// momenta, x' = px/ps, px' = -K1 x, y' = py/ps, py' = K1 y,
// z' = beta/beta0 - (1 + pz)/ps, t' = (1 + pz)/(ps beta c).
TEST(TrackAQuadrupole, MagicMuonAgreesWithExactEquationsOfMotion) {
  const double len = 0.5, k1_val = 1;
  const std::array<double, 6> v0 = {1e-3, -4e-4, 5e-4, 2e-4, 1e-4, 1e-3};
  const ele_struct e = make_quad(len, k1_val);
  coord_struct orb = muon(v0);
  const double beta = orb.beta;
  const double beta0 = magic_p0c() / e.value[e_tot];
  const double rp = 1 + v0[5];
  track_a_quadrupole(orb, e, muon_param());

  using state = std::array<double, 6>;  // x, px, y, py, z, t
  auto deriv = [&](const state& s) {
    const double ps = std::sqrt(rp * rp - s[1] * s[1] - s[3] * s[3]);
    return state{s[1] / ps, -k1_val * s[0], s[3] / ps, k1_val * s[2], beta / beta0 - rp / ps, rp / (ps * beta * c_light)};
  };
  state s = {v0[0], v0[1], v0[2], v0[3], v0[4], 0};
  const int n = 2000;
  const double h = len / n;
  for (int i = 0; i < n; ++i) {
    auto add = [](const state& a, const state& d, double f) {
      state r;
      for (int k = 0; k < 6; ++k) r[k] = a[k] + f * d[k];
      return r;
    };
    const state k1s = deriv(s);
    const state k2s = deriv(add(s, k1s, h / 2));
    const state k3s = deriv(add(s, k2s, h / 2));
    const state k4s = deriv(add(s, k3s, h));
    for (int k = 0; k < 6; ++k) s[k] += h / 6 * (k1s[k] + 2 * k2s[k] + 2 * k3s[k] + k4s[k]);
  }

  for (int i = 0; i < 5; ++i) EXPECT_NEAR(orb.vec[i], s[i], 1e-10) << i;
  EXPECT_EQ(orb.vec[5], v0[5]);
  EXPECT_NEAR(orb.t, s[5], 1e-10 / c_light);
  EXPECT_EQ(orb.state, alive);
}
