// Kesp_Standard tracking of a particle: the body routine by element key.

#include <cmath>
#include <string>

#include "kesp/code/offset_particle.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "kesp/low_level/track_a_patch.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr int no_body = -1;

// Key to track by: a switched-off element drifts unless its key keeps its
// own tracking (no_body: only the end position is set).
int effective_key(const ele_struct& ele) {
  if (ele.is_on) return ele.key;
  switch (ele.key) {
    case sbend:
    case patch:
    case lcavity:
      return ele.key;
    case taylor:
    case multipole:
    case ab_multipole:
    case match:
    case floor_shift:
    case fiducial:
      return no_body;
    default:
      return drift;
  }
}

void track_thin_multipole(coord_struct& orb, ele_struct& ele, const lat_param_struct& param, bool make_matrix) {
  const coord_struct lab = orb;
  offset_particle(ele, param, true, orb, false);
  int ix_pole_max = -1;
  multipole_array_t knl{};
  multipole_array_t tilt{};
  multipole_ele_to_kt(ele, true, ix_pole_max, knl, tilt);
  if (ix_pole_max >= 0) {
    const bool ref_orb_offset = (ele.key == multipole);
    multipole_kicks(knl, tilt, param.particle, ele, orb, magnetic_pole, ref_orb_offset);
    // The reference's bend k0l as the kick takes it: reversed with the
    // element's field (orientation), the direction and the charge.
    const double k0 = ref_orb_offset ? ele.orientation * orb.direction * rel_tracking_charge_to_mass(orb, param) * knl[0]
                                     : 0.0;
    const double c = std::cos(tilt[0]);
    const double s = std::sin(tilt[0]);
    if (k0 != 0) {
      // The path term -k0l (x cos t0 + y sin t0) is the reference's turn
      // about the lab's axis, wherever the offsets put the (uniform) field:
      // it takes the distance from that axis, here in the element's frame.
      coord_struct axis = lab;
      axis.vec = {};
      offset_particle(ele, param, true, axis, false);
      orb.vec[4] += k0 * (axis.vec[0] * c + axis.vec[2] * s);
    }
    if (make_matrix) {
      multipole_kick_mat(knl, tilt, param.particle, ele, orb, 1.0, ele.mat6);
      if (k0 != 0) {
        ele.mat6[1][5] = k0 * c;
        ele.mat6[3][5] = k0 * s;
        ele.mat6[4][0] = -k0 * c;
        ele.mat6[4][2] = -k0 * s;
      }
    }
  }
  offset_particle(ele, param, false, orb, false);
}

}  // namespace

void track1_kesp(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                 coord_struct& end_orb, bool* err_flag, mat6_t* mat6, bool make_matrix) {
  if (err_flag != nullptr) *err_flag = false;
  end_orb = start_orb;

  switch (effective_key(ele)) {
    case no_body:
      break;
    case drift:
      track_a_drift(end_orb, ele, ele.value[l], mat6, make_matrix);
      break;
    case sbend:
      track_a_bend(end_orb, ele, param, mat6, make_matrix);
      break;
    case quadrupole:
      track_a_quadrupole(end_orb, ele, param, mat6, make_matrix);
      break;
    case sextupole:
    case elseparator:
    case kicker:
    case octupole:
    case monitor:
    case instrument:
    case hkicker:
    case vkicker:
    case rcollimator:
    case ecollimator:
    case pipe_k:
    case ac_kicker:
      track_a_thick_multipole(end_orb, ele, param, mat6, make_matrix);
      break;
    case taylor:
      track1_taylor(end_orb, ele, param, end_orb, nullptr, mat6, make_matrix);
      break;
    case rfcavity:
      track_a_rfcavity(end_orb, ele, param, mat6, make_matrix);
      break;
    case beambeam:
      track_a_beambeam(end_orb, ele, param, mat6, make_matrix);
      break;
    case wiggler:
    case undulator:
      track_a_wiggler(end_orb, ele, param, mat6, make_matrix);
      break;
    case sol_quad:
    case solenoid:
      track_a_sol_quad(end_orb, ele, param, mat6, make_matrix);
      break;
    case marker:
    case photon_fork:
    case fork_k:
    case floor_shift:
    case fiducial:
    case detector:
      end_orb.t += ele.value[delta_ref_time];
      break;
    case multipole:
    case ab_multipole:
      track_thin_multipole(end_orb, ele, param, make_matrix);
      break;
    case patch:
      track_a_patch(ele, end_orb, true, nullptr, nullptr, std::nullopt, mat6, make_matrix);
      break;
    case lcavity:
      track_a_lcavity(end_orb, ele, param, mat6, make_matrix);
      break;
    case match:
      track_a_match(end_orb, ele, param, err_flag, mat6, make_matrix);
      break;
    case sad_mult:
      track_a_sad_mult(end_orb, ele, param, mat6, make_matrix);
      break;
    case mask:
      track_a_mask(end_orb, ele, param, mat6, make_matrix);
      break;
    default: {
      if (err_flag != nullptr) *err_flag = true;
      const std::string_view name = (ele.key >= 0 && ele.key <= n_key) ? key_name[static_cast<std::size_t>(ele.key)]
                                                                       : std::string_view("GARBAGE!");
      sim_utils::out_io(sim_utils::s_fatal, "track1_kesp",
                        {"KESP_STANDARD TRACKING_METHOD NOT IMPLMENTED FOR: " + std::string(name),
                         "FOR ELEMENT: " + ele.name});
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
    }
  }

  end_orb.s = (end_orb.direction == 1) ? ele.s : ele.s_start;
}

}  // namespace kesp
