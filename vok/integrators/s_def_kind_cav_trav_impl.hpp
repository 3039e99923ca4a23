#pragma once
// Template bodies of the travelling-wave cavity: the two-wave field, the ray
// equations, the edge kicks and the Runge-Kutta body.

#include "vok/integrators/s_def_kind_cav4_impl.hpp"

namespace vok::s_def_kind {

template <class T>
bool trav_off(const cav_trav_g<T>& el, const internal_state& k) {
  return k.nocavity && !el.always_on.value_or(false);
}

// Field terms at (z, x): ad1, its x6 and z derivatives, the longitudinal
// term a3. False (nothing written) when switched off.
template <class T>
bool trav_field(const cav_trav_g<T>& el, const T& z, const vec6<T>& x, const internal_state& k, T& ad1, T& ad2,
                T& ad3, T& a3) {
  using N = num_forms::num<T>;
  if (trav_off(el, k)) return false;
  const magnet_chart& p = *el.p;
  typename N::local w, ph, s1, c1, s2, c2, sp, cp, d, hw;
  cav_detail::wave_number(*el.freq, *p.beta0, k, w.v);
  N::set(ph.v, *el.phas + el.phase0.value_or(0));
  N::set(hw.v, w.v * (x[5] - z) + ph.v);
  cav_detail::sin_cos(hw.v, s1.v, c1.v);
  N::set(hw.v, ph.v + *el.dphas + w.v * (x[5] + z));
  cav_detail::sin_cos(hw.v, s2.v, c2.v);
  cav_detail::sin_cos(*el.psi, sp.v, cp.v);
  N::set(d.v, (*el.volt - *el.dvds * z) * *p.charge * precision_constants::volt_c / p.p0c);
  N::set(ad1, 0.5 * d.v * (s1.v * cp.v - s2.v * sp.v));
  N::set(hw.v, 0.5 * w.v * d.v);
  N::set(ad2, hw.v * (cp.v * c1.v - sp.v * c2.v));
  N::set(ad3, -hw.v * (cp.v * c1.v + sp.v * c2.v));
  N::set(a3, -d.v * static_cast<double>(*p.dir) * (s1.v * cp.v + s2.v * sp.v));
  return true;
}

template <class T>
void a_trans(const cav_trav_g<T>& el, const T& z, const vec6<T>& x, const internal_state& k, std::array<T, 3>& a,
             std::array<T, 3>& ad, std::array<T, 3>* b, std::array<T, 3>* e) {
  using N = num_forms::num<T>;
  typename N::local ad1, ad2, ad3, a3;
  if (!trav_field(el, z, x, k, ad1.v, ad2.v, ad3.v, a3.v)) return;
  const double ch = *el.p->charge;
  N::set(ad[0], ad1.v);
  N::set(ad[1], ad2.v);
  N::set(ad[2], ad3.v);
  N::set(a[0], x[0] * ad1.v);
  N::set(a[1], x[2] * ad1.v);
  N::set(a[2], a3.v);
  if (b) {
    N::set((*b)[0], -ad3.v * x[2] / ch);
    N::set((*b)[1], ad3.v * x[0] / ch);
    N::set_value((*b)[2], 0.0);
  }
  if (e) {
    N::set((*e)[0], -x[0] * ad2.v / ch);
    N::set((*e)[1], -ad2.v * x[2] / ch);
    N::set((*e)[2], static_cast<double>(*el.p->dir) * a3.v / ch);
  }
}

template <class T>
void feval_cav(const T& z, const vec6<T>& x, const internal_state& k, vec6<T>& f, const cav_trav_g<T>& el) {
  using N = num_forms::num<T>;
  typename N::local ad1, ad2, ad3, a3;
  if (!trav_field(el, z, x, k, ad1.v, ad2.v, ad3.v, a3.v)) {
    N::set_value(ad1.v, 0.0);
    N::set_value(ad2.v, 0.0);
    N::set_value(a3.v, 0.0);
  }
  cav_rays(*el.p, k, x, ad1.v, ad2.v, a3.v, f);
}

// With impulse_only the kick leaves out the potential's step: what is left is
// the face's electric impulse, the field that turns the spin there.
template <class T>
void fringecav_trav(const cav_trav_g<T>& el, int i, vec6<T>& x, const internal_state& k, bool impulse_only = false) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  if (trav_off(el, k) || (i == 1 && p.kin) || (i == -1 && p.kex)) return;
  const int dir = *p.dir;
  typename N::local z0, dv, w, ph, hw, s1, c1, s2, c2, sp, cp, u, f;
  // Face i = 1 is the one at z = 0 whichever way the particle runs; the
  // impulse's sign is the field's jump along the particle's way.
  if (i == 1) {
    N::set_value(z0.v, 0.0);
    N::set_value(dv.v, 0.0);
  } else {
    N::set(z0.v, *el.l);
    N::set(dv.v, *el.dvds * *el.l);
  }
  cav_detail::wave_number(*el.freq, *p.beta0, k, w.v);
  N::set(ph.v, *el.phas + el.phase0.value_or(0));
  cav_detail::sin_cos(*el.psi, sp.v, cp.v);
  N::set(u.v, static_cast<double>(i) * *p.charge * (*el.volt - dv.v) * precision_constants::volt_c / p.p0c);
  // The map of V = -(r^2/2) f(x6, x5): the impulse q E dt over the crossing
  // (1/(2 beta) of each wave) with the step of the potential x A_x (1/2 of
  // the wave running along, -1/2 of the one against), its energy and its
  // lag, by the generating function q p' + V(q, p') (exactly symplectic).
  // A wave running along changes in s as in time: its face gives (1 + beta)
  // of the q r^2/(4 v) dE_s/dt of a field flat in s, the other (beta - 1).
  typename N::local ib, dib, r2, t6, fd, fp, wa, wb, ga, gb;
  cav_detail::inverse_beta(x[4], *p.beta0, k, ib.v, dib.v);
  N::set(r2.v, x[0] * x[0] + x[2] * x[2]);
  const double step = impulse_only ? 0.0 : 1.0;
  N::set(wa.v, 0.5 * (ib.v + static_cast<double>(dir) * step));
  N::set(wb.v, 0.5 * (ib.v - static_cast<double>(dir) * step));
  // f, its slope fd = df/dx6 and fp = df/dx5 at t.
  const auto at = [&](const T& t) {
    N::set(hw.v, w.v * (t - z0.v) + ph.v);
    cav_detail::sin_cos(hw.v, s1.v, c1.v);
    N::set(hw.v, ph.v + *el.dphas + w.v * (t + z0.v));
    cav_detail::sin_cos(hw.v, s2.v, c2.v);
    N::set(ga.v, s1.v * cp.v * u.v);
    N::set(gb.v, s2.v * sp.v * u.v);
    N::set(f.v, ga.v * wa.v + gb.v * wb.v);
    N::set(fd.v, (cp.v * c1.v * wa.v + sp.v * c2.v * wb.v) * u.v * w.v);
    N::set(fp.v, (ga.v + gb.v) * 0.5 * dib.v);
  };
  N::set(t6.v, x[5]);
  for (int pass = 0; pass < 3; ++pass) {
    at(t6.v);
    N::set(t6.v, x[5] + 0.5 * r2.v * fp.v);
  }
  at(t6.v);
  N::set(x[1], x[1] + x[0] * f.v);
  N::set(x[3], x[3] + x[2] * f.v);
  N::set(x[4], x[4] - 0.5 * r2.v * fd.v);
  N::set(x[5], t6.v);
}

// A Runge-Kutta step from u over h (h > 0), u the path run from the face the
// particle entered by; u advanced. The field is read where the particle is
// in the cavity: l - u on the way from its exit.
template <int order, class T>
void rk_cav(T& u, const T& h, const cav_trav_g<T>& el, vec6<T>& y, const internal_state& k) {
  using N = num_forms::num<T>;
  const bool from_exit = *el.p->dir != 1;
  typename N::local z;
  rk_step_z<order>(u, h, y, [&](const T& us, const vec6<T>& a, vec6<T>& f) {
    if (from_exit) N::set(z.v, *el.l - us);
    else N::set(z.v, us);
    feval_cav(z.v, a, k, f, el);
  });
  N::set(u, u + h);
}

template <class T>
void get_z_cav(const cav_trav_g<T>& el, int i, T& z) {
  using N = num_forms::num<T>;
  typename N::local d;
  N::set(d.v, *el.l / static_cast<double>(el.p->nst));
  if (*el.p->dir == 1) N::set(z, static_cast<double>(i - 1) * d.v);
  else N::set(z, *el.l - static_cast<double>(i - 1) * d.v);
}

// Body step j (1..nst). A particle met from the exit (dir -1) runs forward
// along its own path, as through every other body: the steps are never
// negative.
template <class T>
void step_cav_trav(const cav_trav_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  typename N::local u0, d1;
  N::set(d1.v, *el.l / static_cast<double>(p.nst));
  N::set(u0.v, static_cast<double>(j - 1) * d1.v);
  internal_state kc = k;
  kc.totalpath = 1;
  rk_by_method(p.method, [&](auto order) { rk_cav<decltype(order)::value>(u0.v, d1.v, el, x, kc); });
}

template <class T>
void adjust_time_cav_trav_out(const cav_trav_g<T>& el, vec6<T>& x, const internal_state& k, int j) {
  using N = num_forms::num<T>;
  if (j == 1) return;
  const magnet_chart& p = *el.p;
  const int d = 1 - k.totalpath;
  if (k.time) N::set(x[5], x[5] - d * p.ld / *p.beta0);
  else N::set(x[5], x[5] - d * p.ld);
}

template <class T>
void cave_trav(const cav_trav_g<T>& el, vec6<T>& x, const internal_state& k) {
  const int dir = *el.p->dir;
  fringecav_trav(el, dir, x, k);
  for (int j = 1; j <= el.p->nst; ++j) step_cav_trav(el, x, k, j);
  fringecav_trav(el, -dir, x, k);
  adjust_time_cav_trav_out(el, x, k, 2);
}

}  // namespace vok::s_def_kind
