#include "kesp/code/spin_rotation.hpp"

#include <cmath>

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

  const vec3_t& bf = field.B;
  const vec3_t& ef = field.E;
  const double g1 = 1 + gamma;
  const double c_b = c * (1 / gamma + a);
  const double c_bb = c * a * gamma / g1 * dot(b, bf);
  const double c_be = a + 1 / g1;
  const vec3_t bxe = sim_utils::cross_product(b, ef);
  vec3_t omega;
  for (int i = 0; i < 3; ++i) omega[i] = c_b * bf[i] - c_bb * b[i] - c_be * bxe[i];

  const double eta = kesp_com.electric_dipole_moment;
  if (eta != 0) {
    const double c_ee = gamma / g1 * dot(b, ef);
    const vec3_t bxb = sim_utils::cross_product(b, bf);
    for (int i = 0; i < 3; ++i) omega[i] += eta / 2 * (ef[i] - c_ee * b[i] + c * bxb[i]);
  }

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
