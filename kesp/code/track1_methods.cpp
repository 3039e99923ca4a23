// Tracking methods other than Kesp_Standard: the integrators' set-up (s and
// time) and the map methods (Linear, Taylor, Symp_Map).

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/map_backward.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/low_level/track_a_patch.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "kesp/modules/time_tracker_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"

namespace kesp {

namespace {

using sim_utils::c_light;

// Velocity of the end record from its momentum value(P0C) (1 + pz).
void recompute_end_beta(const ele_struct& ele, coord_struct& end_orb) {
  convert_pc_to(ele.value[p0c] * (1 + end_orb.vec[5]), end_orb.species, nullptr, nullptr, nullptr, &end_orb.beta);
}

// End time from the start's time and z and the reference transit time dt.
void end_time_form_a(const coord_struct& start, coord_struct& end_orb, double dt) {
  end_orb.t = start.t + start.vec[4] / (c_light * start.beta) + dt - end_orb.vec[4] / (c_light * end_orb.beta);
}
void end_time_form_b(const coord_struct& start, coord_struct& end_orb, double dt) {
  end_orb.t = start.t + dt + (start.vec[4] - end_orb.vec[4]) / (c_light * end_orb.beta);
}

bool rf_hard_edge_too_long(const ele_struct& ele) {
  return (ele.key == rfcavity || ele.key == lcavity) && kesp_com.use_hard_edge_drifts &&
         ele.field_calc == kesp_standard && ele.value[l_hard_edge] > ele.value[l];
}

void rf_hard_edge_warning(const char* routine, const char* first, const ele_struct& ele) {
  sim_utils::out_io(sim_utils::s_error, routine,
                    {std::string(first) + ele.name,
                     "WILL NOT BE ACCURATE SINCE THE LENGTH IS LESS THAN THE HARD EDGE MODEL LENGTH."});
}

bool stop_on_error() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return true;
}

}  // namespace

void track1_runge_kutta(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                        coord_struct& end_orb, bool& err_flag, track_struct* track, mat6_t* mat6, bool make_matrix) {
  if (ele.value[l] == 0 && ele.key != patch) {
    track_a_zero_length_element(start_orb, ele, param, end_orb, err_flag, track);
    return;
  }

  end_orb = start_orb;
  const bool set_spin = (ele.spin_tracking_method == tracking) && kesp_com.spin_tracking_on;
  double s1 = 0, s2 = 0;

  if (ele.key == patch) {
    const double beta_ref = ele.value[p0c] / ele.value[e_tot];
    double s_ent = 0, ds_ref = 0;
    track_a_patch(ele, end_orb, false, &s_ent, &ds_ref);
    if (end_orb.direction == 1) {
      s1 = ele.orientation * s_ent;
      s2 = 0;
    } else {
      s1 = 0;
      s2 = end_orb.direction * s_ent * ele.orientation;
    }
    // The integration counts the reference along the stretch it covers,
    // -s_ent in the exit frame the particle runs in, whatever the orientation;
    // the patch's reference path is ds_ref.
    end_orb.vec[4] += end_orb.direction * (s_ent + ds_ref) * end_orb.beta / beta_ref;
  } else {
    offset_particle(ele, param, true, end_orb, true, false, true, std::nullopt, nullptr, set_spin, mat6, make_matrix);
    if (ele.orientation * end_orb.direction == 1) {
      s1 = 0;
      s2 = ele.value[l];
    } else {
      s1 = ele.value[l];
      s2 = 0;
    }
  }

  if (rf_hard_edge_too_long(ele))
    rf_hard_edge_warning("track1_runge_kutta", "RUNGE-KUTTA TRACKING THROUGH RF CAVITY: ", ele);

  odeint_kesp(end_orb, ele, param, s1, s2, err_flag, track, mat6, make_matrix);

  if (!err_flag && ele.key != patch)
    offset_particle(ele, param, false, end_orb, true, false, true, std::nullopt, nullptr, set_spin, mat6, make_matrix);
}

void track1_time_runge_kutta(const coord_struct& start_orb, ele_struct& ele, lat_param_struct& param,
                             coord_struct& end_orb, bool& err_flag, track_struct* track) {
  if (ele.value[l] == 0 && ele.key != patch) {
    track_a_zero_length_element(start_orb, ele, param, end_orb, err_flag, track);
    return;
  }

  err_flag = true;
  int dir = 1;
  const coord_struct start_copy = start_orb;
  end_orb = start_orb;
  const bool set_spin = (ele.spin_tracking_method == tracking) && kesp_com.spin_tracking_on;
  const double len = ele.value[l];

  // The RF clock runs from the face the particle enters by, as in the
  // element's field (a body taken below at the particle's place in it).
  const double s_lab = end_orb.s - ele.s_start;
  double rf_time = particle_rf_time(end_orb, ele, true, end_orb.direction == 1 ? s_lab : len - s_lab);

  double s_rel = end_orb.s - ele.s_start;
  if (std::abs(s_rel) < kesp_com.significant_length)
    s_rel = 0;
  else if (std::abs(s_rel - len) < kesp_com.significant_length)
    s_rel = len;

  check_aperture_limit(end_orb, ele, in_between, param);
  if (end_orb.state != alive) {
    sim_utils::out_io(sim_utils::s_info, "track1_time_runge_kutta",
                      "PARTICLE STARTED IN REGION OUTSIDE OF WALL: " + ele.name);
    end_orb.state = lost;
    return;
  }

  double s_body = 0;
  if (ele.key == patch) {
    if (end_orb.location == inside) {
      sim_utils::out_io(sim_utils::s_error, "track1_time_runge_kutta",
                        "TIME-RUNGE-KUTTA TRACKING STARTING WITH A INSIDE A PATCH IS NOT PERMITED: " + ele.name);
      return;
    }
    const double beta_ref = ele.value[p0c] / ele.value[e_tot];
    double s_ent = 0, ds_ref = 0;
    track_a_patch(ele, end_orb, false, &s_ent, &ds_ref);
    end_orb.vec[4] += end_orb.direction * (s_ent + ds_ref) * end_orb.beta / beta_ref;
    // The exit plane behind the particle in its own direction: back in time.
    if (end_orb.direction * s_ent > 0) dir = -1;
    // The body's s runs against the exit frame's in a reversed patch.
    s_body = ele.orientation * s_ent;
  } else {
    if (end_orb.location == inside)
      offset_particle(ele, param, true, end_orb, true, false, true, s_rel, &s_body, set_spin);
    else
      offset_particle(ele, param, true, end_orb, true, false, true, std::nullopt, &s_body, set_spin);
    if (len < 0) dir = -1;
    // The clock where the particle now is in the moved body, as the field
    // reads it for every other method: an offset or a pitch moves the faces
    // the particle meets, while the drive keeps the lab's time.
    rf_time = body_rf_time(end_orb, ele, s_body);
  }

  double z_saved = 0;
  convert_particle_coordinates_s_to_t(end_orb, s_body, ele.orientation, &z_saved);

  // Saved at the body's s, which runs against s_rel in a reversed element.
  if (track != nullptr)
    save_a_step(*track, ele, param, false, start_copy, ele.orientation == 1 ? s_rel : len - s_rel, true, nullptr,
                false, rf_time);

  if (rf_hard_edge_too_long(ele))
    rf_hard_edge_warning("track1_time_runge_kutta", "TIME-RUNGE-KUTTA TRACKING THROUGH RF CAVITY: ", ele);

  bool err = false;
  odeint_kesp_time(end_orb, z_saved, ele, param, dir, rf_time, err, track);

  // direction 0: as the conversion leaves it.
  auto back_to_lab = [&](int direction) {
    convert_particle_coordinates_t_to_s(end_orb, z_saved, ele, &s_body);
    if (direction != 0) end_orb.direction = direction;
    offset_particle(ele, param, false, end_orb, true, false, true, s_body, nullptr, set_spin);
  };
  // A step that failed (the field could not be had) loses the particle where
  // it stopped, in the coordinates of the lab, as runge_kutta does.
  if (err) {
    end_orb.p0c = ele.value[p0c];
    end_orb.location = inside;
    if (end_orb.state == alive) end_orb.state = lost;
    end_orb.direction = (end_orb.vec[5] < 0) ? -1 : 1;
    back_to_lab(0);
    return;
  }

  if (end_orb.location == upstream_end) {
    end_orb.p0c = ele.value[p0c_start];
    back_to_lab(-1);
  } else if (end_orb.location == downstream_end) {
    end_orb.p0c = ele.value[p0c];
    back_to_lab(1);
  } else if (end_orb.state == alive) {
    sim_utils::out_io(sim_utils::s_fatal, "track1_time_runge_kutta", "CONFUSED PARTICE LEAVING ELEMENT: " + ele.name);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  } else {
    end_orb.p0c = ele.value[p0c];
    end_orb.direction = (end_orb.vec[5] < 0) ? -1 : 1;
    back_to_lab(0);
  }

  convert_pc_to(end_orb.p0c * (1 + end_orb.vec[5]), end_orb.species, nullptr, nullptr, nullptr, &end_orb.beta);
  err_flag = false;
}

void track1_linear(const coord_struct& start_orb, const ele_struct& ele, const lat_param_struct&,
                   coord_struct& end_orb) {
  const coord_struct start = start_orb;  // end_orb may be start_orb
  end_orb = start;
  end_orb.p0c = ele.value[p0c];
  const auto& m = ele.mat6;
  const auto& v0 = ele.vec0;

  if (start.direction == 1) {
    for (int i = 0; i < 6; ++i) {
      double sum = 0;
      for (int j = 0; j < 6; ++j) sum += m[i][j] * start.vec[j];
      end_orb.vec[i] = sum + v0[i];
    }
  } else {
    // The matrix's own inverse: a Taylor element's or a hybrid's map need
    // not be symplectic, and its symplectic conjugate is then no inverse.
    mat6_t minv{};
    sim_utils::mat_inverse(sim_utils::mview(m), sim_utils::mview(minv));
    std::array<double, 6> in = start.vec;
    in[1] = -in[1];
    in[3] = -in[3];
    std::array<double, 6> u{}, w{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        u[i] += minv[i][j] * in[j];
        w[i] += minv[i][j] * v0[j];
      }
    // The inverse map gives u - w; z advances by as much as it does forward.
    end_orb.vec = {u[0] - w[0], -(u[1] - w[1]), u[2] - w[2], -(u[3] - w[3]), 2 * start.vec[4] - (u[4] - w[4]),
                   u[5] - w[5]};
  }

  double dt = ele.value[delta_ref_time];
  if (dt == 0) dt = ele.value[l] / (c_light * start.beta);
  recompute_end_beta(ele, end_orb);
  if (ele.value[p0c] == ele.value[p0c_start])
    end_time_form_b(start, end_orb, dt);
  else
    end_time_form_a(start, end_orb, dt);

  end_orb.s = (end_orb.direction == 1) ? ele.s : ele.s_start;
}

void track1_taylor(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                   coord_struct& end_orb, const std::array<taylor_struct, 6>* taylor, mat6_t* mat6, bool make_matrix) {
  const coord_struct start = start_orb;  // end_orb may be start_orb
  end_orb = start;
  end_orb.p0c = ele.value[p0c];

  const std::array<taylor_struct, 6>* map = taylor;
  if (map != nullptr) {
    if ((*map)[0].term.size() == 0) {
      sim_utils::out_io(sim_utils::s_warn, "track1_taylor", "BAD TAYLOR MAP ARGUMENT!");
      stop_on_error();
      return;
    }
  } else {
    if (!ele.taylor[0].term.allocated) ele_to_taylor(ele, param);
    if (!ele.taylor[0].term.allocated) {
      // No map could be made (the refusal is reported): nothing to track
      // through.
      end_orb.state = lost;
      return;
    }
    map = &ele.taylor;
  }

  const bool forward = (start.direction == 1);
  std::array<taylor_struct, 6> inverse;
  if (!forward) {
    if (ele.key == rfcavity || ele.key == lcavity) {
      sim_utils::out_io(sim_utils::s_fatal, "track1_taylor",
                        "CANNOT INVERT A TAYLOR MAP FOR BACKWARDS TRACKING IN AN ELEMENT WITH RF FIELDS: " + ele.name);
      stop_on_error();
      return;
    }
    if (make_matrix && mat6 != nullptr) taylor_inverse(*map, inverse);
  }

  if (!ele.taylor_map_includes_offsets)
    offset_particle(ele, param, true, end_orb, true, true, true, std::nullopt, nullptr, false, mat6, make_matrix);

  if (make_matrix && mat6 != nullptr) taylor_to_mat6(forward ? *map : inverse, end_orb.vec, ele.vec0, *mat6);

  if (forward) {
    end_orb.vec = track_taylor(end_orb.vec, *map);
  } else {
    kill_taylor(inverse);
    if (!retrace_body_map(end_orb.vec, [&](const std::array<double, 6>& in, std::array<double, 6>& out) {
          out = track_taylor(in, *map);
          return true;
        })) {
      end_orb.state = lost;
      return;
    }
  }

  if (!ele.taylor_map_includes_offsets) offset_particle(ele, param, false, end_orb);

  const double dt = ele.value[delta_ref_time];
  if (end_orb.vec[5] != start.vec[5] || ele.value[p0c] != ele.value[p0c_start]) {
    recompute_end_beta(ele, end_orb);
    end_time_form_a(start, end_orb, dt);
  } else {
    end_orb.beta = start.beta;
    end_time_form_b(start, end_orb, dt);
  }

  end_orb.s = (end_orb.direction == 1) ? ele.s : ele.s_start;
}

void track1_symp_map(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                     coord_struct& end_orb) {
  const coord_struct start = start_orb;  // end_orb may be start_orb
  end_orb = start;
  const bool offsets = !ele.taylor_map_includes_offsets;
  if (offsets) offset_particle(ele, param, true, end_orb, false);

  namespace vpc = vok::precision_constants;
  // One made before the series engine's last start is void: made again.
  if (ele.vok_genfield.genfield == nullptr || !ele.taylor[0].term.allocated ||
      ele.vok_genfield.genfield->da_start != vpc::real_da_starts) {
    if (!ele.taylor[0].term.allocated) ele_to_taylor(ele, param);
    kill_vok_genfield(ele.vok_genfield.genfield);
    taylor_to_genfield(ele.taylor, ele.vok_genfield.genfield, ele.vok_genfield.vec0);
    // A map the library cannot invert leaves its series engine switched off
    // for every later map of the run: no generating function, the flags reset.
    if (!vpc::check_stable || !vpc::stable_da) {
      kill_vok_genfield(ele.vok_genfield.genfield);
      vok::definition::reset_aperture_flag(false);
    }
  }
  // The generating function is that of the kesp map, in kesp variables: the
  // orbit is pushed as it stands (a push in vok coordinates would apply the
  // map to the wrong variables).
  // A failed push gives zeros: the particle is lost, not put on the constant part.
  auto push = [&](const std::array<double, 6>& in, std::array<double, 6>& out) {
    std::array<double, 100> point{};
    std::copy(in.begin(), in.end(), point.begin());
    vpc::check_stable = true;
    if (ele.vok_genfield.genfield != nullptr) point = vok::pushgen(*ele.vok_genfield.genfield, point);
    if (ele.vok_genfield.genfield == nullptr || !vpc::check_stable || !vpc::stable_da) return false;
    for (int i = 0; i < 6; ++i) out[i] = point[i] + ele.vok_genfield.vec0[i];
    return true;
  };
  const bool pushed = end_orb.direction == 1 ? push(end_orb.vec, end_orb.vec) : retrace_body_map(end_orb.vec, push);
  if (!pushed) {
    sim_utils::out_io(sim_utils::s_error, "track1_symp_map",
                      {"GENERATING FUNCTION TRACKING FAILED FOR ELEMENT: " + ele.name, "  " + vpc::messagelost,
                       "  THE PARTICLE IS MARKED LOST."});
    vok::definition::reset_aperture_flag(false);
    end_orb = start;
    end_orb.state = lost;
    return;
  }

  if (offsets) offset_particle(ele, param, false, end_orb, false);

  double dt = ele.value[delta_ref_time];
  if (dt == 0) dt = ele.value[l] / (c_light * start.beta);
  end_orb.s = ele.s;
  end_orb.p0c = ele.value[p0c];
  if (ele.value[p0c_start] != ele.value[p0c]) {
    recompute_end_beta(ele, end_orb);
    end_time_form_a(start, end_orb, dt);
  } else {
    end_orb.beta = start.beta;
    end_time_form_b(start, end_orb, dt);
  }
}

}  // namespace kesp
