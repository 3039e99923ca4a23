#include "kesp/code/attribute_bookkeeper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <string>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/multipole_ele_to.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/type_ele.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/interface/check_bend.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/super_recipes_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using sim_utils::c_light;
using value_array = std::array<double, num_ele_attrib + 1>;

constexpr double beam_beam_constant = 1.439964416e-9;  // eV m
// The single-precision 0.01 that stands in for an unset reference radius.
constexpr double r0_default = static_cast<double>(0.01f);

constexpr std::size_t ix(int slot) { return static_cast<std::size_t>(slot); }

// Rounds halves away from zero; kept in floating point so that a huge step
// count cannot overflow an integer.
double nint(double x) { return x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5); }

bool is_orientation_slot(int i) {
  return i == tilt || (i >= x_pitch && i <= z_offset) || (i >= x_pitch_tot && i <= tilt_tot);
}

bool in_v_mask(int i) { return !is_orientation_slot(i) && !(i >= x1_limit && i <= y2_limit); }

// Whether the key carries the attribute of this name in that slot.
bool key_has(int key, int slot, std::string_view name) { return attribute_name1(key, slot) == name; }

bool has_taylor_map(const ele_struct& ele) { return ele.taylor[0].term.allocated; }

// One normalised strength and the field it follows from.
struct strength_field_pair {
  int strength;
  int field;
};

// The pairs of every key that converts between field and strength.
std::span<const strength_field_pair> field_pairs(int key) {
  static constexpr strength_field_pair sbend_pairs[] = {
      {g, b_field}, {g_err, b_field_err}, {k1, b1_gradient}, {k2, b2_gradient}};
  static constexpr strength_field_pair quad_pairs[] = {{k1, b1_gradient}};
  static constexpr strength_field_pair sext_pairs[] = {{k2, b2_gradient}};
  static constexpr strength_field_pair oct_pairs[] = {{k3, b3_gradient}};
  static constexpr strength_field_pair sol_quad_pairs[] = {{ks, bs_field}, {k1, b1_gradient}};
  static constexpr strength_field_pair sol_pairs[] = {{ks, bs_field}};
  static constexpr strength_field_pair kicker_pairs[] = {{kick, bl_kick}};
  static constexpr strength_field_pair bsq_pairs[] = {{g, b_field}, {k1, b1_gradient}, {ks, bs_field}};
  switch (key) {
    case sbend: return sbend_pairs;
    case quadrupole: return quad_pairs;
    case sextupole: return sext_pairs;
    case octupole: return oct_pairs;
    case sol_quad: return sol_quad_pairs;
    case solenoid:
    case sad_mult: return sol_pairs;
    case hkicker:
    case vkicker: return kicker_pairs;
    case bend_sol_quad: return bsq_pairs;
    default: return {};
  }
}

void convert_field_and_strength(ele_struct& ele, int species) {
  value_array& v = ele.value;
  const double q = sim_utils::charge_of(species);
  const bool hkicks = has_hkick_attributes[ix(ele.key)] && ele.key != elseparator;

  if (ele.field_master) {
    const double f = v[p0c] == 0 ? 0 : q * c_light / v[p0c];
    for (const strength_field_pair& p : field_pairs(ele.key)) v[ix(p.strength)] = f * v[ix(p.field)];
    if (hkicks) {
      v[hkick] = f * v[bl_hkick];
      v[vkick] = f * v[bl_vkick];
    }
  } else {
    const double gf = q == 0 ? 0 : v[p0c] / (q * c_light);
    for (const strength_field_pair& p : field_pairs(ele.key)) v[ix(p.field)] = gf * v[ix(p.strength)];
    if (hkicks) {
      v[bl_hkick] = gf * v[hkick];
      v[bl_vkick] = gf * v[vkick];
    }
  }
}

// What an electric field turns into an integrated strength, as a magnetic
// multipole is one: q E / (p v) per metre, times the length.
double electric_strength_factor(const ele_struct& ele) {
  const value_array& v = ele.value;
  if (!(v[p0c] > 0)) return 0;
  const double e = v[e_tot] > 0 ? v[e_tot] : v[p0c];
  return std::abs(v[l]) * e / (v[p0c] * v[p0c]);
}

}  // namespace

// A piece of an element (a super or slice slave) holds no multipoles of its
// own but kicks its lords': the step rules count them as the whole's, or the
// pieces stepped as if there were none (the halves of a 0.5 m quadrupole of
// k1 0.4 with b1 0.05 1.3e-7 rad off the whole at 3 mm).
namespace {
bool steps_magnetic_multipoles(const ele_struct& ele) {
  return ele.a_pole || ele.slave_status == super_slave || ele.slave_status == slice_slave;
}
}  // namespace

bool kicks_inside_solenoid(const ele_struct& ele) {
  const value_array& v = ele.value;
  if ((ele.key != solenoid && ele.key != sol_quad) || v[l] == 0 || v[ks] == 0) return false;
  if (v[hkick] != 0 || v[vkick] != 0) return true;
  for (int pole : {magnetic_pole, electric_pole}) {
    if (pole == magnetic_pole ? !steps_magnetic_multipoles(ele) : !may_have_electric_multipoles(ele)) continue;
    multipole_array_t a{}, b{};
    int ix_max = -1;
    multipole_ele_to_ab(ele, false, ix_max, a, b, pole);
    for (int i = 0; i <= ix_max; ++i)
      if (a[ix(i)] != 0 || b[ix(i)] != 0) return true;
  }
  return false;
}

double own_gradient(const ele_struct& ele) {
  if (ele.value[l] == 0) return 0;
  double k = 0;
  multipole_array_t a{}, b{};
  int ix_max = -1;
  if (steps_magnetic_multipoles(ele)) {
    multipole_ele_to_ab(ele, false, ix_max, a, b);
    k += std::hypot(a[1], b[1]);
  }
  if (may_have_electric_multipoles(ele)) {
    multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
    k += std::hypot(a[1], b[1]) * electric_strength_factor(ele);
  }
  return k / std::abs(ele.value[l]);
}

namespace {

// The gradient kicked between the steps of an element's body: a bend's k1
// and its own multipoles'.
double kicked_gradient(const ele_struct& ele) {
  return (ele.key == sbend ? std::abs(ele.value[k1]) : 0) + own_gradient(ele);
}

// The gradient (per rigidity) the steps must resolve, of every order of the
// body's field it kicks, a bend's own and the multipoles', magnetic and
// electric, met at a distance `reach` from its axis; and the field of the
// dipole order no kind's curvature holds (a0 and b0 of the multipoles,
// magnetic) in `dipole`. Beyond the gradient an order n counts as the
// curvature of its field across the orbit times the reach, n (n - 1) |b_n|
// r^(n-1) / l: the sextupole's gradient there, and more for the higher
// orders, whose field along an orbit off their axis varies the faster (an
// octupole counted by its gradient alone was 1.9e-8 m off rk8pd on a chord
// where a sextupole of that gradient was 4e-9).
double gradient_at_reach(const ele_struct& ele, double reach, double& dipole) {
  const value_array& v = ele.value;
  dipole = 0;
  // A bend kicks its own k1 and k2; a quadrupole's body holds its k1.
  double k = ele.key == sbend ? std::abs(v[k1]) + std::abs(v[k2]) * reach : 0;
  const double len = std::abs(v[l]);
  // Order n: B_y + i B_x = (b_n + i a_n) (x + i y)^n / l.
  const auto orders = [&](const multipole_array_t& a, const multipole_array_t& b, int ix_max, double f) {
    for (int n = 1; n <= ix_max; ++n) {
      const double c = std::hypot(a[ix(n)], b[ix(n)]);
      if (c != 0) k += n * std::max(1, n - 1) * c * std::pow(reach, n - 1) * f / len;
    }
  };
  if (steps_magnetic_multipoles(ele)) {
    multipole_array_t a{}, b{};
    int ix_max = -1;
    multipole_ele_to_ab(ele, false, ix_max, a, b);
    orders(a, b, ix_max, 1);
    if (ix_max >= 0) dipole = std::hypot(a[0], b[0]) / len;
  }
  if (may_have_electric_multipoles(ele)) {
    multipole_array_t a{}, b{};
    int ix_max = -1;
    multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
    orders(a, b, ix_max, electric_strength_factor(ele));
  }
  return k;
}

// How far from the axis its multipoles are centred on the body's field is
// met, beyond what the particle's own offset gives (which the rule's least
// count holds, |k2| r0): where the Taylor library lays a bend straight (on
// its chord or as a true rbend), the design orbit runs up to its sagitta off
// that axis, and every order of the field is a gradient and a dipole of its
// own along it; the particle's offset, the rule's aperture r0, adds to it.
// Nothing where the design orbit is the axis.
double field_reach(const ele_struct& ele, bool library_body) {
  const value_array& v = ele.value;
  if (!library_body || ele.key != sbend || std::lround(v[vok_field_geometry]) == sector || v[g] == 0) return 0;
  const double r0 = v[r0_mag] == 0 ? r0_default : std::abs(v[r0_mag]);
  return r0 + (1 - std::cos(v[g] * v[l] / 2)) / std::abs(v[g]);
}

// The curvature of an element's electric dipole order, a field per metre.
double electric_dipole_curvature(const ele_struct& ele) {
  if (!may_have_electric_multipoles(ele)) return 0;
  multipole_array_t a{}, b{};
  int ix_max = -1;
  multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
  return (std::abs(a[0]) + std::abs(b[0])) * electric_strength_factor(ele) / std::abs(ele.value[l]);
}

// The curvature g_est and integrated focusing k_est of the library's bend
// rule for an element of nonzero length; `library_body` when the steps are
// the library's, whose bends may be laid straight.
void step_estimates(const ele_struct& ele, double& k_est, double& g_est, bool library_body = true) {
  const value_array& v = ele.value;
  const double k_kick = std::sqrt(v[hkick] * v[hkick] + v[vkick] * v[vkick]) / v[l];
  const double r0 = v[r0_mag] == 0 ? r0_default : v[r0_mag];
  g_est = k_kick;
  k_est = 0;
  if (ele.key == sbend) {
    g_est = std::max(std::abs(v[g]), std::abs(v[g] + v[g_err])) + k_kick;
    k_est = v[l] * (std::abs(v[k1]) + std::abs(v[k2]) * r0 + g_est * g_est);
  } else if (ele.key == quadrupole) {
    k_est = v[l] * (std::abs(v[k1]) + k_kick * k_kick);
  } else if (ele.key == solenoid || ele.key == sol_quad) {
    k_est = v[l] * (std::abs(v[k1]) + v[ks] * v[ks] / 4 + k_kick * k_kick);
  } else {
    k_est = v[l] * (std::abs(v[k2]) * r0 + k_kick * k_kick);
  }
  if (steps_magnetic_multipoles(ele)) {
    multipole_array_t a{}, b{};
    int ix_max = -1;
    multipole_ele_to_ab(ele, false, ix_max, a, b);
    k_est += std::abs(a[1]) + std::abs(b[1]) + (std::abs(a[2]) + std::abs(b[2])) * r0;
  }
  // Electric multipoles count as the magnetic ones, as strengths: their
  // fields are per metre, the magnetic ones integrated.
  if (may_have_electric_multipoles(ele)) {
    const double r0e = v[r0_elec] == 0 ? r0_default : v[r0_elec];
    const double f = electric_strength_factor(ele);
    multipole_array_t a{}, b{};
    int ix_max = -1;
    multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
    g_est += electric_dipole_curvature(ele);
    k_est += (std::abs(a[1]) + std::abs(b[1]) + (std::abs(a[2]) + std::abs(b[2])) * r0e) * f;
  }
  // The library and the stepped bodies kick a bend's k1 and every order of
  // an element's field beyond its dipole between their steps, which the
  // rule, written for a bend's angle, does not see: their gradient's phase
  // advance counts as an angle where it is the larger, the gradient taken
  // where the field is met off the axis (a bend's k2 x there, n b_n x^(n-1)
  // of each multipole), and a multipole's dipole order adds to the
  // curvature.
  double dipole = 0;
  const double gradient = gradient_at_reach(ele, field_reach(ele, library_body), dipole);
  g_est = std::max(g_est + dipole, std::sqrt(gradient));
  // A field kicked between a solenoid's exact steps, of any order, is missed
  // by the Larmor turn of each step, ks ds / 2: that phase counts as an
  // angle too (a dipole alone was L^3 ks^2 k0 / (12 n^2) off at n steps).
  if (kicks_inside_solenoid(ele)) g_est = std::max(g_est, std::abs(v[ks]) / 2);
  // The library's quadrupole body holds k1 in its orbit, but the spin turns
  // at its kicks, in the field along the orbit's betatron swing: the
  // gradient's phase advance counts as an angle for it. One step of 5 m of
  // k1 0.3 left the spin 1.8e-3 off, 0.3 m of k1 5 2e-5.
  if (library_body && ele.key == quadrupole) g_est = std::max(g_est, std::sqrt(std::abs(v[k1])));
}

// Integrator order and step count from the orbit tolerance in a field of
// curvature g_est and focusing k_est.
void step_choice(ele_struct& ele, double k_est, double g_est) {
  value_array& v = ele.value;
  std::array<double, 7> t{};
  int order = 2;
  vok::check_bend(v[l], k_est, g_est, 1e-8, t, order);
  // Entry `order` of the table holds the step count of that order.
  const int k = std::clamp(order, 1, 6);
  v[integrator_order] = order;
  v[num_steps] = std::max(1.0, nint(t[ix(k)]));
  v[ds_step] = std::abs(v[l]) / v[num_steps];
}

// A kind stepped by the flat default whatever its strengths, whose body
// kicks an own gradient between its steps: the rule's order and count for
// that gradient's phase advance, never fewer steps than the flat default.
void gradient_steps(ele_struct& ele) {
  value_array& v = ele.value;
  const double flat = std::max(1.0, nint(std::abs(v[l]) / kesp_com.default_ds_step));
  double k_est = 0, g_est = 0;
  step_estimates(ele, k_est, g_est);
  step_choice(ele, k_est, g_est);
  if (v[num_steps] < flat) {
    v[num_steps] = flat;
    v[ds_step] = std::abs(v[l]) / flat;
  }
}

// The library's electric body (a separator, any kind with electric
// multipoles) takes Runge-Kutta steps, whose midpoint rule misses the path
// under the field's uniform force F by F^2 h^3 / 24 a step: that force
// counts as a bend's curvature, as the rule has it, where the kind would
// keep the flat default.
bool electric_body_steered(const ele_struct& ele) {
  if (ele.key != elseparator && !vok_fibre_detail::has_electric_multipoles(ele)) return false;
  double k_est = 0, g_est = 0;
  step_estimates(ele, k_est, g_est);
  return g_est != 0;
}

// symp_lie_kesp crosses a quadrupole, solenoid or their combinations by
// drift-kick-drift steps, of second order in their length, where the Taylor
// library's own integrator of the same kinds needs no steps: the steps of
// order 2 of the library's rule, the phase advance of the focusing taken for
// a bend's angle. False when the element is not tracked so.
bool symp_lie_kesp_steps(ele_struct& ele) {
  value_array& v = ele.value;
  if (ele.tracking_method != symp_lie_kesp && ele.mat6_calc_method != symp_lie_kesp) return false;
  if (v[l] == 0) return false;
  double k = 0;
  switch (ele.key) {
    case quadrupole: k = std::abs(v[k1]); break;
    case solenoid: k = v[ks] * v[ks] / 4; break;
    case sol_quad:
    case bend_sol_quad: k = std::abs(v[k1]) + v[ks] * v[ks] / 4; break;
    default: return false;
  }
  // Its own gradient multipoles, magnetic and electric, kicked with the rest.
  k += own_gradient(ele);
  std::array<double, 7> t{};
  int order = 2;
  vok::check_bend(v[l], 0, std::sqrt(k), 1e-8, t, order);
  v[num_steps] = std::max(1.0, nint(t[2]));
  v[ds_step] = std::abs(v[l]) / v[num_steps];
  return true;
}

// The largest |A'| and |A''| of an AC kicker's amplitude in time [1/s,
// 1/s^2]: sums over its frequencies of amp (2 pi f) and amp (2 pi f)^2, or
// its table's largest slope and its slope change over the shorter interval
// beside each point.
void ac_amp_rates(const ele_struct& ele, double& slope, double& curv) {
  slope = curv = 0;
  const ac_kicker_struct* ac = ele.ac_kick.get();
  if (!ac) return;
  if (ac->frequencies.allocated) {
    for (const ac_kicker_freq_struct& f : ac->frequencies.v) {
      const double w = 2 * std::numbers::pi * std::abs(f.f);
      slope += std::abs(f.amp) * w;
      curv += std::abs(f.amp) * w * w;
    }
    return;
  }
  const auto& tab = ac->amp_vs_time.v;
  for (std::size_t i = 1; i < tab.size(); ++i) {
    const double d0 = tab[i].time - tab[i - 1].time;
    if (!(d0 > 0)) continue;
    const double s0 = (tab[i].amp - tab[i - 1].amp) / d0;
    slope = std::max(slope, std::abs(s0));
    if (i + 1 >= tab.size()) continue;
    const double d1 = tab[i + 1].time - tab[i].time;
    if (!(d1 > 0)) continue;
    curv = std::max(curv, std::abs((tab[i + 1].amp - tab[i].amp) / d1 - s0) / std::min(d0, d1));
  }
}

// The kicks between steps sample an AC kicker's amplitude A along the body
// by the trapezoid rule, on the angle's integral of A and on the position's
// of (L - u) A: errors at most kick ds^2 |A''| / 12 in the angle and kick
// ds^2 (2 |A'| + L |A''|) / 12 in the position, A' and A'' along s at the
// reference speed. Enough steps for 1e-10.
void ac_kicker_time_steps(ele_struct& ele) {
  value_array& v = ele.value;
  double slope = 0, curv = 0;
  ac_amp_rates(ele, slope, curv);
  const double kick = std::hypot(v[hkick], v[vkick]), len = std::abs(v[l]);
  const double speed = (v[e_tot] > 0 ? v[p0c] / v[e_tot] : 1) * c_light;
  const double rate = (2 * slope / speed + (1 + len) * curv / (speed * speed)) / 12;
  const double n = std::ceil(len * std::sqrt(kick * rate / 1e-10));
  if (!(n > v[num_steps]) || !(n < 1e6)) return;
  v[num_steps] = n;
  v[ds_step] = len / n;
}

// A twentieth of the shortest wave along s of the element's static maps (a
// Cartesian map's kz, a cylindrical map's columns), as a model wiggler's
// tenth of a pole: the library's steps sample the field at fixed places,
// and a step of a whole period sees it uniform. 0 when there is none.
double map_wave_step(const ele_struct& ele) {
  double k_max = 0;
  for (int i = 1; ele.cartesian_map.allocated && i <= ele.cartesian_map.ubound(); ++i) {
    const cartesian_map_struct& m = ele.cartesian_map(i);
    for (int it = 1; m.ptr && m.ptr->term.allocated && it <= m.ptr->term.size(); ++it) {
      const cartesian_map_term1_struct& t = m.ptr->term(m.ptr->term.lbound() + it - 1);
      if (t.coef != 0) k_max = std::max(k_max, std::abs(t.kz));
    }
  }
  for (int i = 1; ele.cylindrical_map.allocated && i <= ele.cylindrical_map.ubound(); ++i) {
    const cylindrical_map_struct& m = ele.cylindrical_map(i);
    if (m.harmonic != 0 || m.dz <= 0 || !m.ptr || !m.ptr->term.allocated) continue;
    const int n = m.ptr->term.size();
    for (int it = 1; it <= n; ++it) {
      const cylindrical_map_term1_struct& t = m.ptr->term(m.ptr->term.lbound() + it - 1);
      if (t.b_coef == 0.0 && t.e_coef == 0.0) continue;
      const int j = 2 * it > n ? it - 1 - n : it - 1;  // the column's wave index
      k_max = std::max(k_max, 2 * std::numbers::pi * std::abs(j) / (n * m.dz));
    }
  }
  return k_max > 0 ? 2 * std::numbers::pi / k_max / 20 : 0;
}

void integration_steps(ele_struct& ele) {
  value_array& v = ele.value;
  const bool steps_given = v[ds_step] != 0 || v[num_steps] != 0;
  if (!steps_given && !symp_lie_kesp_steps(ele)) {
    switch (ele.key) {
      case drift:
      case monitor:
      case instrument:
      case rcollimator:
      case ecollimator:
      case pipe_k:
        v[num_steps] = 1;
        v[ds_step] = v[l];
        break;
      case rfcavity:
      case lcavity:
        if (v[l] != 0) {
          v[num_steps] = 10;
          v[ds_step] = std::abs(v[l]) / 10;
        }
        break;
      case wiggler:
      case undulator:
        if (v[l_pole] != 0) v[ds_step] = v[l_pole] / 10;
        break;
      case kicker:
      case ac_kicker:
      case hkicker:
      case vkicker:
        if (v[l] != 0) {
          const double g_est = (ele.key == kicker || ele.key == ac_kicker)
                                   ? std::sqrt(v[hkick] * v[hkick] + v[vkick] * v[vkick]) / v[l]
                                   : v[kick] / v[l];
          // the library's electric body steps through the electric dipole too
          const double curvature = std::abs(g_est) + electric_dipole_curvature(ele);
          step_choice(ele, 0, std::max(curvature, std::sqrt(kicked_gradient(ele))));
          if (ele.key == ac_kicker) ac_kicker_time_steps(ele);
        }
        break;
      case sbend:
      case quadrupole:
      case sextupole: {
        if (v[integrator_order] != 0 || v[l] == 0) break;
        double k_est = 0, g_est = 0;
        step_estimates(ele, k_est, g_est);
        step_choice(ele, k_est, g_est);
        break;
      }
      case octupole:
      case elseparator:
      case solenoid:
      case sol_quad:
        if (v[integrator_order] == 0 && v[l] != 0 &&
            (own_gradient(ele) != 0 || kicks_inside_solenoid(ele) || electric_body_steered(ele)))
          gradient_steps(ele);
        break;
      default:
        break;
    }
  }

  if (v[ds_step] <= 0) {
    v[ds_step] = (v[num_steps] <= 0 || v[l] == 0) ? kesp_com.default_ds_step : std::abs(v[l]) / v[num_steps];
  }
  if (!steps_given && ele.field_calc == fieldmap && v[l] != 0) {
    const double wave = map_wave_step(ele);
    if (wave > 0 && v[ds_step] > wave) v[ds_step] = wave;
  }
  v[num_steps] = std::max(1.0, nint(std::abs(v[l] / v[ds_step])));
}

void standing_wave_rule(ele_struct& ele) {
  value_array& v = ele.value;
  if (v[rf_frequency] != 0 && ele.field_calc == kesp_standard && nint(v[cavity_type]) == standing_wave) {
    v[l_hard_edge] = nint(v[n_cell]) * c_light / (2 * v[rf_frequency]);
  }
}

bool differs_from_old(const ele_struct& ele, int slot) { return ele.value[ix(slot)] != ele.old_value[ix(slot)]; }

// The largest |B| on the axis of a field-map wiggler: a scan at the
// integration steps, refined by Brent's method around the best step.
void wiggler_peak_field(ele_struct& ele, const lat_param_struct& param) {
  value_array& v = ele.value;
  const double polarity_saved = v[polarity];
  const bool is_on_saved = ele.is_on;
  v[polarity] = 1;
  ele.is_on = true;

  const coord_struct orbit{};
  const wiggler_poles_alone poles;
  // Minus |B| at s, so that the peak is a minimum.
  const auto wiggler_field = [&ele, &param, &orbit](double s_pos) {
    em_field_struct field;
    em_field_calc(ele, param, s_pos, orbit, true, field);
    const auto& b = field.B;
    return -std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  };

  const double n = std::max(1.0, nint(v[num_steps]));
  const double dz = v[l] / n;
  double peak = 0;
  double i_max = 0;
  for (double i = 0; i <= n; i += 1) {
    const double b_abs = -wiggler_field(i * dz);
    if (b_abs >= peak) {
      peak = b_abs;
      i_max = i;
    }
  }
  if (i_max != 0 && i_max != n) {
    double s_min = i_max * dz;
    peak = -sim_utils::super_brent((i_max - 1) * dz, i_max * dz, (i_max + 1) * dz, wiggler_field, 1e-8, 0, s_min);
  }
  v[b_max] = peak;

  v[polarity] = polarity_saved;
  ele.is_on = is_on_saved;
}

// Sets the photon record's flag that tells whether the surface is curved.
void update_curvature_flag(ele_struct& ele) {
  if (!ele.photon) return;
  photon_surface_struct& surf = ele.photon->surface;
  bool curved = surf.spherical_curvature != 0;
  for (double c : surf.elliptical_curvature) curved = curved || c != 0;
  for (const auto& row : surf.curvature_xy) {
    for (double c : row) curved = curved || c != 0;
  }
  surf.has_curvature = curved;
}

void beam_beam_constant_of(ele_struct& ele, double n_part) {
  value_array& v = ele.value;
  if (v[n_slice] == 0) v[n_slice] = 1;
  if (v[charge] == 0 || n_part == 0) {
    v[bbi_constant] = 0;
    return;
  }
  if (v[sig_x] == 0 || v[sig_y] == 0) {
    sim_utils::out_io(sim_utils::s_abort, "attribute_bookkeeper", "ZERO SIGMA IN BEAMBEAM ELEMENT!");
    type_ele(ele, true, 0, false, 0, false);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  }
  // Both sigmas zero leave no beam size to divide by.
  if (v[sig_x] + v[sig_y] == 0) {
    v[bbi_constant] = 0;
    return;
  }
  if (v[p0c] != 0) {
    v[bbi_constant] = -(n_part * beam_beam_constant * v[charge]) / (2 * sim_utils::pi * v[p0c] * (v[sig_x] + v[sig_y]));
  }
}

void rf_cavity_values(ele_struct& ele, const branch_struct* branch, int geometry) {
  value_array& v = ele.value;
  if (geometry == closed && branch && v[p0c] != 0 && branch->n_ele_track && branch->ele &&
      *branch->n_ele_track <= branch->ele.ubound()) {
    const double t_end = branch->ele[*branch->n_ele_track].ref_time;
    if (t_end != 0) {
      if (ele.field_master) {
        v[rf_frequency] = v[harmon] / t_end;
      } else {
        v[harmon] = v[rf_frequency] * t_end;
      }
    }
  }
  standing_wave_rule(ele);
  if (v[voltage] == 0) {
    v[gradient] = 0;
  } else {
    v[gradient] = v[l] != 0 ? v[voltage] / v[l] : 1e30;
  }
}

void elseparator_values(ele_struct& ele) {
  value_array& v = ele.value;
  if (ele.field_master) {
    if (v[p0c] == 0) return;
    v[hkick] = 0;
    v[vkick] = v[l] * v[e_field] / v[p0c];
    v[voltage] = v[e_field] * v[gap];
  } else if (v[l] == 0) {
    v[e_field] = 0;
    v[voltage] = 0;
  } else {
    v[e_field] = std::sqrt(v[hkick] * v[hkick] + v[vkick] * v[vkick]) * v[p0c] / v[l];
    v[voltage] = v[e_field] * v[gap];
  }
}

void wiggler_values(ele_struct& ele, const lat_param_struct& param) {
  value_array& v = ele.value;
  if (field_calc_of(ele) == fieldmap && v[b_max] == 0 && v[p0c] > 0) wiggler_peak_field(ele, param);
  if (v[p0c] != 0) {
    v[g_max] = c_light * v[b_max] / v[p0c];
    v[k1] = -v[g_max] * v[g_max] / 2;
  } else {
    v[g_max] = 0;
    v[k1] = 0;
  }
  v[n_pole] = v[l_pole] != 0 ? v[l] / v[l_pole] : 0;
}

}  // namespace

void patch_length(ele_struct& ele) {
  value_array& v = ele.value;
  // The neighbours' directions, as the reference pass sets them, already
  // here: the length and s are laid out before that pass.
  if (ele.branch && ele.ix_ele > 0 && ele.ix_ele <= *ele.branch->n_ele_track) {
    v[upstream_ele_dir] = ele.branch->ele[ele.ix_ele - 1].orientation;
    if (const ele_struct* next = pointer_to_next_ele(ele)) v[downstream_ele_dir] = next->orientation;
  }
  mat3_t w_inv{};
  floor_angles_to_w_mat(v[x_pitch], v[y_pitch], v[tilt], nullptr, &w_inv);
  v[l] = ele.orientation * v[downstream_ele_dir] *
         (w_inv[2][0] * v[x_offset] + w_inv[2][1] * v[y_offset] + w_inv[2][2] * v[z_offset]);
}

namespace {

// Steps that keep every multipole kick of a SAD multipole below the
// amplitude limit.
void sad_mult_steps(ele_struct& ele) {
  value_array& v = ele.value;
  if (v[eps_step_scale] <= 0) return;
  multipole_array_t knl{}, tn{};
  int n_max = -1;
  multipole_ele_to_kt(ele, true, n_max, knl, tn);
  const double eps = 6 * kesp_com.sad_eps_scale * v[eps_step_scale];
  double n_div = 1;
  double factorial = 1;  // (n-1)!
  for (int n = 2; n <= std::min(n_max, n_pole_maxx); ++n) {
    factorial *= n - 1;
    if (knl[ix(n)] == 0) continue;
    const double amp = std::abs(knl[ix(n)]) * std::pow(kesp_com.sad_amp_max, n - 1) * v[l] / (factorial * eps);
    n_div = std::max(n_div, std::floor(std::sqrt(amp)) + 1);
  }
  // The dipole within the solenoid, the element's own and the pitch's (the
  // solenoid seen from the pitched multipoles): its kicks, spread by
  // Simpson's weights, miss (ks L)^4 k0 L / (2880 n^4) of the orbit, held
  // to 1e-12 m times the scale.
  const double ks_l = std::abs(v[ks] * v[l]);
  if (ks_l != 0) {
    const double ks_len = v[ks] * v[l];
    const double bx = knl[0] * std::cos(tn[0]) - v[y_pitch_mult] * ks_len;
    const double by = knl[0] * std::sin(tn[0]) + v[x_pitch_mult] * ks_len;
    const double miss = std::pow(ks_l, 4) * std::hypot(bx, by) * std::abs(v[l]) / 2880;
    n_div = std::max(n_div, std::ceil(std::pow(miss / (1e-12 * v[eps_step_scale]), 0.25)));
  }
  v[num_steps] = std::min(n_div, static_cast<double>(kesp_com.sad_n_div_max));
  v[ds_step] = v[l] / v[num_steps];
}

void values_by_key(ele_struct& ele, const branch_struct* branch, int geometry, double n_part,
                   const lat_param_struct& param) {
  value_array& v = ele.value;
  switch (ele.key) {
    case sbend: {
      v[angle] = v[l] * v[g];
      if (v[g] != 0) {
        v[rho] = 1 / v[g];
        v[l_chord] = 2 * v[rho] * std::sin(v[angle] / 2);
        v[l_sagitta] = v[rho] * (1 - std::cos(v[angle] / 2));
      } else {
        v[rho] = 0;
        v[l_chord] = v[l];
        v[l_sagitta] = 0;
      }
      static constexpr int g_slot[] = {g};
      static constexpr double g_tol[] = {1e-10};
      if (ele_value_has_changed(ele, g_slot, g_tol, false)) set_ele_status_stale(ele, floor_position_group);
      break;
    }
    case rfcavity:
      rf_cavity_values(ele, branch, geometry);
      break;
    case lcavity:
      if (ele.lord_status != multipass_lord) {
        for (int slot : {phi0, phi0_multipass, gradient, e_loss, l}) {
          if (differs_from_old(ele, slot)) {
            set_ele_status_stale(ele, ref_energy_group);
            break;
          }
        }
      }
      if (v[l] != 0) {
        v[voltage] = v[gradient] * v[l];
        v[voltage_err] = v[gradient_err] * v[l];
      }
      standing_wave_rule(ele);
      break;
    case e_gun:
      if (ele.lord_status != multipass_lord && (differs_from_old(ele, gradient) || differs_from_old(ele, l))) {
        set_ele_status_stale(ele, ref_energy_group);
        v[voltage] = v[gradient] * v[l];
        v[voltage_err] = v[gradient_err] * v[l];
      }
      break;
    case elseparator:
      elseparator_values(ele);
      break;
    case beambeam:
      beam_beam_constant_of(ele, n_part);
      break;
    case wiggler:
    case undulator:
      wiggler_values(ele, param);
      break;
    case patch:
      patch_length(ele);
      break;
    case crystal: {
      bool err = false;
      crystal_type_to_crystal_params(ele, err);
      crystal_attribute_bookkeeper(ele);
      update_curvature_flag(ele);
      break;
    }
    case multilayer_mirror: {
      bool err = false;
      multilayer_type_to_multilayer_params(ele, err);
      update_curvature_flag(ele);
      break;
    }
    case mirror:
    case diffraction_plate:
    case sample:
    case detector:
      update_curvature_flag(ele);
      break;
    case sad_mult:
      sad_mult_steps(ele);
      break;
    default:
      break;
  }
}

// Stops conserving an element's Taylor map across a change of its offsets
// alone: the map no longer includes them, on the element and its lords.
bool conserve_taylor_map(ele_struct& ele) {
  ele.taylor_map_includes_offsets = false;
  if (ele.slave_status == multipass_slave || (ele.slave_status == super_slave && ele.branch)) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      ele_struct* lord = pointer_to_lord(ele, i);
      if (lord && lord->slave_status == multipass_slave) lord = pointer_to_lord(*lord, 1);
      if (lord) lord->taylor_map_includes_offsets = false;
    }
  }
  bool had_offset = false;
  for (int i = 1; i <= num_ele_attrib; ++i) {
    if (is_orientation_slot(i) && ele.old_value[ix(i)] != 0) had_offset = true;
  }
  sim_utils::out_io(sim_utils::s_info, "attribute_bookkeeper",
                    {"Note: kesp_com%conserve_taylor_maps = True (this is the default)",
                     "But: Element has just been offset: " + ele.name,
                     "To conserve the element's Taylor map, I will set ele%taylor_map_includes_offsets = False."});
  return had_offset;
}

// Step 12: what the differences against the previous run make stale.
void mark_changes(ele_struct& ele) {
  const value_array& v = ele.value;
  const value_array& old = ele.old_value;
  if (kesp_com.auto_bookkeeper && std::equal(v.begin() + 1, v.end(), old.begin() + 1)) return;

  std::array<bool, num_ele_attrib + 1> dval_change{};
  for (int i = 1; i <= num_ele_attrib; ++i) {
    const double d = std::abs(v[ix(i)] - old[ix(i)]);
    if (i >= p0c_start && i <= e_tot) {
      dval_change[ix(i)] = d > v[ix(i)] * kesp_com.rel_tol_adaptive_tracking + 0.001;
    } else {
      dval_change[ix(i)] = d > 1e-14 * std::abs(v[ix(i)]);
    }
  }
  dval_change[ix(delta_ref_time)] = false;

  bool changed = false;
  bool offset_changed = false;
  bool offset_set = false;
  if (has_orientation_attributes(ele)) {
    for (int i = 1; i <= num_ele_attrib; ++i) {
      if (dval_change[ix(i)] && in_v_mask(i)) changed = true;
      if (is_orientation_slot(i)) {
        if (dval_change[ix(i)]) offset_changed = true;
        if (v[ix(i)] != 0) offset_set = true;
      }
    }
  } else {
    for (int i = 1; i <= num_ele_attrib; ++i) changed = changed || dval_change[ix(i)];
  }

  if (has_taylor_map(ele) && ele.taylor_map_includes_offsets && offset_set && offset_changed && !changed &&
      kesp_com.conserve_taylor_maps && ele.key != patch) {
    if (conserve_taylor_map(ele)) changed = true;
  }

  if (changed || (offset_changed && ele.taylor_map_includes_offsets)) kill_ele_maps(ele);
  if (ele.rad_int_cache) ele.rad_int_cache->stale = true;

  // Only flags here: the values were made consistent above, and recomputing
  // DS_STEP from NUM_STEPS would undo the step choice.
  for (int i = 1; i <= num_ele_attrib; ++i) {
    if (!dval_change[ix(i)] || !in_v_mask(i)) continue;
    if (i != check_sum) {
      set_flags_for_changed_real_attribute(ele, &ele.value[ix(i)], false);
    } else if (ele.key != sad_mult) {
      set_flags_for_changed_integer_attribute(ele, ele.tracking_method, false);
    }
  }
}

}  // namespace

void attribute_bookkeeper(ele_struct& ele, bool force_bookkeeping) {
  value_array& v = ele.value;

  if (ele.key == group || ele.key == overlay || ele.key == hybrid) {
    ele.bookkeeping_state.attributes = ok_status;
    return;
  }

  // The early return is taken for every unchanged element on every turn.
  if (kesp_com.auto_bookkeeper) {
    attributes_need_bookkeeping(ele);
    if (ele.bookkeeping_state.attributes != stale_status && !force_bookkeeping) return;
  } else {
    if (ele.bookkeeping_state.attributes != stale_status && !force_bookkeeping) return;
    if (ele.lord_status != not_a_lord) set_ele_status_stale(ele, control_group);
    if (differs_from_old(ele, l)) set_ele_status_stale(ele, s_and_floor_position_group);
    if (ele.lord_status != multipass_lord) set_ele_status_stale(ele, mat6_group);
  }
  // Of the differences only the length's is read before step 12 measures
  // them again.
  const double dval_l = std::abs(v[l] - ele.old_value[l]);

  ele.bookkeeping_state.attributes = ok_status;
  ele.bookkeeping_state.rad_int = stale_status;
  ele.bookkeeping_state.vok = stale_status;

  // Outside a lattice: a positron, no bunch charge, an open line.
  const branch_struct* branch = pointer_to_branch_given_ele(ele);
  static const lat_param_struct no_branch_param{};
  const bool has_param = branch && branch->param;
  const lat_param_struct& param = has_param ? *branch->param : no_branch_param;
  const int species = has_param ? param.particle : sim_utils::positron;
  const double n_part_b = has_param ? param.n_part : 0;
  const int geometry = has_param ? param.geometry : open_k;

  init_attribute_name_array();

  if (!on_a_girder(ele) && has_orientation_attributes(ele) && ele.slave_status != multipass_slave) {
    v[x_offset_tot] = v[x_offset];
    v[y_offset_tot] = v[y_offset];
    v[z_offset_tot] = v[z_offset];
    v[x_pitch_tot] = v[x_pitch];
    v[y_pitch_tot] = v[y_pitch];
    v[tilt_tot] = v[tilt];
    if (ele.key == sbend || ele.key == mirror || ele.key == crystal || ele.key == multilayer_mirror) {
      v[ref_tilt_tot] = v[ref_tilt];
    }
  }

  // The lord's last slave takes up a change of the lord's length; the other
  // lords over that slave grow or shrink with it.
  if (ele.lord_status == super_lord && dval_l != 0 && ele.n_slave > 0) {
    if (ele_struct* last = pointer_to_slave(ele, ele.n_slave)) {
      const double l_old = last->value[l];
      double l_new = v[l] + v[lord_pad1] + v[lord_pad2];
      for (int i = 1; i < ele.n_slave; ++i) {
        if (const ele_struct* slave = pointer_to_slave(ele, i)) l_new -= slave->value[l];
      }
      last->value[l] = l_new;
      for (int i = 1; i <= last->n_lord; ++i) {
        ele_struct* lord = pointer_to_lord(*last, i);
        if (lord && lord->ix_ele != ele.ix_ele) lord->value[l] += l_new - l_old;
      }
    }
  }

  if (ele.key == taylor) {
    ele.old_value = v;
    return;
  }

  convert_field_and_strength(ele, species);

  if (v[p0c] > 0 && key_has(ele.key, ds_step, "DS_STEP")) integration_steps(ele);

  if (key_has(ele.key, l_hard_edge, "L_HARD_EDGE")) v[l_hard_edge] = v[l];

  values_by_key(ele, branch, geometry, n_part_b, param);

  mark_changes(ele);

  ele.bookkeeping_state.attributes = ok_status;
  ele.old_value = v;
}

bool ele_value_has_changed(ele_struct& ele, std::span<const int> list, std::span<const double> abs_tol,
                           bool set_old) {
  const std::size_t n = std::min(list.size(), abs_tol.size());
  bool has_changed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = ix(list[i]);
    if (significant_difference(ele.value[slot], ele.old_value[slot], abs_tol[i], 1e-14)) {
      has_changed = true;
      break;
    }
  }
  if (set_old) {
    for (std::size_t i = 0; i < list.size(); ++i) ele.old_value[ix(list[i])] = ele.value[ix(list[i])];
  }
  return has_changed;
}

int second_order_steps(const ele_struct& ele) {
  if (ele.value[l] == 0) return 1;
  double k_est = 0, g_est = 0;
  step_estimates(ele, k_est, g_est, false);
  std::array<double, 7> t{};
  int order = 2;
  vok::check_bend(ele.value[l], k_est, g_est, 1e-8, t, order);
  if (!(t[2] >= 1)) return 1;
  return t[2] < 1e6 ? static_cast<int>(std::lround(t[2])) : 1000000;
}

bool equivalent_taylor_attributes(const ele_struct& ele_taylor, const ele_struct& ele2) {
  if (ele_taylor.key == taylor || ele_taylor.key != ele2.key || ele_taylor.sub_key != ele2.sub_key) return false;
  if (ele_taylor.taylor_map_includes_offsets != ele2.taylor_map_includes_offsets) return false;
  if (ele_taylor.value[integrator_order] != ele2.value[integrator_order]) return false;

  const bool field_map_wiggler =
      (ele_taylor.key == wiggler || ele_taylor.key == undulator) && ele_taylor.field_calc == fieldmap;
  for (int i = 1; i <= num_ele_attrib; ++i) {
    if (i == delta_ref_time || i == ref_time_start) continue;
    if (field_map_wiggler && (i == k1 || i == b_max || i == g_max)) continue;
    if (!ele_taylor.taylor_map_includes_offsets && is_orientation_slot(i)) continue;
    if (ele_taylor.value[ix(i)] != ele2.value[ix(i)]) return false;
  }

  const auto& c1 = ele_taylor.cartesian_map;
  const auto& c2 = ele2.cartesian_map;
  if (c1.allocated != c2.allocated) return false;
  if (c1.allocated) {
    if (c1.size() != c2.size()) return false;
    for (int i = 0; i < c1.size(); ++i) {
      if (!eq_cartesian_map(c1.v[static_cast<std::size_t>(i)], c2.v[static_cast<std::size_t>(i)])) return false;
    }
  }
  return true;
}

}  // namespace kesp
