// The sector-bend body of the standard method and its combined-function
// step: the textbook sector matrix, a full circle in a uniform field, a
// weak-focusing ring, symplecticity and agreement with central differences,
// the exact equations of motion in the curved frame integrated by RK4, the
// limits (no length, no horizontal focusing, no field) and the losses.
// Fringes are off throughout.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "tracking_fixtures.hpp"
#include "kesp/code/track_a_bend.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double gamma_magic = 29.3034331;
constexpr double two_pi = 2 * std::numbers::pi;

double muon_mass() { return sim_utils::mass_of(sim_utils::antimuon); }
double magic_p0c() { return muon_mass() * std::sqrt(gamma_magic * gamma_magic - 1); }
double magic_e_tot() { return muon_mass() * gamma_magic; }
double beta_of(double pz) {
  const double pc = magic_p0c() * (1 + pz);
  return pc / std::sqrt(pc * pc + muon_mass() * muon_mass());
}

// A sector bend for mu+ at the magic momentum, fringes off, whose reference
// time of flight keeps z of the reference particle.
ele_struct make_bend(double len, double g_val, double k1_val = 0, double g_err_val = 0) {
  ele_struct e;
  e.key = sbend;
  set_ele_defaults(e);
  e.name = "B1";
  e.value[l] = len;
  e.value[g] = g_val;
  e.value[rho] = g_val == 0 ? 0 : 1 / g_val;  // as the bookkeeping keeps it
  e.value[g_err] = g_err_val;
  e.value[k1] = k1_val;
  e.value[p0c] = magic_p0c();
  e.value[p0c_start] = magic_p0c();
  e.value[e_tot] = magic_e_tot();
  e.value[e_tot_start] = magic_e_tot();
  e.value[delta_ref_time] = len / (c_light * beta_of(0));
  e.value[fringe_type] = none;
  e.scale_multipoles = false;  // a/b are integrated strengths as given
  e.s_start = 0;
  e.s = len;
  return e;
}

lat_param_struct muon_param() {
  lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

coord_struct muon(const std::array<double, 6>& vec = {}, int species = sim_utils::antimuon) {
  return make_particle(species, magic_p0c(), vec);
}

mat6_t body_matrix(const ele_struct& e, coord_struct orb) {
  mat6_t m = tracking_test::unit6();
  track_a_bend(orb, e, muon_param(), &m, true);
  return m;
}

void set_multipoles(ele_struct& e, int n, double a, double b) {
  if (!e.a_pole) e.a_pole = pole_array{};
  if (!e.b_pole) e.b_pole = pole_array{};
  (*e.a_pole)[n] = a;
  (*e.b_pole)[n] = b;
}

void set_elec_multipoles(ele_struct& e, int n, double a, double b) {
  if (!e.a_pole_elec) e.a_pole_elec = pole_array{};
  if (!e.b_pole_elec) e.b_pole_elec = pole_array{};
  (*e.a_pole_elec)[n] = a;
  (*e.b_pole_elec)[n] = b;
}

// Classic RK4 of a fixed number of steps over `len`.
template <std::size_t N, class Deriv>
std::array<double, N> rk4(std::array<double, N> s, double len, int n, Deriv deriv) {
  const double h = len / n;
  auto add = [](const std::array<double, N>& a, const std::array<double, N>& d, double f) {
    std::array<double, N> r;
    for (std::size_t k = 0; k < N; ++k) r[k] = a[k] + f * d[k];
    return r;
  };
  for (int i = 0; i < n; ++i) {
    const auto k1s = deriv(s);
    const auto k2s = deriv(add(s, k1s, h / 2));
    const auto k3s = deriv(add(s, k2s, h / 2));
    const auto k4s = deriv(add(s, k3s, h));
    for (std::size_t k = 0; k < N; ++k) s[k] += h / 6 * (k1s[k] + 2 * k2s[k] + 2 * k3s[k] + k4s[k]);
  }
  return s;
}

}  // namespace

// rho = 10 m, L = 1 m: theta = 0.1 and the textbook sector matrix; on axis
// the reference particle keeps z and gains exactly its reference time.
TEST(TrackABend, PureDipoleGivesTheSectorMatrix) {
  const double rho_val = 10, theta = 0.1;
  const ele_struct e = make_bend(1, 1 / rho_val);
  const mat6_t m = body_matrix(e, muon());

  EXPECT_NEAR(m[0][0], std::cos(theta), 1e-13);
  EXPECT_NEAR(m[0][1], 0.998334166468282, 1e-13);
  EXPECT_NEAR(m[0][5], 0.0499583472197423, 1e-13);
  EXPECT_NEAR(m[1][0], -std::sin(theta) / rho_val, 1e-13);
  EXPECT_NEAR(m[1][1], std::cos(theta), 1e-13);
  EXPECT_NEAR(m[1][5], std::sin(theta), 1e-13);
  EXPECT_NEAR(m[4][0], -std::sin(theta), 1e-13);
  EXPECT_NEAR(m[4][1], -0.0499583472197423, 1e-13);
  EXPECT_NEAR(m[4][5], -0.00166583353171848 + 1 / (gamma_magic * gamma_magic), 1e-13);
  EXPECT_NEAR(m[2][3], 1, 1e-13);
  EXPECT_EQ(m[2][2], 1);
  EXPECT_EQ(m[3][3], 1);
  EXPECT_EQ(m[5][5], 1);

  coord_struct orb = muon();
  orb.t = 1e-6;
  track_a_bend(orb, e, muon_param());
  EXPECT_NEAR(orb.vec[4], 0, 1e-16);
  EXPECT_NEAR(orb.t, 1e-6 + e.value[delta_ref_time], 1e-22);
  EXPECT_EQ(orb.s, e.s);
  EXPECT_EQ(orb.state, alive);
}

// Twelve bends of rho = 7.112 m make a circle in a uniform field: every
// particle in the mid-plane comes back to its x and px, and is late by the
// difference of its circumference 2 pi rho (1 + pz) and of its speed.
TEST(TrackABend, FullCircleReturnsEveryParticle) {
  const double rho_val = 7.112;
  const ele_struct e = make_bend(two_pi * rho_val / 12, 1 / rho_val);
  const std::array<std::array<double, 6>, 5> starts = {{{0, 0, 0, 0, 0, 0},
                                                        {3e-3, 1e-3, 0, 0, 1e-4, 5e-4},
                                                        {-2e-2, -4e-3, 1e-3, 0, 0, -1e-3},
                                                        {4.5e-2, 2e-2, 0, 0, -3e-3, 2e-2},
                                                        {0, 3e-3, -2e-3, 0, 0, -3e-2}}};
  for (const auto& v0 : starts) {
    coord_struct orb = muon(v0);
    for (int i = 0; i < 12; ++i) track_a_bend(orb, e, muon_param());
    const double pz = v0[5];
    EXPECT_NEAR(orb.vec[0], v0[0], 1e-12) << pz;
    EXPECT_NEAR(orb.vec[1], v0[1], 1e-12) << pz;
    EXPECT_NEAR(orb.vec[4] - v0[4], two_pi * rho_val * (beta_of(pz) / beta_of(0) - 1 - pz), 1e-10) << pz;
    EXPECT_EQ(orb.vec[3], 0);
    EXPECT_EQ(orb.state, alive);
  }

  // The off-momentum orbit x = rho pz, px = 0 is closed in every bend.
  for (double pz : {1e-3, -2e-3, 1e-2}) {
    coord_struct orb = muon({rho_val * pz, 0, 0, 0, 0, pz});
    for (int i = 0; i < 12; ++i) {
      track_a_bend(orb, e, muon_param());
      EXPECT_NEAR(orb.vec[0], rho_val * pz, 1e-13) << pz << " " << i;
      EXPECT_NEAR(orb.vec[1], 0, 1e-14) << pz << " " << i;
    }
  }
}

// A weak-focusing ring of twelve combined-function bends, field index n:
// tunes sqrt(1 - n) and sqrt(n), beta functions R0/sqrt(1 - n) and
// R0/sqrt(n), dispersion R0/(1 - n), read off the one-turn matrix.
TEST(TrackABend, WeakFocusingRingHasTheFieldIndexTunes) {
  const double r0 = 7.112, n_index = 0.108;
  ele_struct e = make_bend(two_pi * r0 / 12, 1 / r0, -n_index / (r0 * r0));
  // The gradient kicks between exact steps, composed to fourth order: steps
  // of 3 cm leave the cosines below 1e-12 of the closed form.
  e.value[ds_step] = 0.03;
  mat6_t m = tracking_test::unit6();
  coord_struct orb = muon();
  for (int i = 0; i < 12; ++i) track_a_bend(orb, e, muon_param(), &m, true);

  const double cos_x = (m[0][0] + m[1][1]) / 2;
  const double cos_y = (m[2][2] + m[3][3]) / 2;
  EXPECT_NEAR(cos_x, 0.9397207086, 1e-10);
  EXPECT_NEAR(cos_y, -0.4742122551, 1e-10);
  EXPECT_NEAR(cos_x, std::cos(two_pi * std::sqrt(1 - n_index)), 1e-12);
  EXPECT_NEAR(cos_y, std::cos(two_pi * std::sqrt(n_index)), 1e-12);

  const double sin_x = std::copysign(std::sqrt(1 - cos_x * cos_x), m[0][1]);
  const double sin_y = std::copysign(std::sqrt(1 - cos_y * cos_y), m[2][3]);
  const double beta_x = m[0][1] / sin_x;
  const double beta_y = m[2][3] / sin_y;
  const double eta_x = ((1 - m[1][1]) * m[0][5] + m[0][1] * m[1][5]) / (2 - m[0][0] - m[1][1]);
  EXPECT_NEAR(beta_x, 7.5302, 1e-4);
  EXPECT_NEAR(beta_y, 21.6411, 1e-4);
  EXPECT_NEAR(eta_x, 7.9731, 1e-4);
  EXPECT_NEAR(beta_x, r0 / std::sqrt(1 - n_index), 1e-9);
  EXPECT_NEAR(beta_y, r0 / std::sqrt(n_index), 1e-9);
  EXPECT_NEAR(eta_x, r0 / (1 - n_index), 1e-9);
  // Symplectic to the rounding of its some 10^4 factors.
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e4 * 4 * std::numeric_limits<double>::epsilon());
}

namespace {

struct jacobian_case {
  const char* name;
  double len, g_val, k1_val, g_err_val;
  bool misaligned;
  bool is_on = true;
};

// Offsets, reference tilt, roll and pitches. Steering kicks stay out: with
// the reference tilt they have a vertical part, and a uniform kick weighted
// by 1 + g x in a curved frame is not symplectic.
void misalign(ele_struct& e) {
  e.value[x_offset_tot] = 1.5e-3;
  e.value[y_offset_tot] = -1e-3;
  e.value[ref_tilt_tot] = 0.2;
  e.value[roll] = 1e-3;
  e.value[roll_tot] = 1e-3;
  e.value[x_pitch] = e.value[x_pitch_tot] = 2e-4;
  e.value[y_pitch] = e.value[y_pitch_tot] = -3e-4;
  e.value[ds_step] = 0.3;
}

}  // namespace

// Every branch of the body is symplectic and its matrix is the Jacobian of
// its tracking, off axis and off momentum.
TEST(TrackABend, MatrixIsSymplecticAndTheJacobianOfTracking) {
  const double k_edge = -0.25;  // -G^2 for G = 0.5: no horizontal focusing
  const std::vector<jacobian_case> cases = {
      {"exact step with G_ERR", 1.3, 0.12, 0, 3e-3, true},
      {"field index, focusing", 0.9, 0.15, 0.4, 2e-3, true},
      {"horizontally defocusing", 0.9, 0.15, -0.9, 0, false},
      {"no horizontal focusing", 0.8, 0.5, k_edge, 0, false},
      {"straight, G_ERR only", 0.7, 0, 0, 0.02, false},
      {"weak field", 0.6, 0.2, 0, -0.2 + 1e-7, false},
      {"switched off", 0.6, 0.2, 0.3, 0, true, false},
  };
  const coord_struct base = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3});
  for (const auto& c : cases) {
    ele_struct e = make_bend(c.len, c.g_val, c.k1_val, c.g_err_val);
    e.is_on = c.is_on;
    if (c.misaligned) misalign(e);
    const mat6_t m = body_matrix(e, base);
    const mat6_t jac = tracking_test::jacobian(base, [&](coord_struct& o) { track_a_bend(o, e, muon_param()); });
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12) << c.name;
    EXPECT_NEAR(tracking_test::det6(jac), 1, 1e-8) << c.name;
    SCOPED_TRACE(c.name);
    tracking_test::expect_mat_near(m, jac, 1e-8);
  }
}

// Straight multipoles in a curved frame, vertical kicks and electric
// multipoles are not symplectic, but the matrix still follows the tracking:
// K1 map and kicks over three steps, and exact steps with every kind of kick.
TEST(TrackABend, MatrixFollowsMultipoleAndElectricKicks) {
  ele_struct with_k1 = make_bend(1.2, 0.1, 0.3, 1e-3);
  misalign(with_k1);
  with_k1.value[hkick] = 1e-4;
  with_k1.value[vkick] = -2e-4;
  set_multipoles(with_k1, 1, 2e-3, 0);
  set_multipoles(with_k1, 2, 1e-2, 3e-2);
  set_elec_multipoles(with_k1, 0, 2e5, -1e5);

  ele_struct exact = make_bend(1.2, 0.1, 0, -2e-3);
  exact.value[ds_step] = 0.5;
  set_multipoles(exact, 3, 0.5, -0.3);
  set_elec_multipoles(exact, 0, 1e6, -2e6);
  set_elec_multipoles(exact, 1, 3e6, 5e6);

  const coord_struct base = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3});
  for (const ele_struct* e : {&with_k1, &exact}) {
    const mat6_t m = body_matrix(*e, base);
    const mat6_t jac = tracking_test::jacobian(base, [&](coord_struct& o) { track_a_bend(o, *e, muon_param()); });
    tracking_test::expect_mat_near(m, jac, 1e-8);
  }

  // A transverse electric field kicks px by E L / (beta p0c) for unit
  // charge; the potential steps at the faces give back what the particle
  // gained inside.
  ele_struct sep = make_bend(1, 0);
  set_elec_multipoles(sep, 0, 0, -2e6);  // E_x = -2e6 V/m
  coord_struct o = muon({0, 1e-2, 0, 0, 0, 0});
  const double beta = o.beta;
  track_a_bend(o, sep, muon_param());
  EXPECT_NEAR(o.vec[1], 1e-2 - 2e6 / (beta * magic_p0c()), 1e-7);
  EXPECT_NEAR(o.vec[5], 0, 1e-9);
}

// mu+ through a uniform field in the curved frame, against RK4 of
// x' = (1 + g x) px/ps, y' = (1 + g x) py/ps, px' = g ps - g_tot (1 + g x),
// py' = 0, z' = beta/beta0 - (1 + g x) p/ps, t' = (1 + g x) p/(ps beta c):
// a field that differs from the reference, a nearly absent field, a
// switched-off magnet and a very short bend.
TEST(TrackABend, ExactStepAgreesWithTheEquationsOfMotion) {
  struct rk_case {
    const char* name;
    double len, g_val, g_err_val;
    bool is_on;
  };
  const std::array<rk_case, 4> cases = {{{"field error", 1.5, 0.12, 4e-3, true},
                                         {"weak field", 1.0, 0.1, -0.1 + 2e-7, true},
                                         {"switched off", 0.8, 0.2, 0, false},
                                         {"short", 5e-5, 0.1, 0.01, true}}};
  const std::array<double, 6> v0 = {2e-3, -3e-3, 1e-3, 2e-3, 1e-4, 2e-3};
  for (const auto& c : cases) {
    ele_struct e = make_bend(c.len, c.g_val, 0, c.g_err_val);
    e.is_on = c.is_on;
    coord_struct orb = muon(v0);
    const double beta = orb.beta;
    const double beta0 = beta_of(0);
    const double p = 1 + v0[5];
    const double gv = c.g_val;
    const double gt = c.is_on ? c.g_val + c.g_err_val : 0;
    track_a_bend(orb, e, muon_param());

    using state = std::array<double, 6>;  // x, px, y, py, z, t
    auto deriv = [&](const state& s) {
      const double ps = std::sqrt(p * p - s[1] * s[1] - s[3] * s[3]);
      const double h = 1 + gv * s[0];
      return state{h * s[1] / ps, gv * ps - gt * h, h * s[3] / ps, 0, beta / beta0 - h * p / ps,
                   h * p / (ps * beta * c_light)};
    };
    const state s = rk4(state{v0[0], v0[1], v0[2], v0[3], v0[4], 0}, c.len, 2000, deriv);
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(orb.vec[i], s[i], 1e-10) << i;
    EXPECT_EQ(orb.vec[5], v0[5]);
    EXPECT_NEAR(orb.t, s[5], 1e-10 / c_light);
  }
}

// A switched-off bend is field free: a particle entering on the axis goes
// straight and leaves outside the arc at rho (1/cos theta - 1), at the angle
// theta outwards from the exit face's normal, having travelled rho tan theta
// instead of rho theta.
TEST(TrackABend, SwitchedOffBendIsFieldFreeAlongTheArc) {
  const double rho_val = 5, theta = 0.2;
  ele_struct e = make_bend(rho_val * theta, 1 / rho_val, 0.4);
  e.is_on = false;
  coord_struct orb = muon();
  track_a_bend(orb, e, muon_param());
  EXPECT_NEAR(orb.vec[0], rho_val * (1 / std::cos(theta) - 1), 1e-13);
  EXPECT_NEAR(orb.vec[1], std::sin(theta), 1e-14);
  EXPECT_NEAR(orb.vec[4], rho_val * theta - rho_val * std::tan(theta), 1e-13);
}

// G = 0: with a field error the bend is a straight magnet whose uniform field
// turns px by -L G_ERR (the other way for mu-); without, it is a drift.
TEST(TrackABend, StraightBendIsAUniformFieldOrADrift) {
  const std::array<double, 6> v0 = {1e-3, 2e-3, -1e-3, -1.5e-3, 4e-4, 1e-3};
  const ele_struct e = make_bend(0.7, 0, 0, 0.03);
  coord_struct plus = muon(v0);
  track_a_bend(plus, e, muon_param());
  EXPECT_NEAR(plus.vec[1], v0[1] - 0.7 * 0.03, 1e-15);
  coord_struct minus = muon(v0, sim_utils::muon);
  track_a_bend(minus, e, muon_param());
  EXPECT_NEAR(minus.vec[1], v0[1] + 0.7 * 0.03, 1e-15);

  coord_struct orb = muon(v0);
  track_a_bend(orb, make_bend(0.7, 0), muon_param());
  coord_struct drift = muon(v0);
  track_a_drift(drift, 0.7);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(orb.vec[i], drift.vec[i]) << i;
}

// Multipoles on a straight bend over L = 1.2 m: L/DS_STEP = 2.4 gives two
// drifts of 0.6 m between kicks of 1/4, 1/2 and 1/4 of the integrated
// strength; DS_STEP = 0 gives one drift between two half kicks. The x block
// of a b1 of integrated strength kl is built here from thin lenses.
TEST(TrackABend, MultipolesActAsKickStepKick) {
  const double kl = 0.8, len = 1.2;
  auto lens = [](double a) { return std::array<double, 4>{1, 0, -a, 1}; };
  auto drift = [](double d) { return std::array<double, 4>{1, d, 0, 1}; };
  auto mul = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
    return std::array<double, 4>{a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                                 a[2] * b[1] + a[3] * b[3]};
  };
  struct step_case {
    double ds;
    std::array<double, 4> expect;
  };
  const std::array<step_case, 2> cases = {
      {{0.5, mul(lens(kl / 4), mul(drift(0.6), mul(lens(kl / 2), mul(drift(0.6), lens(kl / 4)))))},
       {0, mul(lens(kl / 2), mul(drift(len), lens(kl / 2)))}}};
  for (const auto& c : cases) {
    ele_struct e = make_bend(len, 0);
    e.value[ds_step] = c.ds;
    set_multipoles(e, 1, 0, kl);
    const mat6_t m = body_matrix(e, muon());
    EXPECT_NEAR(m[0][0], c.expect[0], 1e-14) << c.ds;
    EXPECT_NEAR(m[0][1], c.expect[1], 1e-14) << c.ds;
    EXPECT_NEAR(m[1][0], c.expect[2], 1e-14) << c.ds;
    EXPECT_NEAR(m[1][1], c.expect[3], 1e-14) << c.ds;
  }
}

// A bend of no length with multipoles gives their integrated strengths as a
// thin kick, the limit of a short bend; no 0 x infinity.
TEST(TrackABend, ZeroLengthBendIsTheLimitOfAShortOne) {
  auto bend = [](double len) {
    ele_struct e = make_bend(len, 0.5);
    e.value[ds_step] = 0.1;
    e.value[hkick] = 1e-4;
    e.value[vkick] = -2e-4;
    set_multipoles(e, 1, 3e-3, 1e-2);
    set_multipoles(e, 2, 0, 4e-2);
    return e;
  };
  const std::array<double, 6> v0 = {2e-3, 1e-4, -1e-3, -2e-4, 0, 1e-3};
  coord_struct thin = muon(v0), shrt = muon(v0);
  mat6_t m_thin = tracking_test::unit6(), m_short = tracking_test::unit6();
  track_a_bend(thin, bend(0), muon_param(), &m_thin, true);
  track_a_bend(shrt, bend(1e-9), muon_param(), &m_short, true);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(std::isfinite(thin.vec[i])) << i;
    EXPECT_NEAR(thin.vec[i], shrt.vec[i], 1e-9) << i;
  }
  // The short bend's drift adds its 1e-9 m to the x-px and y-py entries.
  tracking_test::expect_mat_near(m_thin, m_short, 2e-9);
  // 1 + G x times the thin kick of the steering, a1, b1 and b2 terms.
  const double x = v0[0], y = v0[2];
  EXPECT_NEAR(thin.vec[1] - v0[1], (1 + 0.5 * x) * (1e-4 - 1e-2 * x + 3e-3 * y - 4e-2 * (x * x - y * y)), 1e-15);
}

// The combined-function step at K1 = -G g_tot, where the horizontal centre
// is at infinity, is the limit of K1 either side.
TEST(SbendBodyWithK1Map, NoHorizontalFocusingIsTheLimit) {
  const double gv = 0.5, len = 0.8;
  const std::array<double, 6> v0 = {2e-3, -1e-3, 1e-3, 5e-4, 0, 1e-4};
  auto run = [&](double k1_val, mat6_t& m) {
    const ele_struct e = make_bend(len, gv, k1_val);
    coord_struct orb = muon(v0);
    m = tracking_test::unit6();
    sbend_body_with_k1_map(e, muon_param(), 1, orb, &m, true);
    return orb;
  };
  mat6_t m0, m_lo, m_hi;
  const coord_struct at = run(-gv * gv, m0);
  const coord_struct lo = run(-gv * gv - 1e-12, m_lo);
  const coord_struct hi = run(-gv * gv + 1e-12, m_hi);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(std::isfinite(at.vec[i])) << i;
    EXPECT_NEAR(at.vec[i], lo.vec[i], 1e-14) << i;
    EXPECT_NEAR(at.vec[i], hi.vec[i], 1e-14) << i;
  }
  tracking_test::expect_mat_near(m0, m_lo, 1e-12);
  tracking_test::expect_mat_near(m0, m_hi, 1e-12);

  // Uniform force g p - g_tot = G pz: x moves by G pz L^2 / (2 p) more than
  // a drift, px by G pz L.
  const double p = 1 + v0[5];
  EXPECT_NEAR(at.vec[0], v0[0] + len * v0[1] / p + gv * v0[5] * len * len / (2 * p), 1e-16);
  EXPECT_NEAR(at.vec[1], v0[1] + gv * v0[5] * len, 1e-17);
}

// The combined-function step is the exact flow of the bend's Hamiltonian
// to second order: with f = G p - g_tot and kx = K1 + G g_tot,
// x' = px/p, px' = f - kx x, y' = py/p, py' = K1 y,
// z' = -G x - (px^2 + py^2)/(2 p^2), integrated here by RK4; horizontally
// focusing, defocusing and neither.
TEST(SbendBodyWithK1Map, IsTheSecondOrderFlow) {
  const double gv = 0.5, len = 0.9;
  const std::array<double, 6> v0 = {2e-3, -1e-3, 1e-3, 5e-4, 3e-4, 2e-3};
  for (double k1_val : {0.7, -0.9, -gv * gv}) {
    const ele_struct e = make_bend(len, gv, k1_val, 1e-3);
    coord_struct orb = muon(v0);
    sbend_body_with_k1_map(e, muon_param(), 1, orb);

    const double p = 1 + v0[5], g_tot = gv + 1e-3, f = gv * p - g_tot, kx = k1_val + gv * g_tot;
    using state = std::array<double, 5>;
    auto deriv = [&](const state& s) {
      return state{s[1] / p, f - kx * s[0], s[3] / p, k1_val * s[2],
                   -gv * s[0] - (s[1] * s[1] + s[3] * s[3]) / (2 * p * p)};
    };
    const state s = rk4(state{v0[0], v0[1], v0[2], v0[3], v0[4]}, len, 1000, deriv);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(orb.vec[i], s[i], 1e-14) << k1_val << " " << i;
    EXPECT_EQ(orb.vec[5], v0[5]);

    // On its horizontal centre f / kx, at rest, the particle stays there.
    if (kx == 0) continue;
    coord_struct centre = muon({f / kx, 0, 0, 0, 0, v0[5]});
    sbend_body_with_k1_map(e, muon_param(), 1, centre);
    EXPECT_NEAR(centre.vec[0], f / kx, 1e-15) << k1_val;
    EXPECT_NEAR(centre.vec[1], 0, 1e-16) << k1_val;
  }
}

// Either side of each switch to a series (sqrt(|k| / p) L = 1e-6 for the
// sine- and cosine-like functions, 0.05 for the path-length functions) the
// step and its matrix agree to rounding, in each plane and for both signs of
// the focusing.
TEST(SbendBodyWithK1Map, SeriesSwitchesAreSeamless) {
  const double len = 0.5, gv = 0.2;
  const std::array<double, 6> v0 = {2e-3, 1.5e-3, 1e-3, -1e-3, 0, 1e-3};
  for (double arg : {1e-6, 0.05})
    for (bool x_plane : {true, false})
      for (double sign : {-1.0, 1.0}) {
        std::array<coord_struct, 2> out;
        std::array<mat6_t, 2> m;
        for (int i = 0; i < 2; ++i) {
          // The plane's focusing strength just below and just above the
          // switch, which is on sqrt(|k| / (1 + pz)) L.
          const double k = sign * (arg / len) * (arg / len) * (1 + v0[5]) * (i == 0 ? 1 - 1e-13 : 1 + 1e-13);
          const double k1_val = x_plane ? k - gv * gv : -k;
          out[i] = muon(v0);
          m[i] = tracking_test::unit6();
          sbend_body_with_k1_map(make_bend(len, gv, k1_val), muon_param(), 1, out[i], &m[i], true);
        }
        SCOPED_TRACE(::testing::Message() << arg << (x_plane ? " x " : " y ") << sign);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[0].vec[i], out[1].vec[i], 1e-15) << i;
        tracking_test::expect_mat_near(m[0], m[1], 1e-12);
      }
}

// Losses in an exact step: a longitudinal momentum below 0.1 (squared below
// 0.01 in single precision) is lost with x = y = twice the aperture limit;
// a px that would pass the total horizontal momentum is lost on that side
// with the coordinates of the start of the step. t and s stay.
TEST(TrackABend, ExactStepLosses) {
  const double limit = 2 * kesp_com.max_aperture_limit;
  const ele_struct e = make_bend(0.01, 0.01);
  struct loss_case {
    double ps2;
    int state;
  };
  // 0.0099999999 lies between the single-precision 0.01 and 0.01 itself.
  for (const loss_case c : {loss_case{0.0099999999, alive}, loss_case{0.0099999997, lost}}) {
    coord_struct orb = muon({0, 0, 0, std::sqrt(1 - c.ps2), 0, 0});
    orb.t = 3e-9;
    track_a_bend(orb, e, muon_param());
    EXPECT_EQ(orb.state, c.state) << c.ps2;
    if (c.state == lost) {
      EXPECT_EQ(orb.vec[0], limit);
      EXPECT_EQ(orb.vec[2], limit);
      EXPECT_EQ(orb.t, 3e-9);
    }
  }

  // G_ERR = -5 /m in a straight bend of 0.1 m turns px by +0.5.
  const ele_struct strong = make_bend(0.1, 0, 0, -5);
  const std::array<double, 6> v0 = {1e-3, 0.9, 2e-3, 0, 0, 0};
  coord_struct orb = muon(v0);
  orb.s = 12;
  track_a_bend(orb, strong, muon_param());
  EXPECT_EQ(orb.state, lost_pos_x_aperture);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(orb.vec[i], v0[i]) << i;
  EXPECT_EQ(orb.s, 12);

  coord_struct neg = muon({1e-3, -0.9, 2e-3, 0, 0, 0});
  track_a_bend(neg, make_bend(0.1, 0, 0, 5), muon_param());
  EXPECT_EQ(neg.state, lost_neg_x_aperture);
}

// A particle travelling backwards ends at the element's upstream end.
TEST(TrackABend, BackwardParticleEndsAtTheUpstreamEnd) {
  ele_struct e = make_bend(1, 0.1);
  e.s_start = 3;
  e.s = 4;
  coord_struct orb = muon();
  orb.direction = -1;
  track_a_bend(orb, e, muon_param());
  EXPECT_EQ(orb.s, 3);
}

// Exact (vertically pure) multipoles with a field error keep the body
// symplectic; K1 then acts through them only, and many steps approach the
// combined-function map.
TEST(TrackABend, ExactMultipolesAreSymplectic) {
  ele_struct e = make_bend(1.1, 0.15, 0, 2e-3);
  e.value[exact_multipoles] = vertically_pure;
  e.value[ds_step] = 0.3;
  misalign(e);
  set_multipoles(e, 1, 1e-3, 2e-2);
  set_multipoles(e, 2, 3e-2, -5e-2);
  const coord_struct base = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3});
  const mat6_t m = body_matrix(e, base);
  const mat6_t jac = tracking_test::jacobian(base, [&](coord_struct& o) { track_a_bend(o, e, muon_param()); });
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
  EXPECT_NEAR(tracking_test::det6(jac), 1, 1e-8);
  tracking_test::expect_mat_near(m, jac, 1e-8);

  ele_struct k1_exact = make_bend(1, 0.1, 0.3);
  k1_exact.value[exact_multipoles] = vertically_pure;
  k1_exact.value[ds_step] = 1e-3;
  ele_struct k1_map = make_bend(1, 0.1, 0.3);
  k1_map.value[ds_step] = 0.01;
  const std::array<double, 6> v0 = {1e-4, -1e-4, 2e-4, 1e-4, 0, 0};
  coord_struct a = muon(v0), b = muon(v0);
  track_a_bend(a, k1_exact, muon_param());
  track_a_bend(b, k1_map, muon_param());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-8) << i;
}
