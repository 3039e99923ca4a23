#pragma once
// Runge-Kutta integration through the field of an element with the body
// position s as the independent variable: the equations of motion, one
// Cash-Karp 5(4) step, the error-controlled step, and the driver through a
// whole element with edge kicks, aperture tests and the wall-crossing search.
//
// None of these is reentrant: work vectors live in module storage and the
// driver shares its variables with its root-search function.

#include <array>
#include <cmath>

#include "kesp/modules/kesp_struct.hpp"
#include "numerical/zbrent.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"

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

// Whether the faces turn the spin: in the standard field and in a map's
// (the step onto its potential).
bool edge_turns_spin(const ele_struct& ele);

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

// The spin carried through one Cash-Karp step of length h by dS = Omega x S,
// in the orbit's own stages: omega holds the stages' derivative vectors,
// whose components first .. first + 2 are Omega at that stage (the orbit
// does not depend on the spin, so its stages are the coupled system's).
// The spin follows the orbit's fifth order and is brought back to its
// length at the end; spin_err receives the embedded fourth-order difference.
sim_utils::vec3_t rk_spin_step(const std::array<std::array<double, 10>, 6>& omega, std::size_t first, double h,
                               const sim_utils::vec3_t& spin, sim_utils::vec3_t& spin_err);

// Root of f on [x1, x2] to the absolute tolerance tol by numerical::zbrent,
// for a function that re-takes an integration step and so can fail
// (f(x, failed) -> value): ok is false, and nothing stops, when the ends do
// not bracket a root or when f sets its failure flag or gives a value that
// is not finite (a particle far off: Brent's method would never settle on
// it). More than 100 iterations on finite values stop the program, as
// zbrent does.
template <class F>
double zbrent_status(F&& f, double x1, double x2, double tol, bool& ok) {
  ok = false;
  struct search_t {
    F& f;
    double f1 = 0, f2 = 0;
    int n_call = 0;
    bool failed = false;
  } st{f};
  st.f1 = f(x1, st.failed);
  if (st.failed || !std::isfinite(st.f1)) return x2;
  st.f2 = f(x2, st.failed);
  if (st.failed || !std::isfinite(st.f2)) return x2;
  if ((st.f1 > 0 && st.f2 > 0) || (st.f1 < 0 && st.f2 < 0)) return x2;
  // zbrent asks for the two ends first: they are known already. A failed
  // value reads as a root, which ends the search there. One captured
  // reference keeps std::function off the heap.
  const double root = numerical::zbrent(
      [&st](double x) {
        switch (st.n_call++) {
          case 0: return st.f1;
          case 1: return st.f2;
          default: {
            if (st.failed) return 0.0;
            const double v = st.f(x, st.failed);
            if (!std::isfinite(v)) st.failed = true;
            return st.failed ? 0.0 : v;
          }
        }
      },
      x1, x2, tol);
  ok = !st.failed;
  return root;
}

}  // namespace rk_detail

}  // namespace kesp
