// The complex normal form at order 6 in 6 variables without spin, against the
// composition of the same map with itself (c_concat): the driver should cost
// at most about 60 compositions; it costs about 79 (callgrind, steady state;
// 110 on a first call). The eigen-analysis of the one-turn matrix allocates
// nothing (allocs/iter).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "numerical/nr_view.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace ct = vok::c_tpsa;

namespace {

struct ring {
  ct::c_damap map;
  ring() {
    ct::c_init(6, 3, 0);
    ct::c_verbose = false;
    vok::precision_constants::lielib_print[13] = 0;
    std::vector<double> m(36, 0.0);
    const double tunes[3] = {0.31, 0.27, 0.02}, beta[3] = {10, 3, 1}, alpha[3] = {-1.5, 0.4, 0};
    for (int k = 0; k < 3; ++k) {
      const double mu = 2 * std::numbers::pi * tunes[k], c = std::cos(mu), s = std::sin(mu);
      const double g = (1 + alpha[k] * alpha[k]) / beta[k];
      auto at = [&m](int i, int j) -> double& { return m[static_cast<std::size_t>(i + j * 6)]; };
      at(2 * k, 2 * k) = c + alpha[k] * s;
      at(2 * k, 2 * k + 1) = beta[k] * s;
      at(2 * k + 1, 2 * k) = -g * s;
      at(2 * k + 1, 2 * k + 1) = c - alpha[k] * s;
    }
    ct::c_damap lin, kick;
    ct::alloc_c_damap(lin);
    ct::alloc_c_damap(kick);
    ct::alloc_c_damap(map);
    ct::c_identityequalmap(lin, 1);
    ct::r_mapmatrixr(lin, numerical::mat_view<const double>(m.data(), 6, 6));
    ct::c_identityequalmap(kick, 1);
    const ct::c_taylor x = ct::c_dputint0r(1.0, 1), y = ct::c_dputint0r(1.0, 3);
    ct::equal(kick.v[2], kick.v[2] + 0.3 * (x * x) - 0.3 * (y * y) - 0.2 * (x * x * x));
    ct::equal(kick.v[4], kick.v[4] - 0.6 * (x * y));
    ct::c_equalmap(map, ct::c_concat(lin, kick));
    ct::kill_c_damap(lin);
    ct::kill_c_damap(kick);
  }
  ~ring() { ct::kill_c_damap(map); }
};

void BM_c_normal(benchmark::State& state) {
  ring r;
  for (auto _ : state) {
    ct::c_normal_form nf;
    ct::alloc_c_normal_form(nf);
    ct::c_normal(r.map, nf);
    benchmark::DoNotOptimize(nf.tune[1]);
    ct::kill_c_normal_form(nf);
  }
}
BENCHMARK(BM_c_normal)->Unit(benchmark::kMillisecond);

void BM_c_concat(benchmark::State& state) {
  ring r;
  ct::c_damap out;
  ct::alloc_c_damap(out);
  for (auto _ : state) ct::c_equalmap(out, ct::c_concat(r.map, r.map));
  ct::kill_c_damap(out);
}
BENCHMARK(BM_c_concat)->Unit(benchmark::kMillisecond);

void BM_c_eig6(benchmark::State& state) {
  ring r;
  ct::mat10 fm;
  std::vector<double> m(36, 0.0);
  ct::r_matrixmapr(numerical::mat_view<double>(m.data(), 6, 6), r.map);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) fm(i, j) = m[static_cast<std::size_t>((j - 1) + (i - 1) * 6)];
  ct::vec10 wr{}, wi{};
  ct::mat10 vr, vi;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    ct::c_eig6(fm, wr, wi, vr, vi);
    benchmark::DoNotOptimize(wr[0]);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_c_eig6);

}  // namespace
