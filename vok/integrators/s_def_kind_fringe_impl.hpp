#pragma once
// Template bodies of the end maps; included by the source that instantiates
// them and by the kinds whose straight-magnet fringe they make.

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "record_io/list_directed.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

namespace end_forms {

// The functions of the end maps on either number type; on real_8 a plain
// value goes through the same guarded function as the real form.
template <class T>
struct fn;

template <>
struct fn<double> {
  static constexpr bool real = true;
  static double sin(double x) { return std::sin(x); }
  static double cos(double x) { return std::cos(x); }
  static double tan(double x) { return std::tan(x); }
  static double atan(double x) { return std::atan(x); }
  static double exp(double x) { return std::exp(x); }
  static double asin(double x) { return definition::arcsin(x); }
  static bool plain(double) { return true; }
};

template <>
struct fn<real_8> {
  static constexpr bool real = false;
  static real_8 sin(const real_8& x) { return polymorphic_taylor::dsint(x); }
  static real_8 cos(const real_8& x) { return polymorphic_taylor::dcost(x); }
  static real_8 tan(const real_8& x) { return polymorphic_taylor::dtant(x); }
  static real_8 atan(const real_8& x) { return polymorphic_taylor::datant(x); }
  static real_8 exp(const real_8& x) { return polymorphic_taylor::dexpt(x); }
  static real_8 asin(const real_8& x) { return polymorphic_taylor::dasint(x); }
  static bool plain(const real_8& x) { return x.kind == 1; }
};

// P, the total momentum, and w, the path factor, of x.
template <class T>
void momentum(T& pp, T& w, const vec6<T>& x, double beta0, bool time) {
  using N = num_forms::num<T>;
  if (time) {
    N::set(pp, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    N::set(w, 1.0 / beta0 + x[4]);
  } else {
    N::set(pp, 1.0 + x[4]);
    N::set(w, 1.0 + x[4]);
  }
}

// The real forms' closing test: the exact pz through the guarded root when
// asked, then a lost particle leaves as zeros.
template <class T>
void close_real(vec6<T>& x, double beta0, bool time, bool check_pz) {
  if constexpr (fn<T>::real) {
    if (check_pz) {
      if (time) {
        definition::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]);
      } else {
        definition::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]);
      }
    }
    if (!precision_constants::check_stable) x = {0, 0, 0, 0, 0, 0};
  } else {
    (void)x, (void)beta0, (void)time, (void)check_pz;
  }
}

inline bool killed(const magnet_chart& p, int pos) { return (pos == 1 && p.kin) || (pos == 2 && p.kex); }

}  // namespace end_forms

namespace end_forms {

// By + i Bx = sum over n of (bn(n) + i an(n)) (x1 + i x3)^(n-1).
template <class T>
void field_sum(const coefs<T>& an, const coefs<T>& bn, int nmul, const T& x1, const T& x3, T& by, T& bx) {
  multipole_sum(an, bn, nmul, x1, x3, bx, by);
}

}  // namespace end_forms

template <class T>
void getnewb(const coefs<T>& an, const coefs<T>& bn, const T& bz, int nmul, std::array<T, 3>& b, const vec6<T>& x) {
  using N = num_forms::num<T>;
  typename N::local x1, x3, by, bx;
  N::set(x1.v, x[0]);
  N::set(x3.v, x[2]);
  end_forms::field_sum(an, bn, nmul, x1.v, x3.v, by.v, bx.v);
  N::set(b[0], bx.v);
  N::set(b[1], by.v);
  N::set(b[2], bz);
}

template <class T>
void multipole_fringe(const magnet_chart& p, const coefs<T>& an, const coefs<T>& bn, int pos, vec6<T>& x,
                      const internal_state& k, bool dipole_order) {
  using N = num_forms::num<T>;
  if (p.nmul <= 1) return;
  if (end_forms::killed(p, pos)) return;
  const double q = pos == 1 ? *p.charge : -*p.charge;
  const int nn = std::min(p.nmul, p.highest);
  const double beta0 = *p.beta0;
  typename N::local fx, fy, fx_x, fx_y, fy_x, fy_y, rx, ix, drx, dix, u, v, du, dv, bb, aa;
  typename N::local x1, x3, pp, w, del, a, b, c, d, det, x2n, x4n;
  N::set(x1.v, x[0]);
  N::set(x3.v, x[2]);
  for (auto* s : {&fx, &fy, &fx_x, &fx_y, &fy_x, &fy_y, &ix}) N::set_value(s->v, 0.0);
  N::set_value(rx.v, 1.0);
  for (int n = 1; n <= nn; ++n) {
    N::set(drx.v, rx.v);
    N::set(dix.v, ix.v);
    N::set(rx.v, drx.v * x1.v - dix.v * x3.v);
    N::set(ix.v, drx.v * x3.v + dix.v * x1.v);
    if (n == 1 && (p.bendfringe || !p.dipole_multipole_fringe || !dipole_order)) {
      N::set_value(bb.v, 0.0);
    } else {
      N::set(bb.v, bn(n));
    }
    if (n == 1 && (!p.dipole_multipole_fringe || !dipole_order)) {
      N::set_value(aa.v, 0.0);
    } else {
      N::set(aa.v, an(n));
    }
    const double s = -q / (4.0 * (n + 1));
    N::set(u.v, s * (bb.v * rx.v - aa.v * ix.v));
    N::set(v.v, s * (bb.v * ix.v + aa.v * rx.v));
    N::set(du.v, s * (bb.v * drx.v - aa.v * dix.v));
    N::set(dv.v, s * (bb.v * dix.v + aa.v * drx.v));
    const double dn = n;
    const double l = (n + 2.0) / n;
    // d/dx1 (U + iV) = n (DU + iDV), d/dx3 = i n (DU + iDV).
    N::set(fx.v, fx.v + (u.v * x1.v + l * v.v * x3.v));
    N::set(fy.v, fy.v + (u.v * x3.v - l * v.v * x1.v));
    N::set(fx_x.v, fx_x.v + (dn * du.v * x1.v + u.v + l * x3.v * (dn * dv.v)));
    N::set(fx_y.v, fx_y.v + (-dn * dv.v * x1.v + l * v.v + l * x3.v * (dn * du.v)));
    N::set(fy_x.v, fy_x.v + (dn * du.v * x3.v - l * v.v - l * x1.v * (dn * dv.v)));
    N::set(fy_y.v, fy_y.v + (-dn * dv.v * x3.v + u.v - l * x1.v * (dn * du.v)));
  }
  end_forms::momentum(pp.v, w.v, x, beta0, k.time);
  if (N::constant(pp.v) == 0) {
    num_forms::lose("s_def_kind multipole_fringe : zero momentum ");
  } else {
    N::set(del.v, 1.0 / pp.v);
    N::set(a.v, 1.0 - fx_x.v * del.v);
    N::set(b.v, -(fy_x.v * del.v));
    N::set(c.v, -(fx_y.v * del.v));
    N::set(d.v, 1.0 - fy_y.v * del.v);
    N::set(det.v, a.v * d.v - b.v * c.v);
    if (N::constant(det.v) == 0) {
      num_forms::lose("s_def_kind multipole_fringe : zero determinant ");
    } else {
      N::set(x2n.v, (d.v * x[1] - b.v * x[3]) / det.v);
      N::set(x4n.v, (a.v * x[3] - c.v * x[1]) / det.v);
      N::set(x[0], x[0] - fx.v * del.v);
      N::set(x[1], x2n.v);
      N::set(x[3], x4n.v);
      N::set(x[2], x[2] - fy.v * del.v);
      N::set(x[5], x[5] - w.v * (x2n.v * fx.v + x4n.v * fy.v) * del.v * del.v * del.v);
    }
  }
  end_forms::close_real(x, beta0, k.time, p.exact);
}

// In the frame turned so that the field is B_y alone, of strength K = |b + i
// a|, with k = q K and A = k^2 y^2 / 12, e = P^2 - px^2: x += P^2 k y^2 (1 -
// A) / (2 e sqrt(e)), py -= (1 - 2 A) k px y / sqrt(e), and x6 by w px times
// the move of x over P^2 (w the path factor). Written here with Y = K y = a x
// + b y and Q = K px = b px - a py, which the map leaves as they are.
template <class T>
void dipole_hard_face(const magnet_chart& p, const coefs<T>& an, const coefs<T>& bn, int pos, vec6<T>& x,
                      const internal_state& k) {
  using N = num_forms::num<T>;
  if (p.nmul < 1 || end_forms::killed(p, pos)) return;
  const T& b = bn(1);
  const T& a = an(1);
  if (N::constant(b) == 0 && N::constant(a) == 0) return;
  const double q = pos == 1 ? *p.charge : -*p.charge;
  const double beta0 = *p.beta0;
  typename N::local k2, yy, qq, pp, w, e, s, aa, f, g;
  N::set(k2.v, a * a + b * b);
  N::set(yy.v, a * x[0] + b * x[2]);
  N::set(qq.v, b * x[1] - a * x[3]);
  end_forms::momentum(pp.v, w.v, x, beta0, k.time);
  N::set(e.v, pp.v * pp.v - qq.v * qq.v / k2.v);
  if (!(N::constant(e.v) > 0)) {
    num_forms::lose("s_def_kind dipole_hard_face : no momentum along the face ");
    end_forms::close_real(x, beta0, k.time, false);
    return;
  }
  N::set(s.v, N::root(e.v));
  N::set(aa.v, q * q * yy.v * yy.v / 12.0);
  N::set(f.v, q * yy.v * yy.v * (1.0 - aa.v) / (2.0 * k2.v * e.v * s.v));
  N::set(g.v, q * (1.0 - 2.0 * aa.v) * qq.v * yy.v / (k2.v * s.v));
  N::set(x[0], x[0] + b * pp.v * pp.v * f.v);
  N::set(x[2], x[2] - a * pp.v * pp.v * f.v);
  N::set(x[1], x[1] - a * g.v);
  N::set(x[3], x[3] - b * g.v);
  N::set(x[5], x[5] + w.v * qq.v * f.v);
  end_forms::close_real(x, beta0, k.time, false);
}

template <class T>
void fringe2quad(const magnet_chart& p, const T& b2, const T& a2, const T& va, const T& vs, int pos, vec6<T>& x,
                 const internal_state& k) {
  using N = num_forms::num<T>;
  using F = end_forms::fn<T>;
  if (end_forms::killed(p, pos)) return;
  if (!F::real && !tpsa_quad_sad && (!F::plain(b2) || !F::plain(a2))) {
    vok_stop(record_io::list_directed_line({" quadrupole strengths cannot be Taylors in FRINGE2QUADP "}));
  }
  const double beta0 = *p.beta0;
  typename N::local pz, w, tf, f1, f2, ep, em, x1, x2, x3, x4;
  end_forms::momentum(pz.v, w.v, x, beta0, k.time);
  if (N::constant(pz.v) == 0) {
    num_forms::lose("s_def_kind fringe2quad : zero momentum ");
    return;
  }
  N::set(tf.v, w.v / pz.v);
  const int q = static_cast<int>(pos == 1 ? *p.charge : -*p.charge);
  const double cb2 = N::constant(b2), ca2 = N::constant(a2);
  const double kq = std::sqrt(cb2 * cb2 + ca2 * ca2);
  const double theta = -0.5 * std::atan2(ca2, cb2);
  N::set(f1.v, static_cast<double>(-q) * va * std::abs(N::constant(va)) * kq / (24.0 * pz.v));
  // The sign of the gradient as tracked is kq's times the charge's and the
  // direction's: f1 takes them through q (the face met first is pos 2 when
  // reversed), the shift f2 by that product, as the field's rotation by a
  // quarter turn would give both.
  N::set(f2.v, *p.charge * *p.dir * vs * kq / pz.v);
  s_euclidean::rot_xy(theta, x);
  N::set(ep.v, F::exp(f1.v));
  N::set(em.v, F::exp(-f1.v));
  N::set(x[5], x[5] - tf.v * (x[3] / pz.v) * (f1.v * x[2] + (1.0 - f1.v / 2.0) * f2.v * x[3] * ep.v / pz.v) +
                   tf.v * (x[1] / pz.v) * (f1.v * x[0] + (1.0 + f1.v / 2.0) * f2.v * x[1] * em.v / pz.v));
  N::set(x1.v, x[0] * ep.v + f2.v * x[1] / pz.v);
  N::set(x3.v, x[2] * em.v - f2.v * x[3] / pz.v);
  N::set(x2.v, x[1] * em.v);
  N::set(x4.v, x[3] * ep.v);
  N::set(x[0], x1.v);
  N::set(x[1], x2.v);
  N::set(x[2], x3.v);
  N::set(x[3], x4.v);
  s_euclidean::rot_xy(-theta, x);
}

template <class T>
void fringe_dipole(const magnet_chart& p, const coefs<T>& bn, const T& fint, const T& hgap, int pos, vec6<T>& x,
                   const internal_state& k) {
  using N = num_forms::num<T>;
  using F = end_forms::fn<T>;
  if (!p.exact || !p.bendfringe) return;
  if (end_forms::killed(p, pos)) return;
  const double beta0 = *p.beta0;
  typename N::local fh, fsad, b, pz, pp, w, xp, yp, psi, phi, co1, co2, cp, c3, y, r, hh, fq, ww;
  typename N::local dm[3][3], fi[3], g[3];
  N::set(fh.v, fint * hgap);
  if (N::constant(fh.v) != 0) {
    N::set(fsad.v, 1.0 / (2.0 * fh.v) / 36.0);
  } else {
    N::set_value(fsad.v, 0.0);
  }
  N::set(b.v, *p.charge * bn(1));
  if (pos != 1) N::set(b.v, -b.v);
  end_forms::momentum(pp.v, w.v, x, beta0, k.time);
  if (k.time) {
    N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]));
  } else {
    N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]));
  }
  N::set(xp.v, x[1] / pz.v);
  N::set(yp.v, x[3] / pz.v);
  N::set(dm[0][0].v, (1.0 + xp.v * xp.v) / pz.v);
  N::set(dm[0][1].v, xp.v * yp.v / pz.v);
  N::set(dm[0][2].v, -(w.v * xp.v / (pz.v * pz.v)));
  N::set(dm[1][0].v, xp.v * yp.v / pz.v);
  N::set(dm[1][1].v, (1.0 + yp.v * yp.v) / pz.v);
  N::set(dm[1][2].v, -(w.v * yp.v / (pz.v * pz.v)));
  N::set(dm[2][0].v, -xp.v);
  N::set(dm[2][1].v, -yp.v);
  N::set(dm[2][2].v, w.v / pz.v);
  // The fint angle is the particle's curvature b / P times the fringe's
  // extent, P^2 = pz^2 (1 + xp^2 + yp^2): fq = 2 fh b / (pz (1 + xp^2 + yp^2)).
  N::set(hh.v, 1.0 + xp.v * xp.v + yp.v * yp.v);
  N::set(fq.v, 2.0 * fh.v * b.v / (pz.v * hh.v));
  N::set(ww.v, 1.0 + xp.v * xp.v * (2.0 + yp.v * yp.v));
  N::set(psi.v, F::atan(xp.v / (1.0 + yp.v * yp.v)) - fq.v * ww.v);
  N::set(cp.v, F::cos(psi.v));
  if (!(std::abs(N::constant(cp.v)) > 0)) {
    num_forms::lose("s_def_kind fringe_dipole : cos(psi) = 0 ");
    end_forms::close_real(x, beta0, k.time, false);
    return;
  }
  N::set(phi.v, b.v * F::tan(psi.v));
  N::set(co2.v, b.v / (cp.v * cp.v));
  N::set(co1.v, co2.v / (1.0 + (xp.v / (1.0 + yp.v * yp.v)) * (xp.v / (1.0 + yp.v * yp.v))));
  N::set(fi[0].v, co1.v / (1.0 + yp.v * yp.v) -
                      co2.v * fq.v * 2.0 * xp.v * ((2.0 + yp.v * yp.v) - ww.v / hh.v));
  N::set(fi[1].v, -2.0 * co1.v * xp.v * yp.v / ((1.0 + yp.v * yp.v) * (1.0 + yp.v * yp.v)) -
                      co2.v * fq.v * 2.0 * yp.v * (xp.v * xp.v - ww.v / hh.v));
  N::set(fi[2].v, co2.v * fq.v * ww.v / pz.v);
  for (int j = 0; j < 3; ++j) {
    N::set(g[j].v, fi[0].v * dm[0][j].v + fi[1].v * dm[1][j].v + fi[2].v * dm[2][j].v);
  }
  N::set(r.v, 1.0 - 2.0 * g[1].v * x[2]);
  if (!(N::constant(r.v) >= 0)) {
    num_forms::lose("s_def_kind fringe_dipole : no vertical position ");
    end_forms::close_real(x, beta0, k.time, false);
    return;
  }
  N::set(y.v, 2.0 * x[2] / (1.0 + N::plain_root(r.v)));
  N::set(c3.v, fsad.v * b.v * b.v / pp.v);
  N::set(x[0], x[0] + 0.5 * g[0].v * y.v * y.v);
  N::set(x[2], y.v);
  N::set(x[3], x[3] - phi.v * y.v - 4.0 * c3.v * y.v * y.v * y.v);
  N::set(x[5], x[5] - 0.5 * g[2].v * y.v * y.v + c3.v * w.v * y.v * y.v * y.v * y.v / (pp.v * pp.v));
  end_forms::close_real(x, beta0, k.time, true);
}

template <class T>
void newface(const magnet_chart& p, const coefs<T>& bn, const T& h, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const double beta0 = *p.beta0;
  const double charge = *p.charge;
  const int dir = *p.dir;
  typename N::local pp, w, pm, xi, dxi_px, dxi_ddel, y, den;
  if (dir == 1) N::set(x[1], x[1] + 0.5 * charge * bn(1) * h * x[0] * x[0]);
  end_forms::momentum(pp.v, w.v, x, beta0, k.time);
  if (k.time) {
    N::set(pm.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1]));
  } else {
    N::set(pm.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1]));
  }
  if (N::constant(pm.v) == 0) {
    num_forms::lose("s_def_kind newface : zero momentum in the horizontal plane ");
    end_forms::close_real(x, beta0, k.time, false);
    return;
  }
  N::set(xi.v, static_cast<double>(dir) * charge * bn(1) * h * pp.v / (pm.v * pm.v));
  N::set(dxi_px.v, 2.0 * x[1] * xi.v / (pm.v * pm.v));
  N::set(dxi_ddel.v, -2.0 * w.v * xi.v / (pm.v * pm.v));
  N::set(y.v, x[2]);
  N::set(den.v, 1.0 - dxi_px.v * y.v * y.v);
  if (N::constant(den.v) == 0) {
    num_forms::lose("s_def_kind newface : zero denominator ");
    end_forms::close_real(x, beta0, k.time, false);
    return;
  }
  N::set(x[0], x[0] / den.v);
  N::set(x[1], x[1] - xi.v * y.v * y.v);
  N::set(x[3], x[3] - 2.0 * xi.v * x[0] * y.v);
  N::set(x[5], x[5] - dxi_ddel.v * x[0] * y.v * y.v);
  if (dir == -1) N::set(x[1], x[1] - 0.5 * charge * bn(1) * h * x[0] * x[0]);
  end_forms::close_real(x, beta0, k.time, p.exact);
}

template <class T>
void face(double c, const coefs<T>& bn, const T& h, double e, vec6<T>& x) {
  using N = num_forms::num<T>;
  using F = end_forms::fn<T>;
  // A flat face or no dipole field adds nothing: spare the series products.
  if ((F::plain(h) && N::constant(h) == 0) || (F::plain(bn(1)) && N::constant(bn(1)) == 0)) return;
  const double ce = std::cos(e);
  const double c3 = ce * ce * ce;
  typename N::local x2, x4;
  N::set(x2.v, x[1] + 0.5 * c * bn(1) * h * x[0] * x[0] - 0.5 * c * bn(1) * h * x[2] * x[2] / c3);
  N::set(x4.v, x[3] - c * bn(1) * h * x[0] * x[2] / c3);
  N::set(x[1], x2.v);
  N::set(x[3], x4.v);
}

namespace end_forms {

// The exact-model edge at end pos with that end's fint and hgap.
template <class T>
void exact_edge(const magnet_chart& p, const coefs<T>& bn, const T& h1, const T& h2, const T& fint, const T& hgap,
                int pos, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const double beta0 = *p.beta0;
  const double e1 = p.edge(1), e2 = p.edge(2);
  const double shift = p.lc * std::sin((e2 - e1) / 2.0);
  if (*p.dir == 1) {
    if (pos == 1) {
      s_euclidean::rot_xz(e1, x, beta0, true, k.time);
      newface(p, bn, h1, x, k);
      fringe_dipole(p, bn, fint, hgap, 1, x, k);
    } else {
      fringe_dipole(p, bn, fint, hgap, 2, x, k);
      newface(p, bn, h2, x, k);
      N::set(x[0], x[0] + shift);
      s_euclidean::rot_xz(e2, x, beta0, true, k.time);
    }
  } else if (pos == 2) {
    s_euclidean::rot_xz(e2, x, beta0, true, k.time);
    N::set(x[0], x[0] - shift);
    newface(p, bn, h2, x, k);
    fringe_dipole(p, bn, fint, hgap, 2, x, k);
  } else {
    fringe_dipole(p, bn, fint, hgap, 1, x, k);
    newface(p, bn, h1, x, k);
    s_euclidean::rot_xz(e1, x, beta0, true, k.time);
  }
}

}  // namespace end_forms

template <class T>
void edge(const magnet_chart& p, const coefs<T>& bn, const T& h1, const T& h2, const coefs<T>& fint,
          const coefs<T>& hgap, int pos, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  using F = end_forms::fn<T>;
  const int end = pos == 1 ? 1 : 2;
  if (p.exact) {
    end_forms::exact_edge(p, bn, h1, h2, fint(end), hgap(end), pos, x, k);
    return;
  }
  const int dir = *p.dir;
  const double c = dir * *p.charge;
  const double e = p.edge(end);
  const T& h = end == 1 ? h1 : h2;
  const bool entering = (dir == 1 && pos == 1) || (dir == -1 && pos == 2);
  const bool fringe_on = p.bendfringe && !end_forms::killed(p, pos);
  typename N::local fh, fsad, psi, cp;
  if (!entering) face(c, bn, h, e, x);
  if (fringe_on) {
    N::set(fh.v, fint(end) * hgap(end));
    if (N::constant(fh.v) != 0) {
      N::set(fsad.v, 1.0 / (2.0 * fh.v) / 36.0);
    } else {
      N::set_value(fsad.v, 0.0);
    }
  }
  if (p.b0 != 0) {
    N::set(x[1], x[1] + c * bn(1) * std::tan(e) * x[0]);
    if (fringe_on) {
      const double se = std::sin(e);
      N::set(psi.v, e - 2.0 * c * bn(1) * fh.v * (1.0 + se * se) / std::cos(e));
      N::set(cp.v, F::cos(psi.v));
      if (!(std::abs(N::constant(cp.v)) > 0)) {
        num_forms::lose("s_def_kind edge : cos(psi) = 0 ");
        return;
      }
      N::set(x[3], x[3] - c * bn(1) * F::tan(psi.v) * x[2]);
      N::set(x[3], x[3] - 4.0 * fsad.v * bn(1) * bn(1) * x[2] * x[2] * x[2]);
    }
  } else if (fringe_on) {
    N::set(x[3], x[3] - 4.0 * fsad.v * bn(1) * bn(1) * x[2] * x[2] * x[2]);
  }
  if (entering) face(c, bn, h, e, x);
}

template <class T>
void wedge(double a, vec6<T>& x, const internal_state& k, const magnet_chart& p, const T& bn1) {
  using N = num_forms::num<T>;
  using F = end_forms::fn<T>;
  const double beta0 = *p.beta0;
  typename N::local b1, pp, w, pz, pxn, q, pzs, den, theta, x1n;
  N::set(b1.v, static_cast<double>(*p.dir) * *p.charge * bn1);
  if (N::constant(b1.v) == 0) {
    s_euclidean::rot_xz(a, x, beta0, true, k.time);
    return;
  }
  const double s = std::sin(a), c = std::cos(a), s2 = std::sin(2.0 * a);
  end_forms::momentum(pp.v, w.v, x, beta0, k.time);
  N::set(pz.v, N::root(pp.v * pp.v - x[1] * x[1] - x[3] * x[3]));
  N::set(pxn.v, x[1] * c + (pz.v - b1.v * x[0]) * s);
  N::set(q.v, N::root(pp.v * pp.v - x[3] * x[3]));
  N::set(pzs.v, N::root(pp.v * pp.v - pxn.v * pxn.v - x[3] * x[3]));
  N::set(den.v, pz.v * c - x[1] * s + pzs.v);
  if (N::constant(den.v) == 0) {
    num_forms::lose("s_def_kind wedge : zero denominator ");
    return;
  }
  N::set(x1n.v, x[0] * c + (x[0] * x[1] * s2 + s * s * (2.0 * pz.v - b1.v * x[0]) * x[0]) / den.v);
  N::set(theta.v, (a + F::asin(x[1] / q.v) - F::asin(pxn.v / q.v)) / b1.v);
  N::set(x[0], x1n.v);
  N::set(x[1], pxn.v);
  N::set(x[2], x[2] + x[3] * theta.v);
  N::set(x[5], x[5] + w.v * theta.v);
}

template <class T>
void edge_true_parallel(const magnet_chart& p, const coefs<T>& bn, const T& h1, const T& h2, const T& fint,
                        const T& hgap, int pos, vec6<T>& x, const internal_state& k) {
  if (!p.exact) {
    if constexpr (end_forms::fn<T>::real) {
      vok_stop(record_io::list_directed_line({"ERROR 777"}), 777);
    } else {
      vok_stop(record_io::list_directed_line({"ERROR 778"}), 778);
    }
  }
  end_forms::exact_edge(p, bn, h1, h2, fint, hgap, pos, x, k);
}

namespace end_forms {

// A solenoid kind's multipoles sit off its axis by (dx, dy) (a sad_mult's):
// their faces act about their own axis, the momenta canonical about it, the
// solenoid's potential B (-y, x) / 2 taken there, as their body's kicks and
// the standard's faces take them. sign 1 goes there, -1 back.
template <class K, class T>
void about_multipole_axis(const K& el, vec6<T>& x, double sign) {
  using N = num_forms::num<T>;
  if constexpr (std::is_same_v<K, sol5_g<T>>) {
    if (!el.dx && !el.dy) return;
    typename N::local hb, dx, dy;
    N::set(hb.v, *el.b_sol * (*el.p->charge / 2.0));
    if (el.dx) {
      N::set(dx.v, *el.dx * sign);
    } else {
      N::set_value(dx.v, 0.0);
    }
    if (el.dy) {
      N::set(dy.v, *el.dy * sign);
    } else {
      N::set_value(dy.v, 0.0);
    }
    N::set(x[0], x[0] - dx.v);
    N::set(x[2], x[2] - dy.v);
    N::set(x[1], x[1] + hb.v * dy.v);
    N::set(x[3], x[3] - hb.v * dx.v);
  } else {
    (void)el, (void)x, (void)sign;
  }
}

}  // namespace end_forms

template <class K, class T>
void fringe_straight(const K& el, vec6<T>& x, const internal_state& k, int side) {
  const magnet_chart& p = *el.p;
  const int dir = *p.dir;
  const int pos = side == 1 ? (dir == 1 ? 1 : 2) : (dir == 1 ? 2 : 1);
  const bool m = k.fringe || p.permfringe == 1 || p.permfringe == 3;
  const bool q = p.permfringe == 2 || p.permfringe == 3;
  const auto& an = *el.an;
  const auto& bn = *el.bn;
  // A magnet holding the dipole only has no quadrupole entries to read.
  typename num_forms::num<T>::local zero;
  const bool has2 = bn.ubound() >= 2 && an.ubound() >= 2;
  const T& b2 = has2 ? bn(2) : zero.v;
  const T& a2 = has2 ? an(2) : zero.v;
  // A solenoid kind's dipole (a sad_mult's) has the hard face of its field
  // that stays uniform along the face, the standard's, innermost of its
  // faces; the other kinds' dipole order, where the chart gives them one, is
  // the first of the multipole fringe's orders.
  const bool sol = std::is_same_v<K, sol5_g<T>>;
  const bool dipole_face = sol && m && p.dipole_multipole_fringe && !p.bendfringe;
  if (side == 1) {
    edge(p, bn, *el.h1, *el.h2, *el.fint, *el.hgap, pos, x, k);
    end_forms::about_multipole_axis(el, x, 1.0);
    if (m) multipole_fringe(p, an, bn, pos, x, k, !sol);
    if (q) fringe2quad(p, b2, a2, *el.va, *el.vs, pos, x, k);
    if (dipole_face) dipole_hard_face(p, an, bn, pos, x, k);
    end_forms::about_multipole_axis(el, x, -1.0);
  } else {
    end_forms::about_multipole_axis(el, x, 1.0);
    if (dipole_face) dipole_hard_face(p, an, bn, pos, x, k);
    if (q) fringe2quad(p, b2, a2, *el.va, *el.vs, pos, x, k);
    if (m) multipole_fringe(p, an, bn, pos, x, k, !sol);
    end_forms::about_multipole_axis(el, x, -1.0);
    edge(p, bn, *el.h1, *el.h2, *el.fint, *el.hgap, pos, x, k);
  }
}

}  // namespace vok::s_def_kind
