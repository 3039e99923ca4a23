// The routines a muon passes through in one arc of the bundled example ring
// (a combined-function sector bend with hard-edge fringes, spin on), each on
// its own, per call: the whole element (track1), its orbit body, the spin
// through it and its precession integral, the edge kick in its layers, the
// field, and the look-ups they make. The arc comes from parsing the example's
// lattice; every call starts from the same particle. Reports heap allocations
// per iteration, which must be 0.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/alloc_counter.hpp"
#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/calc_next_fringe_edge.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace kesp;

namespace {

namespace fs = std::filesystem;

// The example beside this source file, or above the program
// (<checkout>/<build>/bench/).
fs::path example_lattice() {
  std::error_code ec;
  const fs::path from_source = fs::absolute(fs::path(__FILE__), ec).parent_path().parent_path();
  const fs::path from_program = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path();
  for (const fs::path& root : {from_source, from_program}) {
    const fs::path file = root / "examples" / "q5_ring" / "q5_ring.lat";
    if (fs::exists(file, ec)) return file;
  }
  return {};
}

// The parsed example, kept for the program's life; the arc is the ring's
// first element.
struct example_ring {
  lat_struct lat;
  ele_struct* arc = nullptr;
  lat_param_struct* param = nullptr;
  coord_struct start;  // a muon at the arc's entrance, off axis
  coord_struct end;    // the same muon at its exit

  example_ring() {
    const fs::path file = example_lattice();
    if (file.empty()) return;
    // The parse writes its digested file beside the lattice: a scratch copy.
    const fs::path work = fs::temp_directory_path() / ("bench_ring_arc_" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(work, ec);
    fs::copy_file(file, work / file.filename(), fs::copy_options::overwrite_existing, ec);
    sim_utils::out_io_print_and_capture_setup(false, "OFF", false);
    sim_utils::global_com.stop_on_error = false;
    bool err = false;
    kesp_parser((work / file.filename()).string(), lat, false, nullptr, "", &err);
    fs::remove_all(work, ec);
    if (err || lat.branch.size() < 2) return;
    branch_struct& ring = lat.branch.back();
    arc = &ring.ele[1];
    param = ring.param;
    kesp_com.spin_tracking_on = true;

    start.species = sim_utils::antimuon;
    start.state = alive;
    start.p0c = arc->value[p0c];
    start.beta = 0.9994178;
    start.vec = {2e-3, 1e-4, -1e-3, 2e-4, 0, 1e-3};
    start.spin = {0, 0, -1};
    start.s = arc->s_start;
    start.location = upstream_end;
    start.ix_ele = arc->ix_ele;
    start.ix_branch = arc->ix_branch;
    track1(start, *arc, *param, end);
  }
  ~example_ring() { deallocate_lat_pointers(lat); }
  example_ring(const example_ring&) = delete;
  example_ring& operator=(const example_ring&) = delete;
};

example_ring& ring() {
  static example_ring r;
  return r;
}

bool ready(benchmark::State& state) {
  if (ring().arc != nullptr) return true;
  state.SkipWithError("the example lattice was not found or did not parse");
  return false;
}

// The whole element as the ring turns pass it: orbit, spin, aperture.
void BM_arc_track1(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  coord_struct out;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    track1(r.start, *r.arc, *r.param, out);
    benchmark::DoNotOptimize(out.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_track1);

void BM_arc_track_a_bend(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    coord_struct o = r.start;
    track_a_bend(o, *r.arc, *r.param, nullptr, false);
    benchmark::DoNotOptimize(o.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_track_a_bend);

void BM_arc_track1_spin_kesp(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    coord_struct o = r.end;
    track1_spin_kesp(r.start, *r.arc, *r.param, o);
    benchmark::DoNotOptimize(o.spin.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_track1_spin_kesp);

void BM_arc_trapzd_omega(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  std::array<double, 4> sx{}, sy{};
  spline_fit_orbit(*r.arc, r.start, r.end, sx, sy);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    const std::array<double, 3> w = trapzd_omega(*r.arc, sx, sy, r.start, r.end, *r.param);
    benchmark::DoNotOptimize(w.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_trapzd_omega);

// Arg 0: entering edge, 1: leaving edge; second Arg: spin off / on.
void BM_arc_apply_element_edge_kick(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const bool leaving = state.range(0) != 0;
  const bool spin = state.range(1) != 0;
  fringe_edge_info_struct edge;
  edge.particle_at = leaving ? leaving_edge : entering_edge;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    coord_struct o = r.start;
    apply_element_edge_kick(o, edge, *r.arc, *r.param, spin);
    benchmark::DoNotOptimize(o.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_apply_element_edge_kick)->ArgsProduct({{0, 1}, {0, 1}});

void BM_arc_bend_edge_kick(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const bool spin = state.range(0) != 0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    coord_struct o = r.start;
    bend_edge_kick(*r.arc, *r.param, entering_edge, o, nullptr, false, spin);
    benchmark::DoNotOptimize(o.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_bend_edge_kick)->Arg(0)->Arg(1);

void BM_arc_second_order_bend_edge_kick(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    coord_struct o = r.start;
    second_order_bend_edge_kick(*r.arc, *r.param, entering_edge, o, nullptr, false);
    benchmark::DoNotOptimize(o.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_second_order_bend_edge_kick);

void BM_arc_hard_multipole_edge_kick(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    coord_struct o = r.start;
    hard_multipole_edge_kick(*r.arc, *r.param, entering_edge, o, nullptr, false);
    benchmark::DoNotOptimize(o.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_hard_multipole_edge_kick);

void BM_arc_calc_next_fringe_edge(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  fringe_edge_info_struct edge;
  double s_edge = 0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    calc_next_fringe_edge(*r.arc, s_edge, edge, r.start, true);
    benchmark::DoNotOptimize(s_edge);
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_calc_next_fringe_edge);

// The field in the body frame, midway, as the precession integral asks it.
void BM_arc_em_field_calc(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const double s_mid = r.arc->value[l] / 2;
  em_field_struct field;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    em_field_calc(*r.arc, *r.param, s_mid, static_cast<const coord_struct&>(r.start), true, field);
    benchmark::DoNotOptimize(field.B.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_em_field_calc);

// The look-ups made on every edge and step: the hard-edge length, the
// relative charge-to-mass ratio, the species' ratio, the physical end and
// whether the fringe acts there.
void BM_arc_lookups(benchmark::State& state) {
  if (!ready(state)) return;
  example_ring& r = ring();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(hard_edge_model_length(*r.arc));
    benchmark::DoNotOptimize(rel_tracking_charge_to_mass(r.start, *r.param));
    benchmark::DoNotOptimize(sim_utils::charge_to_mass_of(r.start.species));
    const int end = physical_ele_end(entering_edge, r.start.direction, r.arc->orientation);
    benchmark::DoNotOptimize(at_this_ele_end(end, both_ends));
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_arc_lookups);

}  // namespace
