// Lie library normal forms: the eigen-analysis and the linear normal form of
// a 6 by 6 one-turn matrix (no allocation, the latter under 20 us) and the
// nonlinear normal form at order 6 with three planes (engine-bound, under 3 s).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace {

namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;
constexpr double two_pi = 2 * std::numbers::pi;

// Three coupled planes: rotations of tunes 0.31, 0.17, 0.07 with a weak
// symplectic coupling of planes 1 and 2 and 2 and 3.
lie::mat8 one_turn() {
  const std::array<double, 3> tune{0.31, 0.17, 0.07};
  lie::mat8 r, s;
  for (int k = 1; k <= 3; ++k) {
    const double mu = two_pi * tune[static_cast<std::size_t>(k - 1)];
    r(2 * k - 1, 2 * k - 1) = r(2 * k, 2 * k) = std::cos(mu);
    r(2 * k - 1, 2 * k) = std::sin(mu);
    r(2 * k, 2 * k - 1) = -std::sin(mu);
  }
  // Thin skew kick: p1 += g y, p2 += g x (and 2 with 3), then the rotation.
  for (int i = 1; i <= 6; ++i) s(i, i) = 1;
  s(2, 3) = s(4, 1) = 0.05;
  s(4, 5) = s(6, 3) = 0.03;
  lie::mat8 m;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j)
      for (int k = 1; k <= 6; ++k) m(i, j) += r(i, k) * s(k, j);
  return m;
}

void start(int no, int nv, int nd) {
  vok::precision_constants::stable_da = true;
  vok::precision_constants::check_stable = true;
  lie::lieinit(no, nv, nd, 0);
}

void BM_eig6(benchmark::State& state) {
  start(2, 6, 3);
  const lie::mat8 m = one_turn();
  std::array<double, 8> wr{}, wi{};
  lie::mat8 vr, vi;
  lie::eig6(m, wr, wi, vr, vi);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    lie::eig6(m, wr, wi, vr, vi);
    benchmark::DoNotOptimize(wr);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_eig6);

void BM_mapflol_6x6(benchmark::State& state) {
  start(2, 6, 3);
  const lie::mat8 m = one_turn();
  lie::mat8 sa, sai, cr, cm = m;
  std::array<double, 4> st{};
  lie::mapflol(sa, sai, cr, cm, st);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    cm = m;
    lie::mapflol(sa, sai, cr, cm, st);
    benchmark::DoNotOptimize(cr);
  }
  bench_support::report_allocations(state, before);
  if (!vok::precision_constants::stable_da) state.SkipWithError("mapflol cleared the stability flag");
}
BENCHMARK(BM_mapflol_6x6)->Unit(benchmark::kMicrosecond);

// Order 6, three planes: the linear matrix above with sextupole and octupole
// kicks in all planes.
void BM_mapnormf_order6_nd3(benchmark::State& state) {
  start(6, 6, 3);
  std::vector<int> x(6), ft(6), a2(6), a1(6), xy(6), h(6);
  for (auto* m : {&x, &ft, &a2, &a1, &xy, &h}) lie::etall(*m, 6);
  const lie::mat8 m = one_turn();
  std::array<int, 100> e{};
  for (int i = 1; i <= 6; ++i) {
    const int c = x[static_cast<std::size_t>(i - 1)];
    da::daclr(c);
    for (int j = 1; j <= 6; ++j) {
      e = {};
      e[static_cast<std::size_t>(j - 1)] = 1;
      da::dapok(c, e, m(i, j));
    }
    if (i % 2 == 0) {
      e = {};
      e[static_cast<std::size_t>(i - 2)] = 2;
      da::dapok(c, e, 0.2);
      e[static_cast<std::size_t>(i - 2)] = 3;
      da::dapok(c, e, -0.05);
    }
  }
  for (auto _ : state) {
    lie::mapnormf(x, ft, a2, a1, xy, h, 6, 0);
    benchmark::DoNotOptimize(h);
  }
  if (!vok::precision_constants::stable_da) state.SkipWithError("mapnormf cleared the stability flag");
  for (auto* v : {&h, &xy, &a1, &a2, &ft, &x}) da::dadal(*v, 6);
}
BENCHMARK(BM_mapnormf_order6_nd3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
