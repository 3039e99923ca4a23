#pragma once
// Shared loops of the vok tracking benchmarks: a kesp element, a real map
// (heap allocations counted) and a Taylor map (engine products and quotients
// of one call counted) from the same muon every iteration. The products are
// counted by linker wrappers of the engine: link with
// --wrap=_ZN3vok6dabnew5damulEiii and --wrap=_ZN3vok6dabnew5dadivEiii, and
// include this in exactly one source file of the program.

#include <benchmark/benchmark.h>

#include <array>

#include "bench/alloc_counter.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/vok_compare_fixtures.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/tracking/s_status.hpp"

// Engine products and quotients, counted on their way in.
namespace engine_count {
inline long products = 0;
inline long quotients = 0;
}  // namespace engine_count

extern "C" {
void __real__ZN3vok6dabnew5damulEiii(int, int, int);
void __real__ZN3vok6dabnew5dadivEiii(int, int, int);
void __wrap__ZN3vok6dabnew5damulEiii(int a, int b, int c) {
  ++engine_count::products;
  __real__ZN3vok6dabnew5damulEiii(a, b, c);
}
void __wrap__ZN3vok6dabnew5dadivEiii(int a, int b, int c) {
  ++engine_count::quotients;
  __real__ZN3vok6dabnew5dadivEiii(a, b, c);
}
}

namespace vok_bench {

namespace pt = vok::polymorphic_taylor;
using pt::real_8;
using vok_compare::beta0;
using vok_compare::p0c;

inline const std::array<double, 6> start = {1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3};

// A muon at the reference momentum in kesp's record.
inline kesp::coord_struct kesp_muon() {
  kesp::coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = kesp::alive;
  o.p0c = p0c;
  o.beta = beta0();
  return o;
}

// A kesp element tracked from the same muon every iteration.
template <class Track>
void run_kesp(benchmark::State& state, const kesp::ele_struct& e, Track track) {
  const kesp::lat_param_struct param = vok_compare::muon_param();
  const kesp::coord_struct o0 = kesp_muon();
  kesp::coord_struct o = o0;
  for (auto _ : state) {
    o = o0;
    o.vec = start;
    track(o, e, param);
    benchmark::DoNotOptimize(o.vec);
  }
}

// A real map from the same start every iteration, time mode, allocations counted.
template <class Map>
void run_real(benchmark::State& state, Map map) {
  vok::s_status::internal_state k;
  k.time = true;
  std::array<double, 6> x = start;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    x = start;
    map(x, k);
    benchmark::DoNotOptimize(x);
  }
  bench_support::report_allocations(state, before);
}

// A Taylor map in 6 variables at the package's order from the identity at
// the start every iteration, time mode; the engine products and quotients of
// one call counted.
template <class Map>
void run_taylor(benchmark::State& state, Map map) {
  vok::s_status::internal_state k;
  k.time = true;
  std::array<real_8, 6> x;
  for (auto& v : x) pt::a_opt(v);
  long products = 0, quotients = 0;
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) pt::equal(x[i], pt::polymorpht(vok::tpsa::varf001(start[i], 1.0, i + 1)));
    const long p0 = engine_count::products, q0 = engine_count::quotients;
    map(x, k);
    products = engine_count::products - p0;
    quotients = engine_count::quotients - q0;
  }
  state.counters["products"] = static_cast<double>(products);
  state.counters["quotients"] = static_cast<double>(quotients);
  for (auto& v : x) pt::k_opt(v);
}

// a, b: two full series of the package (every monomial), y = a b, all three
// set up; the caller releases them.
inline void full_series(real_8& a, real_8& b, real_8& y) {
  pt::a_opt(a, &b, &y);
  pt::equal(a, pt::polymorpht(vok::tpsa::varf001(0.3, 1.0, 1)));
  for (int i = 2; i <= 6; ++i) pt::equal(a, a + pt::polymorpht(vok::tpsa::varf001(0.1 * i, 0.5, i)));
  pt::equal(a, pt::dexpt(a));
  pt::equal(b, pt::dsint(a));
  pt::equal(y, a * b);
}

}  // namespace vok_bench
