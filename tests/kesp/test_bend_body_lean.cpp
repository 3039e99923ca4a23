// The Taylor library's body step in a bend turns the spin exactly for the
// vertical field, reading that field's turn of the velocity off the
// velocity's angle in the midplane at the step's ends. Off the midplane the
// rest of the field (B_x, B_s) turns the velocity too, at w = -dl/ds (B_x,
// 0, B_s) per metre: about x, which moves that angle by -v_y (w_x v_x + w_s
// v_s) / (v_x^2 + v_s^2) when the velocity leans out of the midplane. Taken
// for the vertical field's turn, the lean turned the spin (1 + a gamma) times
// over about y, third order in the offset and whatever the steps: K y x' y'
// (1 + a gamma) L, 1e-6 through 1.46 m of k1 0.3 at 30 mm in x and y, 1e-9 at
// 3 mm.
// The reference: Lorentz and BMT integrated apart by GSL's rk8pd in the
// curved frame with the element's own field (em_field_calc), s independent,
// the frame turning by g about y per unit s (the reversed elements:
// runge_kutta refined). What is left of each method is its step error,
// second order in the step (the vertical turn's axis takes the velocity's
// lean at the step's ends), so Richardson's estimate from the twin at half
// the step bounds it; the non-falling lean escapes that estimate.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/lorentz_bmt_along_z.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each in the library's own field (horizontally pure), at its default steps
// (order 6) and its twin `_2` at half of them: the gradient alone (k1 0.3),
// normal, skew and k1 together (angle-scaled b1, a1), an rbend, and the mu-
// twin with the field flipped so that it keeps to the design orbit; S, the
// bend laid on its chord, and its mu- twin SN.
constexpr const char* lean_lattice = R"(
K: sbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.3, exact_multipoles = horizontally_pure
K_2: K, integrator_order = 6, num_steps = 18
G: sbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.1, b1 = 0.8, a1 = 0.6,
  exact_multipoles = horizontally_pure
G_2: G, integrator_order = 6, num_steps = 16
R: rbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.3, exact_multipoles = horizontally_pure
R_2: R, integrator_order = 6, num_steps = 18
N: K, k1 = -0.3, g_err = -0.2808219178082192
N_2: N, integrator_order = 6, num_steps = 18
S: sbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.3, vok_field_geometry = straight
S_2: S, integrator_order = 6, num_steps = 18
SN: S, k1 = -0.3, g_err = -0.2808219178082192
SN_2: SN, integrator_order = 6, num_steps = 18
D: drift, l = 0.1
L: line = (K, K_2, G, G_2, R, R_2, N, N_2, S, S_2, SN, SN_2, D, --G, --G_2, --N, --N_2, --S, --S_2, --SN,
  --SN_2)
use, L
)";

class BendBodyLean : public single_elements::fixture<BendBodyLean> {
 public:
  static constexpr const char* lattice_text = lean_lattice;
  static constexpr const char* folder = "bend_body_lean";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

constexpr double c_light = sim_utils::c_light;

struct body {
  ele_struct* ele;
  const lat_param_struct* param;
  double g, q, m, a;
};

// x, Px, y, Py, Ps (eV), two spins.
int lean_rhs(double s, const double v[], double d[], void* params) {
  const auto& f = *static_cast<const body*>(params);
  coord_struct at;
  at.vec = {v[0], 0, v[2], 0, 0, 0};
  // the multipoles' field is scaled by the reference momentum the particle carries
  at.p0c = f.ele->value[p0c];
  em_field_struct field;
  em_field_calc(*f.ele, *f.param, s, at, true, field);
  const std::array<double, 3> p = {v[1], v[3], v[4]}, bf = field.B;
  const double e = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + f.m * f.m), gamma = e / f.m;
  const std::array<double, 3> b = {p[0] / e, p[1] / e, p[2] / e};
  const auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& w) {
    return std::array<double, 3>{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  };
  const std::array<double, 3> bxb = cross(b, bf);
  const double h = 1 + f.g * v[0], per_s = h / b[2];
  d[0] = h * p[0] / p[2];
  d[2] = h * p[1] / p[2];
  d[1] = f.q * c_light * bxb[0] * per_s + f.g * p[2];
  d[3] = f.q * c_light * bxb[1] * per_s;
  d[4] = f.q * c_light * bxb[2] * per_s - f.g * p[0];
  const double bb = b[0] * bf[0] + b[1] * bf[1] + b[2] * bf[2];
  std::array<double, 3> w;
  for (std::size_t i = 0; i < 3; ++i)
    w[i] = -f.q * c_light / f.m * ((f.a + 1 / gamma) * bf[i] - f.a * gamma / (gamma + 1) * bb * b[i]) * per_s;
  w[1] += f.g;
  for (int k = 5; k < 11; k += 3) {
    const std::array<double, 3> ds = cross(w, {v[k], v[k + 1], v[k + 2]});
    for (int i = 0; i < 3; ++i) d[k + i] = ds[static_cast<std::size_t>(i)];
  }
  return GSL_SUCCESS;
}

// The body from its entrance (no faces: fringe_type none), the orbit and the
// two spins at its exit.
std::array<coord_struct, 2> integrate(ele_struct& e, const lat_param_struct& param, int particle,
                                      const std::array<double, 6>& v0, const std::array<std::array<double, 3>, 2>& spins) {
  body f{&e, &param, e.value[kesp::g], static_cast<double>(sim_utils::charge_of(particle)),
         sim_utils::mass_of(particle), sim_utils::anomalous_moment_of(particle)};
  const double p0 = e.value[p0c], pp = p0 * (1 + v0[5]);
  double v[11] = {v0[0], v0[1] * p0, v0[2], v0[3] * p0, 0};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3; ++i) v[5 + 3 * k + i] = spins[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)];
  v[4] = std::sqrt(pp * pp - v[1] * v[1] - v[3] * v[3]);
  gsl_odeiv2_system sys{&lean_rhs, nullptr, 11, &f};
  // at 1e-12 it meets itself at 1e-15 to 4e-15
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-3, 1e-12, 1e-12);
  double s = 0;
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &s, e.value[l], v), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
  std::array<coord_struct, 2> out;
  for (int k = 0; k < 2; ++k) {
    coord_struct& o = out[static_cast<std::size_t>(k)];
    o.vec = {v[0], v[1] / p0, v[2], v[3] / p0, 0, v0[5]};
    o.spin = {v[5 + 3 * k], v[6 + 3 * k], v[7 + 3 * k]};
    o.state = alive;
  }
  return out;
}

// m's spin within f's: the step error Richardson's estimate gives from m2,
// the twin at half the step, and what the orbit's angle error turns w = 1 +
// a gamma times.
void expect_within_steps(const coord_struct& m, const coord_struct& m2, const coord_struct& f, double w) {
  ASSERT_EQ(m.state, alive);
  ASSERT_EQ(m2.state, alive);
  // the error is a small turn: a component may miss it by chance
  const std::array<double, 3> est = step_error::richardson_bound(m.spin, m2.spin);
  const double step = *std::max_element(est.begin(), est.end());
  const double angle = std::max(std::abs(m.vec[1] - f.vec[1]), std::abs(m.vec[3] - f.vec[3]));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(m.spin[i], f.spin[i], step + w * angle + 1e-12) << "spin " << i;
}

struct lean_row {
  const char* name;
  int orientation;
  int particle;
};

const std::array<lean_row, 6> lean_rows = {{{"K", 1, sim_utils::antimuon},
                                            {"G", 1, sim_utils::antimuon},
                                            {"R", 1, sim_utils::antimuon},
                                            {"N", 1, sim_utils::muon},
                                            {"G", -1, sim_utils::antimuon},
                                            {"N", -1, sim_utils::muon}}};

// Every library method through each bend at 3 and 30 mm, pz -1e-3 .. 1e-3,
// two spins, at the default steps: within the step error Richardson's
// estimate gives from the twin at half the step, and what the orbit's angle
// error turns (1 + a gamma) times. Before, the lean's 1e-6 at 30 mm (2e-10 at
// 3 mm) stayed whatever the steps.
TEST_F(BendBodyLean, TheLibrarysBodyStepTakesTheRestsLeanOutOfTheVerticalTurn) {
  for (const lean_row& r : lean_rows) {
    ele_struct& e = ele_of(r.name, r.orientation);
    ele_struct& e2 = ele_of(std::string(r.name) + "_2", r.orientation);
    ASSERT_EQ(e2.value[num_steps], 2 * e.value[num_steps]) << r.name;
    const double w = 1 + std::abs(sim_utils::anomalous_moment_of(r.particle) * e.value[e_tot] /
                                  sim_utils::mass_of(r.particle));
    std::vector<int> methods = {symp_lie_vok};
    // taylor's map is made for the lattice's particle; its maps cost, so one
    // bend
    if (r.particle == species() && std::string(r.name) == "K") methods.push_back(taylor);
    for (double pz : {-1e-3, 1e-3})
      for (double a : {3e-3, 3e-2}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, pz};
        const std::array<std::array<double, 3>, 2> spins = {{{0, 0, 1}, {0.48, 0.6, 0.64}}};
        std::array<coord_struct, 2> want;
        if (r.orientation == 1) {
          want = integrate(e, param(), r.particle, v, spins);
        } else {
          for (std::size_t k = 0; k < 2; ++k) want[k] = track_refined(e, v, spins[k], r.particle);
        }
        for (std::size_t k = 0; k < 2; ++k) {
          const coord_struct& f = want[k];
          ASSERT_EQ(f.state, alive);
          for (int method : methods) {
            // the map's truncation at 30 mm is no step error
            if (method != symp_lie_vok && a > 1e-2) continue;
            SCOPED_TRACE(std::string(r.name) + (r.orientation < 0 ? " reversed" : "") +
                         (r.particle == sim_utils::muon ? " mu-" : " mu+") + " at " + std::to_string(a) + " pz " +
                         std::to_string(pz) + " spin " + std::to_string(k) + " by method " + std::to_string(method));
            expect_within_steps(track(e, method, v, spins[k], r.particle), track(e2, method, v, spins[k], r.particle),
                                f, w);
          }
        }
      }
  }
}

// A bend laid on its chord with fringe_type none: between its sector faces
// the field B_y + i B_x = B0 + K (X + i Y), X from the chord, in the chord's
// straight frame, where Lorentz and BMT are integrated along Z by rk8pd from
// the entrance face to the exit face. Each particle starts on the chord's
// end with the slope that brings it to the other end in the midplane (by the
// secant on that slope), so that it crosses no wedge of field between a face
// and the chord's plane there: what the wedges then turn is the fringe's
// part alone, which a face without fringe has not.
struct chord_field {
  double b0, k;  // T, T/m
  double q, m, a;
};

// X, PX, Y, PY, PZ (eV), S along Z.
int chord_rhs(double, const double v[], double d[], void* params) {
  const auto& f = *static_cast<const chord_field*>(params);
  lorentz_bmt::along_z(v, {f.k * v[2], f.b0 + f.k * v[0], 0}, f.q, f.m, f.a, d);
  return GSL_SUCCESS;
}

void along_chord(chord_field& f, double v[8], double z0, double z1) {
  gsl_odeiv2_system sys{&chord_rhs, nullptr, 8, &f};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, z1 > z0 ? 1e-4 : -1e-4, 1e-13, 1e-13);
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &z0, z1, v), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
}

// From the entrance face to the exit face, in their frames.
coord_struct on_chord(const ele_struct& e, int particle, const std::array<double, 6>& v0,
                      const std::array<double, 3>& s0) {
  const double th = e.value[angle], rho = e.value[l] / th, lc = 2 * rho * std::sin(th / 2);
  const double p0 = e.value[p0c], rigid = p0 / c_light, c = std::cos(th / 2), s = std::sin(th / 2);
  chord_field f{(e.value[kesp::g] + e.value[g_err]) * rigid, e.value[k1] * rigid,
                static_cast<double>(sim_utils::charge_of(particle)), sim_utils::mass_of(particle),
                sim_utils::anomalous_moment_of(particle)};
  // the entrance face's axes x and s in the chord's frame (X, Z)
  const std::array<double, 2> xs = {c, -s}, ss = {s, c};
  const double pp = p0 * (1 + v0[5]), px = v0[1] * p0, py = v0[3] * p0, ps = std::sqrt(pp * pp - px * px - py * py);
  double v[8] = {v0[0] * xs[0], px * xs[0] + ps * ss[0], v0[2], py, px * xs[1] + ps * ss[1],
                 s0[0] * xs[0] + s0[2] * ss[0], s0[1], s0[0] * xs[1] + s0[2] * ss[1]};
  double z = v0[0] * xs[1];
  along_chord(f, v, z, lc);
  z = lc;
  // onto the exit face, Z - lc = X tan(th / 2)
  for (int i = 0; i < 8; ++i) {
    const double next = lc + std::tan(th / 2) * v[0];
    if (next == z) break;
    along_chord(f, v, z, next);
    z = next;
  }
  const std::array<double, 2> xe = {c, s}, se = {-s, c};
  coord_struct out;
  out.vec = {v[0] * xe[0] + (z - lc) * xe[1], (v[1] * xe[0] + v[4] * xe[1]) / p0, v[2], v[3] / p0, 0, v0[5]};
  out.spin = {v[5] * xe[0] + v[7] * xe[1], v[6], v[5] * se[0] + v[7] * se[1]};
  out.state = alive;
  return out;
}

// Met backwards: from the exit face to the entrance face of the magnet laid
// forwards, against Z, in the frames of the magnet turned about y (x and px
// change sign), where its gradient is K in the turned x: -K in X, and the
// bend the particle's own as forwards, which against Z is the other charge's.
coord_struct on_chord_backwards(const ele_struct& e, int particle, const std::array<double, 6>& v0) {
  const double th = e.value[angle], rho = e.value[l] / th, lc = 2 * rho * std::sin(th / 2);
  const double p0 = e.value[p0c], rigid = p0 / c_light, c = std::cos(th / 2), s = std::sin(th / 2);
  chord_field f{(e.value[kesp::g] + e.value[g_err]) * rigid, -e.value[k1] * rigid,
                -static_cast<double>(sim_utils::charge_of(particle)), sim_utils::mass_of(particle),
                sim_utils::anomalous_moment_of(particle)};
  // the exit face's axes x and s in the chord's frame (X, Z), the particle
  // against s
  const std::array<double, 2> xe = {c, s}, se = {-s, c};
  const double pp = p0 * (1 + v0[5]), px = -v0[1] * p0, py = v0[3] * p0, ps = -std::sqrt(pp * pp - px * px - py * py);
  const double x = -v0[0];
  double v[8] = {x * xe[0], px * xe[0] + ps * se[0], v0[2], py, px * xe[1] + ps * se[1], 0, 0, 1};
  double z = lc + x * xe[1];
  along_chord(f, v, z, 0);
  z = 0;
  // onto the entrance face, Z = -X tan(th / 2)
  for (int i = 0; i < 8; ++i) {
    const double next = -std::tan(th / 2) * v[0];
    if (next == z) break;
    along_chord(f, v, z, next);
    z = next;
  }
  const std::array<double, 2> xs = {c, -s};
  coord_struct out;
  out.vec = {-(v[0] * xs[0] + z * xs[1]), -(v[1] * xs[0] + v[4] * xs[1]) / p0, v[2], v[3] / p0, 0, v0[5]};
  out.state = alive;
  return out;
}

// In the chord's wedges the spin took the fringe's part of the gradient's
// face field, (1 + a gamma) k1 y^2 tan(angle / 2) at each face, and the
// dipole fringe's outward move by g y^2 / 2, with no fringe there for the
// orbit: 7.7e-7 from y = 3 mm, 7.7e-5 from 30 mm. With the orbit's turn
// read as the vertical field's the body's lean, second order on the chord
// (the design orbit's slope there is up to half the angle), was 4.6e-8
// more.
TEST_F(BendBodyLean, ABendOnItsChordWithoutFringeTurnsAsItsFieldBetweenItsFaces) {
  for (const char* name : {"S", "SN"}) {
    const int particle = std::string(name) == "S" ? species() : sim_utils::muon;
    ele_struct& e = ele_of(name, 1);
    ele_struct& e2 = ele_of(std::string(name) + "_2", 1);
    const double w = 1 + std::abs(sim_utils::anomalous_moment_of(particle) * e.value[e_tot] /
                                  sim_utils::mass_of(particle));
    for (double pz : {-1e-3, 0.0, 1e-3}) {
      // the slope that leaves on the chord's end
      const auto exit_x = [&](double px) { return on_chord(e, particle, {0, px, 0, 0, 0, pz}, {0, 0, 1}).vec[0]; };
      double p_a = 0, p_b = 1e-2, x_a = exit_x(p_a), x_b = exit_x(p_b);
      for (int i = 0; i < 30 && std::abs(x_b) > 1e-14; ++i) {
        const double p_c = p_b - x_b * (p_b - p_a) / (x_b - x_a);
        p_a = p_b;
        x_a = x_b;
        p_b = p_c;
        x_b = exit_x(p_b);
      }
      ASSERT_LT(std::abs(x_b), 1e-12) << name;
      for (double a : {3e-3, 3e-2})
        for (const std::array<double, 3>& s0 : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{0.48, 0.6, 0.64}}) {
          SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + " pz " + std::to_string(pz) + " spin " +
                       std::to_string(s0[1]));
          const std::array<double, 6> v = {0, p_b, a, a / 10, 0, pz};
          const coord_struct f = on_chord(e, particle, v, s0);
          expect_within_steps(track(e, symp_lie_vok, v, s0, particle), track(e2, symp_lie_vok, v, s0, particle), f, w);
        }
    }
  }
}

// The orbit through the same bend from points off the chord's ends, where it
// crosses the wedges between the faces and the chord's planes: there the
// body's multipoles beyond the dipole bend it too, by K x^2 tan(angle / 2) in
// px at the face's x. From the entrance's chord end with no slope (the arc
// the dipole alone would keep) it leaves 9.8 mm off the chord's end, and the
// exit's wedge was missed: 1.8e-6 in px. Within the body's step error
// (Richardson's, from the twin) and the wedge's model: its path is the face's
// normal, K x^2 tan(a) |x'| off for the slope x' (a the wedge's angle), and
// off the midplane its px is the symplectic one, tan(a) K y^2 / 2 from the
// hard edge's (whose slant leaves the field a divergence); what the entrance
// misses the body carries over its length.
TEST_F(BendBodyLean, ABendOnItsChordTakesItsGradientInTheWedgesOfItsOrbit) {
  for (const char* name : {"S", "SN"})
    for (int orientation : {1, -1}) {
      const int particle = std::string(name) == "S" ? species() : sim_utils::muon;
      ele_struct& e = ele_of(name, orientation);
      ele_struct& e2 = ele_of(std::string(name) + "_2", orientation);
      const double ka = std::abs(e.value[k1]) * std::tan(e.value[angle] / 2);
      for (double pz : {-1e-3, 0.0, 1e-3})
        for (const std::array<double, 2>& at : {std::array<double, 2>{0, 0}, std::array<double, 2>{-4e-3, 3e-3}}) {
          SCOPED_TRACE(std::string(orientation < 0 ? "--" : "") + name + " pz " + std::to_string(pz) + " x " +
                       std::to_string(at[0]) + " y " + std::to_string(at[1]));
          const std::array<double, 6> v = {at[0], 0, at[1], at[1] / 10, 0, pz};
          const coord_struct f =
              orientation == 1 ? on_chord(e, particle, v, {0, 0, 1}) : on_chord_backwards(e, particle, v);
          const coord_struct m = track(e, symp_lie_vok, v, {0, 0, 1}, particle);
          const coord_struct m2 = track(e2, symp_lie_vok, v, {0, 0, 1}, particle);
          const auto face = [&](const std::array<double, 6>& u) {
            return ka * (u[0] * u[0] * std::abs(u[1]) + u[2] * u[2] / 2);
          };
          const double wedge = (1 + e.value[l]) * face(v) + face(f.vec);
          ASSERT_EQ(m.state, alive);
          ASSERT_EQ(m2.state, alive);
          const std::array<double, 4> a = {m.vec[0], m.vec[1], m.vec[2], m.vec[3]},
                                      a2 = {m2.vec[0], m2.vec[1], m2.vec[2], m2.vec[3]};
          const std::array<double, 4> step = step_error::richardson_bound(a, a2);
          for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(m.vec[i], f.vec[i], step[i] + wedge + 1e-12) << "vec " << i;
          // taylor's map, made for the lattice's particle, through the same
          // faces; its maps cost, so one momentum
          if (particle != species() || pz != 0) continue;
          const coord_struct t = track(e, taylor, v, {0, 0, 1}, particle);
          ASSERT_EQ(t.state, alive);
          for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(t.vec[i], f.vec[i], step[i] + wedge + 1e-12) << "taylor's vec " << i;
        }
    }
}

}  // namespace
