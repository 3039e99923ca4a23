#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/calc_next_fringe_edge.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/modules/coord_mod.hpp"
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

// Reference velocity over c: from the reference time of the element (or of
// a slave's first lord) when it has one, else from its reference energy.
double reference_beta(const ele_struct& ele) {
  const auto& v = ele.value;
  if (v[delta_ref_time] == 0 || ele.key == patch) return v[p0c] / v[e_tot];
  if (ele.slave_status == super_slave || ele.slave_status == slice_slave) {
    const ele_struct* lord = pointer_to_lord(ele, 1);
    if (lord != nullptr) return lord->value[l] / (lord->value[delta_ref_time] * c_light);
  }
  return v[l] / (v[delta_ref_time] * c_light);
}

bool spin_is_tracked(const ele_struct& ele) {
  return kesp_com.spin_tracking_on && ele.spin_tracking_method == tracking;
}

// Nearly all of the momentum gone, or turned across the line: the particle
// no longer runs along s.
bool stalled(const coord_struct& orb) {
  const auto& v = orb.vec;
  return std::sqrt(v[1] * v[1] + v[3] * v[3]) > (1 + v[5]) * static_cast<double>(0.9f) ||
         v[5] < static_cast<double>(-0.99f);
}

// Velocity over c of the particle's own species at momentum (1 + pz) p0c.
double beta_of(const coord_struct& orb) {
  double beta = 0;
  convert_pc_to((1 + orb.vec[5]) * orb.p0c, orb.species, nullptr, nullptr, nullptr, &beta);
  return beta;
}

// Lattice s of body position s_body.
double lattice_s(const ele_struct& ele, double s_body) {
  return ele.orientation == 1 ? ele.s_start + s_body : ele.s - s_body;
}

void stop_if_set() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

void step_failure_lines(const char* routine, const char* first, const ele_struct& ele, double x, double y,
                        double s) {
  sim_utils::out_io(sim_utils::s_error, routine,
                    {std::string(first) + ele.name, "AT (X,Y,Z) POSITION FROM ENTRANCE: \\3F12.7\\ ",
                     "TYPICALLY THIS IS DUE TO THE FIELD NOT OBEYING MAXWELL'S EQUATIONS.",
                     "OFTEN TIMES THE FIELD IS NOT EVEN CONTINUOUS!", "THE PARTICLE WILL BE MARKED AS LOST."},
                    sim_utils::out_io_nums{.r_array = std::vector<double>{x, y, s}});
}

// Jacobian of the step of length h from orb by central differences; false
// (with a message) when a displaced track fails.
bool step_jacobian(ele_struct& ele, const lat_param_struct& param, const coord_struct& orb, double s, double h,
                   mat6_t& jac) {
  rk_vector_t dr_ds, r_err;
  for (int j = 0; j < 6; ++j) {
    const double d = kesp_com.d_orb[static_cast<std::size_t>(j)];
    std::array<std::array<double, 6>, 2> end{};
    for (int k = 0; k < 2; ++k) {
      coord_struct p = orb;
      p.vec[static_cast<std::size_t>(j)] += k == 0 ? d : -d;
      if (j == 5) p.beta = beta_of(p);
      // Same reference time: t moves with z and the velocity.
      if ((j == 4 || j == 5) && orb.beta > 0 && p.beta > 0)
        p.t = orb.t + orb.vec[4] / (c_light * orb.beta) - p.vec[4] / (c_light * p.beta);
      coord_struct e = p;
      bool err = false;
      rk_step1(ele, param, p, dr_ds, s, h, e, r_err, err, false);
      if (err) {
        sim_utils::out_io(sim_utils::s_error, "rk_adaptive_step",
                          std::string(k == 0 ? "PARTICLE LOST IN TRACKING (+). MATRIX NOT CALCULATED FOR ELEMENT: "
                                             : "PARTICLE LOST IN TRACKING (-). MATRIX NOT CALCULATED FOR ELEMENT: ") +
                              ele.name);
        return false;
      }
      end[static_cast<std::size_t>(k)] = e.vec;
    }
    for (std::size_t i = 0; i < 6; ++i) jac[i][static_cast<std::size_t>(j)] = (end[0][i] - end[1][i]) / (2 * d);
  }
  return true;
}

void mat6_left_multiply(const mat6_t& a, mat6_t& m) {
  mat6_t r{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t k = 0; k < 6; ++k) {
      double sum = 0;
      for (std::size_t j = 0; j < 6; ++j) sum += a[i][j] * m[j][k];
      r[i][k] = sum;
    }
  m = r;
}

std::deque<fringe_edge_info_struct>& fringe_info_pool() {
  static std::deque<fringe_edge_info_struct> pool;  // grows at the back: references stay valid
  return pool;
}
std::size_t fringe_info_depth = 0;

fringe_edge_info_struct& lease_fringe_info() {
  auto& pool = fringe_info_pool();
  if (fringe_info_depth == pool.size()) pool.emplace_back();
  fringe_edge_info_struct& f = pool[fringe_info_depth++];
  std::vector<int> location = std::move(f.location);
  f = fringe_edge_info_struct{};
  location.clear();
  f.location = std::move(location);
  return f;
}

}  // namespace

bool rk_detail::edge_turns_spin(const ele_struct& ele) {
  return ele.spin_tracking_method == tracking &&
         (edge_field_calc(ele) == kesp_standard || edge_field_calc(ele) == fieldmap);
}

sim_utils::vec3_t rk_detail::rk_spin_step(const std::array<std::array<double, 10>, 6>& omega, std::size_t first,
                                          double h, const sim_utils::vec3_t& spin, sim_utils::vec3_t& spin_err) {
  std::array<sim_utils::vec3_t, 6> ds;
  auto turn = [&](std::size_t i, const sim_utils::vec3_t& sv) {
    const double wx = omega[i][first], wy = omega[i][first + 1], ws = omega[i][first + 2];
    ds[i] = {wy * sv[2] - ws * sv[1], ws * sv[0] - wx * sv[2], wx * sv[1] - wy * sv[0]};
  };
  turn(0, spin);
  for (std::size_t i = 1; i < 6; ++i) {
    sim_utils::vec3_t sv;
    for (std::size_t c = 0; c < 3; ++c) {
      double sum = 0;
      for (std::size_t j = 0; j < i; ++j) sum += ck_a[i][j] * ds[j][c];
      sv[c] = spin[c] + h * sum;
    }
    turn(i, sv);
  }
  sim_utils::vec3_t end;
  for (std::size_t c = 0; c < 3; ++c) {
    double sum = 0, err = 0;
    for (std::size_t i = 0; i < 6; ++i) {
      sum += ck_b[i] * ds[i][c];
      err += ck_db[i] * ds[i][c];
    }
    end[c] = spin[c] + h * sum;
    spin_err[c] = h * err;
  }
  // A rotation keeps the length: the step's miss of it is of its order.
  const double len0 = std::sqrt(spin[0] * spin[0] + spin[1] * spin[1] + spin[2] * spin[2]);
  const double len1 = std::sqrt(end[0] * end[0] + end[1] * end[1] + end[2] * end[2]);
  if (len1 > 0)
    for (double& c : end) c *= len0 / len1;
  return end;
}

rk_detail::fringe_info_lease::fringe_info_lease() : info(lease_fringe_info()) {}
rk_detail::fringe_info_lease::~fringe_info_lease() { --fringe_info_depth; }

namespace {

// kick_vector_calc with the caller's field record, which em_field_calc
// clears first: a step's six stages share one instead of clearing six.
void kick_vector(ele_struct& ele, const lat_param_struct& param, double s_rel, const coord_struct& orbit,
                 rk_vector_t& dr_ds, bool& err_flag, bool print_err, em_field_struct& field) {
  const auto& v = orbit.vec;
  const double rel_dir = ele.orientation * orbit.direction;
  const double p0 = ele.value[p0c] / c_light;
  const double beta0 = reference_beta(ele);
  const double e_tot_part = (1 + v[5]) * orbit.p0c / orbit.beta;

  err_flag = true;
  // A stage brought to rest or past it has no speed to read a clock or take
  // a step by: the step fails, and a shorter one is tried. A gun starts its
  // particle from rest.
  if (ele.key != e_gun && !(1 + v[5] > 0 && orbit.beta > 0)) return;
  bool field_err = false;
  em_field_calc(ele, param, s_rel, orbit, true, field, runge_kutta_com.calc_field_derivatives, &field_err, false,
                true, false, std::nullopt, nullptr, print_err);
  if (field_err) return;

  const double ux = v[1] / (1 + v[5]), uy = v[3] / (1 + v[5]);
  const double u2 = ux * ux + uy * uy;
  if (u2 > 0.99999999) return;
  const double us = std::sqrt(1 - u2);
  const double speed = orbit.beta * c_light;
  const std::array<double, 3> vel = {ux * speed, uy * speed, rel_dir * us * speed};

  const double q = sim_utils::charge_of(orbit.species);
  const auto& ef = field.E;
  const auto& bf = field.B;
  const std::array<double, 3> e_force = {q * ef[0], q * ef[1], q * ef[2]};
  const std::array<double, 3> b_force = {q * (vel[1] * bf[2] - vel[2] * bf[1]),
                                         q * (vel[2] * bf[0] - vel[0] * bf[2]),
                                         q * (vel[0] * bf[1] - vel[1] * bf[0])};

  const double gc = reference_curvature(ele);
  const double dt_ds = (1 + gc * v[0]) * rel_dir / std::abs(vel[2]);
  const double m = sim_utils::mass_of(orbit.species);
  const double dp = (vel[0] * e_force[0] + vel[1] * e_force[1] + vel[2] * e_force[2]) * dt_ds / speed;
  // sqrt_one(-u2), whose root is us: 1 + (-u2) and 1 - u2 round alike.
  const double w = -u2 / (1 + us);

  rk_vector_t d;
  d[0] = vel[0] * dt_ds;
  d[1] = (e_force[0] + b_force[0]) * dt_ds / p0 + gc * rel_dir * (1 + v[5]) * us;
  d[2] = vel[1] * dt_ds;
  d[3] = (e_force[1] + b_force[1]) * dt_ds / p0;
  // z follows beta: c m^2 z dp / (E^3 beta). Its numerator alone overflows
  // for a z far out whose term is finite; only then is it formed in ratios.
  double z_beta = c_light * m * m * v[4] * dp / (e_tot_part * e_tot_part * e_tot_part * orbit.beta);
  if (!std::isfinite(z_beta)) {
    const double r = m / e_tot_part;
    z_beta = c_light * r * r * (v[4] / e_tot_part) * (dp / orbit.beta);
  }
  d[4] = rel_dir * ((w - gc * v[0]) / us + (orbit.beta / beta0 - 1)) + z_beta;
  d[5] = dp / p0;
  d[6] = dt_ds;

  if (spin_is_tracked(ele)) {
    const sim_utils::vec3_t omega = spin_omega(field, orbit, static_cast<int>(rel_dir));
    const double f = (1 + gc * v[0]) * rel_dir;
    d[7] = f * omega[0];
    d[8] = f * omega[1];
    d[9] = f * omega[2];
    if (ele.key == sbend) d[8] += gc;
  } else {
    d[7] = d[8] = d[9] = 0;
  }

  dr_ds = d;
  err_flag = false;
}

}  // namespace

void kick_vector_calc(ele_struct& ele, const lat_param_struct& param, double s_rel, const coord_struct& orbit,
                      rk_vector_t& dr_ds, bool& err_flag, bool print_err) {
  em_field_struct field;
  kick_vector(ele, param, s_rel, orbit, dr_ds, err_flag, print_err, field);
}

void rk_step1(ele_struct& ele, const lat_param_struct& param, const coord_struct& orb_start, rk_vector_t& dr_ds,
              double s, double h, coord_struct& orb_end, rk_vector_t& r_err, bool& err_flag, bool print_err) {
  std::array<rk_vector_t, 6> k;
  em_field_struct field;
  kick_vector(ele, param, s, orb_start, k[0], err_flag, print_err, field);
  if (err_flag) {
    if (stalled(orb_start) && ele.key != e_gun) orb_end.state = lost_z_aperture;
    return;
  }
  dr_ds = k[0];

  // The increments first, then the coordinates: the components are
  // independent, so the sums go side by side.
  std::array<double, 7> delta;
  coord_struct stage = orb_start;
  for (std::size_t i = 1; i < 6; ++i) {
    for (std::size_t c = 0; c < 7; ++c) {
      double sum = 0;
      for (std::size_t j = 0; j < i; ++j) sum += ck_a[i][j] * k[j][c];
      delta[c] = h * sum;
    }
    for (std::size_t c = 0; c < 6; ++c) stage.vec[c] = orb_start.vec[c] + delta[c];
    stage.t = orb_start.t + delta[6];
    stage.beta = delta[5] != 0 ? beta_of(stage) : orb_start.beta;
    kick_vector(ele, param, s + ck_c[i] * h, stage, k[i], err_flag, print_err, field);
    if (err_flag) {
      // The field stops the particle along s within the step (at rest, or
      // turned aside): the step's end says so, for the caller to tell it
      // from a field that failed.
      if (stalled(stage) && ele.key != e_gun) orb_end.state = lost_z_aperture;
      return;
    }
  }

  for (std::size_t c = 0; c < 7; ++c) {
    double sum = 0;
    for (std::size_t i = 0; i < 6; ++i) sum += ck_b[i] * k[i][c];
    delta[c] = h * sum;
  }
  for (std::size_t c = 0; c < 6; ++c) orb_end.vec[c] = orb_start.vec[c] + delta[c];
  orb_end.t = orb_start.t + delta[6];
  if (delta[5] != 0) orb_end.beta = beta_of(orb_end);

  for (std::size_t c = 0; c < 10; ++c) {
    double sum = 0;
    for (std::size_t i = 0; i < 6; ++i) sum += ck_db[i] * k[i][c];
    r_err[c] = h * sum;
  }

  if (spin_is_tracked(ele)) {
    sim_utils::vec3_t spin_err;
    orb_end.spin = rk_detail::rk_spin_step(k, 7, h, orb_start.spin, spin_err);
    // The step meets the tolerance in the turn's angle and in the spin.
    for (std::size_t c = 0; c < 3; ++c)
      if (std::abs(spin_err[c]) > std::abs(r_err[7 + c])) r_err[7 + c] = spin_err[c];
  }
}

void rk_adaptive_step(ele_struct& ele, const lat_param_struct& param, coord_struct& orb, double& s, double h_try,
                      double ds12, double& h_did, double& h_next, bool& err_flag, mat6_t* mat6, bool make_matrix) {
  const bool fixed_step = ele.tracking_method == fixed_step_runge_kutta;
  coord_struct orb_new;
  rk_vector_t dr_ds, r_err;
  double h = h_try;
  double err_max = 0;
  // A few ulps of s along the element: no shorter step means anything. A
  // step there across a jump of the field (a hard edge in x) misses by the
  // jump times that step, far below any tolerance over the element, while
  // the tolerance a step is held to falls with its length: shortened further,
  // the particle stands at the jump, x moving less than its own ulp.
  const double h_floor = 8 * std::numeric_limits<double>::epsilon() * std::max(std::abs(s), std::abs(ds12));

  for (;;) {
    orb_new = orb;
    bool step_err = false;
    rk_step1(ele, param, orb, dr_ds, s, h, orb_new, r_err, step_err, false);
    double h_temp;
    if (step_err) {
      // A fixed step cannot be shortened: it fails like a short adaptive one
      // instead of passing the field failure off as a step taken.
      if (fixed_step || std::abs(h) < 0.001) {
        rk_step1(ele, param, orb, dr_ds, s, h, orb_new, r_err, step_err, true);
        if (orb_new.state == lost_z_aperture) {
          orb.state = lost_z_aperture;
          err_flag = true;
          return;
        }
        sim_utils::out_io(sim_utils::s_error, "rk_adaptive_step",
                          "Problem with field calc. Tracked particle will be marked as dead.");
        orb.state = lost;
        err_flag = true;
        return;
      }
      h_temp = h / 10;
    } else if (fixed_step) {
      break;
    } else {
      const double sqrt_n = std::sqrt(std::abs(ds12 / h));
      const double rel_tol = kesp_com.rel_tol_adaptive_tracking / sqrt_n;
      const double abs_tol = kesp_com.abs_tol_adaptive_tracking / sqrt_n;
      const rk_vector_t r = {orb.vec[0], orb.vec[1], orb.vec[2], orb.vec[3], orb.vec[4], orb.vec[5], orb.t, 1, 1, 1};
      err_max = 0;
      for (std::size_t i = 0; i < 10; ++i) {
        const double r_scal = std::abs(r[i]) + std::abs(h * dr_ds[i]) + 1e-30;
        err_max = std::max(err_max, std::abs(r_err[i] / (r_scal * rel_tol + abs_tol)));
      }
      if (err_max <= 1 || std::abs(h) <= h_floor) break;
      h_temp = 0.9 * h * std::pow(err_max, -0.25);
    }

    h = std::copysign(std::max({std::abs(h_temp), 0.1 * std::abs(h), h_floor}), h);
    if (s + h == s) {
      step_failure_lines("rk_adaptive_step", "STEPSIZE UNDERFLOW IN ELEMENT: ", ele, orb.vec[0], orb.vec[2], s);
      err_flag = true;
      orb.state = lost;
      return;
    }
  }

  if (make_matrix && mat6 != nullptr) {
    mat6_t jac;
    if (!step_jacobian(ele, param, orb, s, h, jac)) {
      orb.state = lost;
      err_flag = true;
      return;
    }
    mat6_left_multiply(jac, *mat6);
  }

  // Without a step of its own (a patch) the fixed step is the span it was given.
  if (fixed_step) h_next = ele.value[ds_step] > 0 ? sim_utils::sign_of_real(h) * ele.value[ds_step] : h;
  else h_next = err_max > 1.89e-4 ? 0.9 * h * std::pow(err_max, -0.2) : 5 * h;

  s += h;
  h_did = h;
  orb_new.s = orb.s + ele.orientation * h;
  orb = orb_new;
  err_flag = false;
}

namespace {

// The particle carried ds along s by the derivatives read at s_field: the
// gap about an edge, far shorter than any step, where one Euler step is exact
// to rounding. False: the field failed and the particle is lost.
bool gap_step(ele_struct& ele, const lat_param_struct& param, coord_struct& orbit, double s_field, double ds) {
  rk_vector_t d;
  bool err = false;
  kick_vector_calc(ele, param, s_field, orbit, d, err, true);
  if (err) {
    orbit.state = lost;
    return false;
  }
  for (std::size_t c = 0; c < 6; ++c) orbit.vec[c] += ds * d[c];
  orbit.t += ds * d[6];
  if (d[5] != 0) orbit.beta = beta_of(orbit);
  if (spin_is_tracked(ele))
    orbit.spin = sim_utils::rotate_vec_given_quat(sim_utils::omega_to_quat({ds * d[7], ds * d[8], ds * d[9]}),
                                                  orbit.spin);
  orbit.s += ele.orientation * ds;
  return true;
}

}  // namespace

void odeint_kesp(coord_struct& orbit, ele_struct& ele, const lat_param_struct& param, double s1, double s2,
                 bool& err_flag, track_struct* track, mat6_t* mat6, bool make_matrix) {
  // The loss checks write how far beyond its limit a particle went into the
  // branch parameters, which the callers own.
  lat_param_struct& param_rw = const_cast<lat_param_struct&>(param);

  err_flag = true;
  const double dir = s2 < s1 ? -1 : 1;
  const double ds_safe = kesp_com.significant_length / 100;
  const bool fixed_step = ele.tracking_method == fixed_step_runge_kutta;
  // A field-free patch has no DS_STEP: its whole span is one fixed step.
  const double fixed_ds = ele.value[ds_step] > 0 ? ele.value[ds_step] : std::abs(s2 - s1);
  double ds_next = fixed_step ? dir * fixed_ds : dir * kesp_com.init_ds_adaptive_tracking;
  const bool track_spin = rk_detail::edge_turns_spin(ele);
  const bool aperture_along = ele.aperture_at == continuous || ele.aperture_at == wall_transition;

  double s = s1;
  orbit.s = lattice_s(ele, s1);

  // A particle of another species than the branch's may come with the
  // reference particle's velocity (init_coord gives that at pz = 0). The
  // stages take the particle's own velocity as soon as pz moves, and that
  // jump inside the first step would defeat its error control.
  if (orbit.species != param.particle) orbit.beta = beta_of(orbit);

  reference_energy_correction(ele, orbit, entering_edge, mat6, make_matrix);

  double s_edge = 0;
  const rk_detail::fringe_info_lease lease;
  fringe_edge_info_struct& fringe_info = lease.info;
  calc_next_fringe_edge(ele, s_edge, fringe_info, orbit, true);
  if (ele.key == patch) s_edge = s2;

  double s_last_save = 0;
  auto save = [&](const coord_struct& orb, double s_at) {
    save_a_step(*track, ele, param, true, orb, s_at, true, mat6, make_matrix);
  };
  if (track != nullptr) {
    save(orbit, s);
    s_last_save = s;
  }

  int max_step = kesp_com.max_num_runge_kutta_step;
  if (fixed_step) max_step = std::max(max_step, 2 * static_cast<int>(std::lround(ele.value[num_steps])));

  coord_struct orb_old;
  double s_old = 0;
  bool edge_step = false;
  double ds_edge_save = 0;
  rk_vector_t dr_ds_w, r_err_w;

  // The step from orb_old re-taken with length ds; the signed distance of the
  // particle from the aperture there (negative inside).
  auto wall_distance = [&]() {
    bool no_aperture = false;
    const double d = distance_to_aperture(orbit, in_between, ele, no_aperture);
    if (no_aperture) {
      sim_utils::out_io(sim_utils::s_fatal, "odeint_kesp", "CONFUSED APERTURE CALCULATION. PLEASE CONTACT HELP.");
      stop_if_set();
    }
    return d;
  };
  auto retake = [&](double ds) {
    rk_step1(ele, param, orb_old, dr_ds_w, s_old, ds, orbit, r_err_w, err_flag, true);
    s = s_old + ds;
    orbit.s = lattice_s(ele, s);
  };
  auto wall_intersection_func = [&](double ds, bool& failed) {
    retake(ds);
    if (err_flag) {
      failed = true;
      return 0.0;
    }
    return wall_distance();
  };

  // Steps proposed below FATAL_DS_ADAPTIVE_TRACKING, in a row. A jump of the
  // field inside the body (a hard edge in x) needs a step across it shorter
  // than that (5e-9 m for 1e6 V/m at the default tolerances), each step
  // within its tolerance, and the steps grow back fivefold a pass after it:
  // some twenty short passes even at 1e-10 relative. Only steps that stay
  // short over a stretch of the path are a collapse.
  int n_short = 0;
  constexpr int max_short_steps = 100;
  for (int n = 1; n <= max_step; ++n) {
    runge_kutta_com.num_steps_done = n;

    // The steps keep ds_safe / 2 clear of an edge, so that no field read
    // straddles it: the particle runs that gap by the field on its own side.
    double s_at = s;
    while (fringe_info.hard_ele != nullptr && (s - s_edge) * dir >= -ds_safe) {
      // A lord's edge the slave starts past is behind the particle: it stays.
      if (std::abs(s_edge - s_at) <= ds_safe) {
        if (s_at != s_edge && !gap_step(ele, param, orbit, s_at, s_edge - s_at)) return;
        s_at = s_edge;
      }
      const coord_struct before = orbit;
      apply_element_edge_kick(orbit, fringe_info, ele, param, track_spin, mat6, make_matrix);
      if (track != nullptr && orbit.vec != before.vec) {
        if (s != s_last_save) save(before, s);
        save(orbit, s);
        s_last_save = s;
      }
      calc_next_fringe_edge(ele, s_edge, fringe_info, orbit);
      s += dir * ds_safe;
    }
    if (s_at != s && (s - s2) * dir <= -ds_safe && !gap_step(ele, param, orbit, s, s - s_at)) return;

    if ((s - s2) * dir > -ds_safe) {
      if (track != nullptr) save(orbit, s - dir * ds_safe);
      reference_energy_correction(ele, orbit, leaving_edge, mat6, make_matrix);
      err_flag = false;
      return;
    }

    double ds = ds_next;
    if ((ds_next + s - s_edge) * dir > 0) {
      edge_step = true;
      ds_edge_save = ds_next;
      ds = s_edge - s - 0.5 * dir * ds_safe;
    } else {
      edge_step = false;
    }

    orb_old = orbit;
    s_old = s;
    double h_did = 0;
    rk_adaptive_step(ele, param, orbit, s, ds, std::abs(s2 - s1), h_did, ds_next, err_flag, mat6, make_matrix);
    if (err_flag) return;

    if (aperture_along) {
      check_aperture_limit(orbit, ele, in_between, param_rw, &orb_old, false);
      if (orbit.state != alive) {
        if (n == 1) {
          err_flag = true;
          return;
        }
        const coord_struct orb_stepped = orbit;
        const double s_stepped = s;
        bool found = false;
        const double ds_hit = rk_detail::zbrent_status(wall_intersection_func, 0.0, h_did, ds_safe, found);
        if (found) {
          retake(ds_hit + dir * ds_safe);
        } else {
          // No crossing found within the step: the particle stays lost where
          // the step ended.
          orbit = orb_stepped;
          s = s_stepped;
          err_flag = false;
        }
        wall_distance();
        orbit.location = inside;
        kesp_hooks.wall_hit_handler_custom(orbit, ele, s);
        if (orbit.state != alive) return;
        if (ele.aperture_at != wall_transition) {
          sim_utils::out_io(sim_utils::s_error, "odeint_kesp",
                            {"CUSTOM CODE IS KEEPING A PARTICLE ALIVE ACCROSS A BOUNDARY!",
                             "IN THIS CASE, THE APERTURE_AT COMPONENT OF ELEMENT: " + ele.name,
                             "NEEDS TO BE SET TO \"WALL_TRANSITION\"."});
          stop_if_set();
          return;
        }
      }
    }

    if (orbit.state == alive) orbit_too_large(orbit, &param_rw);
    // Brought to rest by the field (slowed in a cavity from next to none).
    lost_at_rest(orbit, ele);

    if (track != nullptr) {
      if (track->ds_save <= 0 || std::abs(s - s_last_save) > track->ds_save) {
        save(orbit, s);
        s_last_save = s;
      }
      if (h_did == ds) ++track->n_ok;
      else ++track->n_bad;
    }

    if (orbit.state != alive) {
      err_flag = false;
      return;
    }

    if (edge_step && std::abs(ds_next) >= std::abs(ds))
      ds_next = dir * std::max(std::abs(ds_edge_save), std::abs(ds_next));
    if ((s + ds_next - s2) * dir > 0) {
      ds_next = s2 - s;
      edge_step = true;
    }
    if (std::abs(ds_next) < kesp_com.min_ds_adaptive_tracking) ds_next = dir * kesp_com.min_ds_adaptive_tracking;
    if (!edge_step) n_short = std::abs(ds) < kesp_com.fatal_ds_adaptive_tracking ? n_short + 1 : 0;
    if (n_short > max_short_steps) break;
  }

  // Out of steps, or the steps became too short to go on.
  const auto& v = orbit.vec;
  if (stalled(orbit)) {
    orbit.state = lost_z_aperture;
  } else {
    step_failure_lines("odeint_kesp", "STEP SIZE IS TOO SMALL OR TOO MANY STEPS WHILE TRACKING THROUGH: ", ele,
                       v[0], v[2], s);
    orbit.state = lost;
  }
  err_flag = false;
}

}  // namespace kesp
