// Probe tracking around the twelve-bend muon ring (ten steps a bend): one turn
// of a probe by the node walker without spin, with a quaternion spin (at most
// 3x the turn without, no heap allocation), beside kesp's track_all of the
// same twelve bends with its spin tracking (turns per second as items); and
// the one-turn map at order 2 by the polymorphic walker beside one product of
// two order-2 series (`damul`), the unit its cost is counted in; with spin the
// engine's products of the turn are counted through linker wrappers.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "bench/vok_track_runs.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "tests/kesp/vok_compare_fixtures.hpp"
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
  state.SetItemsProcessed(state.iterations());  // items/s = probe turns per second
}

void BM_probe_turn(benchmark::State& state) { probe_turn(state, false); }
BENCHMARK(BM_probe_turn);

void BM_probe_turn_quaternion_spin(benchmark::State& state) {
  probe_turn(state, true);
}
BENCHMARK(BM_probe_turn_quaternion_spin);

// The ring's twelve bends as kesp elements, the design muon's spin tracked.
void BM_kesp_track_all_ring_spin(benchmark::State& state) {
  using namespace kesp;
  const bool saved = kesp_com.spin_tracking_on;
  const bool saved_book = kesp_com.auto_bookkeeper;
  kesp_com.spin_tracking_on = true;
  kesp_com.auto_bookkeeper = false;
  lat_struct lat;
  init_lat(lat);
  allocate_element_array(lat.ele, 12);
  allocate_lat_ele_array(lat, 12);
  lat.n_ele_track = lat.n_ele_max = 12;
  lat.param.particle = sim_utils::antimuon;
  lat.param.geometry = open_k;
  double e = 0;
  convert_pc_to(vok_compare::p0c, sim_utils::antimuon, &e);
  const double len = ring_test::bend_length, angle = std::numbers::pi / 6;
  double s = 0;
  for (int i = 0; i <= 12; ++i) {
    ele_struct& el = lat.ele[static_cast<std::size_t>(i)];
    if (i > 0) {
      el = vok_compare::quadrupole(len, 0.0);
      el.key = sbend;
      set_ele_defaults(el);
      el.value[l] = len;
      el.value[fringe_type] = none;
      el.value[g] = angle / len;
      el.value[kesp::angle] = angle;
      el.value[rho] = len / angle;
      el.value[k1] = -0.137 / (ring_test::rho * ring_test::rho);
    } else {
      el.key = beginning_ele;
    }
    el.ix_ele = i;
    el.value[p0c] = el.value[p0c_start] = vok_compare::p0c;
    el.value[e_tot] = el.value[e_tot_start] = e;
    el.s_start = s;
    s += el.value[l];
    el.s = s;
  }
  std::vector<coord_struct> orbit(13);
  for (auto _ : state) {
    orbit[0] = coord_struct{};
    orbit[0].vec = start;
    orbit[0].spin = {0, 0, 1};
    track_all(lat, orbit);
    benchmark::DoNotOptimize(orbit.data());
  }
  state.SetItemsProcessed(state.iterations());  // items/s = turns per second
  kesp_com.spin_tracking_on = saved;
  kesp_com.auto_bookkeeper = saved_book;
}
BENCHMARK(BM_kesp_track_all_ring_spin);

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

// The same map with a quaternion spin map, the engine's products and
// quotients of one turn counted (its cost in units of `damul`).
void BM_one_turn_map_order2_spin(benchmark::State& state) {
  ring_test::twelve_bend_ring r(10);
  vok::s_status::internal_state k = tracking_test::state(true);
  k.spin = true;
  vok::s_status::init_default(k, 2, 0);
  long products = 0, quotients = 0;
  for (auto _ : state) {
    tem::probe_8 q;
    tem::alloc_probe_8(q);
    tem::equal_identity_probe_8(q, 1);
    q.spin_as_quaternion = true;
    const long p0 = engine_count::products, q0 = engine_count::quotients;
    vs::track_node_layout_flag_pr_t12_p(q, k, r.ring().start);
    products = engine_count::products - p0;
    quotients = engine_count::quotients - q0;
    benchmark::DoNotOptimize(q.orbit);
    tem::kill_probe_8(q);
  }
  state.counters["products"] = static_cast<double>(products);
  state.counters["quotients"] = static_cast<double>(quotients);
}
BENCHMARK(BM_one_turn_map_order2_spin);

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
