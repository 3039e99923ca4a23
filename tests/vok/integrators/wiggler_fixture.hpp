#pragma once
// A wiggler object with its own chart on either number type, terms filled
// by hand, released with it; wave numbers obeying a form's relation.

#include <cmath>
#include <type_traits>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace wiggler_test {

namespace nw = vok::nebro_wiggler;
using dkd2_test::ready;

struct term {
  int form;
  double a, kx, ky, kz, f = 0, x0 = 0, y0 = 0;
};

// The dependent wave number of `form` from the two others: ky (1, 4, 7,
// 10), kz (2, 5, 8, 11), kx (3, 6, 9, 12).
inline term obeying(int form, double a, double u, double v, double f = 0) {
  switch ((form - 1) % 3) {
    case 0: return {form, a, u, std::sqrt(u * u + v * v), v, f};
    case 1: return {form, a, u, v, std::sqrt(u * u + v * v), f};
  }
  return {form, a, std::sqrt(u * u + v * v), u, v, f};
}

template <class T>
struct wiggler {
  vok::magnet_chart p;
  double charge = 1;
  int dir = 1;
  T l{};
  vok::nebro_g<T> o;

  wiggler(int n, int ne, double p0c = 1, double length = 1) {
    p.charge = &charge;
    p.dir = &dir;
    p.p0c = p0c;
    ready(l, length);
    o.p = &p;
    o.l = &l;
    if constexpr (std::is_same_v<T, double>) {
      nw::pointers_nebror(o);
      nw::pointers_wr(*o.w, n, ne);
    } else {
      nw::pointers_nebrop(o);
      nw::alloc_nebro(o);
      nw::pointers_wp(*o.w, n, ne);
    }
  }
  ~wiggler() {
    if constexpr (std::is_same_v<T, double>) {
      nw::zero_nebror(o, -1);
    } else {
      nw::zero_nebrop(o, -1);
    }
    dkd2_test::release(l);
  }
  wiggler(const wiggler&) = delete;
  wiggler& operator=(const wiggler&) = delete;

  void set(int i, const term& t) {
    auto& w = *o.w;
    w.form(i) = t.form;
    ready(w.a(i), t.a);
    ready(w.k(1, i), t.kx);
    ready(w.k(2, i), t.ky);
    ready(w.k(3, i), t.kz);
    ready(w.f(i), t.f);
    ready(w.x0(i), t.x0);
    ready(w.y0(i), t.y0);
  }
  void set_electric(int i, const term& t) {
    auto& w = *o.w;
    w.forme(i) = t.form;
    ready(w.ae(i), t.a);
    ready(w.ke(1, i), t.kx);
    ready(w.ke(2, i), t.ky);
    ready(w.ke(3, i), t.kz);
    ready(w.fe(i), t.f);
    ready(w.x0e(i), t.x0);
    ready(w.y0e(i), t.y0);
  }
};

}  // namespace wiggler_test
