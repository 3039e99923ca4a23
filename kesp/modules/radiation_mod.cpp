#include "kesp/modules/radiation_mod.hpp"

#include <array>
#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/g_bending_strength_from_em_field.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using namespace sim_utils;

namespace {

constexpr double d_orb_cache = 1.0e-4;  // orbit step of the cache derivatives
constexpr double three_pi = 9.42477796076938;

// Trapezoid-weighted means of g^2 and |g|^3 along the path of start.
void cache_means(ele_struct& ele, const lat_param_struct& param, const coord_struct& start, double& gsq_mean,
                 double& gcube_mean) {
  static track_struct track;
  track.n_pt = -1;
  coord_struct end;
  track1(start, ele, param, end, &track, nullptr, true);

  double sum_w = 0, sum_gsq = 0, sum_gcube = 0;
  for (int j = 0; j <= track.n_pt; ++j) {
    const auto& pt = track.pt[j];
    std::array<double, 3> g_vec{};
    g_bending_strength_from_em_field(ele, param, pt.orb.s - ele.s_start, pt.orb, false, g_vec);
    const double g2 = g_vec[0] * g_vec[0] + g_vec[1] * g_vec[1];
    const double w = (j == 0 || j == track.n_pt) ? 0.5 : 1.0;
    sum_w += w;
    sum_gsq += w * g2;
    sum_gcube += w * g2 * std::sqrt(g2);
  }
  gsq_mean = sum_w > 0 ? sum_gsq / sum_w : 0;
  gcube_mean = sum_w > 0 ? sum_gcube / sum_w : 0;
}

void build_rad_cache(ele_struct& ele, const lat_param_struct& param) {
  if (!ele.rad_int_cache) ele.rad_int_cache = std::make_unique<rad_int_ele_cache_struct>();
  auto& cache = *ele.rad_int_cache;
  const int saved_method = ele.tracking_method;
  if (ele.tracking_method == taylor) ele.tracking_method = runge_kutta;

  const coord_struct ref = ele.mat6_orb_in;
  cache.ref_orb = ref.vec;
  cache_means(ele, param, ref, cache.gsq_0, cache.gcube_0);
  cache.dgsq = {};
  cache.dgcube = {};
  for (int i = 0; i < 4; ++i) {
    coord_struct probe = ref;
    probe.vec[i] += d_orb_cache;
    double gsq = 0, gcube = 0;
    cache_means(ele, param, probe, gsq, gcube);
    cache.dgsq[i] = (gsq - cache.gsq_0) / d_orb_cache;
    cache.dgcube[i] = (gcube - cache.gcube_0) / d_orb_cache;
  }
  cache.stale = false;
  ele.tracking_method = saved_method;
}

}  // namespace

void calc_radiation_tracking_g_factors(const ele_struct& ele, const coord_struct& orb, const lat_param_struct& param,
                                       int edge, double& s_len, double& g_x, double& g_y, double& gsq,
                                       double& gcube) {
  s_len = 0;
  g_x = g_y = gsq = gcube = 0;

  switch (ele.key) {
    case sbend: case quadrupole: case sextupole: case wiggler: case sol_quad: case octupole: case em_field:
    case undulator:
      break;
    default:
      return;
  }

  double dir = 0, s_edge = 0;
  if (edge == start_edge) {
    dir = 1;
    s_edge = 0;
  } else if (edge == end_edge) {
    dir = -1;
    s_edge = ele.value[l];
  } else {
    // No half of the element belongs to such an edge: no kick.
    out_io(s_fatal, "calc_radiation_tracking_g_factors", "BAD EDGE ARGUMENT: \\i0\\", edge);
    if (global_com.stop_on_error) err_exit();
    return;
  }

  s_len = ele.value[l] / 2;
  if (s_len < 0) s_len = 0;

  if (ele.key == wiggler || ele.key == em_field || ele.key == undulator) {
    const int field_calc = field_calc_of(ele);
    if (field_calc == planar_model) {
      gsq = std::abs(ele.value[k1]);
      const double g_max = std::sqrt(2 * std::abs(ele.value[k1]));
      gcube = 4 * g_max * g_max * g_max / three_pi;
    } else if (field_calc == helical_model) {
      // The helical field turns at a steady |B| = b_max, so g is g_max at
      // every s; k1 shares g_max^2 between the two planes it focuses.
      gsq = 2 * std::abs(ele.value[k1]);
      gcube = std::pow(gsq, 1.5);
    } else {
      if (!ele.rad_int_cache || ele.rad_int_cache->stale)
        build_rad_cache(const_cast<ele_struct&>(ele), param);
      const auto& cache = *ele.rad_int_cache;
      gsq = cache.gsq_0;
      gcube = cache.gcube_0;
      for (int i = 0; i < 4; ++i) {
        const double du = orb.vec[i] - cache.ref_orb[i];
        gsq += du * cache.dgsq[i];
        gcube += du * cache.dgcube[i];
      }
      if (gcube < 0) gcube = 0;
    }
    return;
  }

  coord_struct orb2 = orb;
  offset_particle(ele, param, true, orb2, true, true, true, s_edge);
  canonical_to_angle_coords(orb2);
  orb2.vec[0] += orb2.vec[1] * dir * s_len / 2;
  orb2.vec[2] += orb2.vec[3] * dir * s_len / 2;

  static multipole_array_t a_pole, b_pole, a_pole_elec, b_pole_elec;
  int ix_mag = -1, ix_elec = -1;
  multipole_ele_to_ab(ele, false, ix_mag, a_pole, b_pole, magnetic_pole, include_kicks_all);
  multipole_ele_to_ab(ele, false, ix_elec, a_pole_elec, b_pole_elec, electric_pole, include_kicks_all);

  double kx_m = 0, ky_m = 0, kx_e = 0, ky_e = 0;
  for (int n = 0; n <= ix_mag; ++n) {
    double kx = 0, ky = 0;
    ab_multipole_kick(a_pole[n], b_pole[n], n, orb.species, ele.orientation, orb2, kx, ky);
    kx_m += kx;
    ky_m += ky;
  }
  for (int n = 0; n <= ix_elec; ++n) {
    double kx = 0, ky = 0;
    ab_multipole_kick(a_pole_elec[n], b_pole_elec[n], n, orb.species, ele.orientation, orb2, kx, ky, nullptr,
                      electric_pole);
    kx_e += kx;
    ky_e += ky;
  }
  const double len = ele.value[l];
  if (len != 0) {
    kx_m /= len;
    ky_m /= len;
  } else {
    kx_m = ky_m = 0;
  }

  if (ele.key == sbend) {
    g_x = ele.value[g] + ele.value[g_err] - (kx_m + kx_e);
    g_y = -(ky_m + ky_e);
    s_len *= (1 + ele.value[g] * orb2.vec[0]);
  } else {
    g_x = -(kx_m + kx_e);
    g_y = -(ky_m + ky_e);
  }
  gsq = g_x * g_x + g_y * g_y;
  gcube = gsq * std::sqrt(gsq);
}

void track1_radiation(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, int edge) {
  if (!kesp_com.radiation_damping_on && !kesp_com.radiation_fluctuations_on) return;

  double s_len = 0, g_x = 0, g_y = 0, gsq = 0, gcube = 0;
  calc_radiation_tracking_g_factors(ele, orb, param, edge, s_len, g_x, g_y, gsq, gcube);
  if (s_len == 0) return;

  const double m = mass_of(param.particle);
  const double q = charge_of(orb.species);
  const double q2 = q * q;
  const double gamma = ele.value[e_tot] / m;
  const double gamma3 = gamma * gamma * gamma;
  const double gamma5 = gamma3 * gamma * gamma;

  double damp = 0;
  if (kesp_com.radiation_damping_on) {
    damp = c_damp * gsq * s_len * q2 * gamma3 / m;
    if (param.damping_reversed) damp = -damp;
  }
  double fluct = 0;
  if (kesp_com.radiation_fluctuations_on) {
    double r = 0;
    ran_gauss_scalar(r);
    fluct = std::sqrt(c_fluct * s_len * gcube * q2 * gamma5) * r / m;
  }

  auto& v = orb.vec;
  const double delta = synch_rad_com.radiation_kick_scale * (1 + v[5]) * (damp + fluct);
  v[1] *= (1 - delta);
  v[3] *= (1 - delta);
  v[5] -= delta * (1 + v[5]);

  if (!kesp_com.spin_tracking_on || !kesp_com.spin_sokolov_ternov_flipping_on) return;
  const auto& s = orb.spin;
  const double s_norm = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  if (s_norm == 0) return;
  static std::array<double, 3> s_hat;
  s_hat = {s[0] / s_norm, s[1] / s_norm, s[2] / s_norm};
  double u = 0;
  ran_uniform_scalar(u);
  const double prob = c_flip * s_len * q2 * gamma5 / (orb.beta * m * m) *
                      (c_pol * gsq * (g_y * s_hat[0] - g_x * s_hat[1]) + gcube - c_z * s_hat[2] * s_hat[2] * gcube);
  if (prob > u) orb.spin = {-s[0], -s[1], -s[2]};
}

void release_rad_int_cache(int& ix_cache) {
  if (ix_cache > 0 && ix_cache < static_cast<int>(rad_int_cache_common.size()))
    rad_int_cache_common[ix_cache].in_use = false;
  ix_cache = 0;
}

}  // namespace kesp
