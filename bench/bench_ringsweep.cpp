// The ring turns of ringsweep on the bundled examples, decays off so the
// muon count stays fixed, outputs on: muon-turns per second and heap
// allocations per muon-turn, with the per-element records
// (SAVE_ELEMENT_BY_ELEMENT_INFO) on (1) and off (0). Example 0 is the small
// ring of plain bends (100 muons, 12 arcs), example 1 the storage ring (its
// muons, Runge-Kutta through the quadrupoles and kickers).
//
// The start-up stages run once an example, in a scratch directory holding
// copies of the example's files; every benchmark run is then one pass
// (set-up and injection as a pass makes them) whose turns are timed as they
// count up. The first turns, which open the result files and size the time
// histogram, run before the timing. The program's own standard output goes
// to "stdout.txt" in the scratch directory. The examples are found in the
// source tree (RINGSWEEP_SOURCE_DIR), wherever the program is built.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "q-5/code/run/injection.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "q-5/code/ring/radial_field_steering.hpp"
#include "q-5/code/run/ring_setup.hpp"
#include "q-5/code/run/ring_turns.hpp"
#include "q-5/code/run/parameter_scan.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/run/run_driver.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

namespace {

namespace fs = std::filesystem;

// Turns run before the timing: the first turn opens the files, turn 11 sizes
// the time histogram.
constexpr int warm_up_turns = 12;
// More turns than the benchmark library picks here (a turn takes
// milliseconds); the time histogram is sized by it.
constexpr int n_turns = 5000;

constexpr std::array<const char*, 2> examples = {"q5_ring", "q5_storage_ring"};

fs::path example_dir(int example) { return fs::path(RINGSWEEP_SOURCE_DIR) / "examples" / examples.at(example); }

// Standard output of the program into a file while alive, so the report
// stays readable.
class quiet_stdout {
 public:
  explicit quiet_stdout(const fs::path& file) {
    std::fflush(stdout);
    std::cout.flush();
    saved_ = dup(STDOUT_FILENO);
    if (std::FILE* f = std::fopen(file.c_str(), "a")) {
      dup2(fileno(f), STDOUT_FILENO);
      std::fclose(f);
    }
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    std::cout.flush();
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;

 private:
  int saved_ = -1;
};

// The example's "input.dat" with `extra` items added before its end.
bool prepare_work_dir(const fs::path& example, const fs::path& work, const std::vector<std::string>& extra) {
  if (example.empty()) return false;
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) return false;
  for (const auto& entry : fs::directory_iterator(example, ec)) {
    fs::copy_file(entry.path(), work / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  if (ec) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(work / "input.dat");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  std::ofstream out(work / "input.dat");
  for (const std::string& l : lines) {
    if (l == "/")
      for (const std::string& e : extra) out << "  " << e << "\n";
    out << l << "\n";
  }
  return static_cast<bool>(out);
}

// The run after its start-up stages, made once for every benchmark. The
// scratch directory goes at exit, unless the start-up failed (its output
// tells why).
struct started_run {
  q5::run_struct run;
  fs::path work;
  fs::path cwd = fs::current_path();
  bool ok = false;
  started_run() = default;
  started_run(const started_run&) = delete;
  started_run& operator=(const started_run&) = delete;
  ~started_run() {
    if (work.empty() || !ok) return;
    std::error_code ec;
    fs::current_path(cwd, ec);
    fs::remove_all(work, ec);
  }
};

// The start-up stages in the scratch directory; false when one fails.
bool start_up(started_run& s, int example_index) {
  const fs::path example = example_dir(example_index);
  s.work = fs::temp_directory_path() /
           ("bench_ringsweep_" + std::to_string(getpid()) + "_" + examples.at(example_index));
  if (!prepare_work_dir(example, s.work, {"MUON_DECAY_ON = F", "NTURNS = " + std::to_string(n_turns)})) return false;
  fs::current_path(s.work);
  quiet_stdout quiet(s.work / "stdout.txt");
  sim_utils::global_com.stop_on_error = false;
  q5::install_experiment_hooks();
  q5::run_struct& run = s.run;
  const std::vector<std::string> args;
  std::string lat_file;
  bool gnu_input_only = false;
  return q5::run_begin(run) && q5::run_configure(run) &&
         q5::choose_lattice_file(run.in, args, false, std::cin, lat_file) && q5::copy_lattice_file(lat_file) &&
         q5::run_load_lattice(run, lat_file, gnu_input_only) && !gnu_input_only && q5::run_ring_setup(run) &&
         q5::run_closed_orbit(run) && q5::run_ring_optics(run);
}

// The run of an example, started at its first use (the benchmarks of one
// example run before those of the next).
started_run& the_run(int example) {
  static std::array<started_run, examples.size()> runs;
  static std::array<bool, examples.size()> tried{};
  started_run& r = runs.at(example);
  if (!tried.at(example)) {
    tried.at(example) = true;
    q5::reset_run_driver_state();
    r.ok = start_up(r, example);
  }
  return r;
}

// The start of the first pass, as the run makes it, up to the injection.
bool start_pass(q5::run_struct& run) {
  q5::run_input_struct& in = run.in;
  q5::run_driver_com.d = 0;
  q5::run_driver_com.value = in.vparam_min;
  q5::start_pass_state(run);
  if (!q5::apply_scan_parameter(run, in.vparam_min)) return false;
  q5::set_kicker_params(run.lat, in.kicker_params);
  q5::set_steering(run.lat, std::span<const std::string>(in.steering).subspan(1),
                   std::span<const double>(in.kick).subspan(1));
  q5::write_header(run.lat, run.nbranch, in.twiss, in.kicker_params, in.tlength, in.pz, in.initial_offsets);
  return q5::pass_setup(run) && q5::inject_muons(run);
}

// What the end of a pass releases.
void end_pass(q5::run_struct& run) {
  run.muons = q5::muon_array{};
  q5::run_driver_com.muons_ele.clear();
  run.muons_temp = q5::muon_array{};
  run.muons_ele_inj.clear();
  run.electrons_s.clear();
}

int alive_muons(const q5::run_struct& run) {
  int n = 0;
  for (int i = 1; i <= run.in.nmuons; ++i)
    if (run.muons(i).coord.state == kesp::alive) ++n;
  return n;
}

void BM_ring_turns(benchmark::State& state) {
  started_run& s = the_run(static_cast<int>(state.range(0)));
  if (!s.ok) {
    state.SkipWithError("start-up of the example run failed (see stdout.txt in the scratch directory)");
    return;
  }
  q5::run_struct& run = s.run;
  quiet_stdout quiet(s.work / "stdout.txt");
  if (fs::current_path() != s.work) fs::current_path(s.work);
  run.in.save_element_by_element_info = state.range(1) != 0;
  if (!start_pass(run)) {
    state.SkipWithError("pass set-up or injection failed");
    return;
  }
  int t = 0;
  while (t < warm_up_turns) q5::ring_turn(run, ++t);

  long muon_turns = 0;
  long turns = 0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    if (t >= run.in.nturns) {
      state.SkipWithError("more iterations than NTURNS");
      break;
    }
    muon_turns += alive_muons(run);
    q5::ring_turn(run, ++t);
    ++turns;
  }
  const long allocations = bench_support::n_alloc.load() - before;
  state.SetItemsProcessed(muon_turns);
  state.counters["muons"] = static_cast<double>(alive_muons(run));
  state.counters["allocs/muon-turn"] =
      muon_turns > 0 ? static_cast<double>(allocations) / static_cast<double>(muon_turns) : 0.0;
  state.counters["allocs/turn"] = turns > 0 ? static_cast<double>(allocations) / static_cast<double>(turns) : 0.0;
  end_pass(run);
}
BENCHMARK(BM_ring_turns)
    ->ArgNames({"example", "save_element_by_element_info"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
