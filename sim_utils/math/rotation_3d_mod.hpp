#pragma once
// Rotations in space as a 3x3 matrix, an axis with an angle, a quaternion or a
// rotation vector (axis times angle), and their action on vectors and
// matrices. All rotations are active and right-handed. Every value is a
// fixed-size array passed by value or reference: the routines run per
// particle and never touch the heap.

#include <array>
#include <cmath>

#include "sim_utils/math/sign_of_mod.hpp"

namespace sim_utils {

using vec3_t = std::array<double, 3>;
// (q0, q1, q2, q3): q0 the scalar part. Need not be normalised where a
// routine divides by the squared norm.
using quat_t = std::array<double, 4>;
// Rotation matrix acting on column vectors, indexed [row][column] from 0:
// element (i, j) of the usual 1-based notation is w[i-1][j-1]. mview(w) of
// matrix_types.hpp gives the 1-based view.
using mat3_t = std::array<std::array<double, 3>, 3>;

// Quaternion of a rotation matrix by the trace method; the sign of q0 is
// whatever the chosen branch gives.
quat_t w_mat_to_quat(const mat3_t& w_mat);

// Rotation matrix of a quaternion, divided by its squared norm. A zero
// quaternion gives NaN elements.
mat3_t quat_to_w_mat(const quat_t& quat);

// Unit axis and angle of a rotation matrix. The axis is chosen with a
// non-negative component sum (the angle changes sign with it); no rotation
// gives axis (1, 0, 0) and angle 0.
void w_mat_to_axis_angle(const mat3_t& w_mat, vec3_t& axis, double& angle);

// Rotation matrix about an axis of any non-zero length. An angle of exactly 0
// gives the unit matrix. A zero axis with a non-zero angle gives a zero
// matrix and is a fatal error.
void axis_angle_to_w_mat(const vec3_t& axis, double angle, mat3_t& w_mat);

// Unit axis and angle in [0, 2 pi] of a quaternion; a zero vector part gives
// axis (0, 0, 1) and angle 0.
void quat_to_axis_angle(const quat_t& quat, vec3_t& axis, double& angle);

// (cos(angle/2), sin(angle/2) axis); the axis is taken as it is (unit length
// expected).
quat_t axis_angle_to_quat(const vec3_t& axis, double angle);

// Rotation vector (axis times angle) of a quaternion; (0, 0, 0) for a zero
// vector part.
vec3_t quat_to_omega(const quat_t& quat);

// Quaternion of a rotation vector; (1, 0, 0, 0) for the zero vector.
quat_t omega_to_quat(const vec3_t& omega);

// Inverse: the conjugate divided by the squared norm.
quat_t quat_inverse(const quat_t& q);

// Hamilton product p q: the rotation of q acts first.
quat_t quat_mul(const quat_t& p, const quat_t& q);

// vec turned by the rotation of quat, for any non-zero quaternion (the
// result is divided by the squared norm). A zero quaternion gives NaN.
vec3_t rotate_vec_given_quat(const quat_t& quat, const vec3_t& vec);

// vec turned about a unit axis by angle; an angle of exactly 0 returns vec.
vec3_t rotate_vec_given_axis_angle(const vec3_t& vec, const vec3_t& axis, double angle);

// Turns vec about coordinate axis `axis` (1 = x, 2 = y, 3 = z) by angle. An
// angle of exactly 0 or any other axis code leaves it unchanged.
void rotate_vec(vec3_t& vec, int axis, double angle);

// mat -> R mat, or mat R with right_multiply, R the rotation of rotate_vec
// for that axis code and angle. An angle of exactly 0 or any other axis code
// leaves it unchanged.
void rotate_mat(mat3_t& mat, int axis, double angle, bool right_multiply = false);

// The per-step routines of spin tracking, inline so the callers keep the
// operands in registers.

inline quat_t axis_angle_to_quat(const vec3_t& axis, double angle) {
  const double s = std::sin(angle / 2);
  return {std::cos(angle / 2), s * axis[0], s * axis[1], s * axis[2]};
}

inline vec3_t quat_to_omega(const quat_t& quat) {
  const double y = std::sqrt(quat[1] * quat[1] + quat[2] * quat[2] + quat[3] * quat[3]);
  if (y == 0) return {0, 0, 0};
  // (angle v)/|v|, grouped as written rather than angle (v/|v|).
  const double angle = 2 * std::atan2(y, quat[0]);
  return {angle * quat[1] / y, angle * quat[2] / y, angle * quat[3] / y};
}

inline quat_t omega_to_quat(const vec3_t& omega) {
  const double len = std::sqrt(omega[0] * omega[0] + omega[1] * omega[1] + omega[2] * omega[2]);
  if (len == 0) return {1, 0, 0, 0};
  const double s = std::sin(len / 2);
  return {std::cos(len / 2), s * omega[0] / len, s * omega[1] / len, s * omega[2] / len};
}

inline quat_t quat_mul(const quat_t& p, const quat_t& q) {
  return {p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3],
          p[0] * q[1] + q[0] * p[1] + (p[2] * q[3] - p[3] * q[2]),
          p[0] * q[2] + q[0] * p[2] + (p[3] * q[1] - p[1] * q[3]),
          p[0] * q[3] + q[0] * p[3] + (p[1] * q[2] - p[2] * q[1])};
}

inline vec3_t rotate_vec_given_axis_angle(const vec3_t& vec, const vec3_t& axis, double angle) {
  if (angle == 0) return vec;
  const quat_t q = axis_angle_to_quat(axis, angle);
  const quat_t conj = {q[0], -q[1], -q[2], -q[3]};
  const quat_t r = quat_mul(quat_mul(q, {0, vec[0], vec[1], vec[2]}), conj);
  return {r[1], r[2], r[3]};
}

}  // namespace sim_utils
