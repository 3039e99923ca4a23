// An em_field of a uniform electric field on a grid, by every method that
// takes it, forward and reversed, against the field's own motion and BMT
// spin, integrated apart here; and at the magic momentum the spin keeps to
// the momentum in a transverse E, whatever the field.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using v3 = std::array<double, 3>;

constexpr double grid_len = 0.5;

// A uniform field (ex, ey, ez) [V/m] on 3 by 3 by 3 points 1 cm apart across.
std::string grid_ele(const char* name, double ex, double ey, double ez) {
  std::string points;
  const std::string e = "(" + std::to_string(ex) + ", " + std::to_string(ey) + ", " + std::to_string(ez) + ")";
  for (int k = 0; k <= 2; ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        points += ",\n  pt(" + std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(k) + ") = " + e;
  return std::string(name) +
         ": em_field, l = 0.5, field_calc = fieldmap, grid_field = {geometry = xyz, field_type = electric, "
         "ele_anchor_pt = beginning, field_scale = 1, dr = (0.01, 0.01, 0.25), r0 = (0, 0, 0)" +
         points + "}\n";
}

// EXZ: transverse and longitudinal; EX: transverse only.
constexpr v3 exz_field = {1e7, -4e6, 2e7}, ex_field = {1.5e7, 0, 0};

std::string lattice() {
  return grid_ele("EXZ", exz_field[0], exz_field[1], exz_field[2]) +
         grid_ele("EX", ex_field[0], ex_field[1], ex_field[2]) +
         "MID: drift, l = 0.1\nL: line = (EXZ, EX, MID, --EXZ, --EX)\nuse, L\n";
}

class EmFieldElectric : public single_elements::fixture<EmFieldElectric> {
 public:
  static inline const std::string lattice_text = lattice();
  static constexpr const char* folder = "em_field_electric";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

v3 cross(const v3& a, const v3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// x, px, y, py, z, total energy [eV], spin.
using state = std::array<double, 9>;

// The motion in a uniform E along s, straight: d(px, py)/ds = q E_(x,y) /
// (p0c beta_s), dE/ds = q E.u / u_s, x' = px / ps, z = -beta c (t - t_ref)
// so z' = beta / beta0 - P / ps + z beta' / beta; BMT, dS/ds = W x S, W = q
// (a + 1 / (gamma + 1)) (beta x E) / (m beta_s). RK4 at 20000 steps: its
// error, h^4 times the field's kick (1e-3) over L^4, is below 1e-16.
struct electric_form {
  v3 e;
  double p0c, beta0, mass, anom, charge;

  state derivative(const state& s) const {
    const double energy = s[5], pc = std::sqrt(energy * energy - mass * mass), p = pc / p0c;
    const double ps = std::sqrt(p * p - s[1] * s[1] - s[3] * s[3]);
    const double beta = pc / energy, gamma = energy / mass;
    const v3 u = {s[1] / p, s[3] / p, ps / p};
    const double beta_s = beta * u[2];
    const v3 bv = {beta * u[0], beta * u[1], beta * u[2]};
    const double de = charge * (e[0] * u[0] + e[1] * u[1] + e[2] * u[2]) / u[2];
    // d beta / ds from dE: beta = pc / E, d beta / dE = m^2 / (pc E^2).
    const double dbeta = mass * mass / (pc * energy * energy) * de;
    const v3 bxe = cross(bv, e);
    const double f = charge * (anom + 1 / (gamma + 1)) / (mass * beta_s);
    const v3 w = {f * bxe[0], f * bxe[1], f * bxe[2]};
    const v3 ds = cross(w, {s[6], s[7], s[8]});
    return {s[1] / ps,
            charge * e[0] / (p0c * beta_s),
            s[3] / ps,
            charge * e[1] / (p0c * beta_s),
            beta / beta0 - p / ps + s[4] * dbeta / beta,
            de,
            ds[0],
            ds[1],
            ds[2]};
  }

  state run(const std::array<double, 6>& vec, const v3& spin) const {
    const double e0 = std::hypot((1 + vec[5]) * p0c, mass);
    state s = {vec[0], vec[1], vec[2], vec[3], vec[4], e0, spin[0], spin[1], spin[2]};
    const int n = 20000;
    const double h = grid_len / n;
    for (int i = 0; i < n; ++i) {
      const auto step = [&](const state& k, double fr) {
        state r = s;
        for (int j = 0; j < 9; ++j) r[j] += fr * h * k[j];
        return r;
      };
      const state k1 = derivative(s), k2 = derivative(step(k1, 0.5)), k3 = derivative(step(k2, 0.5)),
                  k4 = derivative(step(k3, 1));
      for (int j = 0; j < 9; ++j) s[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
    return s;
  }
};

struct method_name {
  int method;
  const char* name;
};
constexpr std::array<method_name, 8> methods = {{{kesp_standard, "kesp_standard"},
                                                 {runge_kutta, "runge_kutta"},
                                                 {fixed_step_runge_kutta, "fixed_step_runge_kutta"},
                                                 {time_runge_kutta, "time_runge_kutta"},
                                                 {fixed_step_time_runge_kutta, "fixed_step_time_runge_kutta"},
                                                 {boris, "boris"},
                                                 {symp_lie_vok, "symp_lie_vok"},
                                                 {symp_map, "symp_map"}}};

constexpr v3 spin0 = {0.48, 0.6, 0.64};

// boris is of second order: Richardson's bound at L / 5 from L / 10 (whole
// steps), times (ds / (L / 5))^2 at its default ds_step, added to tol (the
// orbit, then the spin).
template <class Track>
void add_boris_bound(ele_struct& e, Track&& track_boris, std::array<double, 9>& tol) {
  const double ds = e.value[ds_step];
  std::array<std::array<double, 9>, 2> at;
  for (int k = 0; k < 2; ++k) {
    e.value[ds_step] = grid_len / (5 << k);
    const coord_struct r = track_boris(e);
    for (int i = 0; i < 6; ++i) at[k][i] = r.vec[i];
    for (int i = 0; i < 3; ++i) at[k][6 + i] = r.spin[i];
  }
  e.value[ds_step] = ds;
  const std::array<double, 9> bound = step_error::richardson_bound(at[0], at[1]);
  for (int i = 0; i < 9; ++i) tol[i] += bound[i] * std::pow(ds / (grid_len / 5), 2);
}

std::vector<std::array<double, 6>> starts() {
  return {{0, 0, 0, 0, 0, 0},
          {3e-3, 1e-3, -2e-3, -5e-4, 1e-4, 0},
          {-2e-3, -4e-4, 1e-3, 3e-4, 0, 2e-3},
          {1e-3, 2e-4, 2e-3, -1e-4, -2e-4, -3e-3}};
}

// A reversed element's body has its s against tracking's and its x and y
// with it (its twin keeps the offsets): the field as tracked is (Ex, Ey,
// -Ez), the work on the particle turned over, the transverse push kept.
TEST_F(EmFieldElectric, AUniformElectricFieldIsItsMotionAndBmtSpin) {
  const double m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  const double q = sim_utils::charge_of(species());
  int n_methods = 0;
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of("EXZ", orient);
    const double p0 = e.value[p0c];
    const electric_form form{{exz_field[0], exz_field[1], orient * exz_field[2]},
                             p0, p0 / std::hypot(p0, m0), m0, an, q};
    for (const std::array<double, 6>& vec : starts()) {
      const state want = form.run(vec, spin0);
      const double pz_want = std::sqrt(want[5] * want[5] - m0 * m0) / p0 - 1;
      // The energy change is the work q E.dr, as the field is static.
      const double work = q * (form.e[0] * (want[0] - vec[0]) + form.e[1] * (want[2] - vec[2]) + form.e[2] * grid_len);
      ASSERT_NEAR(want[5] - std::hypot((1 + vec[5]) * p0, m0), work, 1e-6 * std::abs(work));
      for (const method_name& m : methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        if (orient == 1 && vec == starts().front()) ++n_methods;
        SCOPED_TRACE(std::string(orient < 0 ? "--" : "") + "EXZ by " + m.name + " at x " + std::to_string(vec[0]));
        const coord_struct end = track(e, m.method, vec, spin0);
        ASSERT_EQ(end.state, alive);
        // The integrators' tolerances; boris's steps are of second order:
        // Richardson's bound at L / 5 from L / 10 (whole steps), times (ds /
        // (L / 5))^2 at its default ds_step, which bounds its own step.
        std::array<double, 9> tol;
        tol.fill(2e-12);
        if (m.method == boris) add_boris_bound(e, [&](ele_struct& el) { return track(el, boris, vec, spin0); }, tol);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(end.vec[i], want[i], tol[i]) << "coordinate " << i;
        EXPECT_NEAR(end.vec[5], pz_want, tol[5]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[6 + i], tol[6 + i]) << "spin " << i;
      }
    }
  }
  // The field's own trackers take it; the Taylor library refuses a grid.
  EXPECT_GE(n_methods, 3);
}

// At the magic momentum a (gamma^2 - 1) = 1: in a transverse E alone the
// spin turns with the momentum, as the field bends it. By BMT the spin slips
// from the momentum by (a (gamma^2 - 1) - 1) / gamma of the bend, which the
// lattice's momentum (magic to its digits) and the energy the field gives,
// q Ex x, leave: at most that slip at either end's gamma.
TEST_F(EmFieldElectric, AtTheMagicMomentumTheSpinKeepsToTheMomentumInATransverseE) {
  const double m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  ASSERT_NEAR(an * (std::pow(std::hypot(ele("EX").value[p0c], m0) / m0, 2) - 1), 1, 1e-4);
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of("EX", orient);
    for (const method_name& m : methods) {
      if (!valid_tracking_method(e, species(), m.method)) continue;
      SCOPED_TRACE(std::string(orient < 0 ? "--" : "") + "EX by " + m.name);
      const coord_struct end = track(e, m.method, {}, {0, 0, 1});
      ASSERT_EQ(end.state, alive);
      const double p = 1 + end.vec[5];
      const v3 u = {end.vec[1] / p, end.vec[3] / p, std::sqrt(p * p - end.vec[1] * end.vec[1] - end.vec[3] * end.vec[3]) / p};
      // The bend, q Ex L / (beta p0c), 2.4e-3 rad, to its second order
      // (beta_s = beta cos of the angle).
      const double p0 = ele("EX").value[p0c], beta = p0 / std::hypot(p0, m0);
      const double bend = sim_utils::charge_of(species()) * ex_field[0] * grid_len / (beta * p0);
      EXPECT_NEAR(end.vec[1], bend, bend * bend * std::abs(bend));
      const double e0 = std::hypot(p0, m0), e1 = e0 + sim_utils::charge_of(species()) * ex_field[0] * end.vec[0];
      double slip = 0;
      for (double energy : {e0, e1}) {
        const double gamma = energy / m0;
        slip = std::max(slip, std::abs(an * (gamma * gamma - 1) - 1) / gamma * std::abs(bend));
      }
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], u[i], 1e-12 + slip) << "spin " << i;
    }
  }
}


// E and B together: a uniform mixed grid, against the Lorentz force and BMT
// integrated by GSL's rk8pd to 1e-14. Along s, straight: d(px, py)/ds = q
// (E + c beta x B)_(x,y) / (p0c beta_s), dE/ds = q E.u / u_s, and the spin
// turns by W = -q c / (m beta_s) [(a + 1 / gamma) B - a gamma / (gamma + 1)
// (beta.B) beta] + q (a + 1 / (gamma + 1)) (beta x E) / (m beta_s). A
// reversed element's body turns s over and keeps x and y: E as tracked is
// (Ex, Ey, -Ez), B, an axial vector, (-Bx, -By, Bz).
constexpr v3 eb_e = {5e6, -2e6, 1e7}, eb_b = {0.01, -0.02, 0.05};

std::string mixed_grid_ele(const char* name, const v3& e, const v3& b) {
  std::string f = "(";
  for (double v : {e[0], e[1], e[2], b[0], b[1], b[2]}) f += (f.size() > 1 ? ", " : "") + std::to_string(v);
  f += ")";
  std::string points;
  for (int k = 0; k <= 2; ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        points += ",\n  pt(" + std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(k) + ") = " + f;
  return std::string(name) +
         ": em_field, l = 0.5, field_calc = fieldmap, grid_field = {geometry = xyz, field_type = mixed, "
         "ele_anchor_pt = beginning, field_scale = 1, dr = (0.01, 0.01, 0.25), r0 = (0, 0, 0)" +
         points + "}\n";
}

class EmFieldEAndB : public single_elements::fixture<EmFieldEAndB> {
 public:
  static inline const std::string lattice_text =
      mixed_grid_ele("EB", eb_e, eb_b) + "MID: drift, l = 0.1\nL: line = (EB, MID, --EB)\nuse, L\n";
  static constexpr const char* folder = "em_field_e_and_b";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

struct lorentz_form {
  v3 e, b;
  double p0c, beta0, mass, anom, charge;
};

int lorentz_rhs(double, const double s[], double d[], void* params) {
  const auto& f = *static_cast<const lorentz_form*>(params);
  const double energy = s[5], pc = std::sqrt(energy * energy - f.mass * f.mass), p = pc / f.p0c;
  const double ps = std::sqrt(p * p - s[1] * s[1] - s[3] * s[3]);
  const double beta = pc / energy, gamma = energy / f.mass;
  const v3 u = {s[1] / p, s[3] / p, ps / p};
  const double beta_s = beta * u[2];
  const v3 bv = {beta * u[0], beta * u[1], beta * u[2]};
  const v3 bxb = cross(bv, f.b), bxe = cross(bv, f.e);
  const double de = f.charge * (f.e[0] * u[0] + f.e[1] * u[1] + f.e[2] * u[2]) / u[2];
  const double dbeta = f.mass * f.mass / (pc * energy * energy) * de;
  const double bb = bv[0] * f.b[0] + bv[1] * f.b[1] + bv[2] * f.b[2];
  const double cm = f.charge * sim_utils::c_light / (f.mass * beta_s);
  const double ce = f.charge * (f.anom + 1 / (gamma + 1)) / (f.mass * beta_s);
  v3 w;
  for (int i = 0; i < 3; ++i)
    w[i] = -cm * ((f.anom + 1 / gamma) * f.b[i] - f.anom * gamma / (gamma + 1) * bb * bv[i]) + ce * bxe[i];
  const v3 dspin = cross(w, {s[6], s[7], s[8]});
  d[0] = s[1] / ps;
  d[1] = f.charge * (f.e[0] + sim_utils::c_light * bxb[0]) / (f.p0c * beta_s);
  d[2] = s[3] / ps;
  d[3] = f.charge * (f.e[1] + sim_utils::c_light * bxb[1]) / (f.p0c * beta_s);
  d[4] = beta / f.beta0 - p / ps + s[4] * dbeta / beta;
  d[5] = de;
  for (int i = 0; i < 3; ++i) d[6 + i] = dspin[i];
  return GSL_SUCCESS;
}

state lorentz_run(lorentz_form form, const std::array<double, 6>& vec, const v3& spin) {
  state s = {vec[0], vec[1], vec[2], vec[3], vec[4], std::hypot((1 + vec[5]) * form.p0c, form.mass),
             spin[0], spin[1], spin[2]};
  gsl_odeiv2_system sys{&lorentz_rhs, nullptr, 9, &form};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-16, 1e-14);
  double t = 0;
  const int status = gsl_odeiv2_driver_apply(d, &t, grid_len, s.data());
  gsl_odeiv2_driver_free(d);
  EXPECT_EQ(status, GSL_SUCCESS);
  return s;
}

TEST_F(EmFieldEAndB, ElectricAndMagneticFieldsTogetherAreTheLorentzForceAndBmt) {
  const double m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  const double q = sim_utils::charge_of(species());
  int n_methods = 0;
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of("EB", orient);
    const double p0 = e.value[p0c];
    const lorentz_form form{{eb_e[0], eb_e[1], orient * eb_e[2]},
                            {orient * eb_b[0], orient * eb_b[1], eb_b[2]},
                            p0, p0 / std::hypot(p0, m0), m0, an, q};
    for (const std::array<double, 6>& vec : starts()) {
      const state want = lorentz_run(form, vec, spin0);
      const double pz_want = std::sqrt(want[5] * want[5] - m0 * m0) / p0 - 1;
      // B does no work: the energy change is q E.dr.
      const double work = q * (form.e[0] * (want[0] - vec[0]) + form.e[1] * (want[2] - vec[2]) + form.e[2] * grid_len);
      ASSERT_NEAR(want[5] - std::hypot((1 + vec[5]) * p0, m0), work, 1e-9 * std::abs(work));
      for (const method_name& m : methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        if (orient == 1 && vec == starts().front()) ++n_methods;
        SCOPED_TRACE(std::string(orient < 0 ? "--" : "") + "EB by " + m.name + " at x " + std::to_string(vec[0]));
        const coord_struct end = track(e, m.method, vec, spin0);
        ASSERT_EQ(end.state, alive);
        std::array<double, 9> tol;
        tol.fill(2e-12);
        // The spin is held to the error the Runge-Kutta methods' steps
        // leave, measured against the same track refined. A fixed step's
        // fifth order: within 16/15 of the change at half the step; the
        // adaptive steps': the change at tolerances a hundredth as large,
        // their error falling faster than the tolerance.
        if (m.method != boris) {
          const double ds = e.value[ds_step];
          const kesp_common_struct saved = kesp_com;
          const bool fixed = m.method == fixed_step_runge_kutta || m.method == fixed_step_time_runge_kutta;
          if (fixed) {
            e.value[ds_step] = ds / 2;
          } else {
            kesp_com.rel_tol_adaptive_tracking /= 100;
            kesp_com.abs_tol_adaptive_tracking /= 100;
          }
          const coord_struct fine = track(e, m.method, vec, spin0);
          e.value[ds_step] = ds;
          kesp_com = saved;
          for (int i = 0; i < 3; ++i)
            tol[6 + i] += (fixed ? 16.0 / 15 : 1.05) * std::abs(end.spin[i] - fine.spin[i]);
        }
        if (m.method == boris) add_boris_bound(e, [&](ele_struct& el) { return track(el, boris, vec, spin0); }, tol);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(end.vec[i], want[i], tol[i]) << "coordinate " << i;
        EXPECT_NEAR(end.vec[5], pz_want, tol[5]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[6 + i], tol[6 + i]) << "spin " << i;
      }
    }
  }
  EXPECT_GE(n_methods, 3);
}


// A DC e_gun of voltage V over L: a uniform E_s = V / L. Its energy gain is q
// V, on the axis and off it; its reference takes (P1 - P0) / (q (V / L) c)
// through it, from the energy in front of it. Its entrance is its cathode, a
// conductor the field meets normal to it: no radial field there. Its exit is
// the field's step: by Maxwell a radial E of -r / 2 dE_s/ds, whose integral
// along s is (r / 2) E_s, an impulse q of that over beta_s c, and a spin turn
// by BMT in it, q (a + 1 / (gamma + 1)) (beta x integral E) / (m beta_s). The
// body is the Lorentz force above, E_s alone.
constexpr double gun_voltage = 1e6, gun_len = 0.5;

class EGunField : public single_elements::fixture<EGunField> {
 public:
  static inline const std::string lattice_text =
      "GUN: e_gun, l = 0.5, voltage = 1e6, tracking_method = time_runge_kutta\n"
      "D: drift, l = 0.1\nL: line = (GUN, D)\nuse, L\n";
  static constexpr const char* folder = "e_gun_field";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

// The face's impulse and spin turn on s (x, px, y, py, z, E, spin) of a
// particle, s_e 1 at the entrance and -1 at the exit.
void gun_face(state& s, const lorentz_form& f, double s_e) {
  const double energy = s[5], pc = std::sqrt(energy * energy - f.mass * f.mass), p = pc / f.p0c;
  const double ps = std::sqrt(p * p - s[1] * s[1] - s[3] * s[3]);
  const double beta = pc / energy, gamma = energy / f.mass;
  const v3 u = {s[1] / p, s[3] / p, ps / p};
  const double beta_s = beta * u[2];
  const v3 integral = {-s_e * s[0] / 2 * f.e[2], -s_e * s[2] / 2 * f.e[2], 0};
  const v3 bv = {beta * u[0], beta * u[1], beta_s};
  const v3 bxe = cross(bv, integral);
  const double c = f.charge * (f.anom + 1 / (gamma + 1)) / (f.mass * beta_s);
  const v3 w = {c * bxe[0], c * bxe[1], c * bxe[2]};
  // The turn about w by |w|, exactly.
  const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (angle > 0) {
    const v3 n = {w[0] / angle, w[1] / angle, w[2] / angle}, sp = {s[6], s[7], s[8]};
    const v3 nxs = cross(n, sp);
    const double ns = n[0] * sp[0] + n[1] * sp[1] + n[2] * sp[2];
    for (int i = 0; i < 3; ++i)
      s[6 + i] = sp[i] * std::cos(angle) + nxs[i] * std::sin(angle) + n[i] * ns * (1 - std::cos(angle));
  }
  s[1] += f.charge * integral[0] / (f.p0c * beta_s);
  s[3] += f.charge * integral[1] / (f.p0c * beta_s);
}

TEST_F(EGunField, ADcGunGainsItsVoltageInItsUniformField) {
  const double m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  const double q = sim_utils::charge_of(species());
  ele_struct& e = ele("GUN");
  // The gun's particle comes from the energy in front of it (the lattice's
  // p0c); the branch, and the gun's coordinates, take the gun's exit energy.
  const double p_ref = e.value[p0c_ref_init], p_norm = e.value[p0c_start], p_out = e.value[p0c];
  EXPECT_EQ(p_norm, p_out);
  const double e_ref = std::hypot(p_ref, m0), e_out = std::hypot(p_out, m0);
  EXPECT_NEAR(e.value[e_tot_ref_init], e_ref, 1e-6);
  // To the autoscale's tolerance of the gain.
  const double gain_tol = kesp_com.autoscale_amp_rel_tol * gun_voltage + kesp_com.autoscale_amp_abs_tol;
  EXPECT_NEAR(e_out - e_ref, q * gun_voltage, gain_tol);
  EXPECT_NEAR(e.value[e_tot] - e.value[e_tot_ref_init], q * gun_voltage, gain_tol);
  const double g = gun_voltage / gun_len;
  EXPECT_NEAR(e.ref_time - e.value[ref_time_start], (p_out - p_ref) / (q * g * sim_utils::c_light), 1e-20);
  const lorentz_form form{{0, 0, g}, {0, 0, 0}, p_norm, p_ref / e_ref, m0, an, q};
  int n_methods = 0;
  for (const std::array<double, 6>& vec : starts()) {
    // pz is counted from the exit momentum, shifted to the energy in front.
    const double p_in = p_ref + vec[5] * p_norm, en_in = std::hypot(p_in, m0);
    state want = {vec[0], vec[1], vec[2], vec[3], vec[4], en_in, spin0[0], spin0[1], spin0[2]};
    {
      gsl_odeiv2_system sys{&lorentz_rhs, nullptr, 9, const_cast<lorentz_form*>(&form)};
      gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-16, 1e-14);
      double s = 0;
      EXPECT_EQ(gsl_odeiv2_driver_apply(d, &s, gun_len, want.data()), GSL_SUCCESS);
      gsl_odeiv2_driver_free(d);
    }
    gun_face(want, form, -1);
    // The field is static: the gain is q V whatever the path.
    ASSERT_NEAR(want[5] - en_in, q * gun_voltage, 1e-13 * en_in);
    // From the integration's z (against a clock at beta0) to the time, and
    // to the exit's coordinates, z on its reference clock.
    const double pc_end = std::sqrt(want[5] * want[5] - m0 * m0), beta_end = pc_end / want[5];
    const double beta_start = p_in / en_in;
    const double dt = gun_len / (form.beta0 * sim_utils::c_light) - want[4] / (beta_end * sim_utils::c_light) +
                      vec[4] / (beta_start * sim_utils::c_light);
    const double t_in = e.value[ref_time_start] - vec[4] / (beta_start * sim_utils::c_light);
    const std::array<double, 6> out = {want[0], want[1] * p_norm / p_out, want[2], want[3] * p_norm / p_out,
                                       -beta_end * sim_utils::c_light * (t_in + dt - e.ref_time), pc_end / p_out - 1};
    for (const method_name& m : methods) {
      if (!valid_tracking_method(e, species(), m.method)) continue;
      if (vec == starts().front()) ++n_methods;
      SCOPED_TRACE(std::string("GUN by ") + m.name + " at x " + std::to_string(vec[0]) + ", pz " +
                   std::to_string(vec[5]));
      const coord_struct end = track(e, m.method, vec, spin0);
      ASSERT_EQ(end.state, alive);
      // The integrators' 1e-12; the face's impulse taken over beta, not
      // beta_s, (px^2 + py^2) / 2 of it.
      const double face = q * g * std::hypot(vec[0], vec[2]) / p_norm * (vec[1] * vec[1] + vec[3] * vec[3]);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], out[i], 2e-12 + face) << "coordinate " << i;
      EXPECT_NEAR(end.t, t_in + dt, (2e-12 + face) / sim_utils::c_light);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[6 + i], 2e-12) << "spin " << i;
    }
  }
  EXPECT_GE(n_methods, 2);
}

}  // namespace
