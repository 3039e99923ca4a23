// Standard body of the field-free elements with thin kicks (sextupoles,
// octupoles, kickers, monitors, pipes, ...) and of the electrostatic
// separator, whose steps follow the exact motion in its uniform field.

#include <array>
#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/math/sign_of_mod.hpp"

namespace kesp {

namespace {

struct elsep_field {
  double e = 1;      // field as a kick per metre (1/m)
  double angle = 0;  // direction of the field in the body frame
  double beta0 = 1;
  double mass = 0;  // eV
};

// One step of length ds through the separator's uniform field. Returns false
// when the body must end at once.
bool track_this_elsep(coord_struct& orb, const coord_struct& start, const ele_struct& ele, const elsep_field& f,
                      double ds, mat6_t* mat6, bool make_matrix) {
  using sim_utils::c_light;
  tilt_coords(f.angle, orb.vec, mat6, make_matrix);

  auto& v = orb.vec;
  const double p0c_ele = ele.value[p0c];
  const double e = f.e;
  const double beta = orb.beta;
  const double pz0 = v[5], px0 = v[1], py0 = v[3];
  const double e_rel = (1 + pz0) / beta;
  const double m_rel = f.mass / p0c_ele;

  if (m_rel * m_rel + px0 * px0 + py0 * py0 > e_rel * e_rel) {
    orb = start;
    orb.state = lost_z_aperture;
    return false;
  }

  const double ps = std::sqrt(e_rel * e_rel - m_rel * m_rel - px0 * px0 - py0 * py0);
  const double alpha = ds * e / ps;
  if (std::abs(alpha) > 10) {
    orb.state = lost;
    return false;
  }

  const double ch = std::cosh(alpha) / e;
  double sh, ch1;
  if (std::abs(alpha) < 0.001) {
    const double a2 = alpha * alpha;
    sh = (ds / ps) * (1 + a2 / 6 + a2 * a2 / 120);
    ch1 = alpha * (ds / ps) * (0.5 + a2 / 24 + a2 * a2 / 720);
  } else {
    sh = std::sinh(alpha) / e;
    ch1 = ch - 1 / e;
  }

  const double path = e_rel * sh + px0 * ch1;
  v[0] += e_rel * ch1 + px0 * sh;
  v[1] = e * (px0 * ch + e_rel * sh);
  orb.t += path / c_light;
  v[2] += ds * py0 / ps;
  v[4] += beta * (ds / f.beta0 - path);
  const double z_new = v[4];
  const double dE_dx = e * p0c_ele;
  apply_energy_kick(dE_dx * (e_rel * ch1 + px0 * sh), orb, {0.0, 0.0});

  // The step is a function of the start coordinates: every derivative of
  // E_rel, ps and alpha is taken at the start momentum (dE_rel/dpz = beta,
  // dps/dpz = (1 + pz)/ps), and the closing energy kick scales the whole of
  // z by beta1/beta, the start velocity's derivative term included.
  if (make_matrix) {
    const double pz1 = v[5], beta1 = orb.beta;
    const double p0c_orb = orb.p0c;
    const double a_c = (1 + pz0) / e_rel;
    const double b_c = -alpha * (1 + pz0) / (ps * ps);
    const double p_c = px0 * alpha / (ps * ps);
    const double q_c = py0 * alpha / (ps * ps);
    const double g_c = e_rel * ch + px0 * sh;
    const double h_c = px0 * ch + e_rel * sh;
    const double e0 = (1 + pz0) * p0c_orb / beta;
    const double e1 = (1 + pz1) * p0c_orb / beta1;
    const double w_c = 1 / ((e1 / f.mass) * (e1 / f.mass) * (1 + pz1) * p0c_orb);
    const double v_c = 1 / (e_rel * (e0 / f.mass) * (e0 / f.mass));
    const double k = dE_dx;
    const double ps3 = ps * ps * ps;

    mat6_t km{};
    for (int i = 0; i < 6; ++i) km[i][i] = 1;
    km[0][1] = sh + h_c * p_c;
    km[0][3] = h_c * q_c;
    km[0][5] = ch1 * a_c + h_c * b_c;
    km[1][1] = e * (ch + p_c * g_c);
    km[1][3] = e * q_c * g_c;
    km[1][5] = e * (sh * a_c + b_c * g_c);
    km[2][1] = ds * px0 * py0 / ps3;
    km[2][3] = ds * (1 / ps + py0 * py0 / ps3);
    km[2][5] = -ds * py0 * (1 + pz0) / ps3;
    km[4][1] = z_new * km[0][1] * w_c * k / beta - beta1 * (ch1 + p_c * g_c);
    km[4][3] = z_new * km[0][3] * w_c * k / beta - beta1 * q_c * g_c;
    km[4][4] = beta1 / beta;
    km[4][5] = -beta1 * (sh * a_c + b_c * g_c) - z_new * v_c * beta1 / (beta * beta) +
               beta1 / beta * v_c * (ds / f.beta0 - path) + z_new * w_c * (p0c_orb * beta + k * km[0][5]) / beta;
    km[5][1] = k * km[0][1] / (p0c_orb * beta1);
    km[5][3] = k * km[0][3] / (p0c_orb * beta1);
    km[5][5] = (k * km[0][5] + beta * p0c_orb) / (p0c_orb * beta1);

    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      std::array<double, 6> col;
      for (int i = 0; i < 6; ++i) {
        double s = 0;
        for (int n = 0; n < 6; ++n) s += km[i][n] * m[n][j];
        col[i] = s;
      }
      for (int i = 0; i < 6; ++i) m[i][j] = col[i];
    }
  }

  tilt_coords(-f.angle, orb.vec, mat6, make_matrix);
  return orb.state == alive;
}

}  // namespace

void track_a_thick_multipole(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                             bool make_matrix) {
  const thick_multipoles mp(ele, include_kicks_all);

  double kick = 0;
  elsep_field f;
  if (ele.key == elseparator) {
    const double q_s = std::abs(rel_tracking_charge_to_mass(orb, param)) *
                       sim_utils::sign_of_int(sim_utils::charge_of(orb.species));
    const double h = ele.value[hkick] * q_s, v = ele.value[vkick] * q_s;
    kick = std::sqrt(h * h + v * v);
    f.angle = std::atan2(v, h);
    f.e = ele.value[l] != 0 ? kick / ele.value[l] : 1;
    f.beta0 = ele.value[p0c] / ele.value[e_tot];
    f.mass = sim_utils::mass_of(orb.species);
  }

  // Its own gradient multipoles kicked between drifts are a scheme of second
  // order.
  const int n_step = thick_element_n_step(ele, mp.any() || kick != 0, own_gradient(ele) != 0);
  const bool separator = kick != 0;

  auto step = [&](coord_struct& p, const coord_struct& start, int, double ds) {
    if (separator) return track_this_elsep(p, start, ele, f, ds, mat6, make_matrix);
    track_a_drift(p, ele, ds, mat6, make_matrix);
    return true;
  };
  // The amplitude is read only when there are kicks to scale.
  auto amp = [&](const coord_struct& p, int i) {
    return ac_kicker_amp(ele, particle_rf_time(p, ele, true, i * (ele.value[l] / n_step)));
  };

  track_thick_element(orb, ele, param, mp, n_step, mat6, make_matrix, step, amp);
}

}  // namespace kesp
