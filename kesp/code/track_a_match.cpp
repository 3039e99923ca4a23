// Standard bodies of the two elements not built from fields: the Match
// element's linear map (or its jump to a given exit orbit) and the kick of
// the opposing Gaussian bunch of a BeamBeam element, slice by slice.

#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/match_ele_to_mat6.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/multiparticle/beam_beam.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"

namespace kesp {

namespace {

using sim_utils::c_light;

constexpr std::array<int, 6> orbit0_slots = {x0, px0, y0_k, py0, z0, pz0};
constexpr std::array<int, 6> orbit1_slots = {x1, px1, y1_k, py1, z1, pz1};

void mat6_left_multiply(const mat6_t& k, mat6_t& mat6) {
  for (int j = 0; j < 6; ++j) {
    std::array<double, 6> col;
    for (int i = 0; i < 6; ++i) {
      double sum = 0;
      for (int q = 0; q < 6; ++q) sum += k[i][q] * mat6[q][j];
      col[i] = sum;
    }
    for (int i = 0; i < 6; ++i) mat6[i][j] = col[i];
  }
}

mat6_t unit_mat6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// sigma at distance s from the waist-side reference point of a beam with
// Twiss beta, alpha there; sigma itself when there is no beta.
double beam_size_at(double sigma, double beta, double alpha, double s) {
  if (beta == 0) return sigma;
  return sigma * std::sqrt((beta - 2 * alpha * s + (1 + alpha * alpha) * s * s / beta) / beta);
}

}  // namespace

void track_a_match(coord_struct& orb, ele_struct& ele, const lat_param_struct&, bool* err_flag, mat6_t* mat6,
                   bool make_matrix) {
  auto& v = orb.vec;

  if (sim_utils::is_true(ele.value[match_end_orbit])) {
    for (int i = 0; i < 6; ++i) {
      ele.value[orbit0_slots[i]] = v[i];
      v[i] = ele.value[orbit1_slots[i]];
    }
    return;
  }

  // Started from the element's own map, so that an unchanged map keeps the
  // element's Taylor map.
  mat6_t m = ele.mat6;
  std::array<double, 6> vec0 = ele.vec0;
  bool err = false;
  match_ele_to_mat6(ele, orb, m, vec0, err, nullptr, false);
  if (err) {
    if (err_flag != nullptr) *err_flag = true;
    orb.state = lost;
    return;
  }

  const double dt = ele.value[delta_time];
  if (make_matrix && mat6 != nullptr) {
    if (dt != 0) {
      mat6_t m_delay = m;
      std::array<double, 6> vec_delay = vec0;
      bool err_delay = false;
      match_ele_to_mat6(ele, orb, m_delay, vec_delay, err_delay, nullptr, true);
      mat6_left_multiply(m_delay, *mat6);
    } else {
      mat6_left_multiply(m, *mat6);
    }
  }

  if (dt != 0) {
    orb.t += dt;
    v[4] -= dt * c_light * orb.beta;
  }
  const double z4 = v[4], beta4 = orb.beta;

  const std::array<double, 6> v_in = v;
  for (int i = 0; i < 6; ++i) {
    double sum = vec0[i];
    for (int j = 0; j < 6; ++j) sum += m[i][j] * v_in[j];
    v[i] = sum;
  }

  convert_pc_to((1 + v[5]) * ele.value[p0c], orb.species, nullptr, nullptr, nullptr, &orb.beta);
  orb.t += (z4 / beta4 - v[4] / orb.beta) / c_light;
}

void track_a_beambeam(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                      bool make_matrix) {
  if (ele.value[charge] == 0 || param.n_part == 0) return;
  if (ele.value[sig_x] == 0 || ele.value[sig_y] == 0) return;

  const bool want = make_matrix && mat6 != nullptr;
  // The element's own map, built from the unit matrix and applied to mat6 at
  // the end. Drift and kick rows are those of canonical momenta; the slice
  // positions are taken as fixed.
  mat6_t k_mat = unit_mat6();
  mat6_t* const kp = want ? &k_mat : nullptr;

  offset_particle(ele, param, true, orb, true, true, true, std::nullopt, nullptr, false, kp, want);
  canonical_to_angle_coords(orb);
  auto& v = orb.vec;
  const double rel_p = 1 + v[5];

  const double n_real = std::round(ele.value[n_slice]);
  const int n = n_real >= 1 && n_real < 1e6 ? static_cast<int>(n_real) : 1;
  // Grows to the largest slice count seen; no allocation once warm.
  static std::vector<double> z_slice;
  if (z_slice.size() < static_cast<std::size_t>(n) + 1) z_slice.resize(static_cast<std::size_t>(n) + 1);
  bbi_slice_calc(ele, n, std::span<double>(z_slice.data(), static_cast<std::size_t>(n) + 1));

  double beta_a = ele.value[beta_a_beambeam], alpha_a = ele.value[alpha_a_beambeam];
  if (beta_a == 0) {
    beta_a = ele.a.beta;
    alpha_a = ele.a.alpha;
  }
  double beta_b = ele.value[beta_b_beambeam], alpha_b = ele.value[alpha_b_beambeam];
  if (beta_b == 0) {
    beta_b = ele.b.beta;
    alpha_b = ele.b.alpha;
  }

  // A particle sent back meets the same collision points, the bunch still
  // running against it, in the reverse order; x moves by -x' along s.
  const int sign_s = orb.direction * ele.orientation;
  auto drift = [&](double ds_along) {
    const double ds = sign_s * ds_along;
    v[0] += v[1] * ds;
    v[2] += v[3] * ds;
    if (want) {
      for (int j = 0; j < 6; ++j) {
        k_mat[0][j] += ds / rel_p * k_mat[1][j];
        k_mat[2][j] += ds / rel_p * k_mat[3][j];
      }
    }
  };

  constexpr double del = 0.001;
  double s_prev = 0;
  for (int k = 0; k < n; ++k) {
    const int i = sign_s == -1 ? n - 1 - k : k;
    const double s_i = (v[4] + z_slice[static_cast<std::size_t>(i)]) / 2;
    drift(s_i - s_prev);
    s_prev = s_i;

    const double sx = beam_size_at(ele.value[sig_x], beta_a, alpha_a, s_i);
    const double sy = beam_size_at(ele.value[sig_y], beta_b, alpha_b, s_i);
    // Like charges repel: the tracked particle's own charge sets the sign too.
    const double strength = -(ele.value[charge] * sim_utils::charge_of(orb.species) * 1.439964416e-9 * param.n_part) /
                            (ele.value[p0c] * 6.283185307179586 * (sx + sy));
    const double xn = v[0] / sx, yn = v[2] / sy, r = sy / sx;
    double kx, ky;
    bbi_kick(xn, yn, r, kx, ky);
    if (want) {
      double kx_x, ky_x, kx_y, ky_y;
      bbi_kick(xn + del, yn, r, kx_x, ky_x);
      bbi_kick(xn, yn + del, r, kx_y, ky_y);
      // The kick changes px by k_x strength / n at any momentum.
      const double f = strength / n;
      const double m21 = f * (kx_x - kx) / (del * sx), m23 = f * (kx_y - kx) / (del * sy);
      const double m41 = f * (ky_x - ky) / (del * sx), m43 = f * (ky_y - ky) / (del * sy);
      for (int j = 0; j < 6; ++j) {
        const double r0 = k_mat[0][j], r2 = k_mat[2][j];
        k_mat[1][j] += m21 * r0 + m23 * r2;
        k_mat[3][j] += m41 * r0 + m43 * r2;
      }
    }
    v[1] += kx * strength / (n * rel_p);
    v[3] += ky * strength / (n * rel_p);
  }

  drift(-s_prev);

  angle_to_canonical_coords(orb);
  offset_particle(ele, param, false, orb, true, true, true, std::nullopt, nullptr, false, kp, want);
  if (want) mat6_left_multiply(k_mat, *mat6);
}

}  // namespace kesp
