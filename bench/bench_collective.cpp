// The bunch kick that the beam-beam body calls per slice and the space-charge
// kick per element: round bunches (closed form) and flat ones (two complex
// error functions), near the core and in the tails.

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.hpp"
#include "kesp/multiparticle/beam_beam.hpp"

using namespace kesp;

namespace {

void BM_bbi_kick(benchmark::State& state) {
  const double r = static_cast<double>(state.range(0)) / 100;
  double x = 0.1, y = -0.05, kx = 0, ky = 0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    bbi_kick(x, y, r, kx, ky);
    benchmark::DoNotOptimize(kx);
    benchmark::DoNotOptimize(ky);
    x += 0.37;
    y += 0.21;
    if (x > 6) x -= 6.05;
    if (y > 6) y -= 6.1;
  }
  bench_support::report_allocations(state, before);
}

}  // namespace

BENCHMARK(BM_bbi_kick)->Arg(100)->Arg(50)->Arg(10)->Arg(300)->ArgNames({"r_percent"});
