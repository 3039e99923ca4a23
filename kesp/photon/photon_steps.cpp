// Samples, diffraction plates and masks, patches, lenses, the bend step,
// point emission towards a target and capillary transport of photons.

#include "kesp/photon/photon_steps.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "kesp/code/aperture_hooks.hpp"
#include "kesp/code/coords_frames.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/kesp_struct_ext.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/photon/photon_surface.hpp"
#include "kesp/photon/xray_data.hpp"
#include "numerical/zbrent.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using sim_utils::mat3_t;
using vec3 = std::array<double, 3>;

constexpr double pi = std::numbers::pi;

vec3 mat_vec(const mat3_t& m, const vec3& v) {
  vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

double norm(const vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

vec3 unit(const vec3& v) {
  const double n = norm(v);
  return {v[0] / n, v[1] / n, v[2] / n};
}

vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

vec3 position_of(const coord_struct& orbit) { return {orbit.vec[0], orbit.vec[2], orbit.vec[4]}; }

void absorb(coord_struct& orbit, double absorption, double phase_shift, double thickness) {
  const double f = std::exp(-absorption * thickness);
  orbit.field[0] *= f;
  orbit.field[1] *= f;
  orbit.phase[0] -= phase_shift * thickness;
  orbit.phase[1] -= phase_shift * thickness;
}

void stop_or_return() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

// ---------------------------------------------------------------- capillary

std::array<double, 6> wall_position(const coord_struct& orb) {
  return {orb.vec[0], orb.vec[1], orb.vec[2], orb.vec[3], orb.vec[4], std::copysign(1.0, orb.vec[5])};
}

double wall_distance(const coord_struct& orb, const ele_struct& ele, int* ix_sec = nullptr,
                     vec3* perp = nullptr) {
  return wall3d_d_radius(wall_position(orb), ele, 1, perp, ix_sec);
}

// Point at path length len along the straight line from pt.
capillary_photon_point_struct point_at(const capillary_photon_point_struct& pt, double len) {
  capillary_photon_point_struct p = pt;
  const double dl = len - pt.len;
  p.orb.vec[0] += p.orb.vec[1] * dl;
  p.orb.vec[2] += p.orb.vec[3] * dl;
  p.orb.vec[4] += p.orb.vec[5] * dl;
  p.len = len;
  return p;
}

// Next section boundary (or element end) along the direction; 0 and L bound
// the walk so that a photon standing on a boundary always moves on.
double next_boundary(const wall3d_struct& wall, double z, double vz, double length) {
  double b = vz > 0 ? length : 0;
  const auto& sec = wall.section;
  for (int i = sec.lbound(); i <= sec.ubound(); ++i) {
    const double s = sec(i).s;
    if (vz > 0 && s > z && s < b) b = s;
    if (vz < 0 && s < z && s > b) b = s;
  }
  return b;
}

double section_size(const wall3d_section_struct& sec) {
  const auto& v = sec.v;
  if (v.size() == 1) {
    const auto& v1 = v(v.lbound());
    return 2 * std::max(v1.radius_x, v1.radius_y);
  }
  double d = 0;
  for (int i = v.lbound(); i <= v.ubound(); ++i) d = std::max({d, std::abs(v(i).x), std::abs(v(i).y)});
  return 2 * d;
}

// ------------------------------------------------------------------ target

bool blocks_target_search(int key) {
  switch (key) {
    case mirror: case crystal: case capillary: case multilayer_mirror: case diffraction_plate: case sample:
    case mask:
      return true;
    default:
      return false;
  }
}

void scale_field(const ele_struct& ele, coord_struct& orbit, double solid_angle, double solid_angle_full) {
  if (photon_type(ele) == coherent) {
    double f = solid_angle / solid_angle_full;
    if (orbit.path_len != 0) {
      f *= orbit.path_len;
      orbit.path_len = 0;
    }
    orbit.field[0] *= f;
    orbit.field[1] *= f;
  } else {
    const double f = std::sqrt(solid_angle / solid_angle_full);
    orbit.field[0] *= f;
    orbit.field[1] *= f;
  }
}

void set_direction(coord_struct& orbit, const vec3& v) {
  orbit.vec[1] = v[0];
  orbit.vec[3] = v[1];
  orbit.vec[5] = v[2];
}

}  // namespace

// ------------------------------------------------------------------ sample

void track1_sample(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit) {
  track_to_surface(ele, orbit, false);
  if (orbit.state != alive) return;

  const bool curved = ele.photon && ele.photon->surface.has_curvature;
  photon_rot_mat w_surface = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (curved) rotate_for_curved_surface(ele, orbit, true, &w_surface);

  if (ele.aperture_at == surface) {
    lat_param_struct p = param;
    check_aperture_limit(orbit, ele, surface, p);
    if (orbit.state != alive) return;
  }

  const int sample_mode = static_cast<int>(std::lround(ele.value[mode]));
  if (sample_mode == reflection) {
    point_photon_emission(ele, param, orbit, -1, 4 * pi, &w_surface);
  } else if (sample_mode == transmission) {
    double absorption = 0, phase_shift = 0;
    bool err = false;
    photon_absorption_and_phase_shift(ele.aux_name, orbit.p0c, absorption, phase_shift, err);
    if (err) {
      orbit.state = lost;
      return;
    }
    absorb(orbit, absorption, phase_shift, ele.value[l]);
  } else {
    sim_utils::out_io(sim_utils::s_error, "track1_sample", "MODE NOT SET.");
    orbit.state = lost;
  }

  if (curved) rotate_for_curved_surface(ele, orbit, false);
}

// ------------------------------------------------------ plate and mask

void track1_diffraction_plate_or_mask(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit) {
  if (!ele.is_on) return;
  if (!ele.wall3d || ele.wall3d->empty()) {
    orbit.state = lost;
    return;
  }
  const wall3d_struct& wall = ele.wall3d->front();

  const int k = diffraction_plate_or_mask_hit_spot(ele, orbit);
  const std::string* material = nullptr;
  double thickness = wall.thickness;
  if (k > 0) {
    const auto& sec = wall.section(k);
    material = sec.material.empty() ? &wall.clear_material : &sec.material;
    if (sec.thickness >= 0) thickness = sec.thickness;
  } else {
    if (wall.opaque_material.empty()) {
      orbit.state = lost;
      return;
    }
    material = &wall.opaque_material;
  }

  if (!material->empty()) {
    double absorption = 0, phase_shift = 0;
    bool err = false;
    photon_absorption_and_phase_shift(*material, orbit.p0c, absorption, phase_shift, err);
    if (err) {
      orbit.state = lost;
      return;
    }
    absorb(orbit, absorption, phase_shift, thickness);
  }

  const double vz_in = orbit.vec[5];
  double vz_out = vz_in;
  if (ele.key == diffraction_plate) {
    point_photon_emission(ele, param, orbit, 1, 2 * pi);
    vz_out = orbit.vec[5];
  }

  const double wavelength = photon_h_c / orbit.p0c;
  const double huygens = (vz_in + vz_out) / (2 * wavelength);
  orbit.field[0] *= huygens;
  orbit.field[1] *= huygens;
  orbit.phase[0] -= pi / 2;
  orbit.phase[1] -= pi / 2;
  if (ele.value[field_scale_factor] != 0) {
    orbit.field[0] *= ele.value[field_scale_factor];
    orbit.field[1] *= ele.value[field_scale_factor];
  }
}

void track1_lens(const ele_struct&, const lat_param_struct&, coord_struct&) {}

// ------------------------------------------------------------------- patch

void track_a_patch_photon(const ele_struct& ele, coord_struct& orbit, bool drift_to_exit, bool use_z_pos) {
  auto& v = orbit.vec;
  const bool rotate = ele.value[x_pitch] != 0 || ele.value[y_pitch] != 0 || ele.value[tilt] != 0;
  mat3_t w{}, w_inv{};
  if (rotate) floor_angles_to_w_mat(ele.value[x_pitch], ele.value[y_pitch], ele.value[tilt], &w, &w_inv);
  auto turn = [&](const mat3_t& m) {
    const vec3 r = mat_vec(m, {v[0], v[2], v[4]});
    const vec3 d = mat_vec(m, {v[1], v[3], v[5]});
    v[0] = r[0], v[2] = r[1], v[4] = r[2];
    v[1] = d[0], v[3] = d[1], v[5] = d[2];
  };

  if (orbit.direction == 1) {
    v[0] -= ele.value[x_offset];
    v[2] -= ele.value[y_offset];
    v[4] = (use_z_pos ? v[4] : 0) - ele.value[z_offset];
    if (rotate) turn(w_inv);
    if (drift_to_exit) track_a_drift_photon(orbit, -v[4], false);
    v[4] += ele.value[l];
    orbit.s = ele.s_start + v[4];
  } else {
    v[4] = use_z_pos ? v[4] - ele.value[l] : 0;
    if (rotate) turn(w);
    v[0] += ele.value[x_offset];
    v[2] += ele.value[y_offset];
    v[4] += ele.value[z_offset];
    if (drift_to_exit) track_a_drift_photon(orbit, -v[4], false);
    orbit.s = ele.s_start + v[4];
  }
}

// -------------------------------------------------------------------- bend

void track_a_bend_photon(coord_struct& orbit, const ele_struct& ele, double length) {
  auto& v = orbit.vec;
  const double g_bend = ele.value[g];
  if (g_bend == 0) {
    track_a_drift_photon(orbit, length, true);
    return;
  }
  const double ref_tilt = ele.value[ref_tilt_tot];
  tilt_coords_photon(ref_tilt, v);

  const double rho = 1 / g_bend, phi = g_bend * length;
  const double tan_phi = std::tan(phi);
  const double dl = (rho + v[0]) * tan_phi / (v[5] - v[1] * tan_phi);
  const double p = v[0] + v[1] * dl + rho, q = v[5] * dl;
  double r = 0;
  if (std::abs(q) < 0.001 * std::abs(p)) {
    const double w = (q / p) * (q / p);
    r = std::abs(p) * (1 + w / 2 + w * w / 8);
  } else {
    r = std::sqrt(p * p + q * q);
  }
  r = std::copysign(r, rho);

  v[0] = r - rho;
  v[2] += v[3] * dl;
  const double vx = v[1], vz = v[5];
  v[1] = vx * p / r + vz * q / r;
  v[5] = vz * p / r - vx * q / r;
  v[4] += length;
  orbit.s += length;
  // The photon flies straight from plane to plane.
  orbit.t += dl / photon_c_light;

  tilt_coords_photon(-ref_tilt, v);
}

// ---------------------------------------------------------------- emission

void target_rot_mats(const std::array<double, 3>& r, photon_rot_mat& w_to_target, photon_rot_mat& w_to_ele) {
  const vec3 u = unit(r);
  const double a = u[0], b = u[1], c = u[2];
  const double gg = std::sqrt(a * a + c * c);
  double cos_phi = 1, sin_phi = 0;
  if (gg != 0) {
    cos_phi = c / gg;
    sin_phi = a / gg;
  }
  const vec3 col1 = {cos_phi, 0, -sin_phi};
  const vec3 col2 = {-b * sin_phi, gg, -b * cos_phi};
  for (int i = 0; i < 3; ++i) {
    w_to_ele[i] = {col1[i], col2[i], u[i]};
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) w_to_target[i][j] = w_to_ele[j][i];
}

void target_min_max_calc(const std::array<double, 3>& m, const std::array<double, 3>& n, double& y_min,
                         double& y_max, double& phi_min, double& phi_max, bool initial) {
  const double phi_m = std::atan2(m[0], m[2]), phi_n = std::atan2(n[0], n[2]);
  if (initial) {
    phi_min = std::min(phi_m, phi_n);
    phi_max = std::max(phi_m, phi_n);
    y_min = std::min(m[1], n[1]);
    y_max = std::max(m[1], n[1]);
  } else {
    phi_min = std::min({phi_min, phi_m, phi_n});
    phi_max = std::max({phi_max, phi_m, phi_n});
    y_min = std::min({y_min, m[1], n[1]});
    y_max = std::max({y_max, m[1], n[1]});
  }

  // Extreme height of the great-circle arc: p = a m + b n with |p| = 1 is
  // extreme for (a, b) proportional to (m_y - h n_y, n_y - h m_y); it lies
  // on the arc when both coefficients have one sign.
  const double h = m[0] * n[0] + m[1] * n[1] + m[2] * n[2];
  if (1 - h * h <= 0) return;
  const double cm = m[1] - h * n[1], cn = n[1] - h * m[1];
  const double y_e = std::sqrt((m[1] * m[1] + n[1] * n[1] - 2 * h * m[1] * n[1]) / (1 - h * h));
  if (cm > 0 && cn > 0) y_max = std::max(y_max, y_e);
  if (cm < 0 && cn < 0) y_min = std::min(y_min, -y_e);
}

void point_photon_emission(const ele_struct& ele, const lat_param_struct&, coord_struct& orbit, int direction,
                           double solid_angle_full, const photon_rot_mat* w_to_surface) {
  const int kind = ele.photon ? ele.photon->target.type : 1;
  const vec3 pos = position_of(orbit);
  const bool curved = ele.photon && ele.photon->surface.has_curvature && w_to_surface;
  auto to_surface = [&](const vec3& r) { return curved ? mat_vec(*w_to_surface, r) : r; };
  double solid_angle = 0;

  if (kind == 1) {
    std::array<double, 2> u{};
    sim_utils::ran_uniform_vector({u.data(), 2});
    const double y = 2 * u[0] - 1;
    const double rho = std::sqrt(1 - y * y);
    const double phi = (u[1] - 0.5) * pi;
    set_direction(orbit, {rho * std::sin(phi), y, direction * rho * std::cos(phi)});
    solid_angle = 2 * pi;

  } else if (kind == 2) {
    if (direction != 1 && direction != -1) sim_utils::err_exit();
    const auto& tg = ele.photon->target;
    const vec3 c = tg.center.r;
    photon_rot_mat to_target{}, to_ele{};
    target_rot_mats(to_surface({c[0] - pos[0], c[1] - pos[1], c[2] - pos[2]}), to_target, to_ele);

    std::array<vec3, 8> vk{};
    const int n_corner = std::min(tg.n_corner, 8);
    for (int k = 0; k < n_corner; ++k) {
      vec3 rk = {tg.corner[k].r[0] - pos[0], tg.corner[k].r[1] - pos[1], tg.corner[k].r[2] - pos[2]};
      rk[2] = direction == 1 ? std::max(rk[2], 0.0) : std::min(rk[2], 0.0);
      vk[k] = unit(mat_vec(to_target, to_surface(rk)));
    }
    double y_min = 0, y_max = 0, phi_min = 0, phi_max = 0;
    constexpr std::array<std::array<int, 2>, 4> edges = {{{0, 1}, {1, 3}, {3, 2}, {2, 0}}};
    for (int e = 0; e < 4; ++e) {
      target_min_max_calc(vk[edges[e][0]], vk[edges[e][1]], y_min, y_max, phi_min, phi_max, e == 0);
    }
    if (n_corner == 8) {
      for (const auto& e : edges) target_min_max_calc(vk[e[0] + 4], vk[e[1] + 4], y_min, y_max, phi_min, phi_max);
    }
    if (y_min >= y_max || phi_min >= phi_max) {
      orbit.state = lost;
      return;
    }
    const double cw = std::cos((phi_max - phi_min) / 2);
    if (y_max > 0) y_max = y_max / std::sqrt(y_max * y_max + (1 - y_max * y_max) * cw * cw);
    if (y_min < 0) y_min = y_min / std::sqrt(y_min * y_min + (1 - y_min * y_min) * cw * cw);

    std::array<double, 2> u{};
    sim_utils::ran_uniform_vector({u.data(), 2});
    const double y = y_min + (y_max - y_min) * u[0];
    const double phi = phi_min + (phi_max - phi_min) * u[1];
    const double rho = std::sqrt(1 - y * y);
    set_direction(orbit, mat_vec(to_ele, {rho * std::sin(phi), y, rho * std::cos(phi)}));
    solid_angle = (y_max - y_min) * (phi_max - phi_min);

  } else if (kind == 123) {
    const auto& tg = ele.photon->target;
    const vec3 c = tg.center.r;
    photon_rot_mat to_target{}, to_ele{};
    target_rot_mats(to_surface({c[0] - pos[0], c[1] - pos[1], c[2] - pos[2]}), to_target, to_ele);

    int i = tg.ix_grid, j = tg.iy_grid;
    if (!tg.deterministic_grid) {
      std::array<int, 2> lb{1, 1}, ub{0, 0};
      const ele_struct* target = nullptr;
      if (ele.branch && ele.branch->lat) target = pointer_to_ele1(*ele.branch->lat, tg.ix_ele, tg.ix_branch);
      if (target && target->photon) {
        lb = target->photon->surface.grid.pt.lb;
        ub = target->photon->surface.grid.pt.ub;
      }
      std::array<double, 2> u{};
      sim_utils::ran_uniform_vector({u.data(), 2});
      i = lb[0] + static_cast<int>((ub[0] - lb[0] + 0.9999999999) * u[0]);
      j = lb[1] + static_cast<int>((ub[1] - lb[1] + 0.9999999999) * u[1]);
    }
    const vec3 dx = {tg.corner[0].r[0] - c[0], tg.corner[0].r[1] - c[1], tg.corner[0].r[2] - c[2]};
    const vec3 dy = {tg.corner[1].r[0] - c[0], tg.corner[1].r[1] - c[1], tg.corner[1].r[2] - c[2]};
    vec3 p{};
    for (int k = 0; k < 3; ++k) p[k] = c[k] + i * dx[k] + j * dy[k] - pos[k];
    const vec3 v = unit(p);
    set_direction(orbit, v);
    const double p2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    solid_angle = norm(cross(mat_vec(to_ele, dx), v)) * norm(cross(mat_vec(to_ele, dy), v)) / p2;

  } else {
    sim_utils::err_exit();
  }

  scale_field(ele, orbit, solid_angle, solid_angle_full);
}

// --------------------------------------------------------------- detector

void to_photon_angle_coords(std::array<double, 6>& angle_coords, const coord_struct& orbit, const ele_struct& ele,
                            bool in_ele_frame) {
  coord_struct p = orbit;
  if (in_ele_frame) offset_photon(ele, p, true);
  const auto& v = p.vec;
  angle_coords = {v[0], std::atan2(v[1], v[5]), v[2], std::atan2(v[3], v[5]), v[4], p.p0c - ele.value[e_tot]};
}

void photon_add_to_detector_statistics(const coord_struct& orbit0, const coord_struct& orbit, const ele_struct& ele,
                                       int* ix_pt, int* iy_pt, surface_grid_pt_struct* pixel_pt) {
  std::array<double, 6> c{};
  to_photon_angle_coords(c, orbit, ele, true);

  surface_grid_pt_struct* pt = pixel_pt;
  if (!pt) {
    if (!ele.photon) return;
    auto& grid = ele.photon->surface.grid;
    const int i = grid.dr[0] == 0 ? 0 : static_cast<int>(std::lround((c[0] - grid.r0[0]) / grid.dr[0]));
    const int j = grid.dr[1] == 0 ? 0 : static_cast<int>(std::lround((c[2] - grid.r0[1]) / grid.dr[1]));
    if (ix_pt) *ix_pt = i;
    if (iy_pt) *iy_pt = j;
    if (i < grid.pt.lb[0] || i > grid.pt.ub[0] || j < grid.pt.lb[1] || j > grid.pt.ub[1]) return;
    pt = &grid.pt(i, j);
  }

  pt->n_photon += 1;
  if (photon_type(ele) == coherent) {
    pt->E_x += std::polar(orbit.field[0], orbit.phase[0]);
    pt->E_y += std::polar(orbit.field[1], orbit.phase[1]);
    return;
  }
  const double ix = orbit.field[0] * orbit.field[0], iy = orbit.field[1] * orbit.field[1], in = ix + iy;
  pt->intensity_x += ix;
  pt->intensity_y += iy;
  pt->intensity += in;
  std::array<double, 6> c0{};
  to_photon_angle_coords(c0, orbit0, ele, true);
  for (int k = 0; k < 6; ++k) {
    pt->orbit[k] += in * c[k];
    pt->orbit_rms[k] += in * c[k] * c[k];
    pt->init_orbit[k] += in * c0[k];
    pt->init_orbit_rms[k] += in * c0[k] * c0[k];
  }
}

// ------------------------------------------------------------ target set-up

void photon_target_corner_calc(const ele_struct& target_ele, const std::array<double, 3>& r,
                               const ele_struct& emit_ele, std::array<double, 3>& r_corner) {
  vec3 p = r;
  const int at = target_ele.aperture_at;
  if (at == surface) {
    coord_struct c;
    c.vec = {p[0], 0, p[1], 0, p[2], 1};
    offset_photon(target_ele, c, false, true);
    p = {c.vec[0], c.vec[2], c.vec[4]};
  } else if (at != entrance_end && at != exit_end && at != both_ends) {
    sim_utils::err_exit();
  }

  const floor_position_struct floor = coords_relative_to_floor(target_ele.floor, p);
  const ele_struct* before = pointer_to_next_ele(emit_ele, -1);
  const floor_position_struct ref = before ? before->floor : floor_position_struct{};
  const floor_position_struct rel = coords_floor_to_relative(ref, floor, false);

  coord_struct c;
  c.vec = {rel.r[0], 0, rel.r[1], 0, rel.r[2], 1};
  offset_photon(emit_ele, c, true, true);
  r_corner = {c.vec[0], c.vec[2], c.vec[4]};
}

void photon_target_setup(ele_struct& ele_in) {
  ele_struct* emitter = &ele_in;
  if (ele_in.lord_status == super_lord) {
    ele_struct* slave = pointer_to_slave(ele_in, 1);
    if (slave) emitter = slave;
  }
  ele_struct& ele = *emitter;

  ele_struct* target = nullptr;
  const int n_track = ele.branch && ele.branch->n_ele_track ? *ele.branch->n_ele_track : -1;
  for (ele_struct* e = pointer_to_next_ele(ele, 1, true); e; e = pointer_to_next_ele(*e, 1, true)) {
    if (e->key == detector || e->value[x1_limit] != 0) {
      target = e;
      break;
    }
    if (blocks_target_search(e->key) || e->ix_ele >= n_track) break;
  }
  if (!target) {
    sim_utils::out_io(sim_utils::s_fatal, "photon_target_setup ",
                      "NO ELEMENT WITH APERTURE FOUND DOWNSTREAM FROM: " + ele_in.name);
    stop_or_return();
    return;
  }

  if (!ele.photon) ele.photon = std::make_unique<photon_element_struct>();
  auto& tg = ele.photon->target;

  if (target->photon && (target->photon->surface.grid.dr[0] != 0 || target->photon->surface.grid.dr[1] != 0)) {
    auto& grid = target->photon->surface.grid;
    tg.type = 123;
    tg.ix_ele = target->ix_ele;
    tg.ix_branch = target->ix_branch;
    grid.type = diffract_target;
    photon_target_corner_calc(*target, {grid.r0[0], grid.r0[1], 0}, ele, tg.center.r);
    photon_target_corner_calc(*target, {grid.r0[0] + grid.dr[0], grid.r0[1], 0}, ele, tg.corner[0].r);
    photon_target_corner_calc(*target, {grid.r0[0], grid.r0[1] + grid.dr[1], 0}, ele, tg.corner[1].r);
    return;
  }

  tg.type = 2;
  const int at = target->aperture_at;
  const double z = stream_ele_end(at, target->orientation) == upstream_end ? -target->value[l] : 0;
  const double x1 = target->value[x1_limit], x2 = target->value[x2_limit];
  const double y1 = target->value[y1_limit], y2 = target->value[y2_limit];
  photon_target_corner_calc(*target, {0, 0, z}, ele, tg.center.r);
  const std::array<std::array<double, 2>, 4> xy = {{{-x1, -y1}, {-x1, y2}, {x2, -y1}, {x2, y2}}};
  for (int k = 0; k < 4; ++k) photon_target_corner_calc(*target, {xy[k][0], xy[k][1], z}, ele, tg.corner[k].r);
  tg.n_corner = 4;
  if (target->photon && target->photon->surface.has_curvature && at == surface) {
    for (int k = 0; k < 4; ++k) {
      bool err = false;
      const double zs = z_at_surface(*target, xy[k][0], xy[k][1], err);
      photon_target_corner_calc(*target, {xy[k][0], xy[k][1], zs}, ele, tg.corner[k + 4].r);
    }
    tg.n_corner = 8;
  }
}

// --------------------------------------------------------------- capillary

void track_a_capillary(coord_struct& orbit, const ele_struct& ele) {
  capillary_photon_struct photon;
  photon.now.orb = orbit;
  photon.now.orb.vec[4] = 0;
  photon.now.orb.location = inside;
  photon.now.len = 0;
  photon.now.ix_section = 1;

  capillary_track_photon_to_wall(photon, ele);
  while (photon.now.orb.location == inside && photon.now.orb.state == alive) {
    photon.old = photon.now;
    vec3 n{};
    wall_distance(photon.now.orb, ele, nullptr, &n);
    auto& v = photon.now.orb.vec;
    const double c = v[1] * n[0] + v[3] * n[1] + v[5] * n[2];
    v[1] -= 2 * c * n[0];
    v[3] -= 2 * c * n[1];
    v[5] -= 2 * c * n[2];
    if (pi / 2 - std::acos(c) > ele.value[critical_angle_factor] / photon.now.orb.p0c) {
      photon.now.orb.state = lost;
      break;
    }
    capillary_track_photon_to_wall(photon, ele);
  }
  orbit = photon.now.orb;
}

void capillary_track_photon_to_wall(capillary_photon_struct& photon, const ele_struct& ele) {
  auto& now = photon.now;
  if (wall_distance(now.orb, ele, &now.ix_section) >= 0) {
    now.orb.state = lost;
    return;
  }
  const wall3d_struct& wall = ele.wall3d->front();
  const double length = ele.value[l];

  while (true) {
    auto& v = now.orb.vec;
    const int ix = std::clamp(now.ix_section, wall.section.lbound(), wall.section.ubound());
    const double d = section_size(wall.section(ix));
    const double vt = std::max(std::abs(v[1]), std::abs(v[3]));
    double step = d * std::abs(v[5]) > 2 * length * vt ? 2 * length / std::abs(v[5]) : d / vt;

    photon.old = now;
    const double boundary = next_boundary(wall, v[4], v[5], length);
    bool at_boundary = false;
    if (v[5] != 0 && std::abs(v[5]) * step >= std::abs(boundary - v[4])) {
      step = (boundary - v[4]) / v[5];
      at_boundary = true;
    }
    now = point_at(now, now.len + step);
    // Land exactly on the boundary so that the end tests below see it.
    if (at_boundary) now.orb.vec[4] = boundary;

    if (wall_distance(now.orb, ele, &now.ix_section) > 0) {
      capillary_photon_hit_spot_calc(photon, ele);
      return;
    }
    if (now.orb.vec[4] == 0) {
      now.orb.location = upstream_end;
      return;
    }
    if (now.orb.vec[4] == length) {
      now.orb.location = downstream_end;
      return;
    }
  }
}

void capillary_photon_hit_spot_calc(capillary_photon_struct& photon, const ele_struct& ele) {
  const auto old = photon.old;
  double l_lo = (photon.now.len + old.len) / 2;
  bool found = false;
  for (int i = 0; i < 30; ++i) {
    if (wall_distance(point_at(old, l_lo).orb, ele) < 0) {
      found = true;
      break;
    }
    l_lo = (l_lo + old.len) / 2;
  }
  if (!found) {
    std::string routine = "capillary_photon_hit_spot_calc";
    routine.resize(40, ' ');
    sim_utils::out_io(sim_utils::s_abort, routine, "ERROR: CANNOT FIND HIT SPOT REGION LOWER BOUND IN ELE: " + ele.name);
    stop_or_return();
  }

  auto photon_hit_func = [&](double len) { return wall_distance(point_at(old, len).orb, ele); };
  double root = numerical::zbrent(photon_hit_func, l_lo, photon.now.len, 1e-10);
  // The next step starts with an inside test: end on the inside of the wall.
  if (found && photon_hit_func(root) >= 0) {
    double lo = l_lo, hi = root;
    for (int i = 0; i < 200 && hi - lo > 1e-13; ++i) {
      const double mid = (lo + hi) / 2;
      (photon_hit_func(mid) < 0 ? lo : hi) = mid;
    }
    root = lo;
  }
  photon.old = point_at(old, l_lo);
  photon.now = point_at(photon.old, root);
  wall_distance(photon.now.orb, ele, &photon.now.ix_section);
}

void capillary_propagate_photon_a_step(capillary_photon_struct& photon, const ele_struct& ele, double length,
                                       bool stop_at_boundary) {
  photon.old = photon.now;
  auto& v = photon.now.orb.vec;
  double step = length;
  if (stop_at_boundary && ele.wall3d && !ele.wall3d->empty()) {
    const double boundary = next_boundary(ele.wall3d->front(), v[4], v[5], ele.value[l]);
    if (std::abs(v[5]) * step > std::abs(boundary - v[4])) step = (boundary - v[4]) / v[5];
  }
  photon.now = point_at(photon.now, photon.now.len + step);
}

void capillary_reflect_photon(capillary_photon_struct& photon, const ele_struct& ele) {
  photon.old = photon.now;
  vec3 n{};
  wall_distance(photon.now.orb, ele, nullptr, &n);
  auto& v = photon.now.orb.vec;
  const double c = v[1] * n[0] + v[3] * n[1] + v[5] * n[2];
  v[1] -= 2 * c * n[0];
  v[3] -= 2 * c * n[1];
  v[5] -= 2 * c * n[2];
}

}  // namespace kesp
