// The thin multipole kicks every element body applies: orders up to 1, 2 and
// 3 (dipole..sextupole), with and without the matrix. Reports heap
// allocations per iteration, which must be 0.

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

coord_struct muon() {
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = alive;
  o.p0c = 3094349662.748;
  o.beta = 0.99941;
  o.vec = {1e-3, 2e-3, -1e-3, -1e-3, 0, 1e-3};
  return o;
}

// The strengths alternate in sign every call, so the particle stays put.
void BM_ab_multipole_kicks(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const bool with_matrix = state.range(1) != 0;
  multipole_array_t a{}, b{};
  for (int n = 0; n <= order; ++n) {
    b[n] = 1e-3 * (n + 1);
    a[n] = 2e-4 * (n + 1);
  }
  ele_struct ele;
  ele.key = quadrupole;
  coord_struct o = muon();
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    ab_multipole_kicks(a, b, sim_utils::antimuon, ele, o, magnetic_pole, 1, &m, with_matrix);
    for (int n = 0; n <= order; ++n) {
      a[n] = -a[n];
      b[n] = -b[n];
    }
    benchmark::DoNotOptimize(o.vec.data());
    benchmark::DoNotOptimize(m.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_ab_multipole_kicks)->ArgsProduct({{1, 2, 3}, {0, 1}});

}  // namespace
