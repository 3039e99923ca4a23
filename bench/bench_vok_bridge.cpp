// The kesp-vok bridge on the tracking path: the generating-function push of
// an order-4 kesp map (target: under 10 us, no allocation), alone and inside
// Symp_Map tracking of the element.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "bench/alloc_counter.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "tests/kesp/vok_bridge_fibre_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace vp = vok::polymorphic_taylor;
namespace pc = vok::precision_constants;

constexpr double p0c_muon = 3.094349662645e9;

// Packages at order 4 and a Symp_Map element whose map is a thin sextupole
// followed by a chromatic drift (order 4 in every plane).
struct symp_map_element {
  kesp::ele_struct ele;
  kesp::lat_param_struct param;
  symp_map_element() {
    vok::s_status::s_init(vok::s_status::default0, 4, 0);
    kesp::vok_com.order_in_force = 4;
    std::array<vp::real_8, 6> x{}, y{};
    for (std::size_t i = 0; i < 6; ++i) {
      vp::a_opt(x[i]);
      vp::a_opt(y[i]);
    }
    vp::iequaldaconn(x, 6);
    for (vp::real_8& v : x) vp::dequaldacon(v, 0.0);
    const double k = 40, len = 1.5;
    vp::equal(y[1], x[1] - k * (x[0] * x[0] - x[2] * x[2]));
    vp::equal(y[3], x[3] + 2 * k * x[0] * x[2]);
    vp::equal(y[0], x[0] + len * y[1] * (1 - x[5]));
    vp::equal(y[2], x[2] + len * y[3] * (1 - x[5]));
    vp::equal(y[4], x[4] - len * (y[1] * y[1] + y[3] * y[3]) / 2);
    vp::equal(y[5], x[5]);
    kesp::kesp_taylor_equal_real_8(ele.taylor, y);
    for (std::size_t i = 0; i < 6; ++i) {
      vp::k_opt(x[i]);
      vp::k_opt(y[i]);
    }
    ele.name = "SX";
    ele.key = kesp::taylor;
    ele.tracking_method = kesp::symp_map;
    ele.taylor_map_includes_offsets = true;
    ele.value[kesp::l] = len;
    ele.value[kesp::p0c] = ele.value[kesp::p0c_start] = p0c_muon;
    double e = 0;
    kesp::convert_pc_to(p0c_muon, sim_utils::antimuon, &e);
    ele.value[kesp::e_tot] = ele.value[kesp::e_tot_start] = e;
    param.particle = sim_utils::antimuon;
    kesp::taylor_to_genfield(ele.taylor, ele.vok_genfield.genfield, ele.vok_genfield.vec0);
  }
  ~symp_map_element() {
    kesp::kill_vok_genfield(ele.vok_genfield.genfield);
    vok::polymorphic_complextaylor::kill_tpsa();
    kesp::vok_com.order_in_force = 0;
  }
};

void BM_bridge_pushgen_order4(benchmark::State& state) {
  symp_map_element s;
  const std::array<double, 100> x{1e-4, -2e-5, 5e-5, 3e-5, 1e-4, 1e-4};
  std::array<double, 100> y{};
  vok::genfield& g = *s.ele.vok_genfield.genfield;
  // Newton steps of the push: the smallest imax that succeeds.
  const int imax = g.imax;
  for (g.imax = 1; g.imax < imax; ++g.imax) {
    pc::check_stable = true;
    y = vok::pushgen(g, x);
    if (pc::check_stable) break;
  }
  state.counters["newton_steps"] = g.imax;
  g.imax = imax;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    y = vok::pushgen(g, x);
    benchmark::DoNotOptimize(y);
  }
  bench_support::report_allocations(state, before, "allocs");
  if (!pc::check_stable) state.SkipWithError("pushgen failed");
}
BENCHMARK(BM_bridge_pushgen_order4)->Unit(benchmark::kMicrosecond);

void BM_bridge_track1_symp_map(benchmark::State& state) {
  symp_map_element s;
  kesp::coord_struct start;
  start.species = sim_utils::antimuon;
  start.state = kesp::alive;
  start.p0c = p0c_muon;
  start.vec = {1e-4, -2e-5, 5e-5, 3e-5, 1e-4, 1e-4};
  const double m = sim_utils::mass_of(sim_utils::antimuon), p = p0c_muon * (1 + start.vec[5]);
  start.beta = p / std::sqrt(p * p + m * m);
  kesp::coord_struct end;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    kesp::track1_symp_map(start, s.ele, s.param, end);
    benchmark::DoNotOptimize(end);
  }
  bench_support::report_allocations(state, before, "allocs");
  if (end.state != kesp::alive) state.SkipWithError("particle lost");
}
BENCHMARK(BM_bridge_track1_symp_map)->Unit(benchmark::kMicrosecond);

// The example's arc bend ARC_A (10 degrees of the 7.112 m ring, no gradient,
// sixth-order steps of 0.1 m, as the example's Symp_Lie_VOK run sets them) by
// track1: standard (track_a_bend), Symp_Lie_VOK with its fibre built in the
// call (target: within 20 times standard) and Symp_Map at order 4 with the
// map and generating function the element keeps (target: at most 3 times
// standard).
//
// With faces of fint 0.5 and hgap 0.02, Symp_Lie_VOK of that bend by the
// library's own faces (full) and by the standard's hooked on (basic_bend).
void bench_example_bend(benchmark::State& state, int method, int faces = -1) {
  vok_bridge::set_up_vok(4);
  constexpr double r0 = 7.112, angle = 10 * 3.14159265358979323846 / 180;
  kesp::ele_struct e = vok_bridge::bend(r0 * angle, angle, 0);
  e.value[kesp::ds_step] = 0.1;
  e.tracking_method = method;
  if (faces >= 0) {
    e.value[kesp::fringe_type] = faces;
    e.value[kesp::fint] = e.value[kesp::fintx] = 0.5;
    e.value[kesp::hgap] = e.value[kesp::hgapx] = 0.02;
  }
  const kesp::lat_param_struct param = vok_compare::muon_param();
  const kesp::coord_struct start =
      tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, {1e-3, -2e-4, 5e-4, 0, 0, 1e-3});
  kesp::coord_struct end;
  kesp::track1(start, e, param, end);  // a Symp_Map element makes its map here
  for (auto _ : state) {
    kesp::track1(start, e, param, end);
    benchmark::DoNotOptimize(end);
  }
  if (end.state != kesp::alive) state.SkipWithError("particle lost");
  kesp::kill_vok_genfield(e.vok_genfield.genfield);
}
BENCHMARK_CAPTURE(bench_example_bend, standard, kesp::kesp_standard)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bench_example_bend, symp_lie_vok, kesp::symp_lie_vok)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bench_example_bend, symp_map, kesp::symp_map)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bench_example_bend, symp_lie_vok_full_faces, kesp::symp_lie_vok, kesp::full)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bench_example_bend, symp_lie_vok_hooked_faces, kesp::symp_lie_vok, kesp::basic_bend)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
