// Composition of two second-order maps: the step that sector bends and
// wrapped maps repeat two or three times each. And one particle through a
// 0.5 m quadrupole tracked by its second-order map, the element's matrix
// made by the map itself or by the Taylor library's map.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace {

kesp::mad_map_struct bend_map(double roll) {
  kesp::ele_struct ele;
  ele.key = kesp::sbend;
  ele.value[kesp::l] = 1;
  ele.value[kesp::g] = 0.3;
  ele.value[kesp::k1] = 0.4;
  ele.value[kesp::k2] = 1.5;
  ele.value[kesp::roll_tot] = roll;
  kesp::mad_energy_struct energy;
  energy.gamma = 29.3;
  energy.beta = std::sqrt(1 - 1 / (energy.gamma * energy.gamma));
  kesp::mad_map_struct map;
  kesp::mad_sbend(ele, energy, map);
  return map;
}

// map1 with a constant part, so that the general path is timed.
void BM_mad_concat_map2(benchmark::State& state) {
  const kesp::mad_map_struct m1 = bend_map(0.01);
  const kesp::mad_map_struct m2 = bend_map(0);
  kesp::mad_map_struct m3;
  for (auto _ : state) {
    kesp::mad_concat_map2(m1, m2, m3);
    benchmark::DoNotOptimize(m3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_mad_concat_map2);

// A lattice of two equal quadrupoles tracked by mad, one taking its matrix
// from mad, the other from the Taylor library; parsed once in a scratch
// folder, with the matrices made as a run makes them.
struct mad_quadrupoles {
  kesp::lat_struct lat;
  bool ok = false;
  mad_quadrupoles() {
    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("bench_mad_" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(work, ec);
    std::ofstream(work / "q.lat") << R"(
parameter[particle] = antimuon
parameter[p0c] = 3094349662.748
parameter[geometry] = open
Q: quadrupole, l = 0.5, k1 = 0.5, tracking_method = mad
QM: Q, mat6_calc_method = mad
QT: Q, mat6_calc_method = taylor
L: line = (QM, QT)
use, L
)";
    sim_utils::out_io_print_and_capture_setup(false, "OFF", false);
    sim_utils::global_com.stop_on_error = false;
    bool err = true;
    kesp::kesp_parser((work / "q.lat").string(), lat, false, nullptr, "", &err);
    fs::remove_all(work, ec);
    if (err) return;
    kesp::lat_make_mat6(lat, -1, nullptr, 0, &err);
    ok = !err;
  }
};

// Arg: the element, 1 (mat6_calc_method = mad) or 2 (taylor).
void BM_track1_mad_quadrupole(benchmark::State& state) {
  static mad_quadrupoles q;
  if (!q.ok) {
    state.SkipWithError("the lattice did not parse");
    return;
  }
  kesp::branch_struct& b = q.lat.branch[0];
  kesp::ele_struct& e = b.ele[static_cast<std::size_t>(state.range(0))];
  const std::array<double, 6> vec = {1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3};
  kesp::coord_struct start, end;
  kesp::init_coord(start, vec, &e, kesp::upstream_end, b.param->particle);
  for (auto _ : state) {
    kesp::track1(start, e, *b.param, end);
    benchmark::DoNotOptimize(end.vec);
  }
}
BENCHMARK(BM_track1_mad_quadrupole)->Arg(1)->Arg(2);

}  // namespace
