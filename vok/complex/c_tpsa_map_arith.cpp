// Linear arithmetic of maps and vector fields, and the conversions between
// maps and plain arrays and matrices.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

bool stable() { return cd::c_stable_da; }

// Component i of b, or none when b has fewer components in use: a missing
// component counts as zero.
int component_or_none(const c_damap& b, int i) { return i <= b.n ? b.v[i].i : 0; }
int component_or_none(const c_vector_field& b, int i) { return i <= b.n ? b.v[i].i : 0; }

// t = a(i) + sign b(i), b(i) absent counting as zero.
template <class M>
void combine(const M& a, const M& b, int i, double sign, c_taylor& t) {
  const int bi = component_or_none(b, i);
  if (bi == 0) {
    cd::c_dacop(a.v[i].i, t.i);
  } else if (sign > 0) {
    cd::c_daadd(a.v[i].i, bi, t.i);
  } else {
    cd::c_dasub(a.v[i].i, bi, t.i);
  }
}

template <class M>
void sum_components(const M& a, const M& b, double sign, M& r) {
  work_taylor t;
  for (int i = 1; i <= r.n; ++i) {
    combine(a, b, i, sign, t.t);
    equal(r.v[i], t.t);
  }
}

c_damap map_sum(const c_damap& a, const c_damap& b, double sign) {
  c_damap r;
  const int l0 = df::c_master;
  r.n = a.n;
  c_assmap(r);
  sum_components(a, b, sign, r);
  if (sign > 0)
    equalspinmatrix(r.s, c_spinmatrix_add_spinmatrix(a.s, b.s));
  else
    equalspinmatrix(r.s, c_spinmatrix_sub_spinmatrix(a.s, b.s));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      r.stochastic[i][j] = sign > 0 ? a.stochastic[i][j] + b.stochastic[i][j] : a.stochastic[i][j] - b.stochastic[i][j];
  df::c_master = l0;
  return r;
}

c_vector_field field_sum(const c_vector_field& a, const c_vector_field& b, double sign) {
  c_vector_field r;
  const int l0 = df::c_master;
  r.n = a.n;
  c_ass_vector_field(r);
  sum_components(a, b, sign, r);
  equalq(r.q, sign > 0 ? addq(a.q, b.q) : subq(a.q, b.q));
  r.nrmax = std::max(a.nrmax, b.nrmax);
  r.eps = std::min(a.eps, b.eps);
  df::c_master = l0;
  return r;
}

// t = m(i) + k x_i (x_i zero above nv).
void shifted_component(const c_damap& m, int i, int k, c_taylor& t) {
  equal(t, add(m.v[i], cdscmul(cplx{static_cast<double>(k), 0.0}, c_dputint0r(1.0, i))));
}

// The saved exponent array of the matrix conversions: variable j alone.
struct linear_exponents {
  std::array<int, 100> e{};
  cplx peek(const c_taylor& t, int j) {
    cplx c{0.0, 0.0};
    e[j - 1] = 1;
    cd::c_dapek(t.i, e, c);
    e[j - 1] = 0;
    return c;
  }
  void poke(const c_taylor& t, int j, cplx c) {
    e[j - 1] = 1;
    cd::c_dapok(t.i, e, c);
    e[j - 1] = 0;
  }
};

cplx constant_part(const c_taylor& t) {
  static constexpr std::array<int, 100> zero{};
  cplx c{0.0, 0.0};
  cd::c_dapek(t.i, zero, c);
  return c;
}

// The array assignments start a statement as the other assignments do.
bool array_assignment_start(const c_damap& m) {
  if (!stable()) return false;
  c_check_snake();
  if (m.n >= 1 && m.v[1].i == 0) c_crap1("EQUAL 1 in tpsa");
  return true;
}

// f(i) for the components 1..min(size, n), after the assignment's start.
template <class F>
void for_each_entry(const c_damap& m, std::size_t size, F f) {
  if (!array_assignment_start(m)) return;
  const int k = std::min(static_cast<int>(std::min<std::size_t>(size, 100)), m.n);
  for (int i = 1; i <= k; ++i) f(i);
}

template <class T, class Convert>
void read_linear_part(numerical::mat_view<T> a, const c_damap& m, Convert convert) {
  if (!stable()) return;
  c_check_snake();
  linear_exponents x;
  const int rows = std::min(a.rows(), m.n);
  const int cols = std::min({a.cols(), m.n, 100});
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) a(i, j) = convert(x.peek(m.v[i], j));
}

template <class T>
void linear_map_of(c_damap& m, numerical::mat_view<const T> a) {
  if (!stable()) return;
  for (int i = 1; i <= m.n; ++i) dequaldacon(m.v[i], 0.0);
  linear_exponents x;
  const int rows = std::min(m.n, a.rows());
  const int cols = std::min({m.n, a.cols(), 100});
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) x.poke(m.v[i], j, cplx(a(i, j)));
}

}  // namespace

// --- map and field arithmetic ----------------------------------------------------------

c_damap c_add_map(const c_damap& a, const c_damap& b) { return map_sum(a, b, 1.0); }
c_damap c_sub_map(const c_damap& a, const c_damap& b) { return map_sum(a, b, -1.0); }

c_damap c_1_map(const c_damap& m, int k) {
  c_damap r;
  const int l0 = df::c_master;
  r.n = m.n;
  work_taylor t;
  c_assmap(r);
  c_equalmap(r, m);
  for (int i = 1; i <= r.n; ++i) {
    shifted_component(m, i, k, t.t);
    equal(r.v[i], t.t);
  }
  int flag = 0;
  c_full_norm_spin(m.s, flag);
  if (flag != 0)
    for (int i = 1; i <= 3; ++i) cd::c_dacad(r.s.s[i][i].i, cplx{static_cast<double>(k), 0.0}, r.s.s[i][i].i);
  df::c_master = l0;
  return r;
}

c_damap real_mul_map(double r, const c_damap& m) {
  c_damap res;
  if (!stable()) return res;
  const int l0 = df::c_master;
  res.n = m.n;
  c_assmap(res);
  for (int i = 1; i <= res.n; ++i) equal(res.v[i], dscmul(r, m.v[i]));
  equalspinmatrix(res.s, c_complex_spinmatrix(cplx{r, 0.0}, m.s));
  df::c_master = l0;
  return res;
}

c_vector_field c_add_vf(const c_vector_field& a, const c_vector_field& b) { return field_sum(a, b, 1.0); }
c_vector_field c_sub_vf(const c_vector_field& a, const c_vector_field& b) { return field_sum(a, b, -1.0); }

c_vector_field c_1_vf_q(const c_damap& m, int k) {
  c_vector_field f;
  const int l0 = df::c_master;
  f.n = m.n;
  work_taylor t;
  c_ass_vector_field(f);
  for (int i = 1; i <= f.n; ++i) {
    shifted_component(m, i, -k, t.t);
    equal(f.v[i], t.t);
  }
  int flag = 0;
  double norm = 0.0;
  c_full_norm_quaternion(m.q, flag, norm);
  if (flag != 0) {
    for (int j = 1; j <= 3; ++j) equal(f.q.x[j], m.q.x[j]);
    dequaldacon(f.q.x[0], 0.0);
  }
  df::c_master = l0;
  return f;
}

c_vector_field real_mul_vec(double r, const c_vector_field& f) {
  c_vector_field res;
  if (!stable()) return res;
  const int l0 = df::c_master;
  res.n = f.n;
  c_ass_vector_field(res);
  for (int i = 1; i <= res.n; ++i) equal(res.v[i], dscmul(r, f.v[i]));
  for (int j = 0; j <= 3; ++j) equal(res.q.x[j], dscmul(r, f.q.x[j]));
  res.nrmax = f.nrmax;
  res.eps = f.eps;
  df::c_master = l0;
  return res;
}

c_vector_field unarysub_vec(const c_vector_field& f) {
  c_vector_field res;
  if (!stable()) return res;
  const int l0 = df::c_master;
  res.n = f.n;
  c_ass_vector_field(res);
  for (int i = 1; i <= res.n; ++i) equal(res.v[i], unarysub(f.v[i]));
  if (pc::use_quaternion) equalq(res.q, unarysub_q(f.q));
  res.nrmax = f.nrmax;
  res.eps = f.eps;
  df::c_master = l0;
  return res;
}

// --- conversions -------------------------------------------------------------------------

void equal_map_real8(c_damap& m, std::span<const double> r) {
  for_each_entry(m, r.size(), [&](int i) { dequaldacon(m.v[i], r[i - 1]); });
}

void equal_map_complex8(c_damap& m, std::span<const cplx> c) {
  for_each_entry(m, c.size(), [&](int i) { cdequaldacon(m.v[i], c[i - 1]); });
}

void equal_real8_map(std::span<double> r, const c_damap& m) {
  for_each_entry(m, r.size(), [&](int i) { r[i - 1] = constant_part(m.v[i]).real(); });
}

void equal_complex8_map(std::span<cplx> c, const c_damap& m) {
  for_each_entry(m, c.size(), [&](int i) { c[i - 1] = constant_part(m.v[i]); });
}

void matrixmapr(numerical::mat_view<cplx> a, const c_damap& m) {
  read_linear_part(a, m, [](cplx c) { return c; });
}

void r_matrixmapr(numerical::mat_view<double> a, const c_damap& m) {
  read_linear_part(a, m, [](cplx c) { return c.real(); });
}

void mapmatrixr(c_damap& m, numerical::mat_view<const cplx> a) { linear_map_of(m, a); }
void r_mapmatrixr(c_damap& m, numerical::mat_view<const double> a) { linear_map_of(m, a); }

cplx c_logc(cplx z) {
  if (!stable()) return cplx{0.0, 0.0};
  const long double re = z.real();
  const long double im = z.imag();
  const double modulus = static_cast<double>(std::sqrt(re * re + im * im));
  return cplx{std::log(modulus), std::atan2(z.imag(), z.real())};
}

}  // namespace vok::c_tpsa
