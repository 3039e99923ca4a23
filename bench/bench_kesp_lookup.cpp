// Position lookups and lord/slave navigation on a 10,000-element branch, as
// tracking and optics loops call them.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"

using namespace kesp;

namespace {

constexpr int n_ele = 10000;
constexpr int n_lord = 1000;  // one super lord over two elements in every ten

// Elements of 0.3 to 1.2 m; built without the per-key defaults.
lat_struct& bench_lattice() {
  static lat_struct lat;
  static bool built = false;
  if (built) return lat;
  built = true;
  init_lat(lat);
  allocate_element_array(lat.ele, n_ele);
  allocate_lat_ele_array(lat, n_ele);
  lat.n_ele_track = n_ele;
  lat.n_ele_max = n_ele;
  double s = 0;
  for (int i = 0; i <= n_ele; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    e.key = drift;
    e.value[l] = i == 0 ? 0 : 0.3 + 0.1 * (i % 10);
    e.s_start = s;
    s += e.value[l];
    e.s = s;
  }
  lat.param.total_length = s;

  for (int k = 0; k < n_lord; ++k) {
    int ix = 0;
    new_control(lat, ix);
    for (ele_struct& e : lat.ele) e.branch = &lat.branch[0];
    lat.ele[static_cast<std::size_t>(ix)].lord_status = super_lord;
    add_lattice_control_structs(lat.ele[static_cast<std::size_t>(ix)], 2);
    const int first = lat.ele[static_cast<std::size_t>(ix)].ix_first_slave;
    for (int j = 0; j < 2; ++j) {
      const int slave_ix = 10 * k + 4 + j;
      ele_struct& slave = lat.ele[static_cast<std::size_t>(slave_ix)];
      lat.control(first + j).slave = {slave_ix, 0};
      add_lattice_control_structs(slave, 0, 1);
      lat.ic(slave.ic_first_lord) = first + j;
      slave.slave_status = super_slave;
    }
  }
  return lat;
}

std::vector<double> positions(const lat_struct& lat) {
  std::vector<double> v(4096);
  const double length = lat.param.total_length;
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = length * static_cast<double>((i * 2654435761u) % 4096) / 4096.0;
  return v;
}

void BM_ElementAtSBranch(benchmark::State& state) {
  const lat_struct& lat = bench_lattice();
  const std::vector<double> s = positions(lat);
  const bool prefer_downstream = state.range(0) != 0;
  std::size_t i = 0;
  for (auto _ : state) {
    int ix = element_at_s_branch(lat.branch[0], s[i], prefer_downstream);
    benchmark::DoNotOptimize(ix);
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_ElementAtSBranch)->Arg(0)->Arg(1);

void BM_PointerToNextEle(benchmark::State& state) {
  const lat_struct& lat = bench_lattice();
  const ele_struct* e = &lat.ele[0];
  for (auto _ : state) {
    e = pointer_to_next_ele(*e, 1);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_PointerToNextEle);

void BM_PointerToLordAndBack(benchmark::State& state) {
  const lat_struct& lat = bench_lattice();
  int k = 0;
  for (auto _ : state) {
    const ele_struct& slave = lat.ele[static_cast<std::size_t>(10 * k + 5)];
    int back = 0;
    ele_struct* lord = pointer_to_lord(slave, 1, nullptr, &back);
    benchmark::DoNotOptimize(lord);
    benchmark::DoNotOptimize(back);
    k = (k + 1) % n_lord;
  }
}
BENCHMARK(BM_PointerToLordAndBack);

void BM_FindElementEnds(benchmark::State& state) {
  const lat_struct& lat = bench_lattice();
  int k = 0;
  for (auto _ : state) {
    ele_struct* e1 = nullptr;
    ele_struct* e2 = nullptr;
    find_element_ends(lat.ele[static_cast<std::size_t>(n_ele + 1 + k)], e1, e2);
    benchmark::DoNotOptimize(e1);
    benchmark::DoNotOptimize(e2);
    k = (k + 1) % n_lord;
  }
}
BENCHMARK(BM_FindElementEnds);

}  // namespace
