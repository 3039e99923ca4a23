#include "kesp/code/coords_frames.hpp"

#include <cmath>
#include <numbers>

#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twopi = 2 * std::numbers::pi;

vec3_t column3(const mat3_t& w) { return {w[0][2], w[1][2], w[2][2]}; }

// The floor of the element upstream of `ele`: its entrance face when it is
// not reversed. The element's own floor when there is none.
const floor_position_struct& floor_before(const ele_struct& ele) {
  const ele_struct* before = pointer_to_next_ele(ele, -1);
  return before ? before->floor : ele.floor;
}

// A patch's entrance and exit faces.
const floor_position_struct& patch_face(const ele_struct& ptch, bool entrance) {
  const bool own = (ptch.orientation == 1) != entrance;
  return own ? ptch.floor : floor_before(ptch);
}

}  // namespace

floor_position_struct coords_relative_to_floor(const floor_position_struct& floor0, const vec3_t& dr,
                                               std::optional<floor_angles_t> angles) {
  floor_position_struct out;
  const vec3_t wdr = mat3_mul(floor0.w, dr);
  for (int i = 0; i < 3; ++i) out.r[i] = wdr[i] + floor0.r[i];
  if (angles) {
    mat3_t w_mat;
    floor_angles_to_w_mat(angles->theta, angles->phi, angles->psi, &w_mat);
    out.w = mat3_mul(floor0.w, w_mat);
    floor_w_mat_to_angles(out.w, out.theta, out.phi, out.psi, &floor0);
  }
  return out;
}

floor_position_struct coords_floor_to_relative(const floor_position_struct& floor0,
                                               const floor_position_struct& global_position, bool with_angles,
                                               bool position_is_displacement) {
  floor_position_struct out;
  const mat3_t w0_t = mat3_transpose(floor0.w);
  if (position_is_displacement) {
    out.r = mat3_mul(w0_t, global_position.r);
  } else {
    const vec3_t dr = {global_position.r[0] - floor0.r[0], global_position.r[1] - floor0.r[1],
                       global_position.r[2] - floor0.r[2]};
    out.r = mat3_mul(w0_t, dr);
  }
  out.w = mat3_mul(w0_t, global_position.w);
  if (with_angles) floor_w_mat_to_angles(out.w, out.theta, out.phi, out.psi);
  return out;
}

floor_position_struct coords_floor_to_local_curvilinear(const floor_position_struct& global_position,
                                                        const ele_struct& ele, int& status, mat3_t* w_mat,
                                                        bool patch_entrance_frame) {
  const auto& v = ele.value;
  floor_position_struct out;

  if (ele.key == sbend && v[g] != 0) {
    const floor_position_struct& entrance = ele.orientation == 1 ? floor_before(ele) : ele.floor;
    const floor_position_struct q = coords_floor_to_relative(entrance, global_position);
    const double t = v[ref_tilt_tot];
    double xq = q.r[0], yq = q.r[1];
    if (t != 0) {
      const double ct = std::cos(t), st = std::sin(t);
      const double x0 = xq;
      xq = x0 * ct + yq * st;
      yq = -x0 * st + yq * ct;
    }
    const double radius = v[rho];
    const double zq = q.r[2];
    double a = radius > 0 ? std::atan2(zq, xq + radius) : std::atan2(-zq, -(xq + radius));
    if (a < v[angle] / 2 - pi) a += twopi;
    if (a > pi + v[angle] / 2) a -= twopi;
    const double xr = xq / radius, zr = zq / radius;
    out.r = {radius * sim_utils::sqrt_one(2 * xr + xr * xr + zr * zr), yq, radius * a};
    out.w = q.w;
    if (t == 0) {
      sim_utils::rotate_mat(out.w, 2, a);
    } else {
      sim_utils::rotate_mat(out.w, 3, -t);
      sim_utils::rotate_mat(out.w, 2, a);
      sim_utils::rotate_mat(out.w, 3, t);
    }
    floor_w_mat_to_angles(out.w, out.theta, out.phi, out.psi);

  } else if (ele.key == patch) {
    out = coords_floor_to_relative(patch_face(ele, patch_entrance_frame), global_position);
    // Which side of each face the point lies on, whatever frame it is given in.
    const floor_position_struct& up = floor_before(ele);
    const floor_position_struct& down = ele.floor;
    const vec3_t zu = column3(up.w), zd = column3(down.w);
    double du = 0, dd = 0;
    for (int i = 0; i < 3; ++i) {
      du += zu[i] * (global_position.r[i] - up.r[i]);
      dd += zd[i] * (global_position.r[i] - down.r[i]);
    }
    du *= v[upstream_ele_dir];
    dd *= v[downstream_ele_dir];
    if (du > 0 && dd > 0) status = downstream_end;
    else if (du < 0 && dd < 0) status = upstream_end;
    else status = inside;
    if (w_mat) *w_mat = out.w;
    return out;

  } else {
    out = coords_floor_to_relative(ele.floor, global_position);
    if (ele.orientation == 1) out.r[2] += v[l];
  }

  const double zl = out.r[2];
  if (zl < std::min(0.0, v[l])) status = ele.orientation == 1 ? upstream_end : downstream_end;
  else if (zl > std::max(0.0, v[l])) status = ele.orientation == 1 ? downstream_end : upstream_end;
  else status = inside;
  if (w_mat) *w_mat = out.w;
  return out;
}

floor_position_struct coords_local_curvilinear_to_floor(const floor_position_struct& local_position,
                                                        const ele_struct& ele, bool from_body_frame, mat3_t* w_mat,
                                                        bool with_angles, bool patch_entrance_frame) {
  const ele_struct* e = &ele;
  if (ele.key == group || ele.key == overlay || ele.lord_status == multipass_lord) {
    e = pointer_to_slave(ele, 1);
    if (!e) e = &ele;
  }
  const auto& v = e->value;

  floor_position_struct p = local_position;
  if (e->key == patch) {
    // The patch's own faces are the frames.
  } else if (from_body_frame) {
    p = coords_element_frame_to_local(p, *e);
  } else if (e->key == sbend) {
    const double zl = p.r[2];
    p.r[2] = 0;
    p = bend_shift(p, v[g], v[l] - zl, nullptr, v[ref_tilt_tot]);
  } else {
    p.r[2] -= v[l];
  }

  const floor_position_struct& frame =
      e->key == patch ? patch_face(ele, patch_entrance_frame) : (e->orientation == 1 ? e->floor : floor_before(*e));

  floor_position_struct out;
  const vec3_t wr = mat3_mul(frame.w, p.r);
  for (int i = 0; i < 3; ++i) out.r[i] = wr[i] + frame.r[i];
  out.w = mat3_mul(frame.w, p.w);

  if (with_angles) {
    // Half way between the two ends keeps theta on the element's own branch
    // of the angle.
    floor_position_struct ref = e->floor;
    ref.theta = (e->floor.theta + floor_before(*e).theta) / 2;
    floor_w_mat_to_angles(out.w, out.theta, out.phi, out.psi, &ref);
  }
  if (w_mat) *w_mat = out.w;
  return out;
}

floor_position_struct coords_element_frame_to_local(const floor_position_struct& body_position,
                                                    const ele_struct& ele, mat3_t* w_mat, bool with_angles) {
  const auto& v = ele.value;
  floor_position_struct p = body_position;
  vec3_t l_mis;
  mat3_t s_mis;

  if (ele.key == sbend) {
    const double z_body = p.r[2];
    const double a_body = v[g] * z_body;
    p.r[2] = 0;
    p = bend_shift(p, v[g], v[l] / 2 - z_body);

    const mat3_t tilt_mat = w_mat_for_tilt(v[ref_tilt_tot]);
    p.r = mat3_mul(tilt_mat, p.r);
    p.w = mat3_mul(tilt_mat, p.w);

    ele_misalignment_l_s_calc(ele, l_mis, &s_mis);
    const vec3_t sr = mat3_mul(s_mis, p.r);
    for (int i = 0; i < 3; ++i) p.r[i] = sr[i] + l_mis[i];
    p.w = mat3_mul(s_mis, p.w);

    mat3_t sb;
    p = bend_shift(p, v[g], v[l] / 2, &sb, v[ref_tilt_tot]);
    if (w_mat) {
      const mat3_t s_mat0 = mat3_mul(tilt_mat, w_mat_for_x_pitch(v[angle] / 2 - a_body));
      *w_mat = mat3_mul(mat3_mul(sb, s_mis), s_mat0);
    }

  } else {
    if (v[x_pitch_tot] != 0 || v[y_pitch_tot] != 0 || v[tilt_tot] != 0) {
      // Pitches and tilt turn the element about its centre.
      floor_angles_to_w_mat(v[x_pitch_tot], v[y_pitch_tot], v[tilt_tot], &s_mis);
      const vec3_t rc = mat3_mul(s_mis, vec3_t{p.r[0], p.r[1], p.r[2] - v[l] / 2});
      p.r = {rc[0], rc[1], rc[2] - v[l] / 2};
      p.w = mat3_mul(s_mis, p.w);
    } else {
      s_mis = w_unit;
      p.r[2] -= v[l];
    }
    p.r[0] += v[x_offset_tot];
    p.r[1] += v[y_offset_tot];
    p.r[2] += v[z_offset_tot];
    if (w_mat) *w_mat = s_mis;
  }

  if (with_angles) {
    update_floor_angles(p);
  } else {
    p.theta = 0;
    p.phi = 0;
    p.psi = 0;
  }
  return p;
}

vec3_t bend_roll_shift(double rho_v, double angle_v, double ref_tilt_v, double roll_v, double o) {
  // The roll turns the bend about the chord through its two ends, which
  // moves the middle of the arc.
  const double half = o * angle_v / 2;
  vec3_t lc = {o * rho_v * sim_utils::cos_one(half), 0, o * rho_v * std::sin(half)};
  sim_utils::rotate_vec(lc, 2, half);
  sim_utils::rotate_vec(lc, 3, ref_tilt_v);
  vec3_t lr = lc;
  sim_utils::rotate_vec(lr, 3, roll_v);
  return {lr[0] - lc[0], lr[1] - lc[1], lr[2] - lc[2]};
}

void ele_misalignment_l_s_calc(const ele_struct& ele, vec3_t& l_mis, mat3_t* s_mis, bool tracked_body) {
  const auto& v = ele.value;
  l_mis = {v[x_offset_tot], v[y_offset_tot], v[z_offset_tot]};

  if (ele.key == sbend && v[roll_tot] != 0) {
    const vec3_t m = bend_roll_shift(v[rho], v[angle], v[ref_tilt_tot], v[roll_tot], tracked_body ? ele.orientation : 1);
    for (int i = 0; i < 3; ++i) l_mis[i] += m[i];
  }

  if (!s_mis) return;
  if (ele.key == sbend) floor_angles_to_w_mat(v[x_pitch], v[y_pitch], v[roll_tot], s_mis);
  else floor_angles_to_w_mat(v[x_pitch_tot], v[y_pitch_tot], v[tilt_tot], s_mis);
}

// ---------------------------------------------------------------------------

namespace {

constexpr int no_step = 0;
constexpr int step_upstream = 1;
constexpr int step_downstream = 2;

// The s of a local position in element `e`.
double s_of_local(const ele_struct& e, double z_local) {
  if (e.key == patch) return e.s + e.value[downstream_ele_dir] * z_local;
  if (e.orientation == 1) return e.s_start + z_local;
  return e.s_start + e.value[l] - z_local;
}

// The point lies in the gap between element `up` (ds_u past its exit) and
// element `down` (ds_d before its entrance).
floor_position_struct no_convergence_calc(const floor_position_struct& global_position, ele_struct& up,
                                          ele_struct& down, double ds_u, double ds_d, const ele_struct& last,
                                          const floor_position_struct& last_result, ele_struct*& ele1,
                                          int& status) {
  int code = 0;
  const double sig = kesp_com.significant_length;

  if (10 * std::abs(ds_u) < sig && 10 * std::abs(ds_d) < sig) {
    ele_struct& chosen = std::abs(ds_d) <= std::abs(ds_u) ? down : up;
    floor_position_struct out = coords_floor_to_local_curvilinear(global_position, chosen, code);
    out.r[2] = up.s;
    ele1 = &chosen;
    status = 1;
    return out;
  }

  status = 2;
  floor_position_struct cand_a;
  double da = 0;
  if (up.key == patch && last.orientation == 1) {
    const ele_struct* before = pointer_to_next_ele(up, -1);
    const ele_struct& ea = before ? *before : up;
    cand_a = coords_floor_to_local_curvilinear(global_position, ea, code);
    da = cand_a.r[2] - ea.value[l];
  } else if (up.key != patch && down.key != patch) {
    sim_utils::out_io(sim_utils::s_fatal, "coords_floor_to_curvilinear", "CANNOT FIND CORRESPONDING LOCAL POSITION");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    ele1 = const_cast<ele_struct*>(&last);
    return last_result;
  } else {
    cand_a = coords_floor_to_local_curvilinear(global_position, up, code);
    da = cand_a.r[2] - up.value[l];
  }

  floor_position_struct cand_b = coords_floor_to_local_curvilinear(global_position, down, code);
  const double db = cand_b.r[2];
  floor_position_struct out;
  if (std::abs(db) <= std::abs(da)) {
    out = cand_b;
    ele1 = &down;
  } else {
    out = cand_a;
    ele1 = &up;
  }
  out.r[2] = up.s;
  return out;
}

}  // namespace

floor_position_struct coords_floor_to_curvilinear(const floor_position_struct& global_position,
                                                  const ele_struct& ele0, ele_struct*& ele1, int& status,
                                                  mat3_t* w_mat) {
  floor_position_struct out;
  status = 1;
  ele1 = const_cast<ele_struct*>(&ele0);
  if (!ele0.branch) return out;

  const branch_struct& branch = *ele0.branch;
  const int n_track = *branch.n_ele_track;
  const bool open = branch.param->geometry == open_k;
  int ix = ele0.ix_ele;
  int ix_prev = ix;
  int last_step = no_step;
  double ds_prev = 0;

  for (int n = 1;; ++n) {
    ele_struct& e = branch.ele[ix];
    ele1 = &e;
    int code = 0;
    out = coords_floor_to_local_curvilinear(global_position, e, code);
    const double s_here = s_of_local(e, out.r[2]);
    out.r[2] = s_here;

    if (code == upstream_end) {
      const double ds = s_here - e.s_start;
      if (n > n_track || (open && ix <= 1)) {
        status = 3;
        return out;
      }
      if (last_step == step_downstream)
        return no_convergence_calc(global_position, branch.ele[ix_prev], e, ds_prev, ds, e, out, ele1, status);
      ix_prev = ix;
      ix = ix - 1 < 1 ? n_track : ix - 1;
      last_step = step_upstream;
      ds_prev = ds;

    } else if (code == downstream_end) {
      const double ds = s_here - e.s;
      if (n > n_track || (open && ix >= n_track)) {
        status = 3;
        return out;
      }
      if (last_step == step_upstream)
        return no_convergence_calc(global_position, e, branch.ele[ix_prev], ds, ds_prev, e, out, ele1, status);
      ix_prev = ix;
      ix = ix + 1 > n_track ? 1 : ix + 1;
      last_step = step_downstream;
      ds_prev = ds;

    } else {
      if (w_mat) *w_mat = mat3_mul(mat3_transpose(out.w), global_position.w);
      status = 1;
      return out;
    }
  }
}

floor_position_struct coords_curvilinear_to_floor(const vec3_t& xys, const branch_struct& branch, bool& err_flag) {
  err_flag = false;
  if (!branch.lat) {
    err_flag = true;
    return {};
  }
  const int ix = element_at_s_lat(*branch.lat, xys[2], true, branch.ix_branch, &err_flag);
  if (err_flag) return {};
  const ele_struct& e = branch.ele[ix];
  floor_position_struct local;
  local.r = {xys[0], xys[1], e.orientation == 1 ? xys[2] - e.s_start : e.s - xys[2]};
  return coords_local_curvilinear_to_floor(local, e);
}

}  // namespace kesp
