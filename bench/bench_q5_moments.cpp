// The per-element and per-turn writers of the turn loop: beam moments with
// lost-muon records, spin averages and time-binned moments over an ensemble,
// each sample ending in a formatted line. Reports heap allocations per call,
// which must be 0 once the files are open.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench/alloc_counter.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace {

q5::muon_array make_muons(int n) {
  q5::muon_array muons;
  q5::allocate_muons(muons, 1, n);
  std::mt19937_64 g(7);
  std::normal_distribution<double> d(0, 1e-3);
  for (int k = 1; k <= n; ++k) {
    auto& c = muons(k).coord;
    for (double& v : c.vec) v = d(g);
    c.t = 1e-7 + d(g) * 1e-4;
    c.state = 1;
    c.spin = {0.1, 0, 1};
  }
  return muons;
}

struct result_dir {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "ringsweep_bench_moments";
  result_dir() {
    std::filesystem::create_directories(dir);
    q5::directory = dir.string();
  }
  ~result_dir() {
    q5::compute_spins(q5::muon_array{}, 0, 0, -1, "", 0, 0);
    q5::directory.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_compute_moments_by_element(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  result_dir rd;
  q5::muon_array muons = make_muons(n);
  q5::moment_struct moment;
  int alive = 0;
  q5::compute_moments(muons, 0, moment, n, alive, 1, "BEGINNING", 0);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    q5::compute_moments(muons, 1.5, moment, n, alive, 1, "QUAD_1", 3);
    benchmark::DoNotOptimize(moment.ave[0]);
  }
  bench_support::report_allocations(state, before, "allocs/call");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_compute_moments_by_element)->Arg(1000)->Arg(10000);

void BM_compute_spins_by_element(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  result_dir rd;
  const q5::muon_array muons = make_muons(n);
  q5::compute_spins(muons, 0, n, 1, "BEGINNING", 0, 0);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) q5::compute_spins(muons, 1.5, n, 1, "QUAD_1", 3, 12.0);
  bench_support::report_allocations(state, before, "allocs/call");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_compute_spins_by_element)->Arg(1000)->Arg(10000);

void BM_compute_moments_vs_time(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  result_dir rd;
  const q5::muon_array muons = make_muons(n);
  q5::compute_moments_vs_time(100, 1, n, muons, "RING_END", 1e-9);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) q5::compute_moments_vs_time(100, 2, n, muons, "RING_END", 1e-9);
  bench_support::report_allocations(state, before, "allocs/call");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_compute_moments_vs_time)->Arg(1000)->Arg(10000);

}  // namespace
