// Symplectic tracking of a particle through one element converted into a
// vok fibre: orbit, and spin through the probe's quaternion.

#include <array>
#include <cmath>

#include "kesp/code/map_backward.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace {

namespace ss = vok::s_status;
namespace vs = vok::vok_spin;
using sim_utils::c_light;

// x through the hard-edge drift at `end` of ele, orbit only.
void track_end_drift(ele_struct& ele, int end, const lat_param_struct& param, std::array<double, 6>& x,
                     const ss::internal_state& state0) {
  ele_struct drift;
  create_hard_edge_drift(ele, end, drift);
  vok::fibre* f = nullptr;
  ele_to_fibre(drift, f, param, true);
  if (f) vs::track_layout_flag_spint12r_x(x, state0, f);
}

sim_utils::vec3_t rotated_spin(const vok::tpsa::quaternion& q, const std::array<double, 3>& spin) {
  return sim_utils::rotate_vec_given_quat({q.x[0], q.x[1], q.x[2], q.x[3]}, spin);
}

// The body's s at lab position s: a reversed element runs against the lab.
double body_s(const ele_struct& ele, double s) {
  return ele.orientation == 1 ? s - ele.s_start : ele.s - s;
}

// The probe as a record of this library, saved at s.
void save_probe(track_struct& track, ele_struct& ele, const lat_param_struct& param, const coord_struct& start,
                const vok::tree_element_module::probe& p, double beta1, double s) {
  coord_struct orb = start;
  std::array<double, 6> x = p.orbit;
  vec_vok_to_kesp(x, beta1, orb.vec, nullptr, &orb.state);
  orb.spin = rotated_spin(p.quat, start.spin);
  orb.s = s;
  save_a_step(track, ele, param, false, orb, body_s(ele, s));
}

void track_retraced(const coord_struct& start, ele_struct& ele, const lat_param_struct& param, coord_struct& end_orb,
                    track_struct* track) {
  coord_struct fwd = start;
  fwd.direction = 1;
  fwd.location = upstream_end;
  fwd.species = sim_utils::is_fundamental_species(start.species) ? sim_utils::antiparticle[start.species]
                                                                   : start.species;
  fwd.p0c = ele.value[p0c_start];
  fwd.t = 0;
  convert_pc_to(fwd.p0c * (1 + start.vec[5]), fwd.species, nullptr, nullptr, nullptr, &fwd.beta);
  const bool spin_on = kesp_com.spin_tracking_on;
  coord_struct out;
  auto forward = [&](const std::array<double, 6>& in, std::array<double, 6>& image) {
    fwd.vec = in;
    track1_symp_lie_vok(fwd, ele, param, out, nullptr);
    image = out.vec;
    return out.state == alive;
  };
  end_orb = start;
  kesp_com.spin_tracking_on = false;
  const bool found = retrace_body_map(end_orb.vec, forward);
  kesp_com.spin_tracking_on = spin_on;
  if (!found) {
    end_orb.state = lost;
    return;
  }
  // The forward pass from the start found, its turn read off two axes.
  fwd.vec = end_orb.vec;
  fwd.vec[1] = -fwd.vec[1];
  fwd.vec[3] = -fwd.vec[3];
  fwd.vec[4] = 2 * start.vec[4] - end_orb.vec[4];
  convert_pc_to(fwd.p0c * (1 + fwd.vec[5]), fwd.species, nullptr, nullptr, nullptr, &fwd.beta);
  if (spin_on && (ele.spin_tracking_method == symp_lie_vok || ele.spin_tracking_method == tracking)) {
    std::array<sim_utils::vec3_t, 2> col;
    for (int k = 0; k < 2; ++k) {
      fwd.spin = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, 0};
      track1_symp_lie_vok(fwd, ele, param, out, nullptr);
      col[k] = out.spin;
    }
    const sim_utils::vec3_t c3 = {col[0][1] * col[1][2] - col[0][2] * col[1][1],
                                  col[0][2] * col[1][0] - col[0][0] * col[1][2],
                                  col[0][0] * col[1][1] - col[0][1] * col[1][0]};
    // The inverse of the turn is its transpose.
    const sim_utils::vec3_t& v = start.spin;
    end_orb.spin = {col[0][0] * v[0] + col[0][1] * v[1] + col[0][2] * v[2],
                    col[1][0] * v[0] + col[1][1] * v[1] + col[1][2] * v[2],
                    c3[0] * v[0] + c3[1] * v[1] + c3[2] * v[2]};
  } else {
    fwd.spin = {};
    track1_symp_lie_vok(fwd, ele, param, out, nullptr);
  }
  if (out.state != alive) {
    end_orb.state = out.state;
    return;
  }
  end_orb.p0c = ele.value[p0c_start];
  end_orb.beta = fwd.beta;
  end_orb.s = ele.s_start;
  end_orb.t = start.t + out.t;
  if (track) {
    save_a_step(*track, ele, param, false, start, body_s(ele, ele.s));
    save_a_step(*track, ele, param, false, end_orb, body_s(ele, ele.s_start));
  }
}

}  // namespace

// A field-free or purely magnetic element: the particle running backwards
// retraces the forward path of its antiparticle (time reversal turns the
// magnetic force as a flip of the charge does), so the way back is the
// inverse of that forward map, spin turned back by its rotation. Electric
// fields do not turn so: those elements go through the fibre backwards.
bool retraced_backwards(const ele_struct& ele) {
  if (ele.a_pole_elec) return false;
  return retraced_backwards_as_magnet(ele);
}

bool retraced_backwards_as_magnet(const ele_struct& ele) {
  if (field_calc_of(ele) == fieldmap) return false;
  switch (ele.key) {
    case drift: case pipe_k: case marker: case monitor: case instrument: case rcollimator: case ecollimator:
    case quadrupole: case sextupole: case octupole: case solenoid: case sol_quad: case sbend: case rbend:
    case kicker: case hkicker: case vkicker: case multipole: case ab_multipole: case patch: case wiggler:
    case undulator: case sad_mult:
      return true;
    // A Taylor element is its own map for every particle: its way back is
    // that map's inverse.
    case taylor:
      return true;
    default:
      return false;
  }
}

void track1_symp_lie_vok(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                         coord_struct& end_orb, track_struct* track) {
  const coord_struct start = start_orb;  // end_orb may be start_orb
  if (!has_vok_image(start.vec)) {
    // vok would clear the loss of its entry conversion at the first node.
    end_orb = start;
    end_orb.state = lost;
    return;
  }
  if (start.direction == -1 && retraced_backwards(ele)) {
    track_retraced(start, ele, param, end_orb, track);
    return;
  }
  ss::internal_state state0 = ss::default_k;
  if (vok_com.use_totalpath) state0 = state0 + ss::totalpath0;
  ss::internal_state state = state0;
  if (kesp_com.spin_tracking_on) state = state + ss::spin0;

  const double beta0 = ele.value[p0c_start] / ele.value[e_tot_start];
  const double beta1 = ele.value[p0c] / ele.value[e_tot];
  // The fibre takes the particle in its entrance reference and leaves it in
  // its exit one, whichever face it enters by, where the way back starts in
  // the exit's reference and ends in the entrance's: at both ends it goes
  // from the exit's into the entrance's (momenta scale, z = -beta c dt not).
  const double ramp = ele.value[p0c] / ele.value[p0c_start];
  const bool back_ramp = start.direction == -1 && ramp != 1;
  const auto rescale = [](std::array<double, 6>& v, double r) {
    v[1] *= r;
    v[3] *= r;
    v[5] = (1 + v[5]) * r - 1;
  };
  std::array<double, 6> x{};
  std::array<double, 6> in_vec = start.vec;
  if (back_ramp) rescale(in_vec, ramp);
  vec_kesp_to_vok(in_vec, beta0, x);

  const bool end_drifts = tracking_uses_end_drifts(ele);
  // The fibre is the hard-edge body between the end drifts.
  const double d_end = end_drifts ? (ele.value[l] - hard_edge_model_length(ele)) / 2 : 0;
  // The steps saved run from the face the particle entered by.
  const auto at = [&](double s) { return start.direction == 1 ? s : ele.s_start + ele.s - s; };
  if (track && end_drifts) save_a_step(*track, ele, param, false, start, body_s(ele, at(ele.s_start)));
  if (end_drifts) track_end_drift(ele, 1, param, x, state0);

  end_orb = start;
  // A bend whose faces the standard method makes by models of its own gets
  // a fibre with the standard's faces hooked on in place of its own.
  vok::fibre* f = nullptr;
  ele_to_fibre(ele, f, param, true, std::nullopt, std::nullopt, false, &start, std::nullopt, true, true);
  if (!f) {
    // Refused (reported): no fibre of this element to track through.
    end_orb.state = lost;
    return;
  }

  const bool do_spin = (kesp_com.spin_tracking_on &&
                        (ele.spin_tracking_method == symp_lie_vok || ele.spin_tracking_method == tracking)) ||
                       track;
  if (do_spin) {
    vok::tree_element_module::probe p;
    vok::tree_element_module::equal_probe_real6(p, x);
    p.spin_as_quaternion = true;
    p.quat.x = {1, 0, 0, 0};
    if (track) {
      vok::integration_node* node = f->first_node;
      save_probe(*track, ele, param, start, p, beta0, at(ele.s_start + d_end));
      while (node) {
        vok::integration_node* next = node == f->last_node ? nullptr : node->next;
        vs::track_node_layout_flag_pr_t12_r(p, state, nullptr, nullptr, node, node->next);
        save_probe(*track, ele, param, start, p, beta1, at(next ? ele.s_start + d_end + next->s[1] : ele.s - d_end));
        if (p.lost) break;
        node = next;
      }
    } else {
      vs::track_node_layout_flag_pr_t12_r(p, state, f);
    }
    end_orb.spin = rotated_spin(p.quat, start.spin);
    x = p.orbit;
    if (p.lost) end_orb.state = lost;
  } else {
    vs::track_layout_flag_spint12r_x(x, state0, f);
  }

  if (end_drifts) track_end_drift(ele, 2, param, x, state0);
  if (!vok::precision_constants::check_stable) {
    // Lost inside vok: reported here through the state, the flags reset (a
    // series engine left off would spoil every later map of the run).
    vok::definition::reset_aperture_flag(false);
    end_orb.state = lost;
  }

  int state_code = alive;
  vec_vok_to_kesp(x, beta1, end_orb.vec, nullptr, &state_code);
  if (state_code != alive) end_orb.state = state_code;
  if (end_orb.state != alive) return;

  if (back_ramp) rescale(end_orb.vec, ramp);
  const double p_end = back_ramp ? ele.value[p0c_start] : ele.value[p0c];
  if (end_orb.vec[5] != start.vec[5] || ramp != 1)
    convert_pc_to(p_end * (1 + end_orb.vec[5]), end_orb.species, nullptr, nullptr, nullptr, &end_orb.beta);
  end_orb.s = ele.s;
  end_orb.p0c = p_end;
  const double dt = vok_com.use_totalpath ? 0 : vok_reference_time(ele);
  end_orb.t = start.t + start.vec[4] / (c_light * start.beta) + dt - end_orb.vec[4] / (c_light * end_orb.beta);
  if (!vok_com.use_totalpath) end_orb.vec[4] += end_orb.beta * vok_z_shift(ele);
  thin_bend_after_fibre(ele, param, end_orb);
  if (track && end_drifts) {
    coord_struct last = end_orb;
    last.s = at(ele.s);
    save_a_step(*track, ele, param, false, last, body_s(ele, last.s));
  }
}

}  // namespace kesp
