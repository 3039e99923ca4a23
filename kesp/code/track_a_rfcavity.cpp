// Standard body of the standing-wave RF cavity: thin energy kicks between
// exact drifts, half multipole kicks and a coupler kick at each end; and the
// power coupler's kick that the linac cavity and the edge kicks share.

#include <array>
#include <cmath>
#include <optional>

#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

using sim_utils::c_light;
using sim_utils::twopi;

namespace {

constexpr double pi_2 = 1.5707963267948966;

int nearest(double x) { return static_cast<int>(std::lround(x)); }

// mat6 <- K mat6 for K acting on (z, pz) only.
void kick_rows_56(mat6_t& m, double k55, double k56, double k65, double k66) {
  for (int j = 0; j < 6; ++j) {
    const double r5 = m[4][j], r6 = m[5][j];
    m[4][j] = k55 * r5 + k56 * r6;
    m[5][j] = k65 * r5 + k66 * r6;
  }
}

}  // namespace

void rf_coupler_kick(const ele_struct& ele, const lat_param_struct&, int particle_at, double phase, coord_struct& orbit,
                     mat6_t* mat6, bool make_matrix) {
  const auto& v = ele.value;
  const int coupler_end = nearest(v[coupler_at]);
  const int end = physical_ele_end(particle_at, orbit.direction, ele.orientation);
  if (!at_this_ele_end(end, coupler_end)) return;
  if (v[coupler_strength] == 0) return;

  const double phi_c = twopi * v[coupler_phase] + (ele.key == rfcavity ? pi_2 - phase : phase);
  double dp = v[coupler_strength] * e_accel_field(ele, gradient);
  // The two ends of a two-ended coupler share one full kick.
  if (coupler_end == both_ends) dp /= 2;
  const double dp_x = dp * std::cos(twopi * v[coupler_angle]);
  const double dp_y = dp * std::sin(twopi * v[coupler_angle]);

  auto& vec = orbit.vec;
  const double x0 = vec[0], y0 = vec[2], z0 = vec[4];
  const double p0c_val = orbit.p0c;
  const double beta0 = orbit.beta;
  const double pc0 = (1 + vec[5]) * p0c_val;
  const double e0 = pc0 / beta0;

  const double s = std::sin(phi_c), co = std::cos(phi_c);
  vec[1] += dp_x * co / p0c_val;
  vec[3] += dp_y * co / p0c_val;

  const double k = twopi * v[rf_frequency] / c_light;
  const double w = x0 * dp_x + y0 * dp_y;
  apply_energy_kick(k * w * s, orbit, {0, 0});

  if (!make_matrix) return;

  const double beta1 = orbit.beta;
  const double e1 = (1 + vec[5]) * p0c_val / beta1;
  const double mass = sim_utils::mass_of(orbit.species);
  const double m2 = mass * mass;
  const double f0 = m2 / (pc0 * pc0 * e0);
  const double f1 = m2 * p0c_val * z0 / (e1 * e1 * e1 * beta0);

  const double c25 = k * dp_x * s / (p0c_val * beta0);
  const double c45 = k * dp_y * s / (p0c_val * beta0);
  const double c26 = -k * dp_x * s * z0 * f0;
  const double c46 = -k * dp_y * s * z0 * f0;
  const double c61 = k * dp_x * s / (p0c_val * beta1);
  const double c63 = k * dp_y * s / (p0c_val * beta1);
  const double c65 = -k * k * w * co / (p0c_val * beta0 * beta1);
  const double c66 = beta0 / beta1 + k * k * w * co * z0 * f0 / beta1;
  const double c51 = f1 * c61;
  const double c53 = f1 * c63;
  const double c55 = beta1 / beta0 + f1 * c65;
  const double c56 = m2 * p0c_val * z0 * (c66 / (e1 * e1 * e1 * beta0) - beta1 / (pc0 * pc0 * e0));

  mat6_t& m = *mat6;
  for (int j = 0; j < 6; ++j) {
    const double r1 = m[0][j], r3 = m[2][j], r5 = m[4][j], r6 = m[5][j];
    m[1][j] += c25 * r5 + c26 * r6;
    m[3][j] += c45 * r5 + c46 * r6;
    m[4][j] = c51 * r1 + c53 * r3 + c55 * r5 + c56 * r6;
    m[5][j] = c61 * r1 + c63 * r3 + c65 * r5 + c66 * r6;
  }
}

void track_a_rfcavity(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                      bool make_matrix) {
  const auto& v = ele.value;
  const thick_multipoles mp(ele, no_kicks);

  offset_particle(ele, param, true, orb, true, true, true, std::nullopt, nullptr, false, mat6, make_matrix);

  auto half_multipole_kicks = [&]() {
    if (mp.n_mag >= 0)
      ab_multipole_kicks(mp.an, mp.bn, param.particle, ele, orb, magnetic_pole, 0.5, mat6, make_matrix);
    if (mp.n_elec >= 0)
      ab_multipole_kicks(mp.an_elec, mp.bn_elec, param.particle, ele, orb, electric_pole, v[l] / 2, mat6, make_matrix);
  };
  half_multipole_kicks();

  const int n_slice = thick_element_n_step(ele, true);
  // The field along s is met reversed by a particle that runs against the
  // body, in a reversed element or on its way back.
  const int d_s = ele.orientation * orb.direction;
  const double voltage_eff = d_s * rel_tracking_charge(orb, param) * e_accel_field(ele, voltage);
  const double freq = v[rf_frequency];
  const double t_rf = particle_rf_time(orb, ele, false);
  const double t_off = rf_ref_time_offset(ele);

  double phase = twopi * (v[phi0] + v[phi0_multipass] + v[phi0_autoscale] - (t_rf - t_off) * freq);
  // Such a particle meets the cavity at its far end first. Its standing
  // wave, of n_cell half wavelengths, is (-1)^n_cell times itself mirrored
  // about the middle: the field the particle meets is the forward one's
  // shifted by that phase, 2 pi f l_hard_edge / c: the whole cavity's, in a
  // piece of it too.
  if (d_s == -1) {
    const ele_struct* lord = ele.slave_status == super_slave || ele.slave_status == slice_slave
                                 ? pointer_to_lord(ele, 1) : nullptr;
    phase += twopi * freq * hard_edge_model_length(lord != nullptr ? *lord : ele) / c_light;
  }

  rf_coupler_kick(ele, param, entering_edge, phase, orb, mat6, make_matrix);

  const double mass = sim_utils::mass_of(orb.species);
  const double m2 = mass * mass;
  const double ds = v[l] / n_slice;

  // A particle of another speed meets the wave as it runs, not as the body's
  // phase does for the reference; a gap of no length at one instant.
  const bool other_speed = hard_edge_model_length(ele) > 0 && other_species_reference_beta(orb, ele) != 0;

  for (int i = 0; i <= n_slice; ++i) {
    double amp = voltage_eff / n_slice;
    if (i == 0 || i == n_slice) amp /= 2;
    double de = amp * std::sin(phase), dde_dphase = 0;
    if (other_speed) {
      const cavity_gain g = other_speed_cavity_gain(ele, voltage_eff, orb.beta, phase, i * ds, (i - 0.5) * ds,
                                                    (i + 0.5) * ds);
      de = g.de;
      dde_dphase = g.dde_dphase;
    }

    if (make_matrix) {
      const double p0c_val = orb.p0c;
      const double pc0 = (1 + orb.vec[5]) * p0c_val;
      const double beta0 = orb.beta;
      const double e0 = pc0 / beta0;
      const double e1 = e0 + de;
      double beta1 = beta0;
      convert_total_energy_to(e1, orb.species, nullptr, nullptr, &beta1);
      const double z = orb.vec[4];
      const double k = (!other_speed ? twopi * freq * amp * std::cos(phase) : twopi * freq * dde_dphase) /
                       (c_light * p0c_val * beta1);
      const double k66 = beta0 / beta1 - k * m2 * p0c_val * z / (pc0 * pc0 * e0);
      const double k55 = beta1 / beta0 + k * m2 * p0c_val * z / (beta0 * beta0 * e1 * e1 * e1);
      const double k56 = m2 * p0c_val * z * (k66 / (beta0 * e1 * e1 * e1) - beta1 / (pc0 * pc0 * e0));
      kick_rows_56(*mat6, k55, k56, k / beta0, k66);
    }

    apply_energy_kick(de, orb, {0, 0});
    if (orb.vec[5] == -1) {
      orb.state = lost_z_aperture;
      return;
    }

    if (i < n_slice) {
      const double z_before = orb.vec[4];
      track_a_drift(orb, ele, ds, mat6, make_matrix);
      if (orb.state != alive) return;
      phase += twopi * freq * (orb.vec[4] - z_before) / (orb.beta * c_light);
    }
  }

  rf_coupler_kick(ele, param, leaving_edge, phase, orb, mat6, make_matrix);
  half_multipole_kicks();

  offset_particle(ele, param, false, orb, true, true, true, std::nullopt, nullptr, false, mat6, make_matrix);
}

}  // namespace kesp
