// vok tracking along layouts: one turn of a ring by fibre (track_layout_flag_r1)
// and by node (track_node_singler over its node layout), which should cost
// at most 1.5x the fibre turn; and one fibre step of a 0.5 m
// drift-kick-drift quadrupole (method 2, 4 steps, no fringe) beside kesp's
// four-step track_a_quadrupole of the same magnet, within 3x. Heap
// allocations per call are counted: the real forms make none.
//
// The ring is the twelve combined-function bends of a muon storage ring,
// ten steps each, made by the constructors.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "bench/alloc_counter.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "tests/kesp/vok_compare_fixtures.hpp"
#include "tests/vok/layouts/ring_fixture.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"

namespace {

const std::array<double, 6> start = {1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3};

template <class Turn>
void run_turn(benchmark::State& state, Turn turn) {
  ring_test::twelve_bend_ring r(10);
  const vok::s_status::internal_state k = tracking_test::state(true);
  std::array<double, 6> x = start;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    x = start;
    turn(r.ring(), x, k);
    benchmark::DoNotOptimize(x);
  }
  bench_support::report_allocations(state, before);
}

void BM_ring_turn_by_fibre(benchmark::State& state) {
  run_turn(state, [](vok::layout& r, std::array<double, 6>& x, const auto& k) {
    vok::s_tracking::track_layout_flag_r1(r, x, 1, k);
  });
}
BENCHMARK(BM_ring_turn_by_fibre);

void BM_ring_turn_by_node(benchmark::State& state) {
  run_turn(state, [](vok::layout& r, std::array<double, 6>& x, const auto& k) {
    vok::integration_node* t = r.nodes->start;
    for (int i = 0; i < *r.nodes->n; ++i, t = t->next) vok::vok_multiparticle::track_node_singler(*t, x, k);
  });
}
BENCHMARK(BM_ring_turn_by_node);

void BM_track_fibre_r_quadrupole(benchmark::State& state) {
  tracking_test::tracking_line r(1, false, [](family_test::owned_fibre& o, int) {
    tracking_test::magnet(o, 32, 0.5, 0.5, 4, 2);
    o.mag.p->exact = false;
    o.beta0 = vok_compare::beta0();
  });
  const vok::s_status::internal_state k = tracking_test::state(true);
  std::array<double, 6> x = start;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    x = start;
    vok::s_tracking::track_fibre_r(r.at(1), x, k);
    benchmark::DoNotOptimize(x);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_track_fibre_r_quadrupole);

void BM_kesp_track_a_quadrupole(benchmark::State& state) {
  const kesp::ele_struct e = vok_compare::quadrupole(0.5, 0.5);
  const kesp::lat_param_struct param = vok_compare::muon_param();
  kesp::coord_struct o0;
  o0.species = sim_utils::antimuon;
  o0.state = kesp::alive;
  o0.p0c = vok_compare::p0c;
  o0.beta = vok_compare::beta0();
  kesp::coord_struct o = o0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    o = o0;
    o.vec = start;
    kesp::track_a_quadrupole(o, e, param);
    benchmark::DoNotOptimize(o.vec);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_kesp_track_a_quadrupole);

}  // namespace
