// An em_field of a uniform electric field on a grid, by every method that
// takes it, forward and reversed, against the field's own motion and BMT
// spin, integrated apart here; and at the magic momentum the spin keeps to
// the momentum in a transverse E, whatever the field.

#include <gtest/gtest.h>

#include <algorithm>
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
        if (m.method == boris) {
          const double ds = e.value[ds_step];
          std::array<std::array<double, 9>, 2> at;
          for (int k = 0; k < 2; ++k) {
            e.value[ds_step] = grid_len / (5 << k);
            const coord_struct r = track(e, m.method, vec, spin0);
            for (int i = 0; i < 6; ++i) at[k][i] = r.vec[i];
            for (int i = 0; i < 3; ++i) at[k][6 + i] = r.spin[i];
          }
          e.value[ds_step] = ds;
          const std::array<double, 9> bound = step_error::richardson_bound(at[0], at[1]);
          for (int i = 0; i < 9; ++i) tol[i] += bound[i] * std::pow(ds / (grid_len / 5), 2);
        }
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

}  // namespace
