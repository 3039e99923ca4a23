// The exact multipole field of a bend at a point, as the bend body asks for
// it at every kick: a quadrupole term alone, and all 22 orders in the
// horizontally pure form (converted at each call), each with and without
// derivatives. Each also reports heap allocations per iteration, which must
// be 0.

#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/alloc_counter.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_ring = 3094349662.748;  // a mu+ at the magic momentum

ele_struct bend(int form, int n_top) {
  init_attribute_name_array();
  ele_struct e;
  e.key = sbend;
  e.value[l] = 1.5;
  e.value[g] = 1 / 7.112;
  e.value[rho] = 7.112;
  e.value[p0c] = p0c_ring;
  e.value[exact_multipoles] = form;
  e.scale_multipoles = false;
  e.a_pole.emplace();
  e.b_pole.emplace();
  e.a_pole->fill(0);
  e.b_pole->fill(0);
  for (int n = 1; n <= n_top; ++n) {
    (*e.b_pole)[static_cast<std::size_t>(n)] = 0.1 * std::pow(10.0, n);
    (*e.a_pole)[static_cast<std::size_t>(n)] = 0.02 * std::pow(10.0, n);
  }
  return e;
}

void run(benchmark::State& state, const ele_struct& e) {
  const bool dfield = state.range(0) != 0;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.p0c = p0c_ring;
  o.vec = {2e-3, 1e-4, -1e-3, 2e-4, 0, 1e-3};
  em_field_struct f;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    bend_exact_multipole_field(e, param, o, true, f, dfield);
    o.vec[0] = -o.vec[0];
    benchmark::DoNotOptimize(f.B.data());
  }
  bench_support::report_allocations(state, before);
}

void BM_bend_field_quadrupole(benchmark::State& state) { run(state, bend(vertically_pure, 1)); }
BENCHMARK(BM_bend_field_quadrupole)->Arg(0)->Arg(1);

void BM_bend_field_all_orders_horizontally_pure(benchmark::State& state) {
  run(state, bend(horizontally_pure, 21));
}
BENCHMARK(BM_bend_field_all_orders_horizontally_pure)->Arg(0)->Arg(1);

}  // namespace
