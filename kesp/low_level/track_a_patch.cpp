#include "kesp/low_level/track_a_patch.hpp"

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::c_light;

namespace {

using vec3 = std::array<double, 3>;

vec3 mul(const mat3_t& m, const vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

}  // namespace

void track_a_patch(const ele_struct& ele, coord_struct& orbit, bool drift_to_exit, double* s_ent, double* ds_ref,
                   std::optional<bool> track_spin, mat6_t* mat6, bool make_matrix) {
  const auto& v = ele.value;
  const coord_struct start = orbit;
  const bool spin = track_spin.value_or(ele.spin_tracking_method != symp_lie_vok);
  const bool forward = ele.orientation * orbit.direction == 1;
  auto& vec = orbit.vec;

  const double ps2 = (1 + vec[5]) * (1 + vec[5]) - vec[1] * vec[1] - vec[3] * vec[3];
  if (ps2 <= 0) {
    // No longitudinal motion: the particle cannot cross the patch.
    orbit.state = lost_z_aperture;
    return;
  }
  // The particle enters by the end of the element it comes from (before the
  // patch running forward, after it running backward, whatever the patch's
  // orientation); its momentum runs along that element's z times its
  // orientation.
  const double ele_dir = orbit.direction == 1 ? v[upstream_ele_dir] : v[downstream_ele_dir];
  const vec3 p_in = {vec[1], vec[3], ele_dir * orbit.direction * std::sqrt(ps2)};
  const vec3 offset = {v[x_offset], v[y_offset], v[z_offset]};

  // Forward the inverse of W, reversed W itself.
  const bool rotate = v[x_pitch] != 0 || v[y_pitch] != 0 || v[tilt] != 0;
  mat3_t rot = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (rotate) {
    floor_angles_to_w_mat(v[x_pitch], v[y_pitch], v[tilt], forward ? nullptr : &rot, forward ? &rot : nullptr);
  }

  vec3 p = p_in;
  vec3 r = forward ? vec3{vec[0] - offset[0], vec[2] - offset[1], -offset[2]} : vec3{vec[0], vec[2], 0};
  if (rotate) {
    p = mul(rot, p);
    r = mul(rot, r);
    if (spin) orbit.spin = mul(rot, orbit.spin);
  }
  // Both directions need the third row of the inverse of W. The reference
  // runs the length the way the element after the patch is oriented (the
  // element's length), so that a reversed line retraces the forward one.
  const double ds_dir = v[downstream_ele_dir];
  double ds;
  if (forward) {
    vec[4] += orbit.beta * c_light * v[t_offset];
    ds = ds_dir * (rot[2][0] * offset[0] + rot[2][1] * offset[1] + rot[2][2] * offset[2]);
  } else {
    for (int k = 0; k < 3; ++k) r[k] += offset[k];
    vec[4] -= orbit.beta * c_light * v[t_offset];
    // Run backwards, the reference path counts against s, so that a reversed
    // patch undoes the forward one in z and s as in x and t; a particle
    // running backwards runs that path all the same (z below).
    ds = -ds_dir * (rot[0][2] * offset[0] + rot[1][2] * offset[1] + rot[2][2] * offset[2]);
  }
  vec[0] = r[0];
  vec[1] = p[0];
  vec[2] = r[1];
  vec[3] = p[1];
  // Integrators take the particle to run along the exit frame's z the way it
  // runs through the line; against it (a reversed element after the patch)
  // the frame is mirrored in z for them, which leaves the drift as it is.
  if (s_ent) *s_ent = p[2] * orbit.direction < 0 ? -r[2] : r[2];
  if (ds_ref) *ds_ref = ds;

  const double one_pz = 1 + vec[5];
  const double beta_ref = v[p0c] / v[e_tot];
  if (drift_to_exit) {
    reference_energy_correction(ele, orbit, orbit.direction == 1 ? entering_edge : leaving_edge);
    vec[0] -= p[0] * r[2] / p[2];
    vec[2] -= p[1] * r[2] / p[2];
    // z falls behind the reference path the particle runs, whichever way.
    vec[4] += orbit.direction * ds * orbit.beta / beta_ref + one_pz * r[2] / p[2];
    orbit.t -= one_pz * r[2] / (p[2] * c_light * orbit.beta);
    orbit.s += ds;
  }

  if (!make_matrix) return;

  if (ele.field_calc == custom) {
    std::string name = ele.name;
    if (name.size() < 40) name.resize(40, ' ');
    sim_utils::out_io(sim_utils::s_fatal, "track_a_patch",
                      {"MAT6_CALC_METHOD=KESP_STANDARD CANNOT HANDLE FIELD_CALC=CUSTOM", "FOR PATCH ELEMENT: " + name});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  // Jacobian of the rotation, time offset and drift with respect to the
  // entering coordinates; the energy correction scales the momentum rows.
  const auto& v0 = start.vec;
  std::array<vec3, 6> dp{};
  std::array<vec3, 6> dr{};
  for (int k = 0; k < 3; ++k) {
    dr[0][k] = rot[k][0];
    dr[2][k] = rot[k][1];
    dp[1][k] = rot[k][0] - (v0[1] / p_in[2]) * rot[k][2];
    dp[3][k] = rot[k][1] - (v0[3] / p_in[2]) * rot[k][2];
    dp[5][k] = rot[k][2] * one_pz / p_in[2];
  }
  const double mass = sim_utils::mass_of(start.species);
  const double e_part = start.p0c * one_pz / start.beta;
  const double dbeta_dpz = start.beta * (mass / e_part) * (mass / e_part) / one_pz;
  const double sign_t = forward ? 1 : -1;

  mat6_t& m = *mat6;
  m = mat6_t{};
  for (int j = 0; j < 6; ++j) {
    const vec3& dpj = dp[j];
    const vec3& drj = dr[j];
    m[0][j] = drj[0];
    m[1][j] = dpj[0];
    m[2][j] = drj[1];
    m[3][j] = dpj[1];
    if (drift_to_exit) {
      const double d_rz_over_pz = drj[2] / p[2] - r[2] * dpj[2] / (p[2] * p[2]);
      m[0][j] -= dpj[0] * r[2] / p[2] + p[0] * d_rz_over_pz;
      m[2][j] -= dpj[1] * r[2] / p[2] + p[1] * d_rz_over_pz;
      m[4][j] = one_pz * d_rz_over_pz;
    }
  }
  m[4][4] = 1;
  m[5][5] = 1;
  m[4][5] += sign_t * c_light * v[t_offset] * dbeta_dpz;
  if (drift_to_exit) {
    m[4][5] += orbit.direction * ds / beta_ref * dbeta_dpz + r[2] / p[2];
    if (v[p0c] != v[p0c_start]) {
      const double ratio = orbit.direction == 1 ? v[p0c_start] / v[p0c] : v[p0c] / v[p0c_start];
      for (int row : {1, 3, 5})
        for (double& x : m[row]) x *= ratio;
    }
  }
}

}  // namespace kesp
