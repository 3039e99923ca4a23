// The polymorphic real on plain numbers, against the same code on doubles:
// a drift-kick-drift of six coordinates written once, the elementary
// functions, the quaternion product and probe copies. "allocs" counts heap
// allocations per iteration and should stay 0; "levels" the scratch level
// left open (0).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <type_traits>

#include "bench/alloc_counter.hpp"
#include "vok/base/definition.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

namespace pt = vok::polymorphic_taylor;
namespace te = vok::tree_element_module;
using pt::real_8;

inline void assign(double& t, double v) { t = v; }
inline void assign(real_8& t, const real_8& v) { pt::equal(t, v); }

// Thin focusing cell in each plane, then a drift of the time-like pair.
template <class T>
void drift_kick_drift(std::array<T, 6>& z, double L, double k) {
  for (int p = 0; p < 4; p += 2) {
    assign(z[p], z[p] + z[p + 1] * (L / 2));
    assign(z[p + 1], z[p + 1] - k * z[p]);
    assign(z[p], z[p] + z[p + 1] * (L / 2));
    k = -k;
  }
  assign(z[4], z[4] + z[5] * L);
}

template <class T>
void BM_drift_kick_drift(benchmark::State& state) {
  std::array<T, 6> z{};
  if constexpr (std::is_same_v<T, real_8>) pt::allocpolyn(z);
  const std::array<double, 6> start{1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
  for (int i = 0; i < 6; ++i) {
    if constexpr (std::is_same_v<T, real_8>)
      pt::dequaldacon(z[i], start[i]);
    else
      z[i] = start[i];
  }
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    drift_kick_drift(z, 0.7, 0.3);
    benchmark::DoNotOptimize(z);
    benchmark::ClobberMemory();
  }
  bench_support::report_allocations(state, before, "allocs");
  state.counters["levels"] = vok::definition::master;
}
BENCHMARK(BM_drift_kick_drift<double>);
BENCHMARK(BM_drift_kick_drift<real_8>);

real_8 make_real(double v) {
  real_8 r;
  r.r = v;
  r.kind = 1;
  return r;
}

double value(double x) { return x; }
double value(const real_8& x) { return x.r; }

// f on a slowly moving argument, as a double or as a real_8 real.
template <class T, class F>
void run_function(benchmark::State& state, F f) {
  double v = 0.1;
  for (auto _ : state) {
    if constexpr (std::is_same_v<T, real_8>)
      benchmark::DoNotOptimize(value(f(make_real(v))));
    else
      benchmark::DoNotOptimize(value(f(v)));
    v += 1e-9;
  }
}
template <class F>
void BM_on_double(benchmark::State& state, F f) {
  run_function<double>(state, f);
}
template <class F>
void BM_on_real8(benchmark::State& state, F f) {
  run_function<real_8>(state, f);
}
BENCHMARK_CAPTURE(BM_on_double, std_exp, [](double x) { return std::exp(x); });
BENCHMARK_CAPTURE(BM_on_real8, dexpt, [](const real_8& x) { return pt::dexpt(x); });
BENCHMARK_CAPTURE(BM_on_double, std_sin, [](double x) { return std::sin(x); });
BENCHMARK_CAPTURE(BM_on_real8, dsint, [](const real_8& x) { return pt::dsint(x); });
BENCHMARK_CAPTURE(BM_on_double, std_sqrt, [](double x) { return std::sqrt(x); });
// The real path's own call: the guarded root.
BENCHMARK_CAPTURE(BM_on_double, guarded_root, [](double x) { return vok::definition::root(x); });
BENCHMARK_CAPTURE(BM_on_real8, dsqrtt, [](const real_8& x) { return pt::dsqrtt(x); });

void BM_tpsa_mulq(benchmark::State& state) {
  vok::tpsa::quaternion a{{0.3, -1.2, 0.7, 2.1}}, b{{-0.4, 0.9, 1.6, -0.2}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(a = vok::tpsa::mulq(a, b));
    a.x[0] = 0.3;
  }
}
void BM_real8_mulq(benchmark::State& state) {
  pt::quaternion_8 a, b;
  pt::a_opt_quaternion(a, &b);
  const std::array<double, 4> av{0.3, -1.2, 0.7, 2.1}, bv{-0.4, 0.9, 1.6, -0.2};
  for (int k = 0; k < 4; ++k) {
    a.x[k].r = av[k];
    b.x[k].r = bv[k];
  }
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    pt::equalq(a, pt::mulq(a, b));
    benchmark::DoNotOptimize(a);
    a.x[0].r = 0.3;
  }
  bench_support::report_allocations(state, before, "allocs");
}
BENCHMARK(BM_tpsa_mulq);
BENCHMARK(BM_real8_mulq);

void BM_probe_from_coordinates(benchmark::State& state) {
  te::probe p;
  const std::array<double, 6> x{1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    te::equal_probe_real6(p, x);
    benchmark::DoNotOptimize(p);
  }
  bench_support::report_allocations(state, before, "allocs");
}
void BM_probe_copy(benchmark::State& state) {
  te::probe p, q;
  const std::array<double, 6> x{1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
  te::equal_probe_real6(q, x);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    te::equal_probe_probe(p, q);
    benchmark::DoNotOptimize(p);
  }
  bench_support::report_allocations(state, before, "allocs");
}
BENCHMARK(BM_probe_from_coordinates);
BENCHMARK(BM_probe_copy);

// Series at order 6 in 6 variables: the real_8 operator against the series
// operator it wraps.
struct series_pair {
  vok::tpsa::taylor a, b, r;
  real_8 a8, b8, y;
  series_pair() {
    vok::tpsalie_analysis::init_map(6, 3, 0, 0, true);
    vok::tpsa::a_opt(a, b, &r);
    vok::tpsa::equal(a, vok::tpsa::varf001(0.3, 1.0, 1));
    for (int i = 2; i <= 6; ++i) vok::tpsa::equal(a, a + vok::tpsa::varf001(0.1 * i, 0.5, i));
    vok::tpsa::equal(a, vok::tpsa::dexpt(a) * 0.01);
    vok::tpsa::equal(b, vok::tpsa::dsint(a));
    pt::a_opt(a8, &b8, &y);
    pt::equaltaylor(a8, a);
    pt::equaltaylor(b8, b);
  }
};

series_pair& pair() {
  static series_pair p;
  return p;
}

void BM_series_mul_tpsa(benchmark::State& state) {
  series_pair& p = pair();
  for (auto _ : state) vok::tpsa::equal(p.r, vok::tpsa::mul(p.a, p.b));
}
void BM_series_mul_real8(benchmark::State& state) {
  series_pair& p = pair();
  for (auto _ : state) pt::equal(p.y, p.a8 * p.b8);
}
void BM_series_exp_tpsa(benchmark::State& state) {
  series_pair& p = pair();
  for (auto _ : state) vok::tpsa::equal(p.r, vok::tpsa::dexpt(p.a));
}
void BM_series_exp_real8(benchmark::State& state) {
  series_pair& p = pair();
  for (auto _ : state) pt::equal(p.y, pt::dexpt(p.a8));
}
BENCHMARK(BM_series_mul_tpsa);
BENCHMARK(BM_series_mul_real8);
BENCHMARK(BM_series_exp_tpsa);
BENCHMARK(BM_series_exp_real8);

}  // namespace
