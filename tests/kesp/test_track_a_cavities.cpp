// The RF cavity and linac cavity bodies of the standard method and the power
// coupler kick: energy gain against the arrival phase worked by hand, the
// field-free limit, the transverse determinants, and every matrix against
// central differences of the tracking.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "tracking_fixtures.hpp"

namespace kesp {
// The linac body with the wake's gradient shift given (track_a_lcavity asks
// the wake for it).
void track_a_lcavity_with_wake(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param,
                               double wake_gradient, mat6_t* mat6, bool make_matrix);
}  // namespace kesp

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double twopi = 6.283185307179586;
constexpr double p_magic = 3094349662.748;  // mu+ at gamma 29.3034331 (eV)

double mass(int species) { return sim_utils::mass_of(species); }
double e_of(double pc, int species) { return std::sqrt(pc * pc + mass(species) * mass(species)); }
double p_of(double e, int species) { return std::sqrt(e * e - mass(species) * mass(species)); }
double total_energy(const coord_struct& o) { return (1 + o.vec[5]) * o.p0c / o.beta; }

lat_param_struct param_of(int species) {
  lat_param_struct p;
  p.particle = species;
  return p;
}

ele_struct make_rfcavity(double len, double volt, double freq, double phi, double ds, int species = sim_utils::antimuon,
                         double pc = p_magic) {
  ele_struct e;
  e.key = rfcavity;
  set_ele_defaults(e);
  e.name = "RF1";
  auto& v = e.value;
  v[l] = len;
  v[voltage] = volt;
  v[rf_frequency] = freq;
  v[phi0] = phi;
  v[ds_step] = ds;
  v[coupler_at] = no_end;
  v[fringe_type] = none;
  v[p0c] = v[p0c_start] = pc;
  v[e_tot] = v[e_tot_start] = e_of(pc, species);
  v[delta_ref_time] = len * v[e_tot] / (pc * c_light);
  return e;
}

// A linac cavity whose exit reference momentum and transit time are those of
// a particle entering on the reference at the design phase phi.
ele_struct make_lcavity(double len, double grad, double freq, double phi, int type, int species = sim_utils::antimuon,
                        double pc0 = p_magic) {
  ele_struct e;
  e.key = lcavity;
  set_ele_defaults(e);
  e.name = "LC1";
  auto& v = e.value;
  v[l] = len;
  v[gradient] = grad;
  v[rf_frequency] = freq;
  v[phi0] = phi;
  v[cavity_type] = type;
  v[coupler_at] = no_end;
  v[fringe_type] = none;
  const double e0 = e_of(pc0, species);
  const double e1 = e0 + grad * len * std::cos(twopi * phi);
  const double pc1 = p_of(e1, species);
  v[p0c_start] = pc0;
  v[e_tot_start] = e0;
  v[p0c] = pc1;
  v[e_tot] = e1;
  v[delta_ref_time] = len * (e0 + e1) / (pc0 + pc1) / c_light;
  return e;
}

void misalign(ele_struct& e) {
  e.value[x_offset_tot] = 1e-3;
  e.value[y_offset_tot] = -5e-4;
  e.value[tilt_tot] = 0.2;
  e.value[x_pitch_tot] = 2e-4;
  e.value[y_pitch_tot] = -1e-4;
}

void add_coupler(ele_struct& e, int at) {
  e.value[coupler_at] = at;
  e.value[coupler_strength] = 0.02;
  e.value[coupler_angle] = 0.1;
  e.value[coupler_phase] = 0.05;
  e.value[gradient] = e.key == rfcavity ? 1e7 : e.value[gradient];
}

void lcav(coord_struct& o, const ele_struct& e, mat6_t* m = nullptr, bool mm = false) {
  track_a_lcavity_with_wake(o, e, param_of(o.species), 0, m, mm);
}

void rfcav(coord_struct& o, const ele_struct& e, mat6_t* m = nullptr, bool mm = false) {
  track_a_rfcavity(o, e, param_of(o.species), m, mm);
}

// Every entry within tol of the Jacobian, relative to entries above 1.
void expect_is_jacobian(const mat6_t& m, const mat6_t& jac, double tol, const std::string& what) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(m[i][j], jac[i][j], tol * std::max(1.0, std::abs(jac[i][j]))) << what << " (" << i << "," << j << ")";
}

double det2(const mat6_t& m, int i) { return m[i][i] * m[i + 1][i + 1] - m[i][i + 1] * m[i + 1][i]; }

}  // namespace

// ----------------------------------------------------------------- RF cavity

// With no length there is one slice: two half kicks at the same phase. The
// particle arriving dz ahead of the reference meets the phase
// 2 pi (PHI0 + f dz / (beta c)), so it gains V sin of that.
TEST(RfCavity, ZeroLengthGainIsVoltageTimesSineOfArrivalPhase) {
  struct Case {
    double phi, z;
  };
  for (const Case c : {Case{0.25, 0}, Case{0, 0}, Case{0.1, 0.02}, Case{-0.3, -0.05}}) {
    const double volt = 2e6, freq = 1.3e9;
    const ele_struct e = make_rfcavity(0, volt, freq, c.phi, 0);
    coord_struct o = make_particle(sim_utils::antimuon, p_magic, {0, 0, 0, 0, c.z, 1e-3});
    const double beta = o.beta, e0 = total_energy(o);
    rfcav(o, e);
    const double expect = volt * std::sin(twopi * (c.phi + freq * c.z / (beta * c_light)));
    EXPECT_NEAR(total_energy(o) - e0, expect, 1e-6) << c.phi << " " << c.z;
    // z over beta, the particle's lead in time, is kept by the kicks.
    EXPECT_NEAR(o.vec[4] / o.beta, c.z / beta, 1e-17) << c.phi;
    EXPECT_EQ(o.state, alive);
  }
}

// On crest the particle at z = 0 gains the voltage over four slices (its
// speed barely changes, so the drifts keep it on the crest); PHI0 = 0 gives
// the reference nothing. A negative charge ratio or a reversed cavity turns
// the amplitude over; reversed, the far end is met first. The standing wave of
// n_cell half wavelengths is (-1)^n_cell times its mirror image, a phase of
// n_cell pi: a reversed one-cell cavity gains as the forward one, a two-cell
// one as the forward one of the opposite voltage.
TEST(RfCavity, OnCrestGainAndItsSignAndPhase) {
  const double len = 2, volt = 5e6, freq = 5e8;
  struct Case {
    int species, orientation, cells;
    double phi, gain;
  };
  for (const Case c : {Case{sim_utils::antimuon, 1, 1, 0.25, volt}, Case{sim_utils::antimuon, 1, 1, 0, 0},
                       Case{sim_utils::muon, 1, 1, 0.25, -volt}, Case{sim_utils::antimuon, -1, 1, 0.25, volt},
                       Case{sim_utils::antimuon, -1, 2, 0.25, -volt}}) {
    ele_struct e = make_rfcavity(len, volt, freq, c.phi, 0.5);
    e.orientation = c.orientation;
    e.value[n_cell] = c.cells;
    e.value[l_hard_edge] = c.cells * c_light / (2 * freq);
    coord_struct o = make_particle(c.species, p_magic);
    const double e0 = total_energy(o);
    track_a_rfcavity(o, e, param_of(sim_utils::antimuon));
    EXPECT_NEAR(total_energy(o) - e0, c.gain, 1e-9 * volt) << c.species << " " << c.orientation << " " << c.phi;
  }
}

// A gap voltage gives q V sin(phase) whatever the mass: a positron in a mu+
// lattice gains what an antimuon gains, a mu- loses it.
TEST(RfCavity, GainIsChargeTimesVoltageWhateverTheMass) {
  const double volt = 3e5, freq = 1e6;
  struct Case {
    int species;
    double charge;
  };
  for (const double phi : {0.25, 0.1}) {
    const ele_struct e = make_rfcavity(0, volt, freq, phi, 0);
    for (const Case c : {Case{sim_utils::antimuon, 1}, Case{sim_utils::positron, 1}, Case{sim_utils::muon, -1}}) {
      coord_struct o = make_particle(c.species, p_magic);
      const double e0 = total_energy(o);
      track_a_rfcavity(o, e, param_of(sim_utils::antimuon));
      EXPECT_NEAR(total_energy(o) - e0, c.charge * volt * std::sin(twopi * phi), 1e-9 * volt) << c.species << " " << phi;
    }
  }
}

// Without voltage the particle drifts through the length in its slices: an
// exact drift, coordinates and matrix.
TEST(RfCavity, ZeroVoltageIsAnExactDrift) {
  const ele_struct e = make_rfcavity(1.5, 0, 1e9, 0.25, 0.5);
  const coord_struct start = make_particle(sim_utils::antimuon, p_magic, {1e-3, 2e-3, -1e-3, 1e-3, 1e-2, -2e-3});
  coord_struct o = start, d = start;
  mat6_t m = tracking_test::unit6(), md = tracking_test::unit6();
  rfcav(o, e, &m, true);
  track_a_drift(d, 1.5, &md, true);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.vec[i], d.vec[i], 1e-15) << i;
  EXPECT_NEAR(o.t, d.t, 1e-21);
  tracking_test::expect_mat_near(m, md, 1e-14);
}

// Off crest, off axis, misaligned, with a b1 multipole and a coupler at
// both ends: the matrix is the Jacobian of the tracking and symplectic; each
// transverse block alone has determinant 1 (the reference does not change).
TEST(RfCavity, MatrixIsTheJacobianOfTracking) {
  ele_struct e = make_rfcavity(1.2, 3e7, 1.3e9, 0.17, 0.4);
  misalign(e);
  pole_array a{}, b{};
  b[1] = 2e-3;
  a[2] = 1e-3;
  e.a_pole = a;
  e.b_pole = b;
  e.scale_multipoles = false;
  add_coupler(e, both_ends);
  const coord_struct base = make_particle(sim_utils::antimuon, p_magic, {1e-3, -5e-4, -8e-4, 6e-4, 2e-3, 1e-3});
  mat6_t m = tracking_test::unit6();
  coord_struct o = base;
  rfcav(o, e, &m, true);
  const mat6_t jac = tracking_test::jacobian(
      base, [&](coord_struct& p) { rfcav(p, e); }, 1e-6);
  expect_is_jacobian(m, jac, 1e-8, "rfcavity");
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-9);

  ele_struct plain = make_rfcavity(1.2, 3e7, 1.3e9, 0.17, 0.4);
  mat6_t mp = tracking_test::unit6();
  coord_struct p = base;
  rfcav(p, plain, &mp, true);
  EXPECT_NEAR(det2(mp, 0), 1, 1e-13);
  EXPECT_NEAR(det2(mp, 2), 1, 1e-13);
}

// A kick that takes the energy below zero leaves the particle lost in z.
TEST(RfCavity, KickToNegativeEnergyLosesTheParticle) {
  const ele_struct e = make_rfcavity(1, -4 * p_magic, 1e9, 0.25, 0);
  coord_struct o = make_particle(sim_utils::antimuon, p_magic);
  rfcav(o, e);
  EXPECT_EQ(o.state, lost_z_aperture);
  EXPECT_EQ(o.vec[5], -1);
}

// ----------------------------------------------------------- coupler kick

namespace {

struct CouplerCase {
  int key, at, edge;
  double angle;
  std::array<double, 2> xy;
  double share;  // of the full kick at this edge
};

}  // namespace

// The transverse kick dp (cos, sin)(2 pi angle) cos(phi_c) / p0c and the
// energy change (2 pi f / c) (x dp_x + y dp_y) sin(phi_c), with phi_c =
// 2 pi COUPLER_PHASE + pi/2 - phase in an RF cavity and + phase otherwise.
TEST(RfCouplerKick, KickAndEnergyChangeFollowTheCouplerPhase) {
  const double phase = 0.7, freq = 1.3e9, strength = 0.03, grad = 2e7, cphase = 0.05;
  const CouplerCase cases[] = {
      {rfcavity, exit_end, leaving_edge, 0.1, {1e-3, -2e-3}, 1},
      {rfcavity, exit_end, entering_edge, 0.1, {1e-3, -2e-3}, 0},
      {rfcavity, entrance_end, entering_edge, 0, {1e-3, -2e-3}, 1},
      {lcavity, entrance_end, entering_edge, 0.25, {1e-3, -2e-3}, 1},
      {lcavity, both_ends, leaving_edge, 0.1, {1e-3, -2e-3}, 0.5},
      {lcavity, both_ends, entering_edge, 0.1, {0, 0}, 0.5},
      {lcavity, no_end, entering_edge, 0.1, {1e-3, -2e-3}, 0},
  };
  for (const CouplerCase& c : cases) {
    ele_struct e = c.key == rfcavity ? make_rfcavity(1, 1e6, freq, 0, 0) : make_lcavity(1, grad, freq, 0, 1);
    e.value[gradient] = grad;
    e.value[coupler_at] = c.at;
    e.value[coupler_strength] = strength;
    e.value[coupler_angle] = c.angle;
    e.value[coupler_phase] = cphase;
    coord_struct o = make_particle(sim_utils::antimuon, p_magic, {c.xy[0], 1e-4, c.xy[1], -1e-4, 1e-3, 2e-3});
    const coord_struct start = o;
    rf_coupler_kick(e, param_of(sim_utils::antimuon), c.edge, phase, o);

    const double phi_c = twopi * cphase + (c.key == rfcavity ? 1.5707963267948966 - phase : phase);
    const double dp = c.share * strength * grad;
    const double dpx = dp * std::cos(twopi * c.angle), dpy = dp * std::sin(twopi * c.angle);
    const std::string what = std::to_string(c.key) + " " + std::to_string(c.at) + " " + std::to_string(c.edge);
    EXPECT_NEAR(o.vec[1] - start.vec[1], dpx * std::cos(phi_c) / p_magic, 1e-17) << what;
    EXPECT_NEAR(o.vec[3] - start.vec[3], dpy * std::cos(phi_c) / p_magic, 1e-17) << what;
    const double de = twopi * freq / c_light * (c.xy[0] * dpx + c.xy[1] * dpy) * std::sin(phi_c);
    EXPECT_NEAR(total_energy(o) - total_energy(start), de, 1e-6) << what;
    if (c.angle == 0) {
      EXPECT_EQ(o.vec[3], start.vec[3]) << what;
    }
    if (c.angle == 0.25) {
      EXPECT_NEAR(o.vec[1], start.vec[1], 1e-20) << what;
    }
  }
}

// The phase follows the particle's clock, +2 pi f z/(beta c) in an RF
// cavity and - in a linac cavity: the matrix is the Jacobian of the kick
// with the phase taken that way.
TEST(RfCouplerKick, MatrixIsTheJacobianWithThePhaseOnTheClock) {
  const double freq = 1.3e9, phase0 = 0.4;
  for (const int key : {rfcavity, lcavity}) {
    ele_struct e = key == rfcavity ? make_rfcavity(1, 1e6, freq, 0, 0) : make_lcavity(1, 1e7, freq, 0, 1);
    e.value[gradient] = 5e7;
    e.value[coupler_at] = both_ends;
    e.value[coupler_strength] = 0.05;
    e.value[coupler_angle] = 0.15;
    e.value[coupler_phase] = -0.1;
    const double sign = key == rfcavity ? 1 : -1;
    auto kick = [&](coord_struct& p, mat6_t* m, bool mm) {
      const double phase = phase0 + sign * twopi * freq * p.vec[4] / (p.beta * c_light);
      rf_coupler_kick(e, param_of(p.species), leaving_edge, phase, p, m, mm);
    };
    const coord_struct base = make_particle(sim_utils::proton, 2e9, {2e-3, 1e-4, -3e-3, 2e-4, 5e-3, 1e-2});
    coord_struct o = base;
    mat6_t m = tracking_test::unit6();
    kick(o, &m, true);
    const mat6_t jac = tracking_test::jacobian(
        base, [&](coord_struct& p) { kick(p, nullptr, false); }, 1e-6);
    expect_is_jacobian(m, jac, 1e-9, key == rfcavity ? "rfcavity" : "lcavity");
  }
}

// ------------------------------------------------------------ linac cavity

// On crest the gain is the gradient times the length, whatever the charge;
// the reference particle leaves on the new reference (pz = 0) and on time
// (z = 0). A travelling wave, whose speed is c, slips from the particle by
// kappa = k (1/beta - 1) per metre: it gains g sin(kappa L) / kappa with
// the mean 1/beta of the way, (pc1 - pc0)/dE, less the phase's bend as 1/beta
// falls along it, g k kappa L^3 dE m^2 / (24 pc^3) on crest (to kappa L and
// the 3 dE/(2 pc) its pc^3 takes). A quarter period later there is no gain.
TEST(LCavity, OnCrestGainIsGradientTimesLength) {
  const double len = 1.5, grad = 2e7;
  for (const int species : {sim_utils::antimuon, sim_utils::muon}) {
    for (const int type : {standing_wave, traveling_wave}) {
      const ele_struct e = make_lcavity(len, grad, 1.3e9, 0, type, species);
      coord_struct o = make_particle(species, p_magic);
      const double e0 = total_energy(o), t0 = o.t;
      lcav(o, e);
      if (type == traveling_wave) {
        const double m = sim_utils::mass_of(species), pc0 = p_magic;
        const double e1 = total_energy(o), pc1 = std::sqrt(e1 * e1 - m * m);
        const double k = twopi * 1.3e9 / c_light, kappa = k * ((pc1 - pc0) / (e1 - e0) - 1);
        const double bend = grad * k * kappa * std::pow(len, 3) * (e1 - e0) * m * m / (24 * std::pow(pc0, 3));
        EXPECT_NEAR(e1 - e0, grad * std::sin(kappa * len) / kappa - bend,
                    bend * (kappa * len + 3 * (e1 - e0) / pc0) + 1e-6)
            << species;
        EXPECT_GT(grad * len - (e1 - e0), 1e3);
        continue;
      }
      EXPECT_NEAR(total_energy(o) - e0, grad * len, 1e-6) << species << " " << type;
      EXPECT_NEAR(o.vec[5], 0, 1e-15);
      EXPECT_NEAR(o.vec[4], 0, 1e-15);
      EXPECT_EQ(o.p0c, e.value[p0c]);
      EXPECT_NEAR(o.t - t0, e.value[delta_ref_time], 1e-22);
    }
  }
  const ele_struct e = make_lcavity(len, grad, 1.3e9, 0.25, standing_wave);
  coord_struct o = make_particle(sim_utils::antimuon, p_magic);
  const double e0 = total_energy(o);
  lcav(o, e);
  EXPECT_NEAR(total_energy(o) - e0, 0, 1e-6);
}

// The particle dz ahead of the reference meets the phase 2 pi (PHI0 + PHI0_ERR
// - f dz/(beta c)): the gain is g L cos of that.
TEST(LCavity, GainFollowsTheCosineOfTheArrivalPhase) {
  const double len = 0.8, grad = 1.5e7, freq = 1.3e9;
  for (const double z : {0.0, 0.01, -0.07}) {
    ele_struct e = make_lcavity(len, grad, freq, 0.1, standing_wave);
    e.value[phi0_err] = 0.02;
    coord_struct o = make_particle(sim_utils::antimuon, p_magic, {0, 0, 0, 0, z, 1e-3});
    const double e0 = total_energy(o);
    const double expect = grad * len * std::cos(twopi * (0.12 - freq * z / (o.beta * c_light)));
    lcav(o, e);
    EXPECT_NEAR(total_energy(o) - e0, expect, 1e-6) << z;
  }
}

// Each transverse block has the determinant P0C_START/P0C: the ratio of the
// reference momenta at its two ends. A travelling wave's body keeps that
// area; its energy and lag also follow x and x' (E_r's work, the slope's
// lag behind the wave), so it is symplectic only to the area of that
// coupling, the (z, pz) rows over the plane's columns.
TEST(LCavity, TransverseBlocksHaveDeterminantOfTheMomentumRatio) {
  for (const int type : {standing_wave, traveling_wave}) {
    const ele_struct e = make_lcavity(1, 3e7, 1.3e9, 0.05, type);
    coord_struct o = make_particle(sim_utils::antimuon, p_magic, {1e-3, 2e-4, -1e-3, 1e-4, 1e-3, 2e-3});
    mat6_t m = tracking_test::unit6();
    lcav(o, e, &m, true);
    const double ratio = e.value[p0c_start] / e.value[p0c];
    if (type == standing_wave) {
      EXPECT_NEAR(det2(m, 0), ratio, 1e-14);
      EXPECT_NEAR(det2(m, 2), ratio, 1e-14);
    } else {
      auto rows_det = [&](int r, int c) { return m[r][c] * m[r + 1][c + 1] - m[r][c + 1] * m[r + 1][c]; };
      for (int c : {0, 2}) {
        const double coupling = std::abs(rows_det(4, c)) + std::abs(rows_det(2 - c, c));
        EXPECT_NEAR(det2(m, c), ratio, coupling + 1e-14) << c;
      }
    }
  }
}

namespace {

struct JacobianCase {
  const char* name;
  int type, species;
  double pc0, grad, phi;
  bool extras;  // misalignment, multipoles and couplers at both ends
};

}  // namespace

// The matrix, coupling entries and path-length terms included, is the
// Jacobian of the tracking: standing and travelling wave, a slow proton, the
// small-change branch near zero crossing, and a switched-off cavity.
TEST(LCavity, MatrixIsTheJacobianOfTracking) {
  const JacobianCase cases[] = {
      {"standing wave", standing_wave, sim_utils::antimuon, p_magic, 2e7, 0.1, true},
      {"travelling wave", traveling_wave, sim_utils::antimuon, p_magic, 2e7, -0.15, true},
      {"slow proton", standing_wave, sim_utils::proton, 5e8, 3e7, 0.08, false},
      {"slow proton travelling", traveling_wave, sim_utils::proton, 5e8, 3e7, 0.08, true},
      {"small change", standing_wave, sim_utils::antimuon, p_magic, 2e7, 0.2499999, false},
      {"switched off", standing_wave, sim_utils::proton, 5e8, 0, 0.1, false},
  };
  for (const JacobianCase& c : cases) {
    ele_struct e = make_lcavity(1.2, c.grad, 1.3e9, c.phi, c.type, c.species, c.pc0);
    if (c.extras) {
      misalign(e);
      pole_array b{};
      b[2] = 0.5;
      e.b_pole = b;
      e.a_pole = pole_array{};
      e.scale_multipoles = false;
      add_coupler(e, both_ends);
    }
    const coord_struct base = make_particle(c.species, c.pc0, {1e-3, -5e-4, -8e-4, 6e-4, 2e-3, 1e-3});
    coord_struct o = base;
    mat6_t m = tracking_test::unit6();
    lcav(o, e, &m, true);
    const mat6_t jac = tracking_test::jacobian(
        base, [&](coord_struct& p) { lcav(p, e); }, 1e-6);
    expect_is_jacobian(m, jac, 1e-8, c.name);
  }
}

// Switched off (no gradient, no wake), the standing-wave body is its
// small-change form: no focusing (alpha = 0), and a drift of its length at
// any speed (R12 = L; here beta0 = 0.47).
TEST(LCavity, SwitchedOffStandingWaveUsesTheSmallChangeForm) {
  ele_struct e = make_lcavity(2, 3e7, 1.3e9, 0, standing_wave, sim_utils::proton, 5e8);
  e.is_on = false;
  e.value[p0c] = e.value[p0c_start];
  e.value[e_tot] = e.value[e_tot_start];
  e.value[delta_ref_time] = 2 * e.value[e_tot] / (5e8 * c_light);
  coord_struct o = make_particle(sim_utils::proton, 5e8, {1e-3, 2e-3, 0, -1e-3, 0, 0});
  lcav(o, e);
  EXPECT_NEAR(o.vec[0], 1e-3 + 2 * 2e-3, 1e-16);
  EXPECT_NEAR(o.vec[1], 2e-3, 1e-18);
  EXPECT_NEAR(o.vec[2], 2 * -1e-3, 1e-16);
  EXPECT_NEAR(o.vec[5], 0, 1e-16);
}

// The standing-wave focusing changes from its series to the closed form where
// the gain crosses 1e-5 of the energy; the two agree there, also for a strong
// buncher at zero crossing (g L = E0, alpha near 0.35), where a series in
// alpha or a wrong second-order term in the gain would show.
TEST(LCavity, SmallChangeSeriesJoinsTheClosedForm) {
  const double pc0 = 1e9, len = 1;
  const double e0 = e_of(pc0, sim_utils::proton);
  const double grad = e0;  // g L / E0 = 1
  // cos(phase) = 1e-5 on the boundary.
  const double phi_edge = std::acos(1e-5) / twopi;
  std::array<coord_struct, 2> out;
  for (int k = 0; k < 2; ++k) {
    ele_struct e =
        make_lcavity(len, grad, 1e9, phi_edge + (k == 0 ? -1e-13 : 1e-13), standing_wave, sim_utils::proton, pc0);
    out[k] = make_particle(sim_utils::proton, pc0, {1e-3, 1e-3, 0, 0, 0, 0});
    lcav(out[k], e);
  }
  EXPECT_NEAR(out[0].vec[0], out[1].vec[0], 1e-12);
  EXPECT_NEAR(out[0].vec[1], out[1].vec[1], 1e-12);
}

TEST(LCavity, CavityTypesOneAndThreeShareTheStandingWaveBody) {
  std::array<coord_struct, 3> out;
  for (int type = 1; type <= 3; ++type) {
    const ele_struct e = make_lcavity(1, 2e7, 1.3e9, 0.1, type);
    out[type - 1] = make_particle(sim_utils::antimuon, p_magic, {1e-3, 1e-3, -1e-3, 0, 0, 0});
    lcav(out[type - 1], e);
  }
  EXPECT_EQ(out[0].vec, out[2].vec);
  EXPECT_NE(out[0].vec[1], out[1].vec[1]);
}

// A decelerating cavity that brings the energy 1 eV below the rest mass, or
// below zero.
TEST(LCavity, EnergyAtOrBelowRestMassLosesTheParticle) {
  const double e0 = e_of(p_magic, sim_utils::antimuon);
  for (const double grad : {-(e0 - mass(sim_utils::antimuon)) - 1, -2 * e0}) {
    ele_struct e = make_lcavity(1, 1, 1.3e9, 0, standing_wave);
    e.value[gradient] = grad;
    misalign(e);
    coord_struct o = make_particle(sim_utils::antimuon, p_magic, {1e-3, 0, 0, 0, 0, 0});
    mat6_t m = tracking_test::unit6();
    lcav(o, e, &m, true);
    EXPECT_EQ(o.state, lost_z_aperture) << grad;
    EXPECT_EQ(o.vec[5], -1.01);
    for (const auto& row : m)
      for (const double x : row) EXPECT_EQ(x, 0);
  }
}

TEST(LCavity, ZeroLengthChangesNothing) {
  ele_struct e = make_lcavity(0, 1e7, 1.3e9, 0, standing_wave);
  misalign(e);
  add_coupler(e, both_ends);
  const coord_struct start = make_particle(sim_utils::antimuon, p_magic, {1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 6e-3});
  coord_struct o = start;
  mat6_t m = tracking_test::unit6();
  track_a_lcavity(o, e, param_of(sim_utils::antimuon), &m, true);
  EXPECT_EQ(o, start);
  EXPECT_EQ(m, tracking_test::unit6());
}

// Through the public body the wake's gradient shift joins the gain.
TEST(LCavity, PublicBodyAddsTheWakeGradientShift) {
  const bool wakes = kesp_com.sr_wakes_on;
  kesp_com.sr_wakes_on = false;
  const ele_struct e = make_lcavity(1, 2e7, 1.3e9, 0.1, standing_wave);
  coord_struct a = make_particle(sim_utils::antimuon, p_magic, {1e-3, 1e-3, -1e-3, 0, 1e-3, 1e-3});
  coord_struct b = a;
  track_a_lcavity(a, e, param_of(sim_utils::antimuon));
  lcav(b, e);
  EXPECT_EQ(a, b);
  kesp_com.sr_wakes_on = wakes;
}

// The hard-edge fringe kicks of a travelling wave: their matrix, with the
// field's dependence on the particle's time, is the Jacobian.
TEST(LCavity, TravellingWaveFringeMatrixIsTheJacobian) {
  ele_struct e = make_lcavity(1.2, 2e7, 1.3e9, 0.1, traveling_wave);
  e.value[fringe_type] = full;
  e.value[fringe_at] = both_ends;
  const coord_struct base = make_particle(sim_utils::antimuon, p_magic, {1e-3, -5e-4, -8e-4, 6e-4, 2e-3, 1e-3});
  coord_struct o = base;
  mat6_t m = tracking_test::unit6();
  track_a_lcavity(o, e, param_of(sim_utils::antimuon), &m, true);
  const mat6_t jac = tracking_test::jacobian(
      base, [&](coord_struct& p) { track_a_lcavity(p, e, param_of(sim_utils::antimuon)); }, 1e-6);
  expect_is_jacobian(m, jac, 1e-8, "travelling-wave fringes");
}
