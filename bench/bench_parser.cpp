// The whole parse of a generated lattice file: a ring of nested, repeated and
// reflected lines with two overlays, superimposed markers and a 3-pass
// multipass line, at 2,500 to 20,000 elements in the USE line. Always parsed
// (no digested file), messages off. The time is per parse. BM_kesp_parser
// superimposes a marker on every focusing quadrupole (one in 9 elements),
// BM_kesp_parser_one_marker on the first only, which leaves the cost of the
// other stages. BM_kesp_parser_zero_length_runs parses a ring of twelve bends
// each followed by a run of markers, 4,000 to 32,000 in all: the cost of a
// run of zero-length elements is linear in its length (the complexity fit).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace kesp;

namespace {

// HALF is 8 elements, CELL = (HALF, DS, -HALF, DS) 18, SUPER = (4*CELL) 72;
// the multipass line MP is 4.
constexpr int n_half = 8;
constexpr int n_cell = 2 * n_half + 2;
constexpr int n_super = 4 * n_cell;
constexpr int n_mp = 4;

// Lattice text whose USE line expands to exactly `n_ele` elements (n_ele >= 300).
std::string ring_text(int n_ele, bool marker_on_every_qf) {
  // R = (MP, ARC, MP, ARC, MP, ARC, n_fill*DF)
  const int n_arc_super = (n_ele - 3 * n_mp) / (3 * n_super);
  const int n_fill = n_ele - 3 * n_mp - 3 * n_arc_super * n_super;
  const int n_bend = 3 * n_arc_super * 4 * 4;  // two bends in HALF, HALF twice a cell
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "! generated ring\n"
                "PARAMETER[PARTICLE] = POSITRON\n"
                "PARAMETER[E_TOT] = 3.1e9\n"
                "PARAMETER[GEOMETRY] = CLOSED\n"
                "N_BEND = %d\n"
                "KF = 0.31; KD = -KF\n"
                "QF: QUADRUPOLE, L = 0.5, K1 = KF\n"
                "QD: QUADRUPOLE, L = 0.5, K1 = KD, TILT = 0\n"
                "B: SBEND, ANGLE = TWOPI / N_BEND, L = 2.0, &\n"
                "   E1 = 0.5 * TWOPI / N_BEND, E2 = 0.5 * TWOPI / N_BEND\n"
                "SX: SEXTUPOLE, L = 0.2, K2 = 1.5\n"
                "D: DRIFT, L = 0.75\n"
                "DS: DRIFT, L = 0.25\n"
                "DF: DRIFT, L = 0.1\n"
                "QM: QUADRUPOLE, L = 0.4, K1 = 0.2\n"
                "KM: HKICKER, L = 0.1\n"
                "DM: DRIFT, L = 0.5\n"
                "QF[APERTURE] = 0.05\n"
                "BPM: MARKER, SUPERIMPOSE, REF = %s, REF_ORIGIN = CENTER\n"
                "OF: OVERLAY = {QF[K1]: A}, VAR = {A}, A = 0.31\n"
                "OD: OVERLAY = {QD[K1]: -A, QD[TILT]: 1e-3*A}, VAR = {A}, A = 0.31\n"
                "HALF: LINE = (QF, D, B, DS, SX, D, B, QD)\n"
                "CELL: LINE = (HALF, DS, -HALF, DS)\n"
                "SUPER: LINE = (4*CELL)\n"
                "ARC: LINE = (%d*SUPER)\n"
                "MP: LINE[MULTIPASS] = (DM, QM, KM, DM)\n"
                "RING: LINE = (MP, ARC, MP, ARC, MP, ARC, %d*DF)\n"
                "USE, RING\n",
                n_bend, marker_on_every_qf ? "QF" : "QF##1", n_arc_super, n_fill);
  return buf;
}

// A closed ring of 12 bends, each followed by a run of n_ele / 12 markers.
std::string marker_runs_text(int n_ele) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "PARAMETER[PARTICLE] = ANTIMUON\n"
                "PARAMETER[P0C] = 3.094e9\n"
                "B: SBEND, L = 5, ANGLE = TWOPI / 12\n"
                "MK: MARKER\n"
                "CELL: LINE = (B, %d*MK)\n"
                "RING: LINE = (12*CELL)\n"
                "RING[GEOMETRY] = CLOSED\n"
                "USE, RING\n",
                n_ele / 12);
  return buf;
}

std::string bench_path(int n_ele) {
  return (std::filesystem::temp_directory_path() / ("ringsweep_bench_parser_" + std::to_string(n_ele) + ".lat"))
      .string();
}

void parse_text(benchmark::State& state, const std::string& text) {
  // An element is 4.8 kB: the element arrays pass glibc's mmap threshold from
  // about 5,000 elements, and each parse would then time the first touch of
  // fresh pages, which is slow and erratic on virtual machines. Freed memory
  // stays in the heap instead, so the timed parses reuse it.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const int n_ele = static_cast<int>(state.range(0));
  const std::string path = bench_path(n_ele);
  std::ofstream(path) << text;

  const sim_utils::output_mod_com_struct saved_out = sim_utils::out_io_com;
  sim_utils::out_io_print_and_capture_setup(false, "OFF", false);
  const bool saved_stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;

  lat_struct lat;
  bool err = false;
  // One parse outside the timing: the first one pays for fresh pages, and on
  // a loaded machine that alone can outlast the minimum time and be reported.
  bp_com.always_parse = true;
  kesp_parser(path, lat, false, nullptr, "", &err);
  for (auto _ : state) {
    bp_com.always_parse = true;
    kesp_parser(path, lat, false, nullptr, "", &err);
    if (err) {
      state.SkipWithError("the generated lattice did not parse");
      break;
    }
  }
  if (!err) {
    state.counters["n_track"] = lat.n_ele_track;
    state.counters["n_ele_max"] = lat.n_ele_max;
  }
  deallocate_lat_pointers(lat);
  sim_utils::global_com.stop_on_error = saved_stop;
  sim_utils::out_io_com = saved_out;
  std::filesystem::remove(path);
}
// A parse of the larger rings is memory-bound, and on a shared machine one run
// can be a third off: the median of three runs is reported.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(2'500)->Arg(5'000)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
  b->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

void BM_kesp_parser(benchmark::State& state) { parse_text(state, ring_text(static_cast<int>(state.range(0)), true)); }
BENCHMARK(BM_kesp_parser)->Apply(sizes);

void BM_kesp_parser_one_marker(benchmark::State& state) {
  parse_text(state, ring_text(static_cast<int>(state.range(0)), false));
}
BENCHMARK(BM_kesp_parser_one_marker)->Apply(sizes);

void BM_kesp_parser_zero_length_runs(benchmark::State& state) {
  parse_text(state, marker_runs_text(static_cast<int>(state.range(0))));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_kesp_parser_zero_length_runs)
    ->RangeMultiplier(2)
    ->Range(4'000, 32'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1)
    ->Complexity(benchmark::oN);

}  // namespace
