// One mu+ through a 1 m element by odeint_kesp at the default tolerances:
// time per track, steps per second, time per field evaluation and heap
// allocations per step. The field is uniform B_y = 1.4513 T (argument 0) or
// that plus a 20 T/m quadrupole gradient (argument 1), given through the
// custom-field hook so that the integrator's own cost shows.

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_ring = 3094349662.878;  // mu+ at gamma 29.3034331
double gradient = 0;
long n_field = 0;

void ring_field(ele_struct&, const lat_param_struct&, double, const coord_struct& orbit, bool, em_field_struct& field,
                bool, bool*, bool, bool, bool, std::optional<double>, std::vector<ele_pointer_struct>*) {
  ++n_field;
  field.B = {gradient * orbit.vec[2], 1.4513 + gradient * orbit.vec[0], 0};
}

void BM_odeint_kesp(benchmark::State& state) {
  gradient = state.range(0) == 0 ? 0 : 20;
  const auto saved_hooks = kesp_hooks;
  kesp_hooks.em_field_custom = &ring_field;

  ele_struct ele;
  ele.name = "RING_FIELD";
  ele.key = drift;
  ele.value[l] = 1;
  ele.s = 1;
  ele.field_calc = custom;
  ele.tracking_method = runge_kutta;
  ele.value[p0c] = ele.value[p0c_start] = p0c_ring;
  double e = 0;
  convert_pc_to(p0c_ring, sim_utils::antimuon, &e);
  ele.value[e_tot] = ele.value[e_tot_start] = e;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;

  coord_struct start;
  start.species = sim_utils::antimuon;
  start.state = alive;
  start.p0c = p0c_ring;
  start.vec = {1e-3, 2e-3, -1e-3, 1e-3, 0, 1e-3};
  convert_pc_to(p0c_ring * (1 + start.vec[5]), start.species, nullptr, nullptr, nullptr, &start.beta);

  long steps = 0;
  n_field = 0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    coord_struct o = start;
    bool err = true;
    odeint_kesp(o, ele, param, 0, 1, err);
    steps += runge_kutta_com.num_steps_done;
    benchmark::DoNotOptimize(o.vec.data());
  }
  const long allocs = bench_support::n_alloc.load() - before;
  state.SetItemsProcessed(steps);  // items/s = steps per second
  state.counters["steps/track"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
  state.counters["time/field_eval"] = benchmark::Counter(static_cast<double>(n_field),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  bench_support::report_allocations(state, before, "allocs/track");
  state.counters["allocs/step"] = static_cast<double>(allocs) / static_cast<double>(steps > 0 ? steps : 1);
  kesp_hooks = saved_hooks;
}
BENCHMARK(BM_odeint_kesp)->Arg(0)->Arg(1);

}  // namespace
