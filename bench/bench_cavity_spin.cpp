// A muon off the axis through each cavity kind by the standard method, spin
// on: the whole element (track1) and the spin through it alone
// (track1_spin_kesp), per call. The cavities come from parsing a small
// lattice; every call starts from the same particle. Reports heap
// allocations per iteration.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/alloc_counter.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace kesp;

namespace {

namespace fs = std::filesystem;

constexpr const char* cavity_lattice = R"(parameter[particle] = antimuon
parameter[p0c] = 3094349662.748
parameter[geometry] = open
beginning[beta_a] = 10
beginning[beta_b] = 10
RF: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
SW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, coupler_strength = 0,
    autoscale_phase = F, autoscale_amplitude = F
TW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
    coupler_strength = 0, autoscale_phase = F, autoscale_amplitude = F
L: line = (RF, SW, TW)
use, L
)";

struct cavities {
  lat_struct lat;
  bool ok = false;
  cavities() {
    const fs::path work = fs::temp_directory_path() / ("bench_cavity_spin_" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(work, ec);
    const fs::path file = work / "cavities.lat";
    std::ofstream(file) << cavity_lattice;
    sim_utils::out_io_print_and_capture_setup(false, "OFF", false);
    sim_utils::global_com.stop_on_error = false;
    bool err = false;
    kesp_parser(file.string(), lat, false, nullptr, "", &err);
    fs::remove_all(work, ec);
    ok = !err && !lat.branch.empty() && *lat.branch[0].n_ele_track >= 3;
  }
  ~cavities() { deallocate_lat_pointers(lat); }
  cavities(const cavities&) = delete;
  cavities& operator=(const cavities&) = delete;
};

cavities& lattice() {
  static cavities c;
  return c;
}

// Arg: the element, 1 rfcavity, 2 standing-wave lcavity, 3 travelling-wave
// lcavity; second Arg: 0 the whole element, 1 the spin alone.
void BM_cavity_with_spin(benchmark::State& state) {
  cavities& c = lattice();
  if (!c.ok) {
    state.SkipWithError("the cavity lattice did not parse");
    return;
  }
  branch_struct& b = c.lat.branch[0];
  ele_struct& e = b.ele[static_cast<std::size_t>(state.range(0))];
  const bool spin_alone = state.range(1) != 0;
  const bool spin_on = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  coord_struct start, end;
  init_coord1(start, {3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3}, &e, upstream_end, sim_utils::antimuon);
  start.spin = {0.48, 0.6, 0.64};
  track1(start, e, *b.param, end);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    if (spin_alone) {
      coord_struct o = end;
      track1_spin_kesp(start, e, *b.param, o);
      benchmark::DoNotOptimize(o.spin.data());
    } else {
      coord_struct o;
      track1(start, e, *b.param, o);
      benchmark::DoNotOptimize(o.spin.data());
    }
  }
  bench_support::report_allocations(state, before);
  kesp_com.spin_tracking_on = spin_on;
}
BENCHMARK(BM_cavity_with_spin)->ArgsProduct({{1, 2, 3}, {0, 1}});

}  // namespace
