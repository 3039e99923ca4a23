// Spin objects of the complex layer: quaternion, spinor and spin-matrix
// arithmetic, the linear quaternion map, and spin objects composed with maps
// or evaluated at rays.

#include "vok/complex/c_tpsa_spin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <utility>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

bool stable() { return cd::c_stable_da; }

// The spin operations cut products back at `no` only in this mode.
bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

// The constant coefficient of a series, read straight from the engine so that
// no level of the pool is touched.
cplx constant_of(const c_taylor& t) {
  static constexpr std::array<int, 100> zero{};
  cplx c{0.0, 0.0};
  cd::c_dapek(t.i, zero, c);
  return c;
}

void zero_entries(c_spinmatrix& r) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (stable()) cdequaldacon(r.s[i][j], cplx{0.0, 0.0});
}

// Copies back the truncation of r at `no`, entry by entry.
void cut_spinmatrix_at_no(c_spinmatrix& r) {
  const c_spinmatrix t = cutorderspin(r, no);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) equal(r.s[i][j], t.s[i][j]);
}

void cut_quaternion_at_no(c_quaternion& r) {
  const c_quaternion t = cutorderquaternion(r, no);
  for (int i = 0; i <= 3; ++i) equal(r.x[i], t.x[i]);
}

template <class Op>
c_quaternion quaternion_op(Op op) {
  const int l0 = df::c_master;
  c_quaternion r;
  c_ass_quaternion(r);
  for (int i = 0; i <= 3; ++i)
    if (stable()) equal(r.x[i], op(i));
  df::c_master = l0;
  return r;
}

template <class Op>
c_spinmatrix spinmatrix_entrywise(Op op) {
  if (!stable()) return c_spinmatrix{};
  const int l0 = df::c_master;
  c_spinmatrix r;
  c_ass_spinmatrix(r);
  zero_entries(r);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) equal(r.s[i][j], op(i, j));
  df::c_master = l0;
  return r;
}

}  // namespace

// --- quaternions and spinors -------------------------------------------------

c_quaternion addq(const c_quaternion& a, const c_quaternion& b) {
  return quaternion_op([&](int i) { return add(a.x[i], b.x[i]); });
}

c_quaternion subq(const c_quaternion& a, const c_quaternion& b) {
  return quaternion_op([&](int i) { return subs(a.x[i], b.x[i]); });
}

c_quaternion mulcq(cplx c, const c_quaternion& a) {
  return quaternion_op([&](int i) { return cdscmul(c, a.x[i]); });
}

void equalq(c_quaternion& q, const c_quaternion& a) {
  if (!stable()) return;
  for (int i = 0; i <= 3; ++i) equal(q.x[i], a.x[i]);
}

void equalq_r(c_quaternion& q, double r) {
  for (int i = 0; i <= 3; ++i) {
    if (!stable()) return;
    cdequaldacon(q.x[i], cplx{0.0, 0.0});
  }
  if (stable()) cdequaldacon(q.x[0], cplx{r, 0.0});
}

void c_identityequalspinor(c_spinor& s, int i) {
  if (!stable()) return;
  for (int k = 1; k <= 3; ++k) cdequaldacon(s.v[k], cplx{0.0, 0.0});
  if (i >= 1 && i <= 3) cdequaldacon(s.v[i], cplx{1.0, 0.0});
}

void equalc_cspinor_cspinor(c_spinor& s, const c_spinor& t) {
  for (int i = 1; i <= 3; ++i) equal(s.v[i], t.v[i]);
}

void equalc_spinor_c_quaternion(c_spinor& s, const c_quaternion& q) {
  for (int i = 1; i <= 3; ++i) equal(s.v[i], q.x[i]);
}

void equalc_quaternion_c_spinor(c_quaternion& q, const c_spinor& s) {
  if (stable()) cdequaldacon(q.x[0], cplx{0.0, 0.0});
  for (int i = 1; i <= 3; ++i) equal(q.x[i], s.v[i]);
}

// --- spinor algebra ----------------------------------------------------------------

namespace {

template <class Op>
c_spinor spinor_op(Op op, bool cut) {
  if (!stable()) return c_spinor{};
  const int l0 = df::c_master;
  c_spinor r;
  c_ass_spinor(r);
  for (int i = 1; i <= 3; ++i) equal(r.v[i], op(i));
  if (cut && extra_order_cut()) equalc_cspinor_cspinor(r, cutorderspinor(r, no));
  df::c_master = l0;
  return r;
}

}  // namespace

c_spinor unarysub_spinor(const c_spinor& s) {
  return spinor_op([&](int i) { return unarysub(s.v[i]); }, false);
}
c_spinor c_spinor_add_spinor(const c_spinor& s1, const c_spinor& s2) {
  return spinor_op([&](int i) { return add(s1.v[i], s2.v[i]); }, false);
}
c_spinor c_spinor_sub_spinor(const c_spinor& s1, const c_spinor& s2) {
  return spinor_op([&](int i) { return subs(s1.v[i], s2.v[i]); }, false);
}
c_spinor c_taylor_spinor(const c_taylor& t, const c_spinor& s) {
  return spinor_op([&](int i) { return mul(t, s.v[i]); }, false);
}
c_spinor c_complex_spinor(cplx z, const c_spinor& s) {
  return spinor_op([&](int i) { return cdscmul(z, s.v[i]); }, false);
}
c_spinor c_real_spinor(double r, const c_spinor& s) {
  return spinor_op([&](int i) { return dscmul(r, s.v[i]); }, false);
}

c_spinor c_spinor_spinor(const c_spinor& s1, const c_spinor& s2) {
  return spinor_op(
      [&](int i) {
        const int j = i % 3 + 1;
        const int k = j % 3 + 1;
        return subs(mul(s1.v[j], s2.v[k]), mul(s1.v[k], s2.v[j]));
      },
      true);
}

c_taylor dotc_spinor(const c_spinor& s1, const c_spinor& s2) {
  c_taylor r;
  // Nothing may be computed: handle 0, which every assignment passes over,
  // rather than a handle its caller never set.
  if (!pc::stable_da) return r;
  const int l0 = df::c_master;
  c_asstaylor(r);
  for (int i = 1; i <= 3; ++i) equal(r, add(r, mul(s1.v[i], s2.v[i])));
  df::c_master = l0;
  return r;
}

void normalise_spinor(c_spinor& s) {
  work_taylor norm;
  equal(norm.t, dotc_spinor(s, s));
  equal(norm.t, dscdiv(1.0, sqrtt(norm.t)));
  equalc_cspinor_cspinor(s, c_taylor_spinor(norm.t, s));
}

c_spinor c_spinor_cmap(const c_spinor& s, const c_damap& m) {
  return spinor_op([&](int i) { return c_trxtaylor(s.v[i], m); }, true);
}

c_spinor c_spinor_cmap_tpsa(const c_spinor& s, const c_damap& m) { return c_spinor_cmap(s, m); }

c_spinor c_concat_spinor_ray(const c_spinor& s, const c_ray& r) {
  if (!stable()) return c_spinor{};
  const int l0 = df::c_master;
  c_spinor res;
  c_ass_spinor(res);
  for (int i = 1; i <= 3; ++i) {
    const cplx c = c_concat_c_ray(s.v[i], r);
    cdequaldacon(res.v[i], c);
  }
  df::c_master = l0;
  return res;
}

// --- spin matrices -----------------------------------------------------------

c_spinmatrix c_spinmatrix_spinmatrix(const c_spinmatrix& a, const c_spinmatrix& b) {
  if (!stable()) return c_spinmatrix{};
  const int l0 = df::c_master;
  c_spinmatrix r;
  c_ass_spinmatrix(r);
  zero_entries(r);
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k)
      for (int j = 1; j <= 3; ++j) equal(r.s[i][j], add(mul(a.s[i][k], b.s[k][j]), r.s[i][j]));
  if (extra_order_cut()) cut_spinmatrix_at_no(r);
  df::c_master = l0;
  return r;
}

c_spinmatrix c_spinmatrix_add_spinmatrix(const c_spinmatrix& a, const c_spinmatrix& b) {
  return spinmatrix_entrywise([&](int i, int j) { return add(a.s[i][j], b.s[i][j]); });
}

c_spinmatrix c_complex_spinmatrix(cplx c, const c_spinmatrix& a) {
  return spinmatrix_entrywise([&](int i, int j) { return cdscmul(c, a.s[i][j]); });
}

void equalspinmatrix(c_spinmatrix& s, const c_spinmatrix& a) {
  if (!stable()) return;
  c_check_snake();
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) equal(s.s[i][j], a.s[i][j]);
}

void c_identityequalspin(c_spinmatrix& s, int i) {
  if (!stable()) return;
  if (i != 0 && i != 1) return;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      if (!stable()) return;
      const double d = (i == 1 && r == c) ? 1.0 : 0.0;
      cdequaldacon(s.s[r][c], cplx{d, 0.0});
    }
}

c_spinor c_spinmatrix_spinor(const c_spinmatrix& m, const c_spinor& v) {
  if (!stable()) return c_spinor{};
  const int l0 = df::c_master;
  c_spinor r;
  c_ass_spinor(r);
  for (int i = 1; i <= 3; ++i) dequaldacon(r.v[i], 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) equal(r.v[i], add(mul(m.s[i][j], v.v[j]), r.v[i]));
  if (extra_order_cut()) equalc_cspinor_cspinor(r, cutorderspinor(r, no));
  df::c_master = l0;
  return r;
}

c_spinmatrix c_spinmatrix_sub_spinmatrix(const c_spinmatrix& a, const c_spinmatrix& b) {
  return spinmatrix_entrywise([&](int i, int j) { return subs(a.s[i][j], b.s[i][j]); });
}

c_damap c_transpose(const c_damap& m) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = m.n;
  c_assmap(r);
  // The matrix holds 10 x 10 entries and the map's rows stop at nd2: a larger
  // map would give a transpose with rows or columns silently missing.
  if (m.n > 10 || m.n > nd2) {
    sim_utils::out_io(sim_utils::s_error, "c_transpose",
                      "map of " + std::to_string(m.n) + " components: at most min(10, nd2) = " +
                          std::to_string(std::min(10, nd2)) + "; zero result");
    df::c_master = l0;
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return r;
  }
  {
    work_map w;
    c_equalmap(w.m, getordermap(m, 1));
    std::array<std::array<cplx, 10>, 10> f2t{};
    if (stable()) {
      matrixmapr(numerical::mat_view<cplx>(f2t[0].data(), std::min(w.m.n, 10), std::min(w.m.n, 10), 10, 1), w.m);
      for (int i = 0; i < 10; ++i)
        for (int j = i + 1; j < 10; ++j) std::swap(f2t[i][j], f2t[j][i]);
    }
    if (stable()) mapmatrixr(r, numerical::mat_view<const cplx>(f2t[0].data(), 10, 10, 10, 1));
  }
  df::c_master = l0;
  return r;
}

void orthogonalise_spin_matrix(c_spinmatrix& s) {
  // Without the dot product the second row has nothing to be corrected by.
  if (!pc::stable_da) return;
  work_taylor norm;
  work_spinor n1;
  work_spinor n2;
  work_spinor n3;
  for (int i = 1; i <= 3; ++i) {
    equal(n1.s.v[i], s.s[1][i]);
    equal(n2.s.v[i], s.s[2][i]);
  }
  normalise_spinor(n1.s);
  equal(norm.t, unarysub(dotc_spinor(n1.s, n2.s)));
  equalc_cspinor_cspinor(n2.s, c_spinor_add_spinor(n2.s, c_taylor_spinor(norm.t, n1.s)));
  normalise_spinor(n2.s);
  equalc_cspinor_cspinor(n3.s, c_spinor_spinor(n1.s, n2.s));
  normalise_spinor(n3.s);
  for (int i = 1; i <= 3; ++i) {
    equal(s.s[1][i], n1.s.v[i]);
    equal(s.s[2][i], n2.s.v[i]);
    equal(s.s[3][i], n3.s.v[i]);
  }
}

// --- linear quaternion maps --------------------------------------------------

void equalql_i(q_linear& a, int i) {
  for (auto& row : a.q) row.fill(cplx{0.0, 0.0});
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 6; ++c) a.mat[r][c] = (r == c) ? cplx{1.0, 0.0} : cplx{0.0, 0.0};
  // Only 0..3 name a quaternion component; any other index leaves q zero.
  if (i >= 0 && i <= 3) a.q[i][0] = cplx{1.0, 0.0};
}

void equalql_r(q_linear& a, double r) {
  for (auto& row : a.q) row.fill(cplx{0.0, 0.0});
  a.q[0][0] = cplx{r, 0.0};
}

void equalql_q(q_linear& a, const c_quaternion& s) {
  for (auto& row : a.q) row.fill(cplx{0.0, 0.0});
  const int jmax = nd2 < 6 ? nd2 : 6;
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= jmax; ++j) a.q[k][j] = j == 0 ? getchar(s.x[k], "0") : getintmat(s.x[k], j);
}

void equalql_cmap(q_linear& a, const c_damap& m) {
  if (stable()) {
    c_check_snake();
    const int n = m.n < 6 ? m.n : 6;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) a.mat[i][j] = getintmat(m.v[i], j);
  }
  equalql_q(a, m.q);
}

void equalql_ql(q_linear& a, const q_linear& b) {
  a.mat = b.mat;
  a.q = b.q;
}

q_linear mul_ql_cm(const q_linear& a, const c_mat6& c) {
  q_linear r = a;
  for (int k = 0; k <= 3; ++k)
    for (int l = 1; l <= 6; ++l) {
      cplx s{0.0, 0.0};
      for (int j = 1; j <= 6; ++j) s += a.q[k][j] * c[j - 1][l - 1];
      r.q[k][l] = s;
    }
  return r;
}

// --- spin objects composed with maps, evaluated at rays ----------------------

namespace {

// Every entry with m substituted: `whole` keeps m's constant parts.
c_spinmatrix trx_spinmatrix(const c_spinmatrix& s, const c_damap& m, bool whole) {
  if (!stable()) return c_spinmatrix{};
  const int l0 = df::c_master;
  c_spinmatrix r;
  c_ass_spinmatrix(r);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      equal(r.s[i][j], whole ? c_trxtaylor_da(s.s[i][j], m) : c_trxtaylor(s.s[i][j], m));
  if (extra_order_cut()) cut_spinmatrix_at_no(r);
  df::c_master = l0;
  return r;
}

c_quaternion trx_quaternion(const c_quaternion& q, const c_damap& m, bool whole) {
  if (!stable()) return c_quaternion{};
  const int l0 = df::c_master;
  c_quaternion r;
  c_ass_quaternion(r);
  for (int i = 0; i <= 3; ++i) equal(r.x[i], whole ? c_trxtaylor_da(q.x[i], m) : c_trxtaylor(q.x[i], m));
  if (extra_order_cut()) cut_quaternion_at_no(r);
  df::c_master = l0;
  return r;
}

}  // namespace

c_spinmatrix c_trxspinmatrix(const c_spinmatrix& s, const c_damap& m) { return trx_spinmatrix(s, m, false); }
c_quaternion c_trxquaternion(const c_quaternion& q, const c_damap& m) { return trx_quaternion(q, m, false); }
c_spinmatrix c_trxspinmatrixda(const c_spinmatrix& s, const c_damap& m) { return trx_spinmatrix(s, m, true); }
c_quaternion c_trxquaternion_tpsa(const c_quaternion& q, const c_damap& m) { return trx_quaternion(q, m, true); }

void c_norm_spin(const c_spinmatrix& s, int& k, double* value) {
  k = -1;
  double a = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a += std::abs(constant_of(s.s[i][j]));
  if (a == 0.0) k = 0;
  double v = a;
  // A NaN sum is no identity.
  if (std::abs(a - 3.0) <= 1e-7) {
    double b = 0.0;
    for (int i = 1; i <= 3; ++i) b += std::abs(constant_of(s.s[i][i]));
    if (std::abs(b - 3.0) <= 1e-7) {
      k = 1;
      v = std::abs(b - 3.0);
    } else {
      v = b;
    }
  }
  if (value != nullptr) *value = v;
}

void quaternion_to_matrix_in_c_damap(c_damap& m) {
  work_quaternion S;
  work_quaternion SF;
  c_quaternion& s = S.q;
  c_quaternion& sf = SF.q;
  for (int i = 1; i <= 3; ++i) {
    equalq_r(s, 0.0);
    dequaldacon(s.x[i], 1.0);
    equalq(sf, mulq(mulq(m.q, s), powq(m.q, -1)));
    for (int j = 1; j <= 3; ++j) equal(m.s.s[j][i], sf.x[j]);
  }
}

c_spinmatrix c_concat_spinmatrix_ray(const c_spinmatrix& s, const c_ray& r) {
  if (!stable()) return c_spinmatrix{};
  const int l0 = df::c_master;
  c_spinmatrix res;
  c_ass_spinmatrix(res);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const cplx c = c_concat_c_ray(s.s[i][j], r);
      cdequaldacon(res.s[i][j], c);
    }
  df::c_master = l0;
  return res;
}

c_quaternion c_concat_quaternion_ray(const c_quaternion& q, const c_ray& r) {
  if (!stable()) return c_quaternion{};
  const int l0 = df::c_master;
  c_quaternion res;
  c_ass_quaternion(res);
  for (int i = 0; i <= 3; ++i) {
    const cplx c = c_concat_c_ray(q.x[i], r);
    cdequaldacon(res.x[i], c);
  }
  df::c_master = l0;
  return res;
}

c_ray c_spinmatrix_mul_cray(const c_spinmatrix& s, const c_ray& r) {
  const int l0 = df::c_master;
  c_ray t = r;
  for (auto* d : {&t.s1, &t.s2, &t.s3}) d->fill(cplx{0.0, 0.0});
  if (!stable()) return t;

  c_spinmatrix w;
  alloc_c_spinmatrix(w);
  equalspinmatrix(w, s);
  equalspinmatrix(w, c_concat_spinmatrix_ray(w, r));

  const std::array<const std::array<cplx, 4>*, 3> from{&r.s1, &r.s2, &r.s3};
  const std::array<std::array<cplx, 4>*, 3> to{&t.s1, &t.s2, &t.s3};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const cplx mij = constant_of(w.s[i][j]);
      for (int k = 0; k < 3; ++k) (*to[k])[i] = mij * (*from[k])[j] + (*to[k])[i];
    }

  kill_c_spinmatrix(w);
  df::c_master = l0;
  return t;
}

c_ray c_quaternion_mul_cray(const c_quaternion& q, const c_ray& r) {
  const int l0 = df::c_master;
  c_ray t = r;
  // Nothing meaningful can be computed: a zero quaternion and zero directions
  // rather than stale values.
  if (!stable()) {
    t.q = tpsa::complex_quaternion{};
    for (auto* d : {&t.s1, &t.s2, &t.s3}) d->fill(cplx{0.0, 0.0});
    return t;
  }

  c_quaternion u;
  alloc_c_quaternion(u);
  equalq(u, q);

  tpsa::complex_quaternion c;
  {
    const c_quaternion v = c_concat_quaternion_ray(u, r);
    for (int i = 0; i <= 3; ++i) c.x[i] = constant_of(v.x[i]);
    c_check_snake();  // hands v back to the pool
  }
  t.q = c;

  const tpsa::complex_quaternion cinv = tpsa::cpowq(c, -1);
  const std::array<const std::array<cplx, 4>*, 3> from{&r.s1, &r.s2, &r.s3};
  const std::array<std::array<cplx, 4>*, 3> to{&t.s1, &t.s2, &t.s3};
  for (int k = 0; k < 3; ++k) {
    tpsa::complex_quaternion p;
    p.x = {cplx{0.0, 0.0}, (*from[k])[1], (*from[k])[2], (*from[k])[3]};
    p = tpsa::cmulq(tpsa::cmulq(c, p), cinv);
    for (int i = 1; i <= 3; ++i) (*to[k])[i] = p.x[i];
  }

  kill_c_quaternion(u);
  df::c_master = l0;
  return t;
}

}  // namespace vok::c_tpsa
