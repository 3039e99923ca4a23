// Orbit, Twiss parameters and the map of the whole way between two positions
// of a branch: the rest of the start element, whole elements, then the first
// part of the end element.

#include "kesp/code/twiss_between.hpp"

#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

// map = m_new * map, vec = m_new * vec + v_new.
void concat_map(mat6_t& mat, std::array<double, 6>& vec, const mat6_t& m_new, const std::array<double, 6>& v_new) {
  mat6_t out{};
  std::array<double, 6> v_out{};
  for (int i = 0; i < 6; ++i) {
    v_out[i] = v_new[i];
    for (int k = 0; k < 6; ++k) {
      v_out[i] += m_new[i][k] * vec[k];
      for (int j = 0; j < 6; ++j) out[i][j] += m_new[i][k] * mat[k][j];
    }
  }
  mat = out;
  vec = v_out;
}

}  // namespace

void twiss_and_track_from_s_to_s(branch_struct& branch, const coord_struct& orbit_start, double s_end,
                                 coord_struct& orbit_end, const ele_struct* ele_start, ele_struct* ele_end, bool* err,
                                 bool compute_floor_coords) {
  const lat_param_struct& param = *branch.param;
  const int n_track = *branch.n_ele_track;
  const bool open = param.geometry == open_k;

  bool err_s = false;
  double s_e = s_end;
  int i_end = element_at_s_branch(branch, s_end, true, &err_s, &s_e);

  if (orbit_start.s == s_e && open) {
    orbit_end = orbit_start;
    if (ele_end && ele_start && ele_end != ele_start) ele_equal_ele(*ele_end, *ele_start);
    if (err) *err = false;
    return;
  }

  if (orbit_start.s > s_e && open) {
    sim_utils::out_io(sim_utils::s_abort, "twiss_and_track_from_s_to_s", "S_END < S_START WITH AN OPEN LATTICE.");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    if (err) *err = true;
    return;
  }

  int i_s = orbit_start.ix_ele;
  double s_start = orbit_start.s;
  const bool at_exit = orbit_start.location == downstream_end;
  // A start given by its s alone (no element index of the tracking part):
  // the element that holds s, the one that ends there for a start at an exit.
  if (i_s < 0 || i_s > n_track) {
    bool err_start = false;
    i_s = element_at_s_branch(branch, s_start, !at_exit, &err_start, &s_start);
    if (err_start) {
      if (err) *err = true;
      return;
    }
  }
  bool up = orbit_start.location == upstream_end;
  if (at_exit) {
    ++i_s;
    up = true;
  }
  // The exit of the last element of a closed branch is the start of the first.
  if (i_s > n_track && !open && n_track > 0) {
    i_s = 1;
    s_start -= branch.ele[n_track].s - branch.ele[0].s;
  }

  if (err) *err = err_s;
  if (err_s) return;
  // Past the exit of an open branch nothing follows.
  if (i_s > n_track) {
    if (err) *err = true;
    return;
  }
  if (i_end < 1) i_end = 1;
  // Going around from a start in front of zero-length elements: the
  // downstream choice of the end element would skip the turn.
  if (!open && s_e <= s_start && i_end > i_s) i_end = i_s;

  if (s_e > s_start && i_s == i_end) {
    ele_struct& e = branch.ele[i_s];
    twiss_and_track_intra_ele(e, param, s_start - e.s_start, s_e - e.s_start, up, true, &orbit_start, &orbit_end,
                              ele_start, ele_end, err, compute_floor_coords);
    return;
  }

  bool err_step = false;
  {
    ele_struct& e = branch.ele[i_s];
    twiss_and_track_intra_ele(e, param, s_start - e.s_start, e.value[l], up, true, &orbit_start, &orbit_end,
                              ele_start, ele_end, &err_step, compute_floor_coords);
    if (err) *err = err_step;
    if (err_step) return;
  }
  if (!particle_is_moving_forward(orbit_end)) return;

  ele_struct scratch;
  for (int i = i_s + 1;; ++i) {
    if (i > n_track) i = 1;
    if (i == i_end) break;
    ele_struct& e = branch.ele[i];
    track1(orbit_end, e, *branch.param, orbit_end);
    if (!particle_is_moving_forward(orbit_end)) {
      if (err) *err = true;
      return;
    }
    if (!ele_end) continue;

    transfer_twiss(*ele_end, scratch);
    scratch.branch = ele_end->branch;
    const mat6_t saved_mat = ele_end->mat6;
    const std::array<double, 6> saved_vec = ele_end->vec0;
    ele_end->key = e.key;
    ele_end->value = e.value;
    ele_end->mat6 = e.mat6;
    ele_end->ref_orb_in = e.ref_orb_in;
    ele_end->ref_orb_out = e.ref_orb_out;
    ele_end->mat6_orb_in = e.mat6_orb_in;
    ele_end->mat6_orb_out = e.mat6_orb_out;
    twiss_propagate1(scratch, *ele_end, &err_step);
    if (compute_floor_coords) {
      const floor_position_struct floor0 = ele_end->floor;
      ele_geometry(floor0, e, ele_end->floor);
    }
    if (err) *err = err_step;
    if (err_step) return;
    ele_end->mat6 = saved_mat;
    ele_end->vec0 = saved_vec;
    concat_map(ele_end->mat6, ele_end->vec0, e.mat6, e.vec0);
  }

  ele_struct& e = branch.ele[i_end];
  mat6_t saved_mat{};
  std::array<double, 6> saved_vec{};
  if (ele_end) {
    saved_mat = ele_end->mat6;
    saved_vec = ele_end->vec0;
  }
  const double d = s_e - e.s_start;
  if (d != 0) {
    twiss_and_track_intra_ele(e, param, 0, d, true, true, &orbit_end, &orbit_end, ele_end, ele_end, &err_step,
                              compute_floor_coords);
    if (err) *err = err_step;
    if (err_step) return;
    if (ele_end) {
      const mat6_t m_new = ele_end->mat6;
      const std::array<double, 6> v_new = ele_end->vec0;
      ele_end->mat6 = saved_mat;
      ele_end->vec0 = saved_vec;
      concat_map(ele_end->mat6, ele_end->vec0, m_new, v_new);
    }
  }
}

}  // namespace kesp
