// Standard body of the sector bend: the closed-form solution in a uniform
// field in the bend's curved coordinates for each step, the multipoles as
// kick-step-kick, and a gradient's kicks composed with the steps to sixth
// order. The combined-function map, linear about the particle's centre, is
// kept for its callers.

#include "kesp/code/track_a_bend.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

using sim_utils::c_light;

// A value with its derivatives with respect to the six phase-space
// coordinates: the step and kick Jacobians come from the very formulas that
// move the particle, evaluated once more in this type.
struct dual6 {
  double v = 0;
  std::array<double, 6> d{};
};

dual6 variable(double v, int i) {
  dual6 r{v, {}};
  r.d[i] = 1;
  return r;
}

inline dual6 operator+(dual6 a, const dual6& b) {
  a.v += b.v;
  for (int i = 0; i < 6; ++i) a.d[i] += b.d[i];
  return a;
}
inline dual6 operator-(dual6 a, const dual6& b) {
  a.v -= b.v;
  for (int i = 0; i < 6; ++i) a.d[i] -= b.d[i];
  return a;
}
inline dual6 operator-(dual6 a) {
  a.v = -a.v;
  for (double& x : a.d) x = -x;
  return a;
}
inline dual6 operator*(const dual6& a, const dual6& b) {
  dual6 r{a.v * b.v, {}};
  for (int i = 0; i < 6; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
  return r;
}
inline dual6 operator/(const dual6& a, const dual6& b) {
  dual6 r{a.v / b.v, {}};
  for (int i = 0; i < 6; ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) / b.v;
  return r;
}
inline dual6 operator+(double a, dual6 b) {
  b.v = a + b.v;
  return b;
}
inline dual6 operator+(dual6 a, double b) {
  a.v = a.v + b;
  return a;
}
inline dual6 operator-(double a, const dual6& b) {
  dual6 r{a - b.v, {}};
  for (int i = 0; i < 6; ++i) r.d[i] = -b.d[i];
  return r;
}
inline dual6 operator-(dual6 a, double b) {
  a.v = a.v - b;
  return a;
}
inline dual6 operator*(double a, dual6 b) {
  b.v = a * b.v;
  for (double& x : b.d) x *= a;
  return b;
}
inline dual6 operator*(dual6 a, double b) {
  a.v = a.v * b;
  for (double& x : a.d) x *= b;
  return a;
}
inline dual6 operator/(dual6 a, double b) {
  a.v = a.v / b;
  for (double& x : a.d) x /= b;
  return a;
}
inline dual6 operator/(double a, const dual6& b) {
  dual6 r{a / b.v, {}};
  for (int i = 0; i < 6; ++i) r.d[i] = -r.v * b.d[i] / b.v;
  return r;
}
inline dual6 sqrt(const dual6& a) {
  dual6 r{std::sqrt(a.v), {}};
  for (int i = 0; i < 6; ++i) r.d[i] = a.d[i] / (2 * r.v);
  return r;
}
inline dual6 asin(const dual6& a) {
  dual6 r{std::asin(a.v), {}};
  const double f = 1 / std::sqrt(1 - a.v * a.v);
  for (int i = 0; i < 6; ++i) r.d[i] = a.d[i] * f;
  return r;
}

inline dual6 sin(const dual6& a) {
  dual6 r{std::sin(a.v), {}};
  const double f = std::cos(a.v);
  for (int i = 0; i < 6; ++i) r.d[i] = a.d[i] * f;
  return r;
}
inline dual6 cos(const dual6& a) {
  dual6 r{std::cos(a.v), {}};
  const double f = -std::sin(a.v);
  for (int i = 0; i < 6; ++i) r.d[i] = a.d[i] * f;
  return r;
}
inline dual6 sinh(const dual6& a) {
  dual6 r{std::sinh(a.v), {}};
  const double f = std::cosh(a.v);
  for (int i = 0; i < 6; ++i) r.d[i] = a.d[i] * f;
  return r;
}
inline dual6 cosh(const dual6& a) {
  dual6 r{std::cosh(a.v), {}};
  const double f = std::sinh(a.v);
  for (int i = 0; i < 6; ++i) r.d[i] = a.d[i] * f;
  return r;
}

inline double value_of(double a) { return a; }
inline double value_of(const dual6& a) { return a.v; }

// sqrt(1 + x) - 1 without cancellation, as sim_utils::sqrt_one.
template <class T>
T sqrt_one_t(const T& x) {
  using std::sqrt;
  return x / (1 + sqrt(1 + x));
}

// What every exact step of one call shares.
struct exact_step_consts {
  double g = 0, g_tot = 0, dg = 0, ls = 0;
  double theta = 0, s_th = 0, c_th = 0, r = 0, c1 = 0;
  int x_case = 3;
  bool weak_field = false;  // |g_tot| below 1e-5 |g|: expansions in g_tot
};

exact_step_consts make_exact_step_consts(double g, double g_tot, double dg, double ls) {
  exact_step_consts k;
  k.g = g;
  k.g_tot = g_tot;
  k.dg = dg;
  k.ls = ls;
  k.theta = ls * g;
  k.s_th = std::sin(k.theta);
  k.c_th = std::cos(k.theta);
  if (std::abs(k.theta) < 1e-7) {
    k.r = (1 - k.theta * k.theta / 6) * ls;
    k.c1 = ls * k.theta / 2;
  } else {
    k.r = k.s_th / g;
    k.c1 = -sim_utils::cos_one(k.theta) / g;
  }
  k.weak_field = std::abs(g_tot) < 1e-5 * std::abs(g);
  if (std::abs(k.theta) < 1e-5 && std::abs(g_tot * ls) < 1e-5)
    k.x_case = 1;
  else if (k.weak_field)
    k.x_case = 2;
  else
    k.x_case = 3;
  return k;
}

// x at the end of the step and the changes of y and z, from the start values
// and the final px.
template <class T>
void exact_step_xyz(const exact_step_consts& k, const T& x, const T& px, const T& py, const T& pz, const T& px_f,
                    T& x_f, T& dy, T& dz) {
  using std::asin;
  using std::sqrt;
  const double g = k.g, gt = k.g_tot, ls = k.ls, s = k.s_th, c = k.c_th;
  const T p = 1 + pz;
  const T pt2 = px * px + py * py;
  const T ps = sqrt(p * p - pt2);
  const T pxz2 = p * p - py * py;
  const T pxz = sqrt(pxz2);

  if (k.x_case == 1) {
    x_f = x + px * ls / ps + g * ls * (2 * x * px * ps + (p * p + px * px - py * py) * ls) / (2 * ps * ps) -
          gt * ls * ls * pxz2 / (2 * ps * ps * ps);
  } else if (k.x_case == 2) {
    const T d = ps * c - px * s;
    const T u = (1 + g * x) * s;
    const T d3 = d * d * d;
    x_f = ((1 + g * x) * ps - d) / (g * d) - gt * pxz2 * u * u / (2 * g * g * d3) +
          gt * gt * pxz2 * u * u * u * (ps * s + px * c) / (2 * g * g * g * d3 * d * d);
  } else {
    const T sig_i = sqrt_one_t(-pt2 / (p * p));
    const T sig_f = sqrt_one_t(-(px_f * px_f + py * py) / (p * p));
    x_f = (gt * x * c + px * s + p * (g * k.c1 + sig_f - c * sig_i)) / gt - k.c1;
  }

  if (!k.weak_field) {
    const T alpha = (asin(px / pxz) - asin(px_f / pxz)) / gt;
    dy = py * (k.theta / gt + alpha);
    dz = (k.dg - pz * g) * ls / gt - p * alpha;
  } else {
    const T d = ps * c - px * s;
    const T u = (1 + g * x) * s;
    const T alpha2 = u / (g * d) - (px * c + ps * s) * gt * u * u / (2 * g * g * d * d * d);
    dy = py * alpha2;
    dz = ls - p * alpha2;
  }
}

// One exact step without gradient. False when the particle is lost in it.
bool bend_exact_step(coord_struct& orbit, const exact_step_consts& k, mat6_t* mat6, bool make_matrix) {
  auto& v = orbit.vec;
  const double x = v[0], px = v[1], py = v[3], pz = v[5];
  const double p = 1 + pz;
  const double pt2 = px * px + py * py;
  const double ps2 = p * p - pt2;

  // The single-precision 0.01 of the limit is kept as it is.
  if (ps2 < 0.009999999776482582) {
    orbit.state = lost;
    v[0] = 2 * kesp_com.max_aperture_limit;
    v[2] = 2 * kesp_com.max_aperture_limit;
    return false;
  }

  const double ps = std::sqrt(ps2);
  const double ps_1 = sim_utils::sqrt_one(2 * pz + pz * pz - pt2);
  const double px_f = px * k.c_th + k.r * ((ps_1 - k.g_tot * x) * k.g - k.dg);
  const double pxz = std::sqrt(p * p - py * py);

  if (std::abs(px) > pxz || std::abs(px_f) > pxz) {
    orbit.state = std::max(px, px_f) > 0 ? lost_pos_x_aperture : lost_neg_x_aperture;
    return false;
  }

  double x_f, dy, dz;
  if (make_matrix) {
    dual6 px_fd{px_f, {}};
    px_fd.d[0] = -k.g_tot * k.s_th;
    px_fd.d[1] = k.c_th - px * k.s_th / ps;
    px_fd.d[3] = -py * k.s_th / ps;
    px_fd.d[5] = p * k.s_th / ps;
    dual6 xd, dyd, dzd;
    exact_step_xyz(k, variable(x, 0), variable(px, 1), variable(py, 3), variable(pz, 5), px_fd, xd, dyd, dzd);
    x_f = xd.v;
    dy = dyd.v;
    dz = dzd.v;

    // Only rows x, px, y and z of the step's Jacobian differ from the unit
    // matrix, and only in the columns x, px, py and pz.
    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      const double m0 = m[0][j], m1 = m[1][j], m3 = m[3][j], m5 = m[5][j];
      m[0][j] = xd.d[0] * m0 + xd.d[1] * m1 + xd.d[3] * m3 + xd.d[5] * m5;
      m[1][j] = px_fd.d[0] * m0 + px_fd.d[1] * m1 + px_fd.d[3] * m3 + px_fd.d[5] * m5;
      m[2][j] += dyd.d[0] * m0 + dyd.d[1] * m1 + dyd.d[3] * m3 + dyd.d[5] * m5;
      m[4][j] += dzd.d[0] * m0 + dzd.d[1] * m1 + dzd.d[3] * m3 + dzd.d[5] * m5;
    }
  } else {
    exact_step_xyz(k, x, px, py, pz, px_f, x_f, dy, dz);
  }

  v[0] = x_f;
  v[1] = px_f;
  v[2] += dy;
  v[4] += dz;
  return true;
}

// The electric kick of one step at fields (ex, ey): the transverse momentum
// changes, the longitudinal momentum stays, and pz, beta and z follow.
template <class T>
void electric_kick(std::array<T, 6>& v, T& beta, const T& ex, const T& ey, double f_common, double gx_coef,
                   double mass_ratio2) {
  using std::sqrt;
  const T p = 1 + v[5];
  const T ps = sqrt(p * p - v[1] * v[1] - v[3] * v[3]);
  const T f_e = (1 + gx_coef * v[0]) * f_common / (beta * ps / p);
  const T kx = ex * f_e;
  const T ky = ey * f_e;
  const T px_new = v[1] + kx;
  const T py_new = v[3] + ky;
  const T pz_new = v[5] + p * sqrt_one_t(((2 * v[1] + kx) * kx + (2 * v[3] + ky) * ky) / (p * p));
  const T beta_new = (1 + pz_new) / sqrt(px_new * px_new + py_new * py_new + ps * ps + mass_ratio2);
  v[1] = px_new;
  v[3] = py_new;
  v[5] = pz_new;
  v[4] = v[4] * beta_new / beta;
  beta = beta_new;
}

// The combined-function step is written about the particle's position, not
// about the centre of its oscillation: u'' = -(k u - f)/p with the uniform
// force f = g p - g_tot, so that a vanishing focusing strength k (the centre
// gone to infinity) is an ordinary case. For one plane of strength k and
// step ls: c and s the cosine- and sine-like solutions, w = (1 - c)/k =
// int s/p, v = (L - s)/k = int w and q = (L - c s)/k = 2/p int s^2, each a
// series in a = sqrt(|k|/p) ls where the closed form would cancel.
template <class T>
struct k1_plane {
  T c, s, w, v, q;
};

template <class T>
k1_plane<T> k1_plane_functions(double k, const T& p, double ls) {
  using std::cos;
  using std::cosh;
  using std::sin;
  using std::sinh;
  using std::sqrt;
  const bool trig = k > 0;
  const double tau = trig ? -1 : 1;
  T om{};  // stays 0 for k = 0, derivatives included
  if (k != 0) om = sqrt(std::abs(k) / p);
  const T a = om * ls;
  const T a2 = a * a;
  const double a_abs = std::abs(value_of(a));
  k1_plane<T> f;
  if (a_abs < 1e-6) {
    f.s = (1 + tau * a2 / 6) * ls;
    f.c = 1 + tau * a2 / 2;
  } else if (trig) {
    f.s = sin(a) / om;
    f.c = cos(a);
  } else {
    f.s = sinh(a) / om;
    f.c = cosh(a);
  }
  if (a_abs < 0.05) {
    // Terms up to a^8: the next ones are below 1e-19 relative.
    const double l2 = ls * ls, l3 = l2 * ls;
    f.w = l2 / p * (1.0 / 2 + a2 * (tau / 24 + a2 * (1.0 / 720 + a2 * (tau / 40320 + a2 / 3628800))));
    f.v = l3 / p * (1.0 / 6 + a2 * (tau / 120 + a2 * (1.0 / 5040 + a2 * (tau / 362880 + a2 / 39916800))));
    f.q = l3 / p * (2.0 / 3 + a2 * (tau * 2 / 15 + a2 * (4.0 / 315 + a2 * (tau * 2 / 2835 + a2 * 4 / 155925))));
  } else {
    const T h = trig ? sin(a / 2) : sinh(a / 2);
    f.w = (trig ? 2 : -2) * h * h / k;  // 1 - c without cancellation
    f.v = (ls - f.s) / k;
    f.q = (ls - f.c * f.s) / k;
  }
  return f;
}

struct k1_map_consts {
  double g = 0, g_tot = 0, ls = 0, kx = 0, ky = 0;
};

// x, px, y, py at the end of the step and the change of z: the linear motion
// in each plane, and z from -g int x ds - int (px^2 + py^2) ds / (2 p^2).
template <class T>
void k1_map_eval(const k1_map_consts& k, const T& x, const T& px, const T& y, const T& py, const T& pz,
                 std::array<T, 5>& out) {
  const double ls = k.ls;
  const T p = 1 + pz;
  const k1_plane<T> fx = k1_plane_functions(k.kx, p, ls);
  const k1_plane<T> fy = k1_plane_functions(k.ky, p, ls);
  const T f = k.g * p - k.g_tot;
  const T force_x = f - k.kx * x;
  const T force_y = -k.ky * y;
  out[0] = fx.c * x + fx.w * f + fx.s * px / p;
  out[1] = force_x * fx.s + fx.c * px;
  out[2] = fy.c * y + fy.s * py / p;
  out[3] = force_y * fy.s + fy.c * py;
  const T path_x = force_x * force_x * p * fx.q / 2 + force_x * px * fx.s * fx.s + px * px * (ls + fx.c * fx.s) / 2;
  const T path_y = force_y * force_y * p * fy.q / 2 + force_y * py * fy.s * fy.s + py * py * (ls + fy.c * fy.s) / 2;
  out[4] = -k.g * (fx.s * x + fx.v * f + fx.w * px) - (path_x + path_y) / (2 * p * p);
}

// Multipole arrays and what the kicks of one call share.
struct bend_kick_data {
  const thick_multipoles& mp;
  double g = 0;            // G of the element, for the 1 + g x factor
  double ls_kick = 0;      // length the magnetic field acts over in one step
  double len_field = 0;    // length the integrated strengths are spread over
  double ls = 0;           // step length of the electric kicks
  double charge_dir = 0;
  bool straight = true;    // straight multipole expansion
};

void apply_multipole_kicks(double coef, const bend_kick_data& kd, coord_struct& orbit, const ele_struct& ele,
                           const lat_param_struct& param, mat6_t* mat6, bool make_matrix) {
  const thick_multipoles& mp = kd.mp;
  const int charge = sim_utils::charge_of(orbit.species);

  double ex = 0, ey = 0, bx = 0, by = 0;
  multipole_deriv_t de{}, db{};  // (field component, x or y)

  if (kd.straight) {
    const double f_b = ele.value[p0c] / (sim_utils::charge_of(param.particle) * c_light);
    multipole_deriv_t dk{};
    for (int n = 0; n <= mp.n_mag; ++n) {
      if (mp.an[n] == 0 && mp.bn[n] == 0) continue;
      double kx, ky;
      ab_multipole_kick(mp.an[n], mp.bn[n], n, param.particle, 0, orbit, kx, ky, make_matrix ? &dk : nullptr);
      bx += f_b * ky / kd.len_field;
      by -= f_b * kx / kd.len_field;
      if (make_matrix) {
        db[0][0] += f_b * dk[1][0] / kd.len_field;
        db[0][1] += f_b * dk[1][1] / kd.len_field;
        db[1][0] -= f_b * dk[0][0] / kd.len_field;
        db[1][1] -= f_b * dk[0][1] / kd.len_field;
      }
    }
    multipole_deriv_t de1{};
    for (int n = 0; n <= mp.n_elec; ++n) {
      if (mp.an_elec[n] == 0 && mp.bn_elec[n] == 0) continue;
      double fx, fy;
      elec_multipole_field(mp.an_elec[n], mp.bn_elec[n], n, orbit, fx, fy, make_matrix ? &de1 : nullptr, make_matrix);
      ex += fx;
      ey += fy;
      if (make_matrix)
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) de[i][j] += de1[i][j];
    }
  } else {
    em_field_struct field;
    bend_exact_multipole_field(ele, param, orbit, true, field, make_matrix);
    ex = field.E[0];
    ey = field.E[1];
    bx = field.B[0];
    by = field.B[1];
    if (make_matrix)
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          de[i][j] = field.dE[i][j];
          db[i][j] = field.dB[i][j];
        }
  }

  auto& v = orbit.vec;
  if (mp.n_mag >= 0) {
    const double f0 = kd.charge_dir * c_light * kd.ls_kick * coef / orbit.p0c;
    const double f = f0 * (1 + kd.g * v[0]);
    v[1] -= f * by;
    v[3] += f * bx;
    if (make_matrix) {
      const double df_dx = f0 * kd.g;
      const double k10 = -(f * db[1][0] + by * df_dx);
      const double k12 = -f * db[1][1];
      const double k30 = f * db[0][0] + bx * df_dx;
      const double k32 = f * db[0][1];
      mat6_t& m = *mat6;
      for (int j = 0; j < 6; ++j) {
        m[1][j] += k10 * m[0][j] + k12 * m[2][j];
        m[3][j] += k30 * m[0][j] + k32 * m[2][j];
      }
    }
  }

  if (mp.n_elec >= 0) {
    const double f_common = kd.ls * coef * charge / orbit.p0c;
    const double mr = sim_utils::mass_of(orbit.species) / orbit.p0c;
    if (make_matrix) {
      std::array<dual6, 6> vd;
      for (int i = 0; i < 6; ++i) vd[i] = variable(v[i], i);
      // beta as the particle's own, varying with pz as a real particle's does.
      dual6 beta{orbit.beta, {}};
      const double p = 1 + v[5];
      const double e_rel = p / orbit.beta;  // total energy over p0c
      beta.d[5] = mr * mr / (e_rel * e_rel * e_rel);
      dual6 exd{ex, {}}, eyd{ey, {}};
      exd.d[0] = de[0][0];
      exd.d[2] = de[0][1];
      eyd.d[0] = de[1][0];
      eyd.d[2] = de[1][1];
      electric_kick(vd, beta, exd, eyd, f_common, kd.g, mr * mr);
      for (int i = 0; i < 6; ++i) v[i] = vd[i].v;
      orbit.beta = beta.v;

      // x and y pass unchanged; the other rows mix every column.
      mat6_t& m = *mat6;
      mat6_t old = m;
      for (int i : {1, 3, 4, 5})
        for (int j = 0; j < 6; ++j) {
          double sum = 0;
          for (int k = 0; k < 6; ++k) sum += vd[i].d[k] * old[k][j];
          m[i][j] = sum;
        }
    } else {
      electric_kick(v, orbit.beta, ex, ey, f_common, kd.g, mr * mr);
    }
  }
}

// The gradient's kick of integrated strength k1l (K1 times the kick's
// length): the field k1 (x, y) of the straight expansion, with the term
// -g k1 y^2 / 2 of (1 + g x) B_y that makes it divergence-free in the bend's
// curved frame. The kick is then the gradient of a potential, and the body
// symplectic.
void gradient_kick(coord_struct& orbit, double k1l, double g_val, mat6_t* mat6, bool make_matrix) {
  auto& v = orbit.vec;
  const double x = v[0], y = v[2];
  if (make_matrix) {
    const double k10 = -k1l * (1 + 2 * g_val * x), k12 = k1l * g_val * y;
    const double k30 = k1l * g_val * y, k32 = k1l * (1 + g_val * x);
    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      m[1][j] += k10 * m[0][j] + k12 * m[2][j];
      m[3][j] += k30 * m[0][j] + k32 * m[2][j];
    }
  }
  v[1] -= k1l * (x + g_val * x * x - g_val * y * y / 2);
  v[3] += k1l * (1 + g_val * x) * y;
}

}  // namespace

void sbend_body_with_k1_map(const ele_struct& ele, const lat_param_struct& param, int n_step, coord_struct& orbit,
                            mat6_t* mat6, bool make_matrix) {
  make_matrix = make_matrix && mat6 != nullptr;
  auto& v = orbit.vec;
  const double rel_charge_dir = rel_tracking_charge_to_mass(orbit, param) * ele.orientation * orbit.direction;
  k1_map_consts k;
  k.g = reference_curvature(ele);
  k.g_tot = (ele.value[g] + ele.value[g_err]) * rel_charge_dir;
  const double k1_val = ele.value[k1] * rel_charge_dir;
  k.ls = ele.value[l] / n_step;
  k.kx = k1_val + k.g * k.g_tot;
  k.ky = -k1_val;

  if (!make_matrix) {
    std::array<double, 5> out;
    k1_map_eval(k, v[0], v[1], v[2], v[3], v[5], out);
    v[0] = out[0];
    v[1] = out[1];
    v[2] = out[2];
    v[3] = out[3];
    v[4] += out[4];
    return;
  }

  std::array<dual6, 5> out;
  k1_map_eval(k, variable(v[0], 0), variable(v[1], 1), variable(v[2], 2), variable(v[3], 3), variable(v[5], 5), out);

  // The step changes x, px, y, py and z; z itself enters nothing.
  mat6_t& m = *mat6;
  for (int j = 0; j < 6; ++j) {
    std::array<double, 6> col;
    for (int i = 0; i < 6; ++i) col[i] = m[i][j];
    for (int i = 0; i < 5; ++i) {
      const auto& d = out[i].d;
      const double sum = d[0] * col[0] + d[1] * col[1] + d[2] * col[2] + d[3] * col[3] + d[5] * col[5];
      m[i][j] = i == 4 ? col[4] + sum : sum;
    }
  }
  v[0] = out[0].v;
  v[1] = out[1].v;
  v[2] = out[2].v;
  v[3] = out[3].v;
  v[4] += out[4].v;
}

void track_a_bend(coord_struct& orbit, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                  bool make_matrix) {
  const bool mm = make_matrix && mat6 != nullptr;
  const coord_struct start_orb = orbit;

  offset_particle(ele, param, true, orbit, true, false, true, std::nullopt, nullptr, false, mat6, mm);

  const double rel_charge_dir = ele.orientation * orbit.direction * rel_tracking_charge_to_mass(orbit, param);
  const double charge_dir = sim_utils::charge_of(orbit.species) * orbit.direction * ele.orientation;

  // A particle lost at the entrance edge still passes the body.
  fringe_edge_info_struct edge;
  edge.particle_at = entering_edge;
  apply_element_edge_kick(orbit, edge, ele, param, false, mat6, mm);

  const double g_val = reference_curvature(ele);
  double g_tot = (ele.value[g] + ele.value[g_err]) * rel_charge_dir;
  double dg = g_tot - g_val;
  // K1 acts by kicks between exact steps, so that its chromatic terms are
  // those of its field, which a map linear about the particle's centre would
  // drop: its own kick with straight multipoles, the curved-coordinate
  // multipole kicks with exact ones.
  const bool exact_off = std::lround(ele.value[exact_multipoles]) == off;
  const thick_multipoles mp(ele, exact_off ? include_kicks_except_k1 : include_kicks_all);
  const double k1_val = exact_off && ele.is_on ? ele.value[k1] * rel_charge_dir : 0;

  if (!ele.is_on) {
    g_tot = 0;
    dg = -g_val;
  }

  const bool has_mp = mp.any();
  // Multipole kicks between plain steps make a second-order scheme: its
  // count, not that of the Taylor library's integrator of higher order the
  // default DS_STEP was chosen for. Kicks of the straight expansion with a
  // gradient are composed to sixth order below; with exact multipoles the
  // gradient rides in the curved-coordinate kicks, which keep the
  // second-order count.
  const double len = ele.value[l];
  const bool sixth_order_kicks = k1_val != 0;
  const int n_step = thick_element_n_step(ele, has_mp || sixth_order_kicks, has_mp && !sixth_order_kicks);
  const double ls = len / n_step;

  // A bend of no length gives its integrated magnetic strengths as one thin
  // kick of the straight expansion times 1 + G x, the limit of a short bend:
  // spreading them over L would give 0 x infinity. Its electric kicks, fields
  // times length, vanish.
  bend_kick_data kd{mp};
  kd.g = g_val;
  kd.ls = ls;
  kd.ls_kick = len == 0 ? 1.0 : ls;
  kd.len_field = len == 0 ? 1.0 : len;
  kd.charge_dir = charge_dir;
  kd.straight = exact_off || g_val == 0 || len == 0;

  const bool exact_steps = (g_val != 0 || dg != 0) && ls != 0;

  // One body step of length w ls; false when the particle is lost in it.
  const auto body_step = [&](const exact_step_consts& ks, double w) {
    if (exact_steps) {
      if (!bend_exact_step(orbit, ks, mat6, mm)) return false;
      orbit.vec[4] += low_energy_z_correction(orbit, ele, w * ls, mat6, mm);
    } else {
      track_a_drift(orbit, ele, w * ls, mat6, mm);
    }
    return true;
  };
  const auto consts = [&](double w) {
    return exact_steps ? make_exact_step_consts(g_val, g_tot, dg, w * ls) : exact_step_consts{};
  };

  // A gradient focuses along the whole step, so the kicks that carry it are
  // composed to sixth order: each step is seven exact steps of the lengths
  // below (of a step) with the kicks between them, as the library's rule
  // counts the steps of an integrator of that order.
  const bool gradient = ele.is_on && ele.value[k1] != 0 && len != 0;
  if (gradient) {
    const auto kicks = [&](double coef) {
      if (has_mp) apply_multipole_kicks(coef, kd, orbit, ele, param, mat6, mm);
      if (k1_val != 0) gradient_kick(orbit, k1_val * coef * ls, g_val, mat6, mm);
    };
    constexpr double w1 = -1.17767998417887, w2 = 0.235573213359357, w3 = 0.784513610477560;
    constexpr double w0 = 1 - 2 * (w1 + w2 + w3);
    constexpr std::array<double, 7> w = {w3, w2, w1, w0, w1, w2, w3};
    const std::array<exact_step_consts, 4> kc = {consts(w3), consts(w2), consts(w1), consts(w0)};
    constexpr std::array<int, 7> kc_of = {0, 1, 2, 3, 2, 1, 0};
    kicks(w[0] / 2);
    for (int i = 1; i <= n_step; ++i) {
      for (std::size_t j = 0; j < w.size(); ++j) {
        if (!body_step(kc[static_cast<std::size_t>(kc_of[j])], w[j])) return;
        const double after = j + 1 < w.size() ? (w[j] + w[j + 1]) / 2 : (i == n_step ? w[j] / 2 : w[j]);
        kicks(after);
      }
    }
  } else {
    const exact_step_consts ks = consts(1);
    if (has_mp) apply_multipole_kicks(0.5, kd, orbit, ele, param, mat6, mm);
    for (int i = 1; i <= n_step; ++i) {
      if (!body_step(ks, 1)) return;
      if (has_mp) apply_multipole_kicks(i == n_step ? 0.5 : 1.0, kd, orbit, ele, param, mat6, mm);
    }
  }

  if (orbit_too_large(orbit)) return;

  edge.particle_at = leaving_edge;
  apply_element_edge_kick(orbit, edge, ele, param, false, mat6, mm);

  offset_particle(ele, param, false, orbit, true, false, true, std::nullopt, nullptr, false, mat6, mm);

  orbit.t = start_orb.t + ele.value[delta_ref_time] + (start_orb.vec[4] - orbit.vec[4]) / (c_light * orbit.beta);
  orbit.s = orbit.direction == 1 ? ele.s : ele.s_start;
}

}  // namespace kesp
