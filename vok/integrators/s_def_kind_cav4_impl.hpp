#pragma once
// Template bodies of the standing-wave cavity: kicks, edges, end bookkeeping,
// the drift-kick body step and the body in the kesp field model.

#include <cmath>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/integrators/s_def_kind_rk.hpp"
#include "vok/integrators/s_def_kind_split.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

namespace cav_detail {

inline constexpr double twopi = 6.283185307179586;
inline constexpr double clight = 299792458.0;

template <class T>
bool switched_off(const cav4_g<T>& el, const internal_state& k) {
  return k.nocavity && !el.always_on.value_or(false);
}

// The wave number of the cavity's freq under the state's time flag.
template <class T>
void wave_number(const T& freq, double beta0, const internal_state& k, T& w) {
  using N = num_forms::num<T>;
  if (freq_redefine) N::set(w, freq);
  else N::set(w, twopi * freq / clight);
  if (!k.time && mirso_freq) N::set(w, w / beta0);
}

// 1/beta of the particle and its rate in x5 (the energy's deviation over
// p0c in time mode, the momentum's otherwise), for the faces: their electric
// impulse is q E dt over the crossing, dt = ds / v.
template <class T>
void inverse_beta(const T& x5, double beta0, const internal_state& k, T& ib, T& dib) {
  using N = num_forms::num<T>;
  const double a2 = 1 / (beta0 * beta0) - 1;  // (m / p0c)^2
  typename N::local b;
  if (k.time) {
    N::set(b.v, N::root(1.0 + 2.0 * x5 / beta0 + x5 * x5));
    N::set(ib, (1.0 / beta0 + x5) / b.v);
    N::set(dib, -a2 / (b.v * b.v * b.v));
  } else {
    N::set(b.v, N::root((1.0 + x5) * (1.0 + x5) + a2));
    N::set(ib, b.v / (1.0 + x5));
    N::set(dib, -a2 / ((1.0 + x5) * (1.0 + x5) * b.v));
  }
}

// Phase of harmonic n: n w (g t + x6) + phas + phase0 + ph(n).
template <class T>
void phase(const cav4_g<T>& el, const T& w, int n, int g, const T& x6, T& phi) {
  using N = num_forms::num<T>;
  N::set(phi, static_cast<double>(n) * w * (g * el.t.value_or(0) + x6) + *el.phas + el.phase0.value_or(0) +
                  el.ph(n));
}

// s = sin a, c = cos a, in one call on reals.
inline void sin_cos(double a, double& s, double& c) { ::sincos(a, &s, &c); }
inline void sin_cos(const real_8& a, real_8& s, real_8& c) {
  polymorphic_taylor::equal(s, polymorphic_taylor::dsint(a));
  polymorphic_taylor::equal(c, polymorphic_taylor::dcost(a));
}

}  // namespace cav_detail


// The harmonic kicks over h; radial: with the radial series of n_bessel.
template <class T>
void cav_kick(const cav4_g<T>& el, const T& h, vec6<T>& x, const internal_state& k, bool radial) {
  using N = num_forms::num<T>;
  if (cav_detail::switched_off(el, k)) return;
  const magnet_chart& p = *el.p;
  const int nf = el.nf.value_or(0);
  if (nf <= 0) return;
  const double s = *p.dir * *p.charge;
  const int g = tot_t * (k.totalpath - 1) + 1;
  const int nb = radial ? el.n_bessel.value_or(0) : 0;
  const int m = p.nmul;
  typename N::local w, v, q, phi, sn, cs, rr, ff, dd, nw, bx, by, wr, wi, wt, as, c;
  cav_detail::wave_number(*el.freq, *p.beta0, k, w.v);
  N::set(v.v, precision_constants::volt_c * *el.volt * s * h / p.p0c);
  N::set(q.v, s * h);
  if (m >= 1) {
    multipole_sum(*el.an, *el.bn, m, x[0], x[2], bx.v, by.v);
    // A_s = -Re sum (bn + i an) z^m / m by Horner.
    N::set(wr.v, -(*el.bn)(m) / static_cast<double>(m));
    N::set(wi.v, -(*el.an)(m) / static_cast<double>(m));
    for (int j = m - 1; j >= 1; --j) {
      N::set(wt.v, wr.v * x[0] - wi.v * x[2] - (*el.bn)(j) / static_cast<double>(j));
      N::set(wi.v, wr.v * x[2] + wi.v * x[0] - (*el.an)(j) / static_cast<double>(j));
      N::set(wr.v, wt.v);
    }
    N::set(as.v, wr.v * x[0] - wi.v * x[2]);
  }
  for (int n = 1; n <= nf; ++n) {
    cav_detail::phase(el, w.v, n, g, x[5], phi.v);
    cav_detail::sin_cos(phi.v, sn.v, cs.v);
    N::set(nw.v, static_cast<double>(n) * w.v);
    const T& fn = el.f(n);
    if (nb >= 1) {
      N::set_value(rr.v, 1.0);
      N::set_value(ff.v, 1.0);
      N::set_value(dd.v, 0.0);
      for (int j = 1; j <= nb; ++j) {
        const double j1 = j + 1;
        N::set(rr.v, -rr.v * (nw.v * nw.v) / 4.0 / (j1 * j1));
        N::set(dd.v, dd.v + 2.0 * j * rr.v);
        N::set(rr.v, rr.v * (x[0] * x[0] + x[2] * x[2]));
        N::set(ff.v, ff.v + rr.v);
      }
      N::set(x[1], x[1] - v.v * fn * dd.v * x[0] * cs.v / nw.v);
      N::set(x[3], x[3] - v.v * fn * dd.v * x[2] * cs.v / nw.v);
      N::set(x[4], x[4] - v.v * fn * ff.v * sn.v);
    } else {
      N::set(x[4], x[4] - v.v * fn * sn.v);
    }
    if (m >= 1) {
      N::set(c.v, q.v * fn / p.p0c);
      N::set(x[1], x[1] - c.v * by.v * (*el.r * cs.v + *el.a));
      N::set(x[3], x[3] + c.v * bx.v * (*el.r * cs.v + *el.a));
      N::set(x[4], x[4] + c.v * nw.v * as.v * *el.r * sn.v);
    }
  }
}

template <class T>
void kickcav(const cav4_g<T>& el, const T& h, vec6<T>& x, const internal_state& k) {
  cav_kick(el, h, x, k, true);
}

// Kick of a cavity of zero length: the whole voltage, no radial series.
template <class T>
void cavity_thin(const cav4_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  typename N::local one;
  N::set_value(one.v, 1.0);
  cav_kick(el, one.v, x, k, false);
}

template <class T>
void fringecav(const cav4_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  using N = num_forms::num<T>;
  using E = elementary<T>;
  const magnet_chart& p = *el.p;
  const int nb = el.n_bessel.value_or(0);
  if (cav_detail::switched_off(el, k)) return;
  if (!k.fringe && p.permfringe == 0 && nb != -1) return;
  if (el.thin->value_or(false)) return;
  if (j == 1 && p.kin) return;
  if (j != 1 && p.kex) return;
  const int nf = el.nf.value_or(0);
  const double e = 3 - 2 * j;
  const int g = tot_t * (k.totalpath - 1) + 1;
  typename N::local w, v, phi, sn, cs, cz;
  cav_detail::wave_number(*el.freq, *p.beta0, k, w.v);
  N::set(v.v, precision_constants::volt_c * *el.volt * e * *p.charge / p.p0c);
  N::set_value(cz.v, 1.0);
  // The kesp model's face takes the wave where the particle crosses it, along
  // its path: from the exit (dir -1) it meets the far end first, both reversed.
  const int dir = *p.dir;
  const bool far_end = (j != 1) == (dir == 1);
  // The face is the map of V = -(v/4) r^2 S(x6) / beta(x5), S the sum of
  // sin(phi) cz: the impulse q E dt over the crossing, dt = ds / v, its
  // energy and its lag. As V holds x5 and its conjugate x6 both, the map is
  // the one of the generating function q p' + V(q, p'), exactly symplectic:
  // x6' = x6 - dV/dx5 at x6', solved by fixed point (each pass gains an
  // order of V), then the kicks at x6'.
  typename N::local ib, dib, r2, t6, s_sum, c_sum;
  cav_detail::inverse_beta(x[4], *p.beta0, k, ib.v, dib.v);
  N::set(r2.v, x[0] * x[0] + x[2] * x[2]);
  // S and its slope dS/dx6 at t.
  const auto sums = [&](const T& t) {
    N::set_value(s_sum.v, 0.0);
    N::set_value(c_sum.v, 0.0);
    for (int n = 1; n <= nf; ++n) {
      if (nb == -1) {
        if (far_end) N::set(cz.v, static_cast<double>(dir) * E::cos(static_cast<double>(n) * w.v * *el.l));
        else N::set_value(cz.v, static_cast<double>(dir));
      }
      cav_detail::phase(el, w.v, n, g, t, phi.v);
      cav_detail::sin_cos(phi.v, sn.v, cs.v);
      N::set(s_sum.v, s_sum.v + sn.v * cz.v);
      N::set(c_sum.v, c_sum.v + static_cast<double>(n) * w.v * cs.v * cz.v);
    }
  };
  N::set(t6.v, x[5]);
  for (int pass = 0; pass < 3; ++pass) {
    sums(t6.v);
    N::set(t6.v, x[5] + 0.25 * v.v * r2.v * s_sum.v * dib.v);
  }
  sums(t6.v);
  N::set(x[1], x[1] + 0.5 * v.v * x[0] * s_sum.v * ib.v);
  N::set(x[3], x[3] + 0.5 * v.v * x[2] * s_sum.v * ib.v);
  N::set(x[4], x[4] - 0.25 * v.v * r2.v * c_sum.v * ib.v);
  N::set(x[5], t6.v);
}

// The reference path a body run under its own totalpath leaves in x6: the
// kesp field model always runs with totalpath 1.
template <class T>
int cav_path_flag(const cav4_g<T>& el) {
  return el.n_bessel.value_or(0) == -1 ? 1 : el.cavity_totalpath.value_or(1);
}

template <class T>
void adjust_time_cav4(const cav4_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const bool thin = el.thin->value_or(false);
  if (j == 1) {
    const double x5 = N::constant(x[4]);
    *el.delta_e = x5;
    if (!thin) return;
    if (cav_detail::switched_off(el, k)) {
      *el.delta_e = 0;
      return;
    }
    cavity_thin(el, x, k);
    *el.delta_e = (N::constant(x[4]) - x5) * p.p0c;
    return;
  }
  if (thin) return;
  const int d = cav_path_flag(el) - k.totalpath;
  if (k.time) N::set(x[5], x[5] - d * p.ld / *p.beta0);
  else N::set(x[5], x[5] - d * p.ld);
  *el.delta_e = (N::constant(x[4]) - *el.delta_e) * p.p0c;
}

// One drift-kick body step under the cavity's own totalpath.
template <class T>
void step_cav4(const cav4_g<T>& el, vec6<T>& x, const internal_state& k) {
  const magnet_chart& p = *el.p;
  if (el.thin->value_or(false)) return;
  internal_state kc = k;
  kc.totalpath = el.cavity_totalpath.value_or(1);
  const double beta0 = *p.beta0;
  split_step(
      p, *el.l, 0, 1, [&](const T& a, double d) { drift(a, d, beta0, kc, p.exact, kc.time, x); },
      [&](const T& b) { kickcav(el, b, x, kc); });
}

// What the kesp model keeps fixed over a step: on/off, the time flag's
// multiple of t, the wave number and the voltage factor.
template <class T>
struct kesp_factors {
  bool on = false;
  int g = 1;
  typename num_forms::num<T>::local w, v;
};

template <class T>
void kesp_setup(const cav4_g<T>& el, const internal_state& k, kesp_factors<T>& c) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  c.on = el.n_bessel.value_or(0) == -1 && !cav_detail::switched_off(el, k) && !el.thin->value_or(false);
  if (!c.on) return;
  c.g = tot_t * k.totalpath - tot_t + 1;
  cav_detail::wave_number(*el.freq, *p.beta0, k, c.w.v);
  N::set(c.v.v, precision_constants::volt_c * *el.volt * *p.charge / p.p0c);
}

// The harmonic sums of an active kesp model at z: alpha, its tau and z
// derivatives, zeta.
template <class T>
[[gnu::always_inline]] inline void kesp_sum(const cav4_g<T>& el, const kesp_factors<T>& c, const T& z, const vec6<T>& x, T& al, T& alt, T& alz,
              T& ze) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const T& w = c.w.v;
  const T& v = c.v.v;
  typename N::local kz, skz, ckz, th, st, ct;
  N::set_value(al, 0.0);
  N::set_value(alt, 0.0);
  N::set_value(alz, 0.0);
  N::set_value(ze, 0.0);
  const int nf = el.nf.value_or(0);
  for (int j = 1; j <= nf; ++j) {
    const double dj = j;
    // the particle's phase first: its wave is on the chain of stages
    cav_detail::phase(el, w, j, c.g, x[5], th.v);
    cav_detail::sin_cos(th.v, st.v, ct.v);
    N::set(kz.v, dj * w * z);
    cav_detail::sin_cos(kz.v, skz.v, ckz.v);
    const T& fj = el.f(j);
    N::set(al, al - (v / 2.0) * fj * skz.v * ct.v);
    N::set(alt, alt + (v / 2.0) * w * dj * fj * skz.v * st.v);
    N::set(alz, alz - (v / 2.0) * w * dj * fj * ckz.v * ct.v);
    N::set(ze, ze - v * static_cast<double>(*p.dir) * fj * ckz.v * st.v);
  }
}

// Field of the kesp model at z: alpha, its tau and z derivatives, zeta.
// False (nothing written) when the field is off.
template <class T>
bool kesp_field(const cav4_g<T>& el, const T& z, const vec6<T>& x, const internal_state& k, T& al, T& alt, T& alz,
                T& ze) {
  kesp_factors<T> c;
  kesp_setup(el, k, c);
  if (!c.on) return false;
  kesp_sum(el, c, z, x, al, alt, alz, ze);
  return true;
}

template <class T>
void akesp_trans(const cav4_g<T>& el, const T& z, const vec6<T>& x, const internal_state& k, std::array<T, 3>& a,
                 std::array<T, 3>& ad, std::array<T, 3>* b, std::array<T, 3>* e) {
  using N = num_forms::num<T>;
  typename N::local al, alt, alz, ze;
  if (!kesp_field(el, z, x, k, al.v, alt.v, alz.v, ze.v)) return;
  const double ch = *el.p->charge;
  N::set(a[0], x[0] * al.v);
  N::set(a[1], x[2] * al.v);
  N::set(a[2], ze.v);
  N::set(ad[0], al.v);
  N::set(ad[1], alt.v);
  N::set(ad[2], alz.v);
  if (b) {
    N::set((*b)[0], -x[2] * alz.v / ch);
    N::set((*b)[1], x[0] * alz.v / ch);
    N::set_value((*b)[2], 0.0);
  }
  if (e) {
    N::set((*e)[0], -x[0] * alt.v / ch);
    N::set((*e)[1], -x[2] * alt.v / ch);
    // ze is the field along the particle's path; the spin takes the magnet's.
    N::set((*e)[2], static_cast<double>(*el.p->dir) * ze.v / ch);
  }
}

// The reciprocal of beta0 and the reference share of x6 per unit length,
// fixed over a step.
struct ray_factors {
  double ib0;
  double lag;
  ray_factors(const magnet_chart& p, const internal_state& k) {
    const double tp = k.totalpath;
    const double b0 = *p.beta0;
    ib0 = 1.0 / b0;
    lag = k.time ? (1.0 - tp) / b0 : 1.0 - tp;
  }
};

// dx/dz of a particle in a field of transverse potential (x, y) al, al_t
// its derivative in x6 and longitudinal term ze; x is only read.
template <class T>
[[gnu::always_inline]] inline void cav_rays(const magnet_chart& p, const internal_state& k, const ray_factors& r, const vec6<T>& x, const T& al,
              const T& alt, const T& ze, vec6<T>& f) {
  using N = num_forms::num<T>;
  typename N::local px, py, pz, d;
  N::set(px.v, x[1] - x[0] * al);
  N::set(py.v, x[3] - x[2] * al);
  N::set(d.v, x[4]);
  const double tp = k.totalpath;
  const double b0 = *p.beta0;
  if (p.exact) {
    if (k.time) {
      N::set(pz.v, N::root(1.0 + 2.0 * d.v / b0 + d.v * d.v - px.v * px.v - py.v * py.v));
      N::set(f[5], (r.ib0 + d.v) / pz.v - r.lag);
    } else {
      N::set(pz.v, N::root((1.0 + d.v) * (1.0 + d.v) - px.v * px.v - py.v * py.v));
      N::set(f[5], (1.0 + d.v) / pz.v - r.lag);
    }
  } else if (k.time) {
    N::set(pz.v, N::root(1.0 + 2.0 * d.v / b0 + d.v * d.v));
    N::set(f[5], (r.ib0 + d.v) * (1.0 + (px.v * px.v + py.v * py.v) / (2.0 * (pz.v * pz.v))) / pz.v - r.lag);
  } else {
    N::set(pz.v, 1.0 + d.v);
    N::set(f[5], tp + (px.v * px.v + py.v * py.v) / (2.0 * (pz.v * pz.v)));
  }
  N::set(f[0], px.v / pz.v);
  N::set(f[2], py.v / pz.v);
  N::set(f[1], al * f[0]);
  N::set(f[3], al * f[2]);
  N::set(f[4], ze - alt * (x[0] * f[0] + x[2] * f[2]));
}

template <class T>
void cav_rays(const magnet_chart& p, const internal_state& k, const vec6<T>& x, const T& al, const T& alt,
              const T& ze, vec6<T>& f) {
  cav_rays(p, k, ray_factors(p, k), x, al, alt, ze, f);
}

// dx/dz in the kesp field model with the step's fixed factors; x is only read.
template <class T>
[[gnu::always_inline]] inline void feval_cav_kesp(const T& z, const vec6<T>& x, const internal_state& k, vec6<T>& f, const cav4_g<T>& el,
                    const kesp_factors<T>& c, const ray_factors& r) {
  using N = num_forms::num<T>;
  typename N::local al, alt, alz, ze;
  if (c.on) {
    kesp_sum(el, c, z, x, al.v, alt.v, alz.v, ze.v);
  } else {
    N::set_value(al.v, 0.0);
    N::set_value(alt.v, 0.0);
    N::set_value(ze.v, 0.0);
  }
  cav_rays(*el.p, k, r, x, al.v, alt.v, ze.v, f);
}

// dx/dz in the kesp field model; x is only read.
template <class T>
void feval_cav_kesp(const T& z, const vec6<T>& x, const internal_state& k, vec6<T>& f, const cav4_g<T>& el) {
  kesp_factors<T> c;
  kesp_setup(el, k, c);
  feval_cav_kesp(z, x, k, f, el, c, ray_factors(*el.p, k));
}

// Runge-Kutta step of the kesp model from u over h (h > 0), u the path run
// from the face the particle entered by; u advanced. The field is read where
// the particle is in the cavity: l - u on the way from its exit.
template <int order, class T>
void rkkesp_cav(T& u, const T& h, const cav4_g<T>& el, vec6<T>& y, const internal_state& k) {
  using N = num_forms::num<T>;
  kesp_factors<T> c;
  kesp_setup(el, k, c);
  const ray_factors r(*el.p, k);
  const bool from_exit = *el.p->dir != 1;
  typename N::local z;
  rk_step_z<order>(u, h, y, [&](const T& us, const vec6<T>& a, vec6<T>& f) {
    if (from_exit) N::set(z.v, *el.l - us);
    else N::set(z.v, us);
    feval_cav_kesp(z.v, a, k, f, el, c, r);
  });
  N::set(u, u + h);
}

// Body step i (1..nst) of the kesp model, always with totalpath 1 inside. A
// particle met from the exit (dir -1) runs forward along its own path, as
// through every other body: the steps are never negative.
template <class T>
void step_cavkesp4(const cav4_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  typename N::local u0, d1;
  N::set(d1.v, *el.l / static_cast<double>(p.nst));
  N::set(u0.v, static_cast<double>(i - 1) * d1.v);
  internal_state kc = k;
  kc.totalpath = 1;
  rk_by_method(p.method, [&](auto order) { rkkesp_cav<decltype(order)::value>(u0.v, d1.v, el, x, kc); });
}

template <class T>
void track_slice4(const cav4_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  if (el.n_bessel.value_or(0) == -1) step_cavkesp4(el, x, k, i);
  else step_cav4(el, x, k);
}

// Whole cavity: entrance bookkeeping, edges around the nst body steps, exit
// bookkeeping, as the node walk does it.
template <class T>
void cave(const cav4_g<T>& el, vec6<T>& x, const internal_state& k) {
  adjust_time_cav4(el, x, k, 1);
  fringecav(el, x, k, 1);
  for (int i = 1; i <= el.p->nst; ++i) track_slice4(el, x, k, i);
  fringecav(el, x, k, 2);
  adjust_time_cav4(el, x, k, 2);
}

}  // namespace vok::s_def_kind
