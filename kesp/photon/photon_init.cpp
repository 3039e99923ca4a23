// Starting coordinates of a photon drawn from a Photon_Init element's
// distributions.

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "kesp/photon/init_a_photon_from_a_photon_init_ele.hpp"
#include "kesp/photon/photon_frame.hpp"
#include "kesp/photon/photon_steps.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

int nearest_int(double x) { return static_cast<int>(std::lround(x)); }

// A code outside the table shows its number.
std::string distribution_text(int code) {
  if (code >= 0 && code < static_cast<int>(distribution_name.size())) return std::string(distribution_name[code]);
  return std::to_string(code);
}

void bad_distribution(coord_struct& orbit, const std::string& text) {
  sim_utils::out_io(sim_utils::s_fatal, "init_a_photon_from_a_photon_init_ele", text);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  orbit.state = lost;
}

// Uniform in [-1, 1) for code 1, standard Gaussian for code 2.
template <std::size_t n>
void draw(int code, std::array<double, n>& r) {
  if (code == uniform) {
    sim_utils::ran_uniform_vector({r.data(), static_cast<int>(n)});
    for (auto& x : r) x = 2 * x - 1;
  } else {
    sim_utils::ran_gauss_vector({r.data(), static_cast<int>(n)});
  }
}

}  // namespace

// The distributions are drawn in the element frame about its axis and exit
// plane; offset_photon then applies the element's offsets, pitches and tilt
// once and drifts the photon onto the exit plane, so that a longitudinal
// spread shows in the photon's time and phase.
void init_a_photon_from_a_photon_init_ele(const ele_struct& ele, const lat_param_struct& param,
                                          coord_struct& orbit) {
  const auto& v = ele.value;
  auto& vec = orbit.vec;

  const int spatial = nearest_int(v[spatial_distribution]);
  if (spatial != uniform && spatial != gaussian) {
    bad_distribution(orbit, "BAD ELE SPATIAL_DISTRIBUTION: " + distribution_text(spatial));
    return;
  }
  std::array<double, 3> r{};
  draw(spatial, r);
  vec[0] = v[sig_x] * r[0];
  vec[2] = v[sig_y] * r[1];
  const double dz = v[sig_z] * r[2];
  vec[4] = 0;

  const int velocity = nearest_int(v[velocity_distribution]);
  const bool grid_target = ele.photon && ele.photon->target.type == 123;
  if (grid_target || velocity == spherical) {
    point_photon_emission(ele, param, orbit, 1, 2 * std::numbers::pi);
  } else if (velocity == uniform || velocity == gaussian) {
    std::array<double, 2> rv{};
    draw(velocity, rv);
    vec[1] = v[sig_vx] * rv[0];
    vec[3] = v[sig_vy] * rv[1];
    vec[5] = std::sqrt(1 - vec[1] * vec[1] - vec[3] * vec[3]);
  }

  const int energy = nearest_int(v[energy_distribution]);
  if (energy != uniform && energy != gaussian) {
    bad_distribution(orbit, "BAD ELE%VALUE(ENERGY_DISTRIBUTION SETTING: " + distribution_text(energy));
    return;
  }
  std::array<double, 1> re{};
  draw(energy, re);
  double q = 1;
  if (v[e2_probability] != 0) sim_utils::ran_uniform_scalar(q);
  double e_photon = v[e2_probability] > q ? v[e2_center] + v[sig_e2] * re[0] : v[e_center] + v[sig_e] * re[0];
  if (v[e_center_relative_to_ref] != 0) e_photon += v[p0c];
  orbit.p0c = e_photon;

  if (orbit.state == lost) return;  // no solid angle towards the target
  orbit.t = 0;
  vec[4] = v[l] + dz;
  offset_photon(ele, orbit, false);
  orbit.s = ele.s;
}

}  // namespace kesp
