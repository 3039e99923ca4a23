#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/time_tracker_mod.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/calc_next_fringe_edge.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "sim_utils/math/sign_of_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using rk_detail::ck_a;
using rk_detail::ck_b;
using rk_detail::ck_c;
using rk_detail::ck_db;
using sim_utils::c_light;

double reference_beta_time(const ele_struct& ele) {
  const auto& v = ele.value;
  if (v[delta_ref_time] == 0 || ele.key == patch) return v[p0c] / v[e_tot];
  return v[l] / (v[delta_ref_time] * c_light);
}

bool spin_is_tracked(const ele_struct& ele) {
  return kesp_com.spin_tracking_on && ele.spin_tracking_method == tracking;
}

// Velocity over c from the time-form momenta (eV).
double beta_of_time_form_vec(const std::array<double, 6>& v, int species) {
  double beta = 0;
  convert_pc_to(std::sqrt(v[1] * v[1] + v[3] * v[3] + v[5] * v[5]), species, nullptr, nullptr, nullptr, &beta);
  return beta;
}

double beta_of_time_form(const coord_struct& orb) { return beta_of_time_form_vec(orb.vec, orb.species); }

// z / beta, c times the time the particle is ahead of the reference clock:
// the steps carry it rather than z, whose own equation has a term z
// (dbeta/dt) / beta that no step resolves near rest (a gun's cathode), and
// whose error there grows with beta. At rest z holds no time; the
// particle's own time against the reference's at its place gives it.
double z_per_beta(const ele_struct& ele, const coord_struct& orbit, double z) {
  if (orbit.beta > 0) return z / orbit.beta;
  const double run = ele.orientation == 1 ? orbit.vec[4] : ele.value[l] - orbit.vec[4];
  return c_light * (ele.value[ref_time_start] - orbit.t) + run / reference_beta_time(ele);
}

void stop_if_set() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

void step_failure_lines(const char* routine, const char* first, const ele_struct& ele, const coord_struct& orb) {
  sim_utils::out_io(sim_utils::s_error, routine,
                    {std::string(first) + ele.name, "AT (X,Y,Z,T) POSITION FROM ENTRANCE: \\4F12.7\\ ",
                     "TYPICALLY THIS IS DUE TO THE FIELD NOT OBEYING MAXWELL'S EQUATIONS.",
                     "OFTEN TIMES THE FIELD IS NOT EVEN CONTINUOUS!", "THE PARTICLE WILL BE MARKED AS LOST."},
                    sim_utils::out_io_nums{.r_array = std::vector<double>{orb.vec[0], orb.vec[2], orb.vec[4], orb.t}});
}

}  // namespace

void em_field_kick_vector_time(ele_struct& ele, const lat_param_struct& param, double t, const coord_struct& orbit,
                               rk_time_vector_t& dr_dt, bool& err_flag, bool print_err) {
  const auto& v = orbit.vec;
  double s_pos = v[4];
  if (ele.key != patch) {
    // The field is never asked for outside the element.
    const double ds = kesp_com.significant_length / 100;
    const double len = ele.value[l];
    s_pos = std::min(std::max(s_pos, std::min(0.0, len) + ds), std::max(0.0, len) - ds);
  }

  em_field_struct field;
  bool field_err = false;
  em_field_calc(ele, param, s_pos, orbit, true, field, false, &field_err, false, true, false, t, nullptr, print_err);
  if (field_err) {
    err_flag = true;
    return;
  }

  const double m = sim_utils::mass_of(orbit.species);
  const double q = sim_utils::charge_of(orbit.species);
  const double e_tot_part = std::sqrt(m * m + v[1] * v[1] + v[3] * v[3] + v[5] * v[5]);
  const std::array<double, 3> vel = {c_light * v[1] / e_tot_part, c_light * v[3] / e_tot_part,
                                     c_light * v[5] / e_tot_part};
  const auto& ef = field.E;
  const auto& bf = field.B;
  const std::array<double, 3> force = {q * (ef[0] + vel[1] * bf[2] - vel[2] * bf[1]),
                                       q * (ef[1] + vel[2] * bf[0] - vel[0] * bf[2]),
                                       q * (ef[2] + vel[0] * bf[1] - vel[1] * bf[0])};

  const bool bend = ele.key == sbend;
  const double gc = reference_curvature(ele);
  const double h = bend ? 1 + gc * v[0] : 1;

  rk_time_vector_t d;
  d[0] = vel[0];
  d[1] = c_light * force[0];
  d[2] = vel[1];
  d[3] = c_light * force[1];
  d[4] = vel[2] / h;
  d[5] = c_light * force[2];
  if (bend) {
    d[1] += v[5] * vel[2] * gc / h;
    d[5] -= v[5] * vel[0] * gc / h;
  }

  // z / beta falls behind by the path not run at the reference speed,
  // whichever way the particle runs.
  d[9] = c_light * (orbit.direction * ele.orientation * vel[2] / (c_light * h * reference_beta_time(ele)) - 1);

  if (spin_is_tracked(ele)) {
    const sim_utils::vec3_t omega = spin_omega(field, orbit, orbit.direction, false);
    d[6] = omega[0];
    d[7] = omega[1];
    d[8] = omega[2];
    if (bend) d[7] += gc * vel[2] / h;
  } else {
    d[6] = d[7] = d[8] = 0;
  }

  dr_dt = d;
  err_flag = false;
}

void rk_time_step1(ele_struct& ele, const lat_param_struct& param, double t, const coord_struct& orbit, double z,
                   double dt, coord_struct& new_orbit, double& new_z, rk_time_vector_t& r_err,
                   const rk_time_vector_t* dr_dt_in, bool& err_flag, bool print_err) {
  std::array<rk_time_vector_t, 6> k;
  if (dr_dt_in != nullptr) {
    k[0] = *dr_dt_in;
    err_flag = false;
  } else {
    em_field_kick_vector_time(ele, param, t, orbit, k[0], err_flag, print_err);
    if (err_flag) return;
  }
  const double w = z_per_beta(ele, orbit, z);

  // The stages' speeds: z's error is theirs times that of z / beta.
  std::array<double, 6> beta_at{};
  beta_at[0] = orbit.beta;
  coord_struct stage = orbit;
  for (std::size_t i = 1; i < 6; ++i) {
    for (std::size_t c = 0; c < 6; ++c) {
      double sum = 0;
      for (std::size_t j = 0; j < i; ++j) sum += ck_a[i][j] * k[j][c];
      stage.vec[c] = orbit.vec[c] + dt * sum;
    }
    stage.beta = beta_of_time_form(stage);
    beta_at[i] = stage.beta;
    em_field_kick_vector_time(ele, param, t + ck_c[i] * dt, stage, k[i], err_flag, print_err);
    if (err_flag) return;
  }

  std::array<double, 6> vec;
  for (std::size_t c = 0; c < 6; ++c) {
    double sum = 0;
    for (std::size_t i = 0; i < 6; ++i) sum += ck_b[i] * k[i][c];
    vec[c] = orbit.vec[c] + dt * sum;
  }
  double sum_z = 0;
  for (std::size_t i = 0; i < 6; ++i) sum_z += ck_b[i] * k[i][9];

  for (std::size_t c = 0; c < 10; ++c) {
    double sum = 0;
    for (std::size_t i = 0; i < 6; ++i) sum += ck_db[i] * k[i][c] * (c == 9 ? beta_at[i] : 1.0);
    r_err[c] = dt * sum;
  }
  const double beta_new = beta_of_time_form_vec(vec, orbit.species);

  // orbit and new_orbit may be one record: read the start before writing.
  const double s_body_old = orbit.vec[4];
  const double s_old = orbit.s;
  const double t_old = orbit.t;
  if (spin_is_tracked(ele)) {
    sim_utils::vec3_t spin_err;
    new_orbit.spin = rk_detail::rk_spin_step(k, 6, dt, orbit.spin, spin_err);
    // The step meets the tolerance in the turn's angle and in the spin.
    for (std::size_t c = 0; c < 3; ++c)
      if (std::abs(spin_err[c]) > std::abs(r_err[6 + c])) r_err[6 + c] = spin_err[c];
  }
  new_z = beta_new * (w + dt * sum_z);
  new_orbit.vec = vec;
  new_orbit.beta = beta_new;
  new_orbit.t = t_old + dt;
  new_orbit.s = s_old + ele.orientation * (vec[4] - s_body_old);
  new_orbit.direction = vec[5] > 0 ? ele.orientation : -ele.orientation;
}

void rk_adaptive_time_step(ele_struct& ele, const lat_param_struct& param, coord_struct& orbit, double& z,
                           int t_dir, double& t, double dt_try, double& dt_did, double& dt_next, bool& err_flag) {
  const bool fixed_step = ele.tracking_method == fixed_step_time_runge_kutta;
  rk_time_vector_t dr_dt, r_err;
  em_field_kick_vector_time(ele, param, t, orbit, dr_dt, err_flag);
  if (err_flag) return;

  const double sqrt_n = std::sqrt(std::abs(c_light * dt_try));
  const double rel_tol = kesp_com.rel_tol_adaptive_tracking * sqrt_n;
  const double abs_tol = kesp_com.abs_tol_adaptive_tracking * sqrt_n;
  const double pc_ref = (ele.value[p0c_start] + ele.value[p0c]) / 2;
  const rk_time_vector_t abs_scale = {0.01, 1e-6 * pc_ref, 0.01, 1e-6 * pc_ref, 0.01, 0.01 * pc_ref, 1, 1, 1, 1e-4};
  const auto& v0 = orbit.vec;
  const double p_extra = 1e-6 * (std::abs(v0[1]) + std::abs(v0[3]) + std::abs(v0[5]));

  coord_struct new_orbit = orbit;
  double new_z = z;
  double dt = dt_try;
  // A few ulps of the time, or of the element's transit: no shorter step
  // means anything, and one across a jump of the field misses by the jump
  // times it (as in s).
  const double dt_floor =
      8 * std::numeric_limits<double>::epsilon() * std::max(std::abs(t), std::abs(ele.value[l]) / c_light);
  for (;;) {
    new_orbit = orbit;
    bool step_err = false;
    rk_time_step1(ele, param, t, orbit, z, dt, new_orbit, new_z, r_err, &dr_dt, step_err, false);
    double dt_temp;
    if (step_err) {
      if (t_dir * dt < 0.001 / c_light) {
        rk_time_step1(ele, param, t, orbit, z, dt, new_orbit, new_z, r_err, &dr_dt, step_err, true);
        sim_utils::out_io(sim_utils::s_fatal, "rk_adaptive_time_step", "CANNOT COMPLETE TIME STEP. ABORTING.");
        stop_if_set();
        orbit.state = lost;
        err_flag = true;
        return;
      }
      dt_temp = dt / 10;
      if (fixed_step) {
        dt_did = dt;
        t += dt;
        err_flag = true;
        return;
      }
    } else if (fixed_step) {
      dt_next = dt;
      break;
    } else {
      double err_max = 0;
      for (std::size_t i = 0; i < 10; ++i) {
        double r_scal;
        if (i < 6) r_scal = std::abs(new_orbit.vec[i]) + std::abs(orbit.vec[i]) + (i % 2 == 1 ? p_extra : 0.0);
        else if (i < 9) r_scal = 1;
        else r_scal = std::abs(new_z) + std::abs(z);
        err_max = std::max(err_max, std::abs(r_err[i] / (rel_tol * r_scal + abs_tol * abs_scale[i])));
      }
      if (err_max <= 1 || std::abs(dt) <= dt_floor) {
        dt_next = err_max > 1.89e-4 ? 0.9 * dt * std::pow(err_max, -0.2) : 5 * dt;
        // At most a quarter of the element per step, whatever the sign of L;
        // a Patch of no length would otherwise be held at a step of zero.
        const double len = std::abs(ele.value[l]);
        if (len > 0 && std::abs(dt_next * dr_dt[4]) > 0.25 * len) dt_next = t_dir * std::abs(len / (8 * dr_dt[4]));
        break;
      }
      dt_temp = 0.9 * dt * std::pow(err_max, -0.25);
    }

    dt = t_dir * std::max({std::abs(dt_temp), 0.1 * std::abs(dt), dt_floor});
    if (t + dt == t) {
      step_failure_lines("rk_adaptive_time_step", "STEPSIZE UNDERFLOW IN ELEMENT: ", ele, orbit);
      err_flag = true;
      orbit.location = inside;
      orbit.state = lost;
      return;
    }
  }

  dt_did = dt;
  t += dt;
  orbit = new_orbit;
  z = new_z;
  err_flag = false;
}

namespace {

// The particle carried ds along the body's s, in the time that takes, by the
// derivatives read with the body at s_field: the gap about an edge, far
// shorter than any step, where one Euler step is exact to rounding. False:
// the field failed and the particle is lost.
bool time_gap_step(ele_struct& ele, const lat_param_struct& param, coord_struct& orbit, double& z, double& rf_time,
                   double s_field, double ds) {
  coord_struct at = orbit;
  at.vec[4] = s_field;
  rk_time_vector_t d;
  bool err = false;
  em_field_kick_vector_time(ele, param, rf_time, at, d, err);
  if (err) {
    orbit.state = lost;
    return false;
  }
  if (d[4] == 0) return true;
  const double dt = ds / d[4], s_body = orbit.vec[4];
  const double w = z_per_beta(ele, orbit, z);
  for (std::size_t c = 0; c < 6; ++c) orbit.vec[c] += dt * d[c];
  orbit.vec[4] = s_body + ds;
  orbit.t += dt;
  rf_time += dt;
  orbit.beta = beta_of_time_form(orbit);
  z = orbit.beta * (w + dt * d[9]);
  if (spin_is_tracked(ele))
    orbit.spin = sim_utils::rotate_vec_given_quat(sim_utils::omega_to_quat({dt * d[6], dt * d[7], dt * d[8]}),
                                                  orbit.spin);
  orbit.s += ele.orientation * ds;
  orbit.direction = orbit.vec[5] > 0 ? ele.orientation : -ele.orientation;
  return true;
}

}  // namespace

void odeint_kesp_time(coord_struct& orbit, double& z, ele_struct& ele, lat_param_struct& param, int t_dir,
                      double rf_time, bool& err_flag, track_struct* track) {
  const double len = ele.value[l];
  double s_down = 0, s_up = 0;
  if (ele.key != patch) {
    s_down = ele.orientation == 1 ? len : 0;
    s_up = ele.orientation == 1 ? 0 : len;
  }

  const double ds_safe = kesp_com.significant_length / 100;
  double dt = t_dir * kesp_com.init_ds_adaptive_tracking / c_light;
  if (ele.tracking_method == fixed_step_time_runge_kutta) {
    // Signed like the time direction, so that a fixed step runs the same way
    // as an adaptive one.
    if (ele.value[ds_step] != 0) {
      dt = t_dir * std::abs(ele.value[ds_step]) / c_light;
    } else if (ele.key != patch) {  // a field-free patch has no DS_STEP; any step is exact there
      sim_utils::out_io(sim_utils::s_error, "odeint_kesp_time",
                        {"FIXED_STEP_TIME_RUNGE_KUTTA TRACKING USED WITHOUT DS_STEP BEING SET!",
                         "WILL USE KESP_COM%INIT_DS_ADAPTIVE_TRACKING AS A FALLBACK FOR ELEMENT: " + ele.name});
    }
  }

  double stop_time = real_garbage;
  kesp_hooks.time_runge_kutta_periodic_kick_hook(orbit, z, ele, param, stop_time, true);

  double s_edge = 0;
  const rk_detail::fringe_info_lease lease;
  fringe_edge_info_struct& fringe_info = lease.info;
  calc_next_fringe_edge(ele, s_edge, fringe_info, orbit, true, true);

  coord_struct old_orbit = orbit;
  double old_rf_time = rf_time;
  double old_z = z;
  int old_direction = orbit.direction;
  double dt_save = 0, rf_time_next_save = 0;
  if (track != nullptr) {
    dt_save = t_dir * track->ds_save / c_light;
    rf_time_next_save = rf_time;
  }
  err_flag = true;
  bool exit_now = false;
  double dt_last = 0;
  const bool edge_spin = rk_detail::edge_turns_spin(ele);
  const bool aperture_along = ele.aperture_at == continuous || ele.aperture_at == wall_transition;
  rk_time_vector_t r_err_w;

  // The last step re-taken from its start with time step dt.
  auto retake = [&](double dt_re, bool& failed) {
    bool err = false;
    rk_time_step1(ele, param, old_rf_time, old_orbit, old_z, dt_re, orbit, z, r_err_w, nullptr, err, true);
    if (err) failed = true;
    rf_time = old_rf_time + dt_re;
  };
  auto delta_s_target = [&](double dt_re, bool& failed) {
    retake(dt_re, failed);
    return orbit.vec[4] - s_edge;
  };
  // Signed distance from the aperture (negative inside) of the particle
  // taken out of the body frame.
  auto aperture_distance = [&]() {
    coord_struct lab = orbit;
    double s_body = 0;
    convert_particle_coordinates_t_to_s(lab, z, ele, &s_body);
    offset_particle(ele, param, false, lab, true, false, true, s_body);
    bool no_aperture = false;
    const double d = distance_to_aperture(lab, in_between, ele, no_aperture);
    if (no_aperture) {
      sim_utils::out_io(sim_utils::s_fatal, "odeint_kesp_time", "CONFUSED APERTURE CALCULATION. PLEASE CONTACT HELP.");
      stop_if_set();
    }
    return d;
  };
  auto wall_intersection_func = [&](double dt_re, bool& failed) {
    retake(dt_re, failed);
    return aperture_distance();
  };
  // A root search that fails leaves the step as it was taken.
  auto search = [&](auto& func, double tol, double& root) {
    const coord_struct stepped = orbit;
    const double stepped_z = z, stepped_rf = rf_time;
    bool ok = false;
    root = rk_detail::zbrent_status(func, 0.0, dt_last, tol, ok);
    if (!ok) {
      orbit = stepped;
      z = stepped_z;
      rf_time = stepped_rf;
    }
    return ok;
  };
  // The way the particle runs along the body s; at rest (ps 0), the way
  // its direction takes it, as a gun's cathode starts it.
  auto sense_along_body = [&]() {
    return orbit.vec[5] != 0 ? sim_utils::sign_of_real(orbit.vec[5]) : double(orbit.direction * ele.orientation);
  };
  // A slow particle may run past the edge it heads for and turn back within
  // one step, in the face's field taken beyond the face: a gun's cathode
  // met backwards, the particle nearly at rest. The turn, found within the
  // step, decides; if it lay beyond the edge the particle is put on the
  // edge, still running its way, for the edge test to take.
  auto turned_past_edge = [&]() {
    const double sense0 = old_orbit.vec[5] != 0 ? sim_utils::sign_of_real(old_orbit.vec[5]) : 0.0;
    if (sense0 == 0 || fringe_info.hard_ele == nullptr) return false;
    const coord_struct stepped = orbit;
    const double stepped_z = z, stepped_rf = rf_time, stepped_dt = dt_last;
    auto running = [&](double dt_re, bool& failed) {
      retake(dt_re, failed);
      return sense0 * orbit.vec[5];
    };
    bool ok = false, failed = false;
    const double dt_turn = rk_detail::zbrent_status(running, 0.0, dt_last, ds_safe / c_light, ok);
    if (ok) retake(dt_turn, failed);
    if (ok && !failed && sense0 * (orbit.vec[4] - s_edge) > -ds_safe) {
      dt_last = dt_turn;
      double dt_hit = 0;
      // At the turn the particle is at rest: the tolerance is the start's.
      if (search(delta_s_target, ds_safe / (old_orbit.beta * c_light), dt_hit)) {
        retake(dt_hit, failed);
        dt_last = dt_hit;
        if (!failed && orbit.direction == old_direction) return true;
      }
    }
    orbit = stepped;
    z = stepped_z;
    rf_time = stepped_rf;
    dt_last = stepped_dt;
    return false;
  };
  auto to_s_form = [&](double& s_body) { convert_particle_coordinates_t_to_s(orbit, z, ele, &s_body); };
  auto to_t_form = [&](double s_body) { convert_particle_coordinates_s_to_t(orbit, s_body, ele.orientation, &z); };

  for (int n = 1; n <= kesp_com.max_num_runge_kutta_step; ++n) {
    runge_kutta_com.num_steps_done = n;
    bool edge_kicked = false;

    const double d_edge = t_dir * sense_along_body() * (orbit.vec[4] - s_edge);
    if (d_edge > -ds_safe) {
      const bool overshoot = n != 1 && d_edge >= ds_safe;
      if (orbit.direction == 1 && std::abs(s_edge - s_down) < ds_safe) {
        orbit.location = downstream_end;
        exit_now = true;
      } else if (orbit.direction == -1 && std::abs(s_edge - s_up) < ds_safe) {
        orbit.location = upstream_end;
        exit_now = true;
      }
      if (overshoot) {
        double dt_hit = 0;
        if (search(delta_s_target, ds_safe / (orbit.beta * c_light), dt_hit)) {
          bool failed = false;
          retake(dt_hit, failed);
          dt_last = dt_hit;
        }
      }
      // The search leaves the particle within ds_safe of the edge, and the
      // steps keep ds_safe clear of it: the particle runs to the edge, and
      // past it by ds_safe, by the field on each side.
      double s_crossed = 0;
      bool gap_due = false;
      while (fringe_info.hard_ele != nullptr &&
             sense_along_body() * (orbit.vec[4] - s_edge) >= -ds_safe) {
        edge_kicked = true;
        const double m = sense_along_body();
        if (orbit.vec[4] != s_edge && std::abs(orbit.vec[4] - s_edge) <= ds_safe &&
            !time_gap_step(ele, param, orbit, z, rf_time, s_edge - m * ds_safe / 2, s_edge - orbit.vec[4]))
          return;
        double s_body = 0;
        to_s_form(s_body);
        apply_element_edge_kick(orbit, fringe_info, ele, param, edge_spin, nullptr, false, rf_time);
        to_t_form(s_body);
        s_crossed = s_edge;
        calc_next_fringe_edge(ele, s_edge, fringe_info, orbit, false, true);
        gap_due = !exit_now;
      }
      if (gap_due) {
        const double m = sense_along_body();
        if (!time_gap_step(ele, param, orbit, z, rf_time, s_crossed + m * ds_safe / 2, m * ds_safe)) return;
      }
    }

    if (aperture_along) {
      check_aperture_limit(orbit, ele, in_between, param, &old_orbit, false);
      if (orbit.state != alive) {
        if (n == 1) return;
        if (!edge_kicked) {
          double dt_hit = 0;
          if (search(wall_intersection_func, ds_safe / (orbit.beta * c_light), dt_hit)) {
            bool failed = false;
            retake(dt_hit + ds_safe / c_light, failed);
            aperture_distance();
          }
        }
        orbit.location = inside;
        orbit.state = lost;
        double s_body = 0;
        to_s_form(s_body);
        kesp_hooks.wall_hit_handler_custom(orbit, ele, orbit.s);
        to_t_form(s_body);
        if (orbit.state != alive) exit_now = true;
      }
    }

    if (track != nullptr && (track->ds_save <= 0 || (rf_time - rf_time_next_save) * t_dir >= 0 || exit_now)) {
      save_a_step(*track, ele, param, true, orbit, orbit.vec[4], true, nullptr, false, rf_time);
      rf_time_next_save = rf_time + dt_save;
    }

    if (exit_now) {
      err_flag = false;
      return;
    }

    bool at_stop_time = false;
    double dt_set_aside = 0;
    if (stop_time != real_garbage && dt * t_dir > (stop_time - orbit.t) * t_dir) {
      if (orbit.t * t_dir > stop_time * t_dir) {
        sim_utils::out_io(sim_utils::s_error, "odeint_kesp_time",
                          "STOP_TIME FROM TIME_RUNGE_KUTTA_PERIODIC_KICK_HOOK IS IN THE PAST!");
        stop_time = real_garbage;
      } else {
        at_stop_time = true;
        dt_set_aside = dt;
        dt = stop_time - orbit.t;
      }
    }

    old_orbit = orbit;
    old_rf_time = rf_time;
    old_z = z;
    double dt_did = 0, dt_next = dt;
    bool step_err = false;
    rk_adaptive_time_step(ele, param, orbit, z, t_dir, rf_time, dt, dt_did, dt_next, step_err);
    dt_last = dt_did;
    dt = dt_next;
    if (step_err) return;

    if (at_stop_time) {
      dt = dt_set_aside;
      if (std::abs(orbit.t - stop_time) < kesp_com.significant_length / c_light)
        kesp_hooks.time_runge_kutta_periodic_kick_hook(orbit, z, ele, param, stop_time, false);
    }

    if (orbit.state != alive) return;

    if (orbit.direction != old_direction) {
      if (!turned_past_edge()) {
        calc_next_fringe_edge(ele, s_edge, fringe_info, orbit, false, true);
        old_direction = orbit.direction;
      }
    }
  }

  step_failure_lines("odeint_kesp_time", "STEP SIZE IS TOO SMALL OR TOO MANY STEPS WHILE TRACKING THROUGH: ", ele,
                     orbit);
  orbit.location = inside;
  orbit.state = lost;
}

}  // namespace kesp
