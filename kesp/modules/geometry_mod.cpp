#include "kesp/modules/geometry_mod.hpp"

#include <cmath>
#include <numbers>

#include "sim_utils/special_functions/modulo2_mod.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twopi = 2 * std::numbers::pi;

}  // namespace

void floor_angles_to_w_mat(double theta, double phi, double psi, mat3_t* w_mat, mat3_t* inverse_matrix) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double cs = std::cos(psi), ss = std::sin(psi);
  const mat3_t w = {{{ct * cs - st * sp * ss, -ct * ss - st * sp * cs, st * cp},
                     {cp * ss, cp * cs, sp},
                     {-st * cs - ct * sp * ss, st * ss - ct * sp * cs, ct * cp}}};
  if (w_mat) *w_mat = w;
  if (inverse_matrix) *inverse_matrix = mat3_transpose(w);
}

void floor_w_mat_to_angles(const mat3_t& w_mat, double& theta, double& phi, double& psi,
                           const floor_position_struct* ref_floor) {
  const double w11 = w_mat[0][0], w13 = w_mat[0][2];
  const double w21 = w_mat[1][0], w22 = w_mat[1][1], w23 = w_mat[1][2];
  const double w31 = w_mat[2][0], w33 = w_mat[2][2];

  // Vertical local z: theta and psi turn about the same axis, so only their
  // sum or difference is fixed; theta follows the reference.
  if (std::abs(w13) + std::abs(w33) < 1e-12) {
    theta = ref_floor ? ref_floor->theta : 0.0;
    if (w23 > 0) {
      phi = pi / 2;
      psi = std::atan2(-w31, w11) - theta;
    } else {
      phi = -pi / 2;
      psi = std::atan2(w31, w11) + theta;
    }
    return;
  }

  theta = std::atan2(w13, w33);
  phi = std::atan2(w23, std::sqrt(w13 * w13 + w33 * w33));
  psi = std::atan2(w21, w22);

  if (!ref_floor) {
    theta = theta - twopi * std::round(theta / twopi);
    return;
  }

  // (theta + pi, pi - phi, psi + pi) is the same matrix; take whichever lies
  // closer to the reference.
  const double t0 = ref_floor->theta, p0 = ref_floor->phi, s0 = ref_floor->psi;
  const double d1[3] = {sim_utils::modulo2_dp(theta - t0, pi), sim_utils::modulo2_dp(phi - p0, pi),
                        sim_utils::modulo2_dp(psi - s0, pi)};
  const double d2[3] = {sim_utils::modulo2_dp(theta + pi - t0, pi), sim_utils::modulo2_dp(pi - phi - p0, pi),
                        sim_utils::modulo2_dp(psi + pi - s0, pi)};
  const double sum1 = std::abs(d1[0]) + std::abs(d1[1]) + std::abs(d1[2]);
  const double sum2 = std::abs(d2[0]) + std::abs(d2[1]) + std::abs(d2[2]);
  const double* d = sum1 > sum2 ? d2 : d1;
  theta = t0 + d[0];
  phi = p0 + d[1];
  psi = s0 + d[2];
}

void update_floor_angles(floor_position_struct& floor, const floor_position_struct* ref_floor) {
  floor_w_mat_to_angles(floor.w, floor.theta, floor.phi, floor.psi, ref_floor);
}

mat3_t w_mat_for_x_pitch(double x_pitch, bool inverted) {
  const double c = std::cos(x_pitch), s = std::sin(x_pitch);
  const mat3_t m = {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  return inverted ? mat3_transpose(m) : m;
}

mat3_t w_mat_for_y_pitch(double y_pitch, bool inverted) {
  const double c = std::cos(y_pitch), s = std::sin(y_pitch);
  const mat3_t m = {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
  return inverted ? mat3_transpose(m) : m;
}

mat3_t w_mat_for_tilt(double tilt, bool inverted) {
  const double c = std::cos(tilt), s = std::sin(tilt);
  const mat3_t m = {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
  return inverted ? mat3_transpose(m) : m;
}

mat3_t w_mat_for_bend_angle(double angle, double ref_tilt, vec3_t* turned_vector) {
  mat3_t m = w_mat_for_x_pitch(-angle);
  if (ref_tilt == 0) return m;
  const mat3_t t_mat = w_mat_for_tilt(ref_tilt);
  if (turned_vector) *turned_vector = mat3_mul(t_mat, *turned_vector);
  return mat3_mul(mat3_mul(t_mat, m), mat3_transpose(t_mat));
}

floor_position_struct bend_shift(const floor_position_struct& start_position, double g, double ds, mat3_t* w_mat,
                                 double ref_tilt) {
  floor_position_struct out;
  const double angle = ds * g;

  if (angle == 0) {
    out = start_position;
    out.r[2] -= ds;
    if (w_mat) *w_mat = mat3_t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return out;
  }

  mat3_t s_mat = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  vec3_t l_vec = {sim_utils::cos_one(angle) / g, 0, -std::sin(angle) / g};
  if (ref_tilt == 0) {
    sim_utils::rotate_mat(s_mat, 2, angle);
  } else {
    sim_utils::rotate_mat(s_mat, 3, -ref_tilt);
    sim_utils::rotate_mat(s_mat, 2, angle);
    sim_utils::rotate_mat(s_mat, 3, ref_tilt);
    sim_utils::rotate_vec(l_vec, 3, ref_tilt);
  }

  const vec3_t r = mat3_mul(s_mat, start_position.r);
  for (int i = 0; i < 3; ++i) out.r[i] = r[i] + l_vec[i];
  out.w = mat3_mul(s_mat, start_position.w);
  if (w_mat) *w_mat = s_mat;
  return out;
}

bool patch_flips_propagation_direction(double x_pitch, double y_pitch) {
  return std::cos(x_pitch) * std::cos(y_pitch) < 0;
}

}  // namespace kesp
