// The thick multipole body of the standard method: a sextupole against its
// thin kick and against a Runge-Kutta integration of the exact equations of
// motion, symplecticity and central differences, the field-free cases and
// the separator's field. Fringes are off throughout.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tracking_fixtures.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "tests/support/temp_dir.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double gamma_magic = 29.3034331;

double muon_mass() { return sim_utils::mass_of(sim_utils::antimuon); }
double magic_p0c() { return muon_mass() * std::sqrt(gamma_magic * gamma_magic - 1); }

// An element of `key` for mu+ at the magic momentum, fringes off, whose
// reference time of flight keeps z of the reference particle.
ele_struct make_ele(int key, double len) {
  ele_struct e;
  e.key = key;
  set_ele_defaults(e);
  e.name = "M1";
  const double p0c_val = magic_p0c();
  const double e_tot_val = std::sqrt(p0c_val * p0c_val + muon_mass() * muon_mass());
  e.value[l] = len;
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

ele_struct make_sextupole(double len, double k2_val, double step) {
  ele_struct e = make_ele(sextupole, len);
  e.value[k2] = k2_val;
  e.value[ds_step] = step;
  return e;
}

lat_param_struct muon_param() {
  lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

coord_struct muon(const std::array<double, 6>& vec = {}) { return make_particle(sim_utils::antimuon, magic_p0c(), vec); }

using state = std::array<double, 6>;  // x, px, y, py, z, t

// RK4 in s of x' = px/ps, px' = -K2 (x^2 - y^2)/2, y' = py/ps, py' = K2 x y,
// z' = beta/beta0 - (1 + pz)/ps, t' = (1 + pz)/(ps beta c): the exact
// motion in a sextupole's field with canonical momenta.
state rk4_sextupole(const std::array<double, 6>& v0, double k2_val, double len, double beta, double beta0) {
  const double rp = 1 + v0[5];
  auto deriv = [&](const state& s) {
    const double ps = std::sqrt(rp * rp - s[1] * s[1] - s[3] * s[3]);
    return state{s[1] / ps, -k2_val * (s[0] * s[0] - s[2] * s[2]) / 2, s[3] / ps, k2_val * s[0] * s[2],
                 beta / beta0 - rp / ps, rp / (ps * beta * c_light)};
  };
  auto add = [](const state& a, const state& d, double f) {
    state r;
    for (int k = 0; k < 6; ++k) r[k] = a[k] + f * d[k];
    return r;
  };
  state s = {v0[0], v0[1], v0[2], v0[3], v0[4], 0};
  const int n = 2000;
  const double h = len / n;
  for (int i = 0; i < n; ++i) {
    const state a = deriv(s), b = deriv(add(s, a, h / 2)), c = deriv(add(s, b, h / 2)), d = deriv(add(s, c, h));
    for (int k = 0; k < 6; ++k) s[k] += h / 6 * (a[k] + 2 * b[k] + 2 * c[k] + d[k]);
  }
  return s;
}

}  // namespace

// A short sextupole kicks by -K2 L (x^2 - y^2)/2 and K2 L x y; the drift
// between the two half kicks changes that only at order L^2.
TEST(TrackAThickMultipole, ShortSextupoleGivesTheThinKick) {
  const double len = 1e-4, k2_val = 40;
  const std::array<double, 6> v0 = {2e-3, 0, -1e-3, 0, 0, 0};
  coord_struct orb = muon(v0);
  track_a_thick_multipole(orb, make_sextupole(len, k2_val, 1), muon_param());
  EXPECT_NEAR(orb.vec[1], -k2_val * len * (4e-6 - 1e-6) / 2, 1e-15);
  EXPECT_NEAR(orb.vec[3], k2_val * len * 2e-3 * -1e-3, 1e-15);
  // x moves by L times the half kick.
  EXPECT_NEAR(orb.vec[0], v0[0] - len * k2_val * len * (4e-6 - 1e-6) / 4, 1e-19);
  EXPECT_EQ(orb.state, alive);
}

// 600 kick-drift steps through 0.3 m of K2 = 30 m^-3 against RK4 of the
// exact equations: the second-order splitting error is far below 1e-10 here.
TEST(TrackAThickMultipole, SextupoleAgreesWithExactEquationsOfMotion) {
  const double len = 0.3, k2_val = 30;
  const std::array<double, 6> v0 = {3e-3, -1e-3, 2e-3, 1.5e-3, 1e-4, 2e-3};
  coord_struct orb = muon(v0);
  const double beta = orb.beta;
  const double beta0 = magic_p0c() / make_ele(sextupole, len).value[e_tot];
  track_a_thick_multipole(orb, make_sextupole(len, k2_val, len / 600), muon_param());

  const state s = rk4_sextupole(v0, k2_val, len, beta, beta0);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(orb.vec[i], s[i], 1e-10) << i;
  EXPECT_EQ(orb.vec[5], v0[5]);
  EXPECT_NEAR(orb.t, s[5], 1e-10 / c_light);
  // The sextupole did act: a drift would leave px alone.
  EXPECT_GT(std::abs(orb.vec[1] - v0[1]), 1e-5);
}

// Offsets, tilt, pitches, steering kicks and four steps: the matrix is
// symplectic and is the central-difference Jacobian of the tracking.
TEST(TrackAThickMultipole, MatrixIsSymplecticAndTheJacobianOfTracking) {
  ele_struct e = make_sextupole(0.4, 25, 0.1);
  e.value[x_offset_tot] = 1.5e-3;
  e.value[y_offset_tot] = -1e-3;
  e.value[tilt_tot] = 0.3;
  e.value[x_pitch_tot] = 2e-4;
  e.value[y_pitch_tot] = -3e-4;
  e.value[hkick] = 1e-4;
  e.value[vkick] = -2e-4;
  const coord_struct base = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3});

  mat6_t m = tracking_test::unit6();
  coord_struct orb = base;
  track_a_thick_multipole(orb, e, muon_param(), &m, true);
  const mat6_t jac =
      tracking_test::jacobian(base, [&](coord_struct& o) { track_a_thick_multipole(o, e, muon_param()); });

  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
  EXPECT_NEAR(tracking_test::det6(jac), 1, 1e-8);
  tracking_test::expect_mat_near(m, jac, 1e-8);
  // Nonlinear: x depends on x through the sextupole.
  EXPECT_GT(std::abs(m[1][0]), 1e-3);
}

// K2 = 0 with a short DS_STEP, a Monitor, and a Sextupole switched off are all
// the exact drift of L.
TEST(TrackAThickMultipole, WithoutStrengthIsADrift) {
  const double len = 0.7;
  const std::array<double, 6> v0 = {1e-3, 2e-3, -1e-3, -1.5e-3, 4e-4, 1e-4};
  coord_struct drift = muon(v0);
  mat6_t m_drift = tracking_test::unit6();
  track_a_drift(drift, len, &m_drift, true);

  auto expect_drift = [&](ele_struct&& e) {
    coord_struct end;
    track1_kesp(muon(v0), e, muon_param(), end);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], drift.vec[i], 1e-17) << e.key << " " << i;
  };
  expect_drift(make_sextupole(len, 0, 0.01));
  expect_drift(make_ele(monitor, len));
  ele_struct off = make_sextupole(len, 30, 0.01);
  off.is_on = false;
  expect_drift(std::move(off));

  coord_struct orb = muon(v0);
  mat6_t m = tracking_test::unit6();
  track_a_thick_multipole(orb, make_sextupole(len, 0, 0.01), muon_param(), &m, true);
  tracking_test::expect_mat_near(m, m_drift, 1e-15);
  EXPECT_NEAR(orb.t, len / (c_light * magic_p0c() / make_ele(monitor, len).value[e_tot]) +
                         (v0[4] - orb.vec[4]) / (c_light * orb.beta),
              1e-24);
}

// Only a separator turns HKICK and VKICK into a field: a Kicker's steering
// strengths are magnetic kicks (px gains HKICK, half at each end and full
// ones between the steps), and a separator without them is a drift.
TEST(TrackAThickMultipole, OnlyTheSeparatorHasAField) {
  const double len = 1, kick_val = 2e-4;
  ele_struct kicker_ele = make_ele(kicker, len);
  kicker_ele.value[hkick] = kick_val;
  kicker_ele.value[ds_step] = 0.3;
  coord_struct orb = muon();
  track_a_thick_multipole(orb, kicker_ele, muon_param());
  EXPECT_NEAR(orb.vec[1], kick_val, 1e-18);
  // Three steps: exact drifts of L/3 at px = kick/6, kick/2, 5 kick/6.
  double x_expect = 0;
  for (double f : {1.0 / 6, 0.5, 5.0 / 6}) {
    const double p = f * kick_val;
    x_expect += (len / 3) * p / std::sqrt(1 - p * p);
  }
  EXPECT_NEAR(orb.vec[0], x_expect, 1e-19);
  EXPECT_EQ(orb.vec[5], 0);

  const std::array<double, 6> v0 = {1e-3, 2e-3, -1e-3, -1.5e-3, 4e-4, 1e-4};
  coord_struct sep = muon(v0), drift = muon(v0);
  track_a_thick_multipole(sep, make_ele(elseparator, len), muon_param());
  track_a_drift(drift, len);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(sep.vec[i], drift.vec[i], 1e-17) << i;
}

// A separator's field is conservative and its edges hard: the energy comes
// back to its value on arrival; the field bends the orbit by about HKICK; the
// matrix of its steps and edges is the Jacobian of the tracking.
TEST(TrackAThickMultipole, SeparatorConservesEnergyAndItsMatrixIsTheJacobian) {
  const double len = 2, kick_val = 3e-4;
  ele_struct e = make_ele(elseparator, len);
  e.value[hkick] = kick_val;
  e.value[vkick] = -1e-4;
  e.value[ds_step] = 0.5;
  const coord_struct base = muon({1e-3, 2e-4, -1e-3, 1e-4, 2e-4, 1e-3});
  coord_struct orb = base;
  mat6_t m = tracking_test::unit6();
  track_a_thick_multipole(orb, e, muon_param(), &m, true);
  ASSERT_EQ(orb.state, alive);
  EXPECT_NEAR(orb.vec[5], base.vec[5], 1e-15);
  EXPECT_NEAR(orb.vec[1] - base.vec[1], kick_val, 1e-6);
  EXPECT_NEAR(orb.vec[3] - base.vec[3], -1e-4, 1e-6);

  const mat6_t jac =
      tracking_test::jacobian(base, [&](coord_struct& o) { track_a_thick_multipole(o, e, muon_param()); });
  tracking_test::expect_mat_near(m, jac, 1e-8);
}

namespace {

// Central differences refined by one Richardson step, (4 D(h/2) - D(h))/3:
// the truncation error is of order h^4, about 1e-12 here at h = 1e-3. The
// step is that large because the tracking's own rounding (the separator's
// cosh(alpha) - 1 over a weak field) would swamp smaller ones.
template <class Map>
mat6_t richardson_jacobian(const coord_struct& base, Map map, double h = 1e-3) {
  const mat6_t d1 = tracking_test::jacobian(base, map, h);
  const mat6_t d2 = tracking_test::jacobian(base, map, h / 2);
  mat6_t j{};
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) j[r][c] = (4 * d2[r][c] - d1[r][c]) / 3;
  return j;
}

void expect_matrix_is_jacobian(const mat6_t& m, const mat6_t& jac, const std::string& what) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_LE(std::abs(m[i][j] - jac[i][j]), 1e-7 * std::abs(jac[i][j]) + 1e-9)
          << what << " (" << i << "," << j << "): " << m[i][j] << " vs " << jac[i][j];
}

constexpr double sep_p0c = 3e9;

// Off axis, with slopes, 2% above the reference momentum.
constexpr std::array<double, 6> off_axis_start = {1e-3, 2e-3, -1e-3, 5e-4, 0, 0.02};

coord_struct sep_muon(const std::array<double, 6>& vec) { return make_particle(sim_utils::antimuon, sep_p0c, vec); }

// A separator for `species` at reference momentum p0c_val.
ele_struct make_separator(double len, double hk, double vk, double step, int species = sim_utils::antimuon,
                          double p0c_val = sep_p0c) {
  ele_struct e = make_ele(elseparator, len);
  const double mass = sim_utils::mass_of(species);
  const double e_tot_val = std::sqrt(p0c_val * p0c_val + mass * mass);
  e.value[p0c] = e.value[p0c_start] = p0c_val;
  e.value[e_tot] = e.value[e_tot_start] = e_tot_val;
  e.value[delta_ref_time] = len / (c_light * p0c_val / e_tot_val);
  e.value[hkick] = hk;
  e.value[vkick] = vk;
  e.value[ds_step] = step;
  return e;
}

struct separator_case {
  double hk, vk, step;
  std::array<double, 6> start;
  double x_offset = 0, tilt = 0;
  int species = sim_utils::antimuon;
  double p0c = sep_p0c;
};

}  // namespace

// The energy the field gives or takes inside the separator changes the
// momentum, and every pz term of a step's matrix follows from the momentum
// the step starts with: the matrix is the Jacobian of the tracking to 1e-7
// for kicks from small to 0.3, in one step or several, along x, y or both,
// offset and tilted. A static field between field-free ends keeps the map
// symplectic, energy and all. Near beta = 1 the velocity hardly changes with
// the energy, so the slow rows (a muon at 30 MeV/c, beta 0.27, and a proton
// at 100 MeV/c, beta 0.11) are the ones that see how z follows it.
TEST(TrackAThickMultipole, SeparatorMatrixIsTheJacobianOfItsTrackingForLargeKicks) {
  const separator_case cases[] = {
      {0.3, 0, 0, off_axis_start},
      {0.002, 0, 0, off_axis_start},
      {0.05, 0, 0, off_axis_start},
      {0.3, 0, 0.5, {-2e-3, -1e-3, 3e-3, -2e-3, 1e-3, -0.01}},
      {0, 0.2, 0, {5e-4, 1e-3, 2e-3, -1e-3, -2e-4, 0.01}},
      {0.2, -0.15, 0.4, off_axis_start, 1e-3, 0.2},
      {.hk = 0.05, .vk = 0, .step = 0, .start = off_axis_start, .p0c = 30e6},
      {.hk = 0.03, .vk = -0.02, .step = 0.4, .start = off_axis_start, .x_offset = 1e-3, .tilt = 0.2, .p0c = 30e6},
      {.hk = 0.01, .vk = 0, .step = 0, .start = off_axis_start, .species = sim_utils::proton, .p0c = 100e6},
      {.hk = 0, .vk = 0.008, .step = 0.5, .start = {5e-4, 1e-3, 2e-3, -1e-3, -2e-4, 0.01}, .species = sim_utils::proton,
       .p0c = 100e6},
  };
  for (const separator_case& c : cases) {
    ele_struct e = make_separator(2, c.hk, c.vk, c.step, c.species, c.p0c);
    e.value[x_offset_tot] = c.x_offset;
    e.value[tilt_tot] = c.tilt;
    lat_param_struct param;
    param.particle = c.species;
    const std::string what = sim_utils::species_name(c.species) + " P0C " + std::to_string(c.p0c) + " HKICK " +
                             std::to_string(c.hk) + " VKICK " + std::to_string(c.vk) + " DS_STEP " +
                             std::to_string(c.step);
    const coord_struct base = make_particle(c.species, c.p0c, c.start);
    coord_struct orb = base;
    mat6_t m = tracking_test::unit6();
    track_a_thick_multipole(orb, e, param, &m, true);
    ASSERT_EQ(orb.state, alive) << what;
    // The field is conservative and the ends are field-free.
    EXPECT_NEAR(orb.vec[5], base.vec[5], 1e-14) << what;

    const mat6_t jac = richardson_jacobian(base, [&](coord_struct& o) { track_a_thick_multipole(o, e, param); });
    expect_matrix_is_jacobian(m, jac, what);
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-10) << what;
    EXPECT_NEAR(tracking_test::det6(m), 1, 1e-10) << what;
  }
}

// The case that showed the fault: x at the exit moves with pz by about
// -0.299 m, the value central differences give, not -0.312.
TEST(TrackAThickMultipole, SeparatorDispersionAtAStrongKick) {
  const ele_struct e = make_separator(2, 0.3, 0, 0);
  const coord_struct base = sep_muon(off_axis_start);
  coord_struct orb = base;
  mat6_t m = tracking_test::unit6();
  track_a_thick_multipole(orb, e, muon_param(), &m, true);
  EXPECT_NEAR(m[0][5], -0.29906, 1e-5);
}

// In a parsed lattice the separator's matrix, made by the parse about the
// zero orbit and by make_mat6 about an offset one, is the Jacobian of track1.
TEST(TrackAThickMultipole, SeparatorInALatticeGetsTheJacobianFromMakeMat6) {
  // A digested file left by an earlier run would be read instead.
  std::filesystem::remove_all(test_support::test_temp_dir());
  const std::string file = test_support::temp_path("separator.lat");
  std::ofstream(file) << "parameter[particle] = antimuon\nparameter[p0c] = 3e9\nparameter[geometry] = open\n"
                         "SEP: elseparator, l = 2, hkick = 0.3\nD: drift, l = 1\n"
                         "LN: line = (D, SEP, D)\nuse, LN\n";
  lat_struct lat;
  bool err = true;
  kesp_parser(file, lat, true, nullptr, "", &err);
  ASSERT_FALSE(err);
  ele_struct& sep = lat.ele[2];
  ASSERT_EQ(sep.key, elseparator);
  ASSERT_EQ(sep.value[hkick], 0.3);
  const lat_param_struct& param = lat.param;
  auto through = [&](coord_struct& o) {
    coord_struct out;
    track1(o, sep, param, out);
    o = out;
  };

  const mat6_t at_zero = richardson_jacobian(sep_muon({}), through);
  expect_matrix_is_jacobian(sep.mat6, at_zero, "parse");

  const coord_struct start = sep_muon(off_axis_start);
  coord_struct end;
  make_mat6(sep, param, &start, &end, &err);
  ASSERT_FALSE(err);
  expect_matrix_is_jacobian(sep.mat6, richardson_jacobian(start, through), "make_mat6");
  deallocate_lat_pointers(lat);
}
