// The map layer over the engine: a composition of two dense maps of three
// planes through `concat` and its assignment, against the Lie library's
// composition alone on the same handles (the layer's frame, work maps and
// copies should cost under 5 % of it), and the evaluation of a compiled map
// at a point and its generating-function push (no allocation).

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_maps.hpp"

namespace {

namespace tl = vok::tpsalie;
namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;

// Identity plus every monomial of order 2..no in each component, small
// coefficients: a dense map of six components.
void dense(tl::damap& m, int no, double scale) {
  tl::identityequalmap(m, 1);
  std::array<int, 100> e{};
  for (int i = 1; i <= 6; ++i) {
    double c = scale * i;
    // All exponent rows of order 2..no in six variables.
    std::vector<std::array<int, 6>> rows{{}};
    for (int o = 1; o <= no; ++o) {
      std::vector<std::array<int, 6>> next;
      for (const auto& r : rows)
        for (int v = 0; v < 6; ++v) {
          bool lowest = true;
          for (int u = v + 1; u < 6; ++u) lowest = lowest && r[static_cast<std::size_t>(u)] == 0;
          if (!lowest) continue;
          auto s = r;
          ++s[static_cast<std::size_t>(v)];
          next.push_back(s);
        }
      rows = next;
      if (o < 2) continue;
      for (const auto& r : rows) {
        for (int v = 0; v < 6; ++v) e[static_cast<std::size_t>(v)] = r[static_cast<std::size_t>(v)];
        c = -0.7 * c + 0.01;
        da::dapok(m.component[static_cast<std::size_t>(i)].i, e, c);
      }
    }
  }
}

struct package {
  tl::damap a, b, r;
  explicit package(int no) {
    vok::precision_constants::stable_da = true;
    vok::tpsalie_analysis::init_map(no, 3, 0, 0, true);
    vok::definition::master = 0;
    tl::a_opt_damap(a, b, &r);
    dense(a, no, 0.01);
    dense(b, no, -0.02);
  }
  ~package() {
    tl::k_opt_damap(a, b, &r);
    vok::tpsalie_analysis::kill_wuq();
  }
};

void BM_concat_layer(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  for (auto _ : state) tl::equalmap(p.r, tl::concat(p.a, p.b));
}
BENCHMARK(BM_concat_layer)->DenseRange(2, 6, 2)->Unit(benchmark::kMicrosecond);

void BM_concat_engine(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  std::array<int, 6> a{}, b{}, r{};
  for (std::size_t i = 0; i < 6; ++i) {
    a[i] = p.a.component[i + 1].i;
    b[i] = p.b.component[i + 1].i;
    r[i] = p.r.component[i + 1].i;
  }
  for (auto _ : state) lie::etcct(a, b, r);
}
BENCHMARK(BM_concat_engine)->DenseRange(2, 6, 2)->Unit(benchmark::kMicrosecond);

void BM_pushtree(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  tl::tree t;
  tl::alloctree(t);
  tl::treemap(t, p.a);
  const std::array<double, 6> x{1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
  std::array<double, 6> y{};
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    tl::pushtree(t, x, y);
    benchmark::DoNotOptimize(y);
  }
  bench_support::report_allocations(state, before, "allocs");
  tl::killtree(t);
}
BENCHMARK(BM_pushtree)->Arg(2)->Arg(6);

// The generating-function push of the same map: Newton steps of tree
// evaluations and 3 x 3 solves; no allocation, at most (steps + 2) pushtrees.
void BM_pushgen(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  vok::genfield g;
  vok::tpsalie_analysis::allocgen(g);
  vok::tpsalie_analysis::equalgenmap(g, p.a);
  const std::array<double, 100> x{1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
  std::array<double, 100> y{};
  // Newton steps of the push: the smallest imax that succeeds.
  int steps = 1;
  for (g.imax = 1; g.imax < 100; ++g.imax, ++steps) {
    vok::precision_constants::check_stable = true;
    y = vok::pushgen(g, x);
    if (vok::precision_constants::check_stable) break;
  }
  state.counters["newton_steps"] = steps;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    y = vok::pushgen(g, x);
    benchmark::DoNotOptimize(y);
  }
  bench_support::report_allocations(state, before, "allocs");
  vok::tpsalie_analysis::killgen(g);
}
BENCHMARK(BM_pushgen)->Arg(2)->Arg(6);

// A tree element of the same map on its flat tables against the engine's
// evaluation of the compiled tree it was exported from (target: within 1.5x,
// no allocation).
void BM_track_tree_g(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  vok::tree_element_module::tree_element t;
  vok::tree_element_module::set_tree(t, p.a);
  std::array<double, 6> y{};
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    y = {1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
    vok::tree_element_module::track_tree_g(t, y);
    benchmark::DoNotOptimize(y);
  }
  bench_support::report_allocations(state, before, "allocs");
  vok::tree_element_module::kill_tree(t);
}
BENCHMARK(BM_track_tree_g)->Arg(2)->Arg(6);

void BM_ppush_same_tree(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  std::array<int, 6> src{}, dst{};
  for (std::size_t i = 0; i < 6; ++i) {
    src[i] = p.a.component[i + 1].i;
    lie::etall1(dst[i]);
  }
  vok::dabnew::mtree(src, 6, dst, 6);
  const std::array<double, 6> x{1e-3, -2e-4, 5e-4, 1e-4, -3e-3, 2e-4};
  std::array<double, 6> y{};
  for (auto _ : state) {
    vok::dabnew::ppush(dst, 6, x, y);
    benchmark::DoNotOptimize(y);
  }
  for (int& h : dst) vok::dabnew::dadal1(h);
}
BENCHMARK(BM_ppush_same_tree)->Arg(2)->Arg(6);

}  // namespace
