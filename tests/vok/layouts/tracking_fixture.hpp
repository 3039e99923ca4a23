#pragma once
// Lines of hand-built fibres whose magnets track: drifts (kind 31) and
// drift-kick-drift quadrupoles (kind 32) in both magnet forms, their kind
// objects aimed at the magnets' parameters as the kind set-up would.

#include <array>
#include <cmath>

#include "tests/vok/layouts/family_fixture.hpp"
#include "tests/vok/layouts/track_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace tracking_test {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;
using vec = std::array<double, 6>;

inline vok::s_status::internal_state state(bool time, int totalpath = 0) {
  vok::s_status::internal_state k;
  k.time = time;
  k.totalpath = totalpath;
  return k;
}

template <class E>
void make_kind(E& e) {
  using T = decltype(E::l);
  vok::magnet_chart* p = e.p.get();
  if (e.kind == 31) {
    e.d0 = track_test::owned(new vok::drift1_g<T>{p, &e.l});
  } else if (e.kind == 32) {
    auto* o = new vok::dkd2_g<T>;
    track_test::aim(*o, e);
    o->f = 1;
    e.k2 = track_test::owned(o);
  }
}

// Magnet of o: kind 31 (drift) or 32 (quadrupole of strength k1), method
// 2, nst steps, exact model; both forms alike.
inline void magnet(family_test::owned_fibre& o, int kind, double l, double k1 = 0, int nst = 2, int method = 2) {
  de::zero_el(o.mag, 2);
  de::zero_elp(o.magp, 2);
  o.mag.parent_fibre = &o.f;
  o.magp.parent_fibre = &o.f;
  o.mag.kind = o.magp.kind = kind;
  o.mag.l = l;
  pt::dequaldacon(o.magp.l, l);
  o.mag.bn(2) = k1;
  pt::dequaldacon(o.magp.bn(2), k1);
  for (vok::magnet_chart* p : {o.mag.p.get(), o.magp.p.get()}) {
    p->ld = p->lc = l;
    p->nst = nst;
    p->method = method;
    p->exact = true;
    p->p0c = 1;
  }
  make_kind(o.mag);
  make_kind(o.magp);
}

// A line (or ring) of drifts and quadrupoles alternating, lengths l(i).
struct tracking_line : family_test::line {
  template <class F>
  tracking_line(int n, bool closed, F&& shape) : family_test::line(n, closed) {
    for (int i = 1; i <= n; ++i) {
      shape(own(i), i);
      vok::patch& pa = own(i).pa;
      pa.patch = 0;
      pa.energy = 0;
      pa.time = 0;
    }
  }
  ~tracking_line() {
    for (int i = 1; i <= *L.n; ++i) {
      de::zero_el(own(i).mag, -1);
      de::zero_elp(own(i).magp, -1);
    }
  }
};

// Symplecticity error of map at x0 (central differences, step h).
template <class F>
double symplectic_error_at(F&& map, const vec& x0, double h) {
  double m[6][6];
  for (int j = 0; j < 6; ++j) {
    vec a = x0, b = x0;
    a[j] += h;
    b[j] -= h;
    const vec fa = map(a), fb = map(b);
    for (int i = 0; i < 6; ++i) m[i][j] = (fa[i] - fb[i]) / (2 * h);
  }
  return loss_test::symplectic_error(m);
}

}  // namespace tracking_test
