// The gnuplot scripts of plotting_script/ on run directories of the small
// example: each writes a PNG without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// gnuplot on PATH, or empty.
fs::path find_gnuplot() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "gnuplot";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return {};
}

// Runs gnuplot with `args` (no shell), output to `log`; its exit status.
int run_gnuplot(const fs::path& gnuplot, const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  std::vector<std::string> all = {gnuplot.string()};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr)
      std::_Exit(3);
    unsetenv("DISPLAY");
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[8] = {};
  in.read(head, 8);
  return in && std::string(head, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
}

bool above_cut(const std::vector<double>& decay) { return (1 + decay[9]) * 3094352896.0 > 1.8e9; }

// The decays of a run's "muon_decay.dat" (after its header line).
std::vector<std::vector<double>> decays(const fs::path& run_dir) {
  std::vector<std::vector<double>> v;
  const std::vector<std::string> lines = read_lines(run_dir / "muon_decay.dat");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<double> d = numbers(lines[i]);
    if (d.size() >= 10) v.push_back(std::move(d));
  }
  return v;
}

// Decay positrons above 1.8 GeV/c with decay times in [from, to): the
// positron momentum is (1 + pz) P0, pz in column 10, t in column 3.
int positrons_above_cut(const fs::path& run_dir, double from = -1, double to = 1) {
  int count = 0;
  for (const std::vector<double>& d : decays(run_dir))
    if (above_cut(d) && d[2] >= from && d[2] < to) ++count;
  return count;
}

// The earliest time at which a muon alive at the end was last tracked: its t
// in "EndOfTracking_phase_space.dat" (column 10), where a decayed muon shows
// its lifetime (column 30) instead.
double end_of_tracking(const fs::path& run_dir) {
  double earliest = 1;
  for (const std::string& line : read_lines(run_dir / "EndOfTracking_phase_space.dat")) {
    const std::vector<double> v = numbers(line);
    if (v.size() >= 30 && v[9] != v[29]) earliest = std::min(earliest, v[9]);
  }
  return earliest;
}

// The latest start of a muon at the injection line's beginning.
double latest_start(const fs::path& run_dir) {
  double latest = -1;
  for (const std::string& line : read_lines(run_dir / "DistStartInjLine_phase_space.dat")) {
    const std::vector<double> v = numbers(line);
    if (v.size() >= 10) latest = std::max(latest, v[9]);
  }
  return latest;
}

// What positrons_and_spin.gnu reports of its count and bins.
struct positron_report {
  bool found = false;
  int positrons = 0, runs = 0, bins = 0, outside = 0;
  double width = 0, from = 0, to = 0;
};

positron_report read_report(const std::string& text) {
  positron_report r;
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("positrons above 1.8 GeV/c: (\\d+) in (\\d+) runs"))) return r;
  r.positrons = std::stoi(m[1].str());
  r.runs = std::stoi(m[2].str());
  if (!std::regex_search(text, m,
                         std::regex("bins: (\\d+) of (\\S+) s from (\\S+) s to (\\S+) s \\(tracked to \\S+ s\\); "
                                    "(\\d+) positrons outside them")))
    return r;
  r.bins = std::stoi(m[1].str());
  r.width = std::stod(m[2].str());
  r.from = std::stod(m[3].str());
  r.to = std::stod(m[4].str());
  r.outside = std::stoi(m[5].str());
  r.found = true;
  return r;
}

std::string file_text(const fs::path& file) {
  std::string text;
  for (const std::string& l : read_lines(file)) text += l + "\n";
  return text;
}

TEST(PlottingScripts, EachScriptDrawsAPngOfARun) {
  const fs::path gnuplot = find_gnuplot();
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed (make deps installs gnuplot-nox)";
  const fs::path scripts = example_dir().parent_path().parent_path() / "plotting_script";
  const fs::path work = test_support::test_temp_dir() / "work";
  fs::remove_all(work);
  const fs::path run_dir = run_example(work, {"NMUONS = 200", "NTURNS = 60"});
  ASSERT_FALSE(run_dir.empty());

  struct script_case {
    const char* script;
    fs::path input;
  };
  const std::vector<script_case> cases = {
      {"hist_any_phase_space_file.gnu", run_dir / "EndOfTracking_phase_space.dat"},
      {"sigma.gnu", run_dir},
      {"positrons_and_spin.gnu", run_dir},
  };
  for (const script_case& c : cases) {
    const fs::path png = work / (std::string(c.script) + ".png");
    const fs::path log = work / (std::string(c.script) + ".log");
    const int status = run_gnuplot(gnuplot, {"-c", (scripts / c.script).string(), c.input.string(), png.string()}, log);
    const std::string text = file_text(log);
    EXPECT_EQ(status, 0) << c.script << "\n" << text;
    EXPECT_TRUE(is_png(png)) << c.script << "\n" << text;
  }
  // Without an output name the picture goes into the run directory.
  ASSERT_EQ(run_gnuplot(gnuplot, {"-c", (scripts / "sigma.gnu").string(), run_dir.string()}, work / "default.log"), 0);
  EXPECT_TRUE(is_png(run_dir / "sigma.png"));
}

TEST(PlottingScripts, SeveralRunsMakeOnePictureOfAllTheirPositrons) {
  const fs::path gnuplot = find_gnuplot();
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed (make deps installs gnuplot-nox)";
  const fs::path script = example_dir().parent_path().parent_path() / "plotting_script" / "positrons_and_spin.gnu";
  const fs::path work = test_support::test_temp_dir() / "seeds";
  fs::remove_all(work);
  std::vector<fs::path> runs;
  for (const char* seed : {"SEED = 1", "SEED = 2", "SEED = 3"}) {
    runs.push_back(run_example(work / std::to_string(runs.size() + 1), {"NMUONS = 200", "NTURNS = 60", seed}));
    ASSERT_FALSE(runs.back().empty());
  }

  const fs::path png = work / "all.png";
  const fs::path log = work / "all.log";
  std::vector<std::string> args = {"-c", script.string()};
  for (const fs::path& r : runs) args.push_back(r.string());
  args.push_back(png.string());
  ASSERT_EQ(run_gnuplot(gnuplot, args, log), 0) << file_text(log);
  EXPECT_TRUE(is_png(png));
  const std::string text = file_text(log);
  const positron_report r = read_report(text);
  ASSERT_TRUE(r.found) << text;
  EXPECT_EQ(r.runs, 3);
  // The bins lie where every run tracks its muons: after each run's latest
  // start and before each run's earliest end of tracking.
  int expected = 0;
  for (const fs::path& run : runs) {
    EXPECT_LE(r.to, end_of_tracking(run)) << run;
    EXPECT_GT(r.from, latest_start(run)) << run;
    expected += positrons_above_cut(run, r.from, r.to);
  }
  ASSERT_GT(expected, positrons_above_cut(runs[0], r.from, r.to));  // the other runs add positrons
  EXPECT_EQ(r.positrons, expected);

  // A run without decays writes no "muon_decay.dat": alone it draws its spins;
  // beside counting runs, like a run directory without its files, it stops
  // the script before a picture of fewer runs is drawn.
  const fs::path no_decays = run_example(work / "no_decays", {"NMUONS = 50", "NTURNS = 20", "MUON_DECAY_ON = F"});
  ASSERT_FALSE(no_decays.empty());
  ASSERT_FALSE(fs::exists(no_decays / "muon_decay.dat"));
  EXPECT_EQ(run_gnuplot(gnuplot, {"-c", script.string(), no_decays.string(), (work / "spins.png").string()},
                        work / "spins.log"),
            0)
      << file_text(work / "spins.log");
  EXPECT_TRUE(is_png(work / "spins.png"));
  for (const fs::path& other : {no_decays, work / "no_such_run"}) {
    const fs::path png = work / "refused.png";
    EXPECT_NE(run_gnuplot(gnuplot, {"-c", script.string(), runs[0].string(), other.string(), png.string()},
                          work / "refused.log"),
              0)
        << other;
    EXPECT_FALSE(fs::exists(png)) << other;
  }
}

// A run that ends inside a bin covers that bin in part: it holds the decays
// of only part of the bin's time, too few for a fit, so it is not counted.
// 65 turns of the small ring (about 149 ns each) end some 0.8 of a bin (a
// quarter of the precession period, 1.09 us) past the last whole bin.
TEST(PlottingScripts, PositronsAreCountedOnlyInBinsTheRunCoversWhole) {
  const fs::path gnuplot = find_gnuplot();
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed (make deps installs gnuplot-nox)";
  const fs::path script = example_dir().parent_path().parent_path() / "plotting_script" / "positrons_and_spin.gnu";
  const fs::path work = test_support::test_temp_dir() / "partial";
  fs::remove_all(work);
  const fs::path run = run_example(work / "run", {"NMUONS = 2000", "NTURNS = 65"});
  ASSERT_FALSE(run.empty());
  const fs::path png = work / "partial.png";
  ASSERT_EQ(run_gnuplot(gnuplot, {"-c", script.string(), run.string(), png.string()}, work / "partial.log"), 0)
      << file_text(work / "partial.log");
  EXPECT_TRUE(is_png(png));
  const std::string text = file_text(work / "partial.log");
  const positron_report r = read_report(text);
  ASSERT_TRUE(r.found) << text;

  // Bins of a quarter of the precession period, 2 pi / omega_a = 4.365 us.
  EXPECT_NEAR(r.width, 4.365e-6 / 4, 1e-12);
  EXPECT_NEAR(r.to - r.from, r.bins * r.width, 1e-12);
  const double end = end_of_tracking(run);
  // The last bin counted ends before the earliest muon's tracking does, and
  // the next one, which the run covers in part, holds positrons left out.
  EXPECT_LE(r.to, end);
  EXPECT_GT(r.to + r.width, end);
  EXPECT_GT(r.from, latest_start(run));
  EXPECT_LT(r.from, 1e-7);  // the ring is reached some 10 ns after the start
  const int beyond = positrons_above_cut(run, r.to, 1);
  ASSERT_GT(beyond, 0);
  EXPECT_EQ(r.positrons, positrons_above_cut(run, r.from, r.to));
  EXPECT_EQ(r.outside, positrons_above_cut(run, -1, r.from) + beyond);
}

// A script that refuses its input stops before it opens the picture: no
// empty or half-drawn PNG is left where the picture was asked for.
TEST(PlottingScripts, ARefusedInputLeavesNoPicture) {
  const fs::path gnuplot = find_gnuplot();
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed (make deps installs gnuplot-nox)";
  const fs::path scripts = example_dir().parent_path().parent_path() / "plotting_script";
  const fs::path work = test_support::test_temp_dir() / "refused";
  fs::remove_all(work);
  const fs::path run = run_example(work / "run", {"NMUONS = 100", "NTURNS = 20"});
  ASSERT_FALSE(run.empty());

  // Run directories with a file missing or holding its header alone.
  const fs::path empty = work / "empty";
  fs::create_directories(empty);
  auto copy_without = [&](const std::string& name, const std::string& file, bool keep_header) {
    const fs::path dir = work / name;
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(run))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir / entry.path().filename());
    fs::remove(dir / file);
    if (keep_header) {
      std::ofstream out(dir / file);
      out << read_lines(run / file).at(0) << "\n";
    }
    return dir;
  };
  const fs::path no_moments = copy_without("no_moments", "Beam_moments_tbt.dat", false);
  const fs::path header_moments = copy_without("header_moments", "Beam_moments_tbt.dat", true);
  const fs::path no_elements = copy_without("no_elements", "Beam_moments_by_element.dat", false);
  const fs::path header_spins = copy_without("header_spins", "average_spin_tbt.dat", true);
  const fs::path header_muons = copy_without("header_muons", "EndOfTracking_phase_space.dat", true);

  struct refusal {
    const char* script;
    fs::path input;
  };
  const std::vector<refusal> cases = {
      {"sigma.gnu", empty},
      {"sigma.gnu", header_moments},
      {"hist_any_phase_space_file.gnu", empty / "EndOfTracking_phase_space.dat"},
      {"hist_any_phase_space_file.gnu", header_muons / "EndOfTracking_phase_space.dat"},
      {"positrons_and_spin.gnu", empty},
      {"positrons_and_spin.gnu", no_moments},
      {"positrons_and_spin.gnu", header_moments},
      {"positrons_and_spin.gnu", no_elements},
      {"positrons_and_spin.gnu", header_spins},
  };
  int k = 0;
  for (const refusal& c : cases) {
    const fs::path png = work / ("refused" + std::to_string(++k) + ".png");
    const fs::path log = work / ("refused" + std::to_string(k) + ".log");
    EXPECT_NE(run_gnuplot(gnuplot, {"-c", (scripts / c.script).string(), c.input.string(), png.string()}, log), 0)
        << c.script << " " << c.input;
    EXPECT_FALSE(fs::exists(png)) << c.script << " " << c.input << "\n" << file_text(log);
  }
  // Without an output name the picture would go into the directory: nothing
  // is left there either.
  EXPECT_NE(run_gnuplot(gnuplot, {"-c", (scripts / "sigma.gnu").string(), header_moments.string()}, work / "d.log"), 0);
  EXPECT_FALSE(fs::exists(header_moments / "sigma.png"));
  // The intact run is drawn by each.
  for (const refusal& c : std::vector<refusal>{{"sigma.gnu", run},
                                               {"hist_any_phase_space_file.gnu", run / "EndOfTracking_phase_space.dat"},
                                               {"positrons_and_spin.gnu", run}}) {
    const fs::path png = work / (std::string(c.script) + ".png");
    EXPECT_EQ(run_gnuplot(gnuplot, {"-c", (scripts / c.script).string(), c.input.string(), png.string()},
                          work / "intact.log"),
              0)
        << c.script << "\n" << file_text(work / "intact.log");
    EXPECT_TRUE(is_png(png)) << c.script;
  }
}

}  // namespace
