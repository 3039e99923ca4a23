// Complex maps: assignment and identity, composition, inverse and integer
// powers, substitution into series and evaluation at rays.

#include "vok/complex/c_tpsa_maps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <span>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_spin_direction.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/c_dabnew_maps.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

constexpr int max_vars = 100;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

cplx constant_of(const c_taylor& t) { return getchar(t, "0"); }

// The series that replace the variables 1..nv of a series when a map is
// substituted: the map's components 1..min(n, nv), the variables themselves
// beyond. Series made here are freed by the destructor.
class substitution_list {
 public:
  substitution_list(const c_damap& m, bool drop_constants) {
    const int nvars = std::clamp(nv, 0, max_vars);
    const int nm = std::min(m.n, nvars);
    for (int i = 1; i <= nm; ++i) {
      const int h = m.v[i].i;
      if (h != 0 && !drop_constants) {
        list_[i - 1] = h;
        continue;
      }
      int& w = fresh();
      if (h == 0) {
        // The copy of an unallocated component: reported, read as zero.
        c_crap1("EQUAL 2");
      } else {
        cd::c_dacop(h, w);
        cd::c_dacsu(w, constant_of(c_taylor{w}), w);
      }
      list_[i - 1] = w;
    }
    for (int k = nm + 1; k <= nvars; ++k) {
      int& w = fresh();
      cd::c_davar(w, cplx{0.0, 0.0}, k);
      list_[k - 1] = w;
    }
    count_ = nvars;
  }
  ~substitution_list() {
    for (int k = 0; k < n_own_; ++k) cd::c_dadal1(own_[k]);
  }
  substitution_list(const substitution_list&) = delete;
  substitution_list& operator=(const substitution_list&) = delete;

  std::span<const int> handles() const { return {list_.data(), static_cast<std::size_t>(count_)}; }
  int count() const { return count_; }

 private:
  int& fresh() {
    int& w = own_[n_own_++];
    w = 0;
    cd::c_etall1(w);
    return w;
  }
  std::array<int, max_vars> list_{};
  std::array<int, max_vars> own_{};
  int n_own_ = 0;
  int count_ = 0;
};

// r := t o list, for one series; r is a series of the caller.
void substitute(const c_taylor& t, const substitution_list& list, c_taylor& r) {
  if (t.i == 0) {
    c_crap1("EQUAL 2");
    return;
  }
  const int in = t.i;
  const int out = r.i;
  cd::c_dacct(std::span<const int>(&in, 1), 1, list.handles(), list.count(), std::span<const int>(&out, 1), 1);
}

c_taylor trx(const c_taylor& t, const c_damap& m, bool drop_constants) {
  c_taylor r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_asstaylor(r);
  // A constant is the same constant after any substitution.
  if (t.i != 0 && constant_only(t)) {
    cd::c_dacop(t.i, r.i);
  } else {
    const substitution_list list(m, drop_constants);
    substitute(t, list, r);
  }
  df::c_master = l0;
  return r;
}

double sum_of_moduli(const std::array<std::array<cplx, 6>, 6>& e) {
  double s = 0.0;
  for (const auto& row : e)
    for (const cplx& x : row) s += std::abs(x);
  return s;
}

std::span<c_taylor> components(c_damap& m) { return std::span<c_taylor>(m.v).subspan(1); }

}  // namespace

// --- assignment and identity ----------------------------------------------------

void c_equalmap(c_damap& target, const c_damap& source) {
  if (!stable()) return;
  c_check_snake();
  const int k = std::min(target.n, source.n);
  for (int i = 1; i <= k; ++i) equal(target.v[i], source.v[i]);
  if (pc::use_quaternion) {
    for (int j = 0; j <= 3; ++j) equal(target.q.x[j], source.q.x[j]);
  } else {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) equal(target.s.s[i][j], source.s.s[i][j]);
  }
  target.stochastic = source.stochastic;
  target.x0 = source.x0;
  target.tpsa = source.tpsa;
}

void c_identityequalmap(c_damap& target, int i) {
  if (!stable()) return;
  if (i == 0 || i == 1) {
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) dequaldacon(target.s.s[a][b], (i == 1 && a == b) ? 1.0 : 0.0);
  }
  for (int j = 0; j <= 3; ++j) dequaldacon(target.q.x[j], 0.0);
  dequaldacon(target.q.x[0], static_cast<double>(i));
  if (i == 1) {
    for (int j = 1; j <= std::min(target.n, max_vars); ++j) equal(target.v[j], c_dputint0r(1.0, j));
  } else if (i == 0) {
    for (int j = 1; j <= std::min(target.n, max_vars); ++j) dequaldacon(target.v[j], 0.0);
  }
  target.stochastic = {};
}

void c_identityequalfactored(c_factored_lie& target, int i) {
  if (!stable()) return;
  target.n = i != 0 ? i : no;
  for (std::size_t k = 1; k < target.f.size(); ++k) {
    c_vector_field& f = target.f[k];
    for (int j = 1; j <= std::min(f.n, max_vars); ++j) dequaldacon(f.v[j], 0.0);
    for (int j = 0; j <= 3; ++j) dequaldacon(f.q.x[j], 0.0);
  }
}

void c_equalcray(c_ray& target, int i) {
  target.x = {};
  target.n = 0;
  target.x0 = {};
  target.s1 = {0.0, 1.0, 0.0, 0.0};
  target.s2 = {0.0, 0.0, 1.0, 0.0};
  target.s3 = {0.0, 0.0, 0.0, 1.0};
  tpsa::cequalqr(target.q, 0.0);
  // Only the four basis elements exist: any other i leaves the zero quaternion.
  if (i >= 0 && i <= 3) target.q.x[static_cast<std::size_t>(i)] = 1.0;
}

// --- composition ----------------------------------------------------------------

namespace {

// Exactly the variable k: one term, coefficient 1.
bool unit_variable(const c_taylor& t, int k) {
  if (t.i == 0 || term_count(t) != 1) return false;
  std::array<int, max_vars> e{};
  e[static_cast<std::size_t>(k - 1)] = 1;
  cplx c{0.0, 0.0};
  cd::c_dapek(t.i, e, c);
  return c == cplx{1.0, 0.0};
}

bool unit_components(std::span<const c_taylor> m, int n) {
  for (int k = 1; k <= n; ++k)
    if (!unit_variable(m[static_cast<std::size_t>(k - 1)], k)) return false;
  return true;
}

}  // namespace

void c_etcct(std::span<const c_taylor> ma, int na, std::span<const c_taylor> mb, int nb, std::span<c_taylor> mc) {
  if (!stable()) return;
  const int nvars = std::clamp(nv, 0, max_vars);
  na = std::clamp(na, 0, static_cast<int>(std::min({ma.size(), mc.size(), std::size_t{max_vars}})));
  nb = std::clamp(nb, 0, static_cast<int>(std::min(mb.size(), std::size_t{max_vars})));
  if (na == 0 || nvars == 0) return;
  // Every term of a composition with the identity is a product by exact
  // ones: the other side, copied, is the same result to the last bit without
  // forming the monomials of the inner map.
  if (nb <= nvars && unit_components(mb, nb)) {
    for (int k = 0; k < na; ++k) cd::c_dacop(ma[static_cast<std::size_t>(k)].i, mc[static_cast<std::size_t>(k)].i);
    return;
  }
  if (na <= nvars && unit_components(ma, na)) {
    for (int k = 0; k < na; ++k) {
      const auto u = static_cast<std::size_t>(k);
      if (k < nb)
        cd::c_dacop(mb[u].i, mc[u].i);
      else
        cd::c_davar(mc[u].i, cplx{0.0, 0.0}, k + 1);
    }
    return;
  }
  std::array<int, max_vars> a{};
  std::array<int, max_vars> c{};
  std::array<int, max_vars> iv{};
  std::array<int, max_vars> ie{};
  const int n_extra = std::max(nvars - nb, 0);
  for (int k = 1; k <= n_extra; ++k) {
    cd::c_etall1(ie[k - 1]);
    cd::c_davar(ie[k - 1], cplx{0.0, 0.0}, nb + k);
    iv[nb + k - 1] = ie[k - 1];
  }
  for (int k = 1; k <= std::min(nb, nvars); ++k) iv[k - 1] = mb[k - 1].i;
  for (int k = 0; k < na; ++k) {
    a[k] = ma[k].i;
    c[k] = mc[k].i;
  }
  const auto sz = [](int n) { return static_cast<std::size_t>(n); };
  cd::c_dacct(std::span<const int>(a.data(), sz(na)), na, std::span<const int>(iv.data(), sz(nvars)), nvars,
              std::span<const int>(c.data(), sz(na)), na);
  for (int k = 1; k <= n_extra; ++k) cd::c_dadal1(ie[k - 1]);
}

namespace {

// How one map is substituted into the spin parts of another.
struct spin_substitution {
  c_spinmatrix (*matrix)(const c_spinmatrix&, const c_damap&);
  c_quaternion (*quaternion)(const c_quaternion&, const c_damap&);
};

// Exactly 1 (or 0 when `one` is false) and nothing else.
bool exactly(const c_taylor& t, bool one) {
  const int n = term_count(t);
  if (!one) return n == 0;
  return n == 1 && constant_only(t) && constant_of(t) == cplx{1.0, 0.0};
}

bool unit_spinmatrix(const c_spinmatrix& s) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (!exactly(s.s[i][j], i == j)) return false;
  return true;
}

bool unit_quaternion(const c_quaternion& q) {
  for (int i = 0; i <= 3; ++i)
    if (!exactly(q.x[i], i == 0)) return false;
  return true;
}

// r = a b; a product with the unit is the other factor, to the last bit.
template <class S, class Unit, class Assign, class Product>
void spin_product(S& r, const S& a, const S& b, bool exact_unit, Unit unit, Assign assign, Product product) {
  if (exact_unit && unit(b))
    assign(r, a);
  else if (exact_unit && unit(a))
    assign(r, b);
  else
    assign(r, product(a, b));
}

// s1 o s2 in either form: `whole` composes the maps with their constant
// parts (TPSA form); otherwise both constant parts are set aside and s1's
// put back under add_constant_part_concat (DA form).
c_damap concat_body(const c_damap& s1, const c_damap& s2, bool whole, spin_substitution spin) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = s1.n;
  c_assmap(r);

  work_map t1(s1.n);
  work_map t2(s2.n);
  work_map t3(s1.n);
  c_equalmap(t1.m, s1);
  c_equalmap(t2.m, s2);

  if (!whole) {
    for (int i = 1; i <= t1.m.n; ++i) cd::c_dacsu(t1.m.v[i].i, constant_of(t1.m.v[i]), t1.m.v[i].i);
    for (int i = 1; i <= t2.m.n; ++i) cd::c_dacsu(t2.m.v[i].i, constant_of(t2.m.v[i]), t2.m.v[i].i);
  }

  c_etcct(components(t1.m), t1.m.n, components(t2.m), t2.m.n, components(t3.m));

  if (!whole && add_constant_part_concat) {
    for (int i = 1; i <= std::min(t1.m.n, s1.n); ++i)
      cd::c_dacad(t3.m.v[i].i, constant_of(s1.v[i]), t3.m.v[i].i);
  }

  equalspinmatrix(t1.m.s, spin.matrix(t1.m.s, t2.m));
  equalq(t1.m.q, spin.quaternion(t1.m.q, t2.m));
  const bool exact_unit = !extra_order_cut();
  spin_product(t3.m.s, t1.m.s, t2.m.s, exact_unit, unit_spinmatrix, equalspinmatrix, c_spinmatrix_spinmatrix);
  spin_product(t3.m.q, t1.m.q, t2.m.q, exact_unit, unit_quaternion, equalq, mulq);

  const auto& e1 = s1.stochastic;
  const auto& e2 = s2.stochastic;
  if (!c_similarity && (sum_of_moduli(e1) != 0.0 || sum_of_moduli(e2) != 0.0) && nd2 == 6) {
    // F: the linear matrix of s1 (constant parts do not enter). Entries
    // outside the leading block of a map of fewer than six components are 0
    // (never values left by an earlier call).
    std::array<std::array<cplx, 6>, 6> f{};
    matrixmapr(numerical::mat_view<cplx>(f[0].data(), 6, 6, 6, 1), t1.m);
    std::array<std::array<cplx, 6>, 6> fe{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        cplx s{0.0, 0.0};
        for (int k = 0; k < 6; ++k) s += f[i][k] * e2[k][j];
        fe[i][j] = s;
      }
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        cplx s{0.0, 0.0};
        for (int k = 0; k < 6; ++k) s += fe[i][k] * f[j][k];
        t3.m.stochastic[i][j] = s + e1[i][j];
      }
  }

  c_equalmap(r, t3.m);
  r.x0 = s2.x0;
  if (extra_order_cut()) c_equalmap(r, cutordermap(r, no));

  df::c_master = l0;
  return r;
}

// s with x_i replaced by x_i + sign x0(i), i = 1..n; the result's flag is
// `tpsa_form`.
c_damap shift_reference(const c_damap& s, double sign, bool tpsa_form) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = s.n;
  c_assmap(r);
  work_map t(s.n);
  work_map id(s.n);
  c_equalmap(t.m, s);
  c_identityequalmap(id.m, 1);
  for (int i = 1; i <= std::min(s.n, max_vars); ++i) {
    if (sign < 0)
      cd::c_dacsu(id.m.v[i].i, s.x0[i], id.m.v[i].i);
    else
      cd::c_dacad(id.m.v[i].i, s.x0[i], id.m.v[i].i);
  }
  c_etcct(components(t.m), t.m.n, components(id.m), id.m.n, components(t.m));
  equalspinmatrix(t.m.s, c_trxspinmatrixda(t.m.s, id.m));
  equalq(t.m.q, c_trxquaternion_tpsa(t.m.q, id.m));
  c_equalmap(r, t.m);
  r.tpsa = tpsa_form;
  df::c_master = l0;
  return r;
}

}  // namespace

c_damap c_concat(const c_damap& s1, const c_damap& s2) {
  return concat_body(s1, s2, false, {c_trxspinmatrix, c_trxquaternion});
}

c_damap c_concat_tpsa(const c_damap& s1, const c_damap& s2) {
  return concat_body(s1, s2, true, {c_trxspinmatrixda, c_trxquaternion_tpsa});
}

c_damap maketpsa(const c_damap& s) { return shift_reference(s, -1.0, true); }

c_damap makeda(const c_damap& s) { return shift_reference(s, 1.0, false); }

// --- inverse and powers -----------------------------------------------------------

void c_etinv(const c_damap& s1, c_damap& s2) {
  if (!stable()) return;
  const int nvars = std::clamp(nv, 0, max_vars);
  if (nvars == 0) return;
  c_damap w;
  c_damap u;
  w.n = nvars;
  u.n = nvars;
  alloc_c_damap(w);
  alloc_c_damap(u);
  const int n = std::min(s1.n, nvars);
  for (int i = 1; i <= n; ++i) equal(w.v[i], s1.v[i]);
  for (int i = n + 1; i <= nvars; ++i) equal(w.v[i], c_dputint0r(1.0, i));

  std::array<int, max_vars> hw{};
  std::array<int, max_vars> hu{};
  for (int i = 1; i <= nvars; ++i) {
    hw[i - 1] = w.v[i].i;
    hu[i - 1] = u.v[i].i;
  }
  const auto sz = static_cast<std::size_t>(nvars);
  cd::c_dainv(std::span<const int>(hw.data(), sz), nvars, std::span<const int>(hu.data(), sz), nvars);

  for (int i = 1; i <= n; ++i) equal(s2.v[i], u.v[i]);

  if (pc::use_quaternion) {
    equalq(s2.q, c_trxquaternion(s1.q, s2));
    equalq(s2.q, powq(s2.q, -1));
  } else {
    equalspinmatrix(s2.s, c_trxspinmatrix(s1.s, s2));
    c_inv_as(s2.s, s2.s);
  }

  kill_c_damap(w);
  kill_c_damap(u);
}

c_spinmatrix powmaps(const c_spinmatrix& s, int k) {
  c_spinmatrix r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_ass_spinmatrix(r);
  c_damap a;
  c_damap b;
  a.n = nv;
  b.n = nv;
  alloc_c_damap(a);
  alloc_c_damap(b);
  c_identityequalmap(a, 1);
  c_identityequalmap(b, 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) equal(b.s.s[i][j], s.s[i][j]);
  for (int step = 0; step < std::abs(k); ++step) c_equalmap(a, c_concat(b, a));
  if (k < 0) c_etinv(a, a);
  equalspinmatrix(r, a.s);
  if (extra_order_cut()) equalspinmatrix(r, cutorderspin(r, no));
  kill_c_damap(a);
  kill_c_damap(b);
  df::c_master = l0;
  return r;
}

c_damap powmap(const c_damap& s1, int k) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = s1.n;
  c_assmap(r);
  c_damap t;
  t.n = s1.n;
  alloc_c_damap(t);
  c_identityequalmap(t, 1);
  for (int step = 0; step < std::abs(k); ++step) c_equalmap(t, c_concat(s1, t));
  if (k < 0) c_etinv(t, t);
  c_equalmap(r, t);
  if (extra_order_cut()) c_equalmap(r, cutordermap(r, no));
  kill_c_damap(t);
  df::c_master = l0;
  return r;
}

// --- substitution and evaluation ---------------------------------------------------

c_taylor c_trxtaylor(const c_taylor& t, const c_damap& m) { return trx(t, m, true); }

c_taylor c_trxtaylor_da(const c_taylor& t, const c_damap& m) { return trx(t, m, false); }

cplx c_concat_c_ray(const c_taylor& t, const c_ray& r) {
  cplx value{0.0, 0.0};
  if (!stable()) return value;
  const int nvars = std::clamp(nv, 0, max_vars);
  // A map of constants: the point, displaced by the reference point.
  c_damap w;
  w.n = nvars;
  for (int j = 1; j <= nvars; ++j) {
    cd::c_etall1(w.v[j].i);
    cd::c_dacon(w.v[j].i, r.x[j] - r.x0[j]);
  }
  c_taylor out;
  cd::c_etall1(out.i);
  {
    const substitution_list list(w, false);
    substitute(t, list, out);
  }
  static constexpr std::array<int, max_vars> zero{};
  cd::c_dapek(out.i, zero, value);
  cd::c_dadal1(out.i);
  for (int j = 1; j <= nvars; ++j) cd::c_dadal1(w.v[j].i);
  return value;
}

std::array<cplx, 101> c_concat_vector_field_ray(const c_vector_field& f, const c_ray& r) {
  std::array<cplx, 101> values{};
  if (!stable()) return values;
  for (int i = 1; i <= std::min(f.n, max_vars); ++i) values[i] = c_concat_c_ray(f.v[i], r);
  return values;
}

c_ray c_concat_map_ray(const c_damap& m, const c_ray& r) {
  c_ray result;
  if (!stable()) return result;
  const int l0 = df::c_master;
  c_ray seen = r;
  seen.x0 = {};
  const int n = std::min(m.n, max_vars);
  if (!m.tpsa) {
    for (int i = 1; i <= n; ++i) seen.x[i] = r.x[i] - r.x0[i];
  }
  result = pc::use_quaternion ? c_quaternion_mul_cray(m.q, seen) : c_spinmatrix_mul_cray(m.s, seen);
  for (int i = 1; i <= n; ++i) result.x[i] = c_concat_c_ray(m.v[i], seen);
  df::c_master = l0;
  return result;
}

// --- orders ----------------------------------------------------------------------------

c_vector_field cutordervec(const c_vector_field& f, int k) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = f.n;
  r.nrmax = f.nrmax;
  c_ass_vector_field(r);
  c_equalvec(r, f);
  for (int i = 1; i <= std::min(r.n, max_vars); ++i) equal(r.v[i], cutorder(r.v[i], k));
  for (int j = 0; j <= 3; ++j) equal(r.q.x[j], cutorder(r.q.x[j], k));
  df::c_master = l0;
  return r;
}

}  // namespace vok::c_tpsa
