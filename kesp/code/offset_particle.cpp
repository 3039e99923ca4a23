#include "kesp/code/offset_particle.hpp"

#include <cmath>

#include "kesp/code/coords_frames.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

namespace {

bool is_kicker_family(int key) { return key == elseparator || key == kicker || key == hkicker || key == vkicker; }

bool no_offsets(const ele_struct& ele) {
  const auto& v = ele.value;
  if (v[x_offset_tot] != 0 || v[y_offset_tot] != 0 || v[z_offset_tot] != 0 || v[x_pitch_tot] != 0 ||
      v[y_pitch_tot] != 0)
    return false;
  return ele.key != sbend || (v[ref_tilt_tot] == 0 && v[roll] == 0);
}

// mat6 <- J mat6, J the Jacobian of the frame rotation W; with drift, also
// the drift length's dependence on x and y (the drift's own matrix comes from
// track_a_drift). Without it the particle stays where the rotation puts it,
// so x and y follow W alone and z does not move. p0 and p are the momentum
// before and after the rotation.
void apply_offsets_to_matrix(const vec3_t& p0, const vec3_t& p, const mat3_t& w, double rp, bool drift,
                             mat6_t& m) {
  const double j00 = drift ? w[0][0] - w[2][0] * p[0] / p[2] : w[0][0];
  const double j02 = drift ? w[0][1] - w[2][1] * p[0] / p[2] : w[0][1];
  const double j20 = drift ? w[1][0] - w[2][0] * p[1] / p[2] : w[1][0];
  const double j22 = drift ? w[1][1] - w[2][1] * p[1] / p[2] : w[1][1];
  const double j40 = drift ? w[2][0] * rp / p[2] : 0;
  const double j42 = drift ? w[2][1] * rp / p[2] : 0;
  const double j11 = w[0][0] - w[0][2] * p0[0] / p0[2];
  const double j13 = w[0][1] - w[0][2] * p0[1] / p0[2];
  const double j31 = w[1][0] - w[1][2] * p0[0] / p0[2];
  const double j33 = w[1][1] - w[1][2] * p0[1] / p0[2];
  const double j15 = w[0][2] * rp / p0[2];
  const double j35 = w[1][2] * rp / p0[2];
  for (int j = 0; j < 6; ++j) {
    const double m0 = m[0][j], m1 = m[1][j], m2 = m[2][j], m3 = m[3][j], m5 = m[5][j];
    m[0][j] = j00 * m0 + j02 * m2;
    m[2][j] = j20 * m0 + j22 * m2;
    m[4][j] += j40 * m0 + j42 * m2;
    m[1][j] = j11 * m1 + j13 * m3 + j15 * m5;
    m[3][j] = j31 * m1 + j33 * m3 + j35 * m5;
  }
}

void transform(floor_position_struct& pos, const mat3_t& m) {
  pos.r = mat3_mul(m, pos.r);
  pos.w = mat3_mul(m, pos.w);
}

// The offset, pitch, reference-tilt and roll step of a point in the plane
// ds_c before the body's middle, into the body (set) or out of it.
floor_position_struct offset_frame(const ele_struct& ele, bool set, double ds_c, floor_position_struct pos) {
  const auto& v = ele.value;
  if (ele.key != sbend || (v[g] == 0 && v[ref_tilt_tot] == 0)) {
    const vec3_t off = {v[x_offset_tot], v[y_offset_tot], v[z_offset_tot] + ds_c};
    mat3_t m;
    if (set) {
      floor_angles_to_w_mat(v[x_pitch_tot], v[y_pitch_tot], 0, nullptr, &m);
      pos.r = mat3_mul(m, vec3_t{pos.r[0] - off[0], pos.r[1] - off[1], pos.r[2] - off[2]});
      pos.r[2] += ds_c;
    } else {
      pos.r[2] = -ds_c;
      floor_angles_to_w_mat(v[x_pitch_tot], v[y_pitch_tot], 0, &m);
      pos.r = mat3_mul(m, pos.r);
      for (int i = 0; i < 3; ++i) pos.r[i] += off[i];
    }
    pos.w = m;

  } else {
    const double gv = reference_curvature(ele), rt = v[ref_tilt_tot], len = v[l];
    vec3_t d;
    mat3_t r;
    ele_misalignment_l_s_calc(ele, d, &r, true);
    if (set) {
      pos = bend_shift(pos, gv, ds_c, nullptr, rt);
      const mat3_t rt_mat = mat3_transpose(r);
      pos.r = mat3_mul(rt_mat, vec3_t{pos.r[0] - d[0], pos.r[1] - d[1], pos.r[2] - d[2]});
      pos.w = mat3_mul(rt_mat, pos.w);
      if (rt != 0) {
        pos = bend_shift(pos, gv, -len / 2, nullptr, rt);
        transform(pos, w_mat_for_tilt(-rt));
        pos = bend_shift(pos, gv, len / 2 - ds_c);
      } else {
        pos = bend_shift(pos, gv, -ds_c);
      }
    } else {
      if (rt != 0) {
        pos = bend_shift(pos, gv, ds_c - len / 2);
        transform(pos, w_mat_for_tilt(rt));
        pos = bend_shift(pos, gv, len / 2, nullptr, rt);
      } else {
        pos = bend_shift(pos, gv, ds_c);
      }
      transform(pos, r);
      for (int i = 0; i < 3; ++i) pos.r[i] += d[i];
      pos = bend_shift(pos, gv, -ds_c, nullptr, rt);
    }
  }
  return pos;
}

// The offset, pitch, reference-tilt and roll step; false when the particle
// was lost at the rotation (and left untouched).
bool apply_offsets(const ele_struct& ele, bool set, int od, double ds_c, coord_struct& orbit, bool drift,
                   bool spin, mat6_t* mat6, bool make_matrix) {
  auto& vec = orbit.vec;
  floor_position_struct pos;
  pos.r = {vec[0], vec[2], 0};
  pos = offset_frame(ele, set, ds_c, pos);

  const double rp = 1 + vec[5];
  const double q2 = rp * rp - vec[1] * vec[1] - vec[3] * vec[3];
  if (q2 <= 0) {
    orbit.state = lost_z_aperture;
    return false;
  }
  const vec3_t p0 = {vec[1], vec[3], od * std::sqrt(q2)};
  const vec3_t p = mat3_mul(pos.w, p0);
  if (make_matrix) apply_offsets_to_matrix(p0, p, pos.w, rp, drift, *mat6);
  vec[0] = pos.r[0];
  vec[1] = p[0];
  vec[2] = pos.r[1];
  vec[3] = p[1];

  if (drift && pos.r[2] != 0) track_a_drift(orbit, -od * pos.r[2], mat6, make_matrix, false);
  if (spin) orbit.spin = mat3_mul(pos.w, orbit.spin);
  return true;
}

struct steering {
  double k;     // half-kick factor of magnetic steering
  double brho;  // reference rigidity, only when the spin goes along
  int od;
  bool spin;
};

// Steering of all keys but the kicker family, in the untilted frame.
void steer_hv(const ele_struct& ele, const steering& st, coord_struct& orbit) {
  const double hk = ele.value[hkick], vk = ele.value[vkick];
  orbit.vec[1] += st.k * hk;
  orbit.vec[3] += st.k * vk;
  if (st.spin) rotate_spin_given_field(orbit, st.od, {st.brho / 2 * vk, -st.brho / 2 * hk, 0});
}

// The kicker family's half kick, in the tilted frame.
void steer_kicker(const ele_struct& ele, const steering& st, double r_cm, coord_struct& orbit) {
  const auto& v = ele.value;
  const double half_brho = st.brho / 2;
  switch (ele.key) {
  case elseparator: {
    // An electric kick follows the particle's charge, not its direction.
    const double f = 0.5 * (sim_utils::charge_of(orbit.species) < 0 ? -1 : 1) * std::abs(r_cm);
    orbit.vec[1] += f * v[hkick];
    orbit.vec[3] += f * v[vkick];
    if (st.spin && v[e_field] != 0)
      rotate_spin_given_field(orbit, st.od, {}, {v[p0c] / 2 * v[hkick], v[p0c] / 2 * v[vkick], 0});
    break;
  }
  case hkicker:
    orbit.vec[1] += st.k * v[kick];
    if (st.spin) rotate_spin_given_field(orbit, st.od, {0, -half_brho * v[kick], 0});
    break;
  case vkicker:
    orbit.vec[3] += st.k * v[kick];
    if (st.spin) rotate_spin_given_field(orbit, st.od, {half_brho * v[kick], 0, 0});
    break;
  default:  // kicker
    orbit.vec[1] += st.k * v[hkick];
    orbit.vec[3] += st.k * v[vkick];
    if (st.spin) rotate_spin_given_field(orbit, st.od, {half_brho * v[vkick], -half_brho * v[hkick], 0});
    break;
  }
}

}  // namespace

void offset_particle(const ele_struct& ele, const lat_param_struct& param, bool set, coord_struct& orbit,
                     bool apply_tilt, bool apply_hv_kicks, bool drift_to_body_plane, std::optional<double> s_pos,
                     double* s_out, bool transform_spin, mat6_t* mat6, bool make_matrix) {
  const auto& v = ele.value;
  const double len = v[l];
  const int o = ele.orientation;
  const int od = o * orbit.direction;

  // set: s_pos is a lattice position and s_out the body one; unset: the reverse.
  double ds_c;
  if (s_pos) {
    ds_c = set ? o * (len / 2 - *s_pos) : len / 2 - *s_pos;
    if (s_out) *s_out = o == 1 ? *s_pos : len - *s_pos;
  } else {
    ds_c = set ? od * len / 2 : -od * len / 2;
    if (s_out) *s_out = set ? len / 2 * (1 - od) : len / 2 * (1 + od);
  }

  if (ele.key == patch) return;

  const bool orientation_attributes = has_orientation_attributes(ele);
  const bool tilt = apply_tilt && orientation_attributes && ele.key != sbend;
  const bool drift = drift_to_body_plane && orientation_attributes;
  const bool offsets = orientation_attributes && !no_offsets(ele);
  const bool valid = ele.key >= 1 && ele.key <= n_key;
  const bool kicker_family = is_kicker_family(ele.key);
  // Zero kicks change nothing, so the common case skips the charge-to-mass lookups.
  const bool kicks = ele.key == hkicker || ele.key == vkicker ? v[kick] != 0 : v[hkick] != 0 || v[vkick] != 0;
  const bool steer = apply_hv_kicks && ele.is_on && valid && kicks &&
                     (has_hkick_attributes[static_cast<std::size_t>(ele.key)] ||
                      has_kick_attributes[static_cast<std::size_t>(ele.key)]);

  steering st{0, 0, od, transform_spin && kesp_com.spin_tracking_on};
  double r_cm = 0;
  if (steer) {
    r_cm = rel_tracking_charge_to_mass(orbit, param);
    st.k = 0.5 * r_cm * od;
    if (st.spin) st.brho = v[p0c] / (sim_utils::charge_of(param.particle) * sim_utils::c_light);
  }
  const double tilt_tot_v = v[tilt_tot];

  if (set) {
    if (offsets && !apply_offsets(ele, true, od, ds_c, orbit, drift, st.spin, mat6, make_matrix)) return;
    if (steer && !kicker_family) steer_hv(ele, st, orbit);
    if (tilt && tilt_tot_v != 0) {
      tilt_coords(tilt_tot_v, orbit.vec, mat6, make_matrix);
      if (st.spin) rotate_spin({0, 0, -tilt_tot_v}, orbit.spin);
    }
    if (steer && kicker_family) steer_kicker(ele, st, r_cm, orbit);
  } else {
    if (steer && kicker_family) steer_kicker(ele, st, r_cm, orbit);
    if (tilt && tilt_tot_v != 0) {
      tilt_coords(-tilt_tot_v, orbit.vec, mat6, make_matrix);
      if (st.spin) rotate_spin({0, 0, tilt_tot_v}, orbit.spin);
    }
    if (steer && !kicker_family) steer_hv(ele, st, orbit);
    if (offsets) apply_offsets(ele, false, od, ds_c, orbit, drift, st.spin, mat6, make_matrix);
  }
}

sim_utils::mat3_t body_frame_turn(const ele_struct& ele, double s_body) {
  floor_position_struct pos;
  if (has_orientation_attributes(ele) && !no_offsets(ele)) pos = offset_frame(ele, true, ele.value[l] / 2 - s_body, pos);
  const double tilt_v = ele.value[tilt_tot];
  if (ele.key == sbend || tilt_v == 0 || !has_orientation_attributes(ele)) return pos.w;
  // tilt_coords' turn of x and y
  const double c = std::cos(tilt_v), s = std::sin(tilt_v);
  for (int j = 0; j < 3; ++j) {
    const double a = pos.w[0][j], b = pos.w[1][j];
    pos.w[0][j] = c * a + s * b;
    pos.w[1][j] = -s * a + c * b;
  }
  return pos.w;
}

void tilt_coords(double tilt_val, std::array<double, 6>& coord, mat6_t* mat6, bool make_matrix) {
  if (tilt_val == 0) return;
  const double c = std::cos(tilt_val), s = std::sin(tilt_val);
  auto turn = [c, s](double& a, double& b) {
    const double a0 = a;
    a = c * a0 + s * b;
    b = -s * a0 + c * b;
  };
  turn(coord[0], coord[2]);
  turn(coord[1], coord[3]);
  if (!make_matrix) return;
  for (int j = 0; j < 6; ++j) {
    turn((*mat6)[0][j], (*mat6)[2][j]);
    turn((*mat6)[1][j], (*mat6)[3][j]);
  }
}

}  // namespace kesp
