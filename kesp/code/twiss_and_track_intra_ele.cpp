// Orbit and Twiss parameters from one point of an element to another: the
// part is cut out as a slice unless it is the whole element with both edges.

#include "kesp/code/twiss_and_track_intra_ele.hpp"

#include <algorithm>
#include <cmath>

#include "kesp/code/element_slice.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr const char* r_name = "twiss_and_track_intra_ele";

void super_lord_intra_ele(ele_struct& lord, const lat_param_struct& param, double l_start, double l_end,
                          bool track_upstream_end, bool track_downstream_end, const coord_struct* orbit_start,
                          coord_struct* orbit_end, const ele_struct* ele_start, ele_struct* ele_end, bool* err,
                          bool compute_floor_coords) {
  // The slaves carry the orbit and Twiss on from one to the next.
  coord_struct orb;
  if (orbit_start) orb = *orbit_start;
  if (ele_end && ele_start && ele_end != ele_start) ele_equal_ele(*ele_end, *ele_start);
  coord_struct* orb_run = orbit_start ? &orb : nullptr;

  const double sig = kesp_com.significant_length;
  const double s1 = lord.s_start + l_start;
  const double s2 = lord.s_start + l_end;
  bool err_last = true;
  for (int i = 1; i <= lord.n_slave; ++i) {
    ele_struct* slave = pointer_to_slave(lord, i);
    if (!slave || s1 > slave->s) continue;
    const double l1 = std::max(0.0, s1 - slave->s_start);
    const double l2 = std::min(slave->value[l], s2 - slave->s_start);
    const bool up = slave->s_start > s1 ? true : track_upstream_end;
    const bool down = s2 > slave->s ? true : track_downstream_end;
    twiss_and_track_intra_ele(*slave, param, l1, l2, up, down, orb_run, orb_run, ele_end, ele_end, &err_last,
                              compute_floor_coords);
    if (err_last || slave->s + sig >= s2) break;
  }
  if (orbit_end && orb_run) *orbit_end = orb;
  if (err) *err = err_last;
}

// The matrix about the start orbit and the orbit at the end. A static matrix
// is kept as it is given and its making tracks nothing: the orbit goes by the
// element's tracking, where it had been left as no orbit at all.
void matrix_and_orbit(ele_struct& ele, const lat_param_struct& param, const coord_struct& start, coord_struct& end,
                      bool& err) {
  make_mat6(ele, param, &start, &end, &err);
  if (err || !ele.is_on || ele.mat6_calc_method != static_k) return;
  track1(start, ele, param, end);
}

mat6_t unit_mat6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// A part of an element whose body is one map of the whole (no part of it has
// a map of its own): the map is taken once, whole, in the part that reaches
// the exit, from the orbit as it entered; the parts before it move neither
// the orbit nor the optics, which stay those of the entrance. Applied to each
// part, the whole map had moved the orbit once a part. A slice still gives
// the part its place, reference values and floor where the kind can be cut.
void whole_map_part(ele_struct& ele, const lat_param_struct& param, double l_start, double l_end, bool up, bool down,
                    const coord_struct* orbit_start, coord_struct* orbit_end, const ele_struct* ele_start,
                    ele_struct* ele_end, bool* err, bool compute_floor_coords) {
  const double sig = kesp_com.significant_length;
  const bool at_exit = std::abs(l_end - ele.value[l]) < sig && std::abs(l_end - l_start) >= sig;
  coord_struct entry;
  if (orbit_start) {
    entry = *orbit_start;
    entry.s = ele.s_start;
    entry.location = upstream_end;
  }
  const auto hand_on = [&](const coord_struct& orb) {
    if (!orbit_end) return;
    *orbit_end = orb;
    orbit_end->ix_ele = ele.ix_ele;
    if (!at_exit) orbit_end->s = ele.s_start + l_end;
    if (!down || !at_exit) orbit_end->location = inside;
  };

  if (!ele_end) {
    if (orbit_end && at_exit) {
      coord_struct orb = entry;
      track1(orb, ele, param, orb);
      hand_on(orb);
    } else if (orbit_end) {
      hand_on(*orbit_start);
    }
    if (err) *err = false;
    return;
  }

  // A hybrid cannot be cut: before the exit its record stays the entrance's.
  const bool sliced = ele.key != hybrid;
  ele_struct slice;
  if (sliced) {
    bool slice_err = false;
    create_element_slice(slice, ele, l_end - l_start, l_start, param, up, down, slice_err, ele_start);
    if (slice_err) return;
  } else if (!at_exit) {
    if (orbit_start) hand_on(*orbit_start);
    if (ele_end != ele_start) ele_equal_ele(*ele_end, *ele_start);
    if (err) *err = false;
    return;
  }

  if (at_exit) {
    bool mat_err = false;
    coord_struct end;
    if (orbit_start) {
      matrix_and_orbit(ele, param, entry, end, mat_err);
      hand_on(end);
    } else {
      make_mat6(ele, param, nullptr, nullptr, &mat_err);
    }
    if (mat_err) return;
    if (sliced) {
      slice.mat6 = ele.mat6;
      slice.vec0 = ele.vec0;
    }
  } else {
    slice.mat6 = unit_mat6();
    slice.vec0 = {};
    if (orbit_start) hand_on(*orbit_start);
  }

  ele_struct& used = sliced ? slice : ele;
  bool twiss_err = false;
  twiss_propagate1(*ele_start, used, &twiss_err);
  if (compute_floor_coords) {
    const floor_position_struct floor0 = ele_start->floor;
    ele_geometry(floor0, used, used.floor);
  }
  if (ele_end != &used) transfer_ele(used, *ele_end, true);
  if (twiss_err) return;
  if (err) *err = false;
}

}  // namespace

void twiss_and_track_intra_ele(ele_struct& ele, const lat_param_struct& param, double l_start, double l_end,
                               bool track_upstream_end, bool track_downstream_end,
                               const coord_struct* orbit_start, coord_struct* orbit_end,
                               const ele_struct* ele_start, ele_struct* ele_end, bool* err,
                               bool compute_floor_coords) {
  if (err) *err = true;

  // There is nothing to carry to the end without a start.
  if ((orbit_end && !orbit_start) || (ele_end && !ele_start)) {
    sim_utils::out_io(sim_utils::s_error, r_name,
                      {"END ORBIT OR END ELEMENT REQUESTED WITHOUT ITS START", "IN ELEMENT: " + ele.name});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  if (ele.lord_status == super_lord) {
    super_lord_intra_ele(ele, param, l_start, l_end, track_upstream_end, track_downstream_end, orbit_start, orbit_end,
                         ele_start, ele_end, err, compute_floor_coords);
    return;
  }

  const double sig = kesp_com.significant_length;
  const double length = ele.value[l];
  bool up = true, down = true;
  if (length != 0) {
    up = track_upstream_end && std::abs(l_start) < sig;
    if (orbit_start && orbit_start->location == inside) up = false;
    down = track_downstream_end && std::abs(l_end - length) < sig;
  }

  if (!(up && down) && has_no_part_form(ele, ele_end != nullptr)) {
    whole_map_part(ele, param, l_start, l_end, up, down, orbit_start, orbit_end, ele_start, ele_end, err,
                   compute_floor_coords);
    return;
  }

  ele_struct slice;
  ele_struct* used = &ele;
  if (!(up && down)) {
    bool slice_err = false;
    create_element_slice(slice, ele, l_end - l_start, l_start, param, up, down, slice_err, ele_start);
    if (slice_err) return;
    used = &slice;
  }

  if (ele_end) {
    bool mat_err = false;
    if (orbit_start) {
      const coord_struct start = *orbit_start;
      coord_struct end;
      matrix_and_orbit(*used, param, start, end, mat_err);
      if (orbit_end) {
        *orbit_end = end;
        orbit_end->ix_ele = ele.ix_ele;
        if (!down) orbit_end->location = inside;
      }
    } else {
      make_mat6(*used, param, nullptr, nullptr, &mat_err);
    }
    if (mat_err) return;

    bool twiss_err = false;
    twiss_propagate1(*ele_start, *used, &twiss_err);
    if (compute_floor_coords) {
      const floor_position_struct floor0 = ele_start->floor;
      ele_geometry(floor0, *used, used->floor);
    }
    if (ele_end != used) transfer_ele(*used, *ele_end, true);
    if (twiss_err) return;
  } else if (orbit_end) {
    coord_struct orb = *orbit_start;
    orb.s = used->s_start;
    track1(orb, *used, param, orb);
    *orbit_end = orb;
    orbit_end->ix_ele = ele.ix_ele;
    if (!down) orbit_end->location = inside;
  }

  if (err) *err = false;
}

}  // namespace kesp
