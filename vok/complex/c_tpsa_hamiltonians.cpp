// Fields of Hamiltonians and Hamiltonians of fields: the Poisson-bracket field
// (or gradient) of a series, and the series whose field a given field is,
// integrated term by term by Euler's rule.

#include <algorithm>
#include <array>
#include <complex>
#include <optional>
#include <span>

#include "record_io/list_directed.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

using exponents = std::array<int, 100>;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

int total_order(const exponents& e) {
  int o = 0;
  for (const int k : e) o += k;
  return o;
}

// t += c x^e, written in place (nothing above the package order).
void add_term(int t, const exponents& e, cplx c) {
  if (total_order(e) > no) return;
  cplx old{0.0, 0.0};
  cd::c_dapek(t, e, old);
  cd::c_dapok(t, e, old + c);
}

// Component i of the input: the field's, else the array's (dir then 1 when
// not given); neither: the run stops.
int component(const c_vector_field* s, std::span<const c_taylor> t, int i, std::optional<int>& dir) {
  if (s != nullptr) return s->v[i].i;
  if (!t.empty()) {
    if (!dir) dir = 1;
    return static_cast<std::size_t>(i) <= t.size() ? t[static_cast<std::size_t>(i - 1)].i : 0;
  }
  vok_stop(record_io::list_directed_line({" error in getpb "}));
}

// Visits every stored term of series h: f(c, exponents).
template <class F>
void for_each_term(int h, F f) {
  int count = 0;
  cplx c{0.0, 0.0};
  cd::c_dacycle(h, 0, c, count);
  exponents e{};
  for (int k = 1; k <= count; ++k) {
    int m = 0;
    cd::c_dacycle(h, k, c, m, e);
    if (c != cplx{0.0, 0.0}) f(c, e);
  }
}

// The generator's monomial of the term c x^e of component i: its coefficient
// and exponents (dir < 0 pairs the planes, else the gradient rule).
void generator_term(int i, int dir, int degree, cplx c, exponents& e, cplx& coefficient) {
  coefficient = c / static_cast<double>(degree + 1);
  if (dir < 0) {
    if (i % 2 == 1) {
      coefficient *= static_cast<double>(dir);
      e[static_cast<std::size_t>(i)] += 1;
    } else {
      e[static_cast<std::size_t>(i - 2)] += 1;
    }
  } else {
    e[static_cast<std::size_t>(i - 1)] += 1;
  }
}

c_taylor integrate(const c_vector_field* s, std::span<const c_taylor> t, std::optional<int> dir, int last,
                   c_vector_field* ss) {
  c_taylor h;
  if (!stable()) return h;
  const int l0 = df::c_master;
  c_asstaylor(h);
  work_taylor x;
  work_taylor sum;
  dequaldacon(sum.t, 0.0);
  if (ss != nullptr) c_identityequalvec(*ss, 0);
  for (int i = 1; i <= last; ++i) {
    const int ti = component(s, t, i, dir);
    const int d = dir.value_or(-1);
    dequaldacon(x.t, 0.0);
    if (ti == 0) continue;
    for_each_term(ti, [&](cplx c, exponents e) {
      int degree = 0;
      for (int m = 0; m < last; ++m) degree += e[static_cast<std::size_t>(m)];
      cplx g{0.0, 0.0};
      generator_term(i, d, degree, c, e, g);
      add_term(x.t.i, e, g);
      if (ss == nullptr || d >= 0) return;
      // The generator's own field over every plane, untruncated.
      for (int p = 1; p <= std::min(nd, ss->n / 2); ++p) {
        const auto q = static_cast<std::size_t>(2 * p - 2);
        if (const int k = e[q + 1]; k >= 1) {
          exponents f = e;
          f[q + 1] -= 1;
          add_term(ss->v[2 * p - 1].i, f, -static_cast<double>(k) * g);
        }
        if (const int k = e[q]; k >= 1) {
          exponents f = e;
          f[q] -= 1;
          add_term(ss->v[2 * p].i, f, static_cast<double>(k) * g);
        }
      }
    });
    cd::c_daadd(x.t.i, sum.t.i, sum.t.i);
  }
  cd::c_dacop(sum.t.i, h.i);
  df::c_master = l0;
  return h;
}

c_vector_field field_of(const c_taylor& h, bool gradient, std::optional<cplx> factor) {
  c_vector_field r;
  r.n = nd2;
  const int l0 = df::c_master;
  c_ass_vector_field(r);
  if (!stable()) {
    df::c_master = l0;
    return r;
  }
  for (int j = 1; j <= nd2; ++j) dequaldacon(r.v[j], 0.0);
  equalq_r(r.q, 0.0);
  for (int j = 1; j <= nd2 - 2 * rf; ++j) {
    if (gradient)
      cd::c_dader(j, h.i, r.v[j].i);
    else if (factor)
      equal(r.v[j], cpbbra(h, c_dputint0r(1.0, j)));
    else
      equal(r.v[j], pbbra(h, c_dputint0r(1.0, j)));
  }
  if (extra_order_cut()) c_equalvec(r, cutordervec(r, no));
  df::c_master = l0;
  return r;
}

}  // namespace

c_taylor getpb(const c_vector_field* s, std::span<const c_taylor> t, std::optional<int> dir) {
  return integrate(s, t, dir, nd2 - 2 * rf, nullptr);
}

c_taylor cgetpb(const c_vector_field* s, std::span<const c_taylor> t, std::optional<int> dir) {
  c_taylor r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_asstaylor(r);
  work_taylor h;
  equal(h.t, getpb(s, t, dir));
  cd::c_dacdi(h.t.i, n_cai, r.i);
  df::c_master = l0;
  return r;
}

c_taylor getpb_from_transverse(const c_vector_field* s, c_vector_field& ss, std::span<const c_taylor> t,
                               std::optional<int> dir) {
  return integrate(s, t, dir, 4, &ss);
}

c_vector_field getvectorfield(const c_taylor& h, std::optional<int> k) {
  return field_of(h, k.has_value() && *k != -1, std::nullopt);
}

c_vector_field cgetvectorfield(const c_taylor& h) { return field_of(h, false, n_cai); }

}  // namespace vok::c_tpsa
