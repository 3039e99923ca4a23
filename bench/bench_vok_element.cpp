// Magnets and beam lines: the layout walk `move_to_p` sweeping positions
// 1..n (one step a call, flat in n, no allocation); the element dispatch on a
// 0.5 m drift-kick-drift quadrupole (bn(2) 0.5, no fringe; method 2 in 1
// step, method 6 in 4): `trackr` against kesp's track_a_quadrupole with the
// heap allocations counted, `trackp` on order-3 maps in 6 variables with its
// engine products counted, beside one engine product of that package.

#include <benchmark/benchmark.h>

#include "bench/alloc_counter.hpp"
#include "bench/vok_track_runs.hpp"
#include "kesp/code/track_a_element.hpp"
#include "tests/vok/layouts/track_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/layouts/s_def_element_track.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;

// move_to_p sweep
void BM_MoveToPSweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool info = fb::use_info;
  fb::use_info = false;
  vok::layout L;
  fb::set_up(L);
  *L.closed = true;
  for (int k = 0; k < n; ++k) fb::append_clone(L);
  fb::ring_l(L, true);
  vok::fibre* c = nullptr;
  int i = 1;
  fb::move_to_p(L, c, i);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    fb::move_to_p(L, c, ++i);
    benchmark::DoNotOptimize(c);
    if (i == n) {  // a new turn starts from the first fibre, as the trackers do
      L.last = L.start;
      L.lastpos = 1;
      i = 1;
    }
  }
  bench_support::report_allocations(state, before);
  const int print = vok::precision_constants::lielib_print[12];
  vok::precision_constants::lielib_print[12] = 0;
  fb::kill_layout(L);
  vok::precision_constants::lielib_print[12] = print;
  fb::use_info = info;
}
BENCHMARK(BM_MoveToPSweep)->Arg(100)->Arg(1000)->Arg(10000);

// The quadrupole of the comparison in either form; arg 2: method 2, 1 step;
// arg 6: method 6, 4 steps.
template <class E>
struct quadrupole : track_test::magnet<E> {
  explicit quadrupole(int method)
      : track_test::magnet<E>(32, 0.5, {0, 0.5}, {}, method, method == 2 ? 1 : 4) {
    this->beta0 = vok_bench::beta0();
  }
};

void BM_trackr(benchmark::State& state) {
  vok::precision_constants::make_yoshida();
  quadrupole<vok::element> q(static_cast<int>(state.range(0)));
  vok_bench::run_real(state, [&q](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::trackr(q.el, x, k);
  });
}

void BM_track_a_quadrupole(benchmark::State& state) {
  const kesp::ele_struct e = vok_compare::quadrupole(0.5, 0.5);
  vok_bench::run_kesp(state, e,
                      [](auto& o, const auto& el, const auto& param) { kesp::track_a_quadrupole(o, el, param); });
}

void BM_trackp(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(3, 3, 0, 0, true);
  vok::precision_constants::make_yoshida();
  {
    quadrupole<vok::elementp> q(static_cast<int>(state.range(0)));
    vok_bench::run_taylor(state, [&q](std::array<vok_bench::real_8, 6>& x, const vok::s_status::internal_state& k) {
      vok::trackp(q.el, x, k);
    });
  }
  vok::tpsalie_analysis::kill_wuq();
}

// One engine product of two full series of the order-3 package.
void BM_damul_order3(benchmark::State& state) {
  namespace pt = vok::polymorphic_taylor;
  vok::tpsalie_analysis::init_map(3, 3, 0, 0, true);
  vok_bench::real_8 a, b, y;
  vok_bench::full_series(a, b, y);
  for (auto _ : state) vok::dabnew::damul(a.t.i, b.t.i, y.t.i);
  pt::k_opt(a, &b, &y);
  vok::tpsalie_analysis::kill_wuq();
}

BENCHMARK(BM_trackr)->Arg(2)->Arg(6);
BENCHMARK(BM_track_a_quadrupole);
BENCHMARK(BM_trackp)->Arg(2)->Arg(6);
BENCHMARK(BM_damul_order3);

}  // namespace
