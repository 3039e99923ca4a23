// twiss_propagate_all around a 1,000-element ring of thin-lens FODO cells
// with analytic element matrices: time and heap allocations per element,
// which must be 0. Arg 1 adds a skew lens in every cell, so that the
// coupled path (coupling matrices, mode matrices) is timed too.

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"

using namespace kesp;

namespace {

constexpr int n_cell = 200;
constexpr int n_ele = 5 * n_cell;

void set_blocks(ele_struct& e, double kx, double len, double skew) {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  m[0][1] = m[2][3] = len;
  m[1][0] = -kx;
  m[3][2] = kx;
  m[1][2] = m[3][0] = skew;
  e.mat6 = m;
}

// Half QF, 1 m, QD, 1 m, half QF per cell (f_F = 1 m, f_D = 1.25 m).
void make_ring(lat_struct& lat, bool coupled) {
  init_lat(lat);
  allocate_element_array(lat.ele, n_ele);
  allocate_lat_ele_array(lat, n_ele);
  lat.n_ele_track = lat.n_ele_max = n_ele;
  lat.param.geometry = closed;
  double s = 0;
  for (int i = 0; i <= n_ele; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    e.ix_ele = i;
    e.branch = &lat.branch[0];
    if (i == 0) {
      e.key = beginning_ele;
      set_blocks(e, 0, 0, 0);
      continue;
    }
    switch ((i - 1) % 5) {
      case 0:
      case 4: e.key = quadrupole, set_blocks(e, 0.5, 0, 0); break;
      case 2: e.key = quadrupole, set_blocks(e, -0.8, 0, coupled ? 0.01 : 0); break;
      default: e.key = drift, e.value[l] = 1, set_blocks(e, 0, 1, 0); break;
    }
    e.s_start = s;
    s += e.value[l];
    e.s = s;
  }
}

void BM_twiss_propagate_all(benchmark::State& state) {
  lat_struct lat;
  make_ring(lat, state.range(0) != 0);
  int status = 0;
  twiss_at_start(lat, &status);
  if (status != ok) {
    state.SkipWithError("ring is not stable");
    return;
  }
  bool err = false;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    twiss_propagate_all(lat, 0, &err);
    benchmark::DoNotOptimize(lat.ele.data());
  }
  if (err) state.SkipWithError("propagation failed");
  state.SetItemsProcessed(state.iterations() * n_ele);  // items/s = elements per second
  state.counters["allocs/element"] = benchmark::Counter(
      static_cast<double>(bench_support::n_alloc.load() - before) / n_ele, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_twiss_propagate_all)->Arg(0)->Arg(1);

}  // namespace
