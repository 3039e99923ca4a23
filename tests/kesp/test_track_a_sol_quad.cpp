// The solenoid and solenoid-quadrupole body of the standard method: the
// Larmor matrix, symplecticity and agreement with central differences, the
// switched-off and quadrupole limits, and the coupled map against a
// Runge-Kutta integration of its equations of motion. Fringes are off.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "tracking_fixtures.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_a_sol_quad.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;

namespace {

constexpr double c_light = 299792458.0;
constexpr double gamma_magic = 29.3034331;

double muon_mass() { return sim_utils::mass_of(sim_utils::antimuon); }
double magic_p0c() { return muon_mass() * std::sqrt(gamma_magic * gamma_magic - 1); }

ele_struct make_element(int key, double len, double ks_val, double k1_val) {
  ele_struct e;
  e.key = key;
  set_ele_defaults(e);
  e.name = "S1";
  const double p0c_val = magic_p0c();
  const double e_tot_val = std::sqrt(p0c_val * p0c_val + muon_mass() * muon_mass());
  e.value[l] = len;
  e.value[ks] = ks_val;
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
  return tracking_test::make_particle(sim_utils::antimuon, magic_p0c(), vec);
}

mat6_t body_matrix(const ele_struct& e, coord_struct orb) {
  mat6_t m = tracking_test::unit6();
  track_a_sol_quad(orb, e, muon_param(), &m, true);
  return m;
}

}  // namespace

// On the reference momentum and axis a solenoid is a thick lens of strength
// K = KS/2 in a frame turned by K L: rotation by theta = KS L/2 after
// focusing by [[cos, sin/K], [-K sin, cos]] in both planes.
TEST(TrackASolQuad, SolenoidGivesTheLarmorMatrix) {
  const double ks_val = 0.8, len = 0.7;
  const mat6_t m = body_matrix(make_element(solenoid, len, ks_val, 0), muon());
  const double k = ks_val / 2, th = k * len, c = std::cos(th), s = std::sin(th);
  const double f[2][2] = {{c, s / k}, {-k * s, c}};
  const double rot[4][4] = {{c, 0, s, 0}, {0, c, 0, s}, {-s, 0, c, 0}, {0, -s, 0, c}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double expect = 0;
      for (int q = 0; q < 4; ++q) expect += rot[i][q] * ((q / 2 == j / 2) ? f[q % 2][j % 2] : 0.0);
      EXPECT_NEAR(m[i][j], expect, 1e-14) << i << j;
    }
  EXPECT_NEAR(m[4][5], len / (gamma_magic * gamma_magic), 1e-14);

  // On axis stays on axis, whatever the length and momentum.
  coord_struct orb = muon({0, 0, 0, 0, 0, 0.01});
  track_a_sol_quad(orb, make_element(solenoid, 37.5, 3.1, 0), muon_param());
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(orb.vec[i], 0);
}

// Switched off, the solenoid is the exact drift (z from the exact momenta);
// a Sol_Quad without solenoid is the quadrupole with its matrix.
TEST(TrackASolQuad, SwitchedOffLimits) {
  const coord_struct base = muon({2e-3, -3e-3, 1e-3, 4e-3, 1e-4, 2e-3});

  coord_struct a = base, b = base;
  track_a_sol_quad(a, make_element(solenoid, 1.3, 0, 0), muon_param());
  track_a_drift(b, 1.3);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-15) << i;

  ele_struct sq = make_element(sol_quad, 0.6, 0, 1.7);
  ele_struct q = make_element(quadrupole, 0.6, 0, 1.7);
  coord_struct c = base, d = base;
  mat6_t mc = tracking_test::unit6(), md = tracking_test::unit6();
  track_a_sol_quad(c, sq, muon_param(), &mc, true);
  track_a_quadrupole(d, q, muon_param(), &md, true);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c.vec[i], d.vec[i], 1e-15) << i;
  // M56 differs by the quadrupole's series for its velocity term (pz^2
  // relative); here the term is the exact derivative.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(mc[i][j], md[i][j], i == 4 && j == 5 ? 1e-10 : 1e-13) << i << j;
}

// Off axis and off momentum, with offsets, a tilt, a sextupole component and
// four steps: the matrix is symplectic and the Jacobian of the tracking.
TEST(TrackASolQuad, MatrixIsSymplecticAndTheJacobianOfTracking) {
  const coord_struct base = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3});
  struct element_case {
    int key;
    double ks_val, k1_val;
  };
  // Coupled; solenoid-dominated (k1 in the series regime); nearly and purely
  // solenoid.
  for (const element_case& ec : {element_case{sol_quad, 1.1, 0.9}, element_case{sol_quad, 2.0, 2e-3}, element_case{sol_quad, 2.0, 1e-8},
                                 element_case{solenoid, 1.4, 0}}) {
    ele_struct e = make_element(ec.key, 0.8, ec.ks_val, ec.k1_val);
    e.value[x_offset_tot] = 1e-3;
    e.value[tilt_tot] = 0.2;
    e.value[ds_step] = 0.2;
    pole_array b{};
    b[2] = 2.0;
    e.b_pole = b;
    e.a_pole = pole_array{};

    const mat6_t m = body_matrix(e, base);
    const mat6_t jac =
        tracking_test::jacobian(base, [&](coord_struct& o) { track_a_sol_quad(o, e, muon_param()); });
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12) << ec.k1_val;
    EXPECT_NEAR(tracking_test::det6(jac), 1, 1e-8);
    tracking_test::expect_mat_near(m, jac, 1e-8);
  }
}

namespace {

// x' = (px + ks y/2)/p, y' = (py - ks x/2)/p, px' = ks y'/2 - k1 x,
// py' = -ks x'/2 + k1 y, z' = -(x'^2 + y'^2)/2, by classical RK4.
std::array<double, 5> rk4_sol_quad(double ks_val, double k1_val, double p, double len, std::array<double, 5> u,
                                   int n) {
  auto deriv = [&](const std::array<double, 5>& w) {
    const double xp = (w[1] + ks_val * w[2] / 2) / p;
    const double yp = (w[3] - ks_val * w[0] / 2) / p;
    return std::array<double, 5>{xp, ks_val * yp / 2 - k1_val * w[0], yp, -ks_val * xp / 2 + k1_val * w[2],
                                 -(xp * xp + yp * yp) / 2};
  };
  const double h = len / n;
  for (int step = 0; step < n; ++step) {
    std::array<double, 5> k1v = deriv(u), t{};
    for (int i = 0; i < 5; ++i) t[i] = u[i] + h / 2 * k1v[i];
    const auto k2v = deriv(t);
    for (int i = 0; i < 5; ++i) t[i] = u[i] + h / 2 * k2v[i];
    const auto k3v = deriv(t);
    for (int i = 0; i < 5; ++i) t[i] = u[i] + h * k3v[i];
    const auto k4v = deriv(t);
    for (int i = 0; i < 5; ++i) u[i] += h / 6 * (k1v[i] + 2 * k2v[i] + 2 * k3v[i] + k4v[i]);
  }
  return u;
}

}  // namespace

// Focusing, defocusing, solenoid-dominated and nearly pure solenoid fields,
// off momentum.
TEST(SolQuadMat6Calc, AgreesWithRungeKuttaIntegration) {
  const ele_struct e = make_element(sol_quad, 1, 1, 1);
  const double len = 0.9, pz = 4e-3;
  for (const auto& [ks_val, k1_val] :
       std::array<std::array<double, 2>, 5>{{{1.3, 0.7}, {0.4, -2.1}, {3.0, 2e-3}, {2.5, -1e-8}, {-1.2, 5.0}}}) {
    const coord_struct start = muon({1e-2, -2e-2, 3e-2, 1.5e-2, 0, pz});
    coord_struct orb = start;
    sol_quad_mat6_calc(ks_val, k1_val, len, e, orb, nullptr);
    const auto ref = rk4_sol_quad(ks_val, k1_val, 1 + pz, len, {1e-2, -2e-2, 3e-2, 1.5e-2, 0}, 20000);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(orb.vec[i], ref[i], 1e-12) << ks_val << " " << i;
    EXPECT_NEAR(orb.vec[4] - low_energy_z_correction(start, e, len), ref[4], 1e-13) << ks_val;
    EXPECT_EQ(orb.vec[5], pz);
  }
}

// The body maps work in canonical momenta, which already hold the hard-edge
// fringe of the solenoid field: the edges add no solenoid kick, whatever
// BS_FIELD says.
TEST(TrackASolQuad, SolenoidFringeIsNotAppliedTwice) {
  const coord_struct base = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 0, 1e-3});
  for (int key : {solenoid, sol_quad}) {
    const double k1_val = key == sol_quad ? 0.7 : 0;
    const ele_struct bare = make_element(key, 0.5, 1.2, k1_val);
    ele_struct with_bs = make_element(key, 0.5, 1.2, k1_val);
    with_bs.value[bs_field] = 1.2 * magic_p0c() / c_light;
    coord_struct a = base, b = base;
    track_a_sol_quad(a, bare, muon_param());
    track_a_sol_quad(b, with_bs, muon_param());
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.vec[i], a.vec[i], 1e-15) << key << " " << i;
  }
}

namespace {

struct sol_quad_field {
  double ks, k1, p;
};

int sol_quad_rhs(double, const double w[], double d[], void* par) {
  const sol_quad_field& f = *static_cast<const sol_quad_field*>(par);
  const double xp = (w[1] + f.ks * w[2] / 2) / f.p, yp = (w[3] - f.ks * w[0] / 2) / f.p;
  d[0] = xp;
  d[1] = f.ks * yp / 2 - f.k1 * w[0];
  d[2] = yp;
  d[3] = -f.ks * xp / 2 + f.k1 * w[2];
  d[4] = -(xp * xp + yp * yp) / 2;
  return GSL_SUCCESS;
}

// The equations of rk4_sol_quad, by GSL's rk8pd at a tight tolerance.
std::array<double, 5> rk8pd_sol_quad(double ks_val, double k1_val, double p, double len, std::array<double, 5> u,
                                     double tol) {
  sol_quad_field f{ks_val, k1_val, p};
  gsl_odeiv2_system sys{sol_quad_rhs, nullptr, 5, &f};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-6, 0, tol);
  double s = 0;
  const int status = gsl_odeiv2_driver_apply(d, &s, len, u.data());
  gsl_odeiv2_driver_free(d);
  EXPECT_EQ(status, GSL_SUCCESS);
  return u;
}

}  // namespace

// So slow that the gyration turns some 3000 radians in the length (its path
// form is then built by doubling): the map and its path against rk8pd at
// 1e-14 a step, some 1e4 steps, to 1e-10 of their size; z holds the
// low-energy term, near -L, to its rounding.
TEST(SolQuadMat6Calc, ManyTurnsMeetRk8pd) {
  const ele_struct e = make_element(sol_quad, 1, 1, 1);
  const double len = 0.5, pz = -1 + 1e-4, p = 1 + pz;
  for (const auto& [ks_val, k1_val] : std::array<std::array<double, 2>, 3>{{{0.3, 0.05}, {-0.3, 2.0}, {0.3, -2.0}}}) {
    const std::array<double, 5> u0 = {2e-7, 1e-3 * p, -1e-7, -2e-3 * p, 0};
    const coord_struct start = muon({u0[0], u0[1], u0[2], u0[3], 0, pz});
    coord_struct orb = start;
    sol_quad_mat6_calc(ks_val, k1_val, len, e, orb, nullptr);
    const auto ref = rk8pd_sol_quad(ks_val, k1_val, p, len, u0, 1e-14);
    double size = 0;
    for (int i = 0; i < 4; ++i) size = std::max(size, std::abs(ref[i]));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(orb.vec[i], ref[i], 1e-10 * size) << ks_val << " " << k1_val << " " << i;
    EXPECT_NEAR(orb.vec[4] - low_energy_z_correction(start, e, len), ref[4], 1e-10 * std::abs(ref[4]) + 2.2e-16)
        << ks_val << " " << k1_val;
  }
}

// Near rest the gyration turns up to 1e14 radians in the length about a
// guiding centre that holds still: the slope keeps its size s, so the path
// is -L s^2 / 2 for a start on the axis. The gradient's share, k1 (x^2 -
// y^2) / (1 + pz) over the gyration's diameter, is below 4 k1 (1 + pz) / ks^2
// of s^2. At fixed canonical momenta s goes as 1 / (1 + pz), so the path's
// derivative in pz (M56 less its low-energy term) is -2 path / (1 + pz),
// to rounding times the phase (the derivative of each turn). Both signs of
// ks and k1; z holds the low-energy term, near -L, to its rounding.
TEST(SolQuadMat6Calc, NearRestThePathIsTheSlopesSquareTimesHalfTheLength) {
  const ele_struct e = make_element(sol_quad, 1, 1, 1);
  const double len = 0.5, ks_val = 0.3, k1_val = 1e-7, a = 0.05, b = -0.1, mass = muon_mass();
  for (double rest : {1e-6, 1e-12, 1e-15})
    for (double sign : {1.0, -1.0}) {
      const double pz = -1 + rest, p = 1 + pz;
      const coord_struct start = muon({0, a * p, 0, b * p, 0, pz});
      coord_struct orb = start;
      mat6_t m = tracking_test::unit6();
      sol_quad_mat6_calc(sign * ks_val, sign * k1_val, len, e, orb, &m, true);
      const double dz = orb.vec[4] - low_energy_z_correction(start, e, len);
      const double want = -len * (a * a + b * b) / 2;
      const double gradient = 4 * k1_val * p / (ks_val * ks_val), phase = 2 * ks_val * len / p;
      EXPECT_NEAR(dz, want, (gradient + 1e-13) * std::abs(want) + 2.2e-16) << rest << " " << sign;
      if (phase > 1e6) continue;
      const double e_part = p * start.p0c / start.beta;
      const double path56 = m[4][5] - len * e.value[e_tot] * mass * mass / (e_part * e_part * e_part);
      EXPECT_NEAR(path56, -2 * want / p, (gradient + 1e-15 * phase + 1e-13) * std::abs(2 * want / p))
          << rest << " " << sign;
    }
}
