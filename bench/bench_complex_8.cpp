// complex_8 value paths against the bare textbook formula (the tracking hot
// path of fields evaluated in polymorphic form: no allocation, no scratch),
// and the pair reciprocal at order 6 in 6 variables against the 4 no engine
// products it is made of.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <complex>
#include <cstdio>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "vok/base/definition.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace ct = vok::complex_taylor;
namespace pct = vok::polymorphic_complextaylor;
using cplx = std::complex<double>;

constexpr int n_values = 64;

std::array<cplx, n_values> inputs() {
  std::array<cplx, n_values> v{};
  for (int k = 0; k < n_values; ++k) v[static_cast<std::size_t>(k)] = {0.5 + 0.01 * k, -0.25 + 0.02 * k};
  return v;
}

// w = (z w + c) / (z + 2), textbook product and quotient on doubles.
void BM_BareComplexFormula(benchmark::State& state) {
  const auto z = inputs();
  const cplx c{0.1, -0.3};
  cplx w{1.0, 0.5};
  for (auto _ : state) {
    for (const cplx& x : z) {
      const cplx p = ct::textbook_mul(x, w);
      w = ct::textbook_div({p.real() + c.real(), p.imag() + c.imag()}, {x.real() + 2.0, x.imag()});
    }
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations() * n_values);
}
BENCHMARK(BM_BareComplexFormula);

// The same expression on complex_8 values, assigned as the library assigns.
void BM_Complex8ValuePath(benchmark::State& state) {
  const auto v = inputs();
  std::array<pct::complex_8, n_values> z{};
  for (std::size_t k = 0; k < z.size(); ++k) {
    pct::allocpoly(z[k]);
    z[k].r = v[k];
  }
  const cplx c{0.1, -0.3};
  pct::complex_8 w;
  pct::allocpoly(w);
  w.r = {1.0, 0.5};
  const int m0 = vok::definition::master;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    for (const pct::complex_8& x : z) pct::equal(w, (x * w + c) / (x + 2.0));
    benchmark::DoNotOptimize(w);
  }
  bench_support::report_allocations(state, before);
  state.counters["master moved"] = vok::definition::master != m0 ? 1 : 0;
  state.SetItemsProcessed(state.iterations() * n_values);
}
BENCHMARK(BM_Complex8ValuePath);

// A full pair at (6, 6), constant part (1.5, 0.5).
struct PairAt66 {
  ct::complextaylor s, u, w;
  PairAt66() {
    // The start's notices go to the terminal's error stream, not the table.
    std::fflush(stdout);
    const int out = dup(1);
    dup2(2, 1);
    pct::init_tpsa_cp(6, 6);
    std::fflush(stdout);
    dup2(out, 1);
    close(out);
    ct::a_opt(s, u, &w);
    std::vector<int> e(6, 0);
    double x = 0.3;
    for (e[0] = 0; e[0] <= 6; ++e[0])
      for (e[1] = 0; e[0] + e[1] <= 6; ++e[1])
        for (e[2] = 0; e[0] + e[1] + e[2] <= 6; ++e[2])
          for (e[3] = 0; e[0] + e[1] + e[2] + e[3] <= 6; ++e[3])
            for (e[4] = 0; e[0] + e[1] + e[2] + e[3] + e[4] <= 6; ++e[4])
              for (e[5] = 0; e[0] + e[1] + e[2] + e[3] + e[4] + e[5] <= 6; ++e[5]) {
                x = x * 3.7 - static_cast<int>(x * 3.7);
                ct::pokc(s, e, cplx(x - 0.5, 0.5 - x));
              }
    e.assign(6, 0);
    ct::pokc(s, e, cplx(1.5, 0.5));
  }
};

PairAt66& pair66() {
  static PairAt66 p;
  return p;
}

void BM_PairInverse66(benchmark::State& state) {
  PairAt66& p = pair66();
  for (auto _ : state) ct::inv(p.s, p.u);
  state.counters["no"] = ct::no;
}
BENCHMARK(BM_PairInverse66)->Unit(benchmark::kMicrosecond);

// 4 no engine products of the pair's parts: the arithmetic content of inv.
void BM_FourNoDamuls66(benchmark::State& state) {
  PairAt66& p = pair66();
  for (auto _ : state)
    for (int k = 0; k < 4 * ct::no; ++k) vok::dabnew::damul(p.s.r.i, p.s.i.i, p.w.r.i);
}
BENCHMARK(BM_FourNoDamuls66)->Unit(benchmark::kMicrosecond);

// The very products inv forms: S^(k-1) S for k = 2..no, four engine products
// each, with S = 1 - s/z0 (its powers made beforehand).
void BM_InverseOwnProducts66(benchmark::State& state) {
  PairAt66& p = pair66();
  const cplx z0 = ct::getchar(p.s, "0");
  std::vector<ct::complextaylor> power(static_cast<std::size_t>(ct::no) + 1);
  for (auto& q : power) ct::alloccomplex(q);
  ct::equal(power[1], ct::dscsub(1.0, ct::cdivsc(p.s, z0)));
  for (std::size_t k = 2; k < power.size(); ++k) ct::equal(power[k], ct::mul(power[k - 1], power[1]));
  const auto& S = power[1];
  for (auto _ : state)
    for (std::size_t k = 2; k < power.size(); ++k) {
      const auto& P = power[k - 1];
      vok::dabnew::damul(P.r.i, S.r.i, p.w.r.i);
      vok::dabnew::damul(P.i.i, S.i.i, p.w.i.i);
      vok::dabnew::damul(P.r.i, S.i.i, p.w.r.i);
      vok::dabnew::damul(P.i.i, S.r.i, p.w.i.i);
    }
  for (auto& q : power) ct::killcomplex(q);
}
BENCHMARK(BM_InverseOwnProducts66)->Unit(benchmark::kMicrosecond);

}  // namespace
