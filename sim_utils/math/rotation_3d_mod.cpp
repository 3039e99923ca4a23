#include "sim_utils/math/rotation_3d_mod.hpp"

#include <cmath>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_make_unit.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

namespace {

double norm_sq(const quat_t& q) { return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]; }

double length(const vec3_t& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Plane rotation of the pair (a, b): a' = c a - s b, b' = s a + c b.
inline void turn_pair(double& a, double& b, double c, double s) {
  const double a0 = a;
  a = c * a0 - s * b;
  b = s * a0 + c * b;
}

// Indexes (0-based) of the pair that rotate_vec turns for an axis code, in
// the order that makes the turn positive: code 2 turns (z, x).
bool axis_pair(int axis, int& ia, int& ib) {
  switch (axis) {
    case 1: ia = 1; ib = 2; return true;
    case 2: ia = 2; ib = 0; return true;
    case 3: ia = 0; ib = 1; return true;
    default: return false;
  }
}

}  // namespace

quat_t w_mat_to_quat(const mat3_t& w_mat) {
  auto w = [&](int i, int j) { return w_mat[i - 1][j - 1]; };
  const double trace = w(1, 1) + w(2, 2) + w(3, 3);
  quat_t q;
  if (trace > 0) {
    const double s = 0.5 / std::sqrt(trace + 1);
    q = {0.25 / s, (w(3, 2) - w(2, 3)) * s, (w(1, 3) - w(3, 1)) * s, (w(2, 1) - w(1, 2)) * s};
  } else if (w(1, 1) > w(2, 2) && w(1, 1) > w(3, 3)) {
    const double s = 2 * std::sqrt(1 + w(1, 1) - w(2, 2) - w(3, 3));
    q = {(w(3, 2) - w(2, 3)) / s, s / 4, (w(1, 2) + w(2, 1)) / s, (w(1, 3) + w(3, 1)) / s};
  } else if (w(2, 2) > w(3, 3)) {
    const double s = 2 * std::sqrt(1 + w(2, 2) - w(1, 1) - w(3, 3));
    q = {(w(1, 3) - w(3, 1)) / s, (w(1, 2) + w(2, 1)) / s, s / 4, (w(2, 3) + w(3, 2)) / s};
  } else {
    const double s = 2 * std::sqrt(1 + w(3, 3) - w(1, 1) - w(2, 2));
    q = {(w(2, 1) - w(1, 2)) / s, (w(1, 3) + w(3, 1)) / s, (w(2, 3) + w(3, 2)) / s, s / 4};
  }
  return q;
}

mat3_t quat_to_w_mat(const quat_t& quat) {
  const double q0 = quat[0], q1 = quat[1], q2 = quat[2], q3 = quat[3];
  const double n = norm_sq(quat);
  mat3_t w;
  w[0] = {(q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3) / n, 2 * (q1 * q2 - q0 * q3) / n,
          2 * (q1 * q3 + q0 * q2) / n};
  w[1] = {2 * (q1 * q2 + q0 * q3) / n, (q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3) / n,
          2 * (q2 * q3 - q0 * q1) / n};
  w[2] = {2 * (q1 * q3 - q0 * q2) / n, 2 * (q2 * q3 + q0 * q1) / n,
          (q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3) / n};
  return w;
}

void w_mat_to_axis_angle(const mat3_t& w_mat, vec3_t& axis, double& angle) {
  const quat_t q = w_mat_to_quat(w_mat);
  const double y = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (y == 0) {
    axis = {1, 0, 0};
    angle = 0;
    return;
  }
  axis = {q[1] / y, q[2] / y, q[3] / y};
  angle = 2 * std::atan2(y, q[0]);
  if (axis[0] + axis[1] + axis[2] < 0) {
    axis = {-axis[0], -axis[1], -axis[2]};
    angle = -angle;
  }
}

void axis_angle_to_w_mat(const vec3_t& axis, double angle, mat3_t& w_mat) {
  if (angle == 0) {
    mat_make_unit(mview(w_mat));
    return;
  }
  const double len = length(axis);
  if (len == 0) {
    w_mat = {};
    out_io(s_fatal, "axis_angle_to_w_mat", "ZERO AXIS LENGTH WITH NON-ZERO ROTATION!");
    if (global_com.stop_on_error) err_exit();
    return;
  }
  const vec3_t n = {axis[0] / len, axis[1] / len, axis[2] / len};
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double c1 = 1 - c;
  // Rodrigues' formula: c I + (1 - c) n n^T + s [n]x.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) w_mat[i][j] = c1 * n[i] * n[j];
    w_mat[i][i] += c;
  }
  w_mat[0][1] -= s * n[2];
  w_mat[1][0] += s * n[2];
  w_mat[0][2] += s * n[1];
  w_mat[2][0] -= s * n[1];
  w_mat[1][2] -= s * n[0];
  w_mat[2][1] += s * n[0];
}

void quat_to_axis_angle(const quat_t& quat, vec3_t& axis, double& angle) {
  const double y = std::sqrt(quat[1] * quat[1] + quat[2] * quat[2] + quat[3] * quat[3]);
  if (y == 0) {
    axis = {0, 0, 1};
    angle = 0;
    return;
  }
  axis = {quat[1] / y, quat[2] / y, quat[3] / y};
  angle = 2 * std::atan2(y, quat[0]);
}

quat_t quat_inverse(const quat_t& q) {
  const double n = norm_sq(q);
  return {q[0] / n, -q[1] / n, -q[2] / n, -q[3] / n};
}

vec3_t rotate_vec_given_quat(const quat_t& quat, const vec3_t& vec) {
  const quat_t conj = {quat[0], -quat[1], -quat[2], -quat[3]};
  const quat_t r = quat_mul(quat_mul(quat, {0, vec[0], vec[1], vec[2]}), conj);
  const double n = norm_sq(quat);
  return {r[1] / n, r[2] / n, r[3] / n};
}

void rotate_vec(vec3_t& vec, int axis, double angle) {
  int ia, ib;
  if (angle == 0 || !axis_pair(axis, ia, ib)) return;
  turn_pair(vec[ia], vec[ib], std::cos(angle), std::sin(angle));
}

void rotate_mat(mat3_t& mat, int axis, double angle, bool right_multiply) {
  int ia, ib;
  if (angle == 0 || !axis_pair(axis, ia, ib)) return;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  if (right_multiply) {
    // Row by row: row R = (R^T row^T)^T, the turn by -angle.
    for (auto& row : mat) turn_pair(row[ia], row[ib], c, -s);
  } else {
    for (int j = 0; j < 3; ++j) turn_pair(mat[ia][j], mat[ib][j], c, s);
  }
}

}  // namespace sim_utils
