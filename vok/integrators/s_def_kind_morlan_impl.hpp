#pragma once
// Template bodies of the exact sector bend (kind 40): curved coefficients,
// body maps, field evaluation, kick, Runge-Kutta derivatives and the step.
// Real results are fixed to the last bit: each formula keeps its order.

#include <algorithm>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_fringe_impl.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/integrators/s_def_kind_rk.hpp"
#include "vok/integrators/s_def_kind_split.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace vok::s_def_kind {

namespace morlan_detail {

template <class T>
using list = sim_utils::bounded_array<T>;

// Entry i of a multipole list, or null past its end.
template <class T>
const T* entry(const list<T>* a, int i) {
  if (a == nullptr || i < a->lbound() || i > a->ubound()) return nullptr;
  return &(*a)(i);
}

// h^d, d >= 0, by binary powers (h^0 = 1 also for h = 0).
inline double ipow(double h, int d) {
  double r = 1.0, b = h;
  while (d > 0) {
    if (d & 1) r *= b;
    d >>= 1;
    if (d > 0) b *= b;
  }
  return r;
}

// c += (s A + n B) * hd, a missing multipole counting 0.
template <class T>
void add_term(T& c, const T* s, double A, const T* n, double B, double hd) {
  using N = num_forms::num<T>;
  if (s && n) N::set(c, c + (*s * A + *n * B) * hd);
  else if (s) N::set(c, c + (*s * A) * hd);
  else if (n) N::set(c, c + (*n * B) * hd);
}

// Longitudinal quantities of the state: P^2, the speed factor S and the
// reference-path term of a step with weight ld.
template <class T>
T p2(const vec6<T>& x, double beta0, bool time) {
  if (time) return 1.0 + 2.0 * x[4] / beta0 + x[4] * x[4];
  return (1.0 + x[4]) * (1.0 + x[4]);
}
template <class T>
T speed(const vec6<T>& x, double beta0, bool time) {
  if (time) return 1.0 / beta0 + x[4];
  return 1.0 + x[4];
}
inline double path_term(double ld, double beta0, const internal_state& k) {
  if (k.time) return (k.totalpath - 1) * ld / beta0;
  return (k.totalpath - 1) * ld;
}

// The real maps' closing checks; the real_8 maps make none.
template <class T>
void close_map(const magnet_chart& p, vec6<T>& x, const internal_state& k) {
  if constexpr (std::is_same_v<T, double>) check_root_drift(p, x, k);
}

// Values of M coefficient arrays at (x, y), all in one nested Horner pass
// over the monomials of their degree (taken from their length).
template <class T, std::size_t M>
void horner(const std::array<const list<T>*, M>& c, const T& x, const T& y, std::array<T*, M> out) {
  using N = num_forms::num<T>;
  const int n = monomial_degree(c[0]->size());
  if (n < 0) {
    for (std::size_t m = 0; m < M; ++m) N::set_value(*out[m], 0.0);
    return;
  }
  std::array<typename N::local, M> s, t;
  std::array<const T*, M> v;
  for (std::size_t m = 0; m < M; ++m) {
    v[m] = c[m]->v.data();
    N::set_value(s[m].v, 0.0);
  }
  std::size_t k = 0;
  for (int g = 0; g < n; ++g) {
    for (std::size_t m = 0; m < M; ++m) N::set_value(t[m].v, 0.0);
    for (int r = 0; r < g; ++r, ++k)
      for (std::size_t m = 0; m < M; ++m) N::set(t[m].v, (t[m].v + v[m][k]) * y);
    for (std::size_t m = 0; m < M; ++m) N::set(s[m].v, (s[m].v + t[m].v + v[m][k]) * x);
    ++k;
  }
  for (std::size_t m = 0; m < M; ++m) N::set_value(t[m].v, 0.0);
  for (int r = 0; r < n; ++r, ++k)
    for (std::size_t m = 0; m < M; ++m) N::set(t[m].v, (t[m].v + v[m][k]) * y);
  for (std::size_t m = 0; m < M; ++m) N::set(*out[m], s[m].v + t[m].v + v[m][k]);
}

// The magnetic field as the px and py terms of a kick (before dir * charge).
template <class T>
void kick_form(const morlan_g<T>& el, const T& bx, const T& by, const T& x, T& b1, T& b2) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double b0 = p.b0;
  if (p.exact) {
    N::set(b1, -by * (1.0 + b0 * x));
    N::set(b2, bx * (1.0 + b0 * x));
  } else {
    const T* bn1 = entry(el.bn, 1);
    if (bn1) N::set(b1, -by - *bn1 * b0 * x);
    else N::set(b1, -by);
    N::set(b2, bx);
  }
}

}  // namespace morlan_detail

template <class T>
void curved_coefficients(morlan_g<T>& t, bool electric, bool full) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  const s_status::bend_coef& sb = s_status::S_B_from_V;
  const s_status::bend_coef& se = s_status::S_E;
  const int nt = sb.n_terms.value_or(0);
  if (t.bx_coef.size() < nt || t.by_coef.size() < nt || t.bpot_coef.size() < nt) return;
  electric = electric && se.n_terms.value_or(0) == nt && t.ex_coef.size() >= nt && t.ey_coef.size() >= nt &&
             t.epot_coef.size() >= nt;
  const int mrows = std::min(precision_constants::sector_nmul_max, sb.nmul.value_or(0));
  const bool exact = full || t.p->exact;
  const double h = t.p->b0;
  for (int j = 1; j <= nt; ++j) {
    N::set_value(t.bx_coef(j), 0.0);
    N::set_value(t.by_coef(j), 0.0);
    if (electric) {
      N::set_value(t.ex_coef(j), 0.0);
      N::set_value(t.ey_coef(j), 0.0);
    }
  }
  for (int i = 1; i <= mrows; ++i) {
    const T *an = entry(t.an, i), *bn = entry(t.bn, i);
    const T *ae = entry(&t.ae, i), *be = entry(&t.be, i);
    for (int j = 1; j <= nt; ++j) {
      const int n = sb.I(j) + sb.J(j);
      if (n < i - 1) continue;
      const int d = n - (i - 1);
      const double hd = ipow(h, d);
      if (exact || d == 0) {
        if (electric) {
          add_term(t.ex_coef(j), ae, se.A_X(i, j), be, se.B_X(i, j), hd);
          add_term(t.ey_coef(j), ae, se.A_y(i, j), be, se.B_y(i, j), hd);
        }
        add_term(t.bx_coef(j), an, sb.A_X(i, j), bn, sb.B_X(i, j), hd);
        add_term(t.by_coef(j), an, sb.A_y(i, j), bn, sb.B_y(i, j), hd);
      }
      if (i == 1 && !exact && d > 0 && bn) {
        N::set(t.bx_coef(j), t.bx_coef(j) + *bn * sb.B_X(1, j) * hd);
        N::set(t.by_coef(j), t.by_coef(j) + *bn * sb.B_y(1, j) * hd);
      }
    }
  }
  for (int j = 1; j <= nt; ++j) {
    if (electric) N::set_value(t.epot_coef(j), 0.0);
    N::set_value(t.bpot_coef(j), 0.0);
  }
  for (int i = 1; i <= mrows; ++i) {
    const T *an = entry(t.an, i), *bn = entry(t.bn, i);
    const T *ae = entry(&t.ae, i), *be = entry(&t.be, i);
    for (int j = 1; j <= nt; ++j) {
      const int n = sb.I(j) + sb.J(j);
      if (n < i) continue;
      const int d = n - i;
      if (!(exact || d == 0)) continue;
      const double hd = ipow(h, d);
      if (electric) add_term(t.epot_coef(j), ae, se.VA(i, j), be, se.VB(i, j), hd);
      add_term(t.bpot_coef(j), an, sb.VA(i, j), bn, sb.VB(i, j), hd);
    }
  }
}

template <class T>
void sprot(const morlan_g<T>& el, const T& h, double ld, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  using F = end_forms::fn<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0, b0 = p.b0;
  if (b0 == 0) {
    drift(h, ld, beta0, k, p.exact, k.time, x);
    close_map(p, x, k);
    return;
  }
  const double R = 1.0 / b0;
  typename N::local P2, S, a, pz, t, pp, sh, sa, ca, L;
  work6<T> w;
  N::set(P2.v, p2(x, beta0, k.time));
  N::set(S.v, morlan_detail::speed(x, beta0, k.time));
  N::set(a.v, h * b0);
  N::set(pz.v, N::root(P2.v - x[1] * x[1] - x[3] * x[3]));
  N::set(t.v, F::tan(a.v));
  N::set(pp.v, 1.0 - x[1] * t.v / pz.v);
  N::set(sh.v, F::sin(a.v / 2.0));
  N::set(sa.v, F::sin(a.v));
  N::set(ca.v, F::cos(a.v));
  N::set(w.v[1], sa.v * pz.v + x[1] * ca.v);
  N::set(w.v[0], (x[0] + R * (2.0 * (sh.v * sh.v) + x[1] * sa.v / pz.v)) / (ca.v * pp.v));
  N::set(L.v, (R + x[0]) * t.v / (pz.v * pp.v));
  N::set(w.v[2], x[2] + x[3] * L.v);
  N::set(w.v[5], x[5] + S.v * L.v + path_term(ld, beta0, k));
  for (int i : {0, 1, 2, 5}) N::set(x[i], w.v[i]);
  close_map(p, x, k);
}

template <class T>
void spar(const morlan_g<T>& el, const T& h, double ld, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  using F = end_forms::fn<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  const double q = *p.dir * *p.charge;
  const T* bn1 = entry(el.bn, 1);
  typename N::local B;
  if (bn1) N::set(B.v, q * *bn1);
  if (!bn1 || N::constant(B.v) == 0) {
    drift(h, ld, beta0, k, p.exact, k.time, x);
    close_map(p, x, k);
    return;
  }
  typename N::local P2, S, pz, pt, pzn, as0, as1, phi;
  work6<T> w;
  N::set(P2.v, p2(x, beta0, k.time));
  N::set(S.v, morlan_detail::speed(x, beta0, k.time));
  N::set(pz.v, N::root(P2.v - x[1] * x[1] - x[3] * x[3]));
  N::set(w.v[1], x[1] - B.v * h);
  N::set(pt.v, N::root(P2.v - x[3] * x[3]));
  N::set(pzn.v, N::root(P2.v - w.v[1] * w.v[1] - x[3] * x[3]));
  N::set(w.v[0], x[0] + (pzn.v - pz.v) / B.v);
  N::set(as0.v, F::asin(x[1] / pt.v));
  N::set(as1.v, F::asin(w.v[1] / pt.v));
  N::set(phi.v, (as0.v - as1.v) / B.v);
  N::set(w.v[2], x[2] + x[3] * phi.v);
  N::set(w.v[5], x[5] + S.v * phi.v + path_term(ld, beta0, k));
  for (int i : {0, 1, 2, 5}) N::set(x[i], w.v[i]);
  close_map(p, x, k);
}

template <class T>
void ssec(const morlan_g<T>& el, const T& h, double ld, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  using F = end_forms::fn<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0, b0 = p.b0;
  const double q = *p.dir * *p.charge;
  const T* bn1 = entry(el.bn, 1);
  typename N::local B;
  if (bn1) N::set(B.v, q * *bn1);
  if (!bn1 || N::constant(B.v) == 0) {
    sprot(el, h, ld, x, k);
    return;
  }
  if (b0 == 0) {
    spar(el, h, ld, x, k);
    return;
  }
  const double R = 1.0 / b0;
  typename N::local P2, S, a, sa, ca, pz, ps, pt, pzn, as0, as1, phi;
  work6<T> w;
  N::set(P2.v, p2(x, beta0, k.time));
  N::set(S.v, morlan_detail::speed(x, beta0, k.time));
  N::set(a.v, h * b0);
  N::set(sa.v, F::sin(a.v));
  N::set(ca.v, F::cos(a.v));
  N::set(pz.v, N::root(P2.v - x[1] * x[1] - x[3] * x[3]));
  N::set(ps.v, pz.v - B.v * (x[0] + R));
  N::set(w.v[1], ps.v * sa.v + x[1] * ca.v);
  N::set(pt.v, N::root(P2.v - x[3] * x[3]));
  N::set(pzn.v, N::root(P2.v - w.v[1] * w.v[1] - x[3] * x[3]));
  N::set(w.v[0], pzn.v / B.v - R - (ps.v * ca.v - x[1] * sa.v) / B.v);
  N::set(as0.v, F::asin(x[1] / pt.v));
  N::set(as1.v, F::asin(w.v[1] / pt.v));
  N::set(phi.v, (a.v + as0.v - as1.v) / B.v);
  N::set(w.v[2], x[2] + x[3] * phi.v);
  N::set(w.v[5], x[5] + S.v * phi.v + path_term(ld, beta0, k));
  for (int i : {0, 1, 2, 5}) N::set(x[i], w.v[i]);
  close_map(p, x, k);
}

template <class T>
void getelectric(const morlan_g<T>& el, std::array<T, 3>& E, T& phi, std::array<T, 3>& B, T& VM, const vec6<T>& x,
                 bool kick) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  const magnet_chart& p = *el.p;
  typename N::local bx, by, ex, ey, ep;
  horner<T, 6>({&el.bx_coef, &el.by_coef, &el.ex_coef, &el.ey_coef, &el.epot_coef, &el.bpot_coef}, x[0], x[2],
               {&bx.v, &by.v, &ex.v, &ey.v, &ep.v, &VM});
  if (kick) {
    kick_form(el, bx.v, by.v, x[0], B[0], B[1]);
  } else {
    N::set(B[0], bx.v);
    N::set(B[1], by.v);
  }
  N::set_value(B[2], 0.0);
  const double vc = precision_constants::volt_c;
  N::set(E[0], vc * ex.v / p.p0c);
  N::set(E[1], vc * ey.v / p.p0c);
  N::set_value(E[2], 0.0);
  N::set(phi, vc * ep.v / p.p0c);
}

template <class T>
void getmagnetic(const morlan_g<T>& el, std::array<T, 3>& B, const vec6<T>& x) {
  using N = num_forms::num<T>;
  morlan_detail::horner<T, 2>({&el.bx_coef, &el.by_coef}, x[0], x[2], {&B[0], &B[1]});
  N::set_value(B[2], 0.0);
}

template <class T>
void feval_morlan(const vec6<T>& x, const internal_state& k, vec6<T>& f, const morlan_g<T>& el) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  const magnet_chart& p = *el.p;
  const double q = *p.charge, qd = *p.dir * *p.charge, b = *p.beta0, b0 = p.b0;
  const double vc = precision_constants::volt_c;
  const int tp = k.totalpath;
  typename N::local bx, by, ex, ey, ep, kx, ky, d, W, P2, G;
  horner<T, 5>({&el.bx_coef, &el.by_coef, &el.ex_coef, &el.ey_coef, &el.epot_coef}, x[0], x[2],
               {&bx.v, &by.v, &ex.v, &ey.v, &ep.v});
  kick_form(el, bx.v, by.v, x[0], kx.v, ky.v);
  N::set(ex.v, vc * ex.v / p.p0c);
  N::set(ey.v, vc * ey.v / p.p0c);
  N::set(ep.v, vc * ep.v / p.p0c);
  N::set(d.v, x[4] - q * ep.v);
  if (k.time) {
    N::set(W.v, 1.0 / b + d.v);
    N::set(P2.v, 1.0 + 2.0 * d.v / b + d.v * d.v);
  } else {
    N::set(W.v, 1.0 + d.v);
    N::set(P2.v, (1.0 + d.v) * (1.0 + d.v));
  }
  if (p.exact) {
    typename N::local H, pz;
    N::set(H.v, 1.0 + b0 * x[0]);
    N::set(pz.v, N::root(P2.v - x[1] * x[1] - x[3] * x[3]));
    N::set(G.v, W.v * H.v / pz.v);
    N::set(f[0], x[1] * H.v / pz.v);
    N::set(f[2], x[3] * H.v / pz.v);
    N::set(f[1], qd * kx.v + b0 * pz.v + q * ex.v * G.v);
    N::set(f[3], qd * ky.v + q * ey.v * G.v);
    N::set_value(f[4], 0.0);
    if (k.time) N::set(f[5], G.v + (tp - 1) / b);
    else N::set(f[5], G.v + static_cast<double>(tp - 1));
  } else {
    typename N::local U, R;
    if (k.time) N::set(U.v, N::root(P2.v));
    else N::set(U.v, 1.0 + d.v);
    N::set(R.v, 1.0 + (x[1] * x[1] + x[3] * x[3]) / (2.0 * (U.v * U.v)));
    N::set(G.v, (W.v / U.v) * R.v);
    N::set(f[0], x[1] / U.v);
    N::set(f[2], x[3] / U.v);
    N::set(f[1], qd * kx.v + b0 * U.v + q * ex.v * G.v);
    N::set(f[3], qd * ky.v + q * ey.v * G.v);
    N::set_value(f[4], 0.0);
    if (k.time) N::set(f[5], G.v + (tp - 1) / b + b0 * x[0] / b);
    else N::set(f[5], G.v + static_cast<double>(tp - 1) + b0 * x[0]);
  }
  definition::global_e = p.p0c * N::constant(d.v);
}

template <class T>
void skick(const morlan_g<T>& el, const T& h, vec6<T>& x, const std::array<T, 3>* b) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  const magnet_chart& p = *el.p;
  const double q = *p.dir * *p.charge;
  typename N::local bx, by, b1, b2, hq;
  if (b) {
    kick_form(el, (*b)[0], (*b)[1], x[0], b1.v, b2.v);
  } else {
    horner<T, 2>({&el.bx_coef, &el.by_coef}, x[0], x[2], {&bx.v, &by.v});
    kick_form(el, bx.v, by.v, x[0], b1.v, b2.v);
  }
  N::set(hq.v, h * q);
  N::set(x[1], x[1] + hq.v * b1.v);
  N::set(x[3], x[3] + hq.v * b2.v);
  const T* bn1 = entry(el.bn, 1);
  if (!el.driftkick.value_or(true) && bn1) N::set(x[1], x[1] + hq.v * *bn1 * (1.0 + p.b0 * x[0]));
}

template <class T>
void step_morlan(const morlan_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const T& l = *el.l;
  if (el.electric && *el.electric) {
    auto f = [&](const vec6<T>& y, vec6<T>& d) { feval_morlan(y, k, d, el); };
    if (p.method != 2 && p.method != 4 && p.method != 6) {
      method_not_supported(p.method);
      return;
    }
    typename N::local d;
    N::set(d.v, l / static_cast<double>(p.nst));
    if (p.method == 2) rk_step<2>(d.v, x, f);
    else if (p.method == 4) rk_step<4>(d.v, x, f);
    else rk_step<6>(d.v, x, f);
    return;
  }
  const bool dk = el.driftkick.value_or(true);
  split_step(
      p, l, el.kick_spacing.value_or(0), i,
      [&](const T& w, double wl) {
        spun_body(x, w, wl, [&](const T& v, double vl) {
          if (dk) sprot(el, v, vl, x, k);
          else ssec(el, v, vl, x, k);
        });
      },
      [&](const T& w) { spun_kick(x, w, [&](const T& v) { skick(el, v, x, sector_kick_field<T>()); }); });
}


// The body's field beyond its dipole and gradient, the skew dipole an(1) and
// the orders from 3 up, fills the wedge between the face and the sector's
// plane as the gradient's does: with the face's part at its slope, px - i py
// += qt sum (bn(n) + i an(n)) (x + i y)^n, qt = dir charge tan e.
template <class T>
void wedge_beyond_gradient(const morlan_g<T>& el, double qt, vec6<T>& x) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  const int top = std::min<int>(el.p->nmul, std::max(el.bn ? el.bn->ubound() : 0, el.an ? el.an->ubound() : 0));
  if (top < 1 || qt == 0) return;
  typename N::local ur, ui, tr, zero;
  N::set_value(zero.v, 0.0);
  N::set_value(ur.v, 0.0);
  N::set_value(ui.v, 0.0);
  bool any = false;
  for (int n = top; n >= 1; --n) {
    const T* b = n >= 3 ? entry(el.bn, n) : nullptr;
    const T* a = n != 2 ? entry(el.an, n) : nullptr;
    const T& bv = b ? *b : zero.v;
    const T& av = a ? *a : zero.v;
    if (N::constant(bv) != 0 || N::constant(av) != 0) any = true;
    N::set(tr.v, ur.v * x[0] - ui.v * x[2] + bv);
    N::set(ui.v, ur.v * x[2] + ui.v * x[0] + av);
    N::set(ur.v, tr.v);
  }
  if (!any) return;
  N::set(tr.v, ur.v * x[0] - ui.v * x[2]);
  N::set(ui.v, ur.v * x[2] + ui.v * x[0]);
  N::set(x[1], x[1] + qt * tr.v);
  N::set(x[3], x[3] - qt * ui.v);
}

template <class T>
void fringe_morlan(const morlan_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  using N = num_forms::num<T>;
  using namespace morlan_detail;
  const magnet_chart& p = *el.p;
  const int dir = *p.dir;
  const int pos = j == 1 ? 1 : 2;
  const int s = dir == 1 ? pos : 3 - pos;
  const double e = p.edge(s);
  const double beta0 = *p.beta0;
  const T& c = s == 1 ? *el.h1 : *el.h2;
  const bool M = k.fringe || p.permfringe == 1 || p.permfringe == 3;
  const bool Q = p.permfringe == 2 || p.permfringe == 3;
  const bool W = k.fringe || p.permfringe != 0;
  typename N::local zero, K;
  const T* b1 = entry(el.bn, 1);
  const T* b2 = entry(el.bn, 2);
  const T* a2 = entry(el.an, 2);
  const T& bn1 = b1 ? *b1 : zero.v;
  const T& bn2 = b2 ? *b2 : zero.v;
  const T& an2 = a2 ? *a2 : zero.v;
  auto face = [&] { newface(p, *el.bn, c, x, k); };
  auto dipole = [&] { fringe_dipole(p, *el.bn, (*el.fint)(s), (*el.hgap)(s), s, x, k); };
  auto multipole = [&] {
    if (M) multipole_fringe(p, *el.an, *el.bn, s, x, k);
  };
  auto quad = [&] {
    if (Q) fringe2quad(p, bn2, an2, *el.va, *el.vs, s, x, k);
  };
  if (e == 0) {
    if (pos == 1) {
      face();
      dipole();
      multipole();
      quad();
    } else {
      quad();
      multipole();
      dipole();
      face();
    }
    return;
  }
  // the wedge's gradient kicks with the particle's charge, as the body's do
  const double qe = dir * *p.charge * e;
  N::set(K.v, qe * bn2);
  typename N::local A;
  N::set(A.v, qe * an2);
  // The skew gradient's wedge: with the quadrupole fringe at the face's slope
  // (py += A y^2 / 2) the face gives c (K + i A) (x + i y)^2 in px - i py,
  // c = (wc2 + 1/2) / 2, as the normal part's coefficients give.
  // The quadrupole wedge kick's coefficients leave the gradient's hard
  // fringe at the face's slope its share, -K (x^2 + y^2) / 4 in px: where
  // that fringe is not met they put px a quarter over the hard edge's
  // K x^2 tan e, and the whole face's kick, the MAD8 one, stands instead.
  const bool gradient_fringe = M && p.nmul >= 2 && p.highest >= 2 && !end_forms::killed(p, s);
  const bool paired = W && (gradient_fringe || !mad8_wedge);
  auto wedge_kick = [&] {
    if (paired) {
      const auto& wc = wedge_coeff;
      const double c = (wc[2] + 0.5) / 2;
      N::set(x[1], x[1] + K.v * (wc[1] * (x[0] * x[0]) - wc[2] * (x[2] * x[2]) / 2.0) -
                       2.0 * c * A.v * x[0] * x[2]);
      N::set(x[3], x[3] - K.v * wc[2] * x[0] * x[2] - A.v * (c * (x[0] * x[0]) - (c - 0.5) * (x[2] * x[2])));
    } else if (mad8_wedge) {
      N::set(x[1], x[1] + K.v * (x[0] * x[0] - x[2] * x[2]) - 2.0 * A.v * x[0] * x[2]);
      N::set(x[3], x[3] - K.v * 2.0 * x[0] * x[2] - A.v * (x[0] * x[0] - x[2] * x[2]));
    }
  };
  // in the body's frame, as the kick the gradient's fringe is not paired with
  auto wedge_beyond = [&] {
    if (W || mad8_wedge) wedge_beyond_gradient(el, dir * *p.charge * std::tan(e), x);
  };
  if (pos == 1) {
    s_euclidean::rot_xz(e, x, beta0, true, k.time);
    face();
    dipole();
    if (W) {
      multipole();
      quad();
    }
    wedge_kick();
    wedge(-e, x, k, p, bn1);
    wedge_beyond();
  } else {
    wedge_beyond();
    wedge(-e, x, k, p, bn1);
    wedge_kick();
    if (W) {
      quad();
      multipole();
    }
    dipole();
    face();
    s_euclidean::rot_xz(e, x, beta0, true, k.time);
  }
}

template <class T>
void morlan_body(const morlan_g<T>& el, vec6<T>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) step_morlan(el, x, k, i);
}

}  // namespace vok::s_def_kind
