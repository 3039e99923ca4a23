// The element bodies of the standard method, per call: a quadrupole of 0.5 m
// (one step, and four steps with a b2 component), with and without the
// matrix. Reports heap allocations per iteration, which must be 0.

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_magic = 3094349662.748;

coord_struct muon() {
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = alive;
  o.p0c = p0c_magic;
  o.beta = 0.99941;
  o.vec = {1e-3, 2e-4, -1e-3, -1e-4, 0, 1e-3};
  return o;
}

// The strength alternates in sign every call, so the particle stays near the axis.
void BM_track_a_quadrupole(benchmark::State& state) {
  const bool with_b2 = state.range(0) != 0;
  const bool with_matrix = state.range(1) != 0;
  ele_struct q;
  q.key = quadrupole;
  q.value[l] = 0.5;
  q.value[k1] = 1;
  q.value[p0c] = p0c_magic;
  q.value[p0c_start] = p0c_magic;
  if (with_b2) {
    q.value[ds_step] = 0.125;
    q.value[num_steps] = 4;
    pole_array b{};
    b[2] = 1e-3;
    q.b_pole = b;
    q.a_pole = pole_array{};
  } else {
    q.value[ds_step] = 0.5;
    q.value[num_steps] = 1;
  }
  lat_param_struct param;
  coord_struct o = muon();
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    track_a_quadrupole(o, q, param, &m, with_matrix);
    q.value[k1] = -q.value[k1];
    benchmark::DoNotOptimize(o.vec.data());
    benchmark::DoNotOptimize(m.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_track_a_quadrupole)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
