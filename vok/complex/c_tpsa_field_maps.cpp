// Vector fields carried through a change of coordinates by a map: the orbital
// part, and with it the spin part by the map's quaternion.

#include <algorithm>

#include "vok/base/definition.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

constexpr int max_vars = 100;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

// r.v(i) = (sum_j f.v(j) dN.v(i)/dx_j) o m for i up to r.n, N = m^-1;
// components missing on either side count as zero.
void carry_components(const c_vector_field& f, const c_damap& m, c_vector_field& r) {
  work_map inv(m.n);
  c_equalmap(inv.m, powmap(m, -1));
  work_taylor d;
  work_taylor p;
  work_taylor s;
  const int rows = std::min({r.n, m.n, max_vars});
  const int cols = std::min({f.n, m.n, max_vars});
  for (int i = 1; i <= std::min(r.n, max_vars); ++i) {
    dequaldacon(s.t, 0.0);
    if (i <= rows)
      for (int j = 1; j <= cols; ++j) {
        cd::c_dader(j, inv.m.v[i].i, d.t.i);
        cd::c_damul(f.v[j].i, d.t.i, p.t.i);
        cd::c_daadd(p.t.i, s.t.i, s.t.i);
      }
    equal(r.v[i], c_trxtaylor(s.t, m));
  }
}

}  // namespace

c_vector_field transform_vector_field_by_map(const c_vector_field& f, const c_damap& m) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = f.n;
  c_ass_vector_field(r);
  for (int i = 1; i <= std::min(r.n, max_vars); ++i) dequaldacon(r.v[i], 0.0);
  equalq_r(r.q, 0.0);
  carry_components(f, m, r);
  if (extra_order_cut()) c_equalvec(r, cutordervec(r, no));
  df::c_master = l0;
  return r;
}

c_vector_field map_mul_vec(const c_damap& m, const c_vector_field& f) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = f.n;
  c_ass_vector_field(r);
  work_map b(m.n);
  c_equalmap(b.m, m);
  carry_components(f, b.m, r);
  r.nrmax = f.nrmax;
  r.eps = f.eps;
  for (int j = 0; j <= 3; ++j) equal(r.q.x[j], f.q.x[j]);
  df::c_master = l0;
  return r;
}

c_vector_field map_mul_vec_q(const c_damap& m, const c_vector_field& f) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = f.n;
  c_ass_vector_field(r);
  work_field w(f.n);
  work_quaternion a;
  c_equalvec(w.f, f);
  equalq(a.q, powq(m.q, -1));
  c_equalvec(w.f, map_mul_vec(m, w.f));
  equalq_r(w.f.q, 0.0);
  c_equalvec(r, w.f);
  for (int k = 0; k <= 3; ++k) equal(w.f.q.x[k], c_bra_v_ct(w.f, a.q.x[k]));
  equalq(r.q, mulq(addq(mulq(a.q, c_trxquaternion(f.q, m)), w.f.q), m.q));
  r.nrmax = f.nrmax;
  r.eps = f.eps;
  df::c_master = l0;
  return r;
}

}  // namespace vok::c_tpsa
