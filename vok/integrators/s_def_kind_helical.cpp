// Helical dipole: turning dipole field, split step of drifts, path steps, kicks.

#include "vok/integrators/s_def_kind_helical.hpp"

#include <type_traits>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/integrators/s_def_kind_rk.hpp"
#include "vok/integrators/s_def_kind_work.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void zero_he22(helical_dipole_g<T>& el, int code) {
  if (code == 0) {
    el.fake_shift.reset();
    el.n_bessel.reset();
  } else if (code == -1 && el.n_bessel) {
    if constexpr (std::is_same_v<T, real_8>) {
      if (el.fake_shift) polymorphic_taylor::resetpolyn0(*el.fake_shift);
    }
    el.fake_shift.reset();
    el.n_bessel.reset();
  }
}

}  // namespace

void zeror_he22(HELICAL_DIPOLE& el, int code) { zero_he22(el, code); }
void zerop_he22(HELICAL_DIPOLEP& el, int code) { zero_he22(el, code); }

template <class T>
void compute_f4(const helical_dipole_g<T>& el, const vec6<T>& x, const T& z, const he_field<T>& out, bool new_model) {
  using N = num_forms::num<T>;
  using F = elementary<T>;
  using L = typename N::local;
  const T& x1 = x[0];
  const T& y1 = x[2];
  const T& kk = *el.freq;
  const T& b0 = (*el.bn)(1);
  L ph, co, si;
  std::array<std::array<L, 3>, 3> da;
  N::set(ph.v, kk * z + *el.phas);
  N::set(co.v, F::cos(ph.v));
  N::set(si.v, F::sin(ph.v));
  const bool want_da = out.b || out.da || out.da2;
  if (new_model) {
    if (out.a) {
      N::set((*out.a)[0], b0 * kk * (x1 * y1 * co.v / 2.0 + y1 * y1 * si.v / 4.0));
      N::set((*out.a)[1], -(b0 * kk * (x1 * x1 * co.v / 4.0 + x1 * y1 * si.v / 2.0)));
    }
    if (want_da) {
      N::set(da[0][0].v, b0 * kk * y1 * co.v / 2.0);
      N::set(da[0][1].v, b0 * kk * (x1 * co.v + y1 * si.v) / 2.0);
      N::set(da[0][2].v, b0 * kk * kk * (y1 * y1 * co.v / 4.0 - x1 * y1 * si.v / 2.0));
      N::set(da[1][0].v, -(b0 * kk * (x1 * co.v + y1 * si.v) / 2.0));
      N::set(da[1][1].v, -(b0 * kk * x1 * si.v / 2.0));
      N::set(da[1][2].v, b0 * kk * kk * (x1 * x1 * si.v / 4.0 - x1 * y1 * co.v / 2.0));
      N::set(da[2][0].v, -(b0 * (co.v + kk * kk * (x1 * x1 + y1 * y1) * co.v / 8.0 + kk * kk * x1 * y1 * si.v / 4.0)));
      N::set(da[2][1].v, -(b0 * (si.v + kk * kk * (x1 * x1 + y1 * y1) * si.v / 8.0 + kk * kk * x1 * y1 * co.v / 4.0)));
    }
    if (out.int_ax_dy) N::set(*out.int_ax_dy, b0 * kk * (x1 * x1 * co.v / 4.0 + x1 * y1 * si.v / 2.0));
    if (out.int_ay_dx) N::set(*out.int_ay_dx, -(b0 * kk * (x1 * y1 * co.v / 2.0 + y1 * y1 * si.v / 4.0)));
  } else {
    L r2, df, f, dfr, dfr2, phir, ar, phiz;
    N::set(r2.v, x1 * x1 + y1 * y1);
    N::set(df.v, kk * kk / 4.0);
    N::set(f.v, 1.0 + df.v * r2.v / 2.0 + df.v * df.v * r2.v * r2.v / 12.0);
    N::set(dfr.v, df.v + df.v * df.v * r2.v / 3.0);
    N::set(dfr2.v, df.v + df.v * df.v * r2.v);
    N::set(phir.v, b0 * (x1 * si.v + y1 * co.v));
    N::set(ar.v, -(kk * f.v * phir.v));
    N::set(phiz.v, b0 * (y1 * si.v - x1 * co.v));
    if (out.a) {
      N::set((*out.a)[0], x1 * ar.v);
      N::set((*out.a)[1], y1 * ar.v);
    }
    if (want_da) {
      N::set(da[0][0].v, -(kk * f.v * (b0 * x1 * si.v + phir.v)) - kk * dfr.v * phir.v * x1 * x1);
      N::set(da[0][1].v, -(kk * f.v * b0 * x1 * co.v) - kk * dfr.v * phir.v * x1 * y1);
      N::set(da[1][0].v, -(kk * f.v * b0 * y1 * si.v) - kk * dfr.v * phir.v * x1 * y1);
      N::set(da[1][1].v, -(kk * f.v * (b0 * y1 * co.v + phir.v)) - kk * dfr.v * phir.v * y1 * y1);
      N::set(da[0][2].v, kk * kk * f.v * phiz.v * x1);
      N::set(da[1][2].v, kk * kk * f.v * phiz.v * y1);
      N::set(da[2][0].v, -((f.v + r2.v * dfr.v) * b0 * co.v) + (2.0 * dfr.v + dfr2.v) * phiz.v * x1);
      N::set(da[2][1].v, (f.v + r2.v * dfr.v) * b0 * si.v + (2.0 * dfr.v + dfr2.v) * phiz.v * y1);
    }
    if (out.int_ax_dy || out.int_ay_dx) {
      L intf, ix, iy;
      N::set(intf.v, r2.v / 2.0 + kk * kk * r2.v * r2.v / 32.0 + kk * kk * kk * kk * r2.v * r2.v * r2.v / 24.0 / 48.0);
      const double k4x = 84, k4y = 140;
      if (out.int_ax_dy) {
        N::set(ix.v, x1 * x1 * x1 * y1 *
                         (k4x * kk * kk * kk * kk * x1 * x1 + k4y * kk * kk * kk * kk * y1 * y1 + 1680.0 * kk * kk) /
                         20160.0);
        N::set(*out.int_ax_dy, -(kk * b0 * (si.v * ix.v + co.v * (intf.v + y1 * y1 * f.v))));
      }
      if (out.int_ay_dx) {
        N::set(iy.v, x1 * y1 * y1 * y1 *
                         (k4y * kk * kk * kk * kk * x1 * x1 + k4x * kk * kk * kk * kk * y1 * y1 + 1680.0 * kk * kk) /
                         20160.0);
        N::set(*out.int_ay_dx, -(kk * b0 * (si.v * (intf.v + x1 * x1 * f.v) + co.v * iy.v)));
      }
    }
  }
  if (out.da) {
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) N::set((*out.da)[i][j], da[i][j].v);
  }
  if (out.da2) {
    N::set((*out.da2)[0], da[2][0].v);
    N::set((*out.da2)[1], da[2][1].v);
  }
  if (out.b) {
    N::set((*out.b)[0], da[2][1].v - da[1][2].v);
    N::set((*out.b)[1], da[0][2].v - da[2][0].v);
    N::set((*out.b)[2], da[1][0].v - da[0][1].v);
  }
}

namespace {

template <class T>
void field(const helical_dipole_g<T>& el, const vec6<T>& x, const T& z, const he_field<T>& out) {
  compute_f4(el, x, z, out, marvoth);
}

// Total momentum factor P0.
template <class T>
void momentum(const vec6<T>& x, const internal_state& k, double beta0, T& p0) {
  using N = num_forms::num<T>;
  if (k.time) N::set(p0, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
  else N::set(p0, 1.0 + x[4]);
}

template <class T>
void drift_he(const helical_dipole_g<T>& el, const T& h, const T& z, int plane, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double q = *p.charge;
  const double beta0 = *p.beta0;
  workn<T, 3> a;
  typename N::local g, pz, w;
  const bool hor = plane == 1;
  const std::size_t u = hor ? 0 : 2;  // the moving plane
  const std::size_t pu = hor ? 1 : 3;
  he_field<T> out;
  out.a = &a.v;
  if (hor) out.int_ax_dy = &g.v;
  else out.int_ay_dx = &g.v;
  auto gauge = [&](double s) {
    field(el, x, z, out);
    if (hor) {
      N::set(x[1], x[1] + s * q * a.v[0]);
      N::set(x[3], x[3] + s * q * g.v);
    } else {
      N::set(x[1], x[1] + s * q * g.v);
      N::set(x[3], x[3] + s * q * a.v[1]);
    }
  };
  gauge(-1);
  momentum(x, k, beta0, pz.v);
  if (k.time) N::set(w.v, (1.0 / beta0 + x[4]) / pz.v);
  else N::set_value(w.v, 1.0);
  N::set(x[u], x[u] + h * x[pu] / pz.v);
  N::set(x[5], x[5] + h * x[pu] * x[pu] * w.v / (2.0 * pz.v * pz.v));
  gauge(1);
}

template <class T>
void kickpath_he(const helical_dipole_g<T>& el, const T& h, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  const double tp = k.totalpath;
  typename N::local pz, pz0, dpz, s2;
  if (p.exact) {
    N::set(s2.v, x[1] * x[1] + x[3] * x[3]);
    if (k.time) {
      N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - s2.v));
      N::set(pz0.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    } else {
      N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - s2.v));
      N::set(pz0.v, 1.0 + x[4]);
    }
    N::set(dpz.v, s2.v / pz.v / pz0.v / (pz.v + pz0.v));
    N::set(x[0], x[0] + h * x[1] * dpz.v);
    N::set(x[2], x[2] + h * x[3] * dpz.v);
    if (k.time)
      N::set(x[5], x[5] + (tp - 1) * h / beta0 +
                       h * (pz0.v / pz.v - s2.v / (2.0 * pz0.v * pz0.v)) * (1.0 / beta0 + x[4]) / pz0.v);
    else N::set(x[5], x[5] + (tp - 1 + pz0.v / pz.v - s2.v / (2.0 * pz0.v * pz0.v)) * h);
  } else if (k.time) {
    N::set(x[5], x[5] + (tp - 1) * h / beta0 + h * (1.0 / beta0 + x[4]) / N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
  } else {
    N::set(x[5], x[5] + tp * h);
  }
}

template <class T>
void kick_he(const helical_dipole_g<T>& el, const T& h, const T& z, vec6<T>& x) {
  using N = num_forms::num<T>;
  const double dq = *el.p->dir * *el.p->charge;
  workn<T, 2> da2;
  he_field<T> out;
  out.da2 = &da2.v;
  field(el, x, z, out);
  N::set(x[1], x[1] + h * dq * da2.v[0]);
  N::set(x[3], x[3] + h * dq * da2.v[1]);
}

template <class T>
void exact_nonsymp_he(const helical_dipole_g<T>& el, const T& h, const T& z, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  if (!p.exact) {
    if (k.time) {
      const double beta0 = *p.beta0;
      N::set(x[5], x[5] + (k.totalpath - 1) * h / beta0 +
                       h * (1.0 / beta0 + x[4]) / N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    } else {
      N::set(x[5], x[5] + k.totalpath * h);
    }
    return;
  }
  const double q = *p.charge;
  const double beta0 = *p.beta0;
  workn<T, 3> a;
  work_da<T, 3> w;
  auto& da = w.v;
  field(el, x, z, he_field<T>{nullptr, nullptr, &a.v, &da, nullptr, nullptr});
  typename N::local qx, qy, pz, dx, dy;
  N::set(qx.v, x[1] - q * a.v[0]);
  N::set(qy.v, x[3] - q * a.v[1]);
  if (k.time) N::set(pz.v, N::plain_root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - qx.v * qx.v - qy.v * qy.v));
  else N::set(pz.v, N::plain_root((1.0 + x[4]) * (1.0 + x[4]) - qx.v * qx.v - qy.v * qy.v));
  N::set(dx.v, h * qx.v / pz.v);
  N::set(dy.v, h * qy.v / pz.v);
  N::set(x[0], x[0] + dx.v);
  N::set(x[2], x[2] + dy.v);
  N::set(qx.v, qx.v + q * (da[0][0] * dx.v + da[1][0] * dy.v));
  N::set(qy.v, qy.v + q * (da[0][1] * h * qx.v / pz.v + da[1][1] * dy.v));
  if (k.time) N::set(x[5], x[5] + (k.totalpath - 1) * h / beta0 + h * (1.0 / beta0 + x[4]) / pz.v);
  else N::set(x[5], x[5] + (k.totalpath - 1) * h + h * (1.0 + x[4]) / pz.v);
  N::set(x[1], qx.v + q * a.v[0]);
  N::set(x[3], qy.v + q * a.v[1]);
}

template <class T>
void step_he(const helical_dipole_g<T>& el, vec6<T>& x, const internal_state& k, int i) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  const double dir = *p.dir;
  typename N::local d, zz, hh, kl;
  N::set(d.v, *el.l / static_cast<double>(p.nst));
  if (*p.dir == 1) N::set(zz.v, (i - 1) * d.v);
  else N::set(zz.v, *el.l - (i - 1) * d.v);
  auto segment = [&](const T& h, const T& kick) {
    N::set(zz.v, zz.v + dir * h);
    drift_he(el, h, zz.v, 1, x, k);
    drift_he(el, h, zz.v, 2, x, k);
    kickpath_he(el, h, x, k);
    kick_he(el, kick, zz.v, x);
    kickpath_he(el, h, x, k);
    drift_he(el, h, zz.v, 2, x, k);
    drift_he(el, h, zz.v, 1, x, k);
    N::set(zz.v, zz.v + dir * h);
  };
  // Segments of weights w: drift w D / 2, kick w D.
  auto weighted = [&](double w) {
    N::set(kl.v, w * d.v);
    N::set(hh.v, kl.v / 2.0);
    segment(hh.v, kl.v);
  };
  switch (p.method) {
    case 2:
      N::set(hh.v, d.v / 2.0);
      segment(hh.v, d.v);
      break;
    case 4:
      weighted(fk1);
      weighted(fk2);
      weighted(fk1);
      break;
    case 6: {
      const auto& yk = precision_constants::yosk;
      for (const int j : {4, 3, 2, 1, 2, 3, 4}) {
        N::set(kl.v, yk[static_cast<std::size_t>(j)] * *el.l / static_cast<double>(p.nst));
        N::set(hh.v, kl.v / 2.0);
        segment(hh.v, kl.v);
      }
      break;
    }
    default:
      record_io::write_record(6, record_io::format_line("(a,i0,a)", {" THE METHOD ", p.method, " IS NOT SUPPORTED"}));
      mypause(357);
  }
}

template <class T>
void shift_he(const helical_dipole_g<T>& el, vec6<T>& x) {
  using N = num_forms::num<T>;
  for (std::size_t i = 0; i < 6; ++i) N::set(x[i], x[i] - (*el.fake_shift)[i]);
}

}  // namespace

template void compute_f4<double>(const HELICAL_DIPOLE&, const vec6<double>&, const double&, const he_field<double>&,
                                 bool);
template void compute_f4<real_8>(const HELICAL_DIPOLEP&, const vec6<real_8>&, const real_8&, const he_field<real_8>&,
                                 bool);

void compute_f4r(const HELICAL_DIPOLE& el, const vec6<double>& x, double z, const he_field<double>& out) {
  compute_f4(el, x, z, out, true);
}
void compute_f4p(const HELICAL_DIPOLEP& el, const vec6<real_8>& x, const real_8& z, const he_field<real_8>& out) {
  compute_f4(el, x, z, out, true);
}
void compute_f4rold(const HELICAL_DIPOLE& el, const vec6<double>& x, double z, const he_field<double>& out) {
  compute_f4(el, x, z, out, false);
}
void compute_f4pold(const HELICAL_DIPOLEP& el, const vec6<real_8>& x, const real_8& z, const he_field<real_8>& out) {
  compute_f4(el, x, z, out, false);
}
void compute_f4gr(const HELICAL_DIPOLE& el, const vec6<double>& x, double z, const he_field<double>& out) {
  field(el, x, z, out);
}
void compute_f4gp(const HELICAL_DIPOLEP& el, const vec6<real_8>& x, const real_8& z, const he_field<real_8>& out) {
  field(el, x, z, out);
}
void driftr_he(const HELICAL_DIPOLE& el, double h, double z, int plane, vec6<double>& x, const internal_state& k) {
  drift_he(el, h, z, plane, x, k);
}
void driftp_he(const HELICAL_DIPOLEP& el, const real_8& h, const real_8& z, int plane, vec6<real_8>& x,
               const internal_state& k) {
  drift_he(el, h, z, plane, x, k);
}
void kickpathr_he(const HELICAL_DIPOLE& el, double h, double, vec6<double>& x, const internal_state& k) {
  kickpath_he(el, h, x, k);
}
void kickpathp_he(const HELICAL_DIPOLEP& el, const real_8& h, const real_8&, vec6<real_8>& x,
                  const internal_state& k) {
  kickpath_he(el, h, x, k);
}
void kickr_he(const HELICAL_DIPOLE& el, double h, double z, vec6<double>& x) { kick_he(el, h, z, x); }
void kickp_he(const HELICAL_DIPOLEP& el, const real_8& h, const real_8& z, vec6<real_8>& x, const internal_state&) {
  kick_he(el, h, z, x);
}
void kickpathr_he_exact_nonsymp(const HELICAL_DIPOLE& el, double h, double z, vec6<double>& x,
                                const internal_state& k) {
  exact_nonsymp_he(el, h, z, x, k);
}
void kickpathp_he_exact_nonsymp(const HELICAL_DIPOLEP& el, const real_8& h, const real_8& z, vec6<real_8>& x,
                                const internal_state& k) {
  exact_nonsymp_he(el, h, z, x, k);
}
void intr_he(const HELICAL_DIPOLE& el, vec6<double>& x, const internal_state& k, int i) { step_he(el, x, k, i); }
void intp_he(const HELICAL_DIPOLEP& el, vec6<real_8>& x, const internal_state& k, int i) { step_he(el, x, k, i); }
void intr_he_tot(const HELICAL_DIPOLE& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (*el.p->dir == -1) shift_he(el, x);
  if (mid) xmidr(*mid, x, 0);
  for (int i = 1; i <= el.p->nst; ++i) {
    step_he(el, x, k, i);
    if (mid) xmidr(*mid, x, i);
  }
  if (*el.p->dir == 1) shift_he(el, x);
}
void intp_he_tot(const HELICAL_DIPOLEP& el, vec6<real_8>& x, const internal_state& k) {
  if (*el.p->dir == -1) shift_he(el, x);
  for (int i = 1; i <= el.p->nst; ++i) step_he(el, x, k, i);
  if (*el.p->dir == 1) shift_he(el, x);
}
void fake_shiftr(const HELICAL_DIPOLE& el, vec6<double>& x) { shift_he(el, x); }
void fake_shiftp(const HELICAL_DIPOLEP& el, vec6<real_8>& x) { shift_he(el, x); }
void fringe_helr(const HELICAL_DIPOLE&, vec6<double>&, int) {}
void fringe_help() {}

}  // namespace vok::s_def_kind
