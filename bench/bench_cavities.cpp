// The standing-wave RF cavity body of the standard method, per call: 0.5 m in
// four slices with couplers at both ends, with and without the matrix.
// Reports heap allocations per iteration, which must be 0.

#include <benchmark/benchmark.h>

#include <cmath>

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
  const double m = sim_utils::mass_of(o.species);
  o.beta = p0c_magic / std::sqrt(p0c_magic * p0c_magic + m * m);
  o.vec = {1e-3, 2e-4, -1e-3, -1e-4, 1e-3, 0};
  return o;
}

// Each call starts from the same particle and unit matrix (two copies, a few
// ns), so that neither wanders off.
void BM_track_a_rfcavity(benchmark::State& state) {
  const bool with_matrix = state.range(0) != 0;
  ele_struct e;
  e.key = rfcavity;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  auto& v = e.value;
  v[l] = 0.5;
  v[ds_step] = 0.125;
  v[voltage] = 1e6;
  v[gradient] = 2e6;
  v[field_autoscale] = 1;
  v[rf_frequency] = 5e8;
  v[p0c] = v[p0c_start] = p0c_magic;
  v[e_tot] = v[e_tot_start] = std::sqrt(p0c_magic * p0c_magic + m * m);
  v[coupler_at] = both_ends;
  v[coupler_strength] = 1e-3;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  v[phi0] = 0.1;
  const coord_struct start = muon();
  mat6_t unit{};
  for (int i = 0; i < 6; ++i) unit[i][i] = 1;
  coord_struct o;
  mat6_t mat;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    o = start;
    mat = unit;
    track_a_rfcavity(o, e, param, &mat, with_matrix);
    benchmark::DoNotOptimize(o.vec.data());
    benchmark::DoNotOptimize(mat.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_track_a_rfcavity)->Arg(0)->Arg(1);

}  // namespace
