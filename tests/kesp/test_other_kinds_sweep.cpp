// The kinds the every-kind sweep leaves out, forward and reversed, by every
// method valid_tracking_method accepts, at 0, 0.3 and 3 mm and pz -1e-3, 0,
// 1e-3, orbit and spin, against closed forms derived apart:
// - an AC kicker is the kicker of its hkick and vkick scaled by its amplitude
//   at the particle's time, read along the body from the face it enters by
//   (a reversed one is its forward twin with the field flipped; a moved one
//   is met when the particle reaches its moved face); its orbit and
//   spin (BMT in that field) are integrated here by RK4 at 20000 steps;
// - a match is its Twiss matrix and orbit, and turns no spin;
// - a Taylor element is its map, and turns no spin without spin terms;
// - a beam-beam element of no charge, a detector and a floor shift of any
//   length move nothing;
// - an em_field of a uniform field on a grid is its helix;
// - an em_field that has no field loses the particle, by every method.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using v3 = std::array<double, 3>;

struct kind_ele {
  const char* name;
  const char* text;
};

// A kicker's kicks and its amplitude's frequency or table, written out again
// below for the closed form.
constexpr double ac_f = 1e8, ac_phi = 0.125;
constexpr std::array<std::array<double, 2>, 3> ac_table = {{{-1e-8, 0.5}, {0, 1}, {2e-9, 1.5}}};

const std::vector<kind_ele>& kind_eles() {
  static const std::vector<kind_ele> v = {
      {"ACK0", "ac_kicker, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}"},
      {"ACK", "ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}"},
      {"ACKT", "ac_kicker, l = 0.3, hkick = 1e-3, vkick = -4e-4, amp_vs_time = {(-1e-8, 0.5), (0, 1), (2e-9, 1.5)}, "
               "interpolation = linear"},
      {"ACKZ", "ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}, z_offset = 0.05"},
      {"MT", "match, l = 1, beta_a0 = 2, beta_b0 = 3, beta_a1 = 4, beta_b1 = 5, alpha_a0 = -0.2, alpha_a1 = 0.5, "
             "alpha_b1 = -0.3, dphi_a = 0.3, dphi_b = 0.4, x1 = 1e-4, py1 = -2e-5"},
      {"TY", "taylor, l = 0.5, {1: 1e-4 | }, {1: 1 | 1}, {1: 0.5 | 2}, {1: 2 | 11}, {2: 1 | 2}, {2: -0.3 | 1}, "
             "{3: 1 | 3}, {3: 0.4 | 4}, {4: 1 | 4}, {4: 5 | 33}, {5: 1 | 5}, {6: 1 | 6}"},
      {"BBM", "beambeam, sig_x = 1e-3, sig_y = 1e-3, sig_z = 1e-2, charge = 0"},
      {"FS", "floor_shift, x_offset = 0.1, z_offset = 0.2"},
      {"FSL", "floor_shift, l = 0.3, x_offset = 0.1"},
      {"DET", "detector"},
      {"EMF", "em_field, l = 0.5"},
  };
  return v;
}

// A uniform vertical field of grid_by [T] (0.01, as written in the points) on
// a grid of 3 by 3 by 3 points.
constexpr double grid_by = 0.01, grid_len = 0.5;
std::string grid_ele_text() {
  std::string points;
  for (int k = 0; k <= 2; ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        points += ",\n  pt(" + std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(k) + ") = (0, 0.01, 0)";
  return "EMG: em_field, l = 0.5, field_calc = fieldmap, grid_field = {geometry = xyz, field_type = magnetic, "
         "ele_anchor_pt = beginning, field_scale = 1, dr = (0.01, 0.01, 0.25), r0 = (0, 0, 0)" +
         points + "}\n";
}

std::string kinds_lattice_text() {
  std::string text, line, back;
  for (const kind_ele& k : kind_eles()) {
    text += std::string(k.name) + ": " + k.text + "\n";
    line += (line.empty() ? "" : ", ") + std::string(k.name);
    back += std::string(", --") + k.name;
  }
  return text + grid_ele_text() + "MID: drift, l = 0.1\nL: line = (" + line + ", EMG, MID" + back +
         ", --EMG)\nuse, L\n";
}

using kind_sweep::method_name;
using kind_sweep::methods;
using kind_sweep::spin0;
using kind_sweep::starts;

class OtherKindsSweep : public single_elements::fixture<OtherKindsSweep> {
 public:
  static inline const std::string lattice_text = kinds_lattice_text();
  static constexpr const char* folder = "other_kinds_sweep";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  static std::string where(const char* name, int orient, const char* method, const std::array<double, 6>& vec) {
    return std::string(orient < 0 ? "--" : "") + name + " by " + method + " at " + std::to_string(vec[0]) + ", pz " +
           std::to_string(vec[5]);
  }
};

v3 cross(const v3& a, const v3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The state the closed form carries: x, px, y, py, z, the path, the spin.
using kstate = std::array<double, 9>;

// A straight body of length len (0: a thin kick over a unit parameter, the
// positions kept) with the field b(t) = (kv, -kh, 0) A(t) / len [1/m, over
// the reference's B rho], t the particle's time from its entry: d(px, py)/ds
// = (kh, kv) A / len, x' = px / ps, z' = beta / beta0 - (1 + pz) / ps, and BMT, dS/ds
// = W x S, W = -((1 + a gamma) b - a gamma^2 beta^2 / (gamma + 1) (u.b) u) /
// ((1 + pz) u_s), u the unit velocity. RK4 at 20000 steps, whose error at
// the table's kink is (kick / L) |dA'| h^2 / 8, 1e-13.
struct kicker_form {
  double kh, kv, len, beta0, p0c, mass, anom;
  std::function<double(double)> amp;

  kstate derivative(const kstate& s, double z0) const {
    const double p1 = 1 + pz;
    const double ps = std::sqrt(p1 * p1 - s[1] * s[1] - s[3] * s[3]);
    const double e = std::hypot(p1 * p0c, mass), beta = p1 * p0c / e, gamma = e / mass;
    const double t = (s[5] - z0) / (beta * sim_utils::c_light) + delay;
    const double a = amp(t);
    const double per = len == 0 ? 1 : 1 / len;
    const v3 b = {kv * per * a, -kh * per * a, 0};
    const v3 u = {s[1] / p1, s[3] / p1, ps / p1};
    const double ub = u[0] * b[0] + u[1] * b[1];
    const double f = anom * gamma * gamma * beta * beta / (gamma + 1) * ub;
    const double scale = -1 / (p1 * u[2]);
    v3 w;
    for (int i = 0; i < 3; ++i) w[i] = scale * ((1 + anom * gamma) * b[i] - f * u[i]);
    const v3 spin = {s[6], s[7], s[8]};
    const v3 ds = cross(w, spin);
    kstate d{};
    const bool thin = len == 0;
    d[0] = thin ? 0 : s[1] / ps;
    d[1] = kh * per * a;
    d[2] = thin ? 0 : s[3] / ps;
    d[3] = kv * per * a;
    d[4] = thin ? 0 : beta / beta0 - p1 / ps;
    d[5] = thin ? 0 : p1 / ps;
    d[6] = ds[0], d[7] = ds[1], d[8] = ds[2];
    return d;
  }
  double pz = 0;
  double delay = 0;  // the reference's time to the body's face [s]

  kstate run(const std::array<double, 6>& vec) {
    pz = vec[5];
    kstate s = {vec[0], vec[1], vec[2], vec[3], vec[4], 0, spin0[0], spin0[1], spin0[2]};
    const double z0 = vec[4];
    const int n = 20000;
    const double h = (len == 0 ? 1.0 : len) / n;
    for (int i = 0; i < n; ++i) {
      const auto step = [&](const kstate& k, double f) {
        kstate r = s;
        for (int j = 0; j < 9; ++j) r[j] += f * h * k[j];
        return r;
      };
      const kstate k1 = derivative(s, z0), k2 = derivative(step(k1, 0.5), z0), k3 = derivative(step(k2, 0.5), z0),
                   k4 = derivative(step(k3, 1), z0);
      for (int j = 0; j < 9; ++j) s[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
    return s;
  }
};

double freq_amp(double t) { return std::cos(2 * std::numbers::pi * (ac_f * t + ac_phi)); }
double table_amp(double t) {
  if (t <= ac_table[0][0]) return ac_table[0][1];
  for (std::size_t i = 0; i + 1 < ac_table.size(); ++i)
    if (t <= ac_table[i + 1][0])
      return ac_table[i][1] +
             (ac_table[i + 1][1] - ac_table[i][1]) * (t - ac_table[i][0]) / (ac_table[i + 1][0] - ac_table[i][0]);
  return ac_table.back()[1];
}

// A drift of length len (backwards when negative) from vec: x += len px / ps,
// y likewise, z += len (beta / beta0 - (1 + pz) / ps).
void drift_by(kstate& s, double len, double pz, double beta, double beta0) {
  const double p1 = 1 + pz, ps = std::sqrt(p1 * p1 - s[1] * s[1] - s[3] * s[3]);
  s[0] += len * s[1] / ps;
  s[2] += len * s[3] / ps;
  s[4] += len * (beta / beta0 - p1 / ps);
}

// An AC kicker by every method, forward and reversed (the forward twin of the
// flipped field, the clock from the face the particle enters), against its
// closed form. Moved along s by z_offset, the body is met after a drift of
// z_offset (reversed: of -z_offset, its body's s running against tracking's)
// and left by the drift back; its drive keeps the lab's time, so the
// reference meets its face z_offset / (beta0 c) late. Before,
// time_runge_kutta read the field at the time of the unmoved body: 9.4e-5
// off in px through 0.3 m of hkick 1e-3 at 100 MHz moved by 5 cm, where the
// other methods meet it later. Bounds: the integrators' 1e-12 tolerances; the standard's and
// boris's kicks sample the amplitude at their steps, chosen for 1e-10 (the
// trapezoid rule's kick ds^2 (2 |A'| + L |A''|) / 12); the standard spin
// integral's 1e-5 of the angle plus 1e-8; linear, the matrix of the standard,
// drops the second order, the drift's L P (|pz| + P) and the amplitude's
// kick |A'| z P / (beta c) over each, P the largest angle. Before, the
// standard and boris took one step (1.5e-5 in px at 3 mm and pz 0), and a
// thin AC kicker's standard spin took the kicker at full strength (3.4e-4 rad off at an amplitude of 0.71).
TEST_F(OtherKindsSweep, AnAcKickerIsItsKickerAtTheParticlesTime) {
  const double m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  for (const char* name : {"ACK0", "ACK", "ACKT", "ACKZ"}) {
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(name, orient);
      const double p0 = e.value[p0c], beta0 = p0 / std::hypot(p0, m0);
      const bool table = std::string(name) == "ACKT";
      kicker_form form{orient * e.value[hkick], orient * e.value[vkick], e.value[l], beta0, p0, m0, an,
                       table ? std::function<double(double)>(table_amp) : std::function<double(double)>(freq_amp)};
      const double kick = std::hypot(e.value[hkick], e.value[vkick]);
      const double slope = table ? 0.5 / 2e-9 : 2 * std::numbers::pi * ac_f;
      // The table's slope change at its middle point, along s.
      const double kink = (0.5 / 2e-9 - 0.5 / 1e-8) / (beta0 * sim_utils::c_light);
      const double moved = orient * e.value[z_offset];
      form.delay = moved / (beta0 * sim_utils::c_light);
      for (const std::array<double, 6>& vec : starts()) {
        const double beta = (1 + vec[5]) * p0 / std::hypot((1 + vec[5]) * p0, m0);
        kstate in = {vec[0], vec[1], vec[2], vec[3], vec[4], 0, 0, 0, 0};
        drift_by(in, moved, vec[5], beta, beta0);
        kstate want = form.run({in[0], in[1], in[2], in[3], in[4], vec[5]});
        drift_by(want, -moved, vec[5], beta, beta0);
        const double p_big = std::abs(vec[1]) + std::abs(vec[3]) + kick;
        double angle = 0;
        for (const method_name& m : methods) {
          if (!valid_tracking_method(e, species(), m.method)) continue;
          SCOPED_TRACE(where(name, orient, m.name, vec));
          const coord_struct end = track_by(e, m.method, vec, spin0);
          ASSERT_EQ(end.state, alive);
          double tol = 2e-12;
          // A fixed step across the table's kink: (kick / L) |dA'| ds^2 / 8.
          const bool fixed = m.method == fixed_step_runge_kutta || m.method == fixed_step_time_runge_kutta;
          if (fixed && table && e.value[l] != 0)
            tol += kick / e.value[l] * kink * std::pow(e.value[ds_step], 2) / 8;
          if (m.method == kesp_standard || m.method == boris) tol = 1.5e-10;
          if (m.method == linear)
            tol = 1.5e-10 + 2 * (e.value[l] * p_big * (std::abs(vec[5]) + p_big) +
                                 kick * slope * std::abs(vec[4]) * p_big / sim_utils::c_light);
          for (int i = 0; i < 5; ++i) EXPECT_NEAR(end.vec[i], want[i], tol) << "coordinate " << i;
          EXPECT_NEAR(end.vec[5], vec[5], 1e-14);
          const v3 w0 = {want[6], want[7], want[8]};
          angle = 2 * std::asin(std::min(1.0, std::sqrt(std::pow(w0[0] - spin0[0], 2) + std::pow(w0[1] - spin0[1], 2) +
                                                        std::pow(w0[2] - spin0[2], 2)) /
                                                  2));
          // A thin kick turns the spin once, about the mean velocity's field:
          // the turn's third order, (1 + a gamma) kick^3 / 4, is left out.
          const double ag = an * std::hypot((1 + vec[5]) * p0, m0) / m0;
          double spin_tol = 1e-11 + (e.value[l] == 0 ? (1 + ag) * std::pow(kick, 3) / 4 : 0);
          // The standard spin integral's stopping rule, which its Romberg
          // extrapolation reads as a bound where the field is smooth; across
          // the table's kink it is not, and twice the rule is allowed.
          if (m.method == kesp_standard || m.method == linear) spin_tol = (table ? 2 : 1) * (1e-5 * angle + 1e-8);
          if (m.method == boris) spin_tol = 1e-9;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[6 + i], spin_tol) << "spin " << i;
        }
      }
    }
  }
}

// An em_field of a uniform vertical field B by every method that takes its
// grid, forward and reversed (the field flipped): dpx/ds = -(c B / p0c) is
// constant in straight coordinates, so px falls linearly, x moves by (ps(L) -
// ps(0)) / b and y by py / b times the change of asin(px / sqrt((1 + pz)^2 -
// py^2)); the closed form above integrates the same and the spin by BMT.
TEST_F(OtherKindsSweep, AnEmFieldGridOfAUniformFieldIsItsHelix) {
  const double m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of("EMG", orient);
    const double p0 = e.value[p0c], beta0 = p0 / std::hypot(p0, m0);
    const double b = orient * sim_utils::charge_of(species()) * sim_utils::c_light * grid_by / p0;
    kicker_form form{-b * grid_len, 0, grid_len, beta0, p0, m0, an, [](double) { return 1.0; }};
    for (const std::array<double, 6>& vec : starts()) {
      const kstate want = form.run(vec);
      // The helix in closed form, against which the integration is held too.
      const double p1 = 1 + vec[5], q = std::sqrt(p1 * p1 - vec[3] * vec[3]);
      const double px_end = vec[1] - b * grid_len;
      const double ps0 = std::sqrt(q * q - vec[1] * vec[1]), ps1 = std::sqrt(q * q - px_end * px_end);
      const double turn = std::asin(vec[1] / q) - std::asin(px_end / q);
      // ps(L) - ps(0) without its cancellation.
      EXPECT_NEAR(want[0], vec[0] + (vec[1] * vec[1] - px_end * px_end) / ((ps1 + ps0) * b), 1e-15);
      EXPECT_NEAR(want[1], px_end, 1e-15);
      EXPECT_NEAR(want[2], vec[2] + vec[3] / b * turn, 1e-15);
      for (const method_name& m : methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        SCOPED_TRACE(where("EMG", orient, m.name, vec));
        const coord_struct end = track_by(e, m.method, vec, spin0);
        ASSERT_EQ(end.state, alive);
        // boris kicks between half drifts: exact in x for a uniform force, its
        // path b^2 L ds^2 / 12 long in z (the drift-kick bound); its turn of 2
        // atan(b ds / 2) a step for b ds, b^3 L ds^2 / 12, is below that.
        const double tol = 2e-12 + (m.method == boris ? b * b * grid_len * std::pow(e.value[ds_step], 2) / 12 : 0);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(end.vec[i], want[i], tol) << "coordinate " << i;
        EXPECT_NEAR(end.vec[5], vec[5], 1e-14);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[6 + i], 1e-11) << "spin " << i;
      }
    }
  }
}

// A match maps the Twiss of its entrance to its exit's, x -> M x + orbit1,
// M = [[sqrt(b1 / b0) (c + a0 s), sqrt(b0 b1) s], [((a0 - a1) c - (1 + a0 a1)
// s) / sqrt(b0 b1), sqrt(b0 / b1) (c - a1 s)]], c, s of its phase advance, z
// and pz kept. Its exit orbit's py1 is an angle: off momentum it is py1 (1 +
// pz), and the z row, M's symplectic partner, moves z by -py1 y_out. It has
// no field, and turns no spin. A match is a map of the
// direction tracking meets it in: reversed, the same map. Before, the standard
// spin asked a thick match for a field and stopped the program.
TEST_F(OtherKindsSweep, AMatchIsItsMatrixAndOrbitAndTurnsNoSpin) {
  const auto block = [](double b0, double a0, double b1, double a1, double phi) {
    const double c = std::cos(phi), s = std::sin(phi);
    return std::array<double, 4>{std::sqrt(b1 / b0) * (c + a0 * s), std::sqrt(b0 * b1) * s,
                                 ((a0 - a1) * c - (1 + a0 * a1) * s) / std::sqrt(b0 * b1),
                                 std::sqrt(b0 / b1) * (c - a1 * s)};
  };
  const std::array<double, 4> mx = block(2, -0.2, 4, 0.5, 0.3), my = block(3, 0, 5, -0.3, 0.4);
  const double py1 = -2e-5;
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of("MT", orient);
    for (const method_name& m : methods) {
      if (!valid_tracking_method(e, species(), m.method)) continue;
      for (const std::array<double, 6>& vec : starts()) {
        SCOPED_TRACE(where("MT", orient, m.name, vec));
        const coord_struct end = track_by(e, m.method, vec, spin0);
        ASSERT_EQ(end.state, alive);
        const std::array<double, 6> want = {mx[0] * vec[0] + mx[1] * vec[1] + 1e-4, mx[2] * vec[0] + mx[3] * vec[1],
                                            my[0] * vec[2] + my[1] * vec[3],
                                            my[2] * vec[2] + my[3] * vec[3] + py1 * (1 + vec[5]),
                                            vec[4] - py1 * (my[0] * vec[2] + my[1] * vec[3]), vec[5]};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], want[i], 1e-15) << "coordinate " << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(end.spin[i], spin0[i]) << "spin " << i;
      }
    }
  }
}

// A Taylor element is its map, by every method that takes it (linear: its
// terms of first order and the constant), forward and reversed alike, and
// keeps the spin when it has no spin terms.
TEST_F(OtherKindsSweep, ATaylorElementIsItsMap) {
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of("TY", orient);
    for (const method_name& m : methods) {
      if (!valid_tracking_method(e, species(), m.method)) continue;
      const double second = m.method == linear ? 0 : 1;
      for (const std::array<double, 6>& v : starts()) {
        SCOPED_TRACE(where("TY", orient, m.name, v));
        const coord_struct end = track_by(e, m.method, v, spin0);
        ASSERT_EQ(end.state, alive);
        const std::array<double, 6> want = {1e-4 + v[0] + 0.5 * v[1] + second * 2 * v[0] * v[0],
                                            v[1] - 0.3 * v[0],
                                            v[2] + 0.4 * v[3],
                                            v[3] + second * 5 * v[2] * v[2],
                                            v[4],
                                            v[5]};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], want[i], 1e-15) << "coordinate " << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], spin0[i], 1e-15) << "spin " << i;
      }
    }
  }
}

// A beam-beam element of no charge, a detector and a floor shift (of no
// length or of some: it moves the floor, not the particle) leave orbit and
// spin as they came, by every method, forward and reversed.
TEST_F(OtherKindsSweep, ElementsWithoutAFieldMoveNothing) {
  for (const char* name : {"BBM", "FS", "FSL", "DET"}) {
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(name, orient);
      for (const method_name& m : methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        for (const std::array<double, 6>& vec : starts()) {
          SCOPED_TRACE(where(name, orient, m.name, vec));
          const coord_struct end = track_by(e, m.method, vec, spin0);
          ASSERT_EQ(end.state, alive);
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], vec[i], 1e-16) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], spin0[i], 1e-16) << "spin " << i;
        }
      }
    }
  }
}

// An em_field given no field cannot be tracked: every method loses the
// particle, with its coordinates those of the lab. Before, time_runge_kutta
// left it alive in the integrator's own coordinates (pz 3.09e9, z 1e-12) and
// boris drifted it through as if tracked.
TEST_F(OtherKindsSweep, AnEmFieldWithoutAFieldLosesTheParticle) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  const sim_utils::output_mod_com_struct saved_out = sim_utils::out_io_com;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of("EMF", orient);
    for (const method_name& m : methods) {
      if (!valid_tracking_method(e, species(), m.method)) continue;
      for (const std::array<double, 6>& vec : starts()) {
        SCOPED_TRACE(where("EMF", orient, m.name, vec));
        sim_utils::out_io_buffer_reset();
        const coord_struct end = track(e, m.method, vec, spin0);
        EXPECT_NE(end.state, alive);
        EXPECT_LT(std::abs(end.vec[5] - vec[5]), 1e-12);
        EXPECT_LT(std::abs(end.vec[1] - vec[1]), 1e-12);
      }
    }
  }
  sim_utils::out_io_com = saved_out;
  sim_utils::global_com.stop_on_error = saved;
}


// A generating function that cannot be made (the unit map of a field-free
// em_field is no map symp_map can invert) loses its particle and leaves the
// series engine on: a drift's map made afterwards is the drift's.
TEST_F(OtherKindsSweep, AFailedGeneratingFunctionLeavesLaterMapsWhole) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  const sim_utils::output_mod_com_struct saved_out = sim_utils::out_io_com;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
  const std::array<double, 6> vec{1e-4, 2e-5, -5e-5, 1e-5, 0, 1e-3};
  ele_struct& emf = ele_of("EMF", 1);
  ASSERT_TRUE(valid_tracking_method(emf, species(), symp_map));
  EXPECT_NE(track(emf, symp_map, vec, spin0).state, alive);
  ele_struct& d = ele_of("MID", 1);
  // Another method first: the drift's map is made after the failure.
  ASSERT_EQ(track(d, kesp_standard, vec, spin0).state, alive);
  const coord_struct end = track(d, taylor, vec, spin0);
  sim_utils::out_io_com = saved_out;
  sim_utils::global_com.stop_on_error = saved;
  ASSERT_EQ(end.state, alive);
  const double len = d.value[l];
  const double ps = std::sqrt((1 + vec[5]) * (1 + vec[5]) - vec[1] * vec[1] - vec[3] * vec[3]);
  // The third-order map's first missing term, L p pz^3, twice over.
  const double cut = 2 * len * std::pow(vec[5], 3);
  EXPECT_NEAR(end.vec[0], vec[0] + len * vec[1] / ps, cut * std::abs(vec[1]) + 1e-16);
  EXPECT_NEAR(end.vec[2], vec[2] + len * vec[3] / ps, cut * std::abs(vec[3]) + 1e-16);
  EXPECT_EQ(end.vec[1], vec[1]);
  EXPECT_EQ(end.vec[3], vec[3]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], spin0[i], 1e-15) << i;
}


// A hybrid is the map it holds, of every coordinate and to its second order,
// tracked by taylor; by linear through the matrix made of it (its first
// order and the constant). It holds no spin map: with spin tracking on it is
// refused when read (below, with the refusals).
constexpr const char* hybrid_map =
    "{1: 1e-4 | }, {1: 1 | 1}, {1: 2 | 2}, {1: 0.3 | 16}, {2: 1 | 2}, {2: -0.1 | 1}, {2: 4 | 13}, "
    "{3: -2e-5 | }, {3: 1 | 3}, {3: 1.5 | 4}, {4: 1 | 4}, {4: 0.2 | 3}, {4: 3 | 22}, "
    "{5: 1e-6 | }, {5: 1 | 5}, {5: 0.7 | 1}, {6: 1 | 6}, {6: 2e-3 | 11}";

class HybridMap : public single_elements::fixture<HybridMap> {
 public:
  static inline const std::string lattice_text =
      std::string("HT: hybrid, l = 0.5, tracking_method = taylor, mat6_calc_method = taylor, ") + hybrid_map +
      "\nHL: hybrid, l = 0.5, tracking_method = linear, mat6_calc_method = taylor, " + hybrid_map +
      "\nL: line = (HT, HL)\nuse, L\n";
  static constexpr const char* folder = "hybrid_map";
};

TEST_F(HybridMap, AHybridIsTheMapItHolds) {
  for (const char* name : {"HT", "HL"}) {
    ele_struct& e = ele(name);
    const int method = e.tracking_method;
    const double second = method == linear ? 0 : 1;
    for (const std::array<double, 6>& v : starts()) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(v[0]) + ", pz " + std::to_string(v[5]));
      const coord_struct end = track_by(e, method, v, spin0);
      ASSERT_EQ(end.state, alive);
      const std::array<double, 6> want = {1e-4 + v[0] + 2 * v[1] + second * 0.3 * v[0] * v[5],
                                          v[1] - 0.1 * v[0] + second * 4 * v[0] * v[2],
                                          -2e-5 + v[2] + 1.5 * v[3],
                                          v[3] + 0.2 * v[2] + second * 3 * v[1] * v[1],
                                          1e-6 + v[4] + 0.7 * v[0],
                                          v[5] + second * 2e-3 * v[0] * v[0]};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], want[i], 1e-15) << "coordinate " << i;
    }
  }
}

}  // namespace
