// The node tracker: one integration node of a fibre (its front or back, a
// fringe, a body step, a beam-beam kick) for a particle or a Taylor map.

#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/beam_beam_vok.hpp"
#include "vok/layouts/s_tracking_impl.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status_aperture.hpp"

namespace vok::vok_multiparticle {

namespace {

namespace sk = s_def_kind;
namespace nw = nebro_wiggler;
namespace pc = precision_constants;
template <class T>
using vec6 = std::array<T, 6>;

[[noreturn]] void not_implemented(int kind, int code) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({"NOT IMPLEMENTED ", kind}));
  vok_stop("", code);
}

// Body step i of the real magnet; false when global_e keeps what the step
// left.
bool body_step(element& e, vec6<double>& x, const internal_state& k, int i) {
  switch (e.kind) {
    case 30: break;
    case 31: sk::inter_drift1(*e.d0, x, k); break;
    case 32: sk::inter_dkd2(*e.k2, x, k, i); break;
    case 33: sk::kicktr(*e.k3, x, k); break;
    case 34: sk::track_slice4r(*e.c4, x, k, i); break;
    case 35: sk::inter_sol5(*e.s5, x, k); break;
    case 36: sk::inter_ktk(*e.t6, x, k); break;
    case 37: sk::inter_tktf(*e.t7, x, k, i); break;
    case 38: sk::push_nsmi_r(*e.s8, x, k); break;
    case 39: sk::push_ssmi_r(*e.s9, x, k); break;
    case 40: sk::inter_morlan(*e.mr10, x, k, i); return !e.electric;
    case 41: case 42: case 43: case 44: sk::montir(*e.mon14, x, k, i); break;
    case 45: sk::sepr(*e.sep15, x, k, i); return false;
    case 46: case 50: sk::inter_strex(*e.k16, x, k, i); break;
    case 47: vok_stop("", 317);
    case 48: sk::rcollimatorir(*e.rcol18, x, k, i); break;
    case 49: sk::ecollimatorir(*e.ecol19, x, k, i); break;
    case 51: sk::inter_cav_trav(*e.cav21, x, k, i); break;
    case 52: sk::intr_he(*e.he22, x, k, i); break;
    case 55: nw::int_nebror(*e.wi, x, k, i); break;
    case 56: sk::inter_pancake(*e.pa, x, k, i); break;
    case 57: sk::inter_superdrift(*e.sdr, x, k); break;
    case 58: sk::inter_tovin_slice(*e.tov, x, k, i); return false;
    default: not_implemented(e.kind, 999);
  }
  return true;
}

bool body_step(elementp& e, vec6<real_8>& x, const internal_state& k, int i) {
  switch (e.kind) {
    case 30: break;
    case 31: sk::intep_drift1(*e.d0, x, k); break;
    case 32: sk::intep_dkd2(*e.k2, x, k, i); break;
    case 33: sk::kicktp(*e.k3, x, k); break;
    case 34: sk::track_slice4p(*e.c4, x, k, i); break;
    case 35: sk::intep_sol5(*e.s5, x, k); break;
    case 36: sk::intep_ktk(*e.t6, x, k); break;
    case 37: {
      sk::knob_matrices knobs(*e.t7);
      sk::intep_tktf(*e.t7, x, k, i);
      break;
    }
    case 38: sk::push_nsmi_d(*e.s8, x, k); break;
    case 39: sk::push_ssmi_d(*e.s9, x, k); break;
    case 40: {
      sk::potknob_bracket knobs(*e.mr10);
      sk::intep_morlan(*e.mr10, x, k, i);
      return !e.electric;
    }
    case 41: case 42: case 43: case 44: sk::montip(*e.mon14, x, k, i); break;
    case 45: sk::sepp(*e.sep15, x, k, i); break;
    case 46: case 50: sk::intep_strex(*e.k16, x, k, i); break;
    case 47: vok_stop("", 317);
    case 48: sk::rcollimatorip(*e.rcol18, x, k, i); break;
    case 49: sk::ecollimatorip(*e.ecol19, x, k, i); break;
    case 51: sk::intep_cav_trav(*e.cav21, x, k, i); break;
    case 52: sk::intp_he(*e.he22, x, k, i); break;
    case 55: nw::int_nebrop(*e.wi, x, k, i); break;
    case 56: sk::intep_pancake(*e.pa, x, k, i); break;
    case 57: sk::intep_superdrift(*e.sdr, x, k); break;
    case 58: sk::intep_tovin_slice(*e.tov, x, k, i); return false;
    default: not_implemented(e.kind, 999);
  }
  return true;
}

// The face of the magnet met at fringe node j: backwards the particle enters
// through the exit face, as the whole-magnet routines have it.
int face(int j, int dir) { return (j == 1) == (dir == 1) ? 1 : 2; }

// Fringe j (1 entrance, 2 exit) of the real magnet.
void fringe(element& e, vec6<double>& x, const internal_state& k, int j, int dir) {
  const magnet_chart& p = *e.p;
  switch (e.kind) {
    case 32: case 35: case 36: case 37:
      sk::fringe_straightr(e.kind == 32 ? e.k2.get() : nullptr, e.kind == 35 ? e.s5.get() : nullptr,
                           e.kind == 36 ? e.t6.get() : nullptr, e.kind == 37 ? e.t7.get() : nullptr, x, k, j);
      break;
    case 34:
      if (j == 1) {
        sk::adjustr_time_cav4(*e.c4, x, k, 1);
        sk::fringecavr(*e.c4, x, k, 1);
      } else {
        sk::fringecavr(*e.c4, x, k, 2);
        sk::adjustr_time_cav4(*e.c4, x, k, 2);
      }
      break;
    case 40: sk::fringe_morlanr(*e.mr10, x, k, j); break;
    case 46: case 50: sk::fringe_strexr(*e.k16, x, k, j); break;
    case 47: vok_stop("", 317);
    case 51:
      sk::fringe_cav_travr(*e.cav21, x, k, j);
      sk::adjust_time_cav_trav_outr(*e.cav21, x, k, j);
      break;
    case 52:
      sk::fringe_helr(*e.he22, x, j);
      if (face(j, dir) == 2) sk::fake_shiftr(*e.he22, x);
      break;
    case 55:
      nw::adjust_like_tovinr(*e.wi, x, k, face(j, dir));
      if (j == 2) nw::adjust_wir(*e.wi, x, k, face(j, dir));
      break;
    case 56: sk::adjust_pancaker(*e.pa, x, k, face(j, dir)); break;
    case 57:
      if (j == 1 && dir == 1) sk::patch_driftr(*e.sdr, x, k, p.exact, 1);
      if (j == 2 && dir == -1) sk::patch_driftr(*e.sdr, x, k, p.exact, -1);
      break;
    case 58: sk::adjust_tovinr(*e.tov, x, k, face(j, dir)); break;
    case 53: case 54: not_implemented(e.kind, 666);
    default:
      if (e.kind < 30 || e.kind > 58) not_implemented(e.kind, 666);
  }
}

void fringe(elementp& e, vec6<real_8>& x, const internal_state& k, int j, int dir) {
  const magnet_chart& p = *e.p;
  switch (e.kind) {
    case 32: case 35: case 36: case 37:
      sk::fringe_straightp(e.kind == 32 ? e.k2.get() : nullptr, e.kind == 35 ? e.s5.get() : nullptr,
                           e.kind == 36 ? e.t6.get() : nullptr, e.kind == 37 ? e.t7.get() : nullptr, x, k, j);
      break;
    case 34:
      if (j == 1) {
        sk::adjustp_time_cav4(*e.c4, x, k, 1);
        sk::fringecavp(*e.c4, x, k, 1);
      } else {
        sk::fringecavp(*e.c4, x, k, 2);
        sk::adjustp_time_cav4(*e.c4, x, k, 2);
      }
      break;
    case 40: sk::fringe_morlanp(*e.mr10, x, k, j); break;
    case 46: case 50: sk::fringe_strexp(*e.k16, x, k, j); break;
    case 47: vok_stop("", 317);
    case 51:
      sk::fringe_cav_travp(*e.cav21, x, k, j);
      sk::adjust_time_cav_trav_outp(*e.cav21, x, k, j);
      break;
    case 52:
      if (face(j, dir) == 2) sk::fake_shiftp(*e.he22, x);
      break;
    case 55:
      nw::adjust_like_tovinp(*e.wi, x, k, face(j, dir));
      if (j == 2) nw::adjustp_wi(*e.wi, x, k, face(j, dir));
      break;
    case 56: sk::adjust_pancakep(*e.pa, x, k, face(j, dir)); break;
    case 57:
      if (j == 1 && dir == 1) sk::patch_driftp(*e.sdr, x, k, p.exact, 1);
      if (j == 2 && dir == -1) sk::patch_driftp(*e.sdr, x, k, p.exact, -1);
      break;
    case 58: sk::adjust_tovinp(*e.tov, x, k, face(j, dir)); break;
    case 53: case 54: not_implemented(e.kind, 666);
    default:
      if (e.kind < 30 || e.kind > 58) not_implemented(e.kind, 666);
  }
}

void beam_beam_kick(const beam_beam_node& bb, vec6<double>& x, const internal_state& k, double beta0, bool exact) {
  if (bb.patch) beam_beam_vok::patch_bbr(bb, x, k, beta0, exact, true);
  beam_beam_vok::bbkickr(bb, x);
  if (bb.patch) beam_beam_vok::patch_bbr(bb, x, k, beta0, exact, false);
}
void beam_beam_kick(const beam_beam_node& bb, vec6<real_8>& x, const internal_state& k, double beta0, bool exact) {
  if (bb.patch) beam_beam_vok::patch_bbp(bb, x, k, beta0, exact, true);
  beam_beam_vok::bbkickp(bb, x);
  if (bb.patch) beam_beam_vok::patch_bbp(bb, x, k, beta0, exact, false);
}

template <class T>
struct node_forms;
template <>
struct node_forms<double> {
  static constexpr const char* lost = "exceed absolute_aperture in TRACKR_NODE_SINGLE";
  static constexpr bool counts_losses = true;
  static void knob(bool) {}
};
template <>
struct node_forms<real_8> {
  static constexpr const char* lost = "exceed absolute_aperture in TRACKP_NODE_SINGLE";
  static constexpr bool counts_losses = false;
  static void knob(bool on) { definition::knob = on; }
};

// The fibre-end aperture where dir * pos is 0 or the end's sign.
bool end_aperture(const magnet_chart& p, int dir, int side) {
  if (!p.aperture) return false;
  const int d = p.aperture->pos.value_or(0) * dir;
  return d == 0 || d == side;
}

bool step_apertures(const magnet_chart& p) {
  return pc::s_aperture_check && p.s_apertures.allocated && pc::check_madx_aperture;
}

template <class T>
void node_single(integration_node& t, vec6<T>& x, const internal_state& k) {
  using F = node_forms<T>;
  using N = num_forms::num<T>;
  if (!pc::check_stable) return;
  fibre& c = *t.parent_fibre;
  if (s_tracking::beyond_aperture(x)) {
    s_tracking::record_lost(x, F::lost);
    definition::lost_node = &t;
    definition::lost_fibre = &c;
  }
  F::knob(k.para_in);
  auto& e = s_tracking::fibre_forms<T>::mag(c);
  magnet_chart& p = *e.p;
  s_tracking::point_chart(p, c);
  const int dir = *c.dir;
  bool energy = true;
  switch (t.node_case) {
    case -1:
      s_tracking::fibre_front(c, x, k);
      if (end_aperture(p, dir, -1)) s_status::check_aperture(*p.aperture, x);
      break;
    case -2:
      if (end_aperture(p, dir, 1)) s_status::check_aperture(*p.aperture, x);
      s_tracking::fibre_back(c, x, k);
      break;
    case 0: {
      const int i = t.index_in_fibre - 2;
      if (step_apertures(p)) s_status::check_s_aperture(p, i, x);
      if (t.beam_beam && beam_beam_vok::do_beam_beam)
        beam_beam_kick(*t.beam_beam, x, k, *p.beta0, s_tracking::exact_patch<T>(c));
      energy = body_step(e, x, k, i);
      break;
    }
    case 1: case 2:
      if (t.node_case == 2 && step_apertures(p)) s_status::check_s_aperture_out(p, p.nst, x);
      fringe(e, x, k, t.node_case, dir);
      break;
    case 3:
      if (t.beam_beam && beam_beam_vok::do_beam_beam)
        beam_beam_kick(*t.beam_beam, x, k, *p.beta0, s_tracking::exact_patch<T>(c));
      energy = false;
      break;
    default: energy = false;
  }
  if (energy) definition::global_e = N::constant(x[4]) * p.p0c;
  if constexpr (F::counts_losses) {
    if (pc::wherelost == 2 && !pc::check_stable) ++t.lost_count;
  }
  F::knob(false);
}

}  // namespace

void track_node_singler(integration_node& t, std::array<double, 6>& x, const internal_state& k) {
  node_single(t, x, k);
}
void track_node_singlep(integration_node& t, std::array<real_8, 6>& x, const internal_state& k) {
  node_single(t, x, k);
}

void track_node_singlev(integration_node& t, three_d_info& v, const internal_state& k) {
  if (!pc::check_stable) return;
  const std::array<double, 6> x0 = v.ray, r0 = v.reference_ray;
  if (s_tracking::beyond_aperture(v.ray)) {
    s_tracking::record_lost(x0, "exceed absolute_aperture in TRACKV_NODE_SINGLE");
    definition::lost_node = &t;
    definition::lost_fibre = t.parent_fibre;
  }
  track_node_singler(t, v.ray, k);
  if (!pc::check_stable) v.ray_lost = true;
  track_node_singler(t, v.reference_ray, k);
  if (!pc::check_stable) v.reference_lost = true;
  if (v.ray_lost || v.reference_lost) {
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(
                                                        {" Unstable in TRACKV_NODE_SINGLE ", v.ray_lost, v.reference_lost}));
    return;
  }
  if (!t.b || !t.exi) {
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({" NO FRAMES IN INTEGRATION NODES "}));
    vok_stop("", 101);
  }
  const double s = v.draw_scale == 0 ? 1.0 : v.draw_scale;
  const std::array<double, 6>& x1 = v.ray;
  const std::array<double, 6>& r1 = v.reference_ray;
  for (int m = 0; m < 3; ++m) {
    v.entrance_point[m] = (*t.a)[m] + (r0[0] + s * (x0[0] - r0[0])) * (*t.ent)[0][m] +
                          (r0[2] + s * (x0[2] - r0[2])) * (*t.ent)[1][m];
    v.exit_point[m] = (*t.b)[m] + (r1[0] + s * (x1[0] - r1[0])) * (*t.exi)[0][m] +
                      (r1[2] + s * (x1[2] - r1[2])) * (*t.exi)[1][m];
  }
  const fibre& c = *t.parent_fibre;
  const integration_node& w = *c.first_node->next->next;
  v.body_a = *w.a;
  v.body_ent = *w.ent;
  v.body_b = *w.b;
  v.body_exi = *w.exi;
  v.node_b = *t.b;
  v.node_exi = *t.exi;
  if (w.previous->node_case != 1) vok_stop("", 201);
  if (c.last_node->previous->previous->next->node_case != 2) vok_stop("", 202);
}

bool fuzzy_eq(double a, double b) { return std::fabs(a - b) <= s_fibre_bundle::eps_pos; }
bool fuzzy_neq(double a, double b) { return std::fabs(a - b) > s_fibre_bundle::eps_pos; }

void sum_ds_ac(const layout& r, double& s) {
  s = 0;
  const node_layout* L = r.nodes;
  const integration_node* t = L->start;
  for (int i = 0; i < L->n.value_or(0) && t != nullptr; ++i, t = t->next) s += t->ds_ac;
}

}  // namespace vok::vok_multiparticle
