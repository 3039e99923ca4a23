// Pancake: field slices, implicit and Runge-Kutta body steps, faces.

#include "vok/integrators/s_def_kind_pancake.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/integrators/s_def_kind_rk.hpp"
#include "vok/integrators/s_def_kind_work.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void zero_pancake(pancake_g<T>& el, int code) {
  if (code == 0) {
    el.b = {};
  } else if (code == -1 && el.b.allocated) {
    if constexpr (std::is_same_v<T, real_8>) {
      if (el.scale) polymorphic_taylor::k_opt(*el.scale);
    }
    tree_element_module::kill_tree_n(el.b.v);
    el.b = {};
  } else {
    return;
  }
  el.scale.reset();
  el.angc.reset();
  el.dc.reset();
  el.hc.reset();
  el.xc.reset();
  el.vc.reset();
  el.xprime.reset();
}

template <class T>
void pointers_pancake(pancake_g<T>& el, std::span<const tree_element> t) {
  const int n = std::max(2 * el.p->nst + 1, 0);
  el.b.allocated = true;
  el.b.lb = 1;
  el.b.v.assign(static_cast<std::size_t>(n), tree_element{});
  // slices not given stay empty
  for (std::size_t i = 0; i < std::min(static_cast<std::size_t>(n), t.size()); ++i) {
    const tree_element& s = t[i];
    tree_element& d = el.b.v[i];
    tree_element_module::alloc_tree(d, s.entry_count, 3);
    d.coef = s.coef;
    d.level = s.level;
    d.var_index = s.var_index;
    d.entry_count = s.entry_count;
    d.series_count = s.series_count;
    d.order = s.order;
  }
  el.scale.emplace();
  if constexpr (std::is_same_v<T, real_8>) polymorphic_taylor::a_opt(*el.scale);
  num_forms::num<T>::set_value(*el.scale, 1.0);
  el.angc = el.dc = el.hc = el.xc = el.vc = 0.0;
  el.xprime = true;
}

template <class S, class D>
void copy_pancake(const pancake_g<S>& s, pancake_g<D>& d) {
  tree_element_module::copy_tree_n(s.b.v, d.b.v);
  d.angc = *s.angc;
  d.dc = *s.dc;
  d.hc = *s.hc;
  d.xc = *s.xc;
  d.vc = *s.vc;
  d.xprime = *s.xprime;
}

template <class T>
double beta_of(const magnet_chart& p, const internal_state& k) {
  return k.time ? *p.beta0 : 1.0;
}

// P2 = 1 + 2 delta / b0 + delta^2.
template <class T>
T p2_of(const vec6<T>& x, double b0) {
  return 1.0 + 2.0 * x[4] / b0 + x[4] * x[4];
}

// The eight outputs of slice pos at (x1, x3), scaled.
template <class T>
void slice(const pancake_g<T>& el, int pos, const vec6<T>& x, std::array<T, 8>& b) {
  using N = num_forms::num<T>;
  workn<T, 8> z;
  N::set(z.v[0], x[0]);
  N::set(z.v[1], x[2]);
  if constexpr (std::is_same_v<T, double>) tree_element_module::track_tree_g(el.b(pos), z.v);
  else tree_element_module::track_treep_g(el.b(pos), z.v);
  const magnet_chart& p = *el.p;
  typename N::local sq, sqd;
  N::set(sq.v, *el.scale * *p.charge);
  N::set(sqd.v, sq.v * static_cast<double>(*p.dir));
  // Met backwards the body's s runs against the slices': B_x and B_y turn
  // with the direction, B_s not; so A_s and its slopes (outputs 5, 6) turn,
  // A_x and its slopes (4, 7, 8) not, in the gauge of no A_y.
  for (std::size_t i = 0; i < 8; ++i) {
    const bool no_dir = i == 2 || i == 3 || i == 6 || i == 7;
    N::set(b[i], z.v[i] * (no_dir ? sq.v : sqd.v));
  }
}

template <class T>
double abs_of(const T& v) {
  if constexpr (std::is_same_v<T, double>) return std::abs(v);
  else return polymorphic_taylor::full_abst(v);
}

// The body's x2 and x4 are slopes only where the faces turn them so: the
// implicit method (1) keeps the canonical momenta.
template <class T>
bool body_slopes(const pancake_g<T>& el) {
  return *el.xprime && el.p->method != 1;
}

template <class T>
void feval_pancake(int pos, const vec6<T>& x, const internal_state& k, vec6<T>& f, const pancake_g<T>& el) {
  workn<T, 8> b;
  slice(el, pos, x, b.v);
  if (body_slopes(el)) {
    workn<T, 3> b3;
    for (std::size_t i = 0; i < 3; ++i) num_forms::num<T>::set(b3.v[i], b.v[i]);
    fx_pancake(f, x, k, b3.v, el, *el.hc);
  } else {
    fx_canonical(f, x, k, b.v, el, *el.hc);
  }
}

template <class T>
void step_symp(const T& h, int pos, vec6<T>& x, const internal_state& k, const pancake_g<T>& el) {
  using N = num_forms::num<T>;
  using L = typename N::local;
  const double hc = *el.hc;
  workn<T, 8> b;
  slice(el, pos, x, b.v);
  work6<T> xt, f;
  for (std::size_t i = 0; i < 6; ++i) N::set(xt.v[i], x[i]);
  std::array<std::array<T, 2>, 2> e;
  if constexpr (!std::is_same_v<T, double>)
    for (auto& r : e) polymorphic_taylor::allocpolyn(r);
  L f1, f2, det, dpx, dpy, ha, hd;
  double prev = 1e38;
  bool failed = false;
  for (int i = 1;; ++i) {
    fx_canonical(f.v, xt.v, k, b.v, el, hc, &e);
    N::set(f1.v, xt.v[1] - x[1] - h * f.v[1]);
    N::set(f2.v, xt.v[3] - x[3] - h * f.v[3]);
    N::set(ha.v, h * e[0][0] - 1.0);
    N::set(hd.v, h * e[1][1] - 1.0);
    N::set(det.v, ha.v * hd.v - h * h * e[0][1] * e[1][0]);
    N::set(dpx.v, (hd.v * f1.v - h * e[0][1] * f2.v) / det.v);
    N::set(dpy.v, (ha.v * f2.v - h * e[1][0] * f1.v) / det.v);
    N::set(xt.v[1], xt.v[1] + dpx.v);
    N::set(xt.v[3], xt.v[3] + dpy.v);
    const double err = abs_of<T>(dpx.v + dpy.v);
    if (i > 5) {
      if (err >= prev) {
        failed = i > 990;
        break;
      }
      prev = err;
    }
    if (i + 1 > 1000) {
      failed = true;
      break;
    }
  }
  if (failed) {
    precision_constants::check_stable = false;
    if constexpr (!std::is_same_v<T, double>)
      record_io::write_record(6, " convergence not reached in step_symp_p_PANCAkEp ");
  }
  // Positions from the derivatives at the start of the last iteration.
  N::set(x[0], x[0] + h * f.v[0]);
  N::set(x[1], xt.v[1]);
  N::set(x[2], x[2] + h * f.v[2]);
  N::set(x[3], xt.v[3]);
  N::set(x[5], x[5] + h * f.v[5]);
  if constexpr (!std::is_same_v<T, double>)
    for (auto& r : e) polymorphic_taylor::resetpolyn0(r);
}

template <class T>
void remove_reference(const pancake_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  double r = (1 - k.totalpath) * p.ld / p.nst;
  if (k.time) r /= *p.beta0;
  N::set(x[5], x[5] - r);
}

template <class T>
void rks(int& pos, const T& h, const pancake_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const int dir = *el.p->dir;
  typename N::local hh;
  N::set(hh.v, h / 2.0);
  step_symp(hh.v, pos, x, k, el);
  pos += dir;
  step_symp(hh.v, pos, x, k, el);
  pos += dir;
  remove_reference(el, x, k);
}

template <class T>
void rk4(int& pos, const T& h, const pancake_g<T>& el, vec6<T>& x, const internal_state& k) {
  const int dir = *el.p->dir;
  static constexpr std::array<int, 4> offset = {0, 1, 1, 2};
  std::size_t s = 0;
  rk_step<4>(h, x, [&](const vec6<T>& y, vec6<T>& f) { feval_pancake(pos + offset[s++] * dir, y, k, f, el); });
  pos += 2 * dir;
  remove_reference(el, x, k);
}

template <class T>
void conv_xp(const pancake_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const double b0 = beta_of<T>(*el.p, k);
  typename N::local pz, d1;
  N::set(d1.v, 1.0 + *el.hc * x[0]);
  N::set(pz.v, N::root(p2_of(x, b0) - x[1] * x[1] - x[3] * x[3]));
  N::set(x[1], x[1] * d1.v / pz.v);
  N::set(x[3], x[3] * d1.v / pz.v);
}

template <class T>
void conv_px(const pancake_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const double b0 = beta_of<T>(*el.p, k);
  typename N::local r, d1, pp;
  N::set(d1.v, 1.0 + *el.hc * x[0]);
  N::set(r.v, N::root(d1.v * d1.v + x[1] * x[1] + x[3] * x[3]));
  N::set(pp.v, N::root(p2_of(x, b0)));
  N::set(x[1], x[1] * pp.v / r.v);
  N::set(x[3], x[3] * pp.v / r.v);
}

template <class T>
void adjust(const pancake_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  const magnet_chart& p = *el.p;
  const int dir = *p.dir;
  const double s = j == 1 ? 1.0 : -1.0;
  const std::array<double, 3> d = {s * *el.xc * dir, s * *el.vc * dir, *el.dc};
  auto rot = [&] { s_euclidean::rot_xz(*el.angc, x, *p.beta0, p.exact, k.time); };
  auto move = [&] { s_euclidean::trans(d, x, *p.beta0, p.exact, k.time); };
  const bool convert = *el.xprime && p.method != 1;
  const bool entering = (j == 1) == (dir == 1);
  if (entering) {
    if (*el.hc != 0) {
      move();
      rot();
    } else {
      rot();
      move();
    }
    if (convert) conv_xp(el, x, k);
  } else {
    if (convert) conv_px(el, x, k);
    if (*el.hc != 0) {
      rot();
      move();
    } else {
      move();
      rot();
    }
  }
}

template <class T>
bool body_step(const pancake_g<T>& el, int& pos, const T& h, vec6<T>& x, const internal_state& k) {
  switch (el.p->method) {
    case 1: rks(pos, h, el, x, k); return true;
    case 4: rk4(pos, h, el, x, k); return true;
    default: method_not_supported(el.p->method); return false;
  }
}

template <class T>
void node(const pancake_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  using N = num_forms::num<T>;
  const int nst = el.p->nst;
  typename N::local h;
  N::set(h.v, *el.l / static_cast<double>(nst));
  int pos = *el.p->dir == 1 ? 2 * i - 1 : 2 * nst - 2 * i + 3;
  body_step(el, pos, h.v, x, k);
}

template <class T>
void whole(const pancake_g<T>& el, vec6<T>& x, const internal_state& k, mid_orbit* mid) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  if constexpr (std::is_same_v<T, double>) {
    if (mid) xmidr(*mid, x, 0);
  }
  if (p.method != 1 && p.method != 4) {
    method_not_supported(p.method);
    return;
  }
  typename N::local h;
  N::set(h.v, *el.l / static_cast<double>(p.nst));
  const bool fwd = *p.dir == 1;
  adjust(el, x, k, fwd ? 1 : 2);
  int pos = fwd ? 1 : 2 * p.nst + 1;
  for (int i = 1; i <= p.nst; ++i) {
    if constexpr (std::is_same_v<T, double>) {
      if (mid) {
        xmidr(*mid, x, i);
        continue;
      }
    }
    body_step(el, pos, h.v, x, k);
  }
  adjust(el, x, k, fwd ? 2 : 1);
}

}  // namespace

template <class T>
void fx_pancake(vec6<T>& f, const vec6<T>& x, const internal_state& k, const std::array<T, 3>& b,
                const pancake_g<T>& el, double hc) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double b0 = beta_of<T>(p, k);
  const double gi = k.time ? *p.gamma0i : 0.0;
  const T& xp = x[1];
  const T& yp = x[3];
  typename N::local d1, r, pm, ll, c1, c2, c3, c4, c5, c6, det, q;
  N::set(d1.v, 1.0 + hc * x[0]);
  N::set(r.v, N::root(xp * xp + yp * yp + d1.v * d1.v));
  N::set(pm.v, N::root(p2_of(x, b0)));
  N::set(ll.v, r.v * r.v * r.v / pm.v);
  N::set(c1.v, r.v * r.v - xp * xp);
  N::set(c2.v, -(xp * yp));
  N::set(c3.v, xp * yp);
  N::set(c4.v, yp * yp - r.v * r.v);
  N::set(det.v, c1.v * c4.v - c2.v * c3.v);
  N::set(c5.v, (yp * b[2] - b[1] * d1.v) * ll.v + (r.v * r.v + xp * xp) * hc * d1.v);
  N::set(c6.v, (xp * b[2] - d1.v * b[0]) * ll.v - hc * d1.v * xp * yp);
  N::set(f[0], xp);
  N::set(f[1], (c4.v * c5.v - c2.v * c6.v) / det.v);
  N::set(f[2], yp);
  N::set(f[3], (c1.v * c6.v - c3.v * c5.v) / det.v);
  N::set_value(f[4], 0.0);
  // 1/(beta gamma) of the particle: gi / (b0 sqrt(P2)).
  N::set(q.v, gi / (b0 * pm.v));
  N::set(f[5], r.v * N::root(1.0 + q.v * q.v));
}

template <class T>
void fx_canonical(vec6<T>& f, const vec6<T>& x, const internal_state& k, const std::array<T, 8>& b,
                  const pancake_g<T>& el, double hc, std::array<std::array<T, 2>, 2>* e,
                  std::array<std::array<T, 2>, 2>* v) {
  using N = num_forms::num<T>;
  const double b0 = beta_of<T>(*el.p, k);
  const T& py = x[3];
  typename N::local d1, u, pz, pz3, w;
  N::set(d1.v, 1.0 + hc * x[0]);
  N::set(u.v, x[1] - b[3]);
  N::set(pz.v, N::root(p2_of(x, b0) - u.v * u.v - py * py));
  N::set(f[0], d1.v * u.v / pz.v);
  N::set(f[1], b[6] * d1.v * u.v / pz.v + b[4] + hc * pz.v);
  N::set(f[2], d1.v * py / pz.v);
  N::set(f[3], b[7] * d1.v * u.v / pz.v + b[5]);
  N::set_value(f[4], 0.0);
  N::set(f[5], (1.0 / b0 + x[4]) * d1.v / pz.v);
  if (!e && !v) return;
  workn<T, 4> j;
  N::set(pz3.v, pz.v * pz.v * pz.v);
  N::set(w.v, 1.0 / pz.v + u.v * u.v / pz3.v);
  N::set(j.v[0], -(hc * u.v / pz.v) + d1.v * b[6] * w.v);
  N::set(j.v[1], d1.v * b[7] * w.v);
  N::set(j.v[2], -(hc * py / pz.v) + d1.v * b[6] * u.v * py / pz3.v);
  N::set(j.v[3], d1.v * b[7] * u.v * py / pz3.v);
  if (e) {
    N::set((*e)[0][0], j.v[0]);
    N::set((*e)[1][0], j.v[1]);
    N::set((*e)[0][1], j.v[2]);
    N::set((*e)[1][1], j.v[3]);
  }
  if (v) {
    N::set((*v)[0][0], -j.v[0]);
    N::set((*v)[1][0], -j.v[2]);
    N::set((*v)[0][1], -j.v[1]);
    N::set((*v)[1][1], -j.v[3]);
  }
}

void zeror_pancake(pancake& el, int code) { zero_pancake(el, code); }
void zerop_pancake(pancakep& el, int code) { zero_pancake(el, code); }
void pointers_pancaker(pancake& el, std::span<const tree_element> t) { pointers_pancake(el, t); }
void pointers_pancakep(pancakep& el, std::span<const tree_element> t) { pointers_pancake(el, t); }
void copypancake_el_el(const pancake& s, pancake& d) {
  copy_pancake(s, d);
  d.scale = *s.scale;
}
void copypancake_el_elp(const pancake& s, pancakep& d) {
  copy_pancake(s, d);
  polymorphic_taylor::dequaldacon(*d.scale, *s.scale);
}
void copypancake_elp_el(const pancakep& s, pancake& d) {
  copy_pancake(s, d);
  d.scale = num_forms::num<real_8>::constant(*s.scale);
}
void reset_pa(pancakep& el) { polymorphic_taylor::resetpoly_r31(*el.scale); }

void fxr(vec6<double>& f, const vec6<double>& x, const internal_state& k, const std::array<double, 3>& b,
         const pancake& el, double hc) {
  fx_pancake(f, x, k, b, el, hc);
}
void fxp(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, const std::array<real_8, 3>& b,
         const pancakep& el, double hc) {
  fx_pancake(f, x, k, b, el, hc);
}
void fxr_canonical(vec6<double>& f, const vec6<double>& x, const internal_state& k, const std::array<double, 8>& b,
                   const pancake& el, double hc, std::array<std::array<double, 2>, 2>* e,
                   std::array<std::array<double, 2>, 2>* v) {
  fx_canonical(f, x, k, b, el, hc, e, v);
}
void fxp_canonical(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, const std::array<real_8, 8>& b,
                   const pancakep& el, double hc, std::array<std::array<real_8, 2>, 2>* e,
                   std::array<std::array<real_8, 2>, 2>* v) {
  fx_canonical(f, x, k, b, el, hc, e, v);
}
void feval_pancaker(int pos, const vec6<double>& x, const internal_state& k, vec6<double>& f, const pancake& el) {
  feval_pancake(pos, x, k, f, el);
}
void feval_pancakep(int pos, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f, const pancakep& el) {
  feval_pancake(pos, x, k, f, el);
}
bool body_slopes_pancake(const pancake& el) { return body_slopes(el); }
bool body_slopes_pancake(const pancakep& el) { return body_slopes(el); }
void slice_pancake(const pancake& el, int pos, const vec6<double>& x, std::array<double, 8>& b) {
  slice(el, pos, x, b);
}
void slice_pancake(const pancakep& el, int pos, const vec6<real_8>& x, std::array<real_8, 8>& b) {
  slice(el, pos, x, b);
}
void step_symp_p_pancaker(double h, int pos, vec6<double>& x, const internal_state& k, const pancake& el) {
  step_symp(h, pos, x, k, el);
}
void step_symp_p_pancakep(const real_8& h, int pos, vec6<real_8>& x, const internal_state& k, const pancakep& el) {
  step_symp(h, pos, x, k, el);
}
void rks_pancaker(int& pos, double h, const pancake& el, vec6<double>& x, const internal_state& k) {
  rks(pos, h, el, x, k);
}
void rks_pancakep(int& pos, const real_8& h, const pancakep& el, vec6<real_8>& x, const internal_state& k) {
  rks(pos, h, el, x, k);
}
void rk4_pancaker(int& pos, double h, const pancake& el, vec6<double>& x, const internal_state& k) {
  rk4(pos, h, el, x, k);
}
void rk4_pancakep(int& pos, const real_8& h, const pancakep& el, vec6<real_8>& x, const internal_state& k) {
  rk4(pos, h, el, x, k);
}
void conv_to_xpr(const pancake& el, vec6<double>& x, const internal_state& k) { conv_xp(el, x, k); }
void conv_to_xpp(const pancakep& el, vec6<real_8>& x, const internal_state& k) { conv_xp(el, x, k); }
void conv_to_pxr(const pancake& el, vec6<double>& x, const internal_state& k) { conv_px(el, x, k); }
void conv_to_pxp(const pancakep& el, vec6<real_8>& x, const internal_state& k) { conv_px(el, x, k); }
void adjust_pancaker(const pancake& el, vec6<double>& x, const internal_state& k, int j) { adjust(el, x, k, j); }
void adjust_pancakep(const pancakep& el, vec6<real_8>& x, const internal_state& k, int j) { adjust(el, x, k, j); }
void inter_pancake(const pancake& el, vec6<double>& x, const internal_state& k, int i) { node(el, x, k, i); }
void intep_pancake(const pancakep& el, vec6<real_8>& x, const internal_state& k, int i) { node(el, x, k, i); }
void intpancaker(const pancake& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  whole(el, x, k, mid);
}
void intpancakep(const pancakep& el, vec6<real_8>& x, const internal_state& k) { whole(el, x, k, nullptr); }

}  // namespace vok::s_def_kind
