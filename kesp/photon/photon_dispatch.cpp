// Standard tracking of a photon through one element, by element key.

#include <array>
#include <string>

#include "kesp/code/track1.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/photon/photon_crystal_mirror.hpp"
#include "kesp/photon/photon_frame.hpp"
#include "kesp/photon/photon_steps.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

using element_step = void (*)(const ele_struct&, const lat_param_struct&, coord_struct&);

// The element's step between the transforms into and out of its frame;
// false when the photon did not survive.
bool track_in_element_frame(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit,
                            element_step step) {
  offset_photon(ele, orbit, true);
  if (orbit.state != alive) return false;
  step(ele, param, orbit);
  offset_photon(ele, orbit, false);
  return orbit.state == alive;
}

void track_capillary_step(const ele_struct& ele, const lat_param_struct&, coord_struct& orbit) {
  track_a_capillary(orbit, ele);
}

}  // namespace

void track1_kesp_photon(const coord_struct& start_orb, const ele_struct& ele, const lat_param_struct& param,
                        coord_struct& end_orb, bool* err_flag) {
  if (err_flag) *err_flag = true;
  const coord_struct start = start_orb;
  end_orb = start_orb;
  end_orb.vec[4] = 0;

  const int key = ele.is_on ? ele.key : drift;
  switch (key) {
    case drift: case monitor: case instrument: case rcollimator: case ecollimator: case pipe_k:
      if (end_orb.direction * end_orb.vec[5] < 0) {
        end_orb.state = lost_z_aperture;
        return;
      }
      offset_photon_as_drift(ele, end_orb, true, false, nullptr, key != ele.key);
      if (end_orb.state != alive) return;
      track_a_drift_photon(end_orb, ele.value[l], true);
      if (end_orb.state != alive) return;
      offset_photon_as_drift(ele, end_orb, false, false, nullptr, key != ele.key);
      if (end_orb.state != alive) return;
      end_orb.s = ele.s;
      break;

    case mirror:
      if (!track_in_element_frame(ele, param, end_orb, track1_mirror)) return;
      break;
    case multilayer_mirror:
      if (!track_in_element_frame(ele, param, end_orb, track1_multilayer_mirror)) return;
      break;
    case crystal:
      if (!track_in_element_frame(ele, param, end_orb, track1_crystal)) return;
      break;
    case capillary:
      if (!track_in_element_frame(ele, param, end_orb, track_capillary_step)) return;
      break;
    case diffraction_plate:
      if (!track_in_element_frame(ele, param, end_orb, track1_diffraction_plate_or_mask)) return;
      break;
    case sample:
      if (!track_in_element_frame(ele, param, end_orb, track1_sample)) return;
      break;
    case lens:
      if (!track_in_element_frame(ele, param, end_orb, track1_lens)) return;
      break;

    case patch:
      track_a_patch_photon(ele, end_orb);
      break;

    case marker: case photon_fork: case fork_k: case floor_shift: case fiducial: case detector:
    case photon_init:
      break;

    case taylor: {
      // The map is made on first use and kept by the element.
      track1_taylor(start, const_cast<ele_struct&>(ele), param, end_orb);
      end_orb.s = ele.s;
      end_orb.t = start.t + (start.vec[4] + ele.value[l] - end_orb.vec[4]) / photon_c_light;
      break;
    }

    case match: {
      auto& m = const_cast<ele_struct&>(ele);
      if (ele.value[match_end_orbit] != 0) {
        for (int i = 0; i < 6; ++i) {
          m.value[x0 + i] = start.vec[i];
          end_orb.vec[i] = ele.value[x1 + i];
        }
      } else {
        track1_kesp(start, m, param, end_orb);
      }
      break;
    }

    default:
      sim_utils::out_io(sim_utils::s_fatal, "track1_kesp_photon",
                        {"KESP_STANDARD TRACKING_METHOD NOT IMPLMENTED FOR PHOTONS FOR: " +
                             padded(key >= 0 && key < static_cast<int>(key_name.size()) ? key_name[key] : "", 20),
                         "FOR ELEMENT: " + padded(ele.name, 40)});
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
  }

  end_orb.location = downstream_end;
  if (err_flag) *err_flag = false;
}

}  // namespace kesp
