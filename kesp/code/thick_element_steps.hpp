#pragma once
// The step scheme shared by the thick bodies of the standard method (start
// record, body frame, edge kicks, half multipole kicks at both ends and full
// kicks between steps, time from the path length), with the body of one step
// and the amplitude of the kicks supplied by the caller as inlined callables.
// Everything lives on the stack: nothing here allocates.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

// Linear map of one plane of a quadrupole for x'' = k x with canonical
// momentum over `length`, for relative momentum rel_p. z_coef, when given,
// receives the path-length change as z_coef[0] u^2 + z_coef[1] u pu +
// z_coef[2] pu^2; dz_dpz their derivatives in pz for k scaling as 1/rel_p.
// Series below |sqrt(|k|) length| = 1e-10, closed forms above.
void quad_mat2_calc(double k, double length, double rel_p, std::array<std::array<double, 2>, 2>& mat2,
                    std::array<double, 3>* z_coef = nullptr, std::array<double, 3>* dz_dpz = nullptr);

// What a uniform force f (momentum per metre) adds to one plane of a step of
// quad_mat2_calc: to u and pu, and to the path as a1 u + a2 pu + a0 at the
// step's start, with d_* their slopes in pz for k scaling as 1/rel_p.
struct quad_force_terms {
  double du = 0, dpu = 0, a0 = 0, a1 = 0, a2 = 0, d_a0 = 0, d_a1 = 0, d_a2 = 0;
};

// The force moves the plane's centre to u* = -f / (rel_p k): the step is the
// plain one about u*, whose path, written about the axis, takes terms in
// (C - 1) / k, (L - S C) / k and (S - L C) / k; series below |k| L^2 = 1, as
// they vanish with k.
quad_force_terms quad_force_calc(double k, double length, double rel_p, double f);

// One linear step of length ds through x'' = kx x, y'' = ky y with canonical
// momenta: the two planes, z by the second-order path length, and with
// make_matrix mat6 = K mat6, K the step's Jacobian (its z row and pz column
// follow from the path length and symplecticity). pz is unchanged. fx, fy:
// a uniform force on px, py per metre (a steering field), taken exactly.
inline void quad_linear_step(coord_struct& orb, double kx, double ky, double ds, mat6_t* mat6, bool make_matrix,
                             double fx = 0, double fy = 0) {
  auto& v = orb.vec;
  const double rel_p = 1 + v[5];

  std::array<std::array<double, 2>, 2> mx, my;
  std::array<double, 3> dz_x, dz_y, ddz_x, ddz_y;
  quad_mat2_calc(kx, ds, rel_p, mx, &dz_x, make_matrix ? &ddz_x : nullptr);
  quad_mat2_calc(ky, ds, rel_p, my, &dz_y, make_matrix ? &ddz_y : nullptr);

  const double x0 = v[0], px0 = v[1], y0 = v[2], py0 = v[3];
  const quad_force_terms tx = fx != 0 ? quad_force_calc(kx, ds, rel_p, fx) : quad_force_terms{};
  const quad_force_terms ty = fy != 0 ? quad_force_calc(ky, ds, rel_p, fy) : quad_force_terms{};
  const bool forced = fx != 0 || fy != 0;

  if (make_matrix) {
    double k51 = 2 * dz_x[0] * x0 + dz_x[1] * px0;
    double k52 = dz_x[1] * x0 + 2 * dz_x[2] * px0;
    double k53 = 2 * dz_y[0] * y0 + dz_y[1] * py0;
    double k54 = dz_y[1] * y0 + 2 * dz_y[2] * py0;
    double k56 = ddz_x[0] * x0 * x0 + ddz_x[1] * x0 * px0 + ddz_x[2] * px0 * px0 + ddz_y[0] * y0 * y0 +
                 ddz_y[1] * y0 * py0 + ddz_y[2] * py0 * py0;
    if (forced) {
      k51 += tx.a1;
      k52 += tx.a2;
      k53 += ty.a1;
      k54 += ty.a2;
      k56 += tx.d_a1 * x0 + tx.d_a2 * px0 + tx.d_a0 + ty.d_a1 * y0 + ty.d_a2 * py0 + ty.d_a0;
    }
    const double k16 = k52 * mx[0][0] - k51 * mx[0][1];
    const double k26 = k52 * mx[1][0] - k51 * mx[1][1];
    const double k36 = k54 * my[0][0] - k53 * my[0][1];
    const double k46 = k54 * my[1][0] - k53 * my[1][1];

    // Only the two blocks, row z and column pz of K differ from the unit
    // matrix.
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

  v[4] += dz_x[0] * x0 * x0 + dz_x[1] * x0 * px0 + dz_x[2] * px0 * px0 + dz_y[0] * y0 * y0 + dz_y[1] * y0 * py0 +
          dz_y[2] * py0 * py0;
  v[0] = mx[0][0] * x0 + mx[0][1] * px0;
  v[1] = mx[1][0] * x0 + mx[1][1] * px0;
  v[2] = my[0][0] * y0 + my[0][1] * py0;
  v[3] = my[1][0] * y0 + my[1][1] * py0;
  if (!forced) return;
  v[4] += tx.a1 * x0 + tx.a2 * px0 + tx.a0 + ty.a1 * y0 + ty.a2 * py0 + ty.a0;
  v[0] += tx.du;
  v[1] += tx.dpu;
  v[2] += ty.du;
  v[3] += ty.dpu;
}

// The element's multipoles in the body frame, magnetic and electric.
struct thick_multipoles {
  // Written whole by the conversion, and read only up to n_mag and n_elec:
  // no zero fill first.
  multipole_array_t an, bn, an_elec, bn_elec;
  int n_mag = -1;
  int n_elec = -1;

  thick_multipoles(const ele_struct& ele, int include_kicks) {
    multipole_ele_to_ab(ele, false, n_mag, an, bn, magnetic_pole, include_kicks);
    if (may_have_electric_multipoles(ele))
      multipole_ele_to_ab(ele, false, n_elec, an_elec, bn_elec, electric_pole, no_kicks);
  }
  bool any() const { return n_mag >= 0 || n_elec >= 0; }
};

// A uniform field (steering, b0, a0) only moves the centre of a gradient's
// motion: a body whose step takes the gradient exactly takes it there too,
// out of the kicks, which beside k1 would miss by k1 L^2 theta / 12 in the
// slope.
struct gradient_uniform_field {
  double a0 = 0, b0 = 0;

  // take false leaves it with the kicks.
  gradient_uniform_field(const ele_struct& ele, thick_multipoles& mp, bool take = true) {
    if (!take || mp.n_mag < 0 || ele.value[l] == 0 || (mp.an[0] == 0 && mp.bn[0] == 0)) return;
    a0 = mp.an[0], b0 = mp.bn[0];
    mp.an[0] = mp.bn[0] = 0;
    if (mp.n_mag == 0) mp.n_mag = -1;
  }
  bool any() const { return a0 != 0 || b0 != 0; }
  // The force on px, py per metre.
  void force(const ele_struct& ele, const lat_param_struct& param, const coord_struct& orb, double& fx,
             double& fy) const {
    fx = fy = 0;
    if (any())
      ab_multipole_kick(a0, b0, 0, param.particle, ele.orientation, orb, fx, fy, nullptr, magnetic_pole,
                        1 / ele.value[l]);
  }
};

// Number of steps: one when `stepped` is false, else L/DS_STEP rounded half
// away from zero and at least one.
inline int thick_element_n_step(const ele_struct& ele, bool stepped) {
  if (!stepped) return 1;
  const double r = ele.value[l] / ele.value[ds_step];
  // A zero or non-finite ratio (DS_STEP = 0) counts as one step.
  if (!(std::abs(r) < 2e9)) return 1;
  const int n = static_cast<int>(std::lround(r));
  return n < 1 ? 1 : n;
}

// As thick_element_n_step, for a body whose kicks between plain steps make a
// scheme of second order (`second_order`): where the step rule chose an
// integrator of higher order, the rule's own count for second order.
inline int thick_element_n_step(const ele_struct& ele, bool stepped, bool second_order) {
  const int n = thick_element_n_step(ele, stepped);
  if (!stepped || !second_order || ele.value[l] == 0 || !(ele.value[integrator_order] > 2)) return n;
  return std::max(n, second_order_steps(ele));
}

// Runs the scheme over n_step steps. body(orb, start, i, ds) moves the
// particle through step i (1..n_step), start being the particle as it
// arrived, and returns false to end the call at once where the particle is.
// kick_amp(orb, i) scales the kicks that follow step i (0: the entrance half
// kicks). apply_sol_fringe false leaves out the edges' solenoid fringe, for
// bodies whose maps are canonical. A particle lost at an edge comes back in
// the body frame with its time unchanged.
template <class Body, class KickAmp>
inline void track_thick_element(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param,
                                const thick_multipoles& mp, int n_step, mat6_t* mat6, bool make_matrix,
                                Body&& body, KickAmp&& kick_amp, bool apply_sol_fringe = true) {
  const coord_struct start = orb;
  const double ds = ele.value[l] / n_step;

  offset_particle(ele, param, true, orb, true, false, true, std::nullopt, nullptr, false, mat6, make_matrix);

  fringe_edge_info_struct edge;
  edge.particle_at = entering_edge;
  apply_element_edge_kick(orb, edge, ele, param, false, mat6, make_matrix, std::nullopt, apply_sol_fringe);
  if (orb.state != alive) return;

  auto kicks = [&](double frac, double amp) {
    if (mp.n_mag >= 0)
      ab_multipole_kicks(mp.an, mp.bn, param.particle, ele, orb, magnetic_pole, amp * frac, mat6, make_matrix);
    if (mp.n_elec >= 0)
      ab_multipole_kicks(mp.an_elec, mp.bn_elec, param.particle, ele, orb, electric_pole, amp * frac * ele.value[l],
                         mat6, make_matrix);
  };

  const double half_frac = 0.5 / n_step;
  const double step_frac = 1.0 / n_step;
  // A dipole order (steering, b0, a0) is a uniform force, which ramps the
  // slope along each step, where the kicks at its ends leave it flat: each
  // step's path comes short by the square of its kick in the angle times
  // ds / 24 (1.7e-8 m of z through 0.3 m of hkick 1e-3, vkick -6e-4 in one
  // step). It is added back at each step's end kick, at the particle's
  // momentum, with its slope in pz in the matrix.
  const double dipole_sq =
      mp.n_mag >= 0 ? dipole_kick_staircase(mp.an[0], mp.bn[0], param.particle, ele, orb, step_frac, ds) : 0.0;
  if (mp.any()) kicks(half_frac, kick_amp(orb, 0));

  for (int i = 1; i <= n_step; ++i) {
    if (!body(orb, start, i, ds)) return;
    if (!mp.any()) continue;
    const double amp = kick_amp(orb, i);
    kicks(i < n_step ? step_frac : half_frac, amp);
    if (dipole_sq != 0) add_staircase_path(orb, amp * amp * dipole_sq, mat6, make_matrix);
  }

  edge.particle_at = leaving_edge;
  apply_element_edge_kick(orb, edge, ele, param, false, mat6, make_matrix, std::nullopt, apply_sol_fringe);
  if (orb.state != alive) return;

  offset_particle(ele, param, false, orb, true, false, true, std::nullopt, nullptr, false, mat6, make_matrix);

  orb.t = start.t + ele.value[delta_ref_time] + (start.vec[4] - orb.vec[4]) / (sim_utils::c_light * orb.beta);
}

// The scheme with kicks of unit amplitude.
template <class Body>
inline void track_thick_element(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param,
                                const thick_multipoles& mp, int n_step, mat6_t* mat6, bool make_matrix,
                                Body&& body) {
  track_thick_element(orb, ele, param, mp, n_step, mat6, make_matrix, static_cast<Body&&>(body),
                      [](const coord_struct&, int) { return 1.0; });
}

}  // namespace kesp
