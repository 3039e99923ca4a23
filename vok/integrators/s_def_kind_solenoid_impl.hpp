#pragma once
// Template bodies of the solenoid kind; included by its source.

#include <type_traits>

#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"

namespace vok::s_def_kind {

template <class T>
void kick_sol(const sol5_g<T>& el, const T& h, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  using F = elementary<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  const double charge = *p.charge;
  const int tp = k.totalpath;
  if (!p.exact && !k.time && N::constant(x[4]) == -1.0) {
    num_forms::lose("s_def_kind kick_sol : 1 + delta = 0 ");
    return;
  }
  typename N::local bb, px, py, pz, f, l, th, c, s, x1, x2, x3;
  N::set(bb.v, *el.b_sol * charge);
  N::set(px.v, x[1] + bb.v / 2.0 * x[2]);
  N::set(py.v, x[3] - bb.v / 2.0 * x[0]);
  if (p.exact) {
    if (k.time) {
      N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - px.v * px.v - py.v * py.v));
    } else {
      N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - px.v * px.v - py.v * py.v));
    }
    N::set_value(f.v, 1.0);
  } else {
    if (k.time) {
      N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    } else {
      N::set(pz.v, 1.0 + x[4]);
    }
    N::set(f.v, 1.0 + (px.v * px.v + py.v * py.v) / (2.0 * (pz.v * pz.v)));
  }
  N::set(l.v, h / pz.v);
  // Focusing in the frame that turns at the Larmor angle th.
  N::set(th.v, bb.v / 2.0 * l.v);
  N::set(c.v, F::cos(th.v));
  N::set(s.v, F::sin_x(th.v));
  N::set(x1.v, c.v * x[0] + s.v * l.v * x[1]);
  N::set(x2.v, c.v * x[1] - s.v * (bb.v * bb.v / 4.0) * l.v * x[0]);
  N::set(x3.v, c.v * x[2] + s.v * l.v * x[3]);
  N::set(x[3], c.v * x[3] - s.v * (bb.v * bb.v / 4.0) * l.v * x[2]);
  N::set(x[0], x1.v);
  N::set(x[1], x2.v);
  N::set(x[2], x3.v);
  // The turn back to the fixed frame.
  N::set(th.v, *el.b_sol * charge * l.v / 2.0);
  N::set(c.v, F::cos(th.v));
  N::set(s.v, F::sin(th.v));
  N::set(x1.v, c.v * x[0] + s.v * x[2]);
  N::set(x2.v, c.v * x[1] + s.v * x[3]);
  N::set(x[2], c.v * x[2] - s.v * x[0]);
  N::set(x[3], c.v * x[3] - s.v * x[1]);
  N::set(x[0], x1.v);
  N::set(x[1], x2.v);
  if (k.time) {
    N::set(x[5], x[5] + f.v * h * (1.0 / beta0 + x[4]) / pz.v - (1 - tp) * h / beta0);
  } else {
    N::set(x[5], x[5] + f.v * h * (1.0 + x[4]) / pz.v - (1 - tp) * h);
  }
}

// The field at (x1 - dx, x3 - dy).
template <class T>
void field_sol(const sol5_g<T>& el, const T& x1, const T& x3, T& bx, T& by) {
  using N = num_forms::num<T>;
  typename N::local sx, sy;
  N::set(sx.v, x1);
  N::set(sy.v, x3);
  if (el.dx) N::set(sx.v, sx.v - *el.dx);
  if (el.dy) N::set(sy.v, sy.v - *el.dy);
  multipole_sum(*el.an, *el.bn, el.p->nmul, sx.v, sy.v, bx, by);
}

template <class T>
void kickmul(const sol5_g<T>& el, const T& h, vec6<T>& x) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double q = *p.dir * *p.charge;
  typename N::local bx, by;
  field_sol(el, x[0], x[2], bx.v, by.v);
  N::set(x[1], x[1] - h * q * by.v);
  N::set(x[3], x[3] + h * q * bx.v);
}

template <class T>
void getmulb_sol(const sol5_g<T>& el, std::array<T, 3>& b, const vec6<T>& x) {
  using N = num_forms::num<T>;
  field_sol(el, x[0], x[2], b[0], b[1]);
  N::set(b[2], *el.b_sol);
}

template <class T>
void step_sol5(const sol5_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const T& l = *el.l;
  const int nst = p.nst;
  auto mul = [&](const T& w) { spun_kick(x, w, [&](const T& v) { kickmul(el, v, x); }); };
  switch (p.method) {
    case 2: {
      typename N::local d, dh;
      N::set(d.v, l / static_cast<double>(nst));
      N::set(dh.v, d.v / 2.0);
      kick_sol(el, dh.v, x, k);
      mul(d.v);
      kick_sol(el, dh.v, x, k);
      return;
    }
    case 4: {
      typename N::local d, d1, d2, k1, k2;
      N::set(d.v, l / static_cast<double>(nst));
      N::set(d1.v, 0.6756035959798289 * d.v);
      N::set(k1.v, 1.3512071919596578 * d.v);
      N::set(k2.v, -1.7024143839193155 * d.v);
      N::set(d2.v, k2.v / 2.0);
      kick_sol(el, d1.v, x, k);
      mul(k1.v);
      kick_sol(el, d1.v, x, k);
      kick_sol(el, d2.v, x, k);
      mul(k2.v);
      kick_sol(el, d2.v, x, k);
      kick_sol(el, d1.v, x, k);
      mul(k1.v);
      kick_sol(el, d1.v, x, k);
      return;
    }
    case 6: {
      const auto& yk = precision_constants::yosk;
      typename N::local kk[5], ff[5];
      for (int j = 1; j <= 4; ++j) {
        N::set(kk[j].v, l * yk[j] / static_cast<double>(nst));
        N::set(ff[j].v, kk[j].v / 2.0);
      }
      for (const int j : {4, 3, 2, 1, 2, 3, 4}) {
        kick_sol(el, ff[j].v, x, k);
        mul(kk[j].v);
        kick_sol(el, ff[j].v, x, k);
      }
      return;
    }
    default:
      method_not_supported(p.method);
  }
}

template <class T>
void body_sol5(const sol5_g<T>& el, vec6<T>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) step_sol5(el, x, k);
}

template <class T>
void element_sol5(const sol5_g<T>& el, vec6<T>& x, const internal_state& k) {
  if constexpr (std::is_same_v<T, double>) {
    fringe_straightr(nullptr, &el, nullptr, nullptr, x, k, 1);
    body_sol5(el, x, k);
    fringe_straightr(nullptr, &el, nullptr, nullptr, x, k, 2);
  } else {
    fringe_straightp(nullptr, &el, nullptr, nullptr, x, k, 1);
    body_sol5(el, x, k);
    fringe_straightp(nullptr, &el, nullptr, nullptr, x, k, 2);
  }
}

}  // namespace vok::s_def_kind
