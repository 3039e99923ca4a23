// The switches of "input.dat" that add a file or a computation, run where a
// muon never gets far: lost in the injection line, inside the inflector, in
// the ring's first element, decayed in its first turn, or no turn at all.
// Each run ends with status 0, writes only finite numbers and leaves every
// file the manual promises for its switches.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

const std::vector<std::string> movie_files = {"floor.dat",           "QUAD_elements.dat", "KICKER_elements.dat",
                                              "INFLECTOR_elements.dat", "end_of_turn.dat", "decay_positrons.dat"};

// The written forms of a number that is none: "NaN", "Infinity", "-Infinity".
bool is_non_finite_word(const std::string& w) {
  return w == "NaN" || w == "Infinity" || w == "-Infinity" || w == "+Infinity";
}

// The first word of the text files of `dir` that is no finite number, with
// its file; empty when none.
std::string first_non_finite(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name == "input.dat" || name == "stdout.txt" || entry.path().extension() == ".lat" ||
        name.find(".digested") != std::string::npos)
      continue;
    for (const std::string& line : read_lines(entry.path())) {
      std::istringstream in(line);
      for (std::string w; in >> w;)
        if (is_non_finite_word(w)) return name + ": " + line;
    }
  }
  return {};
}

struct switch_case {
  std::string name;
  std::string example;
  std::vector<std::string> items;
  std::vector<std::string> run_files;   // promised in the run directory
  std::vector<std::string> work_files;  // promised beside "input.dat"
  int passes = 1;
};

void PrintTo(const switch_case& c, std::ostream* os) { *os << c.name; }

class SwitchRuns : public testing::TestWithParam<switch_case> {};

TEST_P(SwitchRuns, EndWithStatusZeroAndEveryPromisedFile) {
  const switch_case& c = GetParam();
  const fs::path work = test_support::test_temp_dir() / ("switch_runs_" + c.name);
  fs::remove_all(work);
  prepare_example(work, c.items, {}, example_dir(c.example));
  run_in_child(work, 0);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> log = read_lines(run_dir / "log.dat");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "run completed: every result file written and closed");
  for (const std::string& f : c.run_files) EXPECT_TRUE(fs::is_regular_file(run_dir / f)) << f;
  for (const std::string& f : c.work_files) EXPECT_TRUE(fs::is_regular_file(work / f)) << f;
  EXPECT_EQ(first_non_finite(run_dir), "");
  EXPECT_EQ(first_non_finite(work), "");
  if (c.passes > 1) {
    int rows = 0;
    for (const std::string& l : read_lines(run_dir / "VparamDependence.dat"))
      if (numbers(l).size() == 37) ++rows;
    EXPECT_EQ(rows, c.passes);
  }
}

const std::vector<std::string> one_muon = {"NMUONS = 1", "NTURNS = 3"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchRuns,
    testing::Values(
        // Lost at the line's start: the movie has no element to step.
        switch_case{"movie_lost_in_the_line",
                    "q5_ring",
                    with(one_muon, {"INITIAL_OFFSETS%X_MEAN = -0.08", "MAKE_MOVIE = T"}),
                    {"single_particle_by_element.dat"},
                    movie_files},
        // Lost inside the inflector, with the field integrals asked for.
        switch_case{"movie_lost_in_the_inflector",
                    "q5_storage_ring",
                    with(one_muon, {"INITIAL_OFFSETS%PXMEAN = 0.03", "MAKE_MOVIE = T", "INT_BETACROSSE = T",
                                    "BETACROSSE_VERBOSE = T"}),
                    {"BetaCrossE_turn.dat", "Trajectory_and_E.dat"},
                    movie_files},
        // A scan whose first pass loses the muon in the line.
        switch_case{"movie_scan_through_a_loss",
                    "q5_ring",
                    with(one_muon, {"MAKE_MOVIE = T", "LOOP = T", "VPARAM_ID = 6", "VPARAM_MIN = -0.08",
                                    "VPARAM_MAX = 0", "DELTA_VPARAM = 0.04"}),
                    {"VparamDependence.dat"},
                    movie_files,
                    3},
        // Placed at the inflector exit and lost in the ring's first element.
        switch_case{"lost_in_the_first_ring_element",
                    "q5_ring",
                    with(one_muon, {"INITIAL_OFFSETS%X_MEAN = -0.08", "START_TRACKING_AT_INFLECTOR_EXIT = T",
                                    "MAKE_MOVIE = T", "INT_BETACROSSE = T", "BETACROSSE_VERBOSE = T",
                                    "WRITE_PHASE_SPACE_FILE = T"}),
                    {"BetaCrossE_turn.dat", "Trajectory_and_E.dat", "lost_muons.dat", "END_phase_space.dat"},
                    movie_files},
        // No turn: nothing is tracked, the switched files stand all the same.
        switch_case{"no_turn",
                    "q5_storage_ring",
                    {"NMUONS = 1", "NTURNS = 0", "MAKE_MOVIE = T", "INT_BETACROSSE = T", "BETACROSSE_VERBOSE = T",
                     "WRITE_PHASE_SPACE_FILE = T"},
                    {"BetaCrossE_turn.dat", "Trajectory_and_E.dat", "EndOfTracking_phase_space.dat"},
                    movie_files}),
    [](const testing::TestParamInfo<switch_case>& info) { return info.param.name; });

// A muon that passes no element whole leaves the movie and the field
// integrals their headers alone: "floor.dat" and "BetaCrossE_turn.dat" one
// line each, the outlines empty.
TEST(SwitchRuns, AMuonLostInTheFirstRingElementLeavesTheHeadersAlone) {
  const fs::path work = test_support::test_temp_dir() / "switch_runs_headers_alone";
  fs::remove_all(work);
  prepare_example(work,
                  with(one_muon, {"INITIAL_OFFSETS%X_MEAN = -0.08", "START_TRACKING_AT_INFLECTOR_EXIT = T",
                                  "MAKE_MOVIE = T", "INT_BETACROSSE = T"}));
  run_in_child(work, 0);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  // Lost in the ring's first turn, at its first element.
  const std::vector<std::string> lost = read_lines(run_dir / "lost_muons.dat");
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(read_lines(work / "floor.dat").size(), 1u);
  EXPECT_EQ(read_lines(run_dir / "BetaCrossE_turn.dat").size(), 1u);
  for (const char* f : {"QUAD_elements.dat", "KICKER_elements.dat", "INFLECTOR_elements.dat", "end_of_turn.dat"})
    EXPECT_TRUE(read_lines(work / f).empty()) << f;
}

// Column 23 of the end snapshot, turns over the time since the first turn's
// end, is the revolution frequency: about c / L for the muons that finished
// their first turn alive (L = 44.686 m on the small ring, 1/1.49143e-7 s per
// turn), 0 for a muon that decayed in it and so has no time there.
TEST(SwitchRuns, AMuonDecayedInItsFirstTurnHasNoRevolutionFrequency) {
  const fs::path work = test_support::test_temp_dir() / "switch_runs_first_turn_decay";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 3000", "NTURNS = 2", "WRITE_PHASE_SPACE_FILE = T"});
  run_in_child(work, 0);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  // The muons that decayed in turn 1 (column 2 below 1), by number.
  std::map<int, double> first_turn_decays;
  for (const std::string& l : read_lines(run_dir / "muon_decay.dat")) {
    const std::vector<double> v = numbers(l);
    if (v.size() >= 20 && v[1] < 1) first_turn_decays[static_cast<int>(v[0])] = v[1];
  }
  ASSERT_FALSE(first_turn_decays.empty()) << "no decay in the first turn: the case shows nothing";
  const double f_rev = 1 / 1.49143e-7;
  int alive = 0, decayed_first = 0;
  const std::vector<std::string> lines = read_lines(run_dir / "EndOfTracking_phase_space.dat");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<double> v = numbers(lines[i]);
    ASSERT_EQ(v.size(), 33u) << lines[i];
    const int muon = static_cast<int>(v[0]);
    const bool decayed = v[9] == v[29];  // its t is its lifetime
    if (first_turn_decays.contains(muon)) {
      ASSERT_TRUE(decayed) << muon;
      EXPECT_EQ(v[22], 0) << muon;
      ++decayed_first;
    } else if (!decayed) {
      EXPECT_NEAR(v[22], f_rev, 0.01 * f_rev) << muon;
      ++alive;
    }
  }
  EXPECT_EQ(decayed_first, static_cast<int>(first_turn_decays.size()));
  EXPECT_GT(alive, 2900);
}

}  // namespace
