// Standard body of the SAD-style multipole: the quadrupole component as a
// gradient inside the solenoid field (the combined map), the dipole component
// as a bend at the edges, every other order as thin kicks at the centres of
// equal slices. The body frame follows the multipoles, which may sit
// displaced and pitched in the solenoid.

#include <array>
#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_a_sol_quad.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

// mat6 = K mat6 for a thin kick K whose only non-unit entries are the
// position derivatives of px and py in s.
void apply_kick_mat(const mat6_t& s, mat6_t& mat6) {
  for (int j = 0; j < 6; ++j) {
    const double m0 = mat6[0][j], m2 = mat6[2][j];
    mat6[1][j] += s[1][0] * m0 + s[1][2] * m2;
    mat6[3][j] += s[3][0] * m0 + s[3][2] * m2;
  }
}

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

bool any_nonzero(const multipole_array_t& a) {
  for (double v : a)
    if (v != 0) return true;
  return false;
}

}  // namespace

sad_mult_poles sad_mult_poles_of(const ele_struct& ele) {
  sad_mult_poles p;
  multipole_ele_to_kt(ele, true, p.ix_pole_max, p.knl, p.tilt);
  const double len = ele.value[l];
  if (len == 0) return p;
  p.k1 = p.knl[1];
  const double k0_own = p.knl[0], t0_own = p.tilt[0];
  // The solenoid's field seen from the pitched multipole frame has a
  // transverse part, uniform over the length: a dipole of ks L times the
  // pitch, across the pitch's plane. Its kick takes the charge and the
  // orientation as the multipoles' do.
  const double x_pm = ele.value[x_pitch_mult], y_pm = ele.value[y_pitch_mult];
  if (x_pm != 0 || y_pm != 0) {
    const double ks_l = ele.value[ks] * len;
    const double xk = p.knl[0] * std::cos(p.tilt[0]) - y_pm * ks_l;
    const double yk = p.knl[0] * std::sin(p.tilt[0]) + x_pm * ks_l;
    p.knl[0] = std::sqrt(xk * xk + yk * yk);
    p.tilt[0] = std::atan2(yk, xk);
  }
  p.k0 = p.knl[0];
  p.tilt1 = p.tilt[1];
  for (double& t : p.tilt) t -= p.tilt1;
  multipole_kt_to_ab(p.knl, p.tilt, p.a, p.b);
  multipole1_kt_to_ab(k0_own, t0_own - p.tilt1, 0, p.a0_own, p.b0_own);
  p.knl[1] = 0;
  return p;
}

bool sad_mult_edge(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                   mat6_t* mat6, bool make_matrix, const sad_mult_poles& p, double k1_p, lat_param_struct* loss) {
  const double k0_int = p.k0, g_val = k0_int / ele.value[l], t0 = p.tilt[0];
  if (particle_at == entering_edge) {
    hard_multipole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, &p.a, &p.b);
    if (orbit_too_large(orb, loss)) return false;
    soft_quadrupole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, k1_p);
    no_edge_angle_hard_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, g_val, t0);
    if (orb.state != alive) return false;
    soft_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, k0_int, t0);
    return true;
  }
  soft_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, k0_int, t0);
  no_edge_angle_hard_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, g_val, t0);
  if (orb.state != alive) return false;
  soft_quadrupole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, k1_p);
  hard_multipole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix, &p.a, &p.b);
  return !orbit_too_large(orb, loss);
}

void track_a_sad_mult(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                      bool make_matrix) {
  const bool want = make_matrix && mat6 != nullptr;
  mat6_t* const mat = want ? mat6 : nullptr;

  if (ele.value[rf_frequency] != 0) {
    sim_utils::out_io(sim_utils::s_fatal, "track_a_sad_mult", "RF CAVITY NOT YET IMPLEMENTED FOR SAD_MULT ELEMENTS!");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  // A step count below one would give slices of no finite length or none.
  const double steps = ele.value[num_steps];
  const int n = steps >= 1.5 && steps < 2e9 ? static_cast<int>(std::lround(steps)) : 1;
  const double z_start = orb.vec[4];
  const double t_start = orb.t;
  const int od = ele.orientation * orb.direction;

  sad_mult_poles poles = sad_mult_poles_of(ele);
  multipole_array_t& knl = poles.knl;
  const multipole_array_t& tilt = poles.tilt;
  const int ix_pole_max = poles.ix_pole_max;

  // Only the frame changes go through the working copy; it is reused so that
  // a call allocates nothing.
  static ele_struct work;
  transfer_ele(ele, work, true);
  work.value[x_offset_tot] += ele.value[x_offset_mult];
  work.value[y_offset_tot] += ele.value[y_offset_mult];
  work.value[x_pitch_tot] += ele.value[x_pitch_mult];
  work.value[y_pitch_tot] += ele.value[y_pitch_mult];

  if (ele.value[l] == 0) {
    offset_particle(work, param, true, orb, false, false, true, std::nullopt, nullptr, false, mat, want);
    if (ix_pole_max >= 0) {
      multipole_kicks(knl, tilt, param.particle, ele, orb);
      if (want) {
        // The kick's matrix times what came before, so that offsets and an
        // incoming matrix are kept.
        mat6_t s{};
        multipole_kick_mat(knl, tilt, param.particle, ele, orb, 1.0, s);
        apply_kick_mat(s, *mat6);
      }
    }
    offset_particle(work, param, false, orb, false, false, true, std::nullopt, nullptr, false, mat, want);
    orb.s = ele.s;
    orb.location = downstream_end;
    return;
  }

  const double len = ele.value[l];
  const double rel_tm = rel_tracking_charge_to_mass(orb, param);
  const double ks_p = ele.value[ks] * rel_tm;
  const double k1_p = poles.k1 * rel_tm * od / len;
  const double x_off = ele.value[x_offset_mult], y_off = ele.value[y_offset_mult];

  const double x_pm = ele.value[x_pitch_mult], y_pm = ele.value[y_pitch_mult];

  // The solenoid's vector potential is about its own axis, which the
  // multipole frame meets off its own axis at each face: by the offsets,
  // and by half the length times the pitches, to each side (the pitch's
  // side turns with the element's orientation).
  orb.vec[1] += (y_off - od * y_pm * len / 2) * ks_p / 2;
  orb.vec[3] -= (x_off - od * x_pm * len / 2) * ks_p / 2;

  work.value[tilt_tot] = poles.tilt1;

  offset_particle(work, param, true, orb, true, false, true, std::nullopt, nullptr, false, mat, want);

  // orbit_too_large records the loss excess in the branch parameters.
  lat_param_struct& param_rw = const_cast<lat_param_struct&>(param);
  if (!sad_mult_edge(ele, param, entering_edge, orb, mat, want, poles, k1_p, &param_rw)) return;

  for (double& k : knl) k /= n;
  const double ds = len / n;
  mat6_t scratch;
  const auto body = [&](double h) {
    if (std::abs(k1_p) >= 1e-40) {
      sol_quad_mat6_calc(ks_p, k1_p, h, ele, orb, mat, want);
    } else {
      solenoid_track_and_mat(ele, h, param, orb, orb, want ? &scratch : nullptr);
      if (want) mat6_left_multiply(scratch, *mat6);
    }
  };
  // The dipole's kick is the same everywhere, so within the solenoid it is
  // spread by Simpson's weights over each slice, 1/6 at its ends and 2/3 at
  // its centre: its error falls as n^-4 (the step count holds it), where the
  // centre's alone leaves L^3 ks^2 k0 / (12 n^2) (7e-5 m for a 2 m solenoid
  // of ks 0.5 and a pitch of 1e-3). The kick has no slope: the matrix is
  // unchanged.
  multipole_array_t dipole{}, dipole_tilt{};
  const bool spread = knl[0] != 0 && ks_p != 0;
  // The kicks leave the slope a staircase where the force ramps it: a
  // slice's path, and so z, comes short by the square of its whole dipole
  // kick times h / 72 by Simpson's weights, h / 12 by the centre's, to the
  // relative order (ks h)^2 and k1 h^2. (Left out, 0.3 m of b0 1e-3 and a0
  // -6e-4 was 3.4e-8 m off in z at its one slice, 1.4e-9 m with ks 0.3 at
  // its two.)
  double dz_slice = 0;
  if (knl[0] != 0) {
    dipole[0] = knl[0];
    dipole_tilt[0] = tilt[0];
    coord_struct probe = orb;
    multipole_kicks(dipole, dipole_tilt, param.particle, ele, probe);
    const double kx = probe.vec[1] - orb.vec[1], ky = probe.vec[3] - orb.vec[3];
    dz_slice = (kx * kx + ky * ky) * ds / (spread ? 72 : 12);
  }
  if (spread) {
    dipole[0] = knl[0] / 6;
    knl[0] *= 4.0 / 6;
  }
  const auto dipole_kick = [&](double weight) {
    if (!spread) return;
    multipole_array_t k = dipole;
    k[0] *= weight;
    multipole_kicks(k, dipole_tilt, param.particle, ele, orb);
  };
  // Added slice by slice at the slice's momentum (its 1 / (1 + pz)^2), with
  // its dependence on pz in the matrix.
  const auto path_mend = [&]() {
    if (dz_slice != 0) add_staircase_path(orb, -dz_slice, mat, want);
  };
  const bool kicks = any_nonzero(knl);

  for (int i = 0; i <= n; ++i) {
    if (i == 0) {
      dipole_kick(1);
      body(ds / 2);
    } else if (i == n) {
      body(ds / 2);
      dipole_kick(1);
      if (spread) path_mend();
      break;
    } else if (spread) {
      body(ds / 2);
      dipole_kick(2);
      path_mend();
      body(ds / 2);
    } else {
      body(ds);
    }

    if (kicks) {
      multipole_kicks(knl, tilt, param.particle, ele, orb);
      if (!spread) path_mend();
      if (want) {
        scratch = mat6_t{};
        multipole_kick_mat(knl, tilt, param.particle, ele, orb, 1.0, scratch);
        apply_kick_mat(scratch, *mat6);
      }
    }
    if (orbit_too_large(orb)) return;
  }

  if (!sad_mult_edge(ele, param, leaving_edge, orb, mat, want, poles, k1_p, &param_rw)) return;

  offset_particle(work, param, false, orb, true, false, true, std::nullopt, nullptr, false, mat, want);

  orb.vec[1] -= (y_off + od * y_pm * len / 2) * ks_p / 2;
  orb.vec[3] += (x_off + od * x_pm * len / 2) * ks_p / 2;

  orb.t = t_start + ele.value[e_tot] * len / (ele.value[p0c] * sim_utils::c_light) -
          (orb.vec[4] - z_start) / (orb.beta * sim_utils::c_light);
  orb.s = orb.direction == 1 ? ele.s : ele.s_start;
  orb.location = downstream_end;
}

}  // namespace kesp
