#include "kesp/modules/multipole_mod.hpp"
#include "kesp/code/element_end_tools.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double c_light = 299792458.0;
constexpr int n_orders = n_pole_maxx + 1;

using table_t = std::array<std::array<double, n_orders>, n_orders>;

struct coef_tables {
  table_t c{};
  std::array<double, n_orders> n_fact{};
};

constexpr coef_tables make_tables() {
  coef_tables t;
  table_t binom{};
  for (int n = 0; n < n_orders; ++n) {
    binom[n][0] = 1;
    binom[n][n] = 1;
    for (int m = 1; m < n; ++m) binom[n][m] = binom[n - 1][m - 1] + binom[n - 1][m];
  }
  t.n_fact[0] = 1;
  for (int n = 1; n < n_orders; ++n) t.n_fact[n] = t.n_fact[n - 1] * n;
  for (int n = 0; n < n_orders; ++n) {
    for (int m = 0; m <= n; ++m) {
      const double sign = (m % 4 == 0 || m % 4 == 3) ? -1.0 : 1.0;
      t.c[n][m] = sign * binom[n][m] / t.n_fact[n];
    }
  }
  return t;
}

constexpr coef_tables tables = make_tables();

void fatal(std::string_view text) {
  sim_utils::out_io(sim_utils::s_fatal, "multipole_ele_to_ab", {text});
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

int highest_nonzero(const multipole_array_t& a, const multipole_array_t* b = nullptr) {
  for (int n = n_pole_maxx; n >= 0; --n) {
    if (a[n] != 0 || (b != nullptr && (*b)[n] != 0)) return n;
  }
  return -1;
}

const std::optional<pole_array>& chosen_a(const ele_struct& e, int pole_type) {
  return pole_type == electric_pole ? e.a_pole_elec : e.a_pole;
}
const std::optional<pole_array>& chosen_b(const ele_struct& e, int pole_type) {
  return pole_type == electric_pole ? e.b_pole_elec : e.b_pole;
}

// a/b of a Multipole's stored KnL/Tn, element tilt not included.
void multipole_kt_stored_to_ab(const ele_struct& e, multipole_array_t& a, multipole_array_t& b) {
  const pole_array& knl = *e.a_pole;
  for (int n = 0; n < n_orders; ++n) {
    const double tn = e.b_pole ? (*e.b_pole)[n] : 0.0;
    multipole1_kt_to_ab(knl[n], tn, n, a[n], b[n]);
  }
}

// Reference strength and order for scaled multipoles; false for a key that
// cannot be scaled.
bool reference_strength(const ele_struct& e, double& s, int& k) {
  const auto& v = e.value;
  k = 0;
  switch (e.key) {
    case sbend:
    case rbend:
      s = (v[g] + v[g_err]) * v[l];
      return true;
    case quadrupole:
    case sol_quad:
      s = v[k1] * v[l];
      k = 1;
      return true;
    case sextupole:
      s = v[k2] * v[l];
      k = 2;
      return true;
    case octupole:
      s = v[k3] * v[l];
      k = 3;
      return true;
    case solenoid:
      s = v[ks] * v[l];
      k = 1;
      return true;
    case elseparator:
    case kicker:
    case ac_kicker:
      if (v[hkick] == 0) {
        s = v[vkick];
      } else if (v[vkick] == 0) {
        s = v[hkick];
      } else {
        s = std::sqrt(v[hkick] * v[hkick] + v[vkick] * v[vkick]);
      }
      return true;
    case wiggler:
    case undulator:
      s = v[p0c] == 0 ? 0.0 : 2 * c_light * v[b_max] * v[l_pole] / (pi * v[p0c]);
      return true;
    case hkicker:
    case vkicker:
      s = v[kick];
      return true;
    default:
      return false;
  }
}

// One element's own stored multipoles (E is the element asked about or one
// of its lords).
void convert_this_ab(const ele_struct& asked, const ele_struct& e, bool use_ele_tilt, int pole_type,
                     multipole_array_t& a, multipole_array_t& b) {
  a.fill(0);
  b.fill(0);
  const auto& ap = chosen_a(e, pole_type);
  const auto& bp = chosen_b(e, pole_type);
  if (!ap || !bp || !e.multipoles_on || !e.is_on) return;
  a = *ap;
  b = *bp;
  if (highest_nonzero(a, &b) < 0) return;

  const double theta = e.key == sbend ? asked.value[ref_tilt_tot] : e.value[tilt_tot];
  if (use_ele_tilt && theta != 0) {
    for (int n = 0; n < n_orders; ++n) {
      if (a[n] == 0 && b[n] == 0) continue;
      const double c = std::cos((n + 1) * theta);
      const double s = std::sin((n + 1) * theta);
      const double a0 = a[n];
      a[n] = a0 * c - b[n] * s;
      b[n] = b[n] * c + a0 * s;
    }
  }

  if (e.field_master && e.value[p0c] != 0 && pole_type == magnetic_pole && e.key != sad_mult) {
    const branch_struct* branch = pointer_to_branch_given_ele(e);
    if (branch == nullptr || branch->param == nullptr) {
      fatal("ELEMENT WITH MULTIPOLES AND FIELD_MASTER = T NOT ASSOCIATED WITH ANY LATTICE!");
      return;
    }
    const double f = sim_utils::charge_of(branch->param->particle) * c_light / e.value[p0c];
    for (int n = 0; n < n_orders; ++n) {
      a[n] *= f;
      b[n] *= f;
    }
  }

  if (!e.scale_multipoles) return;

  if (pole_type == electric_pole) {
    const double r0 = e.value[r0_elec];
    if (r0 == 0 || r0 == 1) return;
    for (int n = 0; n < n_orders; ++n) {
      const double f = mexp(r0, n);
      a[n] /= f;
      b[n] /= f;
    }
    return;
  }

  if (e.key == ab_multipole || e.key == sad_mult) return;
  double s = 0;
  int k = 0;
  if (!reference_strength(e, s, k)) {
    // No reference strength exists for such a key: the values stay unscaled.
    fatal("CONFUSION! TRYING TO SCALE NON-SCALABLE ELEMENT: " + e.name);
    return;
  }
  const double r0 = e.value[r0_mag];
  for (int n = 0; n < n_orders; ++n) {
    const double f = r0 == 0 ? s : s * std::pow(r0, k - n);
    a[n] *= f;
    b[n] *= f;
  }
}

static_assert(n_orders % 2 == 0);

// Written as pairs so that g++ emits plain vector stores: fill() becomes a
// rep stos, whose start-up alone costs more than converting an element that
// has no multipoles.
void clear_poles(multipole_array_t& a) {
  for (int n = 0; n < n_orders; n += 2) {
    a[n] = 0;
    a[n + 1] = 0;
  }
}

int highest_nonzero_from(int top, const multipole_array_t& a, const multipole_array_t& b) {
  for (int n = top; n >= 0; --n) {
    if (a[n] != 0 || b[n] != 0) return n;
  }
  return -1;
}

// convert_this_ab with the costly steps (tilt, powers of the radii) done only
// for the orders that hold something. Every entry comes out bit for bit as
// there, zeros with their sign included. Returns an order above which every
// entry is zero, -1 when all are.
int convert_this_ab_fast(const ele_struct& asked, const ele_struct& e, bool use_ele_tilt, int pole_type,
                         multipole_array_t& a, multipole_array_t& b) {
  const auto& ap = chosen_a(e, pole_type);
  const auto& bp = chosen_b(e, pole_type);
  if (!ap || !bp || !e.multipoles_on || !e.is_on) {
    clear_poles(a);
    clear_poles(b);
    return -1;
  }
  a = *ap;
  b = *bp;
  int top = highest_nonzero(a, &b);
  if (top < 0) return -1;

  const double theta = e.key == sbend ? asked.value[ref_tilt_tot] : e.value[tilt_tot];
  if (use_ele_tilt && theta != 0) {
    for (int n = 0; n <= top; ++n) {
      if (a[n] == 0 && b[n] == 0) continue;
      const double c = std::cos((n + 1) * theta);
      const double s = std::sin((n + 1) * theta);
      const double a0 = a[n];
      a[n] = a0 * c - b[n] * s;
      b[n] = b[n] * c + a0 * s;
    }
  }

  // Factors that are not finite turn zeros into NaN: then no order is known
  // to be zero any more.
  if (e.field_master && e.value[p0c] != 0 && pole_type == magnetic_pole && e.key != sad_mult) {
    const branch_struct* branch = pointer_to_branch_given_ele(e);
    if (branch == nullptr || branch->param == nullptr) {
      fatal("ELEMENT WITH MULTIPOLES AND FIELD_MASTER = T NOT ASSOCIATED WITH ANY LATTICE!");
      return top;
    }
    const double f = sim_utils::charge_of(branch->param->particle) * c_light / e.value[p0c];
    for (int n = 0; n < n_orders; ++n) {
      a[n] *= f;
      b[n] *= f;
    }
    if (!std::isfinite(f)) top = n_pole_maxx;
  }

  if (!e.scale_multipoles) return top;

  if (pole_type == electric_pole) {
    const double r0 = e.value[r0_elec];
    if (r0 == 0 || r0 == 1) return top;
    // The running product is mexp(r0, n) operation for operation.
    double p = 1;
    for (int n = 0; n < n_orders; ++n) {
      a[n] /= p;
      b[n] /= p;
      if (p == 0 || !std::isfinite(p)) top = n_pole_maxx;
      p *= r0;
    }
    return top;
  }

  if (e.key == ab_multipole || e.key == sad_mult) return top;
  double s = 0;
  int k = 0;
  if (!reference_strength(e, s, k)) {
    fatal("CONFUSION! TRYING TO SCALE NON-SCALABLE ELEMENT: " + e.name);
    return top;
  }
  const double r0 = e.value[r0_mag];
  if (r0 == 0) {
    for (int n = 0; n < n_orders; ++n) {
      a[n] *= s;
      b[n] *= s;
    }
    if (!std::isfinite(s)) top = n_pole_maxx;
    return top;
  }
  // Within these bounds s r0^(k-n) is finite for every order, so a zero pair
  // only takes the factor's sign and pow is wanted where a pair holds something.
  const double abs_r0 = std::abs(r0);
  if (std::abs(s) <= 0x1p100 && abs_r0 >= 0x1p-40 && abs_r0 <= 0x1p40) {
    const bool s_negative = std::signbit(s);
    for (int n = 0; n < n_orders; ++n) {
      double f;
      if (n <= top && (a[n] != 0 || b[n] != 0)) {
        f = s * std::pow(r0, k - n);
      } else {
        f = s_negative != (r0 < 0 && (k - n) % 2 != 0) ? -1.0 : 1.0;
      }
      a[n] *= f;
      b[n] *= f;
    }
    return top;
  }
  for (int n = 0; n < n_orders; ++n) {
    const double f = s * std::pow(r0, k - n);
    a[n] *= f;
    b[n] *= f;
  }
  return n_pole_maxx;
}

double signed_binomial(int n, int m) { return tables.c[n][m] * tables.n_fact[n]; }

double electric_factor(const coord_struct& orbit) {
  return sim_utils::charge_of(orbit.species) / (orbit.beta * orbit.p0c);
}

}  // namespace

bool multipoles_scaled_to_nil(const ele_struct& ele) {
  if (!ele.scale_multipoles || ele.key == ab_multipole || ele.key == sad_mult) return false;
  const auto given = [](const std::optional<pole_array>& p) {
    return p && std::any_of(p->begin(), p->end(), [](double x) { return x != 0; });
  };
  if (!given(ele.a_pole) && !given(ele.b_pole)) return false;
  double s = 0;
  int k = 0;
  return reference_strength(ele, s, k) && s == 0;
}

double mexp(double x, int n) {
  if (n < 0) return 0;
  double r = 1;
  for (int i = 0; i < n; ++i) r *= x;
  return r;
}

double c_multi(int n, int m, bool no_n_fact, table_t* c_full) {
  if (c_full != nullptr) *c_full = tables.c;
  if (n < 0 || n > n_pole_maxx || m < 0 || m > n) return 0;
  return no_n_fact ? tables.c[n][m] * tables.n_fact[n] : tables.c[n][m];
}

void multipole1_ab_to_kt(double a, double b, int n, double& knl, double& tn) {
  if (a == 0 && b == 0) {
    knl = 0;
    tn = 0;
    return;
  }
  knl = tables.n_fact[n] * std::sqrt(a * a + b * b);
  tn = -std::atan2(a, b) / (n + 1);
  if ((2 * n + 2) * std::abs(tn) > pi) {
    knl = -knl;
    tn = (tn > 0 ? 1.0 : -1.0) * (std::abs(tn) - pi / (n + 1));
  }
}

void multipole_ab_to_kt(const multipole_array_t& a, const multipole_array_t& b, multipole_array_t& knl,
                        multipole_array_t& tn) {
  for (int n = 0; n < n_orders; ++n) multipole1_ab_to_kt(a[n], b[n], n, knl[n], tn[n]);
}

void multipole1_kt_to_ab(double knl, double tn, int n, double& a, double& b) {
  if (knl == 0) {
    a = 0;
    b = 0;
    return;
  }
  const double m = knl / tables.n_fact[n];
  const double angle = -(n + 1) * tn;
  a = m * std::sin(angle);
  b = m * std::cos(angle);
}

void multipole_kt_to_ab(const multipole_array_t& knl, const multipole_array_t& tn, multipole_array_t& a,
                        multipole_array_t& b) {
  for (int n = 0; n < n_orders; ++n) multipole1_kt_to_ab(knl[n], tn[n], n, a[n], b[n]);
}

void pointer_to_ele_multipole(ele_struct& ele, std::optional<pole_array>*& a_pole, std::optional<pole_array>*& b_pole,
                              int pole_type) {
  if (pole_type == electric_pole) {
    if (ele.key == multipole) {
      a_pole = nullptr;
      b_pole = nullptr;
    } else {
      a_pole = &ele.a_pole_elec;
      b_pole = &ele.b_pole_elec;
    }
    return;
  }
  a_pole = &ele.a_pole;
  b_pole = &ele.b_pole;
}

void multipole_include_kicks(const ele_struct& ele, bool use_ele_tilt, multipole_array_t& a, multipole_array_t& b,
                             int pole_type, bool include_k1) {
  if (!ele.is_on) return;
  const auto& v = ele.value;
  const double tilt = ele.key == sbend ? v[ref_tilt_tot] : v[tilt_tot];

  double e = 0;
  double f = 0;
  double c = 0;
  if (pole_type == electric_pole) {
    // A zero-length separator has no field to express its kick in.
    if (ele.key == elseparator && v[l] != 0) {
      e = v[vkick] * v[p0c] / v[l];
      f = -v[hkick] * v[p0c] / v[l];
    }
  } else {
    switch (ele.key) {
      case kicker:
      case ac_kicker:
        e = v[vkick];
        f = -v[hkick];
        break;
      case hkicker:
        f = -v[kick];
        break;
      case vkicker:
        e = v[kick];
        break;
      case elseparator:
        break;
      default:
        if (ele.key >= 0 && ele.key < static_cast<int>(has_hkick_attributes.size()) &&
            has_hkick_attributes[ele.key]) {
          e = v[vkick];
          f = -v[hkick];
          c = -1;
        }
    }
  }
  if (e != 0 || f != 0) {
    const double phi = use_ele_tilt ? (c + 1) * tilt : c * tilt;
    if (phi != 0) {
      b[0] += f * std::cos(phi) + e * std::sin(phi);
      a[0] += e * std::cos(phi) - f * std::sin(phi);
    } else {
      b[0] += f;
      a[0] += e;
    }
  }

  if (pole_type == electric_pole) return;

  auto add = [&](int n, double k_str, double theta) {
    if (k_str == 0) return;
    const double m = k_str * v[l] / tables.n_fact[n];
    if (use_ele_tilt && theta != 0) {
      b[n] += m * std::cos((n + 1) * theta);
      a[n] -= m * std::sin((n + 1) * theta);
    } else {
      b[n] += m;
    }
  };
  switch (ele.key) {
    case quadrupole:
      if (include_k1) add(1, v[k1], v[tilt_tot]);
      break;
    case sbend:
      add(2, v[k2], v[ref_tilt_tot]);
      if (include_k1) add(1, v[k1], v[ref_tilt_tot]);
      break;
    case sextupole:
      add(2, v[k2], v[tilt_tot]);
      break;
    case octupole:
      add(3, v[k3], v[tilt_tot]);
      break;
    default:
      break;
  }
}

void detail::multipole_ele_to_ab_all_orders(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max,
                                            multipole_array_t& a, multipole_array_t& b, int pole_type,
                                            int include_kicks) {
  static multipole_array_t a_work;
  static multipole_array_t b_work;

  a.fill(0);
  b.fill(0);
  ix_pole_max = -1;

  if (ele.slave_status == super_slave || ele.slave_status == slice_slave) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, i);
      if (lord == nullptr) continue;
      if (lord->key == group || lord->key == overlay || lord->key == girder) continue;
      if (lord->key == multipole) {
        if (pole_type == electric_pole || !lord->a_pole || !lord->multipoles_on || !lord->is_on) continue;
        ix_pole_max = highest_nonzero(*lord->a_pole);
        if (ix_pole_max < 0) return;
        multipole_kt_stored_to_ab(*lord, a, b);
        return;
      }
      convert_this_ab(ele, *lord, use_ele_tilt, pole_type, a_work, b_work);
      double f = 1;
      // A zero-length lord has nothing to share out by length.
      if (pole_type == magnetic_pole && lord->value[l] != 0) f = ele.value[l] / lord->value[l];
      for (int n = 0; n < n_orders; ++n) {
        a[n] += f * a_work[n];
        b[n] += f * b_work[n];
      }
    }
  } else if (ele.key == multipole) {
    if (pole_type == electric_pole || !ele.a_pole) return;
    ix_pole_max = highest_nonzero(*ele.a_pole, ele.b_pole ? &*ele.b_pole : nullptr);
    if (ix_pole_max < 0) return;
    multipole_kt_stored_to_ab(ele, a, b);
  } else {
    convert_this_ab(ele, ele, use_ele_tilt, pole_type, a, b);
  }

  if (include_kicks == include_kicks_all) {
    multipole_include_kicks(ele, use_ele_tilt, a, b, pole_type);
  } else if (include_kicks == include_kicks_except_k1) {
    multipole_include_kicks(ele, use_ele_tilt, a, b, pole_type, false);
  }
  ix_pole_max = highest_nonzero(a, &b);
}

void multipole_ele_to_ab(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max, multipole_array_t& a,
                         multipole_array_t& b, int pole_type, int include_kicks) {
  // Every order above `top` is zero, so the last search starts there.
  int top = -1;
  if (ele.slave_status == super_slave || ele.slave_status == slice_slave) {
    clear_poles(a);
    clear_poles(b);
    ix_pole_max = -1;
    multipole_array_t a_work;
    multipole_array_t b_work;
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, i);
      if (lord == nullptr) continue;
      if (lord->key == group || lord->key == overlay || lord->key == girder) continue;
      if (lord->key == multipole) {
        if (pole_type == electric_pole || !lord->a_pole || !lord->multipoles_on || !lord->is_on) continue;
        ix_pole_max = highest_nonzero(*lord->a_pole);
        if (ix_pole_max < 0) return;
        multipole_kt_stored_to_ab(*lord, a, b);
        return;
      }
      const int top_lord = convert_this_ab_fast(ele, *lord, use_ele_tilt, pole_type, a_work, b_work);
      double f = 1;
      // A zero-length lord has nothing to share out by length.
      if (pole_type == magnetic_pole && lord->value[l] != 0) f = ele.value[l] / lord->value[l];
      // The sums never hold -0, so adding a finite multiple of a zero changes
      // nothing.
      const int n_max = std::isfinite(f) ? top_lord : n_pole_maxx;
      for (int n = 0; n <= n_max; ++n) {
        a[n] += f * a_work[n];
        b[n] += f * b_work[n];
      }
      if (n_max > top) top = n_max;
    }
  } else if (ele.key == multipole) {
    clear_poles(a);
    clear_poles(b);
    ix_pole_max = -1;
    if (pole_type == electric_pole || !ele.a_pole) return;
    ix_pole_max = highest_nonzero(*ele.a_pole, ele.b_pole ? &*ele.b_pole : nullptr);
    if (ix_pole_max < 0) return;
    multipole_kt_stored_to_ab(ele, a, b);
    top = n_pole_maxx;
  } else {
    top = convert_this_ab_fast(ele, ele, use_ele_tilt, pole_type, a, b);
  }

  // The folded kicks and strengths reach order 3 at most.
  if (include_kicks == include_kicks_all || include_kicks == include_kicks_except_k1) {
    multipole_include_kicks(ele, use_ele_tilt, a, b, pole_type, include_kicks == include_kicks_all);
    if (top < 3) top = 3;
  }
  ix_pole_max = highest_nonzero_from(top, a, b);
}

void multipole_ele_to_kt(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max, multipole_array_t& knl,
                         multipole_array_t& tn, int pole_type, int include_kicks) {
  knl.fill(0);
  tn.fill(0);
  ix_pole_max = -1;

  if (ele.key != multipole) {
    multipole_array_t a;
    multipole_array_t b;
    multipole_ele_to_ab(ele, use_ele_tilt, ix_pole_max, a, b, pole_type, include_kicks);
    if (ix_pole_max >= 0) multipole_ab_to_kt(a, b, knl, tn);
    return;
  }

  if (pole_type == electric_pole) return;
  const ele_struct* src = &ele;
  if (ele.slave_status == super_slave || ele.slave_status == slice_slave) {
    src = pointer_to_lord(ele, 1);
    if (src == nullptr) return;
  }
  if (src->a_pole) knl = *src->a_pole;
  for (int n = 0; n < n_orders; ++n) tn[n] = (src->b_pole ? (*src->b_pole)[n] : 0.0) + ele.value[tilt_tot];
  ix_pole_max = highest_nonzero(knl);
}

void ab_multipole_kick(double a, double b, int n, int ref_species, int ele_orientation, const coord_struct& orbit,
                       double& kick_x, double& kick_y, multipole_deriv_t* dk, int pole_type, double scale) {
  kick_x = 0;
  kick_y = 0;
  if (dk != nullptr) *dk = multipole_deriv_t{};
  if (a == 0 && b == 0) return;

  double aa = a;
  double bb = b;
  if (pole_type == electric_pole) {
    const double f = electric_factor(orbit);
    aa = a * f;
    bb = -b * f;
  } else if (ele_orientation != 0) {
    const double f = ele_orientation * orbit.direction * rel_tracking_charge_to_mass(orbit.species, ref_species);
    aa = a * f;
    bb = b * f;
  }
  aa *= scale;
  bb *= scale;

  const double x = orbit.vec[0];
  const double y = orbit.vec[2];
  for (int m = 0; m <= n; m += 2) {
    const double f = signed_binomial(n, m) * mexp(x, n - m) * mexp(y, m);
    kick_x += bb * f;
    kick_y -= aa * f;
  }
  for (int m = 1; m <= n; m += 2) {
    const double f = signed_binomial(n, m) * mexp(x, n - m) * mexp(y, m);
    kick_x += aa * f;
    kick_y += bb * f;
  }

  if (dk == nullptr || n < 1) return;
  auto& d = *dk;
  for (int m = 0; m <= n - 1; m += 2) {
    const double g = n * signed_binomial(n - 1, m) * mexp(x, n - 1 - m) * mexp(y, m);
    d[0][0] += bb * g;
    d[1][0] -= aa * g;
    d[0][1] -= aa * g;
    d[1][1] -= bb * g;
  }
  for (int m = 1; m <= n - 1; m += 2) {
    const double g = n * signed_binomial(n - 1, m) * mexp(x, n - 1 - m) * mexp(y, m);
    d[0][1] += bb * g;
    d[1][1] -= aa * g;
    d[0][0] += aa * g;
    d[1][0] += bb * g;
  }
}

double dipole_kick_staircase(double a0, double b0, int ref_species, const ele_struct& ele,
                             const coord_struct& orbit, double scale, double ds) {
  if (a0 == 0 && b0 == 0) return 0;
  double kx = 0, ky = 0;
  ab_multipole_kick(a0, b0, 0, ref_species, ele.orientation, orbit, kx, ky, nullptr, magnetic_pole, scale);
  return (kx * kx + ky * ky) * ds / 24;
}

void add_staircase_path(coord_struct& orbit, double short_by, mat6_t* mat6, bool make_matrix) {
  const double rp = 1 + orbit.vec[5], dz = -short_by / (rp * rp);
  orbit.vec[4] += dz;
  if (make_matrix && mat6 != nullptr)
    for (int j = 0; j < 6; ++j) (*mat6)[4][j] -= 2 * dz / rp * (*mat6)[5][j];
}

void ab_multipole_kicks(const multipole_array_t& a, const multipole_array_t& b, int ref_species,
                        const ele_struct& ele, coord_struct& orbit, int pole_type, double scale, mat6_t* mat6,
                        bool make_matrix, const canonical_vector_potential* a_can) {
  const bool with_matrix = make_matrix && mat6 != nullptr;
  const coord_struct orb0 = orbit;
  double kx = 0;
  double ky = 0;
  multipole_deriv_t dk_sum{};
  multipole_deriv_t dk{};
  for (int n = 0; n < n_orders; ++n) {
    if (a[n] == 0 && b[n] == 0) continue;
    double k_x = 0;
    double k_y = 0;
    ab_multipole_kick(a[n], b[n], n, ref_species, ele.orientation, orb0, k_x, k_y, with_matrix ? &dk : nullptr,
                      pole_type, scale);
    kx += k_x;
    ky += k_y;
    if (with_matrix) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) dk_sum[i][j] += dk[i][j];
    }
  }
  orbit.vec[1] += kx;
  orbit.vec[3] += ky;

  if (pole_type != electric_pole) {
    if (with_matrix) {
      mat6_t& m6 = *mat6;
      for (int j = 0; j < 6; ++j) {
        m6[1][j] += dk_sum[0][0] * m6[0][j] + dk_sum[0][1] * m6[2][j];
        m6[3][j] += dk_sum[1][0] * m6[0][j] + dk_sum[1][1] * m6[2][j];
      }
    }
    return;
  }

  // The kick keeps the momentum along s and changes the energy by the
  // transverse momentum's: the mechanical one, which in a solenoid's field is
  // the canonical less the vector potential, ks (-y, x) / 2. With the
  // canonical one a solenoid's electric gradient lost q ks K x y L of the
  // energy (4.8e-9 of pz at 3 mm), which turned its spin.
  canonical_vector_potential sym;
  if (a_can == nullptr) {
    const double kss = (ele.key == solenoid || ele.key == sol_quad || ele.key == bend_sol_quad)
                           ? ele.value[ks] / 2 * sim_utils::charge_to_mass_of(orbit.species) /
                                 sim_utils::charge_to_mass_of(ref_species)
                           : 0.0;
    sym.a = {-kss * orb0.vec[2], kss * orb0.vec[0]};
    sym.da_x = {0, -kss};
    sym.da_y = {kss, 0};
    a_can = &sym;
  }
  const double px0 = orb0.vec[1] - a_can->a[0];
  const double py0 = orb0.vec[3] - a_can->a[1];
  const double p0 = 1 + orb0.vec[5];
  const double eps = ((2 * px0 + kx) * kx + (2 * py0 + ky) * ky) / (p0 * p0);
  if (eps < -1) {
    orbit.state = lost_z_aperture;
    return;
  }
  orbit.vec[5] = orb0.vec[5] + p0 * sim_utils::sqrt_one(eps);
  const double p = 1 + orbit.vec[5];
  const double mass = sim_utils::mass_of(orbit.species);
  const double mr = mass / orbit.p0c;
  orbit.beta = p / std::sqrt(p * p + mr * mr);
  const double beta0 = orb0.beta;
  orbit.vec[4] = orb0.vec[4] * orbit.beta / beta0;

  if (!with_matrix) return;
  const double beta = orbit.beta;
  const double px = px0 + kx;
  const double py = py0 + ky;
  // 1/gamma0^2 = beta0^2 mr^2 / P0^2.
  const double alpha = (beta0 * beta0 * mr * mr / (p0 * p0)) / p0;
  mat6_t j{};
  for (int i = 0; i < 6; ++i) j[i][i] = 1;
  j[1][0] = dk_sum[0][0];
  j[1][2] = dk_sum[0][1];
  j[3][0] = dk_sum[1][0];
  j[3][2] = dk_sum[1][1];
  j[1][5] = -alpha * kx;
  j[3][5] = -alpha * ky;
  // The mechanical momenta move with x and y against the potential's slopes.
  j[5][0] = (px * dk_sum[0][0] + py * dk_sum[1][0] - kx * a_can->da_x[0] - ky * a_can->da_y[0]) / p;
  j[5][2] = (px * dk_sum[0][1] + py * dk_sum[1][1] - kx * a_can->da_x[1] - ky * a_can->da_y[1]) / p;
  j[5][1] = kx / p;
  j[5][3] = ky / p;
  j[5][5] = (p0 - alpha * (kx * px + ky * py)) / p;
  const double z0 = orb0.vec[4];
  j[4][4] = beta / beta0;
  for (int k = 0; k < 4; ++k) j[4][k] = z0 * beta * (1 - beta * beta) / (beta0 * p) * j[5][k];
  const double e_tot = p * orbit.p0c / beta;
  const double e0_tot = p0 * orbit.p0c / beta0;
  j[4][5] = z0 * mass * mass * orbit.p0c *
            (j[5][5] / (e_tot * e_tot * e_tot * beta0) - beta / (e0_tot * e0_tot * e0_tot * beta0 * beta0));

  mat6_t& m6 = *mat6;
  mat6_t out{};
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      double sum = 0;
      for (int k = 0; k < 6; ++k) sum += j[r][k] * m6[k][c];
      out[r][c] = sum;
    }
  m6 = out;
}

double elec_multipole_potential(const multipole_array_t& a, const multipole_array_t& b, int n_max, double x,
                                double y, std::array<double, 2>* field) {
  double phi = 0, ex = 0, ey = 0;
  double wr = 1, wi = 0;  // w^n
  for (int n = 0; n <= n_max; ++n) {
    const double w1r = wr * x - wi * y, w1i = wr * y + wi * x;  // w^(n+1)
    if (a[n] != 0 || b[n] != 0) {
      // (b - i a) w^(n+1)
      phi -= (b[n] * w1r + a[n] * w1i) / (n + 1);
      if (field) {
        ex += b[n] * wr + a[n] * wi;
        ey -= b[n] * wi - a[n] * wr;
      }
    }
    wr = w1r;
    wi = w1i;
  }
  if (field) *field = {ex, ey};
  return phi;
}

void multipole_kick(double knl, double tilt, int n, int ref_species, int ele_orientation, coord_struct& orbit,
                    int pole_type, bool ref_orb_offset) {
  if (knl == 0) return;
  double f = 0;
  double phi = 0;
  if (pole_type == electric_pole) {
    f = electric_factor(orbit);
    phi = pi / (n + 1) - tilt;
  } else {
    f = ele_orientation * orbit.direction * rel_tracking_charge_to_mass(orbit.species, ref_species);
    phi = tilt;
  }
  const double c = phi == 0 ? 1.0 : std::cos(phi);
  const double s = phi == 0 ? 0.0 : std::sin(phi);
  const double x = orbit.vec[0];
  const double y = orbit.vec[2];

  if (n == 0 && ref_orb_offset) {
    const double pz = orbit.vec[5];
    orbit.vec[1] += c * pz * f * knl;
    orbit.vec[3] += s * pz * f * knl;
    orbit.vec[4] -= f * (x * c + y * s) * knl;
    return;
  }

  const double xr = x * c + y * s;
  const double yr = y * c - x * s;
  double sx = 0;
  double sy = 0;
  for (int m = 0; m <= n; m += 2) sx += tables.c[n][m] * mexp(xr, n - m) * mexp(yr, m);
  for (int m = 1; m <= n; m += 2) sy += tables.c[n][m] * mexp(xr, n - m) * mexp(yr, m);
  sx *= f * knl;
  sy *= f * knl;
  if (phi == 0) {
    orbit.vec[1] += sx;
    orbit.vec[3] += sy;
  } else {
    orbit.vec[1] += c * sx - s * sy;
    orbit.vec[3] += s * sx + c * sy;
  }
}

void multipole_kicks(const multipole_array_t& knl, const multipole_array_t& tilt, int ref_species,
                     const ele_struct& ele, coord_struct& orbit, int pole_type, bool ref_orb_offset) {
  for (int n = 0; n < n_orders; ++n) {
    if (knl[n] == 0) continue;
    multipole_kick(knl[n], tilt[n], n, ref_species, ele.orientation, orbit, pole_type, ref_orb_offset);
  }
}

void elec_multipole_field(double a, double b, int n, const coord_struct& orbit, double& field_x, double& field_y,
                          multipole_deriv_t* dE_field, bool compute_dE) {
  field_x = 0;
  field_y = 0;
  const bool with_d = dE_field != nullptr && compute_dE;
  if (with_d) *dE_field = multipole_deriv_t{};
  if (a == 0 && b == 0) return;
  const double x = orbit.vec[0];
  const double y = orbit.vec[2];
  for (int m = 0; m <= n; m += 2) {
    const double f = signed_binomial(n, m) * mexp(x, n - m) * mexp(y, m);
    field_x -= b * f;
    field_y -= a * f;
  }
  for (int m = 1; m <= n; m += 2) {
    const double f = signed_binomial(n, m) * mexp(x, n - m) * mexp(y, m);
    field_x += a * f;
    field_y -= b * f;
  }
  if (!with_d || n < 1) return;
  auto& d = *dE_field;
  for (int m = 0; m <= n - 1; m += 2) {
    const double g = n * signed_binomial(n - 1, m) * mexp(x, n - 1 - m) * mexp(y, m);
    d[0][0] -= b * g;
    d[1][0] -= a * g;
    d[0][1] -= a * g;
    d[1][1] += b * g;
  }
  for (int m = 1; m <= n - 1; m += 2) {
    const double g = n * signed_binomial(n - 1, m) * mexp(x, n - 1 - m) * mexp(y, m);
    d[0][1] -= b * g;
    d[1][1] -= a * g;
    d[0][0] += a * g;
    d[1][0] -= b * g;
  }
}

}  // namespace kesp
