// The next hard edge ahead of a particle inside an element, for the step
// integrators; the location entries record, per candidate element, which of
// its edges the particle has passed.

#include "kesp/low_level/calc_next_fringe_edge.hpp"

#include <algorithm>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"  // hard_edge_model_length
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

bool has_lord_edges(const ele_struct& ele) {
  return ele.slave_status == super_slave || ele.slave_status == slice_slave;
}

// Candidate i (0-based): the element itself or its lord i + 1; null for lords
// without edges.
ele_struct* candidate(const ele_struct& track_ele, int i) {
  if (!has_lord_edges(track_ele)) return const_cast<ele_struct*>(&track_ele);
  ele_struct* lord = pointer_to_lord(track_ele, i + 1);
  if (lord == nullptr || lord->key == group || lord->key == overlay) return nullptr;
  return lord;
}

struct edges {
  double d;         // offset of the candidate's start in track_ele's s
  double e1, e2;    // first and second edge in the direction dir
};

edges edges_of(const ele_struct& track_ele, const ele_struct& cand, double dir, bool clip) {
  const double d = &cand == &track_ele ? 0.0 : cand.s_start - track_ele.s_start;
  const double len = cand.value[l], h = hard_edge_model_length(cand);
  double sa = d + (len - h) / 2, sb = d + (len + h) / 2;
  if (clip) {
    sb = std::min(sb, track_ele.value[l]);
    sa = std::max(sa, 0.0);
  }
  if (dir > 0) return {d, std::min(sa, sb), std::max(sa, sb)};
  return {d, std::max(sa, sb), std::min(sa, sb)};
}

}  // namespace

void calc_next_fringe_edge(const ele_struct& track_ele, double& s_fringe_edge, fringe_edge_info_struct& fringe_info,
                           const coord_struct& orbit, bool init_needed, bool time_tracking) {
  const double s_p = orbit.s - track_ele.s_start;
  const double dir = (track_ele.value[l] < 0 && !time_tracking) ? -1.0 : 1.0;
  const double sig = kesp_com.significant_length;
  const bool forward = orbit.direction == 1;
  const int n_cand = has_lord_edges(track_ele) ? track_ele.n_lord : 1;

  if (init_needed) {
    fringe_info.hard_ele = nullptr;
    fringe_info.location.resize(static_cast<std::size_t>(std::max(n_cand, 0)), upstream_end);
    for (int i = 0; i < n_cand; ++i) {
      const ele_struct* cand = candidate(track_ele, i);
      if (cand == nullptr) continue;
      const edges e = edges_of(track_ele, *cand, dir, false);
      int& loc = fringe_info.location[i];
      if (forward) {
        if (orbit.location == upstream_end) {
          loc = upstream_end;
        } else if (orbit.location == inside) {
          if (e.e1 * dir > s_p * dir + sig) loc = upstream_end;
          else if (e.e2 * dir > s_p * dir) loc = inside;
          else loc = downstream_end;
        } else {
          sim_utils::out_io(sim_utils::s_fatal, "calc_next_finge_edge", "CONFUSED FORWARD DIRECTION INITIALIZATION!");
          if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
        }
      } else {
        if (orbit.location == downstream_end) {
          loc = downstream_end;
        } else if (orbit.location == inside) {
          if (s_p * dir - sig > e.e2 * dir) loc = downstream_end;
          else if (s_p * dir > e.e1 * dir) loc = inside;
          else loc = upstream_end;
        } else {
          sim_utils::out_io(sim_utils::s_fatal, "calc_next_finge_edge", "CONFUSED REVERSE DIRECTION INITIALIZATION!");
          if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
        }
      }
    }
  }

  if (track_ele.key == patch) {
    s_fringe_edge = 0;
    return;
  }

  const double len = track_ele.value[l];
  s_fringe_edge = forward ? len : 0.0;
  fringe_info.hard_ele = nullptr;
  fringe_info.particle_at = 1;
  const bool clip = solenoid_end_field(track_ele);
  const double tau = sig / 100;
  const int n_loc = std::min(n_cand, static_cast<int>(fringe_info.location.size()));

  for (int i = 0; i < n_loc; ++i) {
    ele_struct* cand = candidate(track_ele, i);
    if (cand == nullptr) continue;
    const edges e = edges_of(track_ele, *cand, dir, clip);
    const int loc = fringe_info.location[i];
    double edge = 0;
    int at = 0;
    if (forward) {
      if (loc == upstream_end) {
        if (cand->key == e_gun) edge = e.e2, at = leaving_edge;  // starts inside the gun
        else edge = e.e1, at = entering_edge;
      } else if (loc == inside) {
        edge = e.e2, at = leaving_edge;
      } else if (loc != downstream_end) {
        if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
        continue;
      }
      if (at == 0 || edge * dir > s_fringe_edge * dir + tau) continue;
    } else {
      if (loc == downstream_end) {
        edge = e.e2, at = entering_edge;
      } else if (loc == inside) {
        edge = e.e1, at = leaving_edge;
      } else if (loc != upstream_end) {
        if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
        continue;
      }
      if (at == 0 || s_fringe_edge * dir - tau > edge * dir) continue;
    }
    s_fringe_edge = edge;
    fringe_info.s_edge_body = edge - e.d;
    fringe_info.hard_ele = cand;
    fringe_info.particle_at = at;
    fringe_info.hard_location = i;
    fringe_info.ds_edge = edge - s_p;
  }

  // A reversed element: the edge into the body's s, which the integrators
  // step in. A slave's edge is its lord's, at the lord's own body s; its
  // ds_edge stays the lattice's, as the spin's fit takes a lord's faces. A
  // reversed slave's edge stood at its lattice s in its body before: a lord's
  // face kicked at the slave's other end, and time tracking ran on past the
  // slave's exit.
  if (track_ele.orientation == -1 && has_lord_edges(track_ele)) {
    if (fringe_info.hard_ele != nullptr) {
      s_fringe_edge = len - s_fringe_edge;
      const ele_struct& lord = *fringe_info.hard_ele;
      if (lord.orientation == -1) fringe_info.s_edge_body = lord.value[l] - fringe_info.s_edge_body;
    } else if (!fringe_info.location.empty()) {
      s_fringe_edge = len - s_fringe_edge;
    }
  } else if (track_ele.orientation == -1) {
    if (fringe_info.hard_ele != nullptr) {
      s_fringe_edge = len - s_fringe_edge;
      fringe_info.s_edge_body = len - fringe_info.s_edge_body;
      fringe_info.ds_edge = -fringe_info.ds_edge;
    } else if (!fringe_info.location.empty()) {
      const int loc = fringe_info.location[0];
      if ((forward && loc == downstream_end) || (!forward && loc == upstream_end)) s_fringe_edge = len - s_fringe_edge;
    }
  }
}

int edge_field_calc(const ele_struct& ele) {
  if (ele.field_calc != refer_to_lords || !has_lord_edges(ele)) return ele.field_calc;
  int found = refer_to_lords;
  for (int i = 0; i < ele.n_lord; ++i) {
    const ele_struct* lord = candidate(ele, i);
    if (lord == nullptr || lord->key == girder) continue;
    if (found != refer_to_lords && lord->field_calc != found) return refer_to_lords;
    found = lord->field_calc;
  }
  return found;
}

}  // namespace kesp
