// The lattice sanity check on a 10,000-element line with super lords and
// overlays, as run after every parse and before every element listing.
#include <benchmark/benchmark.h>

#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace {

using namespace kesp;

// Cells QA QB D B QD D: QA and QB are the two super slaves of one focusing
// quadrupole, QD the slave of an overlay. Lords follow the tracking part.
void make_line(lat_struct& lat, int n_cell) {
  struct cell_ele {
    int key;
    double length;
  };
  constexpr cell_ele cell[] = {{quadrupole, 0.25}, {quadrupole, 0.25}, {drift, 1},
                               {sbend, 2},         {quadrupole, 0.5},  {drift, 1}};
  constexpr int n_per_cell = 6;
  const int n_track = n_per_cell * n_cell;
  const int n_max = n_track + 2 * n_cell;

  init_lat(lat, n_max);
  lat.n_ele_track = n_track;
  lat.n_ele_max = n_max;
  lat.param.geometry = open_k;
  reallocate_control(lat, 3 * n_cell);

  double s = 0;
  for (int i = 0; i <= n_max; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    const bool lord = i > n_track;
    const int key = i == 0 ? beginning_ele : lord ? ((i - n_track) % 2 ? quadrupole : overlay)
                                                  : cell[(i - 1) % n_per_cell].key;
    init_ele(e, key);
    e.ix_ele = i;
    e.ix_branch = 0;
    e.branch = &lat.branch[0];
    if (i == 0 || lord) continue;
    e.value[l] = cell[(i - 1) % n_per_cell].length;
    e.s_start = s;
    s += e.value[l];
    e.s = s;
  }
  lat.param.total_length = s;

  int n_control = 0;
  int n_ic = 0;
  const auto control = [&](int ix_lord, int ix_slave, int slave_status) {
    ele_struct& lord = lat.ele[static_cast<std::size_t>(ix_lord)];
    ele_struct& slave = lat.ele[static_cast<std::size_t>(ix_slave)];
    ++n_control;
    if (lord.n_slave == 0) lord.ix_first_slave = n_control;
    ++lord.n_slave;
    control_struct& c = lat.control(n_control);
    c.slave = {ix_slave, 0};
    c.lord = {ix_lord, 0};
    c.ix_attrib = lord.key == overlay ? k1 : 0;
    lat.ic(++n_ic) = n_control;
    slave.ic_first_lord = n_ic;
    slave.n_lord = 1;
    slave.slave_status = slave_status;
  };
  for (int k = 0; k < n_cell; ++k) {
    const int first = 1 + n_per_cell * k;
    const int super = n_track + 1 + 2 * k;
    ele_struct& q = lat.ele[static_cast<std::size_t>(super)];
    q.lord_status = super_lord;
    q.value[l] = 0.5;
    q.s_start = lat.ele[static_cast<std::size_t>(first)].s_start;
    q.s = lat.ele[static_cast<std::size_t>(first + 1)].s;
    control(super, first, super_slave);
    control(super, first + 1, super_slave);
    lat.ele[static_cast<std::size_t>(super + 1)].lord_status = overlay_lord;
    control(super + 1, first + 4, minor_slave);
  }
  lat.n_control_max = n_control;
  lat.n_ic_max = n_ic;
}

// 1667 cells: 10,002 tracked elements and 3,334 lords; half as many cells
// show that the cost grows linearly.
void BM_lat_sanity_check(benchmark::State& state) {
  lat_struct lat;
  make_line(lat, static_cast<int>(state.range(0)));
  bool err = false;
  lat_sanity_check(lat, err);
  if (err) state.SkipWithError("the generated lattice is not consistent");
  for (auto _ : state) {
    lat_sanity_check(lat, err);
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations() * lat.n_ele_max);
}
BENCHMARK(BM_lat_sanity_check)->Arg(834)->Arg(1667)->Unit(benchmark::kMillisecond);

}  // namespace
