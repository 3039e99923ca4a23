// Tree maps: evaluation of one compiled element of an order-4 six-dimensional
// map (target: within 2 ns per coefficient entry; the "entries" counter gives
// the count) and the probe tracker with the Newton step (no allocation).

#include <benchmark/benchmark.h>

#include <array>
#include <complex>

#include "bench/alloc_counter.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status_tree.hpp"

namespace {

namespace ct = vok::c_tpsa;
using vok::tree_element_module::tree_element;

// The identity plus every monomial of order 2..4 in each component, small
// coefficients, compiled into a tree map.
struct tree_map {
  std::array<tree_element, 3> t{};
  tree_map() {
    vok::precision_constants::stable_da = true;
    vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
    ct::c_init(4, 3, 0);
    vok::definition::c_master = 0;
    ct::c_damap m;
    ct::alloc_c_damap(m);
    ct::c_identityequalmap(m, 1);
    std::array<int, 100> e{};
    double c = 0.01;
    for (int i = 1; i <= 6; ++i) {
      auto walk = [&](auto&& self, int v, int used) -> void {
        if (v == 6) {
          if (used >= 2) {
            c = -0.7 * c + 0.001;
            vok::c_dabnew::c_dapok(m.v[static_cast<std::size_t>(i)].i, e, std::complex<double>(c, 0.0));
          }
          return;
        }
        for (int k = 0; used + k <= 4; ++k) {
          e[static_cast<std::size_t>(v)] = k;
          self(self, v + 1, used + k);
        }
        e[static_cast<std::size_t>(v)] = 0;
      };
      walk(walk, 0, 0);
    }
    vok::s_status::set_tree_g_complex(t, m);
    ct::kill_c_damap(m);
  }
  ~tree_map() { vok::tree_element_module::kill_tree_n(t); }
};

void BM_track_tree_g_complexr(benchmark::State& state) {
  tree_map p;
  std::array<double, 6> y{};
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    y = {1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
    vok::s_status::track_tree_g_complexr(p.t[0], y);
    benchmark::DoNotOptimize(y);
  }
  bench_support::report_allocations(state, before, "allocs");
  state.counters["entries"] = p.t[0].entry_count;
}
BENCHMARK(BM_track_tree_g_complexr);

void BM_track_tree_probe_complexr_newton(benchmark::State& state) {
  tree_map p;
  p.t[2].switch_1 = true;
  p.t[2].switch_2 = true;
  vok::s_status::internal_state st;
  vok::tree_element_module::probe pr;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    pr.orbit = {1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
    vok::s_status::track_tree_probe_complexr(p.t, pr, true, true, st);
    benchmark::DoNotOptimize(pr);
  }
  bench_support::report_allocations(state, before, "allocs");
}
BENCHMARK(BM_track_tree_probe_complexr_newton);

}  // namespace
