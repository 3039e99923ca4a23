// The chamber-wall queries that run after every Runge-Kutta step in walled
// elements: the radius of one section in a direction, and the signed
// distance of a particle between two sections with the wall normal.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"

using namespace kesp;

namespace {

// Rounded rectangle given by its first quadrant (12 vertices once completed),
// or a one-vertex ellipse.
wall3d_section_struct section(bool rounded, double s, double scale) {
  wall3d_section_struct sec;
  sec.s = s;
  sec.v.allocated = true;
  const auto add = [&](double x, double y, double rx = 0, double ry = 0) {
    wall3d_vertex_struct v;
    v.x = x * scale;
    v.y = y * scale;
    v.radius_x = rx * scale;
    v.radius_y = ry * scale;
    sec.v.v.push_back(v);
  };
  if (rounded) {
    add(0.05, 0);
    add(0.05, 0.03);
    add(0.03, 0.05, 0.02);
    add(0, 0.05);
  } else {
    add(0, 0, 0.05, 0.03);
  }
  sec.n_vertex_input = sec.v.size();
  bool err = false;
  wall3d_section_initializer(sec, err);
  return sec;
}

void BM_calc_wall_radius(benchmark::State& state) {
  const wall3d_section_struct sec = section(state.range(0) != 0, 0, 1);
  double theta = 0.1, r = 0, dr = 0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    calc_wall_radius(sec.v, std::cos(theta), std::sin(theta), r, dr);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(dr);
    theta += 0.37;
    if (theta > 6.2) theta -= 6.2;
  }
  bench_support::report_allocations(state, before);
}

void BM_wall3d_d_radius(benchmark::State& state) {
  const bool rounded = state.range(0) != 0;
  const bool with_perp = state.range(1) != 0;
  ele_struct ele;
  ele.key = quadrupole;
  ele.value[l] = 1;
  auto* walls = new wall3d_list(1);
  wall3d_struct& w = walls->front();
  w.section.allocated = true;
  w.section.v = {section(rounded, 0, 1), section(rounded, 0.5, 1.1), section(rounded, 1, 1)};
  bool err = false;
  wall3d_initializer(w, err);
  ele.wall3d.reset(walls);

  std::array<double, 6> pos = {0.01, 0, -0.004, 0, 0.1, 1};
  std::array<double, 3> perp{};
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    const double d = wall3d_d_radius(pos, ele, 1, with_perp ? &perp : nullptr);
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(perp);
    pos[4] += 0.013;
    if (pos[4] > 0.95) pos[4] = 0.05;
  }
  bench_support::report_allocations(state, before);
  unlink_wall3d(ele.wall3d);
  if (err) state.SkipWithError("wall set-up failed");
}

}  // namespace

BENCHMARK(BM_calc_wall_radius)->Arg(0)->Arg(1)->ArgNames({"rounded"});
BENCHMARK(BM_wall3d_d_radius)->Args({0, 0})->Args({1, 0})->Args({1, 1})->ArgNames({"rounded", "perp"});
