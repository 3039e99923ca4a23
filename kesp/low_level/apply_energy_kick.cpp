#include "kesp/low_level/apply_energy_kick.hpp"

#include <climits>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr double c_light = 299792458.0;

}  // namespace

// Series in dE while its third-order term is below 1e-12 (no cancellation
// for small kicks), exact momentum from the new energy above.
void apply_energy_kick(double dE, coord_struct& orbit, const std::array<double, 2>& dE_dxy, mat6_t* mat6,
                       bool make_matrix) {
  apply_energy_kick_with_gradient(dE, orbit, {dE_dxy[0], 0, dE_dxy[1], 0, 0, 0}, mat6, make_matrix);
}

void apply_energy_kick_with_gradient(double dE, coord_struct& orbit, const std::array<double, 6>& dE_dvec, mat6_t* mat6,
                       bool make_matrix) {
  std::array<double, 6> d{};
  if (make_matrix)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) d[j] += dE_dvec[static_cast<std::size_t>(i)] * (*mat6)[i][j];
  apply_energy_kick_with_start_gradient(dE, orbit, d, mat6, make_matrix);
}

void apply_energy_kick_with_start_gradient(double dE, coord_struct& orbit, const std::array<double, 6>& dE_dstart,
                                           mat6_t* mat6, bool make_matrix) {
  auto& vec = orbit.vec;
  const double mass = sim_utils::mass_of(orbit.species);
  const double p0c = orbit.p0c;
  const double beta0 = orbit.beta;
  const double pc = (1 + vec[5]) * p0c;
  const double e0 = pc / beta0;
  const double e1 = dE + e0;

  if (e1 < 0) {
    vec[5] = -1;
    orbit.beta = 0;
    orbit.state = lost_z_aperture;
    return;
  }

  const double m2 = mass * mass;
  const double a3 = dE * dE * dE * m2 / (2 * p0c * beta0 * pc * pc * pc * pc);
  double p1;
  if (std::abs(a3) < 1e-12) {
    vec[5] += dE / (p0c * beta0) - m2 * dE * dE / (2 * p0c * pc * pc * pc) + a3;
    p1 = (1 + vec[5]) * p0c;
  } else {
    p1 = std::sqrt(e1 * e1 - m2);
    vec[5] = (p1 - p0c) / p0c;
  }
  // At or below the rest mass no momentum is left to go on with (the root
  // is not a number, and no clock reads a speed of nought): lost as below 0.
  if (!(p1 > 0)) {
    vec[5] = -1;
    orbit.beta = 0;
    orbit.state = lost_z_aperture;
    return;
  }

  const double beta1 = p1 / e1;
  const double z0 = vec[4];
  vec[4] = z0 * beta1 / beta0;
  orbit.beta = beta1;

  if (make_matrix) {
    mat6_t& m = *mat6;
    // z and pz at fixed dE, then through dE: dz/dE = z0 (d beta1/dE1) / beta0.
    const double f = m2 * z0 / (e1 * e1 * beta0 * p1);
    const double k54 = beta1 / beta0;
    const double k55 = p0c * z0 * (1 - beta1 * beta1 * (1 + e1 * m2 / (pc * pc * e0))) / p1;
    const double k66 = beta0 / beta1;
    const double fp = 1 / (p0c * beta1);
    for (int j = 0; j < 6; ++j) {
      const double d = dE_dstart[static_cast<std::size_t>(j)];
      const double r4 = m[4][j], r5 = m[5][j];
      m[4][j] = k54 * r4 + k55 * r5 + f * d;
      m[5][j] = k66 * r5 + fp * d;
    }
  }
}

void reference_energy_correction(const ele_struct& ele, coord_struct& orbit, int particle_at, mat6_t* mat6,
                                 bool make_matrix) {
  const auto& v = ele.value;
  if (v[p0c] == v[p0c_start]) return;

  double r;
  if (orbit.direction == 1 && particle_at == entering_edge) {
    orbit.p0c = v[p0c];
    r = v[p0c_start] / v[p0c];
  } else if (orbit.direction == -1 && particle_at == leaving_edge) {
    orbit.p0c = v[p0c_start];
    r = v[p0c] / v[p0c_start];
  } else {
    return;
  }

  if (make_matrix) {
    for (int row : {1, 3, 5})
      for (double& x : (*mat6)[row]) x *= r;
  }
  auto& vec = orbit.vec;
  vec[1] *= r;
  vec[3] *= r;
  vec[5] = r * (1 + vec[5]) - 1;
}

double other_species_reference_beta(const coord_struct& orbit, const ele_struct& ele) {
  const double e_ref = ele.value[e_tot], pc = ele.value[p0c];
  if (e_ref <= 0 || pc <= 0 || orbit.species == sim_utils::photon) return 0;
  const double mass = sim_utils::mass_of(orbit.species);
  const double beta_ref = pc / e_ref;
  const double beta_own = pc / std::hypot(pc, mass);
  // The element's energy carries its rounding: a relative 1e-12 is no other mass.
  return std::abs(beta_own - beta_ref) > 1e-12 * beta_ref ? beta_ref : 0;
}

// Series in pz below 3e-7 of the energy deviation (the exact difference of
// velocities cancels there), exact above.
double low_energy_z_correction(const coord_struct& orbit, const ele_struct& ele, double ds, mat6_t* mat6,
                               bool make_matrix) {
  const double mass = sim_utils::mass_of(orbit.species);
  const double e_ref = ele.value[e_tot];
  const double beta_ref = orbit.p0c / e_ref;
  const double g = mass / e_ref;
  const double pz = orbit.vec[5];

  double dz, k;
  // The series holds about the reference's own velocity only.
  if (3e-7 * e_ref > mass * (pz * beta_ref) * (pz * beta_ref) && other_species_reference_beta(orbit, ele) == 0) {
    const double b2 = beta_ref * beta_ref;
    const double a = (2 * b2 - 0.5 * g * g) * b2 * pz;
    dz = ds * pz * g * g * (1 + pz * (a - 1.5 * b2));
    k = ds * g * g * (1 + 3 * pz * (a - b2));
  } else {
    dz = ds * (orbit.beta - beta_ref) / beta_ref;
    const double e = orbit.p0c * (1 + pz) / orbit.beta;
    k = mass * mass * e_ref * ds / (e * e * e);
  }

  if (make_matrix) {
    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) m[4][j] += k * m[5][j];
  }
  return dz;
}

double hard_edge_model_length(const ele_struct& ele) {
  if (kesp_com.use_hard_edge_drifts && has_l_hard_edge_attribute(ele.key))
    return ele.value[l_hard_edge];
  return ele.value[l];
}

bool tracking_uses_end_drifts(const ele_struct& ele, bool use_hard_edge_drifts) {
  if (!use_hard_edge_drifts) return false;
  if (ele.key != rfcavity && ele.key != solenoid && ele.key != lcavity) return false;
  if (ele.field_calc != kesp_standard) return false;
  return ele.value[l_hard_edge] != ele.value[l];
}

void create_hard_edge_drift(const ele_struct& ele, int which_end, ele_struct& drift_ele) {
  double p_ref = 0, e_ref = 0;
  std::string name;
  if (which_end == 1) {
    name = "drift1_" + ele.name;
    p_ref = ele.value[p0c_start];
    e_ref = ele.value[e_tot_start];
  } else if (which_end == 2) {
    name = "drift2_" + ele.name;
    p_ref = ele.value[p0c];
    e_ref = ele.value[e_tot];
  } else {
    sim_utils::out_io(sim_utils::s_fatal, "create_hard_edge_drift", "BAD WHICH_END ARGUMENT: \\i0\\", which_end);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  }
  if (!name.empty()) drift_ele.name = name.substr(0, 40);

  drift_ele.key = drift;
  for (int i = 1; i <= num_ele_attrib; ++i) drift_ele.value[i] = 0;
  auto& v = drift_ele.value;
  v[p0c_start] = p_ref;
  v[p0c] = p_ref;
  v[e_tot_start] = e_ref;
  v[e_tot] = e_ref;

  const double len = (ele.value[l] - hard_edge_model_length(ele)) / 2;
  v[l] = len;
  v[ds_step] = len;
  v[num_steps] = 1;
  // A bad end has no reference momentum: its time of flight is 0, not 0/0.
  const bool good_end = which_end == 1 || which_end == 2;
  v[delta_ref_time] = good_end ? e_ref * len / (p_ref * c_light) : 0;
  drift_ele.orientation = ele.orientation;
}

void compute_even_steps(double ds_step, double length, double ds_default, double& ds_out, int& n_step) {
  const double step = ds_step == 0 ? ds_default : ds_step;
  const double n = std::abs(std::round(length / step));
  if (!(n >= 1))
    n_step = 1;
  else if (n > INT_MAX)
    n_step = INT_MAX;
  else
    n_step = static_cast<int>(n);
  ds_out = length / n_step;
}

}  // namespace kesp
