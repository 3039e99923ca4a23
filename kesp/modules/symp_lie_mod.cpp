#include "kesp/modules/symp_lie_mod.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/matrix/mat_make_unit.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr const char* r_name = "symp_lie_kesp";
using sim_utils::c_light;

std::string fixed_width(std::string_view text, std::size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

// Level-8 refusal of the element's field data: the error stop when it is
// switched on, else the caller returns at once.
void refuse(const ele_struct& ele, std::string_view why) {
  sim_utils::out_io(sim_utils::s_fatal, r_name, {"ELEMENT: " + fixed_width(ele.name, 40), why});
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

// Matrix rows (0-based): row k += a * row j, and the two-row forms; the rows
// read are never the row written.
inline void row_add(mat6_t& m, int k, double a, int j) {
  for (int c = 0; c < 6; ++c) m[k][c] += a * m[j][c];
}
inline void row_add2(mat6_t& m, int k, double a, int j, double b, int i) {
  for (int c = 0; c < 6; ++c) m[k][c] += a * m[j][c] + b * m[i][c];
}

// What the wiggler body keeps of a map term, with the functions of the
// constant phase offsets D = kx*x0, ky*y0 taken once per call.
struct wig_term_data {
  double kx = 0, ky = 0, kz = 0, x0 = 0, y0 = 0, phi_z = 0;
  double c_dx = 0, s_dx = 0, c_dy = 0, s_dy = 0;
  int family = 0;
};

// Routine-level work storage: grows to the largest map met and is reused,
// so that no call after the first allocates for it.
struct work_storage {
  multipole_array_t an{}, bn{}, an_elec{}, bn_elec{};
  std::vector<wig_term_work_struct> wt;
  std::vector<wig_term_data> td;
};
work_storage& work() {
  static work_storage w;
  return w;
}

// The step state of one call, shared by the driver and its step routines.
struct symp_step {
  ele_struct& ele;
  const lat_param_struct& param;
  coord_struct& orb;
  coord_struct start;
  track_struct* track;
  mat6_t* mat6;
  bool make_matrix;

  double s_pos = 0, ds = 0, ds2 = 0;
  double rel_p = 1, rel_p2 = 1, rel_p3 = 1;
  // ds2 over rel_p, 2 rel_p^2, rel_p^2 and rel_p^3: the drifts divide by
  // nothing else. rel_p is fixed for the call, but in an electric field,
  // whose kicks change the momentum, the drifts take the momentum the
  // particle has there.
  double ds2_p = 0, ds2_2p2 = 0, ds2_p2 = 0, ds2_p3 = 0;
  void set_drift_momentum() {
    rel_p2 = rel_p * rel_p;
    rel_p3 = rel_p2 * rel_p;
    ds2_p = ds2 / rel_p;
    ds2_2p2 = ds2 / (2 * rel_p2);
    ds2_p2 = ds2 / rel_p2;
    ds2_p3 = ds2 / rel_p3;
  }
  double charge_dir = 0, od = 0, rel_q = 0;
  double ks_tot_2 = 0;
  double rad_damp = 0, rad_fluct = 0;
  double g_x = 0, g_y = 0, a_x = 0, a_y = 0;
  double this_ran = 0, dE_p = 0;
  bool radiation_on = false;
  int n_step = 0;

  // Wiggler map in use and its terms.
  const cartesian_map_struct* cart_map = nullptr;
  double dz_offset = 0;
  wig_term_work_struct* wt = nullptr;
  wig_term_data* td = nullptr;
  int n_term = 0;

  // The element's multipoles and steering, kicked between the steps as the
  // standard body does: a half kick at each end, full kicks between.
  const work_storage* mp = nullptr;
  int n_mag = -1, n_elec = -1;
  // The path a step's dipole kicks leave short at unit momentum (their
  // uniform force ramps the slope the kicks hold flat).
  double staircase = 0;

  mat6_t& m() { return *mat6; }

  // Half the solenoid field over B rho at s_pos, as the body's gauge takes it.
  double ks_half_here() const {
    switch (ele.key) {
      case solenoid:
      case sol_quad:
        return rel_q * ele.value[ks] / 2;
      case bend_sol_quad:
        return (rel_q * ele.value[ks] + s_pos * charge_dir * ele.value[dks_ds]) / 2;
      default:
        return 0;
    }
  }
  // The symmetric gauge B_s(s) (-y, x) / 2 at the particle: its curl along s
  // brings the tapered solenoid's radial field -B_s' (x, y) / 2 too, so it is
  // the whole vector potential there, with ks the field at s, not at the
  // entrance.
  canonical_vector_potential solenoid_potential() const {
    const double k = ks_half_here();
    canonical_vector_potential p;
    p.a = {-k * orb.vec[2], k * orb.vec[0]};
    p.da_x = {0, -k};
    p.da_y = {k, 0};
    return p;
  }

  // a_can: the vector potential the canonical momenta hold there, for the
  // electric kicks' energy; by default the solenoid's.
  void multipole_kicks(double frac, const canonical_vector_potential* a_can = nullptr) {
    if (n_mag >= 0) ab_multipole_kicks(mp->an, mp->bn, param.particle, ele, orb, magnetic_pole, frac, mat6, make_matrix);
    if (n_elec < 0) return;
    canonical_vector_potential sol;
    if (a_can == nullptr) {
      sol = solenoid_potential();
      a_can = &sol;
    }
    ab_multipole_kicks(mp->an_elec, mp->bn_elec, param.particle, ele, orb, electric_pole, frac * ele.value[l], mat6,
                       make_matrix, a_can);
  }
  void kicks_between_steps(int i, const canonical_vector_potential* a_can = nullptr) {
    if (i + 1 >= n_step) return;
    multipole_kicks(1.0 / n_step, a_can);
    if (staircase != 0) add_staircase_path(orb, staircase, mat6, make_matrix);
    if (n_elec >= 0) {
      rel_p = 1 + orb.vec[5];
      set_drift_momentum();
    }
  }

  // --- shared by every body ---

  void radiation_kick() {
    if (!radiation_on) return;
    const double g_sq = g_x * g_x + g_y * g_y;
    const double g_cube = g_sq * std::sqrt(g_sq);
    sim_utils::ran_gauss_scalar(this_ran);
    auto& v = orb.vec;
    dE_p = (rad_damp * g_sq + rad_fluct * std::sqrt(g_cube) * this_ran) * (1 + v[5]) *
           synch_rad_com.radiation_kick_scale;
    // The kinetic momenta shrink, not the canonical ones.
    v[1] -= (v[1] - a_x) * dE_p;
    v[3] -= (v[3] - a_y) * dE_p;
    v[5] -= dE_p * (1 + v[5]);
  }

  // s_pos runs along the lab's s; a point is saved at the body's.
  void save_this_track_pt() {
    save_a_step(*track, ele, param, true, orb, ele.orientation == 1 ? s_pos : ele.value[l] - s_pos);
    track_point_struct& pt = track->pt[static_cast<std::size_t>(track->n_pt)];
    if (make_matrix) {
      pt.mat6 = m();
      if (ele.value[tilt_tot] != 0) tilt_mat6(pt.mat6, ele.value[tilt_tot]);
      if (ele.value[x_pitch_tot] != 0 || ele.value[y_pitch_tot] != 0)
        mat6_add_pitch(ele.value[x_pitch_tot], ele.value[y_pitch_tot], ele.orientation, pt.mat6);
      for (int k = 0; k < 6; ++k) {
        double sum = 0;
        for (int j = 0; j < 6; ++j) sum += pt.mat6[k][j] * start.vec[j];
        pt.vec0[k] = pt.orb.vec[k] - sum;
      }
    }
    if (kesp_com.convert_to_kinetic_momentum) {
      pt.orb.vec[1] -= ax();
      pt.orb.vec[3] -= ay();
    }
  }

  // Drift over ds2 in x (ix 0) or y (ix 2) with rel_p as set; only the x
  // drift advances s.
  void drift_plane(int ix) {
    auto& v = orb.vec;
    const double p = v[ix + 1];
    v[ix] += p * ds2_p;
    v[4] -= p * p * ds2_2p2;
    if (ix == 0) orb.s += orb.direction * ds2;
    if (make_matrix) {
      row_add2(m(), ix, ds2_p, ix + 1, -p * ds2_p2, 5);
      row_add2(m(), 4, -p * ds2_p2, ix + 1, p * p * ds2_p3, 5);
    }
  }

  // --- solenoid-quadrupole body ---

  // The gauge shift px += sgn k y, py += sgn k x.
  void sol_gauge(double sgn) {
    const double k = sgn * ks_tot_2;
    orb.vec[1] += k * orb.vec[2];
    orb.vec[3] += k * orb.vec[0];
    if (make_matrix) {
      row_add(m(), 1, k, 2);
      row_add(m(), 3, k, 0);
    }
  }

  // x motion in the gauge where px is kinetic.
  void bsq_drift1() {
    sol_gauge(1);
    drift_plane(0);
    sol_gauge(-1);
  }

  // y motion in the gauge where py is kinetic.
  void bsq_drift2() {
    sol_gauge(-1);
    drift_plane(2);
    sol_gauge(1);
  }

  void sol_quad_body() {
    const auto& val = ele.value;
    double k1c = 0, k1s = 0, gc = 0, gs = 0, xq = 0, yq = 0;
    switch (ele.key) {
      case quadrupole:
        k1c = charge_dir * val[k1];
        break;
      case solenoid:
        break;
      case sol_quad:
        k1c = charge_dir * val[k1];
        break;
      default:  // bend_sol_quad
        k1c = charge_dir * val[k1] * std::cos(2 * val[quad_tilt]);
        k1s = charge_dir * val[k1] * std::sin(2 * val[quad_tilt]);
        gc = charge_dir * val[g] * std::cos(val[bend_tilt]);
        gs = charge_dir * val[g] * std::sin(val[bend_tilt]);
        xq = val[x_quad];
        yq = val[y_quad];
        break;
    }

    hard_multipole_edge_kick(ele, param, entering_edge, orb, mat6, make_matrix);
    soft_quadrupole_edge_kick(ele, param, entering_edge, orb, mat6, make_matrix);

    auto& v = orb.vec;
    for (int i = 0; i < n_step; ++i) {
      s_pos += orb.direction * ds2;
      ks_tot_2 = ks_half_here();
      bsq_drift1();
      bsq_drift2();

      g_x = (xq - v[0]) * k1c - gc - v[2] * k1s;
      g_y = (v[2] - yq) * k1c - gs - v[0] * k1s;
      v[1] += g_x * ds;
      v[3] += g_y * ds;
      if (make_matrix) {
        row_add2(m(), 1, -k1c * ds, 0, -k1s * ds, 2);
        row_add2(m(), 3, -k1s * ds, 0, k1c * ds, 2);
      }
      radiation_kick();

      bsq_drift2();
      bsq_drift1();
      s_pos += orb.direction * ds2;
      ks_tot_2 = ks_half_here();
      if (track) save_this_track_pt();
      kicks_between_steps(i);
    }

    soft_quadrupole_edge_kick(ele, param, leaving_edge, orb, mat6, make_matrix);
    hard_multipole_edge_kick(ele, param, leaving_edge, orb, mat6, make_matrix);
  }

  void field_free_body() {
    for (int i = 0; i < n_step; ++i) {
      s_pos += orb.direction * ds2;
      radiation_kick();
      s_pos += orb.direction * ds2;
      if (track) save_this_track_pt();
      kicks_between_steps(i);
    }
  }

  // --- Cartesian-map wiggler body ---

  double ax() const {
    double sum = 0;
    for (int i = 0; i < n_term; ++i) {
      const wig_term_work_struct& w = wt[i];
      switch (td[i].family) {
        case family_x: sum += w.coef_ax * w.s_x * w.s_y_ky * w.s_z; break;
        case family_qu: sum += w.coef_ax * w.s_x * w.c_y * w.s_z_kz; break;
        case family_sq: sum += w.coef_ax * w.c_x * w.s_y * w.s_z_kz; break;
        default: break;
      }
    }
    return sum;
  }

  double ay() const {
    double sum = 0;
    for (int i = 0; i < n_term; ++i) {
      const wig_term_work_struct& w = wt[i];
      switch (td[i].family) {
        case family_y: sum += w.coef_ay * w.s_x_kx * w.s_y * w.s_z; break;
        case family_qu: sum += w.coef_ay * w.c_x * w.s_y * w.s_z_kz; break;
        case family_sq: sum += w.coef_ay * w.s_x * w.c_y * w.s_z_kz; break;
        default: break;
      }
    }
    return sum;
  }

  // (da_x/dx, da_x/dy) and (da_y/dx, da_y/dy) at the current terms.
  std::array<double, 2> grad_ax() const {
    double dx = 0, dy = 0;
    for (int i = 0; i < n_term; ++i) {
      const wig_term_work_struct& w = wt[i];
      const wig_term_data& t = td[i];
      const double c = w.coef_ax;
      switch (t.family) {
        case family_x:
          dx += c * t.kx * w.c_x * w.s_y_ky * w.s_z;
          dy += c * w.s_x * w.c_y * w.s_z;
          break;
        case family_qu:
          dx += c * t.kx * w.c_x * w.c_y * w.s_z_kz;
          dy += c * w.y_type * t.ky * w.s_x * w.s_y * w.s_z_kz;
          break;
        case family_sq:
          dx += c * w.x_type * t.kx * w.s_x * w.s_y * w.s_z_kz;
          dy += c * t.ky * w.c_x * w.c_y * w.s_z_kz;
          break;
        default:
          break;
      }
    }
    return {dx, dy};
  }

  std::array<double, 2> grad_ay() const {
    double dx = 0, dy = 0;
    for (int i = 0; i < n_term; ++i) {
      const wig_term_work_struct& w = wt[i];
      const wig_term_data& t = td[i];
      const double c = w.coef_ay;
      switch (t.family) {
        case family_y:
          dx += c * w.c_x * w.s_y * w.s_z;
          dy += c * t.ky * w.s_x_kx * w.c_y * w.s_z;
          break;
        case family_qu:
          dx += c * w.x_type * t.kx * w.s_x * w.s_y * w.s_z_kz;
          dy += c * t.ky * w.c_x * w.c_y * w.s_z_kz;
          break;
        case family_sq:
          dx += c * t.kx * w.c_x * w.c_y * w.s_z_kz;
          dy += c * w.y_type * t.ky * w.s_x * w.s_y * w.s_z_kz;
          break;
        default:
          break;
      }
    }
    return {dx, dy};
  }

  // Kinetic to canonical momenta (sign 1) or back (-1) at a face.
  void change_gauge(double sign) {
    const double a_x0 = ax(), a_y0 = ay();
    if (make_matrix) {
      const std::array<double, 2> gx = grad_ax(), gy = grad_ay();
      row_add2(m(), 1, sign * gx[0], 0, sign * gx[1], 2);
      row_add2(m(), 3, sign * gy[0], 0, sign * gy[1], 2);
    }
    orb.vec[1] += sign * a_x0;
    orb.vec[3] += sign * a_y0;
  }

  // Marks the particle lost beyond the aperture in plane ix (0 or 2).
  void overflow(int ix) {
    sim_utils::out_io(sim_utils::s_warn, r_name,
                      {"FLOATING OVERFLOW IN TRACKING:" + fixed_width(ele.name, 40), "PARTICLE WILL BE TAGGED AS LOST."});
    double& c = orb.vec[ix];
    c = (c >= 0 ? 2 : -2) * kesp_com.max_aperture_limit;
    if (ix == 0) {
      orb.state = c > 0 ? lost_pos_x_aperture : lost_neg_x_aperture;
    } else {
      orb.state = c > 0 ? lost_pos_y_aperture : lost_neg_y_aperture;
    }
  }

  // One plane's functions of every term at the particle; false (particle
  // lost) on a hyperbolic overflow, leaving the later terms as they were.
  // The integrals switch to their third-order series for a small k*(u - r0)
  // so that nearly equal cosines are never subtracted.
  bool update_plane_terms(bool x_plane) {
    const double u = x_plane ? orb.vec[0] - cart_map->r0[0] : orb.vec[2] - cart_map->r0[1];
    for (int i = 0; i < n_term; ++i) {
      wig_term_work_struct& w = wt[i];
      const wig_term_data& t = td[i];
      const int type = x_plane ? w.x_type : w.y_type;
      const double k = x_plane ? t.kx : t.ky;
      const double u0 = x_plane ? t.x0 : t.y0;
      const double cd = x_plane ? t.c_dx : t.c_dy;
      const double sd = x_plane ? t.s_dx : t.s_dy;
      const double d = k * u0, f = k * u, gg = d + f;
      const bool small = std::abs(f) < 1e-4;
      const bool sq = t.family == family_sq;
      double c, s, int_s, int_c = 0;
      if (type == -1) {
        c = std::cos(gg);
        s = std::sin(gg);
        int_s = small ? u * (cd * (f / 2 - f * f * f / 24) + sd * (1 - f * f / 6)) : (cd - c) / k;
        if (sq) int_c = small ? u * (cd * (1 - f * f / 6) + sd * (-f / 2 + f * f * f / 24)) : (s - sd) / k;
      } else {
        if (std::abs(gg) > 30 || std::abs(d) > 30) {
          overflow(x_plane ? 0 : 2);
          return false;
        }
        c = std::cosh(gg);
        s = std::sinh(gg);
        int_s = small ? u * (cd * (f / 2 + f * f * f / 24) + sd * (1 + f * f / 6)) : (c - cd) / k;
        if (sq) int_c = small ? u * (cd * (1 + f * f / 6) + sd * (f / 2 + f * f * f / 24)) : (s - sd) / k;
      }
      if (x_plane) {
        w.c_x = c;
        w.s_x = s;
        w.int_s_x = int_s;
        if (sq) w.int_c_x = int_c;
        if (t.family == family_y) w.s_x_kx = std::abs(gg) < 1e-10 ? u0 + u : s / k;
      } else {
        w.c_y = c;
        w.s_y = s;
        w.int_s_y = int_s;
        if (sq) w.int_c_y = int_c;
        if (t.family == family_x) w.s_y_ky = std::abs(gg) < 1e-10 ? u0 + u : s / k;
      }
    }
    return true;
  }

  bool update_wig_x_terms() { return update_plane_terms(true); }
  bool update_wig_y_terms() { return update_plane_terms(false); }

  void update_wig_s_terms() {
    const double len = ele.value[l];
    double anchor = 0;
    if (cart_map->ele_anchor_pt == anchor_center) anchor = len / 2;
    if (cart_map->ele_anchor_pt == anchor_end) anchor = len;
    double z = s_pos - cart_map->r0[2] - anchor + dz_offset;
    if (ele.orientation == -1) z = len - z;
    for (int i = 0; i < n_term; ++i) {
      wig_term_work_struct& w = wt[i];
      const wig_term_data& t = td[i];
      const double phi = t.kz * z + t.phi_z;
      w.c_z = std::cos(phi);
      w.s_z = std::sin(phi);
      if (t.family == family_qu || t.family == family_sq) {
        if (std::abs(phi) >= 1e-5) {
          w.s_z_kz = w.s_z / t.kz;
        } else {
          w.s_z_kz = t.kz == 0 ? z : t.phi_z / t.kz + z;
        }
      }
    }
  }

  // exp(sign :integral of a_x dx:) at the current terms.
  void apply_wig_exp_int_ax(double sign) {
    a_x = ax();
    double dpy = 0, dyy = 0;
    for (int i = 0; i < n_term; ++i) {
      const wig_term_work_struct& w = wt[i];
      const wig_term_data& t = td[i];
      const double c = w.coef_ax;
      switch (t.family) {
        case family_x:
          dpy += c * w.int_s_x * w.c_y * w.s_z;
          if (make_matrix) dyy += c * w.y_type * t.ky * w.int_s_x * w.s_y * w.s_z;
          break;
        case family_qu:
          dpy += c * w.int_s_x * w.y_type * t.ky * w.s_y * w.s_z_kz;
          if (make_matrix) dyy += c * w.y_type * t.ky * t.ky * w.int_s_x * w.c_y * w.s_z_kz;
          break;
        case family_sq:
          dpy += c * w.int_c_x * t.ky * w.c_y * w.s_z_kz;
          if (make_matrix) dyy += c * w.y_type * t.ky * t.ky * w.int_c_x * w.s_y * w.s_z_kz;
          break;
        default:
          break;
      }
    }
    orb.vec[1] += sign * a_x;
    orb.vec[3] += sign * dpy;
    if (make_matrix) {
      const auto [dx, dy] = grad_ax();
      row_add2(m(), 1, sign * dx, 0, sign * dy, 2);
      row_add2(m(), 3, sign * dy, 0, sign * dyy, 2);
    }
  }

  // exp(sign :integral of a_y dy:), the mirror of the above.
  void apply_wig_exp_int_ay(double sign) {
    a_y = ay();
    double dpx = 0, dxx = 0;
    for (int i = 0; i < n_term; ++i) {
      const wig_term_work_struct& w = wt[i];
      const wig_term_data& t = td[i];
      const double c = w.coef_ay;
      switch (t.family) {
        case family_y:
          dpx += c * w.c_x * w.int_s_y * w.s_z;
          if (make_matrix) dxx += c * w.x_type * t.kx * w.s_x * w.int_s_y * w.s_z;
          break;
        case family_qu:
          dpx += c * w.x_type * t.kx * w.s_x * w.int_s_y * w.s_z_kz;
          if (make_matrix) dxx += c * w.x_type * t.kx * t.kx * w.c_x * w.int_s_y * w.s_z_kz;
          break;
        case family_sq:
          dpx += c * t.kx * w.c_x * w.int_c_y * w.s_z_kz;
          if (make_matrix) dxx += c * w.x_type * t.kx * t.kx * w.s_x * w.int_c_y * w.s_z_kz;
          break;
        default:
          break;
      }
    }
    orb.vec[3] += sign * a_y;
    orb.vec[1] += sign * dpx;
    if (make_matrix) {
      const auto [dx, dy] = grad_ay();
      row_add2(m(), 3, sign * dx, 0, sign * dy, 2);
      row_add2(m(), 1, sign * dxx, 0, sign * dx, 2);
    }
  }

  void apply_p_x() { drift_plane(0); }
  void apply_p_y() { drift_plane(2); }

  // The a_z kick over ds at the current terms.
  void apply_az_kick() {
    double gx = 0, gy = 0, dxx = 0, dxy = 0, dyy = 0;
    for (int i = 0; i < n_term; ++i) {
      const wig_term_work_struct& w = wt[i];
      const wig_term_data& t = td[i];
      const double c = w.coef_az;
      if (t.family == family_y) {
        gx += c * w.c_x * w.c_y * w.c_z;
        gy += c * w.s_x_kx * w.y_type * t.ky * w.s_y * w.c_z;
        if (make_matrix) {
          dxx += c * w.x_type * t.kx * w.s_x * w.c_y * w.c_z;
          dxy += c * w.y_type * t.ky * w.c_x * w.s_y * w.c_z;
          dyy += c * w.y_type * t.ky * t.ky * w.s_x_kx * w.c_y * w.c_z;
        }
      } else if (t.family == family_x) {
        gx += c * w.x_type * t.kx * w.s_x * w.s_y_ky * w.c_z;
        gy += c * w.c_x * w.c_y * w.c_z;
        if (make_matrix) {
          dxx += c * w.x_type * t.kx * t.kx * w.c_x * w.s_y_ky * w.c_z;
          dxy += c * w.x_type * t.kx * w.s_x * w.c_y * w.c_z;
          dyy += c * w.y_type * t.ky * w.c_x * w.s_y * w.c_z;
        }
      }
    }
    g_x = gx;
    g_y = gy;
    orb.vec[1] += g_x * ds;
    orb.vec[3] += g_y * ds;
    radiation_kick();
    if (make_matrix) {
      row_add2(m(), 1, ds * dxx, 0, ds * dxy, 2);
      row_add2(m(), 3, ds * dxy, 0, ds * dyy, 2);
    }
  }

  // Coefficients of every term from its family and form; false (after a
  // level-8 message) for a code outside the tables or a coefficient that
  // would divide by a zero wave number.
  bool set_wig_coefs(const cartesian_map_term_struct& rec, const ele_struct& field_ele) {
    const double scale = field_ele.value[polarity] * c_light * sim_utils::charge_of(start.species) / ele.value[p0c];
    for (int i = 0; i < n_term; ++i) {
      const cartesian_map_term1_struct& t = rec.term(rec.term.lb + i);
      wig_term_work_struct& w = wt[i];
      wig_term_data& d = td[i];
      w = wig_term_work_struct{};
      d = wig_term_data{t.kx, t.ky, t.kz, t.x0, t.y0, t.phi_z, 0, 0, 0, 0, t.family};

      const double c = t.coef * scale;
      const double kx = t.kx, ky = t.ky, kz = t.kz;
      double divisor = 1;
      if (t.family < family_y || t.family > family_sq || t.form < hyper_y || t.form > hyper_x) {
        refuse(ele, "HAS A CARTESIAN MAP TERM OF UNKNOWN FAMILY OR FORM.");
        return false;
      }
      w.x_type = t.form == hyper_y ? -1 : 1;
      w.y_type = t.form == hyper_x ? -1 : 1;
      switch (t.form) {
        case hyper_y: divisor = ky; break;
        case hyper_xy: divisor = kz; break;
        default: divisor = kx; break;
      }
      // A longitudinal phase of its own needs kz to give s_z/kz a value.
      const bool z_phase_undefined =
          (t.family == family_qu || t.family == family_sq) && kz == 0 && std::abs(t.phi_z) >= 1e-5;
      if (divisor == 0 || z_phase_undefined) {
        refuse(ele, "HAS A CARTESIAN MAP TERM THAT DIVIDES BY A ZERO WAVE NUMBER.");
        return false;
      }

      switch (t.family) {
        case family_y:
          switch (t.form) {
            case hyper_y: w.coef_ay = -c * kz / ky; w.coef_az = -od * c; break;
            case hyper_xy: w.coef_ay = -c; w.coef_az = -od * c * ky / kz; break;
            default: w.coef_ay = -c * kz / kx; w.coef_az = -od * c * ky / kx; break;
          }
          break;
        case family_x:
          switch (t.form) {
            case hyper_y: w.coef_ax = c * kz / ky; w.coef_az = od * c * kx / ky; break;
            case hyper_xy: w.coef_ax = c; w.coef_az = od * c * kx / kz; break;
            default: w.coef_ax = c * kz / kx; w.coef_az = od * c; break;
          }
          break;
        case family_qu:
          switch (t.form) {
            case hyper_y: w.coef_ax = c; w.coef_ay = -c * kx / ky; break;
            case hyper_xy: w.coef_ax = c * ky / kz; w.coef_ay = -c * kx / kz; break;
            default: w.coef_ax = c * ky / kx; w.coef_ay = -c; break;
          }
          break;
        default:  // family_sq
          switch (t.form) {
            case hyper_y: w.coef_ax = c; w.coef_ay = c * kx / ky; break;
            case hyper_xy: w.coef_ax = c * ky / kz; w.coef_ay = -c * kx / kz; break;
            default: w.coef_ax = c * ky / kx; w.coef_ay = c; break;
          }
          break;
      }

      const double dx = kx * t.x0, dy = ky * t.y0;
      if (w.x_type == -1) {
        d.c_dx = std::cos(dx);
        d.s_dx = std::sin(dx);
      } else if (std::abs(dx) <= 30) {  // beyond, the first update reports the overflow
        d.c_dx = std::cosh(dx);
        d.s_dx = std::sinh(dx);
      }
      if (w.y_type == -1) {
        d.c_dy = std::cos(dy);
        d.s_dy = std::sin(dy);
      } else if (std::abs(dy) <= 30) {
        d.c_dy = std::cosh(dy);
        d.s_dy = std::sinh(dy);
      }
    }
    return true;
  }

  // False when the call must return at once (a refused map or a particle
  // lost to an overflow), skipping the exit sequence.
  bool wiggler_body() {
    ele_struct* field_ele = pointer_to_field_ele(ele, 1, &dz_offset);
    if (!field_ele) {
      field_ele = &ele;
      dz_offset = 0;
    }

    const int n_map = field_ele->cartesian_map.allocated ? field_ele->cartesian_map.size() : 0;
    if (n_map >= 2) {
      refuse(ele, "HAS MULTIPLE CARTESIAN MAPS. SYMP_LIE_VOK CAN ONLY HANDLE ONE.");
      return false;
    }
    // A Wiggler without a map of its own is tracked through its model's map,
    // built for this call only.
    cartesian_map_term_struct own_terms;
    cartesian_map_struct own_map;
    if (n_map == 1) {
      cart_map = &field_ele->cartesian_map(field_ele->cartesian_map.lb);
      if (cart_map->field_type != magnetic) {
        refuse(ele, "HAS A CARTESIAN MAP THAT IS NOT MAGNETIC. SYMP_LIE_VOK CAN NOT HANDLE THIS.");
        return false;
      }
    } else {
      own_map.ptr.reset(&own_terms);
      create_wiggler_cartesian_map(*field_ele, own_map);
      cart_map = &own_map;
    }

    static const cartesian_map_term_struct no_terms{};
    const cartesian_map_term_struct& rec = cart_map->ptr ? *cart_map->ptr : no_terms;
    n_term = rec.term.allocated ? rec.term.size() : 0;
    work_storage& w = work();
    if (static_cast<int>(w.wt.size()) < n_term) {
      w.wt.resize(static_cast<std::size_t>(n_term));
      w.td.resize(static_cast<std::size_t>(n_term));
    }
    wt = w.wt.data();
    td = w.td.data();

    const bool ok = wiggler_steps(rec, *field_ele, n_map == 0);
    cart_map = nullptr;  // own_map ends here
    return ok;
  }

  // A model wiggler's field is the model's, which ends at the faces with no
  // fringe: the particle keeps its kinetic momenta across them. Its map's
  // potential need not vanish there (off the axes at a helical model's
  // faces, or a planar model's of odd n_pole).
  bool wiggler_steps(const cartesian_map_term_struct& rec, const ele_struct& field_ele, bool model) {
    if (!set_wig_coefs(rec, field_ele)) return false;
    if (!update_wig_y_terms()) return false;
    if (!update_wig_x_terms()) return false;
    update_wig_s_terms();

    const bool kinetic = model || kesp_com.convert_to_kinetic_momentum;
    if (kinetic) change_gauge(1);
    if (track) save_this_track_pt();

    for (int i = 0; i < n_step; ++i) {
      s_pos += orb.direction * ds2;
      update_wig_s_terms();

      apply_wig_exp_int_ax(-1);
      apply_p_x();
      if (!update_wig_x_terms()) return false;
      apply_wig_exp_int_ax(1);

      apply_wig_exp_int_ay(-1);
      apply_p_y();
      if (!update_wig_y_terms()) return false;
      apply_wig_exp_int_ay(1);

      apply_az_kick();

      apply_wig_exp_int_ay(-1);
      apply_p_y();
      if (!update_wig_y_terms()) return false;
      apply_wig_exp_int_ay(1);

      apply_wig_exp_int_ax(-1);
      apply_p_x();
      if (!update_wig_x_terms()) return false;
      apply_wig_exp_int_ax(1);

      s_pos += orb.direction * ds2;
      update_wig_s_terms();
      if (track) save_this_track_pt();
      // Between the steps px and py are canonical: the wiggling orbit's
      // mechanical momentum is theirs less the map's potential.
      canonical_vector_potential a_can;
      if (n_elec >= 0) a_can = {{ax(), ay()}, grad_ax(), grad_ay()};
      kicks_between_steps(i, &a_can);
    }

    if (kinetic) change_gauge(-1);
    return true;
  }
};

}  // namespace

void symp_lie_kesp_k(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                     coord_struct& end_orb, track_struct* track, mat6_t* mat6, bool make_matrix, bool offset_ele) {
  // start_orb and end_orb may be one record: the copy comes first.
  const coord_struct start = start_orb;
  end_orb = start;
  make_matrix = make_matrix && mat6 != nullptr;
  symp_step st{ele, param, end_orb, start, track, mat6, make_matrix};
  coord_struct& orb = end_orb;
  const double len = ele.value[l];

  if (orb.direction == 1) {
    orb.s = ele.s_start;
    st.s_pos = 0;
  } else {
    orb.s = ele.s;
    st.s_pos = len;
  }

  st.rel_p = 1 + orb.vec[5];
  if (make_matrix) sim_utils::mat_make_unit(sim_utils::mview(*mat6));

  st.rel_q = rel_tracking_charge_to_mass(orb, param);
  st.od = ele.orientation * orb.direction;
  st.charge_dir = st.od * st.rel_q;

  work_storage& w = work();
  multipole_ele_to_ab(ele, false, st.n_mag, w.an, w.bn, magnetic_pole, include_kicks_except_k1);
  multipole_ele_to_ab(ele, false, st.n_elec, w.an_elec, w.bn_elec, electric_pole, no_kicks);
  st.mp = &w;

  // The steering kicks are in the multipole kicks above, not in the frame change.
  if (offset_ele) offset_particle(ele, param, true, orb, true, false, true, std::nullopt, nullptr, false, mat6, make_matrix);

  compute_even_steps(ele.value[ds_step], len, kesp_com.default_ds_step, st.ds, st.n_step);
  // The electric multipoles' kicks change the energy as their potential
  // does; the faces step onto it and off it, or a static field would not
  // give the energy back.
  electric_multipole_potential_step(orb, ele, param, entering_edge, true, mat6, make_matrix);
  if (st.n_mag >= 0)
    st.staircase = dipole_kick_staircase(w.an[0], w.bn[0], param.particle, ele, orb, 1.0 / st.n_step, st.ds);
  st.multipole_kicks(0.5 / st.n_step);
  st.ds2 = st.ds / 2;
  if (st.n_elec >= 0) st.rel_p = 1 + orb.vec[5];
  st.set_drift_momentum();

  st.radiation_on = kesp_com.radiation_damping_on || kesp_com.radiation_fluctuations_on;
  if (st.radiation_on) {
    const double m = sim_utils::mass_of(param.particle);
    const double gamma = ele.value[e_tot] / m;
    if (kesp_com.radiation_damping_on) st.rad_damp = 2.879928832e-09 * st.ds * gamma * gamma * gamma / (3 * m);
    if (kesp_com.radiation_fluctuations_on)
      st.rad_fluct = std::sqrt(3.759490679963862e-16 * st.ds * std::pow(gamma, 5)) / m;
  }

  switch (ele.key) {
    case quadrupole:
    case sol_quad:
    case solenoid:
    case bend_sol_quad:
      st.sol_quad_body();
      break;
    case wiggler:
    case undulator:
      if (!st.wiggler_body()) return;
      break;
    case rfcavity:
    case lcavity:
      st.field_free_body();
      break;
    default:
      sim_utils::out_io(sim_utils::s_fatal, r_name,
                        {"TRACKING NOT YET IMPLEMENTED FOR: " + fixed_width(key_name[static_cast<std::size_t>(ele.key)], 20),
                         "FOR ELEMENT: " + fixed_width(ele.name, 40)});
      break;
  }

  st.multipole_kicks(0.5 / st.n_step);
  if (st.staircase != 0) add_staircase_path(orb, st.staircase, mat6, make_matrix);
  electric_multipole_potential_step(orb, ele, param, leaving_edge, true, mat6, make_matrix);
  if (offset_ele)
    offset_particle(ele, param, false, orb, true, false, true, std::nullopt, nullptr, false, mat6, make_matrix);

  auto& v = orb.vec;
  const double dt_ref = ele.value[delta_ref_time];
  v[4] = v[4] - len + dt_ref * c_light * orb.beta;
  orb.t = start.t + dt_ref + (start.vec[4] - v[4]) / (c_light * orb.beta);

  if (make_matrix) {
    mat6_t& m6 = *mat6;
    const double mc2 = sim_utils::mass_of(param.particle);
    const double r = mc2 / ele.value[p0c];
    const double b = orb.beta / (1 + v[5]);
    m6[4][5] += c_light * r * r * b * b * b * dt_ref;
    for (int k = 0; k < 5; ++k) {
      double sum = 0;
      for (int j = 0; j < 6; ++j) sum += m6[k][j] * start.vec[j];
      ele.vec0[static_cast<std::size_t>(k)] = v[k] - sum;
    }
    ele.vec0[5] = 0;
  }

  orb.s = orb.direction == 1 ? ele.s : ele.s_start;
  orb.p0c = ele.value[p0c];
}

// The argument list the tracking dispatch was built against.
void symp_lie_kesp_k(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                     coord_struct& end_orb, track_struct* track, mat6_t* mat6, bool make_matrix) {
  symp_lie_kesp_k(ele, param, start_orb, end_orb, track, mat6, make_matrix, true);
}

}  // namespace kesp
