#pragma once
// Template bodies of the simple-kind maps; included by the sources that
// instantiate them and by integrators that want them inlined.

#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_split.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

namespace step_forms {

// A drift given, in the expanded time model, the total momentum b of x5 when
// the caller holds it (x5 is fixed through a step, so b is the same bits).
template <class T>
void drift_b(const T& l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<T>& x,
             const T* pb) {
  using N = num_forms::num<T>;
  const int tp = k.totalpath;
  if (exact) {
    typename N::local pz;
    if (time) {
      N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]));
      N::set(x[0], x[0] + l * x[1] / pz.v);
      N::set(x[2], x[2] + l * x[3] / pz.v);
      N::set(x[5], x[5] + l * (1.0 / beta0 + x[4]) / pz.v - (1 - tp) * ld / beta0);
    } else {
      N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]));
      N::set(x[0], x[0] + l * x[1] / pz.v);
      N::set(x[2], x[2] + l * x[3] / pz.v);
      N::set(x[5], x[5] + l * (1.0 + x[4]) / pz.v - (1 - tp) * ld);
    }
  } else if (time) {
    typename N::local own;
    if (!pb) N::set(own.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    const T& b = pb ? *pb : own.v;
    N::set(x[0], x[0] + l * x[1] / b);
    N::set(x[2], x[2] + l * x[3] / b);
    N::set(x[5], x[5] + (1.0 + (x[1] * x[1] + x[3] * x[3]) / (2.0 * (b * b))) * (1.0 / beta0 + x[4]) * l / b -
                     (1 - tp) * l / beta0);
  } else {
    if (N::constant(x[4]) == -1.0) {
      num_forms::lose("s_def_kind drift : 1 + delta = 0 ");
      return;
    }
    typename N::local a;
    N::set(a.v, 1.0 + x[4]);
    N::set(x[5], x[5] + tp * l + l * (x[1] * x[1] + x[3] * x[3]) / (2.0 * (a.v * a.v)));
    N::set(x[0], x[0] + l * x[1] / a.v);
    N::set(x[2], x[2] + l * x[3] / a.v);
  }
}

}  // namespace step_forms

template <class T>
void drift(const T& l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<T>& x) {
  step_forms::drift_b(l, ld, beta0, k, exact, time, x, static_cast<const T*>(nullptr));
}

template <class T>
void step_drift1(const drift1_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  if (p.method != 2 && p.method != 4 && p.method != 6) {
    method_not_supported(p.method);
    return;
  }
  typename N::local dh;
  N::set(dh.v, *el.l / static_cast<double>(p.nst));
  drift(dh.v, p.ld / p.nst, *p.beta0, k, p.exact, k.time, x);
}

// by + i bx = sum over n = 1..nmul of (bn(n) + i an(n)) (x + i y)^(n-1), by
// Horner from the highest order; 0 for nmul < 1.
template <class T>
void multipole_sum(const sim_utils::bounded_array<T>& an, const sim_utils::bounded_array<T>& bn, int nmul,
                   const T& x, const T& y, T& bx, T& by) {
  using N = num_forms::num<T>;
  if (nmul < 1) {
    N::set_value(by, 0.0);
    N::set_value(bx, 0.0);
    return;
  }
  typename N::local byn;
  N::set(by, bn(nmul));
  N::set(bx, an(nmul));
  for (int j = nmul - 1; j >= 1; --j) {
    N::set(byn.v, by * x - bx * y + bn(j));
    N::set(bx, by * y + bx * x + an(j));
    N::set(by, byn.v);
  }
}

namespace step_forms {

// A kick given, in time mode, the total momentum b of x5 when the caller
// holds it.
template <class T>
void kick_b(const dkd2_g<T>& el, const T& yl, vec6<T>& x, const internal_state& k, const T* pb) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  const double q = *p.dir * *p.charge;
  typename N::local x1, x3, x5, by, bx;
  N::set(x1.v, x[0]);
  N::set(x3.v, x[2]);
  if (k.time) {
    if (pb) {
      N::set(x5.v, *pb - 1.0);
    } else {
      N::set(x5.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]) - 1.0);
    }
  } else {
    N::set(x5.v, x[4]);
  }
  const auto& bn = *el.bn;
  multipole_sum(*el.an, bn, p.nmul, x1.v, x3.v, bx.v, by.v);
  if (p.exact) {
    N::set(x[1], x[1] - yl * q * by.v);
    N::set(x[3], x[3] + yl * q * bx.v);
  } else {
    const double h = p.b0;
    N::set(x[3], x[3] + yl * q * bx.v);
    N::set(x[1], x[1] - yl * (q * by.v - h - h * (x5.v - q * bn(1) * x1.v)));
    if (k.time) {
      N::set(x[5], x[5] + yl * h * x1.v * (1.0 / beta0 + x[4]) / (1.0 + x5.v));
    } else {
      N::set(x[5], x[5] + yl * h * x1.v);
    }
  }
}

}  // namespace step_forms

// A uniform force (the dipole beyond the reference's curvature, F a length)
// ramps the slope along a step of length D, where the pushes hold it flat
// between the kicks: the expanded path of the step comes out c F^2 D^3 / P^2
// long, c the miss of s^2 / 2 by the rule of the points where the path is
// taken and the kicks' weights (the midpoint's 1/12, the ends' halves'
// -1/24, Simpson's 1/72, Boole's 13/3240 or -18899/729000). Taken off at the step's end: through 0.3 m of a
// dipole of 1e-3 with -6e-4 across it one midpoint step was 3.4e-8 m long.
// A grouped scheme takes it for its `groups` steps at once.
template <class T>
void staircase_path(const magnet_chart& p, const sim_utils::bounded_array<T>& an, const sim_utils::bounded_array<T>& bn, const T& l,
                    double c, vec6<T>& x, const internal_state& k, int groups = 0) {
  using N = num_forms::num<T>;
  const double dc = *p.dir * *p.charge;
  const auto constant_of = [](const sim_utils::bounded_array<T>& a) {
    return 1 >= a.lbound() && 1 <= a.ubound() ? N::constant(a(1)) : 0.0;
  };
  // Without a dipole (the common case) nothing is made.
  if (constant_of(bn) - dc * p.b0 == 0 && constant_of(an) == 0) return;
  typename N::local b1, a1;
  N::set_value(b1.v, 0.0);
  N::set_value(a1.v, 0.0);
  if (1 >= bn.lbound() && 1 <= bn.ubound()) N::set(b1.v, bn(1));
  if (1 >= an.lbound() && 1 <= an.ubound()) N::set(a1.v, an(1));
  N::set(b1.v, b1.v - dc * p.b0);
  typename N::local f2, p2, d;
  const double n = static_cast<double>(groups > 0 ? groups : p.nst);
  N::set(d.v, l / n);
  N::set(f2.v, (b1.v * b1.v + a1.v * a1.v) * (c * d.v * d.v * d.v) * (groups > 0 ? n : 1.0));
  if (!k.time) {
    N::set(p2.v, (1.0 + x[4]) * (1.0 + x[4]));
    N::set(x[5], x[5] - f2.v / p2.v);
  } else {
    N::set(p2.v, 1.0 + 2.0 * x[4] / *p.beta0 + x[4] * x[4]);
    N::set(x[5], x[5] - (1.0 / *p.beta0 + x[4]) * f2.v / (p2.v * N::root(p2.v)));
  }
}

template <class T>
void kick(const dkd2_g<T>& el, const T& yl, vec6<T>& x, const internal_state& k) {
  step_forms::kick_b(el, yl, x, k, static_cast<const T*>(nullptr));
}

template <class T>
void step_dkd2(const dkd2_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  // x5 does not change through a step: its total momentum is taken once.
  const bool runs = p.method == 2 || p.method == 4 || p.method == 6 || (p.method == 1 && el.f.value_or(0) >= 1);
  typename N::local tb;
  if (k.time && runs) N::set(tb.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
  const T* pb = k.time && runs ? &tb.v : nullptr;
  split_step(
      p, *el.l, el.f.value_or(0), i,
      [&](const T& w, double wl) { step_forms::drift_b(w, wl, beta0, k, p.exact, k.time, x, pb); },
      [&](const T& w) { spun_kick(x, w, [&](const T& v) { step_forms::kick_b(el, v, x, k, pb); }); });
  // A straight body's dipole kicked at the middle of its drifts; the
  // compositions of order 4 and 6 take a uniform force's path whole.
  if (p.b0 != 0) return;
  if (p.method == 2) staircase_path(p, *el.an, *el.bn, *el.l, 1.0 / 12, x, k);
  const int f = el.f.value_or(0);
  if (p.method == 1 && f >= 1 && i == p.nst && (p.nst / f) / 2 > 0)
    staircase_path(p, *el.an, *el.bn, *el.l, 1.0 / 12, x, k, (p.nst / f) / 2);
}

}  // namespace vok::s_def_kind
