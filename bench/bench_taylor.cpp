// Tracking one particle through a Taylor map, as the Taylor and MAD methods
// do per particle per element: a second-order map of six components with
// all 28 monomials of order 0 to 2 each. The counter "allocs" counts heap
// allocations per call and should stay 0.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdlib>

#include "bench/alloc_counter.hpp"
#include "kesp/modules/taylor_mod.hpp"

namespace {

std::array<kesp::taylor_struct, 6> second_order_map() {
  std::array<kesp::taylor_struct, 6> m;
  for (int i = 0; i < 6; ++i) {
    double c = 0.01 * (i + 1);
    kesp::add_taylor_term(m[static_cast<std::size_t>(i)], c, {});
    for (int j = 0; j < 6; ++j) {
      std::array<int, 6> e{};
      e[static_cast<std::size_t>(j)] = 1;
      kesp::add_taylor_term(m[static_cast<std::size_t>(i)], (c += 0.13), e);
      for (int k = j; k < 6; ++k) {
        std::array<int, 6> e2 = e;
        ++e2[static_cast<std::size_t>(k)];
        kesp::add_taylor_term(m[static_cast<std::size_t>(i)], (c -= 0.07), e2);
      }
    }
  }
  return m;
}

void BM_track_taylor_second_order(benchmark::State& state) {
  const auto map = second_order_map();
  std::array<double, 6> orb{1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    const std::array<double, 6> out = kesp::track_taylor(orb, map);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  bench_support::report_allocations(state, before, "allocs");
}
BENCHMARK(BM_track_taylor_second_order);

}  // namespace
