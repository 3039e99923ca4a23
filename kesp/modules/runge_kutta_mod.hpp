#pragma once
// Runge-Kutta integration through the field of an element with the body
// position s as the independent variable: the equations of motion, one
// Cash-Karp 5(4) step, the error-controlled step, and the driver through a
// whole element with edge kicks, aperture tests and the wall-crossing search.
//
// None of these is reentrant: work vectors live in module storage and the
// driver shares its variables with its root-search function.

#include <algorithm>
#include <array>
#include <cmath>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

struct track_struct;
struct fringe_edge_info_struct;

// Shared by the drivers in s and in time.
struct runge_kutta_common_struct {
  int num_steps_done = 0;               // pass of the step loop in the current element
  bool calc_field_derivatives = false;  // handed to the field routine; the library never sets it
};
inline runge_kutta_common_struct runge_kutta_com;

// d/ds of x, px, y, py, z, pz, t and the spin rotation vector (x, y, s):
// 1, 1/m, 1, 1/m, 1, 1/m, s/m, rad/m.
using rk_vector_t = std::array<double, 10>;

// Derivatives at body position s_rel (m from the entrance) for the particle
// orbit in the body frame. err_flag: the field routine failed or the
// transverse velocity is within 1e-8 of the total; dr_ds is then untouched.
void kick_vector_calc(ele_struct& ele, const lat_param_struct& param, double s_rel, const coord_struct& orbit,
                      rk_vector_t& dr_ds, bool& err_flag, bool print_err = true);

// One Cash-Karp step of signed length h from orb_start at body position s.
// orb_end receives vec, t, beta (when pz changed) and the spin (when
// tracked); its other fields stay as the caller set them. r_err is the
// difference of the fifth- and fourth-order results. On a failed stage
// orb_end, r_err and (at the first stage) dr_ds are untouched.
void rk_step1(ele_struct& ele, const lat_param_struct& param, const coord_struct& orb_start, rk_vector_t& dr_ds,
              double s, double h, coord_struct& orb_end, rk_vector_t& r_err, bool& err_flag, bool print_err = true);

// One error-controlled step from orb at body position s, first tried with
// h_try; ds12 is the length of the whole integration. On success orb and s
// advance by h_did and h_next is the proposed next step. A step that cannot
// be completed marks orb lost and sets err_flag. With make_matrix, *mat6 is
// multiplied from the left by the step's Jacobian (central differences of
// the same step with kesp_com.d_orb).
void rk_adaptive_step(ele_struct& ele, const lat_param_struct& param, coord_struct& orb, double& s, double h_try,
                      double ds12, double& h_did, double& h_next, bool& err_flag, mat6_t* mat6 = nullptr,
                      bool make_matrix = false);

// Carries orbit (body frame, s-based) from body position s1 to s2 through
// the element's field, with the hard-edge kicks on the way. err_flag: the
// tracking was abandoned (a failed step, or a loss at the aperture on the
// first step); a particle stopped at a wall or marked lost on the way comes
// back with err_flag false.
void odeint_kesp(coord_struct& orbit, ele_struct& ele, const lat_param_struct& param, double s1, double s2,
                 bool& err_flag, track_struct* track = nullptr, mat6_t* mat6 = nullptr, bool make_matrix = false);

// What the integrators in s and in time share.
namespace rk_detail {

// An empty edge record for one driver call. The records are kept from call
// to call, one per nesting level (a hook may track another element), so that
// a warm track allocates nothing.
class fringe_info_lease {
public:
  fringe_info_lease();
  ~fringe_info_lease();
  fringe_info_lease(const fringe_info_lease&) = delete;
  fringe_info_lease& operator=(const fringe_info_lease&) = delete;
  fringe_edge_info_struct& info;
};

// Cash-Karp embedded 5(4) tableau (Cash and Karp 1990): stage positions c,
// stage coefficients a, fifth-order weights b and the differences b - b* to
// the fourth-order weights.
inline constexpr std::array<double, 6> ck_c = {0.0, 1.0 / 5.0, 3.0 / 10.0, 3.0 / 5.0, 1.0, 7.0 / 8.0};
inline constexpr std::array<std::array<double, 5>, 6> ck_a = {{
    {0, 0, 0, 0, 0},
    {1.0 / 5.0, 0, 0, 0, 0},
    {3.0 / 40.0, 9.0 / 40.0, 0, 0, 0},
    {3.0 / 10.0, -9.0 / 10.0, 6.0 / 5.0, 0, 0},
    {-11.0 / 54.0, 5.0 / 2.0, -70.0 / 27.0, 35.0 / 27.0, 0},
    {1631.0 / 55296.0, 175.0 / 512.0, 575.0 / 13824.0, 44275.0 / 110592.0, 253.0 / 4096.0},
}};
inline constexpr std::array<double, 6> ck_b = {37.0 / 378.0, 0.0, 250.0 / 621.0, 125.0 / 594.0, 0.0, 512.0 / 1771.0};
inline constexpr std::array<double, 6> ck_db = {
    37.0 / 378.0 - 2825.0 / 27648.0,   0.0, 250.0 / 621.0 - 18575.0 / 48384.0,
    125.0 / 594.0 - 13525.0 / 55296.0, -277.0 / 14336.0, 512.0 / 1771.0 - 0.25};

// Root of f on [x1, x2] to the absolute tolerance tol by Brent's method, the
// iteration of numerical::zbrent, but reporting instead of stopping: ok is
// false when the ends do not bracket a root, after 100 iterations, or when f
// sets its failure flag (f(x, failed) -> value).
template <class F>
double zbrent_status(F&& f, double x1, double x2, double tol, bool& ok) {
  constexpr int itmax = 100;
  constexpr double two_eps = 4.440892098500626e-16;
  ok = false;
  bool failed = false;
  double a = x1, b = x2;
  double fa = f(a, failed);
  if (failed) return b;
  double fb = f(b, failed);
  if (failed) return b;
  if ((fa > 0 && fb > 0) || (fa < 0 && fb < 0)) return b;
  double c = b, fc = fb, d = 0, e = 0;
  for (int iter = 1; iter <= itmax; ++iter) {
    if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
    if (std::abs(fc) < std::abs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 = two_eps * std::abs(b) + 0.5 * tol;
    const double xm = 0.5 * (c - b);
    if (std::abs(xm) <= tol1 || fb == 0) {
      ok = true;
      return b;
    }
    if (std::abs(e) >= tol1 && std::abs(fa) > std::abs(fb)) {
      const double s = fb / fa;
      double p, q;
      if (a == c) {
        p = 2 * xm * s;
        q = 1 - s;
      } else {
        const double qq = fa / fc, r = fb / fc;
        p = s * (2 * xm * qq * (qq - r) - (b - a) * (r - 1));
        q = (s - 1) * (qq - 1) * (r - 1);
      }
      if (p > 0) q = -q;
      p = std::abs(p);
      if (2 * p < std::min(3 * xm * q - std::abs(tol1 * q), std::abs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    b += std::abs(d) > tol1 ? d : (xm >= 0 ? std::abs(tol1) : -std::abs(tol1));
    fb = f(b, failed);
    if (failed) return b;
  }
  return b;
}

}  // namespace rk_detail

}  // namespace kesp
