// One muon through a 100-element line by track_all: time and heap
// allocations per element, which must be 0. The line is 1 m drifts and
// quadrupoles (0.5 m, K1 +-0.5 /m^2), the quadrupoles switched off (tracked
// as drifts through the same entry) or on.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/alloc_counter.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_ring = 3094349662.748;  // a mu+ at the magic momentum
constexpr int n_ele = 100;

// Drift, quadrupole, drift, quadrupole, ... with alternating K1.
void make_line(lat_struct& lat, bool quads_on) {
  init_lat(lat);
  allocate_element_array(lat.ele, n_ele);
  allocate_lat_ele_array(lat, n_ele);
  lat.n_ele_track = lat.n_ele_max = n_ele;
  lat.param.particle = sim_utils::antimuon;
  lat.param.geometry = open_k;
  double e = 0;
  convert_pc_to(p0c_ring, sim_utils::antimuon, &e);
  double s = 0;
  for (int i = 0; i <= n_ele; ++i) {
    ele_struct& el = lat.ele[static_cast<std::size_t>(i)];
    el.ix_ele = i;
    el.value[p0c] = el.value[p0c_start] = p0c_ring;
    el.value[e_tot] = el.value[e_tot_start] = e;
    if (i == 0) {
      el.key = beginning_ele;
    } else if (i % 2 == 1) {
      el.key = drift;
      el.value[l] = 1;
    } else {
      el.key = quadrupole;
      el.value[l] = 0.5;
      el.value[k1] = (i % 4 == 0) ? 0.5 : -0.5;
      el.value[ds_step] = 0.1;  // the bookkeeper needs no step finder then
      el.is_on = quads_on;
    }
    el.s_start = s;
    s += el.value[l];
    el.s = s;
  }
}

void BM_track_all_line(benchmark::State& state) {
  const bool auto_bookkeeper = state.range(0) != 0;
  const bool quads_on = state.range(1) != 0;
  const bool saved = kesp_com.auto_bookkeeper;
  kesp_com.auto_bookkeeper = auto_bookkeeper;
  lat_struct lat;
  make_line(lat, quads_on);
  std::vector<coord_struct> orbit(n_ele + 1);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    orbit[0] = coord_struct{};
    orbit[0].vec = {1e-3, 2e-4, -1e-3, -1e-4, 0, 1e-3};
    track_all(lat, orbit);
    benchmark::DoNotOptimize(orbit.data());
  }
  state.SetItemsProcessed(state.iterations() * n_ele);  // items/s = elements per second
  bench_support::report_allocations(state, before);
  state.counters["allocs/element"] = benchmark::Counter(
      static_cast<double>(bench_support::n_alloc.load() - before) / n_ele, benchmark::Counter::kAvgIterations);
  kesp_com.auto_bookkeeper = saved;
}
BENCHMARK(BM_track_all_line)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
