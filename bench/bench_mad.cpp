// Composition of two second-order maps: the step that sector bends and
// wrapped maps repeat two or three times each.
#include <benchmark/benchmark.h>

#include <cmath>

#include "kesp/modules/mad_mod.hpp"

namespace {

kesp::mad_map_struct bend_map(double roll) {
  kesp::ele_struct ele;
  ele.key = kesp::sbend;
  ele.value[kesp::l] = 1;
  ele.value[kesp::g] = 0.3;
  ele.value[kesp::k1] = 0.4;
  ele.value[kesp::k2] = 1.5;
  ele.value[kesp::roll_tot] = roll;
  kesp::mad_energy_struct energy;
  energy.gamma = 29.3;
  energy.beta = std::sqrt(1 - 1 / (energy.gamma * energy.gamma));
  kesp::mad_map_struct map;
  kesp::mad_sbend(ele, energy, map);
  return map;
}

// map1 with a constant part, so that the general path is timed.
void BM_mad_concat_map2(benchmark::State& state) {
  const kesp::mad_map_struct m1 = bend_map(0.01);
  const kesp::mad_map_struct m2 = bend_map(0);
  kesp::mad_map_struct m3;
  for (auto _ : state) {
    kesp::mad_concat_map2(m1, m2, m3);
    benchmark::DoNotOptimize(m3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_mad_concat_map2);

}  // namespace
