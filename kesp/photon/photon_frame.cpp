// Photon element frame: lab <-> element (surface) frame, tilt and drift.

#include "kesp/photon/photon_frame.hpp"

#include <cmath>
#include <complex>
#include <numbers>

#include "kesp/code/offset_particle.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"

namespace kesp {

namespace {

using sim_utils::mat3_t;
using sim_utils::vec3_t;

constexpr double pi = std::numbers::pi;

vec3_t mat_vec(const mat3_t& m, const vec3_t& v) {
  vec3_t r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

mat3_t mat_mul(const mat3_t& a, const mat3_t& b) {
  mat3_t r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

void collect(photon_rot_mat* rot_mat, const mat3_t& m) {
  if (rot_mat) *rot_mat = mat_mul(m, *rot_mat);
}

// Position and direction both turned by m.
void rotate_photon(const mat3_t& m, std::array<double, 6>& vec) {
  const vec3_t r = mat_vec(m, {vec[0], vec[2], vec[4]});
  const vec3_t v = mat_vec(m, {vec[1], vec[3], vec[5]});
  vec[0] = r[0], vec[2] = r[1], vec[4] = r[2];
  vec[1] = v[0], vec[3] = v[1], vec[5] = v[2];
}

// Rotation about the element centre (pitches turn the element about it).
void rotate_about_center(const mat3_t& m, std::array<double, 6>& vec, double length) {
  vec[4] -= length / 2;
  rotate_photon(m, vec);
  vec[4] += length / 2;
}

// Turn in the x-z plane by angle (into / out of a surface frame).
void rotate_xz(double angle, std::array<double, 6>& vec, photon_rot_mat* rot_mat) {
  if (angle == 0) return;
  const double c = std::cos(angle), s = std::sin(angle);
  const mat3_t m = {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  rotate_photon(m, vec);
  collect(rot_mat, m);
}

void set_field(coord_struct& orbit, std::complex<double> e1, std::complex<double> e2) {
  orbit.field = {std::abs(e1), std::abs(e2)};
  orbit.phase = {std::atan2(e1.imag(), e1.real()), std::atan2(e2.imag(), e2.real())};
}

std::complex<double> field_of(const coord_struct& orbit, int i) { return std::polar(orbit.field[i], orbit.phase[i]); }

double tilt_angle_in(const ele_struct& ele) {
  double tau = ele.value[tilt_tot];
  if (ele.key == crystal) tau += ele.value[tilt_corr];
  if (is_reflecting_photon_ele(ele)) tau += ele.value[ref_tilt_tot];
  return tau;
}

double deflection_angle(const ele_struct& ele) {
  if (ele.key == crystal) {
    if (ele.value[graze_angle_in] != 0) return ele.value[graze_angle_in] + ele.value[graze_angle_out];
    return ele.value[bragg_angle_in] + ele.value[bragg_angle_out];
  }
  return 2 * ele.value[graze_angle];
}

void into_element(const ele_struct& ele, coord_struct& orbit, bool position_only, photon_rot_mat* rot_mat,
                  bool as_drift) {
  auto& vec = orbit.vec;
  const double vz_in = vec[5];
  vec[0] -= ele.value[x_offset_tot];
  vec[2] -= ele.value[y_offset_tot];
  vec[4] -= ele.value[z_offset_tot];

  if (ele.value[x_pitch_tot] != 0 || ele.value[y_pitch_tot] != 0) {
    mat3_t w_inv{};
    floor_angles_to_w_mat(ele.value[x_pitch_tot], ele.value[y_pitch_tot], 0, nullptr, &w_inv);
    rotate_about_center(w_inv, vec, ele.value[l]);
    collect(rot_mat, w_inv);
  }

  const double tau = as_drift ? ele.value[tilt_tot] : tilt_angle_in(ele);
  if (tau != 0) {
    tilt_coords_photon(tau, vec, rot_mat);
    if (!position_only) {
      const auto e1 = field_of(orbit, 0), e2 = field_of(orbit, 1);
      const double c = std::cos(tau), s = std::sin(tau);
      set_field(orbit, e1 * c + e2 * s, e2 * c - e1 * s);
    }
  }

  double v = 0;
  const int key = as_drift ? drift : ele.key;
  if (key == mirror || key == multilayer_mirror) {
    v = ele.value[graze_angle] - pi / 2;
  } else if (key == crystal) {
    v = ele.value[graze_angle_in] != 0 ? ele.value[graze_angle_in] : ele.value[bragg_angle_in];
    if (ele.value[b_param] < 0) v -= pi / 2;
  }
  rotate_xz(v, vec, rot_mat);

  if (!position_only && vec[4] != 0) {
    const double s_new = orbit.s - vz_in * vec[4] / vec[5];
    track_a_drift_photon(orbit, -vec[4], false);
    if (orbit.state == alive) orbit.s = s_new;
  }
}

void out_of_reflecting(const ele_struct& ele, coord_struct& orbit, bool position_only, photon_rot_mat* rot_mat) {
  auto& vec = orbit.vec;
  if (ele.photon) {
    const auto& shift = ele.photon->material.ref_exit_shift;
    vec[0] -= shift[0], vec[2] -= shift[1], vec[4] -= shift[2];
  }

  double u = 0;
  if (ele.key == crystal) {
    u = ele.value[graze_angle_out] != 0 ? ele.value[graze_angle_out] : ele.value[bragg_angle_out];
    if (ele.value[b_param] < 0) u += pi / 2;
  } else {
    u = pi / 2 + ele.value[graze_angle];
  }
  rotate_xz(u, vec, rot_mat);

  if (!position_only) {
    track_a_drift_photon(orbit, -vec[4], false);
    orbit.s = ele.s;
  }

  const double rho = ele.value[ref_tilt_tot];
  tilt_coords_photon(-rho, vec, rot_mat);

  const double theta = deflection_angle(ele);
  double tau = ele.value[tilt_tot];
  if (ele.key == crystal) tau += ele.value[tilt_corr];

  mat3_t p{};
  sim_utils::axis_angle_to_w_mat({std::sin(rho), -std::cos(rho), 0}, theta, p);
  mat3_t q{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q[i][j] = p[j][i];
  auto turn_about = [&](const vec3_t& axis, double angle) {
    mat3_t m{};
    sim_utils::axis_angle_to_w_mat(axis, angle, m);
    rotate_photon(m, vec);
    collect(rot_mat, m);
  };
  if (tau != 0) turn_about({q[0][2], q[1][2], q[2][2]}, tau);
  if (ele.value[y_pitch_tot] != 0) turn_about({-q[0][0], -q[1][0], -q[2][0]}, ele.value[y_pitch_tot]);
  if (ele.value[x_pitch_tot] != 0) turn_about({q[0][1], q[1][1], q[2][1]}, ele.value[x_pitch_tot]);

  const vec3_t off = mat_vec(q, {ele.value[x_offset_tot], ele.value[y_offset_tot], ele.value[z_offset_tot]});
  vec[0] += off[0], vec[2] += off[1], vec[4] += off[2];
}

void out_of_element(const ele_struct& ele, coord_struct& orbit, photon_rot_mat* rot_mat) {
  auto& vec = orbit.vec;
  if (ele.value[tilt_tot] != 0) {
    tilt_coords(-ele.value[tilt_tot], vec);
    collect(rot_mat, w_mat_for_tilt(ele.value[tilt_tot]));
  }
  if (ele.value[x_pitch_tot] != 0 || ele.value[y_pitch_tot] != 0) {
    mat3_t w{};
    floor_angles_to_w_mat(ele.value[x_pitch_tot], ele.value[y_pitch_tot], 0, &w);
    rotate_about_center(w, vec, ele.value[l]);
    collect(rot_mat, w);
  }
  vec[0] += ele.value[x_offset_tot];
  vec[2] += ele.value[y_offset_tot];
  vec[4] += ele.value[z_offset_tot];
}

}  // namespace

bool is_reflecting_photon_ele(const ele_struct& ele) {
  return ele.key == mirror || ele.key == crystal || ele.key == multilayer_mirror;
}

void tilt_coords_photon(double tilt, std::array<double, 6>& vec, photon_rot_mat* rot_mat) {
  if (tilt == 0) return;
  const mat3_t m = w_mat_for_tilt(-tilt);
  const double x = vec[0], y = vec[2], vx = vec[1], vy = vec[3];
  vec[0] = m[0][0] * x + m[0][1] * y;
  vec[2] = m[1][0] * x + m[1][1] * y;
  vec[1] = m[0][0] * vx + m[0][1] * vy;
  vec[3] = m[1][0] * vx + m[1][1] * vy;
  collect(rot_mat, m);
}

void track_a_drift_photon(coord_struct& orbit, double length, bool phase_relative_to_ref) {
  auto& vec = orbit.vec;
  if (vec[5] == 0) {
    orbit.state = lost;
    return;
  }
  const double dl = length / vec[5];
  vec[0] += vec[1] * dl;
  vec[2] += vec[3] * dl;
  vec[4] += length;
  orbit.s += length;
  orbit.t += dl / photon_c_light;
  orbit.path_len += dl;

  const double k = orbit.p0c / photon_h_bar_c;
  double dphase = k * dl;
  if (phase_relative_to_ref) {
    const double w = vec[1] * vec[1] + vec[3] * vec[3];
    const double extra = w < 1e-4 ? std::abs(length) * w * (0.5 + w * (0.375 + 0.3125 * w))
                                  : std::abs(dl) - std::abs(length);
    dphase = std::copysign(k * std::abs(extra), dl);
  }
  orbit.phase[0] += dphase;
  orbit.phase[1] += dphase;
}

void offset_photon(const ele_struct& ele, coord_struct& orbit, bool set, bool offset_position_only,
                   std::array<std::array<double, 3>, 3>* rot_mat) {
  offset_photon_as_drift(ele, orbit, set, offset_position_only, rot_mat, false);
}

void offset_photon_as_drift(const ele_struct& ele, coord_struct& orbit, bool set, bool offset_position_only,
                            photon_rot_mat* rot_mat, bool as_drift) {
  if (rot_mat) *rot_mat = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (set) {
    into_element(ele, orbit, offset_position_only, rot_mat, as_drift);
    return;
  }

  const bool reflecting = !as_drift && is_reflecting_photon_ele(ele);
  if (reflecting) {
    out_of_reflecting(ele, orbit, offset_position_only, rot_mat);
  } else {
    out_of_element(ele, orbit, rot_mat);
  }
  if (offset_position_only) return;

  const double length = ele.value[l];
  if (orbit.vec[4] != length) {
    track_a_drift_photon(orbit, length - orbit.vec[4], false);
    if (orbit.state != alive) return;
  }
  // Also when the element's step already ended on the exit plane.
  orbit.s = ele.s;

  double a = ele.value[tilt_tot];
  if (reflecting) {
    double tau = ele.value[tilt_tot];
    if (ele.key == crystal) tau += ele.value[tilt_corr];
    a = std::cos(deflection_angle(ele)) * tau + ele.value[ref_tilt_tot];
  }
  if (a != 0) {
    const auto e1 = field_of(orbit, 0), e2 = field_of(orbit, 1);
    const double c = std::cos(a), s = std::sin(a);
    set_field(orbit, e1 * c - e2 * s, e1 * s + e2 * c);
  } else {
    orbit.phase[0] = sim_utils::modulo2(orbit.phase[0], pi);
    orbit.phase[1] = sim_utils::modulo2(orbit.phase[1], pi);
  }
}

void make_mat6_kesp_photon(ele_struct& ele, const lat_param_struct&, const coord_struct&, coord_struct&,
                           bool* err_flag) {
  ele.mat6 = {};
  for (int i = 0; i < 6; ++i) ele.mat6[i][i] = 1;
  ele.vec0 = {};
  if (err_flag) *err_flag = false;
}

}  // namespace kesp
