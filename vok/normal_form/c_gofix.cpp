// The map to the fixed point of a one-turn map.

#include <array>
#include <cmath>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/matinv.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace vok::c_tpsa {

namespace {

c_taylor z(int i) { return c_dputint0r(1.0, i); }
c_taylor& at(c_damap& m, int i) { return m.v[static_cast<std::size_t>(i)]; }
const c_taylor& at(const c_damap& m, int i) { return m.v[static_cast<std::size_t>(i)]; }

}  // namespace

void c_gofix(const c_damap& xy, c_damap& a1) {
  if (!c_dabnew::c_stable_da) return;
  c_damap w, v, rel, x;
  w.n = v.n = rel.n = x.n = nv;
  alloc_c_damap(w);
  alloc_c_damap(v);
  alloc_c_damap(rel);
  alloc_c_damap(x);
  c_taylor t;
  c_allocda(t);
  c_identityequalmap(w, 1);
  c_identityequalmap(rel, 1);
  c_equalmap(x, xy);
  for (int i = 1; i <= nd2; ++i)
    if (i != ndpt && i != ndptb) equal(at(rel, i), at(xy, i) - z(i));
  c_equalmap(rel, cutordermap(rel, order_gofix + 1));
  c_equalmap(v, powmap(rel, -1));
  c_identityequalmap(x, 0);
  c_identityequalspin(x.s, 1);
  equalq_r(x.q, 1.0);
  for (int i = nd2 + 1; i <= nv; ++i) equal(at(x, i), z(i));
  if (ndpt != 0) equal(at(x, ndpt), z(ndpt));
  c_equalmap(rel, c_concat(v, x));
  c_equalmap(a1, rel);

  if (ndpt == 0) {
    for (int i = 1; i <= nd2; ++i) equal(at(a1, i), z(i) + at(a1, i));
  } else if (!dosymp) {
    const int n = nd2t;
    std::vector<double> m(static_cast<std::size_t>(n * n)), mi(m.size()), c(static_cast<std::size_t>(n));
    auto e = [n](int i, int j) { return static_cast<std::size_t>((i - 1) + (j - 1) * n); };
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) m[e(i, j)] = -getintmat(at(xy, j), i).real();  // -M^T
    for (int i = 1; i <= n; ++i) m[e(i, i)] += 1.0;
    int ier = 0;
    vok::da_arrays::matinv(m, mi, n, n, ier);
    for (int i = 1; i <= nd2; ++i)
      if (i != ndpt) equal(at(a1, i), z(i) + at(a1, i));
    if (ier != 0) {
      // A transverse tune on an integer: the time-like correction is undefined.
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({" c_gofix: I - M^T is singular, no time correction"}));
    } else {
      for (int i = 1; i <= n; ++i) c[static_cast<std::size_t>(i - 1)] = -getintmat(at(xy, ndptb), i).real();
      for (int i = 1; i <= n; ++i) {
        double s = 0;
        for (int j = 1; j <= n; ++j) s += mi[e(i, j)] * c[static_cast<std::size_t>(j - 1)];
        equal(at(a1, ndptb), at(a1, ndptb) + c_dputint0r(s, i));
      }
    }
  } else {
    const int kt = (ndpt % 2 == 0 ? ndpt : ndptb) / 2;
    c_dabnew::c_dacon(t.i, cplx(0.0, 0.0));
    for (int i = 1; i <= nd; ++i) {
      if (i == kt) continue;
      equal(at(x, 2 * i - 1), at(a1, 2 * i));
      equal(at(x, 2 * i), -at(a1, 2 * i - 1));
      equal(at(rel, 2 * i - 1), getdiff(at(x, 2 * i - 1), ndpt));
      equal(at(rel, 2 * i), getdiff(at(x, 2 * i), ndpt));
    }
    for (int i = 1; i <= nd; ++i) {
      if (i == kt) continue;
      equal(t, t - z(2 * i - 1) * at(rel, 2 * i - 1));
      equal(t, t - z(2 * i) * at(rel, 2 * i));
      equal(t, t - 0.5 * (at(x, 2 * i - 1) * at(rel, 2 * i) - at(x, 2 * i) * at(rel, 2 * i - 1)));
    }
    if (ndpt % 2 != 0) equal(t, -t);
    equal(at(a1, ndptb), z(ndptb) + t);
    equal(at(a1, ndpt), z(ndpt));
    for (int i = 1; i <= nd2; ++i)
      if (i != ndptb && i != ndpt) equal(at(a1, i), z(i) + at(a1, i));
  }
  c_killda(t);
  kill_c_damap(w);
  kill_c_damap(v);
  kill_c_damap(rel);
  kill_c_damap(x);
}

}  // namespace vok::c_tpsa
