// The standard's spin through a bend's body is BMT integrated along the cubic
// through the two end orbits, whose slopes are the path's dx/ds: in the
// curved frame (1 + g x) px / ps. Taken as px / (1 + pz) the cubic missed the
// slope's g x px, and through 13 degrees of the storage ring at 30 mm the spin
// was 4.1e-8 off (5e-8 with the ring's gradient as k1, 3.2e-8 with it
// electric), 2.4e-8 of it about x and s growing as the square of the offset,
// whatever the steps.
// The reference: Lorentz and BMT integrated apart by GSL's rk8pd in the
// curved frame, s independent, the momentum and spin in the frame's
// components (the frame turns by g about y per unit s):
//   dx/ds = h Px / Ps, dy/ds = h Py / Ps, h = 1 + g x,
//   dP/ds = q (E + c beta x B) h / beta_s + g (Ps, 0, -Px),
//   dS/ds = (Omega h / (c beta_s) + g y^) x S,
// with B = (Bk y, B0 + Bk x, 0) and E = G (x, -y, 0). The electric field's
// hard faces step the potential -G (x^2 - y^2) / 2: the energy along s and,
// through beta x E_s, the spin (a + 1 / (gamma + 1)) q phi (beta_y, -beta_x)
// / (m beta_s). What is left is the cubic's own remainder, x'''' s^2 (L -
// s)^2 / 24 (x'''' = K (K x - g pz) for the focusing K = g^2 + |k|): the
// spin turns (1 + a gamma) K of it about y and likewise k y'''' about x,
// (1 + a gamma) K |x''''| L^5 / 720. Twice that bounds the spin.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/ring_gradient.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class BendBodySpin : public single_elements::fixture<BendBodySpin> {
 public:
  // The ring's short section with its gradient, electric (the bundled
  // example's plates: 19048 V at 5 cm) and its magnetic twin; the twins with
  // g_err -2 g carry a mu- (or, reversed, the mu+) on the design orbit.
  static inline const std::string lattice_text = ring_gradient::parameters + R"(
GS = 13 * pi / 180 / LS
B0: sbend, l = LS, angle = 13 * pi / 180, fringe_type = none
BM: B0, b1 = KE * LS, scale_multipoles = F
BE: B0, b1_elec = GE
B0N: B0, g_err = -2 * GS
BMN: BM, g_err = -2 * GS
BEN: BE, g_err = -2 * GS
B0F: sbend, l = LS, angle = 13 * pi / 180
BMF: B0F, b1 = KE * LS, scale_multipoles = F
BEF: B0F, b1_elec = GE
D: drift, l = 0.1
L: line = (B0, BM, BE, B0N, BMN, BEN, B0F, BMF, BEF, D, --B0N, --BMN, --BEN, --B0, --BM, --BE)
use, L
)";
  static constexpr const char* folder = "bend_body_spin";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

constexpr double c_light = sim_utils::c_light;

struct bend_field {
  double g, b0, bk, ge;  // curvature; B0, dBy/dx (T, T/m); electric gradient (V/m^2)
  double q, m, a;        // charge, mass (eV), anomalous moment
};

// x, Px, y, Py, Ps (eV), S.
int bend_rhs(double, const double v[], double d[], void* params) {
  const auto& f = *static_cast<const bend_field*>(params);
  const double x = v[0], y = v[2];
  const std::array<double, 3> p = {v[1], v[3], v[4]};
  const double e = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + f.m * f.m), gamma = e / f.m;
  const std::array<double, 3> b = {p[0] / e, p[1] / e, p[2] / e};
  const std::array<double, 3> bf = {f.bk * y, f.b0 + f.bk * x, 0}, ef = {f.ge * x, -f.ge * y, 0};
  const auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& w) {
    return std::array<double, 3>{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  };
  const std::array<double, 3> bxb = cross(b, bf), bxe = cross(b, ef);
  const double h = 1 + f.g * x, per_s = h / b[2];
  d[0] = h * p[0] / p[2];
  d[2] = h * p[1] / p[2];
  d[1] = f.q * (ef[0] + c_light * bxb[0]) * per_s + f.g * p[2];
  d[3] = f.q * (ef[1] + c_light * bxb[1]) * per_s;
  d[4] = f.q * (ef[2] + c_light * bxb[2]) * per_s - f.g * p[0];
  const double bb = b[0] * bf[0] + b[1] * bf[1] + b[2] * bf[2];
  std::array<double, 3> w;
  for (std::size_t i = 0; i < 3; ++i)
    w[i] = -f.q * c_light / f.m *
           ((f.a + 1 / gamma) * bf[i] - f.a * gamma / (gamma + 1) * bb * b[i] - (f.a + 1 / (gamma + 1)) * bxe[i] / c_light) *
           per_s;
  w[1] += f.g;
  const std::array<double, 3> ds = cross(w, {v[5], v[6], v[7]});
  for (int i = 0; i < 3; ++i) d[5 + i] = ds[static_cast<std::size_t>(i)];
  return GSL_SUCCESS;
}

// The spin turned by the hard face's step of the potential, phi_in inside
// less phi_out outside, at the inner momentum.
void face_spin_turn(const bend_field& f, const double v[], double dphi, std::array<double, 3>& s) {
  const double e = std::sqrt(v[1] * v[1] + v[3] * v[3] + v[4] * v[4] + f.m * f.m), gamma = e / f.m;
  const double k = -f.q * (f.a + 1 / (gamma + 1)) * dphi / (f.m * v[4] / e);
  const std::array<double, 3> turn = {k * v[3] / e, -k * v[1] / e, 0};
  const double th = std::sqrt(turn[0] * turn[0] + turn[1] * turn[1]);
  if (th == 0) return;
  const std::array<double, 3> u = {turn[0] / th, turn[1] / th, 0};
  const double ud = u[0] * s[0] + u[1] * s[1];
  const std::array<double, 3> uxs = {u[1] * s[2], -u[0] * s[2], u[0] * s[1] - u[1] * s[0]};
  for (std::size_t i = 0; i < 3; ++i) s[i] = s[i] * std::cos(th) + uxs[i] * std::sin(th) + u[i] * ud * (1 - std::cos(th));
}

// The orbit (z left out) and spin at the exit.
std::pair<std::array<double, 6>, std::array<double, 3>> integrate(const bend_field& f, double len, double p0,
                                                                  const std::array<double, 6>& v0,
                                                                  std::array<double, 3> spin) {
  const auto phi = [&](double x, double y) { return -f.ge * (x * x - y * y) / 2; };
  const double p_out = p0 * (1 + v0[5]);
  const double e_in = std::sqrt(p_out * p_out + f.m * f.m) - f.q * phi(v0[0], v0[2]);
  double v[8] = {v0[0], v0[1] * p0, v0[2], v0[3] * p0, 0, 0, 0, 0};
  v[4] = std::sqrt(e_in * e_in - f.m * f.m - v[1] * v[1] - v[3] * v[3]);
  face_spin_turn(f, v, phi(v0[0], v0[2]), spin);
  for (int i = 0; i < 3; ++i) v[5 + i] = spin[static_cast<std::size_t>(i)];
  gsl_odeiv2_system sys{&bend_rhs, nullptr, 8, const_cast<bend_field*>(&f)};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-16, 1e-15);
  double s = 0;
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &s, len, v), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
  for (int i = 0; i < 3; ++i) spin[static_cast<std::size_t>(i)] = v[5 + i];
  face_spin_turn(f, v, -phi(v[0], v[2]), spin);
  const double e_end = std::sqrt(v[1] * v[1] + v[3] * v[3] + v[4] * v[4] + f.m * f.m) + f.q * phi(v[0], v[2]);
  return {{v[0], v[1] / p0, v[2], v[3] / p0, 0, std::sqrt(e_end * e_end - f.m * f.m) / p0 - 1}, spin};
}

// The gradient's focusing, magnetic or electric.
double strength(const ele_struct& e) {
  if (e.b_pole.has_value() && (*e.b_pole)[1] != 0) return (*e.b_pole)[1] / e.value[l];
  if (e.b_pole_elec.has_value() && (*e.b_pole_elec)[1] != 0) return ring_gradient::strength(e);
  return 0;
}

struct spin_bound {
  double about_y, about_x;  // twice the cubic's remainder turned by the field
};

// From (A, A / 10, 0.7 A, -A / 20, A / 5, pz) through the bend.
spin_bound cubic_remainder(const ele_struct& e, double a, double pz, double a_gamma) {
  const double g = e.value[kesp::g], k = std::abs(strength(e)), len = e.value[l];
  const double kx = g * g + k, x = a + a / 10 * len, y = 0.7 * a + a / 20 * len;
  const double l5 = std::pow(len, 5) / 720, w = 1 + std::abs(a_gamma);
  return {2 * w * kx * kx * (kx * x + g * std::abs(pz)) * l5, 2 * w * k * k * k * y * l5};
}

struct body_row {
  const char* name;
  int orientation;
  int particle;
  bool apart;  // held to the integration apart, else to runge_kutta
  bool faces;  // the default faces, whose own spin both methods share
};

TEST_F(BendBodySpin, TheStandardSpinIsBmtAlongTheBodyWithinTheCubicsRemainder) {
  using sim_utils::antimuon;
  using sim_utils::muon;
  // Reversed, the mu+ runs the bend as a mu- its forward twin.
  constexpr std::array<body_row, 15> rows = {{{"B0", 1, antimuon, true, false},
                                              {"BM", 1, antimuon, true, false},
                                              {"BE", 1, antimuon, true, false},
                                              {"B0N", 1, muon, true, false},
                                              {"BMN", 1, muon, true, false},
                                              {"BEN", 1, muon, true, false},
                                              {"B0F", 1, antimuon, false, true},
                                              {"BMF", 1, antimuon, false, true},
                                              {"BEF", 1, antimuon, false, true},
                                              {"B0", -1, antimuon, false, false},
                                              {"BM", -1, antimuon, false, false},
                                              {"BE", -1, antimuon, false, false},
                                              {"B0N", -1, muon, false, false},
                                              {"BMN", -1, muon, false, false},
                                              {"BEN", -1, muon, false, false}}};
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const body_row& r : rows) {
    ele_struct& e = ele_of(r.name, r.orientation);
    const double p0 = e.value[p0c];
    const double m = sim_utils::mass_of(r.particle), an = sim_utils::anomalous_moment_of(r.particle);
    const double a_gamma = an * std::hypot(p0, m) / m;
    // The lattice's charge sets the field; the particle's feels it.
    const double bk = e.b_pole.has_value() ? (*e.b_pole)[1] / e.value[l] * p0 / c_light : 0.0;
    const double ge = e.b_pole_elec.has_value() ? (*e.b_pole_elec)[1] : 0.0;
    const bend_field f{e.value[kesp::g], (e.value[kesp::g] + e.value[g_err]) * p0 / c_light, bk, ge,
                       static_cast<double>(sim_utils::charge_of(r.particle)), m, an};
    for (double a : {3e-3, 3e-2}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
        SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(r.orientation) + " species " +
                     std::to_string(r.particle) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        const coord_struct got = track(e, kesp_standard, v, spin0, r.particle);
        ASSERT_EQ(got.state, alive);
        std::array<double, 6> want_vec{};
        std::array<double, 3> want_spin{};
        if (r.apart) {
          std::tie(want_vec, want_spin) = integrate(f, e.value[l], p0, v, spin0);
        } else {
          const coord_struct rk = track(e, runge_kutta, v, spin0, r.particle);
          want_vec = rk.vec;
          want_spin = rk.spin;
        }
        // The orbit: the standard's exact bend steps, the gradient kicked
        // between them at the rule's steps (1e-8 m at 3 mm).
        for (int i : {0, 1, 2, 3, 5})
          EXPECT_NEAR(got.vec[i], want_vec[static_cast<std::size_t>(i)], 1e-8 * a / 3e-3) << "coordinate " << i;
        const spin_bound b = cubic_remainder(e, a, pz, a_gamma);
        // The faces' spin at the third order (8e-12 at 30 mm) is held with
        // the faces; here within the body's bound.
        const double xz = b.about_y + b.about_x + 1e-12, ys = r.faces ? xz : 2 * b.about_x + 1e-12;
        EXPECT_NEAR(got.spin[0], want_spin[0], xz) << "spin x";
        EXPECT_NEAR(got.spin[1], want_spin[1], ys) << "spin y";
        EXPECT_NEAR(got.spin[2], want_spin[2], xz) << "spin s";
      }
    }
  }
}

}  // namespace

namespace {

using namespace kesp;

// A bend with a gradient, normal and skew, and no faces: 1.46 m of angle
// 0.205 with k1 0.1, b1 0.8, a1 0.6 (the multipoles scaled by the angle) and
// each part alone; their twins in the library's own field (exact_multipoles
// = horizontally_pure), which runge_kutta then takes too; the mu- twins
// with the field flipped (k1 too), so that a mu- follows the design orbit;
// and the halves of the whole.
constexpr const char* gradient_body_lattice = R"(
EN: sbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.1, b1 = 0.8, a1 = 0.6
EP: EN, exact_multipoles = horizontally_pure
KP: EP, b1 = 0, a1 = 0
NP: EP, k1 = 0, a1 = 0
SP: EP, k1 = 0, b1 = 0
MN: EN, k1 = -0.1, g_err = -0.2808219178082192
MP: MN, exact_multipoles = horizontally_pure
HP: sbend, l = 0.73, angle = 0.1025, fringe_type = none, k1 = 0.1, b1 = 0.8, a1 = 0.6,
  exact_multipoles = horizontally_pure
D: drift, l = 0.1
L: line = (EN, EP, KP, NP, SP, MN, MP, HP, D, --EN, --EP, --MN, --MP)
use, L
)";

// Spin tracking on in every test (no twins to halve).
class GradientBodySpin : public single_elements::spinning_twins<GradientBodySpin> {
 public:
  static constexpr const char* lattice_text = gradient_body_lattice;
  static constexpr const char* folder = "gradient_body_spin";
};

// The gradient B_y + i B_x = K (x + i y) per the rigidity, K complex.
double gradient_size(const ele_struct& e) {
  const double len = e.value[l];
  double b = e.value[k1], a = 0;
  if (e.b_pole.has_value()) b += (*e.b_pole)[1] / len;
  if (e.a_pole.has_value()) a += (*e.a_pole)[1] / len;
  return std::hypot(b, a);
}

double largest_offset(const std::array<double, 6>& v, const std::array<double, 6>& w) {
  return std::max({std::abs(v[0]), std::abs(v[2]), std::abs(w[0]), std::abs(w[2])});
}

struct gradient_row {
  const char* name;
  int orientation;
  int particle;
  bool own_field;  // runge_kutta in the library's field
};

const std::array<gradient_row, 11> gradient_rows = {{{"EP", 1, sim_utils::antimuon, true},
                                                     {"KP", 1, sim_utils::antimuon, true},
                                                     {"NP", 1, sim_utils::antimuon, true},
                                                     {"SP", 1, sim_utils::antimuon, true},
                                                     {"EP", -1, sim_utils::antimuon, true},
                                                     {"MP", 1, sim_utils::muon, true},
                                                     {"MP", -1, sim_utils::muon, true},
                                                     {"EN", 1, sim_utils::antimuon, false},
                                                     {"EN", -1, sim_utils::antimuon, false},
                                                     {"MN", 1, sim_utils::muon, false},
                                                     {"MN", -1, sim_utils::muon, false}}};

// Offsets in x alone, in y alone, and (A, A / 10, 0.7 A, -A / 20, A / 5, 1e-3).
std::array<double, 6> gradient_start(int plane, double a) {
  if (plane == 0) return {a, 0, 0, 0, 0, 0};
  if (plane == 2) return {0, 0, a, 0, 0, 0};
  return {a, a / 10, 0.7 * a, -a / 20, a / 5, 1e-3};
}

// The Taylor library's body spin against refined runge_kutta. Its step turns
// the spin exactly through the vertical field and takes the rest, (1 + a
// gamma) K of the offset per metre, by the step's ends alone before: the
// trapezoid, which misses h^2 / 12 of the rest's second derivative, up to
// (|K| + g^2) times the rest, over the body: T = h^2 / 12 (1 + a gamma) (|K| +
// g^2) |K| A L, linearly in the offset A (4.8e-7 at 3 mm for EN, spin y),
// whatever the orbit's order. Now by Simpson's rule at the step's middle,
// within a hundredth of T (what is left is of the offset's second order),
// and the orbit's angle error turned (1 + a gamma) times. In the straight
// expansion runge_kutta takes by default, the library's field parts from it
// by the curved frame's -g K y^2 / 2, which turns the spin by (1 + a gamma) g
// |K| y^2 L / 2 at most.
TEST_F(GradientBodySpin, TheLibrarysBodySpinTakesTheRestBySimpsonsRule) {
  const double g = 0.205 / 1.46;
  for (const gradient_row& r : gradient_rows) {
    ele_struct& e = ele_of(r.name, r.orientation);
    const double len = e.value[l], h = len / e.value[num_steps], k = gradient_size(e);
    const double w = 1 + std::abs(sim_utils::anomalous_moment_of(r.particle) * e.value[e_tot] /
                                  sim_utils::mass_of(r.particle));
    // taylor's map is made for the lattice's particle: a mu- goes by the standard
    std::vector<int> methods = {symp_lie_vok};
    if (r.particle == species()) methods.push_back(taylor);
    for (int plane : {0, 2, -1})
      for (double a : {3e-4, 1e-3, 3e-3, 3e-2}) {
        const std::array<double, 6> v = gradient_start(plane, a);
        const coord_struct f = track_refined(e, v, {0, 0, 1}, r.particle);
        ASSERT_EQ(f.state, alive);
        const double big = largest_offset(v, f.vec);
        const double trapezoid = h * h / 12 * w * (k + g * g) * k * big * len;
        const double height = std::max(std::abs(v[2]), std::abs(f.vec[2]));
        const double expansion = r.own_field ? 0.0 : w * g * k * height * height * len / 2;
        for (int method : methods) {
          SCOPED_TRACE(std::string(r.name) + (r.orientation < 0 ? " reversed" : "") +
                       (r.particle == sim_utils::muon ? " mu-" : " mu+") + " plane " + std::to_string(plane) +
                       " at " + std::to_string(a) + " by method " + std::to_string(method));
          const coord_struct m = track(e, method, v, {0, 0, 1}, r.particle);
          ASSERT_EQ(m.state, alive);
          const double angle = std::max(std::abs(m.vec[1] - f.vec[1]), std::abs(m.vec[3] - f.vec[3]));
          const double tol = trapezoid / 100 + w * angle + expansion + 1e-12;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.spin[i], f.spin[i], tol) << "spin " << i;
        }
      }
  }
}

// The standard's body spin is BMT along the cubic through the body's end
// orbits, within the cubic's remainder (above): linear in the offset, with
// no field of the gradient missed or of the wrong sign, for the normal and
// the skew parts, forward and reversed, mu+ and mu-. Through the halves of
// the bend the remainder falls as L^4: sixteenfold, where a wrong field
// would stay.
TEST_F(GradientBodySpin, TheStandardsBodySpinMissesTheCubicsRemainderAlone) {
  const double g = 0.205 / 1.46;
  for (const gradient_row& r : gradient_rows) {
    if (!r.own_field) continue;  // the standard takes the curved frame's y^2 term
    ele_struct& e = ele_of(r.name, r.orientation);
    const double len = e.value[l], k = gradient_size(e), kx = k + g * g;
    const double w = 1 + std::abs(sim_utils::anomalous_moment_of(r.particle) * e.value[e_tot] /
                                  sim_utils::mass_of(r.particle));
    const double l5 = std::pow(len, 5) / 720;
    for (int plane : {0, 2, -1})
      for (double a : {3e-4, 1e-3, 3e-3, 3e-2}) {
        SCOPED_TRACE(std::string(r.name) + (r.orientation < 0 ? " reversed" : "") +
                     (r.particle == sim_utils::muon ? " mu-" : " mu+") + " plane " + std::to_string(plane) + " at " +
                     std::to_string(a));
        const std::array<double, 6> v = gradient_start(plane, a);
        const coord_struct f = track_refined(e, v, {0, 0, 1}, r.particle);
        // one cubic's remainder: the integral is not let halve the bend
        spin_fit_max_halvings = 0;
        const coord_struct s = track(e, kesp_standard, v, {0, 0, 1}, r.particle);
        spin_fit_max_halvings = 6;
        ASSERT_EQ(s.state, alive);
        // the skew part couples the planes: either offset drives both
        const double big = largest_offset(v, f.vec);
        const double bound = 2 * w * kx * (kx * kx * big + kx * g * std::abs(v[5])) * l5 + 2 * w * k * k * k * big * l5;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.spin[i], f.spin[i], bound + 1e-12) << "spin " << i;
        if (std::string(r.name) != "EP" || r.orientation != 1) continue;
        coord_struct half = track(ele("HP"), kesp_standard, v, {0, 0, 1});
        half = track(ele("HP"), kesp_standard, half.vec, half.spin);
        const coord_struct half_f = track_refined(ele("HP"), track_refined(ele("HP"), v, {0, 0, 1}).vec,
                                                  track_refined(ele("HP"), v, {0, 0, 1}).spin);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(half_f.spin[i], f.spin[i], 1e-13) << "spin " << i;
          const double whole = std::abs(s.spin[i] - f.spin[i]);
          if (whole > 1e-10) { EXPECT_LT(std::abs(half.spin[i] - half_f.spin[i]), 1.3 * whole / 16) << "spin " << i; }
        }
      }
  }
}

}  // namespace

namespace {

using namespace kesp;

// A mu- through the mu+ bend of 1.46 m and 0.205 rad with a gradient leaves
// it far off (0.35 m, px 0.45 from 3 mm with k1 0.3): one cubic through the
// ends cannot follow so large an excursion. Likewise a quadrupole's orbit at
// 30 mm and more. Faces none and linear_edge (edge angles), the library's own
// field and the expanded one, forward and reversed.
constexpr const char* excursion_lattice = R"(
X3: sbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.3
X3P: X3, exact_multipoles = horizontally_pure
X3L: X3, fringe_type = linear_edge, e1 = 0.1, e2 = -0.05
X3PL: X3P, fringe_type = linear_edge, e1 = 0.1, e2 = -0.05
X2: X3, k1 = 0.2
X2P: X3P, k1 = 0.2
X2L: X3L, k1 = 0.2
Q: quadrupole, l = 0.5, k1 = 1.2
D: drift, l = 0.1
L: line = (X3, X3P, X3L, X3PL, X2, X2P, X2L, Q, D, --X3, --X3P, --X3L, --X3PL, --X2, --X2P, --X2L, --Q)
use, L
)";

class ExcursionBodySpin : public single_elements::spinning_twins<ExcursionBodySpin> {
 public:
  static constexpr const char* lattice_text = excursion_lattice;
  static constexpr const char* folder = "excursion_body_spin";
};

struct excursion_row {
  const char* name;
  int particle;
  double a;  // the start's offset
};

// The standard spin integral holds its bound, 1e-5 of the spin's turn and
// 1e-8, against refined runge_kutta whatever the orbit does inside.
TEST_F(ExcursionBodySpin, TheStandardSpinHoldsItsBoundThroughALargeExcursion) {
  using sim_utils::antimuon;
  using sim_utils::muon;
  const std::array<excursion_row, 10> rows = {{{"X3", muon, 3e-3},
                                               {"X3P", muon, 3e-3},
                                               {"X3L", muon, 3e-3},
                                               {"X3PL", muon, 3e-3},
                                               {"X2", muon, 3e-3},
                                               {"X2P", muon, 3e-3},
                                               {"X2L", muon, 3e-3},
                                               {"Q", antimuon, 3e-2},
                                               {"Q", antimuon, 6e-2},
                                               {"Q", muon, 6e-2}}};
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  // The angle the spin turns through the element, from the refined images
  // of the three axes.
  const auto turn_angle = [](ele_struct& e, const std::array<double, 6>& v, int particle) {
    double trace = 0;
    for (int i = 0; i < 3; ++i) {
      std::array<double, 3> axis{};
      axis[static_cast<std::size_t>(i)] = 1;
      trace += track_refined(e, v, axis, particle).spin[static_cast<std::size_t>(i)];
    }
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0));
  };
  for (const excursion_row& r : rows)
    for (int orientation : {1, -1})
      for (bool plane_x : {true, false}) {
        ele_struct& e = ele_of(r.name, orientation);
        const std::array<double, 6> v = plane_x ? std::array<double, 6>{r.a, 0, 0, 0, 0, 0}
                                                : std::array<double, 6>{r.a, r.a / 10, 0.7 * r.a, -r.a / 20, r.a / 5, 1e-3};
        SCOPED_TRACE(std::string(r.name) + (orientation < 0 ? " reversed" : "") +
                     (r.particle == muon ? " mu-" : " mu+") + " at " + std::to_string(r.a) +
                     (plane_x ? " in x" : " in both planes"));
        const coord_struct want = track_refined(e, v, spin0, r.particle);
        const coord_struct got = track(e, kesp_standard, v, spin0, r.particle);
        ASSERT_EQ(want.state, alive);
        ASSERT_EQ(got.state, alive);
        // The standard's orbit and field part from runge_kutta's by the
        // angle the spin follows (1 + a gamma) times, and in the expanded
        // bend by the curved frame's -g k1 y^2 / 2 (above).
        const double w = 1 + std::abs(sim_utils::anomalous_moment_of(r.particle) * e.value[e_tot] /
                                      sim_utils::mass_of(r.particle));
        const double angle = std::max(std::abs(got.vec[1] - want.vec[1]), std::abs(got.vec[3] - want.vec[3]));
        const double height = std::max(std::abs(v[2]), std::abs(want.vec[2]));
        const double expansion = e.key == sbend ? w * e.value[g] * std::abs(e.value[k1]) * height * height * e.value[l] / 2 : 0.0;
        const double tol = 1e-5 * turn_angle(e, v, r.particle) + 1e-8 + w * angle + expansion;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], want.spin[i], tol) << "spin " << i;
      }
}

}  // namespace

