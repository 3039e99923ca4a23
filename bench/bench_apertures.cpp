// The aperture check that track1 runs at both ends of every element: a
// particle passing a rectangle and an ellipse, an end without an aperture,
// and an aperture that moves with the element's offsets.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "bench/alloc_counter.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

coord_struct muon() {
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = alive;
  o.p0c = 3.094e9;
  o.vec = {1e-3, 2e-4, -2e-3, 1e-4, 0, 1e-3};
  o.beta = 0.9994;
  return o;
}

// A 5 x 2.5 cm element aperture of the given type, checked at both ends.
void run(benchmark::State& state, int type, int aperture_at, bool moves) {
  ele_struct ele;
  ele.key = quadrupole;
  ele.aperture_type = type;
  ele.aperture_at = aperture_at;
  ele.offset_moves_aperture = moves;
  ele.value[x1_limit] = ele.value[x2_limit] = 0.05;
  ele.value[y1_limit] = ele.value[y2_limit] = 0.025;
  ele.value[l] = 0.5;
  if (moves) {
    ele.value[x_offset_tot] = 1e-3;
    ele.value[y_pitch_tot] = 2e-4;
    ele.value[tilt_tot] = 0.01;
  }
  lat_param_struct param;
  coord_struct o = muon();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    check_aperture_limit(o, ele, entering_edge, param);
    benchmark::DoNotOptimize(o.state);
    benchmark::ClobberMemory();
  }
  bench_support::report_allocations(state, before);
  if (o.state != alive) state.SkipWithError("particle lost");
}

void BM_check_aperture_limit_rectangle(benchmark::State& state) { run(state, rectangular, both_ends, false); }
void BM_check_aperture_limit_ellipse(benchmark::State& state) { run(state, elliptical, both_ends, false); }
void BM_check_aperture_limit_other_end(benchmark::State& state) { run(state, rectangular, exit_end, false); }
void BM_check_aperture_limit_offset_moves(benchmark::State& state) { run(state, rectangular, both_ends, true); }

}  // namespace

BENCHMARK(BM_check_aperture_limit_rectangle);
BENCHMARK(BM_check_aperture_limit_ellipse);
BENCHMARK(BM_check_aperture_limit_other_end);
BENCHMARK(BM_check_aperture_limit_offset_moves);
