// Closed-orbit searches on a ring of 16 combined-function bends (no cavity,
// four coordinates), beside one real turn: the forward-difference search
// should cost about passes x (ND2 + 1) one-turn trackings, and allocate
// nothing per tracked turn once warm; a pass of a map search (an order-1
// series of seven coefficients a coordinate) within 10x of one real turn; it
// costs about 90 (callgrind: map turn 3.8 M instructions, package start 1.9 M,
// real turn 62 k).
// Started on the orbit, the position searches make one pass, the fibre map
// search three (its smallest number of passes).

#include <benchmark/benchmark.h>

#include <array>

#include "bench/alloc_counter.hpp"
#include "tests/vok/layouts/ring_fixture.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/optics/s_fitting_orbit_impl.hpp"

namespace {

namespace ss = vok::s_status;

ss::internal_state four_d() { return ss::default_k + ss::nocavity0; }

void BM_one_real_turn(benchmark::State& state) {
  ring_test::twelve_bend_ring r(10, 16);
  const ss::internal_state k = four_d() - ss::spin0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    std::array<double, 6> x{};
    vok::s_tracking::track_layout_flag_r1(r.ring(), x, 1, k);
    benchmark::DoNotOptimize(x);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_one_real_turn);

// One pass of five real turns.
void BM_orbit_forward_differences(benchmark::State& state) {
  ring_test::twelve_bend_ring r(10, 16);
  const ss::internal_state k = four_d();
  std::array<double, 6> fix{};
  vok::s_fitting::find_orbit_layout_noda(r.ring(), fix, 1, &k, 1e-5);  // warm
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    fix = {};
    vok::s_fitting::find_orbit_layout_noda(r.ring(), fix, 1, &k, 1e-5);
    benchmark::DoNotOptimize(fix);
  }
  bench_support::report_allocations(state, before);
  state.counters["turns/iter"] = 5;
}
BENCHMARK(BM_orbit_forward_differences);

// One pass of one first-order map turn.
void BM_orbit_taylor_map(benchmark::State& state) {
  ring_test::twelve_bend_ring r(10, 16);
  const ss::internal_state k = four_d();
  for (auto _ : state) {
    std::array<double, 6> fix{};
    vok::s_fitting::find_orbit_layout(r.ring(), fix, 1, &k);
    benchmark::DoNotOptimize(fix);
  }
  state.counters["passes/iter"] = 1;
}
BENCHMARK(BM_orbit_taylor_map);

// Three passes of one first-order map turn from the first fibre.
void BM_orbit_fibre_taylor_map(benchmark::State& state) {
  ring_test::twelve_bend_ring r(10, 16);
  const ss::internal_state k = four_d();
  for (auto _ : state) {
    std::array<double, 6> fix{};
    vok::s_fitting_new::find_orbit_layout_da(r.ring(), fix, k, 1, 1);
    benchmark::DoNotOptimize(fix);
  }
  state.counters["passes/iter"] = 3;
}
BENCHMARK(BM_orbit_fibre_taylor_map);

// The map turn alone, with the package started once: the share of a map
// pass that is tracking rather than set-up.
void BM_first_order_map_turn(benchmark::State& state) {
  ring_test::twelve_bend_ring r(10, 16);
  const ss::internal_state k = four_d() - ss::spin0 + ss::only_4d0;
  int nd2 = 0, npara = 0;
  ss::s_init(k, 1, 0, &nd2, &npara);
  vok::s_fitting::orbit_detail::series6 x;
  for (auto _ : state) {
    x.seed({}, npara);
    vok::s_tracking::track_layout_flag_p1(r.ring(), x.x, 1, k);
    benchmark::DoNotOptimize(x.x);
  }
}
BENCHMARK(BM_first_order_map_turn);

}  // namespace
