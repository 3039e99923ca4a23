#include "kesp/code/lat_geometry.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <string_view>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/multipole_ele_to.hpp"
#include "kesp/code/stream_ele_end.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/math_funcs.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

constexpr double pi = std::numbers::pi;

// Integer codes stored as reals: nearest integer, halves away from zero.
int nint(double v) { return static_cast<int>(std::lround(v)); }

bool is_flexible_patch(const ele_struct& ele) { return ele.key == patch && ele.value[flexible] != 0; }

void fatal(std::string_view routine, std::initializer_list<std::string_view> lines) {
  sim_utils::out_io(sim_utils::s_fatal, routine, lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

vec3_t column3(const mat3_t& w) { return {w[0][2], w[1][2], w[2][2]}; }

double dot(const vec3_t& a, const vec3_t& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Work shared by the steps of one lattice pass.
struct geometry_walk {
  lat_struct& lat;
  branch_struct* branch = nullptr;
  int ix_branch = 0;
  bool recompute = false;
  const floor_position_struct dflt_floor{};

  void propagate_geometry(int ie, int dir);
  void girder_lord_geometry(ele_struct& girder_ele);
};

void geometry_walk::propagate_geometry(int ie, int dir) {
  branch_struct& br = *branch;
  const int n_track = *br.n_ele_track;
  ele_struct& ele = br.ele[ie];

  // A flexible patch takes its shape from the element after it, so it is
  // only ever placed walking downstream.
  if (is_flexible_patch(ele)) {
    if (dir == -1 || ie == n_track) {
      fatal("lat_geometry", {"CONFUSION! PLEASE CONTACT ULVAR NEBRO!"});
      return;
    }
    if (br.ele[ie + 1].bookkeeping_state.floor_position != ok_status) recompute = true;
  }

  if (!recompute && ele.bookkeeping_state.floor_position != stale_status) return;

  if (ie == 0) br.ele[0].value[floor_set] = 1;
  const floor_position_struct old_floor = ele.floor;

  if (dir == 1) {
    ele_geometry(br.ele[ie - 1].floor, ele, ele.floor, 1, true);
  } else {
    ele_geometry(br.ele[ie + 1].floor, br.ele[ie + 1], ele.floor, -1);
  }

  recompute = ele.floor != old_floor;

  if ((ele.key == fork_k || ele.key == photon_fork) && nint(ele.value[ix_to_branch]) > ix_branch) {
    const int ib = nint(ele.value[ix_to_branch]);
    if (ib < static_cast<int>(lat.branch.size())) {
      branch_struct& to_branch = lat.branch[static_cast<std::size_t>(ib)];
      const int ix_to = nint(ele.value[ix_to_element]);
      if (ix_to >= 0 && ix_to <= to_branch.ele.ubound())
        to_branch.ele[ix_to].bookkeeping_state.floor_position = stale_status;
      to_branch.param->bookkeeping_state.floor_position = stale_status;
    }
  }

  int ix_pass = -1;
  int n_links = 0;
  multipass_chain(ele, ix_pass, n_links);
  if (ix_pass > 0 && ix_pass < n_links) {
    sim_utils::bounded_array<ele_ref_struct> chain;
    multipass_chain(ele, ix_pass, n_links, &chain);
    for (int k = ix_pass + 1; k <= n_links; ++k) {
      ele_struct* pass_ele = chain(k).ele;
      if (!pass_ele) continue;
      pass_ele->bookkeeping_state.floor_position = stale_status;
      if (pass_ele->branch) pass_ele->branch->param->bookkeeping_state.floor_position = stale_status;
    }
  }

  if (ele.slave_status == super_slave) {
    for (int k = 1; k <= ele.n_lord; ++k) {
      ele_struct* lord = pointer_to_lord(ele, k);
      if (!lord || lord->lord_status != super_lord) break;
      lord->bookkeeping_state.floor_position = stale_status;
      if (lord->slave_status == multipass_slave) {
        ele_struct* m_lord = pointer_to_lord(*lord, 1);
        if (m_lord) m_lord->bookkeeping_state.floor_position = stale_status;
      }
    }
  } else if (ele.slave_status == multipass_slave) {
    ele_struct* m_lord = pointer_to_lord(ele, 1);
    if (m_lord) m_lord->bookkeeping_state.floor_position = stale_status;
  }

  ele.bookkeeping_state.floor_position = ok_status;
}

void geometry_walk::girder_lord_geometry(ele_struct& girder_ele) {
  // A girder on a girder is placed relative to its slaves, so the lower one
  // goes first.
  for (int k = 1; k <= girder_ele.n_lord; ++k) {
    ele_struct* lord = pointer_to_lord(girder_ele, k);
    if (!lord || lord->key != girder || lord->bookkeeping_state.floor_position != stale_status) continue;
    girder_lord_geometry(*lord);
  }
  ele_geometry(dflt_floor, girder_ele, girder_ele.floor, 1, true);
}

}  // namespace

void lat_geometry(lat_struct& lat) {
  geometry_walk walk{lat};
  const bool auto_bookkeeper = kesp_com.auto_bookkeeper;

  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    branch_struct& branch = lat.branch[ib];
    walk.branch = &branch;
    walk.ix_branch = static_cast<int>(ib);
    if (!branch.ele || !branch.param) continue;
    if (!auto_bookkeeper && branch.param->bookkeeping_state.floor_position != stale_status) continue;
    walk.recompute = auto_bookkeeper;

    const int n_track = *branch.n_ele_track;
    branch.ele[0].value[floor_set] = 0;

    // A fiducial fixes its own position; its neighbours up to a flexible
    // patch on either side follow from it.
    for (int i = 1; i <= n_track; ++i) {
      ele_struct& fid = branch.ele[i];
      if (fid.key != fiducial) continue;
      ele_geometry(walk.dflt_floor, fid, fid.floor, 1, true);

      for (int j = i + 1; j <= n_track; ++j) {
        ele_struct& e = branch.ele[j];
        if (is_flexible_patch(e)) break;
        if (e.key == fiducial) {
          fatal("lat_geometry", {"FIDUCIAL ELEMENTS IN A BRANCH MUST BE SEPARATED BY A FLEXIBLE PATCH"});
          break;
        }
        ele_geometry(branch.ele[j - 1].floor, e, e.floor, 1, true);
      }

      branch.ele[i - 1].floor = fid.floor;

      for (int j = i - 1; j >= 1; --j) {
        ele_struct& e = branch.ele[j];
        if (is_flexible_patch(e)) break;
        if (e.key == fiducial) {
          fatal("lat_geometry", {"FIDUCIAL ELEMENTS IN A BRANCH MUST BE SEPARATED BY A FLEXIBLE PATCH"});
          break;
        }
        ele_geometry(e.floor, e, branch.ele[j - 1].floor, -1);
        if (j == 1) branch.ele[0].value[floor_set] = 1;
        branch.ele[j - 1].bookkeeping_state.floor_position = ok_status;
      }
    }

    int ix_start = 0;
    if (branch.ix_from_branch >= 0 &&
        (walk.recompute || branch.ele[0].bookkeeping_state.floor_position == stale_status)) {
      ele_struct* fork_ele = pointer_to_ele1(lat, branch.ix_from_ele, branch.ix_from_branch);
      if (fork_ele) {
        const int ix_to = nint(fork_ele->value[ix_to_element]);
        if (ix_to >= 0 && ix_to <= n_track) {
          ix_start = ix_to;
          ele_geometry(fork_ele->floor, *fork_ele, branch.ele[ix_start].floor);
          branch.ele[ix_start].bookkeeping_state.floor_position = ok_status;
          walk.recompute = true;
        }
      }
    }

    if (branch.ele[ix_start].bookkeeping_state.floor_position == stale_status)
      branch.ele[ix_start].bookkeeping_state.floor_position = ok_status;

    for (int i = ix_start + 1; i <= n_track; ++i) walk.propagate_geometry(i, 1);
    for (int i = ix_start - 1; i >= 0; --i) walk.propagate_geometry(i, -1);

    branch.param->bookkeeping_state.floor_position = ok_status;
  }

  lat.param.bookkeeping_state.floor_position = ok_status;
  lat.lord_state.floor_position = ok_status;

  if (lat.branch.empty()) return;
  walk.branch = &lat.branch[0];
  walk.ix_branch = 0;

  if (auto_bookkeeper) {
    for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i)
      lat.ele[static_cast<std::size_t>(i)].bookkeeping_state.floor_position = stale_status;
  }

  for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
    ele_struct& lord = lat.ele[static_cast<std::size_t>(i)];
    if (lord.bookkeeping_state.floor_position != stale_status) continue;
    lord.bookkeeping_state.floor_position = ok_status;
    if (lord.n_slave == 0) continue;
    if (lord.lord_status == super_lord) {
      const ele_struct* slave = pointer_to_slave(lord, lord.n_slave);
      if (slave) lord.floor = slave->floor;
    } else if (lord.lord_status == multipass_lord) {
      const ele_struct* slave = pointer_to_slave(lord, 1);
      if (slave) lord.floor = slave->floor;
    } else if (lord.lord_status == girder_lord) {
      walk.girder_lord_geometry(lord);
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

// Reference frame of a Girder, Floor_Shift or Fiducial. False when the
// origin element cannot be found (reported; nothing is to be written).
bool reference_frame(const floor_position_struct& start_floor, ele_struct& ele, mat3_t& w_ref, vec3_t& r_ref,
                     const ele_struct*& origin) {
  const std::string origin_name = trimmed(ele.aux_name);
  origin = nullptr;
  w_ref = w_unit;
  r_ref = {0, 0, 0};

  if (ele.key == fiducial && origin_name.empty()) return true;
  if (ele.key == girder && origin_name == "GLOBAL_COORDINATES") return true;

  if (ele.key == girder && origin_name.empty()) {
    ele_struct* e1 = nullptr;
    ele_struct* e2 = nullptr;
    find_element_ends(ele, e1, e2);
    if (!e1 || !e2) return true;
    vec3_t d;
    for (int i = 0; i < 3; ++i) {
      r_ref[i] = (e1->floor.r[i] + e2->floor.r[i]) / 2;
      d[i] = r_ref[i] - e1->floor.r[i];
    }
    const vec3_t z1 = column3(e1->floor.w);
    const vec3_t c = sim_utils::cross_product(z1, d);
    const double c_sum = std::abs(c[0]) + std::abs(c[1]) + std::abs(c[2]);
    const double d_sum = std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
    if (d_sum == 0 || c_sum <= 1e-14 * d_sum) {
      w_ref = e1->floor.w;
    } else {
      // Turns the entrance direction onto the chord.
      mat3_t rot;
      sim_utils::axis_angle_to_w_mat(c, std::atan2(std::sqrt(dot(c, c)), dot(z1, d)), rot);
      w_ref = mat3_mul(rot, e1->floor.w);
    }
    return true;
  }

  ele_struct* ele0 = nullptr;
  if (origin_name.empty()) {
    ele0 = pointer_to_next_ele(ele, -1);
  } else {
    int n_found = 0;
    sim_utils::bounded_array<ele_ref_struct> hits;
    lat_struct* lat = ele.branch ? ele.branch->lat : nullptr;
    if (lat) lat_ele_locator(origin_name, *lat, hits, n_found);
    if (n_found == 1) ele0 = hits(1).ele;
  }
  if (!ele0) {
    fatal("ele_geometry", {"ORIGIN_ELE: " + origin_name, "FOR ELEMENT: " + ele.name, "IS NOT UNIQUE!"});
    return false;
  }
  origin = ele0;

  const bool reflector = ele0->key == mirror || ele0->key == crystal || ele0->key == multilayer_mirror;
  floor_position_struct ref;
  switch (stream_ele_end(nint(ele.value[origin_ele_ref_pt]), ele.orientation)) {
    case upstream_end:
      ele_geometry(ele0->floor, *ele0, ref, -1);
      w_ref = ref.w;
      r_ref = ref.r;
      break;
    case downstream_end:
      w_ref = ele0->floor.w;
      r_ref = ele0->floor.r;
      break;
    case center:
      if (!reflector) {
        ele_geometry(ele0->floor, *ele0, ref, -0.5);
        w_ref = ref.w;
        r_ref = ref.r;
      } else {
        const ele_struct* before = pointer_to_next_ele(*ele0, -1);
        const floor_position_struct& pf = before ? before->floor : start_floor;
        mat3_t w = pf.w;
        r_ref = pf.r;
        double a;
        if (ele0->key == crystal) {
          if (ele0->value[tilt_corr] != 0) w = mat3_mul(w, w_mat_for_tilt(ele0->value[tilt_corr]));
          a = ele0->value[graze_angle_in] != 0 ? ele0->value[graze_angle_in] : ele0->value[bragg_angle_in];
          if (ele0->value[b_param] < 0) a -= pi / 2;
        } else {
          a = ele0->value[graze_angle] - pi / 2;
        }
        w_ref = mat3_mul(w, w_mat_for_bend_angle(a, ele0->value[ref_tilt_tot]));
      }
      break;
    default:
      fatal("ele_geometry", {"ORIGIN_ELE_REF_PT NOT VALID FOR ELEMENT: " + ele.name});
      // Without a valid point the element stays where it started.
      w_ref = start_floor.w;
      r_ref = start_floor.r;
      break;
  }
  return true;
}

// Offsets, pitches, tilt and length of a flexible patch from the positions
// of its neighbours.
void flexible_patch_from_neighbours(ele_struct& ptch, bool tolerate_stale_after_patch) {
  ele_struct* e = pointer_to_next_ele(ptch, 1);
  const int max_steps = ptch.branch ? ptch.branch->ele.ubound() + 2 : 0;
  for (int step = 0; e && step < max_steps; ++step) {
    int ix_pass = -1;
    int n_links = 0;
    multipass_chain(*e, ix_pass, n_links);
    if (ix_pass > 1) {
      sim_utils::bounded_array<ele_ref_struct> chain;
      multipass_chain(*e, ix_pass, n_links, &chain);
      if (chain(1).ele) e = chain(1).ele;
    }
    if (e->bookkeeping_state.floor_position != stale_status || e->value[l] != 0 || e->key == patch) break;
    e = pointer_to_next_ele(*e, 1);
  }
  const ele_struct* before = pointer_to_next_ele(ptch, -1);
  if (!e || !before) return;

  if (e->bookkeeping_state.floor_position == stale_status && !tolerate_stale_after_patch) {
    fatal("ele_geometry", {"ELEMENT AFTER FLEXIBLE PATCH: " + trimmed(ptch.name) + "  (" +
                               trimmed(ele_loc_to_string(ptch)) + ")",
                           "DOES NOT HAVE A WELL DEFINED POSITION"});
  }

  floor_position_struct f_entrance;
  ele_geometry(e->floor, *e, f_entrance, -1);
  const floor_position_struct& pf = before->floor;

  const mat3_t pt = mat3_transpose(pf.w);
  mat3_t wr = mat3_mul(pt, f_entrance.w);
  const vec3_t dr = {f_entrance.r[0] - pf.r[0], f_entrance.r[1] - pf.r[1], f_entrance.r[2] - pf.r[2]};
  vec3_t off = mat3_mul(pt, dr);
  // The floor walks a reversed patch by the inverse of its own change.
  if (ptch.orientation == -1) {
    wr = mat3_transpose(wr);
    off = mat3_mul(wr, off);
    for (double& x : off) x = -x;
  }
  floor_w_mat_to_angles(wr, ptch.value[x_pitch], ptch.value[y_pitch], ptch.value[tilt]);
  ptch.value[x_offset] = off[0];
  ptch.value[y_offset] = off[1];
  ptch.value[z_offset] = off[2];
  patch_length(ptch);

  constexpr std::array<int, 1> length_slot = {l};
  const std::array<double, 1> tol = {kesp_com.significant_length};
  if (ele_value_has_changed(ptch, length_slot, tol, true)) set_ele_status_stale(ptch, s_position_group);

  if (ptch.slave_status == multipass_slave) {
    constexpr std::array<int, 7> slots = {x_offset, y_offset, z_offset, x_pitch, y_pitch, tilt, l};
    ele_struct* m_lord = pointer_to_lord(ptch, 1);
    if (!m_lord) return;
    for (int k = 0; k <= m_lord->n_slave; ++k) {
      ele_struct* target = k == 0 ? m_lord : pointer_to_slave(*m_lord, k);
      if (!target || target == &ptch || k == 1) continue;
      for (const int slot : slots) target->value[slot] = ptch.value[slot];
    }
  }
}

}  // namespace

void ele_geometry(const floor_position_struct& start_floor_in, ele_struct& ele, floor_position_struct& end_floor,
                  double length_scale, bool mark_ok, bool tolerate_stale_after_patch) {
  if (mark_ok) ele.bookkeeping_state.floor_position = ok_status;

  bool finished = false;
  kesp_hooks.ele_geometry_hook(start_floor_in, ele, end_floor, finished, length_scale);
  if (finished) return;

  // The start may be the element's own floor or the end record itself.
  const floor_position_struct start_floor = start_floor_in;
  const floor_position_struct old_floor = ele.floor;
  const double length_factor = length_scale * ele.orientation;
  const double leng = ele.value[l] * length_factor;
  const vec3_t& r0 = start_floor.r;
  const mat3_t& w0 = start_floor.w;
  const double theta0 = start_floor.theta, phi0 = start_floor.phi, psi0 = start_floor.psi;
  const auto& v = ele.value;

  double angle_in = 0, angle_out = 0;
  if (ele.key == crystal) {
    if (v[graze_angle_in] != 0) {
      angle_in = v[graze_angle_in];
      angle_out = v[graze_angle_out];
    } else {
      angle_in = v[bragg_angle_in];
      angle_out = v[bragg_angle_out];
    }
  }

  int key = ele.key;
  if (key == sbend && (leng == 0 || v[g] == 0)) key = drift;

  floor_position_struct out;

  if (key == girder || key == floor_shift || key == fiducial) {
    mat3_t w_ref;
    vec3_t r_ref;
    const ele_struct* origin = nullptr;
    if (!reference_frame(start_floor, ele, w_ref, r_ref, origin)) return;

    vec3_t d = {0, 0, 0};
    std::array<double, 3> ang = {0, 0, 0};
    if (key == floor_shift) {
      d = {v[x_offset], v[y_offset], v[z_offset]};
      ang = {v[x_pitch], v[y_pitch], v[tilt]};
    } else if (key == fiducial || ele.is_on) {
      d = {v[dx_origin], v[dy_origin], v[dz_origin]};
      ang = {v[dtheta_origin], v[dphi_origin], v[dpsi_origin]};
    }

    const vec3_t wd = mat3_mul(w_ref, d);
    for (int i = 0; i < 3; ++i) out.r[i] = wd[i] + r_ref[i];
    mat3_t wa;
    floor_angles_to_w_mat(ang[0], ang[1], ang[2], &wa);
    out.w = mat3_mul(w_ref, wa);

    if (key == fiducial) {
      floor_position_struct ref;
      ref.theta = ang[0];
      ref.phi = ang[1];
      ref.psi = ang[2];
      if (origin) {
        ref.theta += origin->floor.theta;
        ref.phi += origin->floor.phi;
        ref.psi += origin->floor.psi;
      }
      update_floor_angles(out, &ref);
    } else {
      update_floor_angles(out, &start_floor);
    }

    if (mark_ok && (out.r != old_floor.r || out.theta != old_floor.theta || out.phi != old_floor.phi ||
                    out.psi != old_floor.psi))
      set_ele_status_stale(ele, control_group, false);
    end_floor = out;
    return;
  }

  double k0l = 0, t0_tilt = 0;
  if (key == multipole) {
    int ix_pole_max = -1;
    multipole_array_t knl{}, tn{};
    multipole_ele_to_kt(ele, true, ix_pole_max, knl, tn);
    k0l = knl[0];
    t0_tilt = tn[0];
  }

  const bool reflector_key = key == mirror || key == multilayer_mirror;
  const bool planar = !(((key == sbend || reflector_key) && v[ref_tilt_tot] != 0) || phi0 != 0 || psi0 != 0 ||
                        key == patch || key == crystal || (key == multipole && k0l != 0 && t0_tilt != 0));

  if (planar) {
    double angle = 0, chord = 0;
    if (key == sbend) {
      angle = v[g] * leng;
      chord = 2 * v[rho] * std::sin(angle / 2);
    } else if (key == multipole) {
      angle = k0l * length_factor;
    } else if (reflector_key) {
      angle = 2 * length_factor * v[graze_angle];
    } else {
      chord = leng;
    }
    const double tm = theta0 - angle / 2;
    out.r = {r0[0] + chord * std::sin(tm), r0[1], r0[2] + chord * std::cos(tm)};
    out.w = mat3_mul(w_mat_for_x_pitch(-angle), w0);

  } else if (key == sbend || key == multipole || key == crystal || reflector_key || key == patch) {
    mat3_t wa;
    floor_angles_to_w_mat(theta0, phi0, psi0, &wa);

    if (key == sbend || key == multipole) {
      double angle;
      vec3_t dv = {0, 0, 0};
      double ref_t;
      if (key == sbend) {
        angle = leng * v[g];
        dv = {sim_utils::cos_one(angle) / v[g], 0, std::sin(angle) / v[g]};
        ref_t = v[ref_tilt_tot];
      } else {
        angle = k0l * length_factor;
        ref_t = t0_tilt;
      }
      const mat3_t bend = w_mat_for_bend_angle(angle, ref_t, &dv);
      const vec3_t wdv = mat3_mul(wa, dv);
      for (int i = 0; i < 3; ++i) out.r[i] = wdv[i] + r0[i];
      out.w = mat3_mul(wa, bend);

    } else if (key == patch) {
      if (is_flexible_patch(ele) && ele.ix_ele > 0 && ele.lord_status != multipass_lord) {
        int ix_pass = -1;
        int n_links = 0;
        multipass_chain(ele, ix_pass, n_links);
        if (ix_pass <= 1) flexible_patch_from_neighbours(ele, tolerate_stale_after_patch);
      }
      const vec3_t d = {v[x_offset], v[y_offset], v[z_offset]};
      mat3_t wp;
      floor_angles_to_w_mat(v[x_pitch], v[y_pitch], v[tilt], &wp);
      if (length_factor < 0) {
        out.w = mat3_mul(wa, mat3_transpose(wp));
        const vec3_t wd = mat3_mul(out.w, d);
        for (int i = 0; i < 3; ++i) out.r[i] = r0[i] - wd[i];
      } else {
        const vec3_t wd = mat3_mul(wa, d);
        for (int i = 0; i < 3; ++i) out.r[i] = wd[i] + r0[i];
        out.w = mat3_mul(wa, wp);
      }

    } else {
      // Reflectors: whole, half or none of the turn, by the part traversed.
      double frac;
      if (length_factor > 0.75) frac = 1;
      else if (length_factor > 0.25) frac = 0.5;
      else if (length_factor > -0.5) frac = 0;
      else frac = -1;

      double angle = 0;
      vec3_t dv = {0, 0, 0};
      if (key == crystal) {
        if (nint(v[ref_orbit_follows]) == bragg_diffracted)
          angle = frac == 0.5 ? angle_in : (angle_in + angle_out) * frac;
        if (v[b_param] > 0 && frac != 0.5 && ele.photon) {
          const vec3_t& disp = ele.photon->material.ref_exit_shift;
          dv = {frac * disp[0], frac * disp[1], frac * disp[2]};
          const double b = frac > 0 ? angle_in * frac : angle - angle_in * frac;
          const double xv = dv[0], zv = dv[2];
          dv[0] = xv * std::cos(b) - zv * std::sin(b);
          dv[2] = xv * std::sin(b) + zv * std::cos(b);
        }
      } else {
        angle = 2 * frac * v[graze_angle];
      }

      const vec3_t wdv = mat3_mul(wa, dv);
      for (int i = 0; i < 3; ++i) out.r[i] = wdv[i] + r0[i];
      mat3_t bend;
      if (frac == 0.5 && key == crystal) bend = w_mat_for_bend_angle(angle - pi / 2, v[ref_tilt_tot] + v[tilt_corr]);
      else if (frac == 0.5) bend = w_mat_for_bend_angle(angle - pi / 2, v[ref_tilt_tot]);
      else bend = w_mat_for_bend_angle(angle, v[ref_tilt_tot]);
      out.w = mat3_mul(wa, bend);
    }

  } else {
    for (int i = 0; i < 3; ++i) out.r[i] = r0[i] + leng * w0[i][2];
    out.w = w0;
  }

  update_floor_angles(out, &start_floor);

  if (mark_ok) {
    const double tol = kesp_com.significant_length;
    bool moved = std::abs(out.theta - old_floor.theta) > tol || std::abs(out.phi - old_floor.phi) > tol ||
                 std::abs(out.psi - old_floor.psi) > tol;
    for (int i = 0; i < 3; ++i) moved = moved || std::abs(out.r[i] - old_floor.r[i]) > tol;
    if (moved) set_ele_status_stale(ele, control_group, false);
  }
  end_floor = out;
}

}  // namespace kesp
