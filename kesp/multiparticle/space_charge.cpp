// Ultra-relativistic space charge: beam sizes and tilt from the optics at
// each element's exit, then the Gaussian-bunch field (bbi_kick) as a kick
// weighted by a Gaussian in z.

#include "kesp/multiparticle/space_charge.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/multiparticle/beam_beam.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr double coulomb_const_ev_m = 1.439964416e-9;  // e^2/(4 pi eps0), eV m
constexpr double two_pi_3_2 = 15.749609945722419;      // (2 pi)^(3/2)

// Length of lattice the kick at the exit of element i stands for: half of
// this element and half of the next, the whole first element going to the
// first kick, so that the kicks cover the line once.
double kick_length(const lat_struct& lat, int i) {
  const int n = lat.n_ele_track;
  const auto len = [&](int k) { return lat.ele[static_cast<std::size_t>(k)].value[l]; };
  if (i == n) return len(n) / 2;
  if (i == 1) return len(1) + len(2) / 2;
  return (len(i) + len(i + 1)) / 2;
}

// Second moments of the beam at an element from its optics.
struct beam_moments {
  double x2, y2, xy;
};

beam_moments moments_at(const ele_struct& ele, const normal_modes_struct& mode) {
  const double ea = mode.a.emittance, eb = mode.b.emittance, se = mode.sig_e;
  const double c11 = ele.c_mat[0][0], c12 = ele.c_mat[0][1], c22 = ele.c_mat[1][1];
  const double gc = ele.gamma_c;
  const auto& a = ele.a;
  const auto& b = ele.b;
  const double ex = ele.x.eta, ey = ele.y.eta;
  beam_moments m;
  m.x2 = (ex * se) * (ex * se) + ea * gc * gc * a.beta +
         eb * (c11 * c11 * b.beta - 2 * c11 * c12 * b.alpha + c12 * c12 * b.gamma);
  m.y2 = (ey * se) * (ey * se) + eb * gc * gc * b.beta +
         ea * (c22 * c22 * a.beta + 2 * c12 * c22 * a.alpha + c12 * c12 * a.gamma);
  m.xy = gc * ((c11 * b.beta - c12 * b.alpha) * eb - (c22 * a.beta + c12 * a.alpha) * ea) + ex * ey * se * se;
  return m;
}

}  // namespace

void setup_ultra_rel_space_charge_calc(bool calc_on, lat_struct& lat, double n_part, const normal_modes_struct& mode,
                                       const std::vector<coord_struct>* closed_orb) {
  using namespace sim_utils;
  constexpr const char* r_name = "setup_ultra_rel_space_charge_calc";
  const int n = lat.n_ele_track;

  if (closed_orb && static_cast<int>(closed_orb->size()) <= n) {
    out_io(s_error, r_name, {"CLOSED ORBIT ARRAY TOO SHORT FOR THE LATTICE.", "NOTHING SET UP."});
    if (global_com.stop_on_error) err_exit();
    return;
  }

  kesp_com.space_charge_on = calc_on;
  const double mass = mass_of(lat.param.particle);

  for (int i = 1; i <= n; ++i) {
    auto& ele = lat.ele[static_cast<std::size_t>(i)];
    if (!ele.space_charge) ele.space_charge = std::make_unique<space_charge_struct>();
    auto& sc = *ele.space_charge;

    sc.sig_z = mode.sig_z;
    if (closed_orb)
      sc.closed_orb = (*closed_orb)[static_cast<std::size_t>(i)];
    else
      sc.closed_orb.vec = {};

    const beam_moments m = moments_at(ele, mode);
    sc.phi = std::atan2(2 * m.xy, m.x2 - m.y2) / 2;
    sc.sin_phi = std::sin(sc.phi);
    sc.cos_phi = std::cos(sc.phi);
    const double s2 = std::sin(2 * sc.phi), c2 = std::cos(2 * sc.phi);
    const double s1 = std::max(0.0, (2 * m.xy * s2 + m.x2 + m.y2 + (m.x2 - m.y2) * c2) / 2);
    sc.sig_x = std::sqrt(s1);
    // Rounding can leave a flat beam's second size slightly negative.
    sc.sig_y = std::sqrt(std::max(0.0, m.x2 + m.y2 - s1));

    const double beta_gamma = ele.value[p0c] / mass;
    const double kick = n_part * coulomb_const_ev_m * kick_length(lat, i) /
                        (mass * two_pi_3_2 * (sc.sig_x + sc.sig_y) * beta_gamma * beta_gamma * beta_gamma * sc.sig_z);

    // A zero size would give infinite kicks and matrix elements.
    if (!(sc.sig_x > 0 && sc.sig_y > 0 && sc.sig_z > 0) || !std::isfinite(kick)) {
      sc.kick_const = 0;
      out_io(s_error, r_name,
             {"ZERO BEAM SIZE OR BUNCH LENGTH AT: " + ele.name, "NO SPACE-CHARGE KICK THERE (KICK_CONST = 0)."});
      if (global_com.stop_on_error) err_exit();
      continue;
    }
    sc.kick_const = kick;
  }
}

void track1_ultra_rel_space_charge(const ele_struct& ele, const lat_param_struct&, coord_struct& orb) {
  if (!ele.space_charge) return;
  const auto& sc = *ele.space_charge;
  // kick_const 0 marks an element without a usable beam size.
  if (sc.kick_const == 0) return;

  const double dx = orb.vec[0] - sc.closed_orb.vec[0];
  const double dy = orb.vec[2] - sc.closed_orb.vec[2];
  const double c = sc.cos_phi, s = sc.sin_phi;
  const double u = (c * dx + s * dy) / sc.sig_x;
  const double w = (c * dy - s * dx) / sc.sig_y;

  double kx, ky;
  bbi_kick(u, w, sc.sig_y / sc.sig_x, kx, ky);

  const double zr = orb.vec[4] / sc.sig_z;
  const double f = sc.kick_const * std::exp(-0.5 * zr * zr);
  orb.vec[1] -= (c * kx - s * ky) * f;
  orb.vec[3] -= (s * kx + c * ky) * f;
}

void make_mat6_ultra_rel_space_charge(ele_struct& ele, const lat_param_struct&) {
  if (!ele.space_charge) return;
  const auto& sc = *ele.space_charge;
  if (sc.kick_const == 0) return;

  mat6_t k{};
  for (int i = 0; i < 6; ++i) k[i][i] = 1;
  k[1][0] = sim_utils::fourpi * sc.kick_const / sc.sig_x;
  k[3][2] = sim_utils::fourpi * sc.kick_const / sc.sig_y;
  // From the ellipse's axes to x, y. The axes sit at +phi, as in the
  // tracking kick; turning by -phi would give the linear part of a kick
  // tilted the other way.
  tilt_mat6(k, sc.phi);

  mat6_t km{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double sum = 0;
      for (int q = 0; q < 6; ++q) sum += k[i][q] * ele.mat6[q][j];
      km[i][j] = sum;
    }
  ele.mat6 = km;
}

}  // namespace kesp
