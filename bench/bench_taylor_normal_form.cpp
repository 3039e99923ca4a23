// The normal form of a one-turn map of two planes (rotations with sextupole
// and octupole kicks) through the record assignment `normalmap`, against the
// Lie library's driver `mapnormf` alone on the same map: the record's extra
// steps (orbit, Hamiltonians, tunes with amplitude, the transformation)
// should keep it within 1.2 times the driver.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace {

namespace tl = vok::tpsalie;
namespace ta = vok::tpsalie_analysis;
namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;

void poke(tl::taylor t, std::array<int, 4> e4, double c) {
  std::array<int, 100> e{};
  for (std::size_t k = 0; k < 4; ++k) e[k] = e4[k];
  da::dapok(t.i, e, c);
}

// Rotations of tunes 0.31 and 0.17, then p1 -= 0.2 (x^2 - y^2) + 0.1 x^3,
// p2 += 0.4 x y.
struct package {
  tl::damap kick, rot, m;
  explicit package(int no) {
    vok::precision_constants::stable_da = true;
    ta::init_map(no, 2, 0, 0, true);
    vok::definition::master = 0;
    tl::a_opt_damap(kick, rot, &m);
    tl::identityequalmap(kick, 1);
    tl::identityequalmap(rot, 0);
    const std::array<double, 2> tune{0.31, 0.17};
    for (std::size_t k = 0; k < 2; ++k) {
      const double mu = 2 * std::numbers::pi * tune[k];
      std::array<int, 4> x{}, p{};
      x[2 * k] = 1;
      p[2 * k + 1] = 1;
      poke(rot.component[2 * k + 1], x, std::cos(mu));
      poke(rot.component[2 * k + 1], p, std::sin(mu));
      poke(rot.component[2 * k + 2], x, -std::sin(mu));
      poke(rot.component[2 * k + 2], p, std::cos(mu));
    }
    poke(kick.component[2], {2, 0, 0, 0}, -0.2);
    poke(kick.component[2], {0, 0, 2, 0}, 0.2);
    poke(kick.component[2], {3, 0, 0, 0}, -0.1);
    poke(kick.component[4], {1, 0, 1, 0}, 0.4);
    tl::equalmap(m, tl::concat(kick, rot));
  }
  ~package() {
    tl::k_opt_damap(kick, rot, &m);
    ta::kill_wuq();
  }
};

void BM_normalmap(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  ta::normalform n;
  ta::allocnormal(n);
  for (auto _ : state) {
    ta::normalmap(n, p.m);
    benchmark::DoNotOptimize(n.tune);
  }
  ta::killnormal(n);
}
BENCHMARK(BM_normalmap)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_mapnormf(benchmark::State& state) {
  package p(static_cast<int>(state.range(0)));
  tl::damap a2, a1, xy;
  tl::vecfield ft, h;
  tl::a_opt_damap(a2, a1, &xy);
  tl::a_opt_vecfield(ft, h);
  const auto v = [](const auto& r) {
    std::array<int, 4> x{};
    for (std::size_t i = 0; i < 4; ++i) x[i] = r.component[i + 1].i;
    return x;
  };
  const std::array<int, 4> m = v(p.m);
  for (auto _ : state) {
    lie::mapnormf(m, v(ft), v(a2), v(a1), v(xy), v(h), static_cast<int>(state.range(0)), 0);
    benchmark::DoNotOptimize(xy);
  }
  tl::k_opt_vecfield(ft, h);
  tl::k_opt_damap(a2, a1, &xy);
}
BENCHMARK(BM_mapnormf)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
