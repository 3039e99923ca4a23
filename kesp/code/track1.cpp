#include "kesp/code/track1.hpp"
#include "kesp/low_level/track_a_patch.hpp"

#include <array>
#include <cmath>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/boris_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/radiation_mod.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr int radiation_entrance = 129;
constexpr int radiation_exit = 130;

void not_initialized_message() {
  sim_utils::out_io(sim_utils::s_error, "track1",
                    "STARTING ORBIT NOT PROPERLY INITIALIZED! [NEEDS AN INIT_COORD CALL?]");
}

// The methods that save no steps of their own get the two end points, at
// the body's s: a reversed element is met at its exit.
void save_two_points(track_struct* track, ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                     const coord_struct& end_orb) {
  if (track == nullptr) return;
  const double len = ele.value[l];
  if (start_orb.direction * ele.orientation == 1) {
    save_a_step(*track, ele, param, false, start_orb, 0.0);
    save_a_step(*track, ele, param, false, end_orb, len);
  } else {
    save_a_step(*track, ele, param, false, start_orb, len);
    save_a_step(*track, ele, param, false, end_orb, 0.0);
  }
}

// A reversed element is met from its exit face: tracking's frame runs along
// the particle, the body's against it, s mirrored. Every method turns the
// spin in the body's own field; there the spin is tracking's turned by pi
// about s (the mirror of s takes the pseudo-vector (sx, sy, ss) to (-sx, -sy,
// ss), and so the precession vector too), and back at the end. A patch has
// no body: its frame change is tracking's own, from its exit; the Taylor
// library's fibre of a patch entered from a reversed element is its mirror
// in z.
class body_spin_frame {
 public:
  body_spin_frame(const ele_struct& ele, int method, coord_struct& orb, coord_struct& end_orb)
      : end_(end_orb),
        on_((ele.orientation == -1 && ele.key != patch && !walked_forward(ele, method)) ||
            ((method == taylor || method == symp_lie_vok) && patch_runs_mirrored(ele))) {
    if (on_) turn(orb.spin);
  }
  ~body_spin_frame() { leave(); }
  body_spin_frame(const body_spin_frame&) = delete;
  body_spin_frame& operator=(const body_spin_frame&) = delete;
  void leave() {
    if (on_) turn(end_.spin);
    on_ = false;
  }

 private:
  // The Taylor library walks a reversed cavity's fibre forward (fibre_direction).
  static bool walked_forward(const ele_struct& ele, int method) {
    return (method == taylor || method == symp_lie_vok) && fibre_direction(ele) == 1;
  }
  static void turn(std::array<double, 3>& s) {
    s[0] = -s[0];
    s[1] = -s[1];
  }
  coord_struct& end_;
  bool on_;
};

}  // namespace

bool map_made_for(const ele_struct& ele, const lat_param_struct& param, int method, const coord_struct& orb) {
  int made_for = 0;
  switch (method) {
    case mad:
      made_for = param.particle;
      break;
    case taylor:
    case symp_map:
      made_for = default_tracking_species(param);
      break;
    case linear:
      // The matrix is made about its start orbit, by mad for the lattice's particle.
      made_for = ele.mat6_calc_method == mad ? param.particle : ele.mat6_orb_in.species;
      if (made_for == sim_utils::not_set_species) made_for = default_tracking_species(param);
      break;
    case symp_lie_vok:
      // The library takes each particle's charge, but the lattice particle's
      // mass and moment.
      return orb.species == param.particle || (sim_utils::is_fundamental_species(param.particle) &&
                                               orb.species == sim_utils::antiparticle[param.particle]);
    default:
      return true;
  }
  if (ele.key == taylor || ele.key == match) return true;
  // A cavity's field or an AC kicker's changes in time: the particle sent
  // back meets it at its own later time, where the map's inverse undoes the
  // kick. taylor refuses a cavity's map backwards; the other methods leave
  // it to the method for any particle.
  const bool changes_in_time =
      ele.key == ac_kicker || ((ele.key == rfcavity || ele.key == lcavity) && e_accel_field(ele, voltage) != 0);
  if (orb.direction == -1 && changes_in_time && method != taylor) return false;
  // Run backwards a map retraces the way out for the particle it was made
  // for in an electric field and for its antiparticle in a magnetic one.
  // Through electric multipoles in a magnet's field it retraces neither.
  if (orb.direction == -1 && may_have_electric_multipoles(ele) && retraced_backwards_as_magnet(ele)) return false;
  if (orb.direction == -1 && retraced_backwards(ele) && sim_utils::is_fundamental_species(made_for))
    made_for = sim_utils::antiparticle[made_for];
  return orb.species == made_for;
}

int method_for_any_particle(const ele_struct& ele, const coord_struct& orb) {
  if (valid_tracking_method(ele, orb.species, kesp_standard) || !valid_tracking_method(ele, orb.species, runge_kutta))
    return kesp_standard;
  return runge_kutta;
}

namespace {

// The element a particle's end is recorded at: a slice's lord.
int recorded_ix_ele(const ele_struct& ele) {
  if (ele.slave_status != slice_slave) return ele.ix_ele;
  const ele_struct* lord = pointer_to_lord(ele, 1);
  return (lord != nullptr) ? lord->ix_ele : ele.ix_ele;
}

bool finite_end(const coord_struct& orb) {
  double sum = orb.s + orb.t + orb.beta + orb.p0c;
  for (double x : orb.vec) sum += x;
  for (double x : orb.spin) sum += x;
  return std::isfinite(sum);
}

// start_copy is the caller's start, copied before end_orb (which may be the
// start) is written.
void track1_body(const coord_struct& start_copy, ele_struct& ele, lat_param_struct& param, coord_struct& end_orb,
                 track_struct* track, bool* err_flag, bool ignore_radiation, mat6_t* mat6, bool make_matrix) {
  if (err_flag != nullptr) *err_flag = true;
  coord_struct orb = start_copy;
  bool radiation_included = (ele.tracking_method == symp_lie_kesp);
  const bool time_rk = (ele.tracking_method == time_runge_kutta || ele.tracking_method == fixed_step_time_runge_kutta);

  if (orb.state == not_set) {
    if (time_rk) {
      not_initialized_message();
      return;
    }
    init_coord2(orb, orb, &ele, upstream_end, default_tracking_species(param));
  }

  if (!(time_rk && orb.location == inside)) {
    if (orb.direction == 1) {
      orb.location = upstream_end;
      orb.s = ele.s_start;
    } else {
      orb.location = downstream_end;
      orb.s = ele.s;
    }
  }

  if (orb.species != sim_utils::photon && orb.state == alive) {
    const double* ref = nullptr;
    if (ele.key == beginning_ele)
      ref = &ele.value[p0c];
    else if (orb.location == upstream_end)
      ref = &ele.value[p0c_start];
    else if (orb.location == downstream_end)
      ref = &ele.value[p0c];
    if (ref != nullptr && std::abs(*ref - orb.p0c) > 1e-14 * (std::abs(*ref) + std::abs(orb.p0c))) {
      not_initialized_message();
      return;
    }
  } else if (orb.species == sim_utils::photon && orb.location == downstream_end) {
    orb.vec[4] = 0;
  }

  if (orb.state != alive) {
    end_orb = start_copy;
    end_orb.vec = {};
    if (err_flag != nullptr) *err_flag = false;
    return;
  }

  {
    bool err = false;
    bool finished = false;
    kesp_hooks.track1_preprocess(orb, ele, param, err, finished, radiation_included, track);
    if (err) return;
    if (finished) {
      end_orb = orb;
      if (err_flag != nullptr) *err_flag = false;
      return;
    }
  }

  if (kesp_com.auto_bookkeeper) attribute_bookkeeper(ele);

  check_aperture_limit(orb, ele, entering_edge, param);
  lost_at_rest(orb, ele);
  if (orb.state != alive) {
    end_orb = orb;
    if (err_flag != nullptr) *err_flag = false;
    return;
  }

  const bool radiation_on = (kesp_com.radiation_damping_on || kesp_com.radiation_fluctuations_on) &&
                            !radiation_included && ele.is_on && !ignore_radiation;
  if (radiation_on) track1_radiation(orb, ele, param, radiation_entrance);

  bool do_spin = kesp_com.spin_tracking_on;
  int method = ele.is_on ? ele.tracking_method : kesp_standard;
  // A map holds the charge and mass it was made for (its reference momentum
  // is checked above). Any other particle, and the same one sent back
  // through a magnet, is tracked by the standard method (runge_kutta where
  // the element has no standard body), with its own: a map
  // made for it would be expanded about the reference's momentum, far from a
  // decay positron's.
  if (!map_made_for(ele, param, method, orb)) method = method_for_any_particle(ele, orb);
  // A patch run backwards is its exact frame change from the end the particle
  // enters by. The Taylor library's forward pass run backwards would enter by
  // the other end's orientation and take the time offset on again.
  const bool patch_back = ele.key == patch && orb.direction == -1 && (method == taylor || method == symp_lie_vok);
  if (patch_back) method = kesp_standard;
  bool err = false;
  body_spin_frame body_spin(ele, method, orb, end_orb);

  switch (method) {
    case kesp_standard:
      if (orb.species == sim_utils::photon) {
        track1_kesp_photon(orb, ele, param, end_orb, &err);
      } else if (patch_back) {
        // The spin turns with the frame, whatever the spin method.
        end_orb = orb;
        track_a_patch(ele, end_orb, true, nullptr, nullptr, true, mat6, make_matrix);
        do_spin = false;
      } else {
        track1_kesp(orb, ele, param, end_orb, &err, mat6, make_matrix);
      }
      save_two_points(track, ele, param, start_copy, end_orb);
      if (err) return;
      break;
    case symp_lie_vok:
      track1_symp_lie_vok(orb, ele, param, end_orb, track);
      if (ele.spin_tracking_method == symp_lie_vok || ele.spin_tracking_method == tracking) do_spin = false;
      break;
    case runge_kutta:
    case fixed_step_runge_kutta:
      track1_runge_kutta(orb, ele, param, end_orb, err, track, mat6, make_matrix);
      if (err) return;
      break;
    case linear:
      track1_linear(orb, ele, param, end_orb);
      save_two_points(track, ele, param, start_copy, end_orb);
      break;
    case symp_map:
      track1_symp_map(orb, ele, param, end_orb);
      save_two_points(track, ele, param, start_copy, end_orb);
      break;
    case custom: {
      bool finished = false;
      kesp_hooks.track1_custom(orb, ele, param, end_orb, err, finished, track);
      if (err) return;
      if (finished) {
        if (err_flag != nullptr) *err_flag = false;
        return;
      }
      break;
    }
    case taylor:
      track1_taylor(orb, ele, param, end_orb);
      save_two_points(track, ele, param, start_copy, end_orb);
      break;
    case symp_lie_kesp:
      symp_lie_kesp_k(ele, param, orb, end_orb, track, mat6, make_matrix);
      break;
    case boris:
      track1_boris(orb, ele, param, end_orb, err, track);
      if (err) return;
      break;
    case time_runge_kutta:
    case fixed_step_time_runge_kutta:
      track1_time_runge_kutta(orb, ele, param, end_orb, err, track);
      if (err) return;
      break;
    case mad:
      track1_mad(orb, ele, param, end_orb);
      save_two_points(track, ele, param, start_copy, end_orb);
      break;
    default:
      sim_utils::out_io(sim_utils::s_fatal, "track1", "UNKNOWN TRACKING_METHOD: \\i0\\ ", method);
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
  }

  // s of the end left, whichever method ran: the spin below goes by it. The
  // time integrators say which end that is themselves.
  if (end_orb.state == alive) {
    if (!time_rk)
      end_orb.s = (orb.direction == 1) ? ele.s : ele.s_start;
    else if (end_orb.location == downstream_end)
      end_orb.s = ele.s;
    else if (end_orb.location == upstream_end)
      end_orb.s = ele.s_start;
  }

  if (orbit_too_large(end_orb, &param)) {
    if (err_flag != nullptr) *err_flag = false;
    return;
  }

  if (do_spin) track1_spin(orb, ele, param, end_orb, make_matrix);
  body_spin.leave();
  // A spin turned by a field that is not finite there (far off the axis) is
  // no spin to carry on: the particle is lost here, not its NaN passed on.
  if (!std::isfinite(end_orb.spin[0] + end_orb.spin[1] + end_orb.spin[2])) {
    end_orb.state = lost;
    if (err_flag != nullptr) *err_flag = false;
    return;
  }

  end_orb.ix_ele = recorded_ix_ele(ele);

  if (!time_rk) {
    if (end_orb.state == alive)
      end_orb.location = (orb.direction == 1) ? downstream_end : upstream_end;
    else
      end_orb.location = inside;
  }

  if (radiation_on) track1_radiation(end_orb, ele, param, radiation_exit);
  if (kesp_com.space_charge_on && !ignore_radiation) track1_ultra_rel_space_charge(ele, param, end_orb);

  check_aperture_limit(end_orb, ele, leaving_edge, param);

  kesp_hooks.track1_postprocess(orb, ele, param, end_orb);

  if (err_flag != nullptr) *err_flag = false;
  if (end_orb.species != sim_utils::photon)
    end_orb.dz_ref = end_orb.vec[4] - sim_utils::c_light * end_orb.beta * (ele.ref_time - end_orb.t);
}

}  // namespace

void track1(const coord_struct& start_orb, ele_struct& ele, lat_param_struct& param, coord_struct& end_orb,
            track_struct* track, bool* err_flag, bool ignore_radiation, mat6_t* mat6, bool make_matrix) {
  const coord_struct start_copy = start_orb;
  track1_body(start_copy, ele, param, end_orb, track, err_flag, ignore_radiation, mat6, make_matrix);
  // A particle lost where its numbers ran past what a double holds (far off
  // the axis, at rest, a huge time) is recorded where they last held: at the
  // element's entrance, with its start's coordinates, spin and time.
  if (end_orb.state == alive || end_orb.state == not_set || finite_end(end_orb) || !finite_end(start_copy)) return;
  const int state = end_orb.state;
  end_orb = start_copy;
  end_orb.state = state;
  if (!(end_orb.location == inside &&
        (ele.tracking_method == time_runge_kutta || ele.tracking_method == fixed_step_time_runge_kutta))) {
    end_orb.location = end_orb.direction == 1 ? upstream_end : downstream_end;
    end_orb.s = end_orb.direction == 1 ? ele.s_start : ele.s;
  }
  end_orb.ix_ele = recorded_ix_ele(ele);
}

void track1(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param, coord_struct& end_orb,
            track_struct* track, bool* err_flag, bool ignore_radiation, mat6_t* mat6, bool make_matrix) {
  lat_param_struct param_copy = param;
  track1(start_orb, ele, param_copy, end_orb, track, err_flag, ignore_radiation, mat6, make_matrix);
}

}  // namespace kesp
