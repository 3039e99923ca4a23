// The symplectic Lie-operator integrator through a quadrupole: time per call
// and per step without and with the transfer matrix, and heap allocations per
// call, which must be 0.

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_ring = 3094349662.748;  // a mu+ at the magic momentum

void BM_symp_lie_quadrupole(benchmark::State& state) {
  const bool make_matrix = state.range(0) != 0;
  const int n_steps = static_cast<int>(state.range(1));
  ele_struct q;
  q.key = quadrupole;
  set_ele_defaults(q);
  q.value[l] = 0.5;
  q.value[k1] = 0.5;
  q.value[ds_step] = 0.5 / n_steps;
  q.value[fringe_type] = none;
  q.value[p0c] = p0c_ring;
  double e = 0, beta = 0;
  convert_pc_to(p0c_ring, sim_utils::antimuon, &e, nullptr, nullptr, &beta);
  q.value[e_tot] = e;
  q.value[delta_ref_time] = 0.5 / (299792458.0 * beta);
  lat_param_struct param;
  param.particle = sim_utils::antimuon;

  coord_struct start;
  start.vec = {1e-3, 2e-4, -1e-3, -1e-4, 0, 1e-3};
  start.species = sim_utils::antimuon;
  start.state = alive;
  start.p0c = p0c_ring;
  start.beta = beta;
  coord_struct end;
  mat6_t m{};
  symp_lie_kesp_k(q, param, start, end, nullptr, &m, make_matrix);  // routine-level storage settles

  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    symp_lie_kesp_k(q, param, start, end, nullptr, &m, make_matrix);
    benchmark::DoNotOptimize(end.vec.data());
    benchmark::DoNotOptimize(m.data());
  }
  state.SetItemsProcessed(state.iterations() * n_steps);  // items/s = steps per second
  bench_support::report_allocations(state, before, "allocs/call");
  // Seconds per step, printed with its SI prefix.
  state.counters["s/step"] = benchmark::Counter(static_cast<double>(state.iterations() * n_steps),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// (matrix, steps): the difference between 100 and 10 steps is the cost of a
// step without the per-call set-up.
BENCHMARK(BM_symp_lie_quadrupole)->Args({0, 10})->Args({0, 100})->Args({1, 10})->Args({1, 100});

}  // namespace
