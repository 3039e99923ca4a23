// Enge function and the elliptical field.

#include "vok/integrators/s_def_kind_enge.hpp"

#include <cmath>
#include <type_traits>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void zero_enge(enge_g<T>& el, int code) {
  if (code == 0 || (code == -1 && el.d)) {
    el.d.reset();
    el.a.reset();
    el.n.reset();
    el.f.reset();
  }
}

// val_del as dd_p leaves it, the order of the one-variable series kept.
void ensure_val_del() {
  if (s_status::val_del.a[0] != 0) return;
  const int no = my_own_1d_tpsa::no_my_1d_taylor;
  s_status::dd_p();
  my_own_1d_tpsa::no_my_1d_taylor = no;
}

double value(double v) { return v; }
double value(const real_8& v) { return num_forms::num<real_8>::constant(v); }

}  // namespace

void zeror_enge(ENGE& el, int code) { zero_enge(el, code); }
void zerop_enge(ENGEP& el, int code) { zero_enge(el, code); }

void enge_f(ENGE& el, double z) {
  namespace t1 = my_own_1d_tpsa;
  t1::my_1d_taylor f, zz, d;
  f = 0.0;
  zz = z;
  zz.a[1] = 1.0;
  d = 1.0;
  for (std::size_t i = 0; i < 6; ++i) {
    f = f + (*el.a)[i] * d;
    d = (d * (zz - *el.l / 2.0)) / *el.d;
  }
  el.f = t1::dscdiv(1.0, 1.0 + t1::dexpt(f));
}

template <class T>
void elliptical_b(const T& w, const T& a, const vec6<T>& x, T& bx, T& by) {
  using N = num_forms::num<T>;
  using L = typename N::local;
  N::set_value(bx, 0.0);
  N::set_value(by, 0.0);
  const double av = value(a);
  if (std::abs(av) <= precision_constants::eps) return;
  L xx, yy, sqbm, sqb, u, v, s, mu, dv, dd, uv, uv2, sqv, ac, b, num, duu, duv, dux, duy, dvx, dvy;
  N::set(xx.v, x[0] / a);
  N::set(yy.v, x[2] / a);
  const double xv = value(xx.v), yv = value(yy.v);
  if (yv == 0 && std::abs(xv) == 1) {
    num_forms::lose("elliptical_b: at a focus");
    return;
  }
  // Beyond a focus on the x axis V = +-1 and dPhi/dV is infinite while dV/dx
  // and dV/dy vanish: the y -> 0 limit drops their product (bx = 0).
  const bool axis = yv == 0 && std::abs(xv) > 1;
  N::set(sqbm.v, N::plain_root((xx.v - 1.0) * (xx.v - 1.0) + yy.v * yy.v));
  N::set(sqb.v, N::plain_root((xx.v + 1.0) * (xx.v + 1.0) + yy.v * yy.v));
  N::set(u.v, (sqbm.v + sqb.v) / 2.0);
  N::set(v.v, (sqb.v - sqbm.v) / 2.0);
  if constexpr (std::is_same_v<T, double>) {
    if (u.v == 1) {
      dd.v = 1;
      dv.v = 0;
    } else {
      s.v = std::sqrt(u.v * u.v - 1);
      mu.v = std::log(u.v + s.v);
      dv.v = mu.v * s.v;
      dd.v = u.v * u.v * mu.v / s.v;
    }
  } else if (value(u.v) < 1.1) {
    ensure_val_del();
    L pw, ser;
    N::set_value(pw.v, 1.0);
    N::set_value(ser.v, 0.0);
    for (std::size_t k = 0; k < 16; ++k) {
      N::set(ser.v, ser.v + s_status::val_del.a[k] * pw.v);
      N::set(pw.v, pw.v * (u.v - 1.0));
    }
    N::set(dd.v, ser.v * u.v * u.v / N::plain_root(u.v + 1.0));
    N::set(dv.v, ser.v * N::plain_root(u.v + 1.0) * (u.v - 1.0));
  } else {
    N::set(mu.v, polymorphic_taylor::dlogt(u.v + N::plain_root(u.v * u.v - 1.0)));
    N::set(dd.v, u.v * u.v * mu.v / N::plain_root(u.v * u.v - 1.0));
    N::set(dv.v, (mu.v / N::plain_root(u.v - 1.0)) * N::plain_root(u.v + 1.0) * (u.v - 1.0));
  }
  N::set(uv.v, u.v * u.v - v.v * v.v);
  N::set(uv2.v, uv.v * uv.v);
  N::set(sqv.v, N::plain_root(1.0 - v.v * v.v));
  if constexpr (std::is_same_v<T, double>) ac.v = std::acos(v.v);
  else N::set(ac.v, polymorphic_taylor::dacost(v.v));
  N::set(b.v, ac.v - 1.5707963267948966);
  N::set(num.v, u.v * dv.v + v.v * b.v * sqv.v);
  N::set(duu.v, (u.v + dv.v + dd.v) / uv.v - 2.0 * u.v * num.v / uv2.v);
  if (axis) N::set_value(duv.v, 0.0);
  else N::set(duv.v, 2.0 * v.v * num.v / uv2.v - (v.v - b.v * sqv.v + v.v * v.v * b.v / sqv.v) / uv.v);
  N::set(dux.v, (xx.v - 1.0) / (2.0 * sqbm.v) + (xx.v + 1.0) / (2.0 * sqb.v));
  N::set(duy.v, yy.v / (2.0 * sqbm.v) + yy.v / (2.0 * sqb.v));
  N::set(dvx.v, (xx.v + 1.0) / (2.0 * sqb.v) - (xx.v - 1.0) / (2.0 * sqbm.v));
  N::set(dvy.v, yy.v / (2.0 * sqb.v) - yy.v / (2.0 * sqbm.v));
  N::set(by, -(w * (duu.v * dux.v + duv.v * dvx.v)) / a);
  if (axis) N::set_value(bx, 0.0);
  else N::set(bx, w * (duu.v * duy.v + duv.v * dvy.v) / a);
}

template void elliptical_b<double>(const double&, const double&, const vec6<double>&, double&, double&);
template void elliptical_b<real_8>(const real_8&, const real_8&, const vec6<real_8>&, real_8&, real_8&);

void elliptical_b_r(double w, double a, const vec6<double>& x, double& bx, double& by) {
  elliptical_b(w, a, x, bx, by);
}
void elliptical_b_p(const real_8& w, const real_8& a, const vec6<real_8>& x, real_8& bx, real_8& by) {
  elliptical_b(w, a, x, bx, by);
}

}  // namespace vok::s_def_kind
