// The truncated product of the real DA engine (the hot path of every map
// operation) and one elementary function, on full and sparse series; the
// complex engine's product beside it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <complex>
#include <cstdio>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_maps.hpp"

namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace cda = vok::c_da_arrays;
namespace cdb = vok::c_dabnew;

namespace {

double resident_mb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Every monomial up to `order` with a coefficient from a fixed sequence.
void fill(int h, int order, double seed) {
  db::dacon(h, 0.0);
  std::vector<int> jj(static_cast<std::size_t>(da::nvmax), 0);
  double x = seed;
  for (int k = 1; k <= da::nmmax; ++k) {
    db::dancd(da::ie1[static_cast<std::size_t>(k)], da::ie2[static_cast<std::size_t>(k)], jj);
    if (da::ieo[static_cast<std::size_t>(k)] > order) continue;
    x = vok::precision_constants::bran(x);
    db::dapok(h, jj, x - 0.5);
  }
}

// Pair products the truncated product forms: terms of a of order p times the
// terms of b of order at most nomax - p.
double pairs(int a, int b) {
  std::vector<double> na(static_cast<std::size_t>(da::nomax) + 1, 0.0), nb = na;
  const auto count = [](int h, std::vector<double>& n) {
    const int p = da::idapo[static_cast<std::size_t>(h)];
    for (int i = p; i < p + da::idall[static_cast<std::size_t>(h)]; ++i)
      n[static_cast<std::size_t>(
          da::ieo[static_cast<std::size_t>(da::ia1[static_cast<std::size_t>(da::i_1[i])] +
                                           da::ia2[static_cast<std::size_t>(da::i_2[i])])])] += 1;
  };
  count(a, na);
  count(b, nb);
  double total = 0;
  for (int p = 0; p <= da::nomax; ++p)
    for (int q = 0; q <= da::nomax - p; ++q) total += na[static_cast<std::size_t>(p)] * nb[static_cast<std::size_t>(q)];
  return total;
}

// (no, nv, order of the first factor).
void BM_Damul(benchmark::State& state) {
  const int no = static_cast<int>(state.range(0));
  const int nv = static_cast<int>(state.range(1));
  db::daini(no, nv, 0);
  int a = 0, b = 0, c = 0;
  db::daall1(a, "bench     ", no, nv);
  db::daall1(b, "bench     ", no, nv);
  db::daall1(c, "bench     ", no, nv);
  fill(a, static_cast<int>(state.range(2)), 0.0);
  fill(b, no, 3.0);
  const double n = pairs(a, b);
  for (auto _ : state) {
    db::damul(a, b, c);
    benchmark::DoNotOptimize(da::cc[da::idapo[static_cast<std::size_t>(c)]]);
  }
  state.counters["terms"] = da::idall[static_cast<std::size_t>(b)];
  state.counters["pairs"] = n;
  state.counters["pair"] = benchmark::Counter(n * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rss_MB"] = resident_mb();
}
BENCHMARK(BM_Damul)->Args({6, 6, 6})->Args({6, 8, 6})->Args({6, 6, 1})->Unit(benchmark::kMicrosecond);

void BM_DafunExp(benchmark::State& state) {
  db::daini(6, 6, 0);
  int a = 0, c = 0;
  db::daall1(a, "bench     ", 6, 6);
  db::daall1(c, "bench     ", 6, 6);
  fill(a, 6, 0.0);
  for (auto _ : state) {
    db::dafun("EXP ", a, c);
    benchmark::DoNotOptimize(da::cc[da::idapo[static_cast<std::size_t>(c)]]);
  }
  state.counters["rss_MB"] = resident_mb();
}
BENCHMARK(BM_DafunExp)->Unit(benchmark::kMicrosecond);

// A full 6-component map of order 6 composed with a map without constant
// part, at order 6 in 6 variables.
void BM_Dacct(benchmark::State& state) {
  db::daini(6, 6, 0);
  std::vector<int> outer(6), inner(6), result(6);
  const std::vector<int> zero(6, 0);
  for (int i = 0; i < 6; ++i) {
    db::daall1(outer[static_cast<std::size_t>(i)], "bench     ", 6, 6);
    db::daall1(inner[static_cast<std::size_t>(i)], "bench     ", 6, 6);
    db::daall1(result[static_cast<std::size_t>(i)], "bench     ", 6, 6);
    fill(outer[static_cast<std::size_t>(i)], 6, 0.1 * i);
    fill(inner[static_cast<std::size_t>(i)], 6, 3.0 + 0.1 * i);
    db::dapok(inner[static_cast<std::size_t>(i)], zero, 0.0);
  }
  for (auto _ : state) {
    db::dacct(outer, 6, inner, 6, result, 6);
    benchmark::DoNotOptimize(da::cc[da::idapo[static_cast<std::size_t>(result[0])]]);
  }
  state.counters["rss_MB"] = resident_mb();
}
BENCHMARK(BM_Dacct)->Unit(benchmark::kMicrosecond);

// Every monomial of the complex engine with real and imaginary parts from a
// fixed sequence.
void c_fill(int h, double seed) {
  cdb::c_dacon(h, 0.0);
  std::vector<int> jj(static_cast<std::size_t>(cda::c_nvmax), 0);
  double x = seed;
  for (int k = 1; k <= cda::c_nmmax; ++k) {
    cdb::dancd(cda::c_ie1[static_cast<std::size_t>(k)], cda::c_ie2[static_cast<std::size_t>(k)], jj);
    const double re = vok::precision_constants::bran(x) - 0.5;
    const double im = vok::precision_constants::bran(x) - 0.5;
    cdb::c_dapok(h, jj, {re, im});
  }
}

// (no, nv): both engines started as a run starts them (complex first), then
// the complex product of two full series.
void BM_CDamul(benchmark::State& state) {
  const int no = static_cast<int>(state.range(0));
  const int nv = static_cast<int>(state.range(1));
  cdb::c_stable_da = true;
  cdb::c_watch_user = true;
  cdb::c_daini(no, nv, 0);
  db::daini(no, nv, 0);
  int a = 0, b = 0, c = 0;
  cdb::daall1(a, "bench     ", no, nv);
  cdb::daall1(b, "bench     ", no, nv);
  cdb::daall1(c, "bench     ", no, nv);
  c_fill(a, 0.0);
  c_fill(b, 3.0);
  for (auto _ : state) {
    cdb::c_damul(a, b, c);
    benchmark::DoNotOptimize(cda::c_cc[cda::c_idapo[static_cast<std::size_t>(c)]]);
  }
  state.counters["terms"] = cda::c_idall[static_cast<std::size_t>(b)];
  state.counters["rss_MB"] = resident_mb();
}
BENCHMARK(BM_CDamul)->Args({6, 6})->Args({6, 8})->Unit(benchmark::kMicrosecond);

}  // namespace
