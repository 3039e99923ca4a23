// Attribute bookkeeping of one element: the early return that track1 takes
// for every unchanged element on every turn, and a full recompute of a bend
// and of a quadrupole after a change of length.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>

#include "bench/alloc_counter.hpp"
#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"

using namespace kesp;

namespace {

// BEGINNING, a bend and a quadrupole, stepped by DS_STEP, at 3.094 GeV/c.
lat_struct& bench_lattice() {
  static lat_struct lat;
  static bool built = false;
  if (built) return lat;
  built = true;
  init_lat(lat);
  allocate_element_array(lat.ele, 2);
  allocate_lat_ele_array(lat, 2);
  lat.n_ele_track = 2;
  lat.n_ele_max = 2;
  const int keys[] = {beginning_ele, sbend, quadrupole};
  for (int i = 0; i <= 2; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    e.key = keys[i];
    e.ix_ele = i;
    e.branch = &lat.branch[0];
    e.value[p0c] = 3094349662.748;
  }
  ele_struct& bend = lat.ele[1];
  bend.value[l] = 2;
  bend.value[g] = 0.1;
  bend.value[ds_step] = 0.1;
  ele_struct& quad = lat.ele[2];
  quad.value[l] = 0.5;
  quad.value[k1] = 0.8;
  quad.value[ds_step] = 0.05;
  attribute_bookkeeper(bend);
  attribute_bookkeeper(quad);
  return lat;
}

void BM_unchanged_element(benchmark::State& state) {
  ele_struct& e = bench_lattice().ele[static_cast<std::size_t>(state.range(0))];
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    attribute_bookkeeper(e);
    benchmark::DoNotOptimize(e.value.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_unchanged_element)->Arg(1)->Arg(2);

// The length alternates, so that every call recomputes and marks the change.
void BM_full_recompute(benchmark::State& state) {
  ele_struct& e = bench_lattice().ele[static_cast<std::size_t>(state.range(0))];
  const double l0 = e.value[l];
  const long before = bench_support::n_alloc.load();
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    e.value[l] = longer ? l0 * 1.001 : l0;
    attribute_bookkeeper(e);
    benchmark::DoNotOptimize(e.value.data());
  }
  bench_support::report_allocations(state, before);
  e.value[l] = l0;
  attribute_bookkeeper(e);
}
BENCHMARK(BM_full_recompute)->Arg(1)->Arg(2);

}  // namespace
