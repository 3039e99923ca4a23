// Complex series and maps into and out of the real layer and tracked probes
// at order 6: a series of 84 terms (3 variables) against one of 924 (all 6
// variables); the work is one step per stored term, so the larger costs
// about 11 times the smaller. vectors_left counts the engine vectors a pass
// leaves behind (0: no temporary kept).

#include <benchmark/benchmark.h>

#include <array>
#include <complex>

#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace ct = vok::c_tpsa;
namespace cd = vok::c_dabnew;
namespace te = vok::tree_element_module;

namespace {

int live_vectors() {
  int n = 0;
  cd::c_count_da(n);
  return n;
}

// Both layers at order 6 in 6 variables.
struct started {
  started() {
    vok::tpsalie_analysis::init_map(6, 3, 0, 0, true);
    vok::polymorphic_taylor::set_in_polyp(true);
    ct::c_init(6, 3, 0);
  }
};

// Every monomial up to order 6 in the first `vars` variables.
void fill(const ct::c_taylor& t, int vars) {
  std::array<int, 100> e{};
  auto walk = [&](auto&& self, int v, int used) -> void {
    if (v == vars) {
      cd::c_dapok(t.i, e, std::complex<double>{0.001 * (used + 1), 0.0});
      return;
    }
    for (int k = 0; used + k <= 6; ++k) {
      e[static_cast<std::size_t>(v)] = k;
      self(self, v + 1, used + k);
    }
    e[static_cast<std::size_t>(v)] = 0;
  };
  walk(walk, 0, 0);
}

struct series_pair : started {
  explicit series_pair(int vars) {
    vok::tpsa::allocda(r);
    fill(c.t, vars);
  }
  ~series_pair() { vok::tpsa::killda(r); }
  ct::work_taylor c;
  vok::tpsa::taylor r;
};

void BM_ComplexToReal(benchmark::State& state) {
  series_pair s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ct::equalt_c(s.r, s.c.t);
    benchmark::DoNotOptimize(s.r.i);
  }
}
BENCHMARK(BM_ComplexToReal)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_RealToComplex(benchmark::State& state) {
  series_pair s(static_cast<int>(state.range(0)));
  ct::equalt_c(s.r, s.c.t);
  for (auto _ : state) {
    ct::equalc_t(s.c.t, s.r);
    benchmark::DoNotOptimize(s.c.t.i);
  }
}
BENCHMARK(BM_RealToComplex)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

struct map_and_probe : started {
  explicit map_and_probe(int vars) {
    ct::c_identityequalmap(m.m, 1);
    for (int i = 1; i <= m.m.n; ++i) fill(m.m.v[i], vars);
    te::alloc_probe_8(p, 0);
  }
  ~map_and_probe() { te::kill_probe_8(p); }
  ct::work_map m;
  ct::work_map back;
  te::probe_8 p;
};

// Without radiation: no inverse, no temporary beyond the conversions.
void BM_MapToProbe(benchmark::State& state) {
  map_and_probe s(static_cast<int>(state.range(0)));
  ct::equal_ray8_c_map(s.p, s.m.m);
  const int before = live_vectors();
  for (auto _ : state) {
    ct::equal_ray8_c_map(s.p, s.m.m);
    benchmark::DoNotOptimize(s.p.orbit[0].t.i);
  }
  state.counters["vectors_left"] = live_vectors() - before;
}
BENCHMARK(BM_MapToProbe)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_ProbeToMap(benchmark::State& state) {
  map_and_probe s(static_cast<int>(state.range(0)));
  ct::equal_ray8_c_map(s.p, s.m.m);
  for (auto _ : state) {
    ct::equal_c_map_ray8(s.back.m, s.p);
    benchmark::DoNotOptimize(s.back.m.v[1].i);
  }
}
BENCHMARK(BM_ProbeToMap)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_ProbeFromOrbitAndMap(benchmark::State& state) {
  map_and_probe s(static_cast<int>(state.range(0)));
  te::probe o;
  for (int i = 0; i < 6; ++i) o.orbit[static_cast<std::size_t>(i)] = 0.001 * i;
  for (auto _ : state) {
    te::equal_probe8_probe8(s.p, ct::daddsc(s.m.m, o));
    benchmark::DoNotOptimize(s.p.orbit[0].t.i);
  }
}
BENCHMARK(BM_ProbeFromOrbitAndMap)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
