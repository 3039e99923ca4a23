// A bend's gradient at a face with edge angle e kicks, to second order and
// in the hard-edge limit, by
//   px - i py += c_d (K + i A) tan e (x + i y)^2 / (1 + pz)
// at either face, K the normal gradient (k1 with the b1 multipole per
// length), A the skew one (the a1 multipole per length), B_y + i B_x =
// (K + i A)(x + i y). The field is the one whose midplane field rises as the
// body's along the face's normal n, F(n), made whole off the midplane by
// div B = curl B = 0: the potential
//   F (K x y + A (x^2 - y^2) / 2) + F' sin e (K y^3 / 3 + A (x^3 + 3 x y^2) / 6)
//   + F'' (...), the F' term the one div B asks for once the face is turned.
// Maxwell alone leaves a harmonic cubic times F' free, an end field of the
// next order that a magnet's ends may have: with the potential's midplane
// value (not the field's) rising as the body's, the skew kick is 3/2 of the
// above. The normal part above is the second-order face's K term as it
// stood; the skew part, left out before, is its rotation by the field's
// phase. First test: the limit by a refined integration (GSL rk8pd) through
// a tanh rise of shrinking length. Second: every face model and method that
// takes the normal part takes the skew part, against the closed form. Third:
// each face of a curved bend, orbit and spin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

using namespace kesp;

namespace {

// --- the soft, turned face, integrated ---

struct soft_face {
  double K, A, e, lambda;
  bool soft = true;  // false: the hard-edge body from z = 0 on
};

// B over B rho at (x, y, z): the face's potential above through F''
// (div B then leaves terms of third order times F''').
std::array<double, 3> field_at(const soft_face& f, double x, double y, double z) {
  const double K = f.K, A = f.A;
  if (!f.soft) {
    if (z < 0) return {0, 0, 0};
    return {K * y + A * x, K * x - A * y, 0};
  }
  const double s = std::sin(f.e), c = std::cos(f.e), L = f.lambda;
  const double n = z * c - x * s, T = std::tanh(n / L), S = 1 - T * T;
  const double F[4] = {(1 + T) / 2, S / (2 * L), -T * S / (L * L), -S * (1 - 3 * T * T) / (L * L * L)};
  // P_k and their x and y derivatives: psi = sum F^(k)(n) P_k(x, y)
  const double r2 = x * x + y * y;
  const double P[3] = {K * x * y + A * (x * x - y * y) / 2, s * (K * y * y * y / 3 + A * (x * x * x + 3 * x * y * y) / 6),
                       -K * x * y * r2 / 12 - A * (x * x * x * x - y * y * y * y) / 24 + s * s * A * r2 * r2 / 16};
  const double Px[3] = {K * y + A * x, s * A * (x * x + y * y) / 2,
                        -K * y * (3 * x * x + y * y) / 12 - A * x * x * x / 6 + s * s * A * r2 * x / 4};
  const double Py[3] = {K * x - A * y, s * (K * y * y + A * x * y),
                        -K * x * (x * x + 3 * y * y) / 12 + A * y * y * y / 6 + s * s * A * r2 * y / 4};
  std::array<double, 3> b{0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    b[0] += F[k] * Px[k] - s * F[k + 1] * P[k];
    b[1] += F[k] * Py[k];
    b[2] += c * F[k + 1] * P[k];
  }
  return b;
}

// (x, y, x', y') along z, a particle of unit charge and the reference momentum.
int rhs(double z, const double u[], double du[], void* params) {
  const soft_face& f = *static_cast<const soft_face*>(params);
  const auto [bx, by, bz] = field_at(f, u[0], u[1], z);
  const double xp = u[2], yp = u[3], h = std::sqrt(1 + xp * xp + yp * yp);
  du[0] = xp;
  du[1] = yp;
  du[2] = h * (xp * yp * bx - (1 + xp * xp) * by + yp * bz);
  du[3] = h * ((1 + yp * yp) * bx - xp * yp * by - xp * bz);
  return GSL_SUCCESS;
}

void integrate(const soft_face& f, std::array<double, 4>& u, double z0, double z1) {
  gsl_odeiv2_system sys{rhs, nullptr, 4, const_cast<soft_face*>(&f)};
  gsl_odeiv2_driver* d =
      gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, (z1 > z0 ? 1 : -1) * 1e-5, 1e-20, 1e-14);
  gsl_odeiv2_driver_set_hmax(d, f.lambda / 4);
  double z = z0;
  const int status = gsl_odeiv2_driver_apply(d, &z, z1, u.data());
  gsl_odeiv2_driver_free(d);
  ASSERT_EQ(status, GSL_SUCCESS);
}

// The face's map at (x, y), slopes 0: through the soft face from well before
// it to well past it, then back through the hard-edge body to z = 0.
std::array<double, 4> face_map(soft_face f, double x, double y) {
  const double z_far = 30 * f.lambda + 2 * std::abs(x * std::tan(f.e));
  std::array<double, 4> u{x, y, 0, 0};
  integrate(f, u, -z_far, z_far);
  f.soft = false;
  integrate(f, u, z_far, 0);
  return u;
}

// The second-order part of the slopes' change: the even part over +-(x, y).
std::array<double, 2> second_order_kick(const soft_face& f, double x, double y) {
  const std::array<double, 4> p = face_map(f, x, y), m = face_map(f, -x, -y);
  return {(p[2] + m[2]) / 2, (p[3] + m[3]) / 2};
}

std::array<double, 2> closed_form(double K, double A, double t, double x, double y, double c_d = 1, double pz = 0) {
  const double u = c_d * t / (1 + pz);
  return {u * (K * (x * x - y * y) - 2 * A * x * y), u * (-2 * K * x * y - A * (x * x - y * y))};
}

// The soft face's second order falls on the closed form as lambda^2 (the
// next order, the fringe's extent against the gradient's): its distance at
// the shortest fringe is a third of its change from the fringe twice as
// long, and must be within that change. The potential's-midplane model's
// 3/2 would be a third of the skew term away.
TEST(BendSkewGradientFace, TheSoftFaceTendsToTheClosedForm) {
  struct row {
    double K, A, e;
  };
  for (const row& r : {row{0.3, 0, 0.1}, row{0, 0.5, 0.1}, row{0, 0.5, -0.2}, row{0.2, -0.4, 0.2}}) {
    for (const std::array<double, 2>& at : {std::array<double, 2>{1e-4, 0.4e-4}, std::array<double, 2>{-0.3e-4, 1e-4}}) {
      SCOPED_TRACE("K " + std::to_string(r.K) + " A " + std::to_string(r.A) + " e " + std::to_string(r.e) + " at " +
                   std::to_string(at[0]) + " " + std::to_string(at[1]));
      const std::array<double, 2> want = closed_form(r.K, r.A, std::tan(r.e), at[0], at[1]);
      const std::array<double, 2> longer = second_order_kick({r.K, r.A, r.e, 4e-3}, at[0], at[1]);
      const std::array<double, 2> got = second_order_kick({r.K, r.A, r.e, 2e-3}, at[0], at[1]);
      for (int i = 0; i < 2; ++i) {
        const double change = std::abs(got[i] - longer[i]);
        // and the integration's own tolerance, 1e-14 of the orbit
        EXPECT_NEAR(got[i], want[i], change + 1e-18) << "slope " << i;
        EXPECT_LT(change, 1e-5 * std::abs(want[i]) + 1e-19) << "slope " << i;
      }
    }
  }
}

// --- every face model and method ---

// Straight bends (no dipole field, so the face's second order is the
// gradient's alone) with a face at one end: S* met at the entrance, X* at
// the exit, R* reversed (met first at its exit face, the field flipped).
// Each has its twin without edge angle (*0). Skew a1, normal k1 with a1 (a
// turned gradient), for each fringe type whose faces carry the gradient.
constexpr const char* lattice = R"(
SA: sbend, l = 0.5, angle = 0, e1 = 0.1, a1 = 0.25, scale_multipoles = F, fringe_type = basic_bend,
  fringe_at = entrance_end
SA0: SA, e1 = 0
ST: SA, k1 = 0.24, a1 = -0.16
ST0: ST, e1 = 0
XA: sbend, l = 0.5, angle = 0, e2 = -0.15, a1 = 0.25, scale_multipoles = F, fringe_type = basic_bend,
  fringe_at = exit_end
XA0: XA, e2 = 0
RA: XA
RA0: XA0
SN: SA, e1 = -0.2
SN0: SN, e1 = 0
XP: XA, e2 = 0.12, fringe_type = hard_edge_only
XP0: XP, e2 = 0
SAH: SA, fringe_type = hard_edge_only
SAH0: SAH, e1 = 0
SAS: SA, fringe_type = sad_full
SAS0: SAS, e1 = 0
SAF: SA, fringe_type = full
SAF0: SAF, e1 = 0
SAFH: SAF, higher_order_fringe_type = full
SAFH0: SAFH, e1 = 0
XAF: XA, fringe_type = full
XAF0: XAF, e2 = 0
RAF: XAF
RAF0: XAF0
STF: ST, fringe_type = full, higher_order_fringe_type = full
STF0: STF, e1 = 0
STN: ST, fringe_type = full
STN0: STN, e1 = 0
XTN: XAF, k1 = 0.24, a1 = -0.16
XTN0: XTN, e2 = 0
RTN: XTN
RTN0: XTN0
L: line = (SA, SA0, ST, ST0, XA, XA0, --RA, --RA0, SN, SN0, XP, XP0, SAH, SAH0, SAS, SAS0, SAF, SAF0, SAFH, SAFH0,
  XAF, XAF0, --RAF, --RAF0, STF, STF0, STN, STN0, XTN, XTN0, --RTN, --RTN0)
use, L
)";

class SkewFaceMethods : public single_elements::fixture<SkewFaceMethods> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "bend_skew_gradient_face";
};

// The full face takes the closed form with or without the gradient's hard
// fringe (higher_order_fringe_type): that fringe is of third order. Before,
// without it, the face kept the library's wedge coefficients alone, which
// leave the fringe at the face's slope its share: px a quarter over in x^2,
// 1.5 K x y in py.
TEST_F(SkewFaceMethods, EveryMethodTakesTheClosedForm) {
  struct row {
    const char* name;
    const char* twin;
    int orientation;
    bool at_exit;
  };
  for (const row& r : {row{"SA", "SA0", 1, false}, row{"ST", "ST0", 1, false}, row{"XA", "XA0", 1, true},
                       row{"RA", "RA0", -1, false}, row{"SN", "SN0", 1, false}, row{"XP", "XP0", 1, true},
                       row{"SAH", "SAH0", 1, false}, row{"SAS", "SAS0", 1, false},
                       row{"SAF", "SAF0", 1, false}, row{"SAFH", "SAFH0", 1, false}, row{"XAF", "XAF0", 1, true},
                       row{"RAF", "RAF0", -1, false}, row{"STF", "STF0", 1, false}, row{"STN", "STN0", 1, false},
                       row{"XTN", "XTN0", 1, true}, row{"RTN", "RTN0", -1, false}}) {
    ele_struct& e = ele_of(r.name, r.orientation);
    ele_struct& twin = ele_of(r.twin, r.orientation);
    const std::array<double, 2> ka = quadrupole_order_fringe(e);
    const double edge = r.at_exit || r.orientation < 0 ? e.value[e2] : e.value[e1];
    const bool full_face = std::lround(e.value[fringe_type]) == full;
    for (int particle : {species(), -species()}) {
      const double c_d = r.orientation * (particle == species() ? 1 : -1);
      for (double pz : {-1e-3, 1e-3}) {
        // the face's kick on the orbit u, as its model takes it
        auto kicked = [&](std::array<double, 6> u) {
          const double t = std::tan(edge);
          const std::array<double, 2> k = closed_form(ka[0], ka[1], t, u[0], u[2], c_d, pz);
          u[1] += k[0];
          u[3] += k[1];
          return u;
        };
        const std::array<double, 6> v{3e-3, 0, -2e-3, 0, 0, pz};
        const std::array<double, 6> w{-3e-3, 0, 2e-3, 0, 0, pz};
        // the second-order part: the mean over +-(x, y)
        auto even = [&](int method, bool twin_kicked) {
          std::array<double, 4> m{};
          for (const std::array<double, 6>& u : {v, w}) {
            coord_struct o;
            if (!twin_kicked) o = track(e, method, u, {0, 0, 0}, particle);
            else if (r.at_exit) {
              o = track(twin, method, u, {0, 0, 0}, particle);
              o.vec = kicked(o.vec);
            } else {
              o = track(twin, method, kicked(u), {0, 0, 0}, particle);
            }
            EXPECT_EQ(o.state, alive);
            for (int i = 0; i < 4; ++i) m[i] += o.vec[i] / 2;
          }
          return m;
        };
        const std::array<double, 4> slv = even(symp_lie_vok, false), slv_twin = even(symp_lie_vok, true);
        const std::array<double, 4> std_twin = even(kesp_standard, true);
        const double r2 = v[0] * v[0] + v[2] * v[2];
        for (int method : {kesp_standard, runge_kutta, time_runge_kutta, taylor, symp_lie_vok, symp_map, mad}) {
          ASSERT_TRUE(valid_tracking_method(e, particle, method));
          SCOPED_TRACE(std::string(r.name) + (particle == species() ? " mu+" : " mu-") + " pz " +
                       std::to_string(pz) + " by method " + std::to_string(method));
          const std::array<double, 4> got = even(method, false), want = even(method, true);
          for (int i = 0; i < 4; ++i) {
            // rounding; the library's full face takes e for tan e in its
            // wedge and the slope sin e in its fringe: the next order, e^3
            double tol = 1e-15 + (full_face ? std::hypot(ka[0], ka[1]) * std::pow(std::abs(edge), 3) * r2 : 0);
            // a map's truncation, its distance from the integrator it is made by
            if (method == taylor || method == symp_map)
              tol += std::abs(got[i] - slv[i]) + std::abs(want[i] - slv_twin[i]);
            // mad's map is of second order: the kick meets its body's
            // missing third order, within four times the twin's distance
            // from the standard's
            if (method == mad) tol += 4 * std::abs(want[i] - std_twin[i]);
            EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
          }
        }
      }
    }
  }
}

// --- the faces of a curved bend, orbit and spin ---

// The same with the bend's dipole, at each face alone: the part odd in the
// skew gradient (or the normal one, last rows) and even in (x, y) is that
// part of the closed form, the
// dipole's face and its products with the gradient's being even in A or of
// fourth order (g A r^4, 1e-11 here). The spin turns with it, the face's
// integrated field being the kick's: (1 + a gamma) times the orbit's turn
// across the velocity, and about s by -(1 + a) s' c_d (K x y + A (x^2 - y^2) / 2)
// / (1 + pz), s' = +1 at the face met first: the gradient's part of the
// body's potential along the fringe's normal.
constexpr const char* curved_lattice = R"(
BA: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.15, a1 = 0.3, scale_multipoles = F,
  fringe_type = basic_bend
BM: BA, a1 = -0.3
BAH: BA, fringe_type = hard_edge_only
BMH: BM, fringe_type = hard_edge_only
BAF: BA, fringe_type = full, higher_order_fringe_type = full
BMF: BM, fringe_type = full, higher_order_fringe_type = full
BT: BA, k1 = 0.2, a1 = 0.25, e1 = -0.12, e2 = 0.2
BTM: BT, a1 = -0.25
RBA: BA
RBM: BM
RBF: BAF
RBMF: BMF
BK: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.15, k1 = 0.2, fringe_type = basic_bend
BKM: BK, k1 = -0.2
RBK: BK
RBKM: BKM
T_RBA: sbend, l = 1.46, angle = -0.205, e1 = -0.15, e2 = 0.1, a1 = -0.3, scale_multipoles = F,
  fringe_type = basic_bend
T_RBF: T_RBA, fringe_type = full, higher_order_fringe_type = full
T_RBK: sbend, l = 1.46, angle = -0.205, e1 = -0.15, e2 = 0.1, k1 = -0.2, fringe_type = basic_bend
L: line = (BA, BM, BAH, BMH, BAF, BMF, BT, BTM, --RBA, --RBM, --RBF, --RBMF, BK, BKM, --RBK, --RBKM,
  T_RBA, T_RBF, T_RBK)
use, L
)";

class SkewFaceCurved : public single_elements::fixture<SkewFaceCurved> {
 public:
  static constexpr const char* lattice_text = curved_lattice;
  static constexpr const char* folder = "bend_skew_gradient_face_curved";
};

TEST_F(SkewFaceCurved, EachFaceTakesTheSkewPartOrbitAndSpin) {
  struct row {
    const char* plus;
    const char* minus;
    int orientation;
  };
  const double a_mu = sim_utils::anomalous_moment_of(species());
  for (const row& r :
       {row{"BA", "BM", 1}, row{"BAH", "BMH", 1}, row{"BAF", "BMF", 1}, row{"BT", "BTM", 1}, row{"BK", "BKM", 1}}) {
    ele_struct& ep = ele_of(r.plus, r.orientation);
    ele_struct& em = ele_of(r.minus, r.orientation);
    // the part that changes sign between the two
    const double K = (quadrupole_order_fringe(ep)[0] - quadrupole_order_fringe(em)[0]) / 2;
    const double A = (quadrupole_order_fringe(ep)[1] - quadrupole_order_fringe(em)[1]) / 2;
    ASSERT_NE(std::abs(K) + std::abs(A), 0);
    const bool full_face = std::lround(ep.value[fringe_type]) == full;
    const double a_gamma = a_gamma_at(ep);
    for (int particle_at : {entering_edge, leaving_edge}) {
      // the physical face the particle meets
      const bool at_entrance = (particle_at == entering_edge) == (r.orientation > 0);
      const double edge = at_entrance ? ep.value[e1] : ep.value[e2];
      const double first = particle_at == entering_edge ? 1 : -1;
      for (int particle : {species(), -species()}) {
        const double c_d = r.orientation * (particle == species() ? 1 : -1);
        for (double pz : {-1e-3, 1e-3}) {
          const std::array<double, 6> v{3e-3, 0, -2e-3, 0, 0, pz};
          for (const std::array<double, 3>& spin : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{1, 0, 0}}) {
            SCOPED_TRACE(std::string(r.plus) + (particle_at == entering_edge ? " entering" : " leaving") +
                         (particle == species() ? " mu+" : " mu-") + " pz " + std::to_string(pz) + " spin " +
                         std::to_string(spin[0]));
            std::array<double, 4> d{};
            std::array<double, 3> ds{};
            for (double sign_v : {1.0, -1.0}) {
              for (double sign_a : {1.0, -1.0}) {
                ele_struct& e = sign_a > 0 ? ep : em;
                std::array<double, 6> u = v;
                u[0] *= sign_v;
                u[2] *= sign_v;
                coord_struct o;
                init_coord(o, u, &e, particle_at == entering_edge ? upstream_end : downstream_end, particle);
                o.spin = spin;
                bend_edge_kick(e, param(), particle_at, o, nullptr, false, true);
                ASSERT_EQ(o.state, alive);
                for (int i = 0; i < 4; ++i) d[i] += sign_a * (o.vec[i] - u[i]) / 4;
                for (int i = 0; i < 3; ++i) ds[i] += sign_a * (o.spin[i] - spin[i]) / 4;
              }
            }
            const std::array<double, 2> k = closed_form(K, A, std::tan(edge), v[0], v[2], c_d, pz);
            const double next = 1e-11 + (full_face ? std::abs(A) * std::pow(std::abs(edge), 3) * 1.3e-5 : 0);
            EXPECT_NEAR(d[0], 0, next);
            EXPECT_NEAR(d[1], k[0], next);
            EXPECT_NEAR(d[2], 0, next);
            EXPECT_NEAR(d[3], k[1], next);
            // across the velocity, the turn of the velocity: the kick over 1 + pz
            const double across = (1 + a_gamma) / (1 + pz);
            const std::array<double, 3> turn{-across * k[1], across * k[0],
                                             -(1 + a_mu) * first * c_d *
                                                 (K * v[0] * v[2] + A * (v[0] * v[0] - v[2] * v[2]) / 2) / (1 + pz)};
            const std::array<double, 3> want{turn[1] * spin[2] - turn[2] * spin[1], turn[2] * spin[0] - turn[0] * spin[2],
                                             turn[0] * spin[1] - turn[1] * spin[0]};
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(ds[i], want[i], 1e-10 + (1 + a_gamma) * next) << "spin " << i;
          }
        }
      }
    }
  }
}

// A reversed bend is its forward twin (angle and gradients of the other
// sign, the faces swapped), orbit and spin, with its skew faces too.
TEST_F(SkewFaceCurved, AReversedBendIsItsForwardTwin) {
  struct row {
    const char* reversed;
    const char* twin;
  };
  for (const row& r : {row{"RBA", "T_RBA"}, row{"RBF", "T_RBF"}, row{"RBK", "T_RBK"}}) {
    ele_struct& rev = ele_of(r.reversed, -1);
    ele_struct& twin = ele_of(r.twin, 1);
    for (int method : {kesp_standard, runge_kutta, time_runge_kutta, taylor, symp_lie_vok, symp_map, mad}) {
      for (double pz : {-1e-3, 1e-3}) {
        const std::array<double, 6> v{3e-3, 1e-4, -2e-3, -5e-5, 0, pz};
        for (const std::array<double, 3>& spin : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{1, 0, 0}}) {
          SCOPED_TRACE(std::string("--") + r.reversed + " by method " + std::to_string(method) + " pz " +
                       std::to_string(pz) + " spin " + std::to_string(spin[0]));
          const coord_struct a = track_by(rev, method, v, spin), b = track_by(twin, method, v, spin);
          ASSERT_EQ(a.state, alive);
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-13) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.spin[i], b.spin[i], 1e-12) << "spin " << i;
        }
      }
    }
  }
}

}  // namespace
