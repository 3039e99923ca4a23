#pragma once
// Template bodies of the electric septum; included by its source.

#include <type_traits>

#include "vok/base/definition.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"

namespace vok::s_def_kind {

// x turned about the beam axis: (x1, x3) and (x2, x4) by the angle of
// cosine c and sine s.
template <class T>
void turn_septum(const T& c, const T& s, vec6<T>& x) {
  using N = num_forms::num<T>;
  typename N::local t;
  N::set(t.v, x[0] * c + x[2] * s);
  N::set(x[2], x[2] * c - x[0] * s);
  N::set(x[0], t.v);
  N::set(t.v, x[1] * c + x[3] * s);
  N::set(x[3], x[3] * c - x[1] * s);
  N::set(x[1], t.v);
}

// Exact motion over q in the field h along x3, with w the energy-like
// variable: w + h x3 and x4 follow cosh and sinh of h s / pz, pz constant.
template <class T>
void septum_half(const eseptum_g<T>& el, const T& h, const T& q, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  using F = elementary<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  typename N::local w, pz, u, sx, sh, ch, cm, x3;
  if (k.time) {
    const double g = *p.gamma0i / beta0;
    N::set(w.v, 1.0 / beta0 + x[4]);
    N::set(pz.v, N::root((w.v + h * x[2]) * (w.v + h * x[2]) - g * g - x[1] * x[1] - x[3] * x[3]));
  } else {
    N::set(w.v, 1.0 + x[4]);
    N::set(pz.v, N::root((w.v + h * x[2]) * (w.v + h * x[2]) - x[1] * x[1] - x[3] * x[3]));
  }
  N::set(u.v, h * q / pz.v);
  N::set(sx.v, q * F::sinh_x(u.v) / pz.v);
  N::set(sh.v, F::sinh(u.v));
  N::set(ch.v, F::cosh(u.v));
  N::set(cm.v, q * F::sinh_x(u.v / 2.0) / pz.v * F::sinh(u.v / 2.0));
  N::set(x[0], x[0] + q * x[1] / pz.v);
  N::set(x3.v, ch.v * x[2] + sx.v * x[3] + w.v * cm.v);
  N::set(x[5], x[5] + w.v * sx.v + x[2] * sh.v + x[3] * cm.v);
  N::set(x[3], (h * x[2] + w.v) * sh.v + ch.v * x[3]);
  N::set(x[2], x3.v);
  const double ref = (1 - k.totalpath) * p.ld / (2.0 * p.nst);
  N::set(x[5], x[5] - (k.time ? ref / beta0 : ref));
}

// The expanded model's correction: an expanded minus an exact quarter drift.
template <class T>
void septum_correction(const eseptum_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  typename N::local d;
  N::set(d.v, *el.l / (4.0 * p.nst));
  const double dd = p.ld / (4.0 * p.nst);
  drift(d.v, dd, *p.beta0, k, false, k.time, x);
  N::set(d.v, -d.v);
  drift(d.v, -dd, *p.beta0, k, true, k.time, x);
}

template <class T>
void sep_step(const eseptum_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid) {
  using N = num_forms::num<T>;
  using F = elementary<T>;
  const magnet_chart& p = *el.p;
  const int n = p.nst;
  auto centre = [&](bool here) {
    if constexpr (std::is_same_v<T, double>) {
      if (mid && here) xmidr(*mid, x, 1);
    }
  };
  typename N::local q, h, c, s;
  N::set(q.v, *el.l / (2.0 * n));
  N::set(h.v, *p.charge * *el.volt * precision_constants::volt_c / p.p0c);
  if (!p.exact) septum_correction(el, x, k);
  N::set(c.v, F::cos(*el.phas));
  N::set(s.v, F::sin(*el.phas));
  N::set(s.v, -s.v);
  turn_septum(c.v, s.v, x);
  septum_half(el, h.v, q.v, x, k);
  centre(n % 2 == 1 && i == (n + 1) / 2);
  septum_half(el, h.v, q.v, x, k);
  centre(n % 2 == 0 && i == n / 2);
  if (!p.exact) septum_correction(el, x, k);
  N::set(s.v, -s.v);
  turn_septum(c.v, s.v, x);
  definition::global_e = (N::constant(x[4]) + N::constant(h.v) * N::constant(x[2])) * p.p0c;
}

template <class T>
void electric_field_septum(const eseptum_g<T>& el, std::array<T, 3>& e, T& phi, const vec6<T>& x) {
  using N = num_forms::num<T>;
  using F = elementary<T>;
  typename N::local v;
  N::set(v.v, *el.volt * precision_constants::volt_c / el.p->p0c);
  N::set(e[0], v.v * F::sin(*el.phas));
  N::set(e[1], v.v * F::cos(*el.phas));
  N::set_value(e[2], 0.0);
  N::set(phi, -(e[0] * x[0] + e[1] * x[2]));
}

}  // namespace vok::s_def_kind
