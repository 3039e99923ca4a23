// Probe tracking around the twelve-bend muon ring (ten steps a bend): one turn
// of a probe by the node walker without spin, with a quaternion spin (at most
// 3x the turn without, no heap allocation), and the one-turn map at order 2
// by the polymorphic walker beside one product of two order-2 series
// (`damul`), the unit its cost is counted in.

#include <benchmark/benchmark.h>

#include <array>

#include "bench/alloc_counter.hpp"
#include "tests/vok/layouts/ring_fixture.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

namespace tem = vok::tree_element_module;
namespace vs = vok::vok_spin;

const std::array<double, 6> start = {1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3};

void probe_turn(benchmark::State& state, bool spin) {
  ring_test::twelve_bend_ring r(10);
  vok::s_status::internal_state k = tracking_test::state(true);
  k.spin = spin;
  tem::probe p;
  tem::equal_probe_real6(p, start);
  p.spin_as_quaternion = true;
  const tem::probe p0 = p;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    p = p0;
    vs::track_node_layout_flag_pr_t12_r(p, k, r.ring().start);
    benchmark::DoNotOptimize(p);
  }
  bench_support::report_allocations(state, before);
}

void BM_probe_turn(benchmark::State& state) { probe_turn(state, false); }
BENCHMARK(BM_probe_turn);

void BM_probe_turn_quaternion_spin(benchmark::State& state) {
  probe_turn(state, true);
}
BENCHMARK(BM_probe_turn_quaternion_spin);

void BM_one_turn_map_order2(benchmark::State& state) {
  ring_test::twelve_bend_ring r(10);
  const vok::s_status::internal_state k = tracking_test::state(true);
  vok::s_status::init_default(k, 2, 0);
  for (auto _ : state) {
    tem::probe_8 q;
    tem::alloc_probe_8(q);
    tem::equal_identity_probe_8(q, 1);
    vs::track_node_layout_flag_pr_t12_p(q, k, r.ring().start);
    benchmark::DoNotOptimize(q.orbit);
    tem::kill_probe_8(q);
  }
}
BENCHMARK(BM_one_turn_map_order2);

// One product of two full order-2 series in six variables, in the set-up the
// one-turn map runs in.
void BM_damul_order2(benchmark::State& state) {
  namespace db = vok::dabnew;
  vok::s_status::init_default(tracking_test::state(true), 2, 0);
  int a = 0, b = 0, c = 0;
  db::daall1(a, "bench     ", 2, 6);
  db::daall1(b, "bench     ", 2, 6);
  db::daall1(c, "bench     ", 2, 6);
  std::array<int, 6> e{};
  double v = 0.3;
  for (int i = -1; i < 6; ++i)
    for (int j = i; j < 6; ++j) {
      e.fill(0);
      if (i >= 0) ++e[static_cast<std::size_t>(i)];
      if (j >= 0 && i >= 0) ++e[static_cast<std::size_t>(j)];
      if (i < 0 && j >= 0) ++e[static_cast<std::size_t>(j)];
      v = -0.7 * v + 0.01;
      db::dapok(a, e, v);
      db::dapok(b, e, 1 - v);
    }
  for (auto _ : state) {
    db::damul(a, b, c);
    benchmark::DoNotOptimize(c);
  }
  db::dadal1(c);
  db::dadal1(b);
  db::dadal1(a);
}
BENCHMARK(BM_damul_order2);

}  // namespace
