// Orders of spin objects and maps: truncation above an order and the
// homogeneous part of one order, entry by entry.

#include <cstdlib>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

bool stable() { return cd::c_stable_da; }

// Orders 0..k-1 of a; the order-k part of a (the series routines).
c_taylor truncated(const c_taylor& a, int k) { return cutorder(a, k); }
c_taylor order_part(const c_taylor& a, int k) { return getorder(a, k); }

template <class F>
c_spinmatrix each_entry(const c_spinmatrix& s, F f) {
  if (!stable()) return c_spinmatrix{};
  const int l0 = df::c_master;
  c_spinmatrix r;
  c_ass_spinmatrix(r);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) equal(r.s[i][j], f(s.s[i][j]));
  df::c_master = l0;
  return r;
}

template <class F>
c_quaternion each_entry(const c_quaternion& q, F f) {
  if (!stable()) return c_quaternion{};
  const int l0 = df::c_master;
  c_quaternion r;
  c_ass_quaternion(r);
  for (int i = 0; i <= 3; ++i) equal(r.x[i], f(q.x[i]));
  df::c_master = l0;
  return r;
}

// The map with every component and the live spin part through `part`; the
// spin part one order lower for k < 0.
template <class Part>
c_damap map_orders(const c_damap& m, int k, Part part) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  const int kk = std::abs(k);
  const int ks = k >= 0 ? kk : kk - 1;
  r.n = m.n;
  c_assmap(r);
  c_equalmap(r, m);
  for (int i = 1; i <= r.n; ++i) equal(r.v[i], part(r.v[i], kk));
  if (pc::use_quaternion)
    equalq(r.q, each_entry(r.q, [&](const c_taylor& t) { return part(t, ks); }));
  else
    equalspinmatrix(r.s, each_entry(r.s, [&](const c_taylor& t) { return part(t, ks); }));
  df::c_master = l0;
  return r;
}

}  // namespace

// --- spin objects -------------------------------------------------------------------

c_spinmatrix cutorderspin(const c_spinmatrix& s, int k) {
  return each_entry(s, [&](const c_taylor& t) { return truncated(t, k); });
}

c_quaternion cutorderquaternion(const c_quaternion& q, int k) {
  return each_entry(q, [&](const c_taylor& t) { return truncated(t, k); });
}

c_spinor cutorderspinor(const c_spinor& s, int k) {
  if (!stable()) return c_spinor{};
  const int l0 = df::c_master;
  c_spinor r;
  c_ass_spinor(r);
  for (int i = 1; i <= 3; ++i) equal(r.v[i], truncated(s.v[i], k));
  df::c_master = l0;
  return r;
}

c_spinmatrix getorderspinmatrix(const c_spinmatrix& s, int k) {
  return each_entry(s, [&](const c_taylor& t) { return order_part(t, k); });
}

c_quaternion getorderquaternion(const c_quaternion& q, int k) {
  return each_entry(q, [&](const c_taylor& t) { return order_part(t, k); });
}

// --- maps ------------------------------------------------------------------------------

c_damap cutordermap(const c_damap& m, int k) { return map_orders(m, k, truncated); }

c_damap getordermap(const c_damap& m, int k) { return map_orders(m, k, order_part); }

}  // namespace vok::c_tpsa
