// Exact face maps of the "Full" bend fringe: frame rotation, field wedge and
// hard-edge dipole fringe in vok coordinates, closed form (no iteration, no
// expansion in the momentum deviation). The maps are templates on the number
// type so that the Jacobian is the exact derivative of the very same formulas.

#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/fringe_dual.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace kesp {

using fringe_detail::dual6;
using fringe_detail::value_of;

namespace {

// 1e-10 as held in single precision.
constexpr double pz_floor = 1.000000013351432e-10;

template <class T>
struct long_terms {
  T p2;  // (total momentum / p0)^2
  T e;   // total energy / (p0 c)
};

template <class T>
long_terms<T> longitudinal(const std::array<T, 6>& X, double beta0) {
  const T& x5 = X[4];
  return {1 + 2 * x5 / beta0 + x5 * x5, x5 + 1 / beta0};
}

// Returns false (X untouched) when the particle cannot be mapped.
template <class T>
bool rot_xz(double a, std::array<T, 6>& X, double beta0) {
  using std::sqrt;
  const auto [p2, e] = longitudinal(X, beta0);
  const T pz2 = p2 - X[1] * X[1] - X[3] * X[3];
  if (value_of(pz2) < 0) return false;
  const T pz = sqrt(pz2);
  const double ta = std::tan(a), ca = std::cos(a), sa = std::sin(a);
  const T ptt = 1 - ta * X[1] / pz;
  const double den = value_of(ptt) * ca;
  // A particle moving along the rotated face has no crossing point.
  if (value_of(ptt) == 0 || den == 0 || !std::isfinite(den)) return false;
  const T x = X[0];
  X[0] = x / (ca * ptt);
  X[1] = X[1] * ca + pz * sa;
  X[2] = X[2] + x * ta * X[3] / (pz * ptt);
  X[5] = X[5] + x * ta * e / (pz * ptt);
  return true;
}

template <class T>
bool wedge(double a, double b, std::array<T, 6>& X, double beta0) {
  using std::asin;
  using std::sqrt;
  if (b == 0) return rot_xz(a, X, beta0);
  const auto [p2, e] = longitudinal(X, beta0);
  const T& x = X[0];
  const T& px = X[1];
  const T& py = X[3];
  const T pz2 = p2 - px * px - py * py;
  if (value_of(pz2) < 0) return false;
  const double ca = std::cos(a), sa = std::sin(a);
  const T pz = sqrt(pz2);
  const T px_new = px * ca + (pz - b * x) * sa;
  const T pt2 = p2 - py * py;
  if (value_of(pt2) < pz_floor) return false;
  const T pzn2 = p2 - px_new * px_new - py * py;
  if (value_of(pzn2) < pz_floor) return false;
  const T pt = sqrt(pt2);
  const T pzn = sqrt(pzn2);
  const T den = pzn + pz * ca - px * sa;
  if (value_of(den) == 0) return false;
  const T x_new = x * ca + (x * px * std::sin(2 * a) + sa * sa * (2 * x * pz - b * x * x)) / den;
  const T s = (a + asin(px / pt) - asin(px_new / pt)) / b;
  X[2] = X[2] + py * s;
  X[5] = X[5] + e * s;
  X[0] = x_new;
  X[1] = px_new;
  return true;
}

template <class T>
bool fringe_dipoler(std::array<T, 6>& X, double B, double beta0, double fint, double hgap) {
  using std::atan;
  using std::cos;
  using std::sqrt;
  using std::tan;
  const auto [p2, e] = longitudinal(X, beta0);
  const T pz2 = p2 - X[1] * X[1] - X[3] * X[3];
  // Only exactly 0 is a stop in the model; a negative value (rounding) would
  // give a NaN, so it stops too.
  if (value_of(pz2) <= 0) return false;
  const T pz = sqrt(pz2);
  const T u1 = X[1] / pz, u2 = X[3] / pz, u3 = pz;
  const T g = 1 + u2 * u2;
  const double K = 2 * B * fint * hgap;
  const T w = 1 + u1 * u1 * (2 + u2 * u2);
  // The fint angle is the particle's curvature B / P times the fringe's
  // extent: K w u3 / P^2, with P^2 = u3^2 h. Taken as K w u3 it grew with P.
  const T h = 1 + u1 * u1 + u2 * u2;
  const T f = K / (u3 * h);
  const T phi = atan(u1 / g) - f * w;
  const T N = g * g + u1 * u1;
  const std::array<T, 3> dphi = {g / N - f * 2 * u1 * ((2 + u2 * u2) - w / h),
                                 -2 * u1 * u2 / N - f * 2 * u2 * (u1 * u1 - w / h), f * w / u3};
  const T cphi = cos(phi);
  const T fac = B / (cphi * cphi);
  const std::array<T, 3> FI = {fac * dphi[0], fac * dphi[1], fac * dphi[2]};
  // D(i, j) = d u_i / d (px, py, X5)_j.
  const T D[3][3] = {{(1 + u1 * u1) / pz, u1 * u2 / pz, -u1 * e / (pz * pz)},
                     {u1 * u2 / pz, (1 + u2 * u2) / pz, -u2 * e / (pz * pz)},
                     {-u1, -u2, e / pz}};
  std::array<T, 3> dPhi;  // d Phi / d (px, py, X5)
  for (int j = 0; j < 3; ++j) dPhi[j] = FI[0] * D[0][j] + FI[1] * D[1][j] + FI[2] * D[2][j];
  const T Phi = B * tan(phi);
  if (!std::isfinite(value_of(Phi))) return false;
  const T y = X[2];
  const T q = 1 - 2 * y * dPhi[1];
  if (value_of(q) < 0) return false;
  const T y_new = 2 * y / (1 + sqrt(q));
  const T half_y2 = y_new * y_new / 2;
  // The soft fringe's third order, over its extent: b^2 y^3 / (18 fint hgap).
  const double fh = fint * hgap;
  const T c3 = fh != 0 ? B * B / (72 * fh * sqrt(p2)) : T(0);
  const T y3 = y_new * y_new * y_new;
  X[3] = X[3] - y_new * Phi - 4 * c3 * y3;
  X[0] = X[0] + half_y2 * dPhi[0];
  X[5] = X[5] - half_y2 * dPhi[2] + c3 * e * y3 * y_new / p2;
  X[2] = y_new;
  return true;
}

// The gradient's field in the wedge between the face and the sector's edge,
// K = k1 e and A = a1 e. Paired with the hard fringe at the face's slope
// (-K (x^2 + y^2) / 4 in px, py += A e y^2 / 2 of the skew part), with the
// library's coefficients: the face then gives c (K + i A) e (x + i y)^2 in
// px - i py, c = (wc2 + 1/2) / 2, as the normal part's coefficients give.
// Without that fringe the coefficients would leave its share out, px a
// quarter over the hard edge's K x^2 tan e: the whole face's kick stands.
template <class T>
bool wedge_gradient(double K, double A, bool paired, std::array<T, 6>& X) {
  const T x = X[0], y = X[2];
  if (!paired) {
    X[1] = X[1] + K * (x * x - y * y) - 2 * A * x * y;
    X[3] = X[3] - 2 * K * x * y - A * (x * x - y * y);
    return true;
  }
  const auto& wc = vok::s_def_kind::wedge_coeff;
  X[1] = X[1] + K * (wc[1] * x * x - wc[2] * y * y / 2);
  X[3] = X[3] - K * wc[2] * x * y;
  if (A != 0) {
    const double c = (wc[2] + 0.5) / 2;
    X[1] = X[1] - 2 * c * A * x * y;
    X[3] = X[3] - A * (c * x * x - (c - 0.5) * y * y);
  }
  return true;
}

// Runs map on X; with make_matrix on seeded coordinates, which carry the
// Jacobian along. X and jac are written only when the map succeeds.
template <class MapD, class MapJ>
void run_map(std::array<double, 6>& X, bool& err_flag, mat6_t* jac, bool make_matrix, MapD map_d, MapJ map_j) {
  err_flag = true;
  if (make_matrix && jac != nullptr) {
    auto Xd = fringe_detail::seed_all(X);
    if (!map_j(Xd)) return;
    fringe_detail::split(Xd, X, *jac);
  } else {
    if (!map_d(X)) return;
  }
  err_flag = false;
}

}  // namespace

void vok_rot_xz(double angle, std::array<double, 6>& X, double beta0, bool& err_flag, mat6_t* jac,
                bool make_matrix) {
  run_map(
      X, err_flag, jac, make_matrix, [&](std::array<double, 6>& v) { return rot_xz(angle, v, beta0); },
      [&](std::array<dual6, 6>& v) { return rot_xz(angle, v, beta0); });
}

void vok_wedger(double angle, double b_field, double beta0, std::array<double, 6>& X, bool& err_flag, mat6_t* jac,
                bool make_matrix) {
  run_map(
      X, err_flag, jac, make_matrix, [&](std::array<double, 6>& v) { return wedge(angle, b_field, v, beta0); },
      [&](std::array<dual6, 6>& v) { return wedge(angle, b_field, v, beta0); });
}

void vok_fringe_dipoler(std::array<double, 6>& X, double k0, double beta0, double fint, double hgap, int particle_at,
                        bool& err_flag, mat6_t* jac, bool make_matrix) {
  err_flag = true;
  double B = 0;
  if (particle_at == entering_edge) {
    B = k0;
  } else if (particle_at == leaving_edge) {
    B = -k0;
  } else {
    sim_utils::out_io(sim_utils::s_fatal, "vok_fringe_dipoler", "INVALID PARTICLE_AT");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  }
  run_map(
      X, err_flag, jac, make_matrix,
      [&](std::array<double, 6>& v) { return fringe_dipoler(v, B, beta0, fint, hgap); },
      [&](std::array<dual6, 6>& v) { return fringe_dipoler(v, B, beta0, fint, hgap); });
}

void vok_wedge_gradient(double K, double A, bool paired, std::array<double, 6>& X, bool& err_flag, mat6_t* jac,
                        bool make_matrix) {
  run_map(
      X, err_flag, jac, make_matrix, [&](std::array<double, 6>& v) { return wedge_gradient(K, A, paired, v); },
      [&](std::array<dual6, 6>& v) { return wedge_gradient(K, A, paired, v); });
}

void exact_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                          mat6_t* mat6, bool make_matrix) {
  const bool with_mat = make_matrix && mat6 != nullptr;
  const double beta0 = ele.value[p0c] / ele.value[e_tot];
  // Scaled as the other bend models are: a particle of another charge or
  // moving the other way through the field feels it with that sign.
  const double c_d = ele.orientation * orb.direction * rel_tracking_charge_to_mass(orb, param);
  const double k0 = ele.is_on ? bend_face_dipole(ele) * c_d : 0.0;

  std::array<double, 6> X;
  mat6_t mat6_int;
  vec_kesp_to_vok(orb.vec, beta0, X, with_mat ? &mat6_int : nullptr);
  if (with_mat) fringe_detail::mat6_left_mul(mat6_int, *mat6);

  const int end = physical_ele_end(particle_at, orb.direction, ele.orientation);
  double e, fint_v, hgap_v;
  if (end == entrance_end) {
    e = ele.value[e1], fint_v = ele.value[fint], hgap_v = ele.value[hgap];
  } else {
    e = ele.value[e2], fint_v = ele.value[fintx], hgap_v = ele.value[hgapx];
  }
  const double x6_before = X[5];

  // The wedge takes the gradient of the whole field, the bend's own b1
  // multipoles with k1, as the Taylor library's face does, and the skew a1.
  const std::array<double, 2> grad = ele.is_on ? quadrupole_order_fringe(ele) : std::array<double, 2>{0, 0};
  const double kq = c_d * grad[0] * e, ka = c_d * grad[1] * e;
  const bool paired = hard_multipole_fringe_on(ele) || !vok::s_def_kind::mad8_wedge;

  bool err = false;
  auto stage_done = [&]() {
    if (err) {
      orb.state = lost_z_aperture;
      return false;
    }
    if (with_mat) fringe_detail::mat6_left_mul(mat6_int, *mat6);
    return true;
  };
  // The multipoles' hard fringe lies on the face: taken in its frame; then
  // the gradient's wedge.
  auto multipole_stage = [&]() {
    coord_struct at_face = orb;
    int state = alive;
    vec_vok_to_kesp(X, beta0, at_face.vec, with_mat ? &mat6_int : nullptr, &state);
    if (state != alive) {
      orb.state = lost_z_aperture;
      return false;
    }
    if (with_mat) fringe_detail::mat6_left_mul(mat6_int, *mat6);
    hard_multipole_edge_kick(ele, param, particle_at, at_face, mat6, make_matrix);
    if (at_face.state != alive) {
      orb.state = at_face.state;
      return false;
    }
    vec_kesp_to_vok(at_face.vec, beta0, X, with_mat ? &mat6_int : nullptr);
    if (with_mat) fringe_detail::mat6_left_mul(mat6_int, *mat6);
    if (kq == 0 && ka == 0) return true;
    vok_wedge_gradient(kq, ka, paired, X, err, &mat6_int, with_mat);
    return stage_done();
  };
  if (particle_at == entering_edge) {
    vok_wedger(e, 0, beta0, X, err, &mat6_int, with_mat);
    if (!stage_done()) return;
    vok_fringe_dipoler(X, k0, beta0, fint_v, hgap_v, particle_at, err, &mat6_int, with_mat);
    if (!stage_done()) return;
    if (!multipole_stage()) return;
    vok_wedger(-e, k0, beta0, X, err, &mat6_int, with_mat);
    if (!stage_done()) return;
  } else if (particle_at == leaving_edge) {
    vok_wedger(-e, k0, beta0, X, err, &mat6_int, with_mat);
    if (!stage_done()) return;
    if (!multipole_stage()) return;
    vok_fringe_dipoler(X, k0, beta0, fint_v, hgap_v, particle_at, err, &mat6_int, with_mat);
    if (!stage_done()) return;
    vok_wedger(e, 0, beta0, X, err, &mat6_int, with_mat);
    if (!stage_done()) return;
  } else if (sim_utils::global_com.stop_on_error) {
    sim_utils::err_exit();
  }

  vec_vok_to_kesp(X, beta0, orb.vec, with_mat ? &mat6_int : nullptr);
  if (with_mat) fringe_detail::mat6_left_mul(mat6_int, *mat6);
  orb.t += (X[5] - x6_before) / sim_utils::c_light;
}

}  // namespace kesp
