// An element's fibre kept in step with the element, and the fibre's values
// written back into the element.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kesp/code/track_a_element.hpp"
#include "kesp/code/bend_exact_multipole_tables.hpp"
#include "kesp/interface/vok_bookkeeper.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_standard_faces.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/sign_of_mod.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace kesp {

namespace {

using vok::polymorphic_taylor::real_8;

// One value written into either form of a magnet.
void put(double& t, double v) { t = v; }
void put(real_8& t, double v) { vok::polymorphic_taylor::dequaldacon(t, v); }
template <class T>
void put(std::optional<T>& t, double v) {
  if (t) put(*t, v);
}
template <class T>
void put(sim_utils::bounded_array<T>& t, int i, double v) {
  if (i >= t.lbound() && i <= t.ubound()) put(t(i), v);
}

// f applied to the real and to the polymorphic magnet of the fibre.
template <class F>
void both_forms(vok::fibre& fibre, F f) {
  f(*fibre.mag);
  f(*fibre.magp);
}

// Entry i of a 1-based array of the fibre, 0 where it has none.
double entry(const sim_utils::bounded_array<double>& t, int i) {
  return i >= t.lbound() && i <= t.ubound() ? t(i) : 0;
}

int code_of(const ele_struct& ele, int slot) { return static_cast<int>(std::lround(ele.value[slot])); }

int charge_sign(const ele_struct& ele) {
  return sim_utils::sign_of_int(sim_utils::charge_of(pointer_to_branch_given_ele(ele)->param->particle));
}

void write_magnetic(ele_struct& ele, const lat_param_struct& param, vok::fibre& fibre) {
  vok_anbn bn{}, an{};
  int n_max = 0;
  ele_to_vok_magnetic_an_bn(ele, param, bn, an, &n_max);
  if (ele.key == sbend) bn[1] += ele.value[g];
  // Every order the fibre holds is rewritten, zeros included, so that a
  // coefficient that went to zero does not stay in the fibre.
  int top = std::max(fibre.mag->p->nmul, n_max);
  if (ele.key == sbend) top = std::max(top, 1);
  top = std::min(top, static_cast<int>(bn.size()) - 1);
  for (int n = top; n >= 1; --n) {
    vok::s_family::addp_anbn(fibre, n, 0, bn[static_cast<std::size_t>(n)]);
    vok::s_family::addp_anbn(fibre, -n, 0, an[static_cast<std::size_t>(n)]);
  }
}

void write_electric(ele_struct& ele, vok::fibre& fibre) {
  const double f = charge_sign(ele) * 1e-9 / vok::precision_constants::volt_c;
  multipole_array_t a{}, b{};
  int ix_pole_max = -1;
  if (ele.key == sbend && code_of(ele, exact_multipoles) == vertically_pure) {
    multipole_ele_to_ab(ele, false, ix_pole_max, a, b, electric_pole, include_kicks_all);
    convert_bend_exact_multipole(ele.value[g], horizontally_pure, a, b);
  } else {
    multipole_ele_to_ab(ele, false, ix_pole_max, a, b, electric_pole);
  }
  // A separator of no length has no field to give its kicks.
  if (ele.key == elseparator && ele.value[l] != 0) {
    a[0] += ele.value[vkick] * ele.value[p0c] / ele.value[l];
    b[0] += ele.value[hkick] * ele.value[p0c] / ele.value[l];
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    if (b[i] != 0) vok::s_family::addp_anbn(fibre, n, 0, b[i] * f, true);
    if (a[i] != 0) vok::s_family::addp_anbn(fibre, -n, 0, a[i] * f, true);
  }
}

void write_key_values(ele_struct& ele, vok::fibre& fibre) {
  const auto& v = ele.value;
  switch (ele.key) {
    case sad_mult:
      both_forms(fibre, [&](auto& m) {
        put(m.b_sol, v[ks]);
        if (v[l] != 0) {
          put(m.va, -std::copysign(1.0, v[fq1] == 0 ? 1.0 : v[fq1]) * std::sqrt(24 * std::abs(v[fq1])));
          put(m.vs, v[fq2]);
        }
      });
      break;
    case solenoid:
    case sol_quad:
    case bend_sol_quad:
      both_forms(fibre, [&](auto& m) { put(m.b_sol, v[ks]); });
      break;
    case rfcavity:
    case lcavity: {
      const double factor = code_of(ele, cavity_type) == standing_wave ? 2e-6 : 1e-6;
      const double volt = factor * rf_reversal_sign(ele) * e_accel_field(ele, voltage);
      const double phas = -fibre.mag->lag.value_or(0);
      both_forms(fibre, [&](auto& m) {
        put(m.phas, phas);
        put(m.volt, volt);
      });
      break;
    }
    case sbend: {
      const std::array<double, 2> body_edges = vok_bend_body_edges(ele);
      both_forms(fibre, [&](auto& m) {
        put(m.hgap, 1, v[hgap]);
        put(m.fint, 1, v[fint]);
        put(m.hgap, 2, v[hgapx]);
        put(m.fint, 2, v[fintx]);
        put(m.p->edge, 1, body_edges[0]);
        put(m.p->edge, 2, body_edges[1]);
      });
      break;
    }
    default:
      break;
  }
}

void write_fringes(ele_struct& ele, vok::fibre& fibre) {
  const bool bend = ele.key == sbend;
  const bool dipole = vok_dipole_multipole_fringe(ele);
  both_forms(fibre, [&](auto& m) { m.p->dipole_multipole_fringe = dipole; });
  const bool has_type = bend || attribute_index1(ele, "FRINGE_TYPE") > 0;
  if (has_type) {
    const bool bendfringe = bend && code_of(ele, vok_fringe_geometry) == x_invariant;
    const std::optional<int> perm = vok_permfringe(ele);
    const int highest = vok_fringe_order(ele);
    both_forms(fibre, [&](auto& m) {
      m.p->bendfringe = bendfringe;
      if (perm) m.p->permfringe = *perm;
      if (bend) m.p->highest = highest;
    });
  }
  // The faces' fringe and spin switches as ele_to_fibre builds them: a
  // changed FRINGE_AT or SPIN_FRINGE_ON moves the spin's face turn too.
  const vok_face_kills kills = vok_face_kills_of(ele);
  both_forms(fibre, [&](auto& m) {
    m.p->kin = kills.ent_fringe;
    m.p->kex = kills.exi_fringe;
    m.p->kill_ent_spin = kills.ent_spin;
    m.p->kill_exi_spin = kills.exi_spin;
  });
}

// Per order, the factor by which multipole_ele_to_ab scales the element's
// own multipoles (reference strength, radius, field master); the element's
// arrays are left as they were.
multipole_array_t own_multipole_scale(ele_struct& ele) {
  const std::optional<pole_array> a = ele.a_pole, b = ele.b_pole;
  ele.a_pole.emplace();
  ele.a_pole->fill(0);
  ele.b_pole.emplace();
  ele.b_pole->fill(1);
  multipole_array_t fa{}, fb{};
  int ix_pole_max = -1;
  multipole_ele_to_ab(ele, false, ix_pole_max, fa, fb);
  ele.a_pole = a;
  ele.b_pole = b;
  return fb;
}

}  // namespace

void update_vok_fibre_from_kesp(ele_struct& ele) {
  if (vok_refuses_unbuildable(ele, "update_vok_fibre_from_kesp")) return;
  const branch_struct* branch = pointer_to_branch_given_ele(ele);
  vok::fibre& fibre = *ele.vok_fibre;
  write_magnetic(ele, *branch->param, fibre);
  write_electric(ele, fibre);
  write_key_values(ele, fibre);
  write_fringes(ele, fibre);
  // after the fringes and edges written above, which it switches off
  put_standard_bend_faces(ele, *branch->param, nullptr, fibre);
  misalign_ele_to_fibre(ele, true, fibre);
  ele.bookkeeping_state.vok = ok_status;
}

void update_this_real(ele_struct& ele, double& target, double new_value) {
  if (target == new_value) return;
  target = new_value;
  set_flags_for_changed_real_attribute(ele, &target);
}

void update_kesp_ele_from_vok(ele_struct& ele) {
  const vok::element& mag = *ele.vok_fibre->mag;
  const vok::magnet_chart& p = *mag.p;
  auto& v = ele.value;
  const auto set = [&](int slot, double x) { update_this_real(ele, v[slot], x); };
  // What the element's lords add to its own tilt.
  const double lord_tilt = v[tilt_tot] - v[tilt];

  set(l, p.ld);
  if (attribute_name2(ele, num_steps) == "NUM_STEPS") {
    set(num_steps, p.nst);
    v[ds_step] = v[num_steps] != 0 ? v[l] / v[num_steps] : 0;
  }
  if (!attribute_name2(ele, integrator_order).view().starts_with("!")) set(integrator_order, p.method);

  multipole_array_t a{}, b{}, knl{}, tn{};
  for (int n = 1; n <= static_cast<int>(a.size()); ++n) {
    const std::size_t k = static_cast<std::size_t>(n - 1);
    a[k] = entry(mag.an, n);
    b[k] = entry(mag.bn, n);
  }
  multipole_ab_to_kt(a, b, knl, tn);

  multipole_array_t ae{}, be{};
  bool electric = false;
  if (mag.mr10 && mag.mr10->ae.size() > 0) {
    if (!ele.a_pole_elec) multipole_init(ele, electric_multipoles);
    const double s = charge_sign(ele) * 1e9 * vok::precision_constants::volt_c;
    for (int n = 1; n <= static_cast<int>(ae.size()); ++n) {
      const std::size_t k = static_cast<std::size_t>(n - 1);
      ae[k] = s * entry(mag.mr10->ae, n);
      be[k] = s * entry(mag.mr10->be, n);
    }
    electric = true;
  }

  set(ele.key == sbend ? ref_tilt_tot : tilt_tot, p.tiltd);

  // Orders a key attribute takes from the fibre; the rest of the field
  // becomes the element's multipoles.
  const auto absorb = [&](int n) {
    knl[static_cast<std::size_t>(n)] = 0;
    tn[static_cast<std::size_t>(n)] = 0;
    a[static_cast<std::size_t>(n)] = 0;
    b[static_cast<std::size_t>(n)] = 0;
  };
  // The magnet's tilt is the fibre's tilt plus the rotation its own
  // coefficients carry: TILT from TN alone would lose a tilt the fibre holds.
  const auto strength = [&](int slot, int n) {
    set(slot, knl[static_cast<std::size_t>(n)]);
    if (slot != kick) {
      const double total = p.tiltd + tn[static_cast<std::size_t>(n)];
      set(tilt_tot, total);
      set(tilt, total - lord_tilt);
    }
    absorb(n);
  };
  switch (ele.key) {
    case sbend: {
      // a reversed bend's fibre curves its reference by -g (ele_to_fibre)
      set(g, ele.orientation == -1 ? -p.b0 : p.b0);
      set(angle, v[g] * v[l]);
      // The magnet holds its edges from the sector faces whatever its
      // geometry: its constructor takes back the chord's half turn that
      // ele_to_fibre takes off. A fibre with the standard's faces hooked on
      // holds no edges of its own.
      if (!mag.face) {
        set(e1, entry(p.edge, 1));
        set(e2, entry(p.edge, 2));
      }
      set(hgap, entry(mag.hgap, 1));
      set(fint, entry(mag.fint, 1));
      set(hgapx, entry(mag.hgap, 2));
      set(fintx, entry(mag.fint, 2));
      // Order 0 holds the whole dipole field (G + G_ERR), order 1 the
      // bend's own K1.
      absorb(0);
      absorb(1);
      break;
    }
    case quadrupole: strength(k1, 1); break;
    case sextupole: strength(k2, 2); break;
    case octupole: strength(k3, 3); break;
    case sol_quad:
      set(ks, mag.b_sol.value_or(0));
      strength(k1, 1);
      break;
    case solenoid: set(ks, mag.b_sol.value_or(0)); break;
    case hkicker: strength(kick, 0); break;
    case rfcavity:
    case lcavity: {
      set(rf_frequency, mag.freq.value_or(0));
      const int type = code_of(ele, cavity_type);
      const double volt = mag.volt.value_or(0);
      if (type == standing_wave) set(voltage, 5e5 * volt);
      if (type == traveling_wave || type == vok_standard) set(voltage, 1e6 * volt);
      const double lag = mag.lag.value_or(0);
      const double two_pi = 2 * std::numbers::pi;
      set(phi0, ele.key == rfcavity ? lag / two_pi : (std::numbers::pi / 2 - lag) / two_pi);
      break;
    }
    default: break;
  }

  const auto write_poles = [&](std::optional<pole_array>& target_a, std::optional<pole_array>& target_b,
                               const multipole_array_t& from_a, const multipole_array_t& from_b) {
    for (std::size_t k = 0; k < from_a.size(); ++k) {
      update_this_real(ele, (*target_a)[k], from_a[k]);
      update_this_real(ele, (*target_b)[k], from_b[k]);
    }
  };
  const auto any = [](const multipole_array_t& x) {
    return std::any_of(x.begin(), x.end(), [](double y) { return y != 0; });
  };
  if (ele.key == multipole) {
    if (!ele.a_pole) multipole_init(ele, magnetic_multipoles);
    write_poles(ele.a_pole, ele.b_pole, knl, tn);
  } else {
    // Order 0 of a key with steering kicks holds those kicks: the element's
    // own order 0 stays as it is.
    const bool kicks = ele.key >= 0 && ele.key <= n_key && has_hkick_attributes[static_cast<std::size_t>(ele.key)];
    if (kicks) absorb(0);
    if (any(a) || any(b) || ele.a_pole) {
      // The remainder in the element's own form: integrated over the length
      // and unscaled; an order the element cannot scale stays as it is.
      const multipole_array_t scale = own_multipole_scale(ele);
      const bool had = ele.a_pole.has_value();
      if (!had) multipole_init(ele, magnetic_multipoles);
      const double len = v[l] != 0 ? v[l] : 1;
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (scale[k] == 0 || (kicks && k == 0)) continue;
        update_this_real(ele, (*ele.a_pole)[k], a[k] * len / scale[k]);
        update_this_real(ele, (*ele.b_pole)[k], b[k] * len / scale[k]);
      }
    }
  }

  if (electric && (any(ae) || any(be))) write_poles(ele.a_pole_elec, ele.b_pole_elec, ae, be);
}

}  // namespace kesp
