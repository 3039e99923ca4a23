// Standard body of the wiggler and undulator: the field averaged over the
// poles, a linear focusing of strength -(c B_MAX / P0C)^2 / (2 (1+pz)^2) in y
// (and x for a helical model) with a cubic kick growing as kz^2, and the
// element's multipoles as thin kicks between steps.

#include <algorithm>
#include <array>
#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

namespace {

using sim_utils::c_light;

// One plane of the averaged focusing over ds: the linear map of quad_mat2_calc
// with k = k0/p^2. Its path length is that of the Hamiltonian
// pu^2/(2p) - k0 u^2/(2p), z' = -(u'^2 - k u^2)/2, which for an oscillator
// integrates to -(ds/2)(pu^2/p^2 - k u^2) exactly; with this z the step is
// symplectic and its pz column follows from the z row.
struct wiggler_plane {
  std::array<std::array<double, 2>, 2> m;
  std::array<double, 3> dz;   // z change: dz[0] u^2 + dz[1] u pu + dz[2] pu^2
  std::array<double, 3> ddz;  // their pz derivatives

  wiggler_plane(double k, double ds, double rel_p) {
    quad_mat2_calc(k, ds, rel_p, m);
    dz = {k * ds / 2, 0, -ds / (2 * rel_p * rel_p)};
    ddz = {-k * ds / rel_p, 0, ds / (rel_p * rel_p * rel_p)};
  }
};

void wiggler_linear_step(coord_struct& orb, double kx, double ky, double ds, mat6_t* mat6, bool make_matrix) {
  auto& v = orb.vec;
  const double rel_p = 1 + v[5];
  const wiggler_plane px_plane(kx, ds, rel_p), py_plane(ky, ds, rel_p);
  const auto& mx = px_plane.m;
  const auto& my = py_plane.m;
  const auto& dzx = px_plane.dz;
  const auto& dzy = py_plane.dz;
  const double x0 = v[0], px0 = v[1], y0 = v[2], py0 = v[3];

  if (make_matrix) {
    const auto& ddx = px_plane.ddz;
    const auto& ddy = py_plane.ddz;
    const double k51 = 2 * dzx[0] * x0 + dzx[1] * px0;
    const double k52 = dzx[1] * x0 + 2 * dzx[2] * px0;
    const double k53 = 2 * dzy[0] * y0 + dzy[1] * py0;
    const double k54 = dzy[1] * y0 + 2 * dzy[2] * py0;
    const double k56 = ddx[0] * x0 * x0 + ddx[1] * x0 * px0 + ddx[2] * px0 * px0 + ddy[0] * y0 * y0 +
                       ddy[1] * y0 * py0 + ddy[2] * py0 * py0;
    const double k16 = mx[0][0] * k52 - mx[0][1] * k51;
    const double k26 = mx[1][0] * k52 - mx[1][1] * k51;
    const double k36 = my[0][0] * k54 - my[0][1] * k53;
    const double k46 = my[1][0] * k54 - my[1][1] * k53;

    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      const double m0 = m[0][j], m1 = m[1][j], m2 = m[2][j], m3 = m[3][j], m5 = m[5][j];
      m[0][j] = mx[0][0] * m0 + mx[0][1] * m1 + k16 * m5;
      m[1][j] = mx[1][0] * m0 + mx[1][1] * m1 + k26 * m5;
      m[2][j] = my[0][0] * m2 + my[0][1] * m3 + k36 * m5;
      m[3][j] = my[1][0] * m2 + my[1][1] * m3 + k46 * m5;
      m[4][j] += k51 * m0 + k52 * m1 + k53 * m2 + k54 * m3 + k56 * m5;
    }
  }

  v[4] += dzx[0] * x0 * x0 + dzx[1] * x0 * px0 + dzx[2] * px0 * px0 + dzy[0] * y0 * y0 + dzy[1] * y0 * py0 +
          dzy[2] * py0 * py0;
  v[0] = mx[0][0] * x0 + mx[0][1] * px0;
  v[1] = mx[1][0] * x0 + mx[1][1] * px0;
  v[2] = my[0][0] * y0 + my[0][1] * py0;
  v[3] = my[1][0] * y0 + my[1][1] * py0;
}

// Cubic kick of one plane (iu: index of u) from G = kappa p u^4/12, kappa =
// k1 kz^2 w: pu += dG/du and, to keep the kick symplectic, z -= dG/dpz.
void cubic_kick(coord_struct& orb, int iu, double kappa, mat6_t* mat6, bool make_matrix) {
  auto& v = orb.vec;
  const double rel_p = 1 + v[5];
  const double u = v[iu];
  const double u2 = u * u, u3 = u2 * u;
  if (make_matrix) {
    mat6_t& m = *mat6;
    const double a = kappa * rel_p * u2, b = -kappa * u3 / 3, d = -kappa * u2 * u2 / (6 * rel_p);
    for (int j = 0; j < 6; ++j) {
      const double mu = m[iu][j], m5 = m[5][j];
      m[iu + 1][j] += a * mu + b * m5;
      m[4][j] += -b * mu + d * m5;
    }
  }
  v[iu + 1] += kappa * rel_p * u3 / 3;
  v[4] += kappa * u2 * u2 / 12;
}

// The wiggling orbit's path over ds: z += coef ds / p^2, with its pz column.
double wiggle_path_step(double coef, double ds, double rel_p, mat6_t* mat6, bool make_matrix) {
  const double dz = coef * ds / (rel_p * rel_p);
  if (make_matrix) {
    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) m[4][j] += -2 * dz / rel_p * m[5][j];
  }
  return dz;
}

// The translation x += D(y, pz) (dir 1) or back (dir -1), D = g c_wig
// cosh(kz y) / (kz^2 (1 + pz)): the flow of px D, which also moves py by
// -px dD/dy and z by px dD/dpz, so that what lies between is symplectic.
void wiggle_translate(coord_struct& orb, const planar_wiggle& w, double c_wig, int dir, mat6_t* mat6,
                      bool make_matrix) {
  auto& v = orb.vec;
  const double p = 1 + v[5], kz = w.kz, px = v[1];
  const double a = dir * w.g * c_wig / (kz * kz * p);
  const double ch = std::cosh(kz * v[2]), sh = std::sinh(kz * v[2]);
  const double d = a * ch, d_y = a * kz * sh, d_p = -d / p;
  if (make_matrix) {
    const double d_yy = a * kz * kz * ch, d_yp = -d_y / p, d_pp = 2 * d / (p * p);
    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      const double m1 = m[1][j], m2 = m[2][j], m5 = m[5][j];
      m[0][j] += d_y * m2 + d_p * m5;
      m[3][j] -= d_y * m1 + px * (d_yy * m2 + d_yp * m5);
      m[4][j] += d_p * m1 + px * (d_yp * m2 + d_pp * m5);
    }
  }
  v[0] += d;
  v[3] -= px * d_y;
  v[4] += px * d_p;
}

}  // namespace

planar_wiggle planar_wiggle_of(const ele_struct& ele, const coord_struct& orb) {
  if (ele.key != wiggler && ele.key != undulator) return {};
  if (field_calc_of(ele) != planar_model) return {};
  const ele_struct* f = pointer_to_field_ele(ele, 1);
  if (f == nullptr) f = &ele;
  if (f->value[l] == 0 || f->value[n_pole] == 0) return {};
  planar_wiggle w;
  w.on = true;
  w.kz = sim_utils::pi * f->value[n_pole] / f->value[l];
  w.g = orb.direction * ele.orientation * sim_utils::charge_of(orb.species) * c_light * f->value[b_max] / orb.p0c;
  w.cos_u0 = std::cos(w.kz * f->value[l] / 2);
  return w;
}

void track_a_wiggler(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                     bool make_matrix) {
  const bool want = make_matrix && mat6 != nullptr;
  mat6_t* const mat = want ? mat6 : nullptr;

  const thick_multipoles mp(ele, include_kicks_all);
  const int n_step = thick_element_n_step(ele, true);
  const double len = ele.value[l];
  const double ds = len / n_step;
  const double kz = ele.value[l_pole] == 0 ? 1e100 : sim_utils::pi / ele.value[l_pole];
  const double rel_q = rel_tracking_charge_to_mass(orb, param);
  const double g_max = ele.value[b_max] * c_light / ele.value[p0c];
  const double k0 = -std::abs(rel_q) * 0.5 * g_max * g_max;

  const bool helical = field_calc_of(ele) == helical_model;

  // The steering kicks are folded into the multipole arrays: the frame
  // change must not apply them a second time.
  offset_particle(ele, param, true, orb, true, false, true, std::nullopt, nullptr, false, mat, want);
  // The planar orbit wiggles about a mean that is off the averaged orbit
  // of its faces by D = -cos_u0 times the wiggle's amplitude: the body tracks
  // the mean, its faces' orbit moved onto it by the canonical translation
  // by D and back at the exit (the orbit's first order in the wiggle, which
  // also takes its px D_y into py). The multipoles act on the mean, their
  // potential is met there, and the magnetic kick is averaged over the
  // wiggle about it, cos u at the nodes of Gauss-Chebyshev: exact up to the
  // highest order, the wiggle's square in b2 and up. The electric kick is
  // not, so that its work is the potential the faces step: the energy comes
  // back to rounding, its wiggle's square left out. A helix is a circle
  // about its mean, over which the mean of an analytic field is its value
  // there: the helical model's averaged orbit is its mean already.
  const planar_wiggle wig = planar_wiggle_of(ele, orb);
  const bool on_mean = wig.on && wig.g != 0;
  const int n_node = on_mean ? std::max(mp.n_mag, 0) / 2 + 1 : 1;
  const double z_face = orb.vec[4];
  if (on_mean) wiggle_translate(orb, wig, -wig.cos_u0, 1, mat, want);
  const double dz_face = orb.vec[4] - z_face;

  // The model has no faces, but the multipoles' potential steps there.
  electric_multipole_potential_step(orb, ele, param, entering_edge, true, mat, want);

  auto kicks = [&](double frac) {
    const double f = frac / n_node;
    for (int k = 0; k < n_node && mp.n_mag >= 0; ++k) {
      const double c = std::cos((2 * k + 1) * sim_utils::pi / (2 * n_node));
      if (n_node > 1) wiggle_translate(orb, wig, c, 1, mat, want);
      ab_multipole_kicks(mp.an, mp.bn, param.particle, ele, orb, magnetic_pole, f, mat, want);
      if (n_node > 1) wiggle_translate(orb, wig, c, -1, mat, want);
    }
    if (mp.n_elec >= 0)
      ab_multipole_kicks(mp.an_elec, mp.bn_elec, param.particle, ele, orb, electric_pole, frac * len, mat, want);
  };
  kicks(0.5 / n_step);

  // The time runs over the translation's path too.
  const double z0 = orb.vec[4] - dz_face;
  const double t0 = orb.t;
  const double beta_ref = ele.value[p0c] / ele.value[e_tot];
  // The averaged potential's constant part, -k0/(2 kz^2 p) for each focused
  // plane, gives the wiggling orbit's longer path: L g^2/(4 kz^2 p^2) in a
  // planar wiggler. The reference particle wiggles too: z is counted against
  // it, the time from the particle's own path.
  const double n_planes = helical ? 2 : 1;
  const double wiggle_coef = n_planes * k0 / (2 * kz * kz);
  const double wiggle_ref = -n_planes * 0.5 * g_max * g_max / (2 * kz * kz);

  for (int i = 1; i <= n_step; ++i) {
    const double rel_p = 1 + orb.vec[5];
    const double k1_p = k0 / (rel_p * rel_p);
    auto cubic = [&](double w) {
      const double kappa = k1_p * kz * kz * w;
      cubic_kick(orb, 2, kappa, mat, want);
      if (helical) cubic_kick(orb, 0, kappa, mat, want);
    };

    if (i == 1) cubic(ds);
    wiggler_linear_step(orb, helical ? k1_p : 0, k1_p, ds, mat, want);
    orb.vec[4] += wiggle_path_step(wiggle_coef, ds, rel_p, mat, want);
    orb.vec[4] += low_energy_z_correction(orb, ele, ds, mat, want);
    cubic(i == n_step ? ds : 2 * ds);
    kicks(i < n_step ? 1.0 / n_step : 0.5 / n_step);
  }

  electric_multipole_potential_step(orb, ele, param, leaving_edge, true, mat, want);
  if (on_mean) wiggle_translate(orb, wig, -wig.cos_u0, -1, mat, want);
  offset_particle(ele, param, false, orb, true, false, true, std::nullopt, nullptr, false, mat, want);

  orb.t = t0 + len / (beta_ref * c_light) + (z0 - orb.vec[4]) / (c_light * orb.beta);
  orb.vec[4] -= wiggle_ref * len * orb.beta / beta_ref;
  if (want) {
    // d beta / d pz = p0c m^2 / E^3
    const double e = (1 + orb.vec[5]) * orb.p0c / orb.beta;
    const double mass = sim_utils::mass_of(orb.species);
    const double dbeta = orb.p0c * mass * mass / (e * e * e);
    for (int j = 0; j < 6; ++j) (*mat)[4][j] -= wiggle_ref * len * dbeta / beta_ref * (*mat)[5][j];
  }
}

}  // namespace kesp
