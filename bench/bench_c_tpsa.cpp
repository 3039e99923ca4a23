// The complex series layer: the term-by-term routines (real and imaginary
// parts, moduli, cleaning, the antiderivative) against the number of stored
// terms, the normal form's monomial tests and the linear quaternion map's
// arithmetic, which must allocate nothing.

#include <benchmark/benchmark.h>

#include <array>
#include <complex>

#include "bench/alloc_counter.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"

namespace ct = vok::c_tpsa;

namespace {

// Three planes (6 variables) at order no; s holds every monomial.
struct full_series {
  ct::c_taylor s, t;
  explicit full_series(int no) {
    ct::c_init(no, 3, 0);
    ct::c_allocda(s);
    ct::c_allocda(t);
    double state = 0.25;
    ct::c_taylor_ran(s, 2.0, state);  // density above 1 keeps every term
  }
  ~full_series() {
    ct::c_killda(s);
    ct::c_killda(t);
  }
  int terms() const {
    int n = 0;
    ct::c_taylor_cycle(s, &n);
    return n;
  }
};

// Order 3 holds 84 terms, order 6 924: the time per term should stay flat.
template <class Op>
void per_term(benchmark::State& state, Op op) {
  full_series f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    op(f);
    benchmark::DoNotOptimize(f.t.i);
  }
  const int n = f.terms();
  state.counters["terms"] = n;
  state.counters["per_term"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CReal(benchmark::State& state) {
  per_term(state, [](full_series& f) { ct::equal(f.t, ct::c_real(f.s)); });
}
void BM_CAimag(benchmark::State& state) {
  per_term(state, [](full_series& f) { ct::equal(f.t, ct::c_aimag(f.s)); });
}
void BM_CNorm(benchmark::State& state) {
  per_term(state, [](full_series& f) { ct::c_norm(f.s, f.t, 0.5); });
}
void BM_CCleanTaylor(benchmark::State& state) {
  per_term(state, [](full_series& f) { ct::c_clean_taylor(f.s, f.t, 0.5); });
}
void BM_Getintegrate(benchmark::State& state) {
  per_term(state, [](full_series& f) { ct::equal(f.t, ct::getintegrate(f.s, 2)); });
}
BENCHMARK(BM_CReal)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CAimag)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CNorm)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CCleanTaylor)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Getintegrate)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

// Every test on one monomial row, as the normal-form loops call them.
void BM_KernelTests(benchmark::State& state) {
  ct::c_init(4, 3, 0);
  ct::res_orbit_table res{};
  ct::res_spin_table spin{};
  res[1][1] = 1;
  res[2][1] = -1;
  spin[2] = 1;
  std::array<int, 100> j{};
  j[0] = 2;
  j[3] = 1;
  j[4] = 1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    bool t1 = false, t2 = false, t3 = false, t4 = false;
    ct::check_kernel(1, 6, j, t1);
    ct::check_kernel_spin(2, 6, j, t2);
    ct::check_resonance(1, 6, j, 1, res, t3);
    ct::check_resonance_spin(1, 6, j, 2, spin, res, t4);
    const int c = ct::check_j(j) + ct::check_harmonic_order(j);
    const std::complex<double> f = ct::filter(j) + ct::c_filter_part(j);
    benchmark::DoNotOptimize(t1 ^ t2 ^ t3 ^ t4);
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(f);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_KernelTests);

// The linear quaternion map works on its 64 numbers only: no allocation.
ct::q_linear rotation_ql() {
  ct::q_linear s;
  ct::equalql_i(s, 0);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) s.mat[i][j] += std::complex<double>(0.01 * i, -0.02 * j);
  s.q[0][0] = 0.8;
  s.q[2][0] = 0.6;
  for (int k = 1; k <= 6; ++k) {
    s.q[1][k] = 0.1 * k;
    s.q[0][k] = -0.6 * 0.01 * k;
    s.q[2][k] = 0.8 * 0.01 * k;
  }
  return s;
}

void BM_MulQl(benchmark::State& state) {
  ct::q_linear a = rotation_ql();
  const ct::q_linear b = rotation_ql();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    ct::q_linear r = ct::mulql(a, b);
    benchmark::DoNotOptimize(r);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_MulQl);

void BM_QLinearArithmetic(benchmark::State& state) {
  const ct::q_linear a = rotation_ql();
  sim_utils::mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1.0;
  benchmark::DoNotOptimize(ct::inv_q_linear(a));  // the inversion's work storage grows once
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    ct::q_linear r = ct::addql(a, a);
    r = ct::subql(r, a);
    r = ct::powql(r, 3);
    r = ct::mulqdiv(r, a);
    r = ct::inv_q_linear(r);
    r = ct::mul_ql_m(r, m);
    r = ct::qua_ql(r);
    benchmark::DoNotOptimize(r);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_QLinearArithmetic);

void BM_QLinearTo3x3x6(benchmark::State& state) {
  const ct::q_linear a = rotation_ql();
  ct::spin_rotation_3x3x7 r;
  ct::q_linear_to_3_by_3_by_6(a, r);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    ct::q_linear_to_3_by_3_by_6(a, r);
    benchmark::DoNotOptimize(r);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_QLinearTo3x3x6);

}  // namespace
