// Complex series handles and the composite records built on them: allocation
// and release, node arrays and the evaluation tree of one series.

#include <algorithm>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/c_dabnew_maps.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::c_tpsa {

namespace pc = vok::precision_constants;
namespace cdb = vok::c_dabnew;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

std::size_t first_k(std::size_t size, std::optional<int> k) {
  return k ? std::min(size, ux(std::max(*k, 0))) : size;
}

void alloc_spin_parts(c_spinmatrix& s, c_quaternion& q) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) c_allocda(s.s[ux(i)][ux(j)]);
  for (c_taylor& x : q.x) c_allocda(x);
}

void alloc_field(c_vector_field& f) {
  f.nrmax = tpsalie::nrmax;
  f.eps = 1e-9;
  if (f.n == 0) f.n = nd2;
  for (int i = 1; i <= f.n; ++i) c_allocda(f.v[ux(i)]);
  alloc_c_quaternion(f.q);
  for (int i = f.n + 1; i <= 100; ++i) f.v[ux(i)].i = 0;
}

// Series a factor still holds, whatever its count says now.
void release_held(c_vector_field& f) {
  for (c_taylor& s : f.v)
    if (s.i != 0) c_killda(s);
  for (c_taylor& s : f.q.x)
    if (s.i != 0) c_killda(s);
  f.n = 0;
}

void reset_tables(c_normal_form& nf) {
  nf.nres = 0;
  for (auto& row : nf.resonances) row.fill(0);
  nf.spin_resonances.fill(0);
  nf.tune.fill(0.0);
  nf.damping.fill(0.0);
  nf.spin_tune = 0.0;
  nf.positive_tunes = true;
  nf.generators.dir = -1;
  nf.kernel.dir = 1;
  for (auto& row : nf.sigma_a) row.fill(0.0);
  for (auto& row : nf.sigma_b) row.fill(0.0);
}

// The six maps of a normal form, in record order.
template <class F>
void each_map(c_normal_form& nf, F f) {
  for (c_damap* m : {&nf.fix_transform, &nf.linear_transform, &nf.nonlinear_transform, &nf.normal_map,
                     &nf.spin_transform, &nf.total_transform, &nf.normalising_map})
    f(*m);
}

}  // namespace

void c_allocda(c_taylor& s) {
  if (pc::c_last_tpsa == 0) put({" No TPSA package ever initialized c_allocda "});
  cdb::c_etall1(s.i);
}

void c_killda(c_taylor& s) { cdb::c_dadal1(s.i); }

void c_allocdas(std::span<c_taylor> a, std::optional<int> k) {
  const std::size_t n = first_k(a.size(), k);
  for (std::size_t j = 0; j < n; ++j) c_allocda(a[j]);
}

void c_killdas(std::span<c_taylor> a, std::optional<int> k) {
  const std::size_t n = first_k(a.size(), k);
  for (std::size_t j = 0; j < n; ++j) c_killda(a[j]);
}

void c_a_opt(c_taylor& s1, c_taylor& s2, c_taylor* s3, c_taylor* s4, c_taylor* s5, c_taylor* s6, c_taylor* s7,
             c_taylor* s8, c_taylor* s9, c_taylor* s10) {
  c_allocda(s1);
  c_allocda(s2);
  for (c_taylor* s : {s3, s4, s5, s6, s7, s8, s9, s10})
    if (s) c_allocda(*s);
}

void k_opt(c_taylor& s1, c_taylor& s2, c_taylor* s3, c_taylor* s4, c_taylor* s5, c_taylor* s6, c_taylor* s7,
           c_taylor* s8, c_taylor* s9, c_taylor* s10) {
  c_killda(s1);
  c_killda(s2);
  for (c_taylor* s : {s3, s4, s5, s6, s7, s8, s9, s10})
    if (s) c_killda(*s);
}

void alloc_c_damap(c_damap& m) {
  if (m.n == 0) m.n = nd2;
  for (int i = 1; i <= m.n; ++i) c_allocda(m.v[ux(i)]);
  alloc_spin_parts(m.s, m.q);
  if (cdb::c_stable_da) {
    for (const c_taylor& x : m.q.x) cdb::c_dacon(x.i, 0.0);
    cdb::c_dacon(m.q.x[0].i, 1.0);
  }
  for (int i = m.n + 1; i <= 100; ++i) m.v[ux(i)].i = 0;
  for (auto& row : m.stochastic) row.fill(0.0);
  m.x0.fill(0.0);
  m.tpsa = pc::use_tpsa;
}

void kill_c_damap(c_damap& m) {
  for (int i = 1; i <= m.n; ++i) c_killda(m.v[ux(i)]);
  kill_c_spinmatrix(m.s);
  kill_c_quaternion(m.q);
  m.n = 0;
  for (auto& row : m.stochastic) row.fill(0.0);
}

void a_opt_c_damap(c_damap& m1, c_damap& m2, c_damap* m3, c_damap* m4, c_damap* m5, c_damap* m6, c_damap* m7,
                   c_damap* m8, c_damap* m9, c_damap* m10) {
  alloc_c_damap(m1);
  alloc_c_damap(m2);
  for (c_damap* m : {m3, m4, m5, m6, m7, m8, m9, m10})
    if (m) alloc_c_damap(*m);
}

void k_opt_c_damap(c_damap& m1, c_damap& m2, c_damap* m3, c_damap* m4, c_damap* m5, c_damap* m6, c_damap* m7,
                   c_damap* m8, c_damap* m9, c_damap* m10) {
  kill_c_damap(m1);
  kill_c_damap(m2);
  for (c_damap* m : {m3, m4, m5, m6, m7, m8, m9, m10})
    if (m) kill_c_damap(*m);
}

void alloc_c_vector_field(c_vector_field& f) { alloc_field(f); }

void kill_c_vector_field(c_vector_field& f) {
  for (int i = 1; i <= f.n; ++i) c_killda(f.v[ux(i)]);
  kill_c_quaternion(f.q);
  f.n = 0;
}

void alloc_c_factored_lie(c_factored_lie& l, std::optional<int> n) {
  l.n = n.value_or(no);
  // A factor array from an earlier allocation still holds series: given back
  // before the array goes, or they would be lost to the engine.
  for (std::size_t i = 1; i < l.f.size(); ++i) release_held(l.f[i]);
  l.f.assign(ux(std::max(l.n, 0)) + 1, c_vector_field{});
  for (int i = 1; i <= l.n; ++i) alloc_field(l.f[ux(i)]);
}

void kill_c_factored_lie(c_factored_lie& l) {
  for (int i = 1; i <= l.n && ux(i) < l.f.size(); ++i) kill_c_vector_field(l.f[ux(i)]);
  l.n = 0;
  l.f.clear();
}

void alloc_c_normal_form(c_normal_form& nf) {
  alloc_c_factored_lie(nf.generators);
  alloc_c_factored_lie(nf.kernel);
  each_map(nf, [](c_damap& m) { alloc_c_damap(m); });
  c_identityequalmap(nf.spin_transform, 1);
  reset_tables(nf);
}

void kill_c_normal_form(c_normal_form& nf) {
  kill_c_factored_lie(nf.generators);
  kill_c_factored_lie(nf.kernel);
  each_map(nf, [](c_damap& m) { kill_c_damap(m); });
  reset_tables(nf);
}

void alloc_c_spinor(c_spinor& s) {
  for (int i = 1; i <= 3; ++i) c_allocda(s.v[ux(i)]);
}

void kill_c_spinor(c_spinor& s) {
  for (int i = 1; i <= 3; ++i) c_killda(s.v[ux(i)]);
}

void alloc_c_spinmatrix(c_spinmatrix& s) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) c_allocda(s.s[ux(i)][ux(j)]);
}

void kill_c_spinmatrix(c_spinmatrix& s) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) c_killda(s.s[ux(i)][ux(j)]);
}

void alloc_c_quaternion(c_quaternion& q) {
  for (c_taylor& x : q.x) c_allocda(x);
}

void kill_c_quaternion(c_quaternion& q) {
  for (c_taylor& x : q.x) c_killda(x);
}

void alloc_c_yu_w(c_yu_w& w) {
  if (w.n == 0) w.n = (no - 1) / 2;
  const int rows = std::max(nd2t, 0);
  const int cols = std::max(w.n + 1, 0);
  w.w.assign(ux(rows) + 1, std::vector<c_taylor>(ux(cols)));
  for (int i = 1; i <= rows; ++i)
    for (c_taylor& s : w.w[ux(i)]) c_allocda(s);
}

void kill_c_yu_w(c_yu_w& w) {
  for (std::size_t i = 1; i < w.w.size(); ++i)
    for (c_taylor& s : w.w[i]) c_killda(s);
  w.n = 0;
  w.w.clear();
}

void c_maketree(const c_taylor& s, c_taylor& t) {
  if (!cdb::c_stable_da) return;
  const std::array<int, 1> src = {s.i};
  const std::array<int, 1> dst = {t.i};
  cdb::c_mtree(src, 1, dst, 1);
}

void alloc_node_array(c_node_array& a, int n, int m) {
  a.clear();
  a.resize(ux(std::max(n, 0)) + 1);
  for (std::size_t i = 1; i < a.size(); ++i) {
    c_node& x = a[i];
    x.k = std::make_unique<int>(0);
    x.f = std::make_unique<c_vector_field>();
    x.m = std::make_unique<c_damap>();
    x.r1 = std::make_unique<double>(0.0);
    x.r2 = std::make_unique<double>(1e38);
    x.r3 = std::make_unique<double>();
    x.c.assign(ux(std::max(m, 0)) + 1, cplx{});
  }
}

void alloc_node_array_tpsa(c_node_array& a) {
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i].f) alloc_c_vector_field(*a[i].f);
    if (a[i].m) alloc_c_damap(*a[i].m);
  }
}

void kill_node_array_tpsa(c_node_array& a) {
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i].f) kill_c_vector_field(*a[i].f);
    if (a[i].m) kill_c_damap(*a[i].m);
  }
}

void kill_node_array(c_node_array& a) {
  for (std::size_t i = 1; i < a.size(); ++i) {
    c_node& x = a[i];
    x.k.reset();
    x.f.reset();
    x.r1.reset();
    x.r2.reset();
    x.r3.reset();
    x.m.reset();
    x.c.clear();
  }
}

}  // namespace vok::c_tpsa
