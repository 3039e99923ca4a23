// The field of an element at a point, as every integration step asks it: a
// quadrupole (with and without its derivatives) and an xyz grid map. Each
// also reports heap allocations per iteration, which must be 0.

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>

#include "bench/alloc_counter.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_ring = 3094349662.748;  // a mu+ at the magic momentum

coord_struct muon() {
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = alive;
  o.p0c = p0c_ring;
  o.beta = 0.99941;
  o.vec = {1e-3, 2e-3, -1e-3, -1e-3, 0, 1e-3};
  return o;
}

ele_struct element(int key, double len) {
  init_attribute_name_array();
  ele_struct e;
  e.key = key;
  e.value[l] = len;
  e.value[p0c] = p0c_ring;
  e.value[e_tot] = std::hypot(p0c_ring, sim_utils::mass_of(sim_utils::antimuon));
  return e;
}

void BM_em_field_quadrupole(benchmark::State& state) {
  const bool dfield = state.range(0) != 0;
  ele_struct q = element(quadrupole, 0.5);
  q.value[k1] = 0.5;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  coord_struct o = muon();
  em_field_struct f;
  double s = 0.1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    em_field_calc(q, param, s, o, true, f, dfield);
    s = 0.4 - s + 0.1;
    benchmark::DoNotOptimize(f.B.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_em_field_quadrupole)->Arg(0)->Arg(1);

void BM_em_field_grid(benchmark::State& state) {
  ele_struct g = element(wiggler, 1);
  g.field_calc = fieldmap;
  g.grid_field.allocated = true;
  g.grid_field.v.resize(1);
  auto& gf = g.grid_field(1);
  gf.geometry = xyz;
  gf.dr = {0.002, 0.002, 0.01};
  gf.r0 = {-0.02, -0.02, 0};
  gf.ptr.reset(new grid_field_pt_struct);
  gf.ptr->pt.resize({0, 0, 0}, {20, 20, 100});
  for (auto& p : gf.ptr->pt.v) p.b = {0.1, 1.45, 0.0};
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  coord_struct o = muon();
  em_field_struct f;
  double s = 0.1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    em_field_calc(g, param, s, o, true, f);
    s = 0.8 - s + 0.1;
    benchmark::DoNotOptimize(f.B.data());
  }
  bench_support::report_allocations(state, before);
  unlink_fieldmap(nullptr, nullptr, nullptr, &g.grid_field);
}
BENCHMARK(BM_em_field_grid);

}  // namespace
