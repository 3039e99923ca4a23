#include "kesp/code/spin_rotation.hpp"

#include <cmath>

#include "kesp/code/bmt_omega.hpp"
#include "kesp/modules/number_forms.hpp"

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/math/math_funcs.hpp"

namespace kesp {

using sim_utils::vec3_t;

namespace {

double dot(const vec3_t& a, const vec3_t& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

vec3_t spin_omega(const em_field_struct& field, const coord_struct& orbit, int sign_z_vel, bool phase_space_coords) {
  constexpr double c = sim_utils::c_light;
  const auto& v = orbit.vec;
  const double a = sim_utils::anomalous_moment_of(orbit.species);
  const double m = sim_utils::mass_of(orbit.species);
  const double q = sim_utils::charge_of(orbit.species);

  vec3_t b;
  double gamma;
  if (phase_space_coords) {
    const double rp = 1 + v[5];
    const double ps2 = rp * rp - v[1] * v[1] - v[3] * v[3];
    if (ps2 < 0) return {0, 0, 0};
    const double f = orbit.beta / rp;
    b = {f * v[1], f * v[3], f * sign_z_vel * std::sqrt(ps2)};
    gamma = rp * orbit.p0c / (orbit.beta * m);
  } else if (orbit.beta == 0 && v[1] == 0 && v[3] == 0 && v[5] == 0) {
    b = {0, 0, 0};
    gamma = 1;
  } else {
    const double p = std::sqrt(v[1] * v[1] + v[3] * v[3] + v[5] * v[5]);
    const double f = orbit.beta / p;
    b = {f * v[1], f * v[3], f * v[5]};
    gamma = p / (orbit.beta * m);
  }

  vec3_t omega;
  bmt_omega<plain_number>(b, gamma, field.B, field.E, a, kesp_com.electric_dipole_moment, omega);

  const double scale = phase_space_coords ? -q / (m * std::abs(b[2])) : -q * c / m;
  for (double& w : omega) w *= scale;
  return omega;
}

void rotate_spin(const vec3_t& rot_vec, vec3_t& spin) {
  const double theta = std::sqrt(dot(rot_vec, rot_vec));
  if (theta == 0) return;
  const vec3_t axis = {rot_vec[0] / theta, rot_vec[1] / theta, rot_vec[2] / theta};
  spin = sim_utils::rotate_vec_given_axis_angle(spin, axis, theta);
}

void rotate_spin_a_step(coord_struct& orbit, const em_field_struct& field, const ele_struct& ele, double ds) {
  const int s = ele.orientation * orbit.direction;
  vec3_t omega = spin_omega(field, orbit, s);
  if (ele.key == sbend) {
    // Per unit arc length: the path is longer by (1 + g x), and the frame
    // itself turns by g about y.
    const double gv = ele.value[g];
    const double f = 1 + gv * orbit.vec[0];
    for (double& w : omega) w *= f;
    omega[1] += s * gv;
  }
  const double dsa = std::abs(ds);
  rotate_spin({dsa * omega[0], dsa * omega[1], dsa * omega[2]}, orbit.spin);
}

void rotate_spin_given_field(coord_struct& orbit, int sign_z_vel, const vec3_t& b_integrated,
                             const vec3_t& e_integrated) {
  em_field_struct field;
  field.B = b_integrated;
  field.E = e_integrated;
  rotate_spin(spin_omega(field, orbit, sign_z_vel), orbit.spin);
}

}  // namespace kesp
