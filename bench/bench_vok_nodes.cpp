// Node layouts: the cached walk to the next position (flat in the number of
// nodes) and the append of empty nodes (one allocation a node).

#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;

void free_nodes(vok::node_layout& L) {
  while (L.end != nullptr) {
    vok::integration_node* c = L.end;
    L.end = c->previous;
    fb::dealloc_integration_node(c);
  }
}

void BM_MoveToNextNode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  vok::node_layout L;
  fb::set_up_node_layout(L);
  for (int k = 0; k < n; ++k) fb::append_empty_thin(L);
  vok::integration_node* c = nullptr;
  int i = 1;
  fb::move_to_integration_node(L, c, i);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    fb::move_to_integration_node(L, c, ++i);
    benchmark::DoNotOptimize(c);
    if (i == n) {  // a new turn starts from the first node: the walk never wraps
      L.last = L.start;
      L.lastpos = 1;
      i = 1;
    }
  }
  bench_support::report_allocations(state, before);
  free_nodes(L);
}
BENCHMARK(BM_MoveToNextNode)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_AppendEmptyThin(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vok::node_layout L;
    fb::set_up_node_layout(L);
    const long before = bench_support::n_alloc.load();
    for (int k = 0; k < n; ++k) fb::append_empty_thin(L);
    state.counters["allocs/node"] = static_cast<double>(bench_support::n_alloc.load() - before) / n;
    state.PauseTiming();
    free_nodes(L);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AppendEmptyThin)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
