// Complex maps at order 6 in 6 variables: the TPSA-form product against the
// DA-form one on the same maps, and the Lie exponential of a map against the
// work of its series (per term and component: c_damul + c_dader + c_daadd
// for each of the 6 field components, 36 per term over the map).

#include <benchmark/benchmark.h>

#include <array>
#include <complex>

#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace ct = vok::c_tpsa;
namespace cd = vok::c_dabnew;

namespace {

int live_vectors() {
  int n = 0;
  cd::c_count_da(n);
  return n;
}

// The layer at order 6 in 6 variables, started before any member is made.
struct started {
  started() {
    ct::c_init(6, 3, 0);
    vok::precision_constants::use_quaternion = true;
  }
};

// Two maps near the identity with every monomial up to order 6, and
// quaternions with full series.
struct two_maps : started {
  two_maps() {
    double state = 0.25;
    for (ct::c_damap* m : {&a.m, &b.m}) {
      ct::c_identityequalmap(*m, 1);
      for (int i = 1; i <= m->n; ++i) {
        ct::work_taylor t;
        ct::c_taylor_ran(t.t, 2.0, state);
        // Deviations only, so that both forms have the same work.
        static constexpr std::array<int, 100> constant{};
        cd::c_dapok(t.t.i, constant, std::complex<double>{0.0, 0.0});
        ct::equal(m->v[i], ct::add(m->v[i], ct::dmulsc(t.t, 0.01)));
      }
      for (int j = 0; j <= 3; ++j) ct::c_taylor_ran(m->q.x[j], 2.0, state);
    }
  }
  ct::work_map a;
  ct::work_map b;
  ct::work_map r;
};

template <class Product>
void product(benchmark::State& state, Product p) {
  two_maps maps;
  ct::c_equalmap(maps.r.m, p(maps.a.m, maps.b.m));  // the pool's levels grow once
  const int before = live_vectors();
  for (auto _ : state) {
    ct::c_equalmap(maps.r.m, p(maps.a.m, maps.b.m));
    benchmark::DoNotOptimize(maps.r.m.v[1].i);
  }
  state.counters["vectors_left"] = live_vectors() - before;
}

void BM_CConcat(benchmark::State& state) { product(state, ct::c_concat); }
void BM_CConcatTpsa(benchmark::State& state) { product(state, ct::c_concat_tpsa); }

BENCHMARK(BM_CConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CConcatTpsa)->Unit(benchmark::kMillisecond);

// The rotation field of plane 1, (0.7 x2, -0.7 x1, 0, ...).
struct rotation_field : started {
  rotation_field() {
    ct::equal(h.f.v[1], ct::dmulsc(ct::c_dputint0r(1.0, 2), 0.7));
    ct::equal(h.f.v[2], ct::dmulsc(ct::c_dputint0r(1.0, 1), -0.7));
    ct::c_identityequalmap(m.m, 1);
    double state = 0.5;
    for (int i = 1; i <= m.m.n; ++i) ct::c_taylor_ran(m.m.v[i], 2.0, state);
  }
  ct::work_field h{};
  ct::work_map m{};
  ct::work_map r{};
};

// What one term of the series costs at least, over the whole map.
void BM_CLieTermReference(benchmark::State& state) {
  rotation_field f;
  ct::work_taylor d;
  ct::work_taylor p;
  ct::work_taylor s;
  for (auto _ : state) {
    for (int k = 1; k <= 6; ++k)
      for (int i = 1; i <= 6; ++i) {
        cd::c_dader(i, f.m.m.v[k].i, d.t.i);
        cd::c_damul(f.h.f.v[i].i, d.t.i, p.t.i);
        cd::c_daadd(s.t.i, p.t.i, s.t.i);
      }
    benchmark::DoNotOptimize(s.t.i);
  }
}
BENCHMARK(BM_CLieTermReference)->Unit(benchmark::kMicrosecond);

void BM_CExpfloMap(benchmark::State& state) {
  rotation_field f;
  ct::c_equalmap(f.r.m, ct::c_expflo_map(f.h.f, f.m.m));
  const int before = live_vectors();
  for (auto _ : state) {
    ct::c_equalmap(f.r.m, ct::c_expflo_map(f.h.f, f.m.m));
    benchmark::DoNotOptimize(f.r.m.v[1].i);
  }
  state.counters["vectors_left"] = live_vectors() - before;
}
BENCHMARK(BM_CExpfloMap)->Unit(benchmark::kMillisecond);

}  // namespace
