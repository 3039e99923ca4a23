#include "kesp/modules/boris_mod.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/calc_next_fringe_edge.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/low_level/track_a_patch.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

using sim_utils::c_light;

namespace {

void spin_half_step(coord_struct& orb, const em_field_struct& field, const ele_struct& ele, double h) {
  if (kesp_com.spin_tracking_on && ele.spin_tracking_method == tracking) rotate_spin_a_step(orb, field, ele, h);
}

// One step of length ds in s from body position s_here. Energies and momenta
// are relative to P0C.
void boris_step(coord_struct& orb, ele_struct& ele, const lat_param_struct& param, double s_here, double ds) {
  const auto& v = ele.value;
  const double p0c_v = v[p0c];
  // z against the reference the RF clock runs with: in an lcavity it
  // speeds up, and its exit speed put a growing phase error in the field
  // (3.9e-7 of the voltage a cell, a quarter period off the crest, at 1 MV
  // and the magic momentum).
  const double beta0 = rf_clock_beta(ele);
  const double m = sim_utils::mass_of(orb.species) / p0c_v;
  // A particle running backwards meets the field as the opposite charge would
  // running forwards.
  const int q = sim_utils::charge_of(orb.species) * orb.direction;
  // A reversed element is met from its exit face as its forward twin: in
  // tracking's frame, which runs along the particle, the body's transverse
  // magnetic field and its longitudinal electric field change sign.
  const int od = orb.direction;
  // Half the step's path; the body is walked from L to 0 when the particle
  // meets it from its exit.
  const double h = ds * ele.orientation * orb.direction / 2;
  auto& vec = orb.vec;

  const double pt = 1 + vec[5];
  const double e = std::sqrt(pt * pt + m * m);
  const double beta = pt / e;
  const double ps2 = pt * pt - vec[1] * vec[1] - vec[3] * vec[3];
  if (ps2 < 0 || pt < 0) {
    orb.state = lost_z_aperture;
    return;
  }
  const double a = std::abs(h / (od * std::sqrt(ps2)));
  vec[0] += vec[1] * a;
  vec[2] += vec[3] * a;
  orb.t += pt * a / (c_light * beta);
  vec[4] += h * beta / beta0 - pt * a;
  orb.s += h;

  // The middle of the step in the body, whichever way the particle goes.
  em_field_struct field;
  bool field_err = false;
  em_field_calc(ele, param, s_here + ds / 2, orb, true, field, false, &field_err);
  // No field to push with: the particle is lost there, as runge_kutta loses it.
  if (field_err) {
    orb.state = lost;
    return;
  }
  // The spin turns in the body's own field (track1 turns a reversed
  // element's spin into the body's frame).
  spin_half_step(orb, field, ele, h);

  std::array<double, 3> B = field.B, E = field.E;
  if (ele.orientation == -1) {
    B[0] = -B[0];
    B[1] = -B[1];
    E[2] = -E[2];
  }
  const double kappa = q * c_light * h / p0c_v;
  double px1 = vec[1] - kappa * B[1];
  double py1 = vec[3] + kappa * B[0];
  double e1 = e + kappa * E[2] / c_light;
  const double ps1_sq = e1 * e1 - m * m - px1 * px1 - py1 * py1;
  if (ps1_sq < 0) {
    vec[1] = px1;
    vec[3] = py1;
    orb.state = lost_z_aperture;
    return;
  }

  const double g = q * c_light * h / (od * std::sqrt(ps1_sq) * p0c_v);
  if (E[0] != 0 || E[1] != 0) {
    const double ex = E[0] / c_light, ey = E[1] / c_light, bz = B[2];
    const double d = 2 * g / (g * g * (bz * bz - ex * ex - ey * ey) + 1);
    const double r[3][3] = {{-g * (bz * bz - ex * ex), bz + g * ex * ey, ex + g * ey * bz},
                            {g * ex * ey - bz, g * (ey * ey - bz * bz), ey - g * ex * bz},
                            {ex - g * ey * bz, ey + g * ex * bz, g * (ex * ex + ey * ey)}};
    const double w[3] = {px1, py1, e1};
    px1 = w[0] + d * (r[0][0] * w[0] + r[0][1] * w[1] + r[0][2] * w[2]);
    py1 = w[1] + d * (r[1][0] * w[0] + r[1][1] * w[1] + r[1][2] * w[2]);
    e1 = w[2] + d * (r[2][0] * w[0] + r[2][1] * w[1] + r[2][2] * w[2]);
  } else if (B[2] != 0) {
    const double b = g * B[2];
    const double d = 2 * b / (b * b + 1);
    const double px_old = px1, py_old = py1;
    px1 = px_old + (py_old - b * px_old) * d;
    py1 = py_old + (-px_old - b * py_old) * d;
  }

  const double px2 = px1 - kappa * B[1];
  const double py2 = py1 + kappa * B[0];
  const double e2 = e1 + kappa * E[2] / c_light;
  const double p2_sq = e2 * e2 - m * m;
  const double ps2_sq = p2_sq - px2 * px2 - py2 * py2;
  // The second kick may also leave no longitudinal momentum.
  if (p2_sq <= 0 || ps2_sq <= 0) {
    vec[1] = px2;
    vec[3] = py2;
    orb.state = lost_z_aperture;
    return;
  }
  const double p2 = std::sqrt(p2_sq);
  const double beta2 = p2 / e2;
  const double ps2_new = std::sqrt(ps2_sq);

  vec[1] = px2;
  vec[3] = py2;
  vec[0] += px2 * h / ps2_new;
  vec[2] += py2 * h / ps2_new;
  vec[4] = vec[4] * beta2 / beta + (beta2 / beta0 - p2 / ps2_new) * h;
  vec[5] = p2 - 1;
  orb.s += h;
  orb.t += p2 * h / (ps2_new * c_light * beta2);
  orb.beta = beta2;

  spin_half_step(orb, field, ele, h);
}

}  // namespace

void track1_boris_partial(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param, double s,
                          double ds, coord_struct& end_orb) {
  coord_struct orb = start_orb;
  boris_step(orb, ele, param, s, ds);
  end_orb = orb;
}

void track1_boris(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                  coord_struct& end_orb, bool& err_flag, track_struct* track, std::optional<double> s1,
                  std::optional<double> s2) {
  const coord_struct start = start_orb;
  end_orb = coord_struct{};
  const auto& v = ele.value;
  const double len = v[l];

  if (len == 0 && ele.key != patch) {
    track_a_zero_length_element(start, ele, param, end_orb, err_flag, track);
    return;
  }

  err_flag = true;
  const double s_1 = s1.value_or(0), s_2 = s2.value_or(len);
  end_orb = start;
  end_orb.s = ele.s_start + s_1;

  double s_here = s_1, s_stop = s_2;
  if (ele.key == patch) {
    double s_ent = 0, ds_ref = 0;
    track_a_patch(ele, end_orb, false, &s_ent, &ds_ref);
    end_orb.vec[4] += s_ent + ds_ref * end_orb.beta / (v[p0c] / v[e_tot]);
  } else if (ele.orientation * start.direction == -1) {
    std::swap(s_here, s_stop);
  }

  double s_edge = 0;
  fringe_edge_info_struct fringe_info;
  calc_next_fringe_edge(ele, s_edge, fringe_info, end_orb, true);

  // The steering is the element's field, met in the steps; the spin turns
  // with the frame as the orbit does.
  const bool set_spin = ele.spin_tracking_method == tracking && kesp_com.spin_tracking_on;
  reference_energy_correction(ele, end_orb, entering_edge);
  offset_particle(ele, param, true, end_orb, true, false, true, std::nullopt, nullptr, set_spin);
  if (track) save_a_step(*track, ele, param, true, end_orb, s_here);

  const double sig = kesp_com.significant_length;
  const bool track_spin = ele.spin_tracking_method == tracking && edge_field_calc(ele) == kesp_standard;
  while (true) {
    while (std::abs(s_here - s_edge) <= sig && fringe_info.hard_ele) {
      apply_element_edge_kick(end_orb, fringe_info, ele, param, track_spin);
      calc_next_fringe_edge(ele, s_edge, fringe_info, end_orb);
    }
    if (std::abs(s_here - s_stop) < sig) break;

    // The nearer of the stop and the next edge in the direction of travel;
    // an edge not ahead cannot end a step.
    const double dir = s_stop >= s_here ? 1 : -1;
    double target = s_stop;
    if ((s_edge - s_here) * dir > sig / 2 && (s_edge - s_stop) * dir < 0) target = s_edge;
    double ds;
    int n_step;
    compute_even_steps(v[ds_step], target - s_here, kesp_com.default_ds_step, ds, n_step);
    boris_step(end_orb, ele, param, s_here, ds);
    if (end_orb.state == lost) {
      end_orb.location = inside;
      break;
    }
    s_here += ds;
    if (track) save_a_step(*track, ele, param, true, end_orb, s_here);
  }

  offset_particle(ele, param, false, end_orb, true, false, true, std::nullopt, nullptr, set_spin);
  reference_energy_correction(ele, end_orb, leaving_edge);

  err_flag = false;
  const double beta0 = rf_clock_beta(ele);
  end_orb.vec[4] += c_light * (v[delta_ref_time] - len / (beta0 * c_light)) * end_orb.beta;
}

}  // namespace kesp
