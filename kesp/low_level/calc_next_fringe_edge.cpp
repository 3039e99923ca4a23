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

// Whether the piece holds the lord's face at x (the piece's s from its
// start, along dir), first: the face the lord meets first along dir. Each
// face lies in one piece, the one it falls in; one outside the lord's ends
// in the end piece, one on the boundary of two pieces in the piece on the
// side of the lord's end it belongs to, whose ends let it act.
bool owns_edge(const ele_struct& piece, const ele_struct& lord, double x, double d, double dir, bool first) {
  const double len = piece.value[l] * dir, sig = kesp_com.significant_length, xs = x * dir;
  const bool lords_first = d * dir > -sig, lords_last = (d + lord.value[l]) * dir < len + sig;
  if (xs < -sig) return lords_first;
  if (xs <= sig) return !first || lords_first;
  if (xs < len - sig) return true;
  if (xs <= len + sig) return first || lords_last;
  return lords_last;
}

// Moves the lord's location past the faces behind the particle that other
// pieces hold.
void skip_faces_of_other_pieces(const ele_struct& piece, const ele_struct& lord, const edges& e, double dir,
                                bool forward, int& loc) {
  const double len = piece.value[l] * dir;
  if (forward) {
    if (loc == upstream_end && e.e1 * dir < len && !owns_edge(piece, lord, e.e1, e.d, dir, true)) loc = inside;
    if (loc == inside && e.e2 * dir < len && !owns_edge(piece, lord, e.e2, e.d, dir, false)) loc = downstream_end;
  } else {
    if (loc == downstream_end && e.e2 * dir > 0 && !owns_edge(piece, lord, e.e2, e.d, dir, false)) loc = inside;
    if (loc == inside && e.e1 * dir > 0 && !owns_edge(piece, lord, e.e1, e.d, dir, true)) loc = upstream_end;
  }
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
    // A lord's face lying in another piece is that piece's: passed if
    // behind the particle, never met if beyond.
    if (cand != &track_ele && !clip)
      skip_faces_of_other_pieces(track_ele, *cand, e, dir, forward, fringe_info.location[i]);
    const int loc = fringe_info.location[i];
    double edge = 0;
    int at = 0;
    if (forward) {
      if (loc == upstream_end) {
        // The particle starts inside a gun, at its cathode; a reversed gun
        // is entered through the field's step, which kicks.
        if (cand->key == e_gun && cand->orientation == 1) edge = e.e2, at = leaving_edge;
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
    if (cand != &track_ele && !clip && !owns_edge(track_ele, *cand, edge, e.d, dir, edge == e.e1)) continue;
    s_fringe_edge = edge;
    fringe_info.s_edge_body = edge - e.d;
    fringe_info.hard_ele = cand;
    fringe_info.particle_at = at;
    fringe_info.hard_location = i;
    fringe_info.ds_edge = edge - s_p;
  }

  // A reversed element or piece steps in its body's s, which runs against
  // the lattice's; each lord's face lies at the mirror of its lattice place
  // in the piece, and at the mirror in the lord's own body.
  if (track_ele.orientation == -1) {
    s_fringe_edge = len - s_fringe_edge;
    if (fringe_info.hard_ele != nullptr) {
      const ele_struct& lord = *fringe_info.hard_ele;
      if (lord.orientation == -1) fringe_info.s_edge_body = lord.value[l] - fringe_info.s_edge_body;
      fringe_info.ds_edge = -fringe_info.ds_edge;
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
