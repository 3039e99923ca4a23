// Routines that later run per particle, per element or per turn.

#include <benchmark/benchmark.h>

#include <array>

#include "record_io/format.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

using namespace sim_utils;

namespace {

mat6_t drift_quad_drift() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  m[0][1] = 2.0;
  m[1][0] = -0.3;
  m[1][1] = 1 - 0.6;
  m[2][3] = 2.0;
  m[3][2] = 0.3;
  m[3][3] = 1 + 0.6;
  m[4][5] = 0.01;
  return m;
}

void BM_RanUniform(benchmark::State& state) {
  double x = 0;
  for (auto _ : state) {
    ran_uniform_scalar(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_RanUniform);

void BM_RanGauss(benchmark::State& state) {
  double x = 0;
  for (auto _ : state) {
    ran_gauss_scalar(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_RanGauss);

void BM_MatInverse6(benchmark::State& state) {
  const mat6_t m = drift_quad_drift();
  mat6_t inv{};
  for (auto _ : state) {
    mat_inverse(mview(m), mview(inv));
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_MatInverse6);

void BM_MatSympError6(benchmark::State& state) {
  const mat6_t m = drift_quad_drift();
  for (auto _ : state) benchmark::DoNotOptimize(mat_symp_error(mview(m)));
}
BENCHMARK(BM_MatSympError6);

void BM_FormatRecord(benchmark::State& state) {
  const record_io::compiled_format fmt("(i8, 6es20.12)");
  const std::array<record_io::item, 7> items = {12, 1.5e-3, -2.25, 3.0e5, 0.1, -7.0e-12, 1.0};
  for (auto _ : state) benchmark::DoNotOptimize(fmt.records(items));
}
BENCHMARK(BM_FormatRecord);

}  // namespace
