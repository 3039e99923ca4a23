#pragma once
// Floor orientation as three angles and as a matrix, and the small rotations
// that the floor geometry, the frame transforms and the misalignment
// bookkeeping share.
//
// Convention: W = Ry(theta) . Rx(-phi) . Rz(psi); column i of W is local axis
// i in floor coordinates, so local point p lies at r + W p. Matrices are
// sim_utils::mat3_t ([row][column] from 0), the same type as
// floor_position_struct::w. Lengths in m, angles in rad. No routine here keeps
// state or touches the heap.

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"

namespace kesp {

using sim_utils::mat3_t;
using sim_utils::vec3_t;

// W of (theta, phi, psi) into w_mat and its transpose into inverse_matrix,
// each only when given.
void floor_angles_to_w_mat(double theta, double phi, double psi, mat3_t* w_mat = nullptr,
                           mat3_t* inverse_matrix = nullptr);

// Angles of W. With ref_floor the solution nearest its angles is taken, so
// angles stay continuous along a lattice; without it theta is in [-pi, pi].
void floor_w_mat_to_angles(const mat3_t& w_mat, double& theta, double& phi, double& psi,
                           const floor_position_struct* ref_floor = nullptr);

// Sets floor's angles from its w.
void update_floor_angles(floor_position_struct& floor, const floor_position_struct* ref_floor = nullptr);

// Ry(x_pitch), Rx(-y_pitch), Rz(tilt); the transpose when inverted.
mat3_t w_mat_for_x_pitch(double x_pitch, bool inverted = false);
mat3_t w_mat_for_y_pitch(double y_pitch, bool inverted = false);
mat3_t w_mat_for_tilt(double tilt, bool inverted = false);

// Rotation of a bend by angle (positive bends towards -x) about the axis
// tilted by ref_tilt; turned_vector, when given, is turned by Rz(ref_tilt).
mat3_t w_mat_for_bend_angle(double angle, double ref_tilt, vec3_t* turned_vector = nullptr);

// start_position, given in the frame at a point of a bend of curvature g,
// expressed in the frame moved by ds along the reference arc. w_mat, when
// given, receives the rotation used.
floor_position_struct bend_shift(const floor_position_struct& start_position, double g, double ds,
                                 mat3_t* w_mat = nullptr, double ref_tilt = 0);

// True when a patch with these pitches turns the reference direction around.
bool patch_flips_propagation_direction(double x_pitch, double y_pitch);

// Plain 3x3 products shared by the floor geometry and the frame transforms.
inline mat3_t mat3_mul(const mat3_t& a, const mat3_t& b) {
  mat3_t c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return c;
}

inline vec3_t mat3_mul(const mat3_t& a, const vec3_t& v) {
  return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
          a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}

inline mat3_t mat3_transpose(const mat3_t& m) {
  return {{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}

}  // namespace kesp
