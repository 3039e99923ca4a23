// The whole-lattice bookkeeping pass on a 1,000-cell ring, as after every
// parse and every scan step.
#include <benchmark/benchmark.h>

#include <cmath>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace {

using namespace kesp;

// FODO cells QF D B QD D closing a ring of muons at the magic momentum.
void make_ring(lat_struct& lat, int n_cell) {
  struct cell_ele {
    int key;
    double length;
    double k1_value;
  };
  constexpr cell_ele cell[] = {
      {quadrupole, 0.5, 0.4}, {drift, 1, 0}, {sbend, 2, 0}, {quadrupole, 0.5, -0.4}, {drift, 1, 0}};
  const int n = 5 * n_cell;

  init_lat(lat, n);
  lat.n_ele_track = n;
  lat.n_ele_max = n;
  lat.param.particle = sim_utils::antimuon;
  lat.param.geometry = closed;

  const double m = sim_utils::mass_of(sim_utils::antimuon);
  const double p = m / std::sqrt(sim_utils::anomalous_moment_of(sim_utils::antimuon));
  for (int i = 0; i <= n; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    const cell_ele& c = cell[(i + 4) % 5];
    init_ele(e, i == 0 ? beginning_ele : c.key);
    e.ix_ele = i;
    e.ix_branch = 0;
    e.branch = &lat.branch[0];
    if (i == 0) {
      e.value[p0c] = e.value[p0c_start] = p;
      e.value[e_tot] = e.value[e_tot_start] = std::sqrt(p * p + m * m);
      continue;
    }
    e.value[l] = c.length;
    if (c.key == quadrupole) e.value[k1] = c.k1_value;
    if (c.key == sbend) {
      e.value[angle] = sim_utils::twopi / n_cell;
      e.value[g] = e.value[angle] / c.length;
    }
    // A set step keeps the magnets' step-count estimate out of the pass.
    if (c.key == quadrupole || c.key == sbend) e.value[ds_step] = 0.1;
  }
}

// Every pass recomputes everything.
void BM_lattice_bookkeeper_ring(benchmark::State& state) {
  lat_struct lat;
  make_ring(lat, 1000);
  bool err = false;
  lattice_bookkeeper(lat, &err);
  if (err) state.SkipWithError("lattice_bookkeeper failed");
  for (auto _ : state) {
    lattice_bookkeeper(lat, &err);
    benchmark::DoNotOptimize(lat.param.total_length);
  }
  state.SetItemsProcessed(state.iterations() * lat.n_ele_track);
}
BENCHMARK(BM_lattice_bookkeeper_ring)->Unit(benchmark::kMillisecond);

// With auto_bookkeeper off and nothing stale a pass only checks flags.
void BM_lattice_bookkeeper_ring_settled(benchmark::State& state) {
  lat_struct lat;
  make_ring(lat, 1000);
  bool err = false;
  lattice_bookkeeper(lat, &err);
  if (err) state.SkipWithError("lattice_bookkeeper failed");
  const bool saved = kesp_com.auto_bookkeeper;
  kesp_com.auto_bookkeeper = false;
  for (auto _ : state) {
    lattice_bookkeeper(lat, &err);
    benchmark::DoNotOptimize(lat.param.total_length);
  }
  kesp_com.auto_bookkeeper = saved;
  state.SetItemsProcessed(state.iterations() * lat.n_ele_track);
}
BENCHMARK(BM_lattice_bookkeeper_ring_settled)->Unit(benchmark::kMicrosecond);

}  // namespace
