// A particle of another species than the lattice's (a decay positron, a
// proton, a mu-) enters every element at the element's reference momentum:
// a magnetic field kicks it by its charge over that momentum, an electric one
// with its own velocity too, and z = -beta c (t - t_ref) is measured against
// the lattice's reference. The standard method, symp_lie_kesp and boris
// against Runge-Kutta and the closed forms, kind by kind.

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/tracking_fixtures.hpp"

namespace {

using namespace kesp;

constexpr const char* other_species_lattice = R"(
D: drift, l = 0.1
Q: quadrupole, l = 0.5, k1 = 0.1
SX: sextupole, l = 0.3, k2 = 5
OC: octupole, l = 0.3, k3 = 20
B: sbend, l = 1, angle = 0.01
BK: sbend, l = 1, angle = 0.01, k1 = 0.05, k2 = 1
BN: sbend, l = 1, angle = 0.01, k1 = 0.05, fringe_type = none
S: solenoid, l = 0.5, ks = 0.2
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.1
HK: hkicker, l = 0.3, kick = 1e-3
K: kicker, l = 0.3, hkick = 2e-3, vkick = -1e-3
M: multipole, k1l = 0.05, k2l = 0.5
AB: ab_multipole, b1 = 0.05, a2 = 0.3
TM: quadrupole, l = 0.4, k1 = 0.05, b2 = 0.3, a3 = 2
W: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model
ES: elseparator, l = 1, hkick = 1e-3
EM: quadrupole, l = 0.4, a0_elec = 1e4, b1_elec = 1e6
RF: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1
LC: lcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1
RT: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1, cavity_type = traveling_wave
LT: lcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1, cavity_type = traveling_wave
L: line = (D, Q, SX, OC, B, BK, S, SQ, HK, K, M, AB, TM, W, ES, EM, RF, LC, RT, LT, BN)
use, L
)";

class OtherSpecies : public single_elements::fixture<OtherSpecies> {
 public:
  static constexpr const char* lattice_text = other_species_lattice;
  static constexpr const char* folder = "other_species";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

// Species of other mass (e+, p) and of the other charge (mu-), in the mu+
// lattice.
const std::vector<int> others = {sim_utils::positron, sim_utils::proton, sim_utils::muon};

// The momenta tried of a species: the decay positron also far below the
// reference's.
std::vector<double> pz_of(int sp) {
  if (sp == sim_utils::positron) return {0.0, -0.5};
  return {0.0};
}

std::string label(const char* name, int sp, double pz, int method) {
  return std::string(name) + " species " + std::to_string(sp) + " pz " + std::to_string(pz) + " method " +
         std::string(tracking_method_name[static_cast<std::size_t>(method)]);
}

// speed at (1 + pz) p0c of a species, p0c the element's.
double speed(const ele_struct& e, int sp, double pz) {
  const double p = (1 + pz) * e.value[p0c];
  return p / std::hypot(p, sim_utils::mass_of(sp));
}

// Through a drift, with no slopes: t_ref = L / (beta_ref c) is the lattice
// reference's time, so z = beta c (t_ref - t) = L (beta / beta_ref - 1); a
// positron was given -5e-10 m for 5.8e-5 m, a proton -5e-10 m for -4.2e-3 m.
TEST_F(OtherSpecies, DriftMeasuresZAgainstTheLatticeReference) {
  ele_struct& e = ele("D");
  const double len = e.value[l], beta_ref = e.value[p0c] / e.value[e_tot];
  for (const int sp : {sim_utils::positron, sim_utils::proton, sim_utils::muon, sim_utils::antimuon}) {
    for (const double pz : {0.0, -0.5}) {
      for (const int method : {kesp_standard, runge_kutta, time_runge_kutta}) {
        SCOPED_TRACE(label("D", sp, pz, method));
        const coord_struct end = track(e, method, {2e-3, 0, -1e-3, 0, 0, pz}, {0, 0, 1}, sp);
        const double beta = speed(e, sp, pz);
        const double z = len * (beta / beta_ref - 1);
        EXPECT_NEAR(end.vec[4], z, 1e-13 * std::abs(z) + 1e-15);
        EXPECT_NEAR(end.t - e.value[ref_time_start], len / (beta * sim_utils::c_light), 1e-24);
      }
    }
  }
}

// The thick quadrupole of k = (q / q_ref) k1 / (1 + pz): every species
// enters at the element's reference momentum, so the strength follows the
// charge, not the charge over mass (a positron was focused 207 times over:
// x -1.94e-3 for 2.963e-3 at 3 mm). No slopes at the start; the terms of
// second order in the slopes come to L x'^2 x ~ 1e-13 m here.
TEST_F(OtherSpecies, QuadrupoleFocusesByChargeOverMomentum) {
  ele_struct& q = ele("Q");
  const double len = q.value[l], k1_ref = q.value[k1];
  for (const int sp : others) {
    for (const double pz : pz_of(sp)) {
      const double k = sim_utils::charge_of(sp) * k1_ref / (1 + pz);
      const double w = std::sqrt(std::abs(k)), x0 = 3e-3, y0 = 1e-3;
      const double cf = k > 0 ? std::cos(w * len) : std::cosh(w * len);
      const double sf = k > 0 ? -w * std::sin(w * len) : w * std::sinh(w * len);
      const double cd = k > 0 ? std::cosh(w * len) : std::cos(w * len);
      const double sd = k > 0 ? w * std::sinh(w * len) : -w * std::sin(w * len);
      for (const int method : {kesp_standard, runge_kutta}) {
        SCOPED_TRACE(label("Q", sp, pz, method));
        const coord_struct end = track(q, method, {x0, 0, y0, 0, 0, pz}, {0, 0, 1}, sp);
        ASSERT_EQ(end.state, alive);
        // The exact body leaves the linear map by L x'^3 ~ 1e-11 m.
        const double tol = 2e-11;
        EXPECT_NEAR(end.vec[0], x0 * cf, tol);
        EXPECT_NEAR(end.vec[1], (1 + pz) * x0 * sf, tol);
        EXPECT_NEAR(end.vec[2], y0 * cd, tol);
        EXPECT_NEAR(end.vec[3], (1 + pz) * y0 * sd, tol);
      }
    }
  }
}

// A uniform field: the particle runs on a circle of radius (1 + pz) / (r g),
// r the charge ratio, from the axis with no slope; the exit face is the ray
// at the bend angle from the bend's centre. Orbit, path and z = L beta /
// beta_ref - path closed.
TEST_F(OtherSpecies, BendRunsTheCircleOfItsOwnRigidity) {
  ele_struct& b = ele("B");
  const double len = b.value[l], theta = b.value[angle], big_r = len / theta;
  const double beta_ref = b.value[p0c] / b.value[e_tot];
  for (const int sp : others) {
    for (const double pz : pz_of(sp)) {
      const double rho = (1 + pz) * big_r / sim_utils::charge_of(sp);  // signed
      // The centre at (R - rho, 0), the start at (R, 0) going along +y.
      const double phi = theta + std::asin((big_r - rho) * std::sin(theta) / rho);
      const double px_ = big_r - rho + rho * std::cos(phi), py_ = rho * std::sin(phi);
      const double x = std::hypot(px_, py_) - big_r;
      const double slope = (1 + pz) * std::sin(theta - phi);
      const double path = std::abs(rho * phi);
      const double z = len * speed(b, sp, pz) / beta_ref - path;
      for (const int method : {kesp_standard, runge_kutta}) {
        SCOPED_TRACE(label("B", sp, pz, method));
        const coord_struct end = track(b, method, {0, 0, 0, 0, 0, pz}, {0, 0, 1}, sp);
        ASSERT_EQ(end.state, alive);
        EXPECT_NEAR(end.vec[0], x, 1e-12 * std::abs(x) + 1e-14);
        EXPECT_NEAR(end.vec[1], slope, 1e-12 * std::abs(slope) + 1e-15);
        EXPECT_NEAR(end.vec[4], z, 1e-12 * std::abs(z) + 1e-14);
        EXPECT_NEAR(end.t - b.value[ref_time_start], path / (speed(b, sp, pz) * sim_utils::c_light), 1e-22);
      }
    }
  }
}

// In a static magnetic field the path depends on the momentum over the
// charge alone: a positron or a proton at the reference's momentum runs the
// mu+'s path, and only its speed differs, so z = L beta / beta_ref - path
// moves by (beta - beta_mu) c t_ref and t - t0 scales by beta_mu / beta.
// By each method that steps the kind, at its own steps.
TEST_F(OtherSpecies, SameChargeRunsTheLatticeParticlesPath) {
  struct kind {
    const char* name;
    std::vector<int> methods;
  };
  const std::vector<kind> kinds = {{"Q", {kesp_standard, symp_lie_kesp, boris}},
                                   {"SX", {kesp_standard, boris}},
                                   {"OC", {kesp_standard, boris}},
                                   {"B", {kesp_standard}},
                                   {"BK", {kesp_standard}},
                                   {"S", {kesp_standard, symp_lie_kesp, boris}},
                                   {"SQ", {kesp_standard, symp_lie_kesp, boris}},
                                   {"HK", {kesp_standard, boris}},
                                   {"K", {kesp_standard, boris}},
                                   {"M", {kesp_standard}},
                                   {"AB", {kesp_standard}},
                                   {"TM", {kesp_standard, boris}},
                                   {"W", {kesp_standard, symp_lie_kesp, boris}}};
  const std::array<double, 6> start0 = {3e-3, 1e-4, 1e-3, -2e-4, 0, 0};
  for (const kind& kd : kinds) {
    ele_struct& e = ele(kd.name);
    for (const int sp : {sim_utils::positron, sim_utils::proton}) {
      for (const double pz : pz_of(sp)) {
        std::array<double, 6> start = start0;
        start[5] = pz;
        for (const int method : kd.methods) {
          SCOPED_TRACE(label(kd.name, sp, pz, method));
          const coord_struct mu = track(e, method, start, {0, 0, 1});
          const coord_struct end = track(e, method, start, {0, 0, 1}, sp);
          ASSERT_EQ(end.state, alive);
          for (const int i : {0, 1, 2, 3}) EXPECT_NEAR(end.vec[i], mu.vec[i], 1e-14) << i;
          // boris rounds pz at each of its steps.
          EXPECT_NEAR(end.vec[5], mu.vec[5], 1e-13);
          const double b = speed(e, sp, pz), b_mu = speed(e, species(), pz);
          // The reference's time: a wiggler's design orbit wiggles too.
          const double c_dt_ref = sim_utils::c_light * e.value[delta_ref_time];
          EXPECT_NEAR(end.vec[4], mu.vec[4] + (b - b_mu) * c_dt_ref, 1e-14);
          const double t0 = e.value[ref_time_start];
          EXPECT_NEAR(end.t - t0, (mu.t - t0) * b_mu / b, 1e-14 * (mu.t - t0));
        }
      }
    }
  }
}

// Against Runge-Kutta by the standard method: the spin of every kind; the
// orbit, z and t where the field is electric (the kick q E L / (p v) takes
// the particle's own v) and through a cavity, whose phase the particle's z
// sets. The bounds: the standard's stated agreement, 2e-9 m at these
// fields; the cavity's body misses x by 1e-3 of the offset and pz by up to
// 5e-7 through 1 MV; the spin's quadrature 1e-5 of its turn.
TEST_F(OtherSpecies, EveryKindFollowsRungeKutta) {
  const std::array<double, 6> start0 = {3e-3, 1e-4, 1e-3, -2e-4, 0, 0};
  for (const char* name :
       {"D", "Q", "SX", "OC", "B", "BK", "S", "SQ", "HK", "K", "M", "AB", "TM", "W", "ES", "EM", "RF", "LC"}) {
    ele_struct& e = ele(name);
    const bool cavity = e.key == rfcavity || e.key == lcavity, electric = e.key == elseparator || std::string(name) == "EM";
    for (const int sp : others) {
      for (const double pz : pz_of(sp)) {
        SCOPED_TRACE(label(name, sp, pz, kesp_standard));
        std::array<double, 6> start = start0;
        start[5] = pz;
        const coord_struct ref = track(e, runge_kutta, start, {0, 0, 1}, sp);
        const coord_struct end = track(e, kesp_standard, start, {0, 0, 1}, sp);
        ASSERT_EQ(ref.state, alive);
        ASSERT_EQ(end.state, alive);
        const double turn = std::hypot(ref.spin[0], ref.spin[1]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], ref.spin[i], 1e-5 * turn + 1e-8) << i;
        if (!cavity && !electric) continue;
        const double tol = cavity ? 1e-3 * start0[0] : 2e-9;
        for (const int i : {0, 1, 2, 3}) EXPECT_NEAR(end.vec[i], ref.vec[i], tol) << i;
        // The cavity's z: 1e-7 m, the lattice's own particle is 1.5e-8 m off;
        // a slower particle's time of flight through the rfcavity also takes
        // its gain as spread evenly over the body, off by up to l_h times the
        // change of 1 / beta 1 MV makes (9e-6 m for a proton). The lcavity's
        // own test holds it closer.
        double tol_z = cavity ? 1e-7 : 2e-9;
        if (cavity) {
          const double p = (1 + start[5]) * e.value[p0c_start], m = sim_utils::mass_of(sp);
          const double e0 = std::hypot(p, m), e1 = e0 + std::abs(e.value[voltage]);
          tol_z += e.value[l_hard_edge] * (e0 / p - e1 / std::sqrt(e1 * e1 - m * m));
        }
        EXPECT_NEAR(end.vec[4], ref.vec[4], tol_z);
        EXPECT_NEAR(end.vec[5], ref.vec[5], cavity ? 5e-7 : 1e-12);
        EXPECT_NEAR(end.t, ref.t, tol_z / sim_utils::c_light);
      }
    }
  }
}

// The transfer matrix the optics take (make_mat6, the standard method's
// matrix carried along its tracking) about an off-axis orbit of another
// species is the Jacobian of that species' own tracking, all 36 terms. The
// central differences at h and h / 2 miss by e and e / 4: the extrapolation
// (4 J(h/2) - J(h)) / 3 is held to |J(h) - J(h/2)| / 3, plus the round-off
// eps S / h of each difference with room for the sums, growing as the root
// of the steps (S: 1 in z and pz, the orbit's 1e-3 across). The bend is
// taken without faces, whose matrix misses its tracking for the lattice's own
// particle off its design orbit too (a face's z row); the lcavity's own test
// holds its matrix for every species.
TEST_F(OtherSpecies, TheMatrixIsTheJacobianOfTheSpeciesTracking) {
  struct row {
    int sp;
    double pz;
  };
  const std::vector<row> rows = {{sim_utils::positron, 0.0}, {sim_utils::positron, -0.5}, {sim_utils::proton, 0.0},
                                 {sim_utils::antimuon, 0.0}, {sim_utils::antimuon, -0.5}, {sim_utils::muon, 0.0}};
  const std::array<double, 6> start0 = {3e-3, 1e-4, 1e-3, -2e-4, 1e-3, 0};
  const double h = 1e-7;
  const std::array<double, 6> held = {1e-3, 1e-3, 1e-3, 1e-3, 1, 1};
  for (const char* name : {"D", "Q", "BN", "S", "SQ", "SX", "K", "ES", "W", "RF"}) {
    ele_struct& e = ele(name);
    ASSERT_EQ(e.mat6_calc_method, kesp_standard) << name;
    const double n = std::max(1.0, e.value[num_steps]);
    for (const row& r : rows) {
      SCOPED_TRACE(label(name, r.sp, r.pz, kesp_standard));
      std::array<double, 6> v0 = start0;
      v0[5] = r.pz;
      const auto f = [&](const std::array<double, 6>& v) { return track(e, kesp_standard, v, {0, 0, 1}, r.sp).vec; };
      coord_struct o, end;
      init_coord(o, v0, &e, upstream_end, r.sp);
      make_mat6(e, param(), &o, &end);
      ASSERT_EQ(end.state, alive);
      const std::array<double, 6> out = f(v0);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], out[i], 1e-15 + 1e-13 * std::abs(out[i])) << i;
      tracking_test::expect_extrapolated_jacobian(e.mat6, f, v0, out, h, held, n);
    }
  }
}

// A particle of another speed than the reference's meets a cavity's wave as
// it runs, at phase velocity c: its gain is q times the integral of the
// hard-edge E_s(s, t(s)), t from its own speed, standing wave or
// travelling. That closed form holds to the phase slip of its own gain, k
// l_h times the change of 1 / beta the voltage makes. A proton (beta 0.957)
// was 3.6e-6 off in pz through the rfcavity and 4.9e-5 through the lcavity, a
// positron 2.4e-7 and 4.1e-7. Runge-Kutta refined (tolerances 1e-3 of the
// default) as the second reference; the lattice's mu+ by the closed form.
// The wave is the element's as scaled for its reference: the phase and
// amplitude of its autoscale (a travelling wave's crest lies k l (1/beta -
// 1) / 2 from phi0 = 0, 3e-3 rad for the mu+; without them the closed form
// left every species 6e-7 off in pz through LT).
TEST_F(OtherSpecies, CavityGainFollowsTheWaveAtTheParticlesSpeed) {
  using sim_utils::c_light;
  using sim_utils::twopi;
  const double rel = kesp_com.rel_tol_adaptive_tracking, abs = kesp_com.abs_tol_adaptive_tracking;
  for (const char* name : {"RF", "LC", "RT", "LT"}) {
    ele_struct& e = ele(name);
    const auto& v = e.value;
    const double l_h = v[l_hard_edge], d = (v[l] - l_h) / 2, volt = v[voltage] * v[field_autoscale];
    const double k = twopi * v[rf_frequency] / c_light, beta_start = v[p0c_start] / v[e_tot_start];
    const bool standing = std::lround(v[cavity_type]) != traveling_wave;
    const double phi = v[phi0] + v[phi0_autoscale];
    const double phase = e.key == rfcavity ? twopi / 4 - twopi * phi : twopi * phi;
    for (const int sp : {sim_utils::proton, sim_utils::positron, species()}) {
      for (const double pz : pz_of(sp)) {
        SCOPED_TRACE(label(name, sp, pz, kesp_standard));
        const std::array<double, 6> start = {0, 0, 0, 0, 0, pz};
        const double m = sim_utils::mass_of(sp), p = (1 + pz) * v[p0c_start], e0 = std::hypot(p, m), b = p / e0;
        // Midpoints: the phase runs by k l_h (1 / b + 1) < 1e2 over 2e4 of them.
        const int n = 20000;
        double de = 0;
        for (int i = 0; i < n; ++i) {
          const double s = (i + 0.5) * l_h / n;
          const double wt = k * (d / b - d / beta_start + s / b);
          de += (standing ? 2 * std::cos(k * s) * std::cos(phase + wt) : std::cos(phase - k * s + wt)) * volt / n;
        }
        de *= sim_utils::charge_of(sp);
        const double pz_cf = std::sqrt((e0 + de) * (e0 + de) - m * m) / v[p0c] - 1;
        const double e1 = e0 + std::abs(volt);
        const double slip = k * l_h * std::abs(e1 / std::sqrt(e1 * e1 - m * m) - 1 / b);
        const double tol = 2 * volt * slip / (b * v[p0c]) + 1e-13;
        kesp_com.rel_tol_adaptive_tracking = rel * 1e-3;
        kesp_com.abs_tol_adaptive_tracking = abs * 1e-3;
        const coord_struct ref = track(e, runge_kutta, start, {0, 0, 1}, sp);
        kesp_com.rel_tol_adaptive_tracking = rel;
        kesp_com.abs_tol_adaptive_tracking = abs;
        const coord_struct end = track(e, kesp_standard, start, {0, 0, 1}, sp);
        ASSERT_EQ(end.state, alive);
        EXPECT_NEAR(ref.vec[5], pz_cf, tol);
        if (sp == species()) continue;
        EXPECT_NEAR(end.vec[5], pz_cf, tol);
        EXPECT_NEAR(end.vec[5], ref.vec[5], tol);
        // The rfcavity's time of flight takes the gain as spread evenly: off
        // by at most l_h times that change of 1 / beta; the refined
        // Runge-Kutta's z is good to 1e-11 m.
        EXPECT_NEAR(end.vec[4], ref.vec[4], b * slip / k + 1e-11);
      }
    }
  }
}

}  // namespace
