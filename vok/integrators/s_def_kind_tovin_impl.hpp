#pragma once
// Template bodies of kind 58; included by its source.

#include <cmath>
#include <type_traits>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/integrators/s_def_kind_rk.hpp"
#include "vok/integrators/s_def_kind_split.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/integrators/s_def_kind_work.hpp"
#include "vok/taylor/tpsa_bessel.hpp"

namespace vok::s_def_kind {

namespace tovin_detail {

// I_n(rho)/rho^n at rho^2 = x^2 + y^2.
inline double nb(int n, double x, double y) { return tpsa::nbitreal(n, x, y); }
inline real_8 nb(int n, const real_8& x, const real_8& y) { return polymorphic_taylor::nbip(n, x, y); }

// A table the sums cannot take: m beyond the power table, p0c = 0, or a
// spacing dz(i) = 0 under a non-zero coefficient of its row.
template <class T>
bool unusable(const tovin_g<T>& el) {
  const int m = el.m.value_or(0);
  if (m > tovin_m_max || el.p->p0c == 0) return true;
  const int h2 = el.half();
  for (int i = 0; i <= m; ++i) {
    if (el.dz[static_cast<std::size_t>(i)] != 0) continue;
    for (int j = -h2; j < h2; ++j)
      if (el.bij(i, j) != 0.0 || el.eij(i, j) != 0.0) return true;
  }
  return false;
}

}  // namespace tovin_detail

// Each term in closed real form: with Q = k^(i-1) u^(i-1) e^(-I t), P = Q u
// and W = c e^(I k z), the complex products of the expansion reduce to
// real parts of Q, P and W.
template <class T>
void b_e_field(const tovin_g<T>& el, const vec6<T>& x, const T& z, const tovin_field<T>& out, bool kick) {
  using N = num_forms::num<T>;
  using F = elementary<T>;
  using L = typename N::local;
  using tovin_detail::nb;
  constexpr double twopi = 6.283185307179586;
  const magnet_chart& p = *el.p;
  L psim, psie;
  std::array<L, 3> b, e, a;
  std::array<std::array<L, 2>, 3> da;
  const bool bad = tovin_detail::unusable(el);
  if (bad) num_forms::lose("tovin field: table unusable (m > 22, dz = 0 or p0c = 0)");
  const int m = bad ? -1 : el.m.value_or(0);
  const int h2 = el.half();
  const double n = el.n.value_or(0);
  const T& xx = x[0];
  const T& yy = x[2];
  L pr, pi, tmp, r2, xn, yn, rho2, cz, sz, wr, wi, qr, qi, pvr, pvi, nbm, nbm1, nbm2, ami, sx, sy;
  N::set(r2.v, xx * xx + yy * yy);
  N::set_value(pr.v, 1.0);
  for (int i = 1; i <= m; ++i) {
    const double ti = el.t[static_cast<std::size_t>(i)];
    const double tei = el.te[static_cast<std::size_t>(i)];
    const double ct = std::cos(ti), st = std::sin(ti), cte = std::cos(tei), ste = std::sin(tei);
    const double dzi = el.dz[static_cast<std::size_t>(i)];
    for (int j = -h2; j < h2; ++j) {
      const std::complex<double> cb = el.bij(i, j);
      const std::complex<double> ce = el.eij(i, j);
      if (cb == 0.0 && ce == 0.0) continue;
      const double k = j * twopi / n / dzi;
      const double kap = std::pow(k, i - 1);
      N::set(xn.v, k * xx);
      N::set(yn.v, k * yy);
      N::set(rho2.v, xn.v * xn.v + yn.v * yn.v);
      N::set(cz.v, F::cos(k * z));
      N::set(sz.v, F::sin(k * z));
      N::set(nbm.v, nb(i, xn.v, yn.v));
      N::set(nbm1.v, nb(i + 1, xn.v, yn.v));
      N::set(nbm2.v, nb(i + 2, xn.v, yn.v));
      const double di = i;
      if (cb != 0.0) {
        N::set(qr.v, kap * (pr.v * ct + pi.v * st));
        N::set(qi.v, kap * (pi.v * ct - pr.v * st));
        N::set(pvr.v, qr.v * xx - qi.v * yy);
        N::set(pvi.v, qr.v * yy + qi.v * xx);
        N::set(wr.v, cb.real() * cz.v - cb.imag() * sz.v);
        N::set(wi.v, cb.real() * sz.v + cb.imag() * cz.v);
        N::set(psim.v, psim.v + wr.v * pvr.v * nbm.v);
        N::set(b[0].v, b[0].v + di * qr.v * wr.v * nbm.v + pvr.v * wr.v * nbm1.v * xn.v * k);
        N::set(b[1].v, b[1].v - di * qi.v * wr.v * nbm.v + pvr.v * wr.v * nbm1.v * yn.v * k);
        N::set(b[2].v, b[2].v - k * pvr.v * nbm.v * wi.v);
        N::set(ami.v, (k / di) * nbm.v * pvi.v * wi.v);
        N::set(sx.v, qi.v * nbm.v + pvi.v * xn.v * k * nbm1.v / di);
        N::set(sy.v, qr.v * nbm.v + pvi.v * yn.v * k * nbm1.v / di);
        N::set(a[0].v, a[0].v + xx * ami.v);
        N::set(a[1].v, a[1].v + yy * ami.v);
        N::set(a[2].v, a[2].v + nbm.v * pvi.v * wr.v + wr.v * pvi.v * rho2.v * nbm1.v / di);
        N::set(da[0][0].v, da[0][0].v + ami.v + xx * k * sx.v * wi.v);
        N::set(da[1][0].v, da[1][0].v + yy * k * sx.v * wi.v);
        N::set(da[0][1].v, da[0][1].v + xx * k * sy.v * wi.v);
        N::set(da[1][1].v, da[1][1].v + ami.v + yy * k * sy.v * wi.v);
        N::set(da[2][0].v, da[2][0].v + di * sx.v * wr.v + k * k * wr.v * nbm1.v * (qi.v * r2.v + 2.0 * pvi.v * xx / di) +
                               k * wr.v * pvi.v * rho2.v * xn.v * nbm2.v / di);
        N::set(da[2][1].v, da[2][1].v + di * sy.v * wr.v + k * k * wr.v * nbm1.v * (qr.v * r2.v + 2.0 * pvi.v * yy / di) +
                               k * wr.v * pvi.v * rho2.v * yn.v * nbm2.v / di);
      }
      if (ce != 0.0) {
        N::set(qr.v, kap * (pr.v * cte + pi.v * ste));
        N::set(qi.v, kap * (pi.v * cte - pr.v * ste));
        N::set(pvr.v, qr.v * xx - qi.v * yy);
        N::set(wr.v, ce.real() * cz.v - ce.imag() * sz.v);
        N::set(wi.v, ce.real() * sz.v + ce.imag() * cz.v);
        N::set(psie.v, psie.v + wr.v * pvr.v * nbm.v);
        N::set(e[0].v, e[0].v - (di * qr.v * wr.v * nbm.v + pvr.v * wr.v * nbm1.v * xn.v * k));
        N::set(e[1].v, e[1].v - (pvr.v * wr.v * nbm1.v * yn.v * k - di * qi.v * wr.v * nbm.v));
        N::set(e[2].v, e[2].v + k * pvr.v * nbm.v * wi.v);
      }
    }
    N::set(tmp.v, pr.v * xx - pi.v * yy);
    N::set(pi.v, pr.v * yy + pi.v * xx);
    N::set(pr.v, tmp.v);
  }
  if (m >= 0) {
    const double dz0 = el.dz[0];
    for (int j = -h2; j < h2; ++j) {
      const std::complex<double> c0 = el.bij(0, j);
      const std::complex<double> c0e = el.eij(0, j);
      if (c0 == 0.0 && c0e == 0.0) continue;
      const double k = j * twopi / n / dz0;
      N::set(xn.v, k * xx);
      N::set(yn.v, k * yy);
      N::set(cz.v, F::cos(k * z));
      N::set(sz.v, F::sin(k * z));
      N::set(nbm.v, nb(0, xn.v, yn.v));
      N::set(nbm1.v, nb(1, xn.v, yn.v));
      N::set(nbm2.v, nb(2, xn.v, yn.v));
      if (c0 != 0.0) {
        N::set(wr.v, c0.real() * cz.v - c0.imag() * sz.v);
        N::set(wi.v, c0.real() * sz.v + c0.imag() * cz.v);
        if (j != 0) N::set(psim.v, psim.v + wr.v * nbm.v / k);
        else N::set(psim.v, psim.v - z * c0.imag() * nbm.v);
        N::set(b[0].v, b[0].v + wr.v * xn.v * nbm1.v);
        N::set(b[1].v, b[1].v + wr.v * yn.v * nbm1.v);
        N::set(b[2].v, b[2].v - wi.v * nbm.v);
        N::set(ami.v, -(wi.v * nbm1.v));
        N::set(sx.v, -(wi.v * k * xn.v * nbm2.v));
        N::set(sy.v, -(wi.v * k * yn.v * nbm2.v));
        N::set(a[0].v, a[0].v - ami.v * yy);
        N::set(a[1].v, a[1].v + ami.v * xx);
        N::set(da[0][0].v, da[0][0].v - sx.v * yy);
        N::set(da[0][1].v, da[0][1].v - sy.v * yy - ami.v);
        N::set(da[1][0].v, da[1][0].v + sx.v * xx + ami.v);
        N::set(da[1][1].v, da[1][1].v + sy.v * xx);
      }
      if (c0e != 0.0) {
        N::set(wr.v, c0e.real() * cz.v - c0e.imag() * sz.v);
        N::set(wi.v, c0e.real() * sz.v + c0e.imag() * cz.v);
        if (j != 0) N::set(psie.v, psie.v + wr.v * nbm.v / k);
        else N::set(psie.v, psie.v - (z - (el.z0.empty() ? 0.0 : el.z0[0])) * c0e.imag() * nbm.v);
        N::set(e[0].v, e[0].v - wr.v * xn.v * nbm1.v);
        N::set(e[1].v, e[1].v - wr.v * yn.v * nbm1.v);
        N::set(e[2].v, e[2].v + wi.v * nbm.v);
      }
    }
  }
  if (!bad) {
    const T& sc = *el.scale;
    N::set(tmp.v, sc * precision_constants::volt_c / p.p0c);
    N::set(psie.v, psie.v * tmp.v);
    N::set(psim.v, psim.v * sc);
    for (std::size_t c = 0; c < 3; ++c) {
      N::set(e[c].v, e[c].v * tmp.v);
      N::set(b[c].v, b[c].v * sc);
    }
  }
  if (kick) {
    const double q = *p.charge;
    const double d = *p.dir;
    // Met backwards, s runs the other way: B's transverse part turns, and
    // the potential whose curl that is turns its part along s.
    const std::array<double, 3> dirm = {d, d, 1.0};
    const std::array<double, 3> dire = {1.0, 1.0, d};
    N::set(psie.v, psie.v * q);
    N::set(psim.v, psim.v * q);
    for (std::size_t c = 0; c < 3; ++c) {
      N::set(a[c].v, a[c].v * (dire[c] * q));
      N::set(b[c].v, b[c].v * (dirm[c] * q));
      N::set(da[c][0].v, da[c][0].v * (dire[c] * q));
      N::set(da[c][1].v, da[c][1].v * (dire[c] * q));
      N::set(e[c].v, e[c].v * (dire[c] * q));
    }
  }
  if (out.psie) N::set(*out.psie, psie.v);
  if (out.psim) N::set(*out.psim, psim.v);
  for (std::size_t c = 0; c < 3; ++c) {
    if (out.e) N::set((*out.e)[c], e[c].v);
    if (out.b) N::set((*out.b)[c], b[c].v);
    if (out.a) N::set((*out.a)[c], a[c].v);
    if (out.da) {
      N::set((*out.da)[c][0], da[c][0].v);
      N::set((*out.da)[c][1], da[c][1].v);
    }
  }
}

template <class T>
void fx_new(vec6<T>& f, const vec6<T>& x, const internal_state& k, bool exact, double h, double beta0,
            const std::array<T, 3>& b, const std::array<T, 3>& e, const T& ve) {
  using N = num_forms::num<T>;
  typename N::local de, delt, del, kk, ed, rho, rho3, g1, g2, d1, d2, c1, c2, c3, det, q;
  const T& xp = x[1];
  const T& yp = x[3];
  N::set(de.v, x[4] - ve);
  N::set(delt.v, N::root(1.0 + 2.0 * de.v / beta0 + de.v * de.v));
  N::set(del.v, (1.0 / beta0 + de.v) / delt.v);
  N::set(kk.v, 1.0 + h * x[0]);
  N::set(ed.v, -(e[0] * xp + e[1] * yp + e[2] * kk.v));
  N::set(f[0], xp);
  N::set(f[2], yp);
  N::set_value(f[4], 0.0);
  const double tp = (k.totalpath - 1) / beta0;
  if (exact) {
    N::set(rho.v, N::root(xp * xp + yp * yp + kk.v * kk.v));
    N::set(rho3.v, rho.v * rho.v * rho.v);
    N::set(g1.v, kk.v * h * xp * xp * delt.v / rho3.v);
    N::set(g2.v, kk.v * h * xp * yp * delt.v / rho3.v);
    N::set(d1.v, del.v * (xp * ed.v / rho.v + e[0] * rho.v) + g1.v + yp * b[2] - kk.v * b[1] +
                     kk.v * delt.v * h / rho.v);
    N::set(d2.v, del.v * (yp * ed.v / rho.v + e[1] * rho.v) + g2.v - xp * b[2] + kk.v * b[0]);
    N::set(c1.v, delt.v * (1.0 / rho.v - xp * xp / rho3.v));
    N::set(c2.v, delt.v * (1.0 / rho.v - yp * yp / rho3.v));
    N::set(c3.v, delt.v * xp * yp / rho3.v);
    N::set(det.v, c1.v * c2.v - c3.v * c3.v);
    N::set(f[1], (c2.v * d1.v + c3.v * d2.v) / det.v);
    N::set(f[3], (c3.v * d1.v + c1.v * d2.v) / det.v);
    N::set(f[5], del.v * rho.v + tp);
  } else {
    N::set(q.v, kk.v + (xp * xp + yp * yp) / 2.0);
    N::set(f[1], h + (del.v * q.v * e[0] + xp * ed.v * del.v + yp * b[2] - kk.v * b[1]) / delt.v);
    N::set(f[3], (del.v * q.v * e[1] + yp * ed.v * del.v + kk.v * b[0] - xp * b[2]) / delt.v);
    N::set(f[5], del.v * q.v + tp);
  }
}

template <class T>
void fx_newc(vec6<T>& f, const vec6<T>& x, const internal_state& k, bool exact, double h, double beta0,
             const std::array<T, 3>&, const std::array<T, 3>& a, const std::array<std::array<T, 2>, 3>& da,
             const std::array<T, 3>& e, const T& ve) {
  using N = num_forms::num<T>;
  typename N::local del, hh, ux, uy, pz, w, q;
  N::set(del.v, x[4] - ve);
  N::set(hh.v, 1.0 + h * x[0]);
  N::set(ux.v, x[1] - a[0]);
  N::set(uy.v, x[3] - a[1]);
  N::set_value(f[4], 0.0);
  const double tp = (k.totalpath - 1) / beta0;
  if (exact) {
    N::set(pz.v, N::root(1.0 + 2.0 * del.v / beta0 + del.v * del.v - ux.v * ux.v - uy.v * uy.v));
    N::set(f[0], hh.v * ux.v / pz.v);
    N::set(f[2], hh.v * uy.v / pz.v);
    N::set(f[1], h * pz.v + da[2][0] +
                     (hh.v / pz.v) * (da[0][0] * ux.v + da[1][0] * uy.v + e[0] * (1.0 / beta0 + del.v)));
    N::set(f[3], da[2][1] + (hh.v / pz.v) * (da[0][1] * ux.v + da[1][1] * uy.v + e[1] * (1.0 / beta0 + del.v)));
    N::set(f[5], hh.v * (1.0 / beta0 + del.v) / pz.v + tp);
  } else {
    N::set(pz.v, N::root(1.0 + 2.0 * del.v / beta0 + del.v * del.v));
    N::set(w.v, (1.0 / beta0 + del.v) / pz.v);
    N::set(q.v, hh.v + (ux.v * ux.v + uy.v * uy.v) / (2.0 * pz.v * pz.v));
    N::set(f[0], ux.v / pz.v);
    N::set(f[2], uy.v / pz.v);
    N::set(f[1], h * pz.v + e[0] * w.v * q.v + da[2][0] + (da[0][0] * ux.v + da[1][0] * uy.v) / pz.v);
    N::set(f[3], e[1] * w.v * q.v + da[2][1] + (da[0][1] * ux.v + da[1][1] * uy.v) / pz.v);
    N::set(f[5], w.v * q.v + tp);
  }
}

template <class T>
void gen_conv_to_xp(vec6<T>& x, const std::array<T, 3>& a, const T& ve, bool exact, double beta0, double hc) {
  using N = num_forms::num<T>;
  typename N::local ux, uy, de, ti;
  const double pa = put_a_tovin;
  N::set(ux.v, x[1] - pa * a[0]);
  N::set(uy.v, x[3] - pa * a[1]);
  N::set(de.v, x[4] - ve);
  if (exact) {
    N::set(ti.v, N::root(1.0 + 2.0 * de.v / beta0 + de.v * de.v - ux.v * ux.v - uy.v * uy.v));
    N::set(x[1], ux.v * (1.0 + hc * x[0]) / ti.v);
    N::set(x[3], uy.v * (1.0 + hc * x[0]) / ti.v);
  } else {
    N::set(ti.v, N::root(1.0 + 2.0 * de.v / beta0 + de.v * de.v));
    N::set(x[1], ux.v / ti.v);
    N::set(x[3], uy.v / ti.v);
  }
}

template <class T>
void gen_conv_to_px(vec6<T>& x, const std::array<T, 3>& a, const T& ve, bool exact, double beta0, double hc) {
  using N = num_forms::num<T>;
  typename N::local de, pp, ti;
  const double pa = put_a_tovin;
  N::set(de.v, x[4] - ve);
  N::set(pp.v, N::root(1.0 + 2.0 * de.v / beta0 + de.v * de.v));
  if (exact) {
    N::set(ti.v, N::root((1.0 + hc * x[0]) * (1.0 + hc * x[0]) + x[1] * x[1] + x[3] * x[3]));
    N::set(x[1], pa * a[0] + x[1] * pp.v / ti.v);
    N::set(x[3], pa * a[1] + x[3] * pp.v / ti.v);
  } else {
    N::set(x[1], pa * a[0] + x[1] * pp.v);
    N::set(x[3], pa * a[1] + x[3] * pp.v);
  }
}

namespace tovin_detail {

template <class T>
double beta_of(const tovin_g<T>& el, const internal_state& k) {
  return k.time ? *el.p->beta0 : 1.0;
}

}  // namespace tovin_detail

template <class T>
void feval_tovin(const T& z, const vec6<T>& x, const internal_state& k, vec6<T>& f, const tovin_g<T>& el) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = tovin_detail::beta_of(el, k);
  typename N::local ve;
  workn<T, 3> b, e;
  if (*el.xprime) {
    b_e_field(el, x, z, {&ve.v, &e.v, nullptr, &b.v}, true);
    fx_new(f, x, k, p.exact, p.b0, beta0, b.v, e.v, ve.v);
    definition::global_e = N::constant(ve.v + x[4]) * p.p0c;
  } else {
    workn<T, 3> a;
    work_da<T> da;
    b_e_field(el, x, z, {&ve.v, &e.v, nullptr, &b.v, &a.v, &da.v}, true);
    fx_newc(f, x, k, p.exact, p.b0, beta0, b.v, a.v, da.v, e.v, ve.v);
    definition::global_e = 0;
  }
}

// h runs the map's z, which a reversed map's particle meets backwards: the
// particle runs dir h along its own path, the field read at z + c h.
template <int order, class T>
void rk_tovin(T& z, const T& h, const tovin_g<T>& el, vec6<T>& y, const internal_state& k) {
  using N = num_forms::num<T>;
  typename N::local ht, zs;
  N::set(ht.v, *el.p->dir * h);
  rk_detail::rk_step_staged<order>(ht.v, y, [&](auto st, const vec6<T>& a, vec6<T>& f) {
    constexpr auto c = rk_stages::stage_at<order>::c[decltype(st)::value];
    N::set(zs.v, z + static_cast<double>(c[0]) * h / static_cast<double>(c[1]));
    feval_tovin(zs.v, a, k, f, el);
  });
  N::set(z, z + h);
}

template <class T>
void step_tovin(const tovin_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double dir = *p.dir;
  typename N::local h, z;
  N::set(h.v, dir * *el.l / static_cast<double>(p.nst));
  if (*p.dir == 1) N::set(z.v, (i - 1) * h.v);
  else N::set(z.v, *el.l + (i - 1) * h.v);
  rk_by_method(p.method, [&](auto order) { rk_tovin<decltype(order)::value>(z.v, h.v, el, x, k); });
}

// The face conversion at z = face L.
template <class T>
void convert_tovin(const tovin_g<T>& el, vec6<T>& x, const internal_state& k, int face, bool to_slopes) {
  using N = num_forms::num<T>;
  typename N::local z, ve;
  workn<T, 3> a;
  N::set(z.v, static_cast<double>(face) * *el.l);
  b_e_field(el, x, z.v, {&ve.v, nullptr, nullptr, nullptr, &a.v}, true);
  const double beta0 = tovin_detail::beta_of(el, k);
  if (to_slopes) gen_conv_to_xp(x, a.v, ve.v, el.p->exact, beta0, *el.hc);
  else gen_conv_to_px(x, a.v, ve.v, el.p->exact, beta0, *el.hc);
}

// The canonical form's momenta are canonical inside; outside they are
// mechanical when put_a_tovin is 0: the face adds the transverse potential
// (sign 1, entering) or takes it off (-1).
template <class T>
void potential_at_face(const tovin_g<T>& el, vec6<T>& x, int face, double sign) {
  using N = num_forms::num<T>;
  const double outside_mechanical = 1.0 - put_a_tovin;
  if (outside_mechanical == 0) return;
  typename N::local z, ve;
  workn<T, 3> a;
  N::set(z.v, static_cast<double>(face) * *el.l);
  b_e_field(el, x, z.v, {&ve.v, nullptr, nullptr, nullptr, &a.v}, true);
  N::set(x[1], x[1] + sign * outside_mechanical * a.v[0]);
  N::set(x[3], x[3] + sign * outside_mechanical * a.v[1]);
}

template <class T>
void adjust_tovin(const tovin_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  const magnet_chart& p = *el.p;
  const int dir = *p.dir;
  const bool entering = (j == 1 && dir == 1) || (j == 2 && dir == -1);
  const double s = j == 1 ? 1.0 : -1.0;
  const std::array<double, 3> d = {s * *el.xc * dir, s * *el.vc * dir, *el.dc};
  auto rot = [&] { s_euclidean::rot_xz(*el.angc, x, *p.beta0, p.exact, k.time); };
  auto move = [&] { s_euclidean::trans(d, x, *p.beta0, p.exact, k.time); };
  const int face = j == 1 ? 0 : 1;
  if (entering) {
    if (*el.hc == 0) {
      rot();
      move();
    } else {
      move();
      rot();
    }
    if (*el.xprime) convert_tovin(el, x, k, face, true);
    else potential_at_face(el, x, face, 1.0);
  } else {
    if (*el.xprime) convert_tovin(el, x, k, face, false);
    else potential_at_face(el, x, face, -1.0);
    if (*el.hc == 0) {
      move();
      rot();
    } else {
      rot();
      move();
    }
  }
}

template <class T>
void whole_tovin(const tovin_g<T>& el, vec6<T>& x, const internal_state& k) {
  const int entry = *el.p->dir == 1 ? 1 : 2;
  adjust_tovin(el, x, k, entry);
  for (int i = 1; i <= el.p->nst; ++i) step_tovin(el, x, k, i);
  adjust_tovin(el, x, k, 3 - entry);
}

}  // namespace vok::s_def_kind
