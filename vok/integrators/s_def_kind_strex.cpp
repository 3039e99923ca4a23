// Kinds 46 and 50: exact straight body of drifts or exact dipole maps and
// multipole kicks, its faces in the two face models, the whole element.

#include "vok/integrators/s_def_kind_fringe_impl.hpp"
#include "vok/integrators/s_def_kind_ktk_impl.hpp"
#include "vok/integrators/s_def_kind_split.hpp"

namespace vok::s_def_kind {

namespace {

using num_forms::num;

template <class T>
void kickex(const strex_g<T>& el, const T& yl, vec6<T>& x) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double dc = *p.dir * *p.charge;
  typename N::local x1, x3, by, bx, b1;
  N::set(x1.v, x[0]);
  N::set(x3.v, x[2]);
  mk::field_sums(*el.an, *el.bn, p.nmul, x1.v, x3.v, by.v, bx.v);
  N::set(x[3], x[3] + yl * dc * bx.v);
  N::set(x[1], x[1] - yl * dc * by.v);
  if (!el.driftkick.value_or(true)) {
    mk::entry(b1.v, *el.bn, 1);
    N::set(x[1], x[1] + yl * dc * b1.v);
  }
}

// Exact map of step h through the uniform field B = dc bn(1); B = 0 is its
// limit, the exact drift.
template <class T>
void spar(const strex_g<T>& el, const T& h, double ld, vec6<T>& x, const internal_state& k) {
  using N = num<T>;
  using F = end_forms::fn<T>;
  const magnet_chart& p = *el.p;
  const double dc = *p.dir * *p.charge;
  const double beta0 = *p.beta0;
  typename N::local b1, p2, pz, pxp, pt, pzs, phi;
  mk::entry(b1.v, *el.bn, 1);
  if (dc * N::constant(b1.v) == 0) {
    drift(h, ld, beta0, k, true, k.time, x);
    return;
  }
  if (k.time) {
    N::set(p2.v, 1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]);
  } else {
    N::set(p2.v, (1.0 + x[4]) * (1.0 + x[4]));
  }
  N::set(pz.v, N::root(p2.v - x[1] * x[1] - x[3] * x[3]));
  N::set(pxp.v, x[1] - h * (dc * b1.v));
  N::set(pt.v, N::root(p2.v - x[3] * x[3]));
  N::set(pzs.v, N::root(p2.v - pxp.v * pxp.v - x[3] * x[3]));
  N::set(x[0], x[0] + (pzs.v - pz.v) / dc / b1.v);
  N::set(phi.v, (F::asin(x[1] / pt.v) - F::asin(pxp.v / pt.v)) / dc / b1.v);
  N::set(x[2], x[2] + x[3] * phi.v);
  const int tp = k.totalpath;
  if (k.time) {
    N::set(x[5], x[5] + (1.0 / beta0 + x[4]) * phi.v + (tp - 1) * ld / beta0);
  } else {
    N::set(x[5], x[5] + (1.0 + x[4]) * phi.v + (tp - 1) * ld);
  }
  N::set(x[1], pxp.v);
}

template <class T>
void step_strex(const strex_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const bool dk = el.driftkick.value_or(true);
  const double beta0 = *p.beta0;
  const double nst = static_cast<double>(p.nst);
  const double dl = p.ld / nst;
  const T& l = *el.l;
  auto body = [&](const T& w, double wl) {
    spun_body(x, w, wl, [&](const T& v, double vl) {
      if (dk) {
        drift(v, vl, beta0, k, p.exact, k.time, x);
      } else {
        spar(el, v, vl, x, k);
      }
    });
  };
  auto kick = [&](const T& w) { spun_kick(x, w, [&](const T& v) { kickex(el, v, x); }); };
  switch (p.method) {
    case 1: {
      const int f = el.kick_spacing.value_or(0);
      if (!dk || f < 1) break;
      const int m = (p.nst / f) / 2;
      // With fewer than 2f steps no group gets its kick: the steps only drift.
      if (m > 0 && i % (2 * f) == (f == 1 ? 0 : f + 1)) {
        typename N::local dk1;
        N::set(dk1.v, l / static_cast<double>(m));
        kick(dk1.v);
      }
      typename N::local d;
      N::set(d.v, l / nst);
      drift(d.v, dl, beta0, k, p.exact, k.time, x);
      return;
    }
    case 2: {
      typename N::local d, dh;
      N::set(d.v, l / nst);
      N::set(dh.v, d.v / 2.0);
      body(dh.v, dl / 2.0);
      kick(d.v);
      body(dh.v, dl / 2.0);
      return;
    }
    case 4: {
      typename N::local d, d1, d2, k1, k2;
      N::set(d.v, l / nst);
      N::set(d1.v, fd1 * d.v);
      N::set(d2.v, fd2 * d.v);
      N::set(k1.v, fk1 * d.v);
      N::set(k2.v, fk2 * d.v);
      body(d1.v, fd1 * dl);
      kick(k1.v);
      body(d2.v, fd2 * dl);
      kick(k2.v);
      body(d2.v, fd2 * dl);
      kick(k1.v);
      body(d1.v, fd1 * dl);
      return;
    }
    case 6: {
      const auto& yd = precision_constants::yosd;
      const auto& yk = precision_constants::yosk;
      typename N::local d, df[5], dkk[5];
      double ddf[5] = {0, 0, 0, 0, 0};
      N::set(d.v, l / nst);
      for (int j = 1; j <= 4; ++j) {
        N::set(df[j].v, yd[j] * d.v);
        N::set(dkk[j].v, yk[j] * d.v);
        ddf[j] = yd[j] * dl;
      }
      for (int j = 4; j >= 2; --j) {
        body(df[j].v, ddf[j]);
        kick(dkk[j].v);
      }
      body(df[1].v, ddf[1]);
      kick(dkk[1].v);
      body(df[1].v, ddf[1]);
      for (int j = 2; j <= 4; ++j) {
        kick(dkk[j].v);
        body(df[j].v, ddf[j]);
      }
      return;
    }
    default:
      break;
  }
  method_not_supported(p.method);
}

// g = sum (bn(j) + i an(j)) z^j / j over j, without bn(1), at z = x + i y:
// the primitive along z of the multipoles' B_y + i B_x beyond the dipole.
template <class T>
void field_primitive(const sim_utils::bounded_array<T>& an, const sim_utils::bounded_array<T>& bn, int nmul,
                     const T& x, const T& y, T& gr, T& gi) {
  using N = num<T>;
  typename N::local t, b, a;
  N::set_value(gr, 0.0);
  N::set_value(gi, 0.0);
  for (int j = nmul; j >= 1; --j) {
    if (j > 1) {
      mk::entry(b.v, bn, j);
    } else {
      N::set_value(b.v, 0.0);
    }
    mk::entry(a.v, an, j);
    N::set(t.v, gr * x - gi * y + b.v / static_cast<double>(j));
    N::set(gi, gr * y + gi * x + a.v / static_cast<double>(j));
    N::set(gr, t.v);
  }
  N::set(t.v, gr * x - gi * y);
  N::set(gi, gr * y + gi * x);
  N::set(gr, t.v);
}

// The body's field beyond its dipole in the wedge between a face and the
// chord's plane, which the wedge's exact map through the dipole leaves out,
// the hard edge at the face bounding it. Along the face's normal, from x
// cos^2 a on the face to x on the chord's plane over x sin a cos a of the
// chord's z (negative where the chord's plane comes first, outside the
// field, whose body steps there are taken back), py takes cot a Im (g(z) -
// g(x cos^2 a + i y)), and px in the midplane -cot a Re (g(x) - g(x cos^2
// a)). Off it px is the one the potential of that py gives, symplectic: the
// hard edge, slanted to the field, has the divergence -tan a B_x, and px
// differs from its own by cot a sin^2 a int_0^y B_x dy (tan a K y^2 / 2 for a
// gradient). Without it the orbit missed K x^2 tan a in px at each face.
template <class T>
void wedge_multipoles(const strex_g<T>& el, double a, vec6<T>& x) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  if (p.nmul < 1 || a == 0) return;
  const double c2 = std::cos(a) * std::cos(a), dcc = *p.dir * *p.charge / std::tan(a);
  typename N::local xf, zero, gr, gi, fr, fi, hr, hi;
  N::set(xf.v, c2 * x[0]);
  N::set_value(zero.v, 0.0);
  field_primitive(*el.an, *el.bn, p.nmul, x[0], x[2], gr.v, gi.v);
  field_primitive(*el.an, *el.bn, p.nmul, xf.v, x[2], fr.v, fi.v);
  field_primitive(*el.an, *el.bn, p.nmul, xf.v, zero.v, hr.v, hi.v);
  N::set(x[1], x[1] - dcc * (gr.v - c2 * fr.v - (1.0 - c2) * hr.v));
  N::set(x[3], x[3] + dcc * (gi.v - fi.v));
}

template <class T>
void fringe_strex(const strex_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const int s = *p.dir == 1 ? j : 3 - j;
  const double e = p.edge(s);
  const double a = p.b0 * p.ld / 2.0 - e;
  const bool m = k.fringe || p.permfringe == 1 || p.permfringe == 3;
  const bool q = p.permfringe == 2 || p.permfringe == 3;
  const auto& an = *el.an;
  const auto& bn = *el.bn;
  const T& fint = (*el.fint)(s);
  const T& hgap = (*el.hgap)(s);
  const T& hs = s == 1 ? *el.h1 : *el.h2;
  typename N::local b1, b2, a2;
  mk::entry(b1.v, bn, 1);
  mk::entry(b2.v, bn, 2);
  mk::entry(a2.v, an, 2);
  auto multipole = [&] {
    if (m) multipole_fringe(p, an, bn, s, x, k);
  };
  auto quad = [&] {
    if (q) fringe2quad(p, b2.v, a2.v, *el.va, *el.vs, s, x, k);
  };
  if (el.likemad.value_or(false)) {
    if (j == 1) {
      s_euclidean::rot_xz(e, x, *p.beta0, true, k.time);
      newface(p, bn, hs, x, k);
      fringe_dipole(p, bn, fint, hgap, s, x, k);
      multipole();
      quad();
      wedge(a, x, k, p, b1.v);
      wedge_multipoles(el, a, x);
    } else {
      wedge_multipoles(el, a, x);
      wedge(a, x, k, p, b1.v);
      quad();
      multipole();
      fringe_dipole(p, bn, fint, hgap, s, x, k);
      newface(p, bn, hs, x, k);
      s_euclidean::rot_xz(e, x, *p.beta0, true, k.time);
    }
  } else if (j == 1) {
    edge_true_parallel(p, bn, *el.h1, *el.h2, fint, hgap, s, x, k);
    multipole();
    quad();
  } else {
    quad();
    multipole();
    edge_true_parallel(p, bn, *el.h1, *el.h2, fint, hgap, s, x, k);
  }
}

template <class T>
void whole_strex(const strex_g<T>& el, vec6<T>& x, const internal_state& k) {
  fringe_strex(el, x, k, 1);
  for (int i = 1; i <= el.p->nst; ++i) step_strex(el, x, k, i);
  fringe_strex(el, x, k, 2);
}

}  // namespace

void zeror_strex(STREX& el, int code) {
  if (code != 0 && code != -1) return;
  el.driftkick.reset();
  el.likemad.reset();
  el.kick_spacing.reset();
}
void zerop_strex(STREXP& el, int code) {
  if (code != 0 && code != -1) return;
  el.driftkick.reset();
  el.likemad.reset();
  el.kick_spacing.reset();
}

void kickexr(const STREX& el, double yl, vec6<double>& x) { kickex(el, yl, x); }
void kickexp(const STREXP& el, const real_8& yl, vec6<real_8>& x, const internal_state&) { kickex(el, yl, x); }
void sparr(const STREX& el, double h, double ld, vec6<double>& x, const internal_state& k) { spar(el, h, ld, x, k); }
void sparp(const STREXP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k) {
  spar(el, h, ld, x, k);
}
void inter_strex(const STREX& el, vec6<double>& x, const internal_state& k, int i) { step_strex(el, x, k, i); }
void intep_strex(const STREXP& el, vec6<real_8>& x, const internal_state& k, int i) { step_strex(el, x, k, i); }
void fringe_strexr(const STREX& el, vec6<double>& x, const internal_state& k, int j) { fringe_strex(el, x, k, j); }
void fringe_strexp(const STREXP& el, vec6<real_8>& x, const internal_state& k, int j) { fringe_strex(el, x, k, j); }

void inteexr(const STREX& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  for (int i = 1; i <= el.p->nst; ++i) step_strex(el, x, k, i);
}
void inteexp(const STREXP& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) step_strex(el, x, k, i);
}
void sympintexr(const STREX& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  whole_strex(el, x, k);
}
void sympintexp(const STREXP& el, vec6<real_8>& x, const internal_state& k) { whole_strex(el, x, k); }

void wedge_multipoles_of(double a, vec6<double>& x, const STREX& el) { wedge_multipoles(el, a, x); }
void wedge_multipoles_of(double a, vec6<real_8>& x, const STREXP& el) { wedge_multipoles(el, a, x); }
void wedge_of(double a, vec6<double>& x, const internal_state& k, const STREX& el) {
  typename num<double>::local b1;
  mk::entry(b1.v, *el.bn, 1);
  wedge(a, x, k, *el.p, b1.v);
}
void wedge_of(double a, vec6<real_8>& x, const internal_state& k, const STREXP& el) {
  typename num<real_8>::local b1;
  mk::entry(b1.v, *el.bn, 1);
  wedge(a, x, k, *el.p, b1.v);
}

}  // namespace vok::s_def_kind
