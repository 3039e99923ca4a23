// The field of a bend's multipoles in its curved frame: each power of x of
// the straight expansion becomes F_j(g x)/g^j, a solution of Laplace's
// equation in the curved geometry, so the field is free of divergence and
// curl there.
//
// F_j near t = 0 by Pade approximants (5e-9 relative at worst, at the ends of
// the intervals of high j), elsewhere by the closed forms, which cancel and so
// lose eps times their largest term (1e-4 relative just beyond hi_22, 1e-11
// or better below j = 10).

#include <algorithm>
#include <array>
#include <cmath>

#include "kesp/code/bend_exact_multipole_tables.hpp"
#include "kesp/code/track_a_element.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr int n_orders = n_pole_maxx + 1;
constexpr int n_functions = n_orders + 1;

constexpr std::array<double, n_functions + 1> factorial = [] {
  std::array<double, n_functions + 1> f{};
  f[0] = 1;
  for (std::size_t i = 1; i < f.size(); ++i) f[i] = f[i - 1] * static_cast<double>(i);
  return f;
}();

constexpr std::array<double, n_functions + 1> inv_factorial = [] {
  std::array<double, n_functions + 1> f{};
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = 1 / factorial[i];
  return f;
}();

using triplet = std::array<double, 3>;
using vec3 = std::array<double, 3>;
using mat3 = std::array<std::array<double, 3>, 3>;

struct f_values {
  double f = 0, df = 0, d2f = 0;
};

template <std::size_t N>
double horner(const std::array<double, N>& c, int deg, double t) {
  double p = 0;
  for (int i = deg; i >= 0; --i) p = p * t + c[static_cast<std::size_t>(i)];
  return p;
}

// With the derivative.
template <std::size_t N>
void horner(const std::array<double, N>& c, int deg, double t, double& p, double& dp) {
  p = 0;
  dp = 0;
  for (int i = deg; i >= 0; --i) {
    dp = dp * t + p;
    p = p * t + c[static_cast<std::size_t>(i)];
  }
}

f_values rational_form(const bend_exact_f_coef_struct& c, double t) {
  const int j = c.j;
  const int m = std::max(j - 2, 0);
  double tj1 = 1;  // t^(j-1)
  double tm = 1;
  for (int i = 1; i < j; ++i) tj1 *= t;
  for (int i = 0; i < m; ++i) tm *= t;
  const double tj = tj1 * t;
  double p, dp, q, dq;
  horner(c.p, c.deg_p, t, p, dp);
  horner(c.q, c.deg_q, t, q, dq);
  const double num = tj * p;
  const double dnum = j * tj1 * p + tj * dp;
  return {num / q, (dnum * q - num * dq) / (q * q), tm * horner(c.r, c.deg_r, t) / horner(c.s, c.deg_s, t)};
}

// Horner in w = u^2 over the terms u^(2i) of the three sums; u > 0.
f_values closed_form(const bend_exact_f_coef_struct& c, double u, double lnu) {
  const double w = u * u;
  double f = 0, df = 0, d2f = 0;
  for (int i = std::max(c.n_a, c.n_b); i >= 0; --i) {
    const double a = i <= c.n_a ? c.a[static_cast<std::size_t>(i)] : 0;
    const double b = i <= c.n_b ? c.b[static_cast<std::size_t>(i)] : 0;
    const double ti = 2.0 * i;
    f = f * w + (a * lnu + b);
    df = df * w + (a * (1 + ti * lnu) + ti * b);
    d2f = d2f * w + (a * (ti * (ti - 1) * lnu + 2 * ti - 1) + ti * (ti - 1) * b);
  }
  return {f, df / u, d2f / w};
}

// ln(1 + t), taken once per point for all the closed forms.
struct log_cache {
  double t;
  bool have = false;
  double lnu = 0;
  double get() {
    if (!have) {
      lnu = std::log(1 + t);
      have = true;
    }
    return lnu;
  }
};

f_values f_function(int j, double t, int form, log_cache& ln) {
  if (j <= 0 || j >= n_functions) return {j == 0 ? 1.0 : 0.0, 0, 0};
  const bend_exact_f_coef_struct& c = F_COEF[static_cast<std::size_t>(j)];
  const bool rational = form == f_form_rational || (form == f_form_auto && c.lo <= t && t <= c.hi);
  if (rational) return rational_form(c, t);
  // At or beyond the centre of curvature the closed form has no value.
  if (1 + t <= 0) return {};
  return closed_form(c, 1 + t, ln.get());
}

// What add_this_field reads from its caller.
struct field_host {
  double g, rho;
  bool calc_dfield, calc_potential;
  em_field_struct& field;
  f_values fv;
};

void add_this_field(const triplet& coef, vec3& vec, mat3& dvec, int pole_type, field_host& h) {
  const double c0 = coef[0], c1 = coef[1], c2 = coef[2];
  const f_values& F = h.fv;
  if (c0 != 0) vec[0] += c0 * F.df;
  if (c1 != 0) vec[1] += c1 * F.f;
  if (h.calc_dfield) {
    if (c0 != 0) dvec[0][0] += h.g * c0 * F.d2f;
    if (c1 != 0) {
      dvec[0][1] += h.g * c1 * F.df;
      dvec[1][0] = dvec[0][1];
    }
    if (c2 != 0) dvec[1][1] += h.g * c2 * F.f;
  }
  if (h.calc_potential && c0 != 0) {
    double& pot = pole_type == magnetic_pole ? h.field.phi_B : h.field.phi;
    pot -= h.rho * c0 * F.f;
  }
}

bool nonzero(const triplet& c) { return c[0] != 0 || c[1] != 0 || c[2] != 0; }

}  // namespace

void bend_exact_f_function(int j, double t, double& f, double& df, double& d2f, int form) {
  log_cache ln{t};
  const f_values v = f_function(j, t, form, ln);
  f = v.f;
  df = v.df;
  d2f = v.d2f;
}

void convert_bend_exact_multipole(double g, int out_type, multipole_array_t& a, multipole_array_t& b) {
  int n_max = -1;
  for (int n = 0; n < n_orders; ++n)
    if (a[static_cast<std::size_t>(n)] != 0 || b[static_cast<std::size_t>(n)] != 0) n_max = n;
  const multipole_array_t a_copy = a;
  const multipole_array_t b_copy = b;
  a.fill(0);
  b.fill(0);

  const std::array<std::array<double, n_orders>, n_orders>* m_real = nullptr;
  const std::array<std::array<double, n_orders>, n_orders>* m_imag = nullptr;
  if (out_type == vertically_pure) {
    m_real = &H_TO_V_REAL;
    m_imag = &H_TO_V_IMAG;
  } else if (out_type == horizontally_pure) {
    m_real = &V_TO_H_REAL;
    m_imag = &V_TO_H_IMAG;
  } else {
    sim_utils::out_io(sim_utils::s_fatal, "convert_bend_exact_multipole", "BAD OUT_TYPE: \\i0\\", out_type);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  std::array<double, n_orders> g_pow{};
  g_pow[0] = 1;
  for (std::size_t k = 1; k < g_pow.size(); ++k) g_pow[k] = g_pow[k - 1] * g;

  for (int jj = 0; jj <= n_max; ++jj) {
    const std::size_t j = static_cast<std::size_t>(jj);
    if (a_copy[j] != 0)
      for (std::size_t i = j; i < n_orders; ++i) a[i] += (*m_real)[i][j] * g_pow[i - j] * a_copy[j];
    if (b_copy[j] != 0)
      for (std::size_t i = j; i < n_orders; ++i) b[i] += (*m_imag)[i][j] * g_pow[i - j] * b_copy[j];
  }
}

void bend_exact_multipole_field(const ele_struct& ele, const lat_param_struct& param, const coord_struct& orbit,
                                bool local_ref_frame, em_field_struct& field, bool calc_dfield,
                                bool calc_potential) {
  // The frame curves as tracking meets it: a reversed bend's by -g, its
  // forward twin's. The caller reverses the magnetic field.
  const double g_bend = ele.orientation * ele.value[g];
  if (g_bend == 0) {
    sim_utils::out_io(sim_utils::s_fatal, "bend_exact_multipole_field", "this routine called with g = 0!");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  const double rho_bend = ele.orientation * ele.value[rho];
  const double t = g_bend * orbit.vec[0];
  const double v = g_bend * orbit.vec[2];
  field = em_field_struct{};
  // No field at or beyond the centre of curvature, where ln(1 + g x) fails.
  if (1 + t <= 0) return;

  int ix_pole_max = -1, ix_elec_max = -1;
  multipole_array_t a, b, a_e, b_e;
  multipole_ele_to_ab(ele, !local_ref_frame, ix_pole_max, a, b, magnetic_pole, include_kicks_all);
  multipole_ele_to_ab(ele, !local_ref_frame, ix_elec_max, a_e, b_e, electric_pole);

  if (std::lround(ele.value[exact_multipoles]) == horizontally_pure) {
    if (ix_pole_max != -1) {
      convert_bend_exact_multipole(g_bend, vertically_pure, a, b);
      ix_pole_max = n_pole_maxx;
    }
    if (ix_elec_max != -1) {
      convert_bend_exact_multipole(g_bend, vertically_pure, a_e, b_e);
      ix_elec_max = n_pole_maxx;
    }
  }

  const int n_top = std::max(ix_pole_max, ix_elec_max);
  if (n_top < 0) return;

  // v^k / k!
  std::array<double, n_functions + 1> v_pow;
  v_pow[0] = 1;
  for (int k = 1; k <= n_top + 1; ++k)
    v_pow[static_cast<std::size_t>(k)] = v_pow[static_cast<std::size_t>(k - 1)] * v / k;

  // Only triplets 0..n_top + 1 are used; clearing all is costly at low order.
  std::array<triplet, n_functions> t_mag, t_elec;
  std::fill_n(t_mag.begin(), n_top + 2, triplet{});
  std::fill_n(t_elec.begin(), n_top + 2, triplet{});
  // Spreads C over the triplets j0, j0 - 2, ... with alternating sign.
  const auto spread = [&](std::array<triplet, n_functions>& tr, double c_n, int n, int j0) {
    double s = 1;
    for (int j = j0; j >= 0; j -= 2) {
      const std::size_t m = static_cast<std::size_t>(n + 1 - j);
      const double cj = s * c_n * inv_factorial[static_cast<std::size_t>(j)];
      triplet& tj = tr[static_cast<std::size_t>(j)];
      tj[0] += cj * v_pow[m];
      if (m >= 1) tj[1] += cj * v_pow[m - 1];
      if (m >= 2) tj[2] += cj * v_pow[m - 2];
      s = -s;
    }
  };

  double rho_n = 1;
  for (int n = 0; n <= n_top; ++n) {
    const std::size_t k = static_cast<std::size_t>(n);
    const double scale = factorial[k] * rho_n;
    if (n <= ix_pole_max) {
      if (a[k] != 0) spread(t_mag, a[k] * scale, n, n + 1);
      if (b[k] != 0) spread(t_mag, b[k] * scale, n, n);
    }
    if (n <= ix_elec_max) {
      if (a_e[k] != 0) spread(t_elec, a_e[k] * scale, n, n);
      if (b_e[k] != 0) spread(t_elec, b_e[k] * scale, n, n + 1);
    }
    rho_n *= rho_bend;
  }

  field_host host{g_bend, rho_bend, calc_dfield, calc_potential, field, {}};
  log_cache ln{t};
  for (int j = 0; j <= n_top + 1; ++j) {
    const std::size_t k = static_cast<std::size_t>(j);
    if (!nonzero(t_mag[k]) && !nonzero(t_elec[k])) continue;
    host.fv = f_function(j, t, f_form_auto, ln);
    if (nonzero(t_mag[k])) add_this_field(t_mag[k], field.B, field.dB, magnetic_pole, host);
    if (nonzero(t_elec[k])) add_this_field(t_elec[k], field.E, field.dE, electric_pole, host);
  }

  if (ix_pole_max >= 0) {
    const int q = sim_utils::charge_of(param.particle);
    // A neutral reference particle has no normalised strength to undo.
    const double f = q == 0 ? 0 : orbit.p0c / (sim_utils::c_light * ele.value[l] * q);
    for (double& x : field.B) x *= f;
    if (calc_dfield)
      for (auto& row : field.dB)
        for (double& x : row) x *= f;
    if (calc_potential) {
      field.phi_B *= f;
      for (double& x : field.A) x *= f;
    }
  }
}

}  // namespace kesp
