// A bend face's turn of the spin to second order in the offsets and slopes,
// against a refined integration of the spin through a soft face: a tanh
// fringe of length lambda across a face of edge angle e, its field from the
// scalar potential b (y F(n) - y^3 F''(n) / 6) so that div B = 0 and curl B
// = 0 hold to second order in y, integrated with the orbit by GSL's rk8pd.
// The hard edge is the fringe's limit: the integration at three lengths
// takes out the terms first order times lambda (the fint focusing) and third
// order over it (the transient of the orbit inside the fringe), leaving the
// hard edge's own turn, first, second and third order.

#include <gtest/gtest.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using vec3 = std::array<double, 3>;
using mat3 = std::array<vec3, 3>;

// ARC_C's length and angle; each face alone, and its twin without the face's
// spin; BB the body alone. Each _C is its element with the field reversed,
// for the opposite charge.
constexpr const char* lattice_text_ = R"(
EP: sbend, l = 1.46, angle = 0.205, e1 = 0.2, fringe_at = entrance_end, fringe_type = linear_edge
EM: sbend, l = 1.46, angle = 0.205, e1 = -0.2, fringe_at = entrance_end, fringe_type = linear_edge
E0: sbend, l = 1.46, angle = 0.205, fringe_at = entrance_end, fringe_type = linear_edge
XP: sbend, l = 1.46, angle = 0.205, e2 = 0.2, fringe_at = exit_end, fringe_type = linear_edge
XM: sbend, l = 1.46, angle = 0.205, e2 = -0.2, fringe_at = exit_end, fringe_type = linear_edge
X0: sbend, l = 1.46, angle = 0.205, fringe_at = exit_end, fringe_type = linear_edge
EP_NS: EP, spin_fringe_on = F
EM_NS: EM, spin_fringe_on = F
E0_NS: E0, spin_fringe_on = F
XP_NS: XP, spin_fringe_on = F
XM_NS: XM, spin_fringe_on = F
X0_NS: X0, spin_fringe_on = F
BB: sbend, l = 1.46, angle = 0.205, fringe_type = none
REP: EP
REP_NS: EP_NS
RXM: XM
RXM_NS: XM_NS
RX0: X0
RX0_NS: X0_NS
RBB: BB
EP_C: EP, g_err = -2 * 0.205 / 1.46
EP_NS_C: EP_NS, g_err = -2 * 0.205 / 1.46
EM_C: EM, g_err = -2 * 0.205 / 1.46
EM_NS_C: EM_NS, g_err = -2 * 0.205 / 1.46
E0_C: E0, g_err = -2 * 0.205 / 1.46
E0_NS_C: E0_NS, g_err = -2 * 0.205 / 1.46
XP_C: XP, g_err = -2 * 0.205 / 1.46
XP_NS_C: XP_NS, g_err = -2 * 0.205 / 1.46
XM_C: XM, g_err = -2 * 0.205 / 1.46
XM_NS_C: XM_NS, g_err = -2 * 0.205 / 1.46
X0_C: X0, g_err = -2 * 0.205 / 1.46
X0_NS_C: X0_NS, g_err = -2 * 0.205 / 1.46
BB_C: BB, g_err = -2 * 0.205 / 1.46
REP_C: EP_C
REP_NS_C: EP_NS_C
RXM_C: XM_C
RXM_NS_C: XM_NS_C
RX0_C: X0_C
RX0_NS_C: X0_NS_C
RBB_C: BB_C
L: line = (EP, EM, E0, XP, XM, X0, EP_NS, EM_NS, E0_NS, XP_NS, XM_NS, X0_NS, BB,
           --REP, --REP_NS, --RXM, --RXM_NS, --RX0, --RX0_NS, --RBB,
           EP_C, EM_C, E0_C, XP_C, XM_C, X0_C, EP_NS_C, EM_NS_C, E0_NS_C, XP_NS_C, XM_NS_C, X0_NS_C, BB_C,
           --REP_C, --REP_NS_C, --RXM_C, --RXM_NS_C, --RX0_C, --RX0_NS_C, --RBB_C)
use, L
)";

class BendFaceSpinOrder : public single_elements::fixture<BendFaceSpinOrder> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "bend_face_spin_order";

  // The face's turn by method: the element's turn R and its twin's B (the
  // same orbit, no face spin), B^T R at the entrance, R B^T at the exit.
  static std::array<double, 3> face_turn(kesp::ele_struct& e, kesp::ele_struct& twin, int method,
                                         const std::array<double, 6>& start, bool exit,
                                         std::optional<int> particle = std::nullopt);
};

vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The rotation vector of a rotation matrix.
vec3 rotation_vector(const mat3& r) {
  const double c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1) / 2, -1.0, 1.0), th = std::acos(c);
  const double f = th < 1e-12 ? 0.5 : th / (2 * std::sin(th));
  return {f * (r[2][1] - r[1][2]), f * (r[0][2] - r[2][0]), f * (r[1][0] - r[0][1])};
}

std::array<double, 3> BendFaceSpinOrder::face_turn(ele_struct& e, ele_struct& twin, int method,
                                                  const std::array<double, 6>& start, bool exit,
                                                  std::optional<int> particle) {
  mat3 r{}, body{};
  for (int j = 0; j < 3; ++j) {
    std::array<double, 3> s0{};
    s0[j] = 1;
    const coord_struct out = track(e, method, start, s0, particle), out_twin = track(twin, method, start, s0, particle);
    EXPECT_EQ(out.state, alive);
    for (int i = 0; i < 3; ++i) {
      r[i][j] = out.spin[i];
      body[i][j] = out_twin.spin[i];
    }
  }
  mat3 face{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l) face[i][j] += exit ? r[i][l] * body[j][l] : body[l][i] * r[l][j];
  return rotation_vector(face);
}

// The soft face in the Cartesian frame of the face's sector plane (x out of
// the bend, z along the reference): the field k (curvature units) begins
// (entrance) or ends (exit) across the line at angle e to x.
struct soft_face {
  double k, e, lambda, p, a, a_gamma;  // p = 1 + pz
  bool exit;
  bool uniform = false;  // the body's field everywhere

  vec3 field(const vec3& r) const {
    if (uniform) return {0, k, 0};
    const double se = std::sin(e), ce = std::cos(e);
    const double n = exit ? -(r[2] * ce + r[0] * se) : r[2] * ce - r[0] * se;
    const vec3 normal = exit ? vec3{-se, 0, -ce} : vec3{-se, 0, ce};
    const double t = std::tanh(n / lambda), f = (1 + t) / 2, f1 = (1 - t * t) / (2 * lambda),
                 f2 = -t * (1 - t * t) / (lambda * lambda);
    const double y = r[1];
    return {k * y * f1 * normal[0], k * (f - y * y * f2 / 2), k * y * f1 * normal[2]};
  }
};

// Orbit and spin along the path length: du/dl = u x B / p and the
// Thomas-BMT turn (1 + a gamma) B across u and (1 + a) B along it.
int soft_face_rhs(double, const double y[], double f[], void* params) {
  const soft_face& s = *static_cast<const soft_face*>(params);
  const vec3 r{y[0], y[1], y[2]}, u{y[3], y[4], y[5]}, spin{y[6], y[7], y[8]};
  const vec3 b = s.field(r);
  const vec3 du = cross(u, b);
  const double bu = dot(b, u);
  vec3 w;
  for (int i = 0; i < 3; ++i) w[i] = -((1 + s.a_gamma) * (b[i] - bu * u[i]) + (1 + s.a) * bu * u[i]) / s.p;
  const vec3 ds = cross(w, spin);
  for (int i = 0; i < 3; ++i) {
    f[i] = u[i];
    f[3 + i] = du[i] / s.p;
    f[6 + i] = ds[i];
  }
  return GSL_SUCCESS;
}

void integrate(const soft_face& s, double* y, double length) {
  gsl_odeiv2_system sys{soft_face_rhs, nullptr, 9, const_cast<soft_face*>(&s)};
  const double h = std::min(s.lambda / 10, 1e-4);
  gsl_odeiv2_driver* d =
      gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, length > 0 ? h : -h, 1e-14, 1e-14);
  gsl_odeiv2_driver_set_hmax(d, s.lambda / 4);
  double l = 0;
  const int status = gsl_odeiv2_driver_apply(d, &l, length, y);
  gsl_odeiv2_driver_free(d);
  ASSERT_EQ(status, GSL_SUCCESS);
}

// The face's turn at the sector plane z = 0, from the state (x, x', y, y')
// there, u the unit velocity: through the soft face into the body (or out of
// it), the body's own field taken back to the plane.
vec3 soft_face_turn(soft_face s, const std::array<double, 4>& in) {
  const double ux = in[1], uy = in[3], uz = std::sqrt(1 - ux * ux - uy * uy);
  const double before = 0.01 + 40 * s.lambda, after = before;
  mat3 r{};
  for (int j = 0; j < 3; ++j) {
    double y[9] = {in[0], in[2], 0, ux, uy, uz, 0, 0, 0};
    y[6 + j] = 1;
    if (!s.exit) {
      for (int i = 0; i < 3; ++i) y[i] -= y[3 + i] * before;  // the drift before the face
      s.uniform = false;
      integrate(s, y, before + after);
      s.uniform = true;
      integrate(s, y, -after);
      // onto the plane in the uniform field (a step of second order)
      double f[9];
      const double dl = -y[2] / y[5];
      soft_face_rhs(0, y, f, &s);
      for (int i = 0; i < 9; ++i) y[i] += f[i] * dl;
    } else {
      s.uniform = true;
      integrate(s, y, -before);
      s.uniform = false;
      integrate(s, y, before + after);
      const double dl = -y[2] / y[5];  // the drift back to the plane
      for (int i = 0; i < 3; ++i) y[i] += y[3 + i] * dl;
    }
    for (int i = 0; i < 3; ++i) r[i][j] = y[6 + i];
  }
  return rotation_vector(r);
}

// The hard edge's turn: the soft face's at five lengths from 0.05 to 0.8 mm,
// fitted by w0 + c1 lambda + c2 / lambda + c3 lambda^2 + c4 / lambda^2 and
// taken at w0. The fit takes out the fint terms (first order times lambda and
// lambda^2) and the fringe's inner transients (third order over lambda, fifth
// over lambda^2).
vec3 hard_face_turn(soft_face s, const std::array<double, 4>& in) {
  constexpr int n = 5;
  const std::array<double, n> len = {5e-5, 1e-4, 2e-4, 4e-4, 8e-4};
  std::array<vec3, n> w;
  for (int k = 0; k < n; ++k) {
    s.lambda = len[k];
    w[k] = soft_face_turn(s, in);
  }
  vec3 w0;
  for (int i = 0; i < 3; ++i) {
    // solve by elimination, lengths in mm
    std::array<std::array<double, n + 1>, n> m;
    for (int k = 0; k < n; ++k) {
      const double l = len[k] * 1e3;
      m[k] = {1, l, 1 / l, l * l, 1 / (l * l), w[k][i]};
    }
    for (int r = 0; r < n; ++r)
      for (int q = r + 1; q < n; ++q) {
        const double f = m[q][r] / m[r][r];
        for (int c = 0; c <= n; ++c) m[q][c] -= f * m[r][c];
      }
    std::array<double, n> c{};
    for (int r = n - 1; r >= 0; --r) {
      double t = m[r][n];
      for (int q = r + 1; q < n; ++q) t -= m[r][q] * c[q];
      c[r] = t / m[r][r];
    }
    w0[i] = c[0];
  }
  return w0;
}

// Spin tracking on for the scope; the particle's a and gamma.
struct spin_on_for {
  const double a, m;
  const bool saved = kesp_com.spin_tracking_on;
  explicit spin_on_for(int species)
      : a(sim_utils::anomalous_moment_of(species)), m(sim_utils::mass_of(species)) {
    kesp_com.spin_tracking_on = true;
  }
  ~spin_on_for() { kesp_com.spin_tracking_on = saved; }
  spin_on_for(const spin_on_for&) = delete;
  spin_on_for& operator=(const spin_on_for&) = delete;
  double gamma(double pc) const { return std::sqrt(pc * pc + m * m) / m; }
};

struct face_case {
  const char* face;  // the element, its twin is face_NS
  double e;
  bool exit;  // the face where the particle leaves the field
  bool reversed = false;  // its forward twin: the field reversed, faces swapped
};

// Every fringe type through the standard's face, and the Taylor library's own
// full faces, forward and reversed, for both charges (the opposite charge
// by the methods that track any particle; a map is made for the lattice's).
TEST_F(BendFaceSpinOrder, AFaceTurnsTheSpinAsTheHardEdgeOfASoftFaceToSecondOrder) {
  const std::vector<face_case> faces = {{"EP", 0.2, false},       {"EM", -0.2, false},       {"E0", 0.0, false},
                                        {"XP", 0.2, true},        {"XM", -0.2, true},        {"X0", 0.0, true},
                                        {"REP", 0.2, true, true}, {"RXM", -0.2, false, true}, {"RX0", 0.0, false, true}};
  // (x, px, y, py, pz): 3 mm and 1 mrad in every combination that the second
  // order couples
  const std::vector<std::array<double, 5>> starts = {
      {0, 0, 3e-3, 0, 0},           {3e-3, 0, 3e-3, 0, 0},         {0, 1e-3, 3e-3, 0, 0},
      {0, 0, 3e-3, 1e-3, 0},        {3e-3, 0, 0, 1e-3, 0},         {3e-3, 1e-3, 3e-3, 1e-3, 0},
      {-2e-3, 1e-3, 3e-3, -1e-3, 0}, {3e-3, -1e-3, -2e-3, 1e-3, -1e-3}};
  const std::vector<std::pair<int, const char*>> types = {
      {linear_edge, "linear_edge"}, {basic_bend, "basic_bend"}, {hard_edge_only, "hard_edge_only"}, {full, "full"}};
  const spin_on_for muon(species());
  const double a = muon.a;
  const int anti = sim_utils::antiparticle[species()];
  for (const face_case& fc : faces) {
    for (const int particle : {species(), anti}) {
      // the opposite charge in the reversed field: the same orbit and turn
      const std::string c = particle == species() ? "" : "_C";
      ele_struct& e = ele(fc.face + c);
      ele_struct& twin = ele(std::string(fc.face) + "_NS" + c);
      const double k = fc.reversed ? -e.value[g] : e.value[g];
      for (const auto& st : starts) {
        const std::array<double, 6> start = {st[0], st[1], st[2], st[3], 0, st[4]};
        // the state at the face: the start, or where the body leaves it
        std::array<double, 6> at = start;
        if (fc.exit) at = track(ele((fc.reversed ? "RBB" : "BB") + c), kesp_standard, start, {0, 0, 0}, particle).vec;
        const double p = 1 + at[5];
        const double gamma = muon.gamma(p * e.value[p0c]);
        const soft_face soft{k, fc.e, 0, p, a, a * gamma, fc.exit};
        const vec3 want = hard_face_turn(soft, {at[0], at[1] / p, at[2], at[3] / p});
        // The orders beyond: third in the amplitude A and slope A', g A (A'^2 +
        // g A A' + g^2 A^2) times (1 + a gamma), with coefficients up to 4
        // (tan e, 1 / cos^2 e and the expansion's 3).
        const double amp = std::max(std::abs(at[0]), std::abs(at[2]));
        const double slope = std::max(std::abs(at[1]), std::abs(at[3])) / p;
        const double b = std::abs(k);
        const double tol =
            1e-12 + 4 * (1 + a * gamma) * b * amp * (slope * slope + b * amp * slope + b * b * amp * amp);
        for (const auto& [type, type_name] : types) {
          e.value[fringe_type] = type;
          twin.value[fringe_type] = type;
          for (const int method : {kesp_standard, runge_kutta, time_runge_kutta, taylor, symp_lie_vok}) {
            if (!valid_tracking_method(e, particle, method)) continue;
            if (particle != species() && method == taylor) continue;
            SCOPED_TRACE(std::string(fc.reversed ? "--" : "") + fc.face + " " + type_name + " by " +
                         std::string(tracking_method_name[method]) + ", charge " +
                         std::to_string(sim_utils::charge_of(particle)) + " from (" + std::to_string(st[0]) + ", " +
                         std::to_string(st[1]) + ", " + std::to_string(st[2]) + ", " + std::to_string(st[3]) + ", " +
                         std::to_string(st[4]) + ")");
            const vec3 got = face_turn(e, twin, method, start, fc.exit, particle);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
          }
        }
      }
      e.value[fringe_type] = linear_edge;
      twin.value[fringe_type] = linear_edge;
    }
  }
}

// A fringe of finite extent: its fint focusing turns the spin with the
// orbit. The tanh fringe of length lambda has integral F (1 - F) dn = lambda
// / 2 along its normal, so 2 fint hgap = lambda / 2 is the face of that
// fringe; the face's turn is checked against the refined integration through
// it, not its hard-edge limit.
TEST_F(BendFaceSpinOrder, AFaceWithFintTurnsTheSpinAsTheFringeOfThatExtent) {
  const std::vector<face_case> faces = {{"EP", 0.2, false},       {"EM", -0.2, false},       {"E0", 0.0, false},
                                        {"XP", 0.2, true},        {"XM", -0.2, true},        {"X0", 0.0, true},
                                        {"REP", 0.2, true, true}, {"RXM", -0.2, false, true}, {"RX0", 0.0, false, true}};
  const std::vector<std::array<double, 5>> starts = {{0, 0, 3e-3, 0, 0},
                                                     {3e-3, 1e-3, 3e-3, 1e-3, 0},
                                                     {-2e-3, 1e-3, 3e-3, -1e-3, 0},
                                                     {3e-3, -1e-3, -2e-3, 1e-3, -1e-3}};
  // (fint, hgap)
  const std::vector<std::array<double, 2>> gaps = {{0.5, 0.02}, {0.25, 0.01}, {0.6, 0.03}};
  // each type whose orbit model has the fint focusing of the closed form
  // at every edge angle, and the soft ones (theirs has no edge angle) at e = 0
  const std::vector<std::pair<int, const char*>> types = {{linear_edge, "linear_edge"},
                                                          {basic_bend, "basic_bend"},
                                                          {full, "full"},
                                                          {soft_edge_only, "soft_edge_only"},
                                                          {sad_full, "sad_full"}};
  const spin_on_for muon(species());
  const double a = muon.a;
  for (const face_case& fc : faces) {
    ele_struct& e = ele(fc.face);
    ele_struct& twin = ele(std::string(fc.face) + "_NS");
    const double k = fc.reversed ? -e.value[g] : e.value[g];
    // the element's own face: its entrance is where a reversed one is left
    const int ix_fint = fc.exit != fc.reversed ? fintx : fint, ix_hgap = fc.exit != fc.reversed ? hgapx : hgap;
    for (const auto& gap : gaps) {
      const double K = 2 * gap[0] * gap[1];
      for (ele_struct* el : {&e, &twin}) {
        el->value[ix_fint] = gap[0];
        el->value[ix_hgap] = gap[1];
      }
      for (const auto& st : starts) {
        const std::array<double, 6> start = {st[0], st[1], st[2], st[3], 0, st[4]};
        std::array<double, 6> at = start;
        if (fc.exit) at = track(ele(fc.reversed ? "RBB" : "BB"), kesp_standard, start).vec;
        const double p = 1 + at[5];
        const double gamma = muon.gamma(p * e.value[p0c]);
        soft_face soft{k, fc.e, 2 * K, p, a, a * gamma, fc.exit};
        const std::array<double, 4> in = {at[0], at[1] / p, at[2], at[3] / p};
        vec3 want = soft_face_turn(soft, in);
        const vec3 hard = hard_face_turn(soft, in);
        // About y the fringe's extent adds g lambda^2 terms that the orbit
        // models leave out alike: there the face's turn is the hard edge's.
        want[1] = hard[1];
        const double amp = std::max(std::abs(at[0]), std::abs(at[2]));
        const double slope = std::max(std::abs(at[1]), std::abs(at[3])) / p;
        // the hard edge's third order; the fint term's next, second order
        // times K (its slopes and offsets) and first order times K^2; and
        // the orbit's swing inside the fringe, g^2 y^3 / (6 lambda)
        const double b = std::abs(k);
        const double tol = 1e-12 +
                           4 * (1 + a * gamma) * b * amp * (slope * slope + b * amp * slope + b * b * amp * amp) +
                           4 * (1 + a * gamma) * b * b * K * (amp * (slope + b * amp + b * K) + K * slope) +
                           (1 + a * gamma) * b * b * amp * amp * amp / (6 * K);
        for (const auto& [type, type_name] : types) {
          if ((type == soft_edge_only || type == sad_full) && fc.e != 0) continue;
          e.value[fringe_type] = type;
          twin.value[fringe_type] = type;
          for (const int method : {kesp_standard, runge_kutta, time_runge_kutta, taylor, symp_lie_vok}) {
            if (!valid_tracking_method(e, species(), method)) continue;
            SCOPED_TRACE(std::string(fc.reversed ? "--" : "") + fc.face + " " + type_name + " fint " + std::to_string(gap[0]) + " hgap " +
                         std::to_string(gap[1]) + " by " + std::string(tracking_method_name[method]) + " from (" +
                         std::to_string(st[0]) + ", " + std::to_string(st[1]) + ", " + std::to_string(st[2]) + ", " +
                         std::to_string(st[3]) + ", " + std::to_string(st[4]) + ")");
            const vec3 got = face_turn(e, twin, method, start, fc.exit);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
          }
        }
      }
    }
    for (ele_struct* el : {&e, &twin}) {
      el->value[ix_fint] = 0;
      el->value[ix_hgap] = 0;
      el->value[fringe_type] = linear_edge;
    }
  }
}

}  // namespace
