// Magnets and beam lines: the layout walk `move_to_p` sweeping positions
// 1..n (one step a call, flat in n, no allocation).

#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;

// move_to_p sweep
void BM_MoveToPSweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool info = fb::use_info;
  fb::use_info = false;
  vok::layout L;
  fb::set_up(L);
  *L.closed = true;
  for (int k = 0; k < n; ++k) fb::append_clone(L);
  fb::ring_l(L, true);
  vok::fibre* c = nullptr;
  int i = 1;
  fb::move_to_p(L, c, i);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    fb::move_to_p(L, c, ++i);
    benchmark::DoNotOptimize(c);
    if (i == n) {  // a new turn starts from the first fibre, as the trackers do
      L.last = L.start;
      L.lastpos = 1;
      i = 1;
    }
  }
  bench_support::report_allocations(state, before);
  const int print = vok::precision_constants::lielib_print[12];
  vok::precision_constants::lielib_print[12] = 0;
  fb::kill_layout(L);
  vok::precision_constants::lielib_print[12] = print;
  fb::use_info = info;
}
BENCHMARK(BM_MoveToPSweep)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
