// Whole runs whose settings lead towards non-numbers: a run that ends with
// status 0 holds numbers in every result file, except the beta, alpha and
// gamma of a plane without emittance (NaN, with a warning); any other value
// that is not finite stops the run naming the file or the item.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::example_dir;
using whole_run::prepare_example;
using whole_run::read_lines;
using whole_run::run_directory_in;
using whole_run::run_in_child;

const std::string completed = "run completed: every result file written and closed";

// The example ring cut to 10 muons and 3 turns.
const std::vector<std::string> small = {"NMUONS = 10", "NTURNS = 3"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers of a line, NaN and infinities included.
std::vector<double> all_numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (std::string w; in >> w;) v.push_back(std::strtod(w.c_str(), nullptr));
  return v;
}

// The formatted forms of a non-number: "NaN", "Infinity", "-Infinity".
bool has_non_number(const std::string& line) {
  return line.find("NaN") != std::string::npos || line.find("Infinity") != std::string::npos;
}

// Every line of every file of the run directory that holds a non-number, as
// "file: line".
std::vector<std::string> non_numbers(const fs::path& run_dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(run_dir)) {
    if (!e.is_regular_file()) continue;
    for (const std::string& l : read_lines(e.path()))
      if (has_non_number(l)) found.push_back(e.path().filename().string() + ": " + l);
  }
  return found;
}

class ResultNumbers : public test_support::ScratchDirTest {
 protected:
  ResultNumbers() : ScratchDirTest("result_numbers") {}

  // A run that must end with status 0 and the completion line.
  fs::path completed_run(const std::string& name, const std::vector<std::string>& extra,
                         const fs::path& from = example_dir()) {
    const fs::path work = dir_ / name;
    prepare_example(work, extra, {}, from);
    run_in_child(work, 0, {}, 300);
    const fs::path run_dir = run_directory_in(work);
    EXPECT_FALSE(run_dir.empty()) << name;
    if (run_dir.empty()) return {};
    const std::vector<std::string> log = read_lines(run_dir / "log.dat");
    EXPECT_TRUE(!log.empty() && log.back() == completed) << name << ": " << text_of(run_dir / "log.dat");
    return run_dir;
  }

  // A run that must stop with a failure status; its standard output.
  std::string failed_run(const std::string& name, const std::vector<std::string>& extra,
                         const fs::path& from = example_dir()) {
    const fs::path work = dir_ / name;
    prepare_example(work, extra, {}, from);
    run_in_child(work, EXIT_FAILURE, {}, 300);
    const fs::path run_dir = run_directory_in(work);
    if (!run_dir.empty()) {
      const std::vector<std::string> found = non_numbers(run_dir);
      EXPECT_TRUE(found.empty()) << name << ": " << found.front();
    }
    return text_of(work / "stdout.txt");
  }
};

// Settings the input once refused although they have a meaning run to the
// end with numbers only: an empty ensemble (every routine does nothing),
// negative betas (taken by their size), a quadrupole setting in volts,
// any RING_THETA and RING_TWISS.
TEST_F(ResultNumbers, SettingsWithAMeaningRunToTheEndWithNumbersOnly) {
  struct row {
    std::string name;
    std::vector<std::string> extra;
    fs::path from;
  };
  const std::vector<row> rows = {
      {"empty", {"NMUONS = 0", "NTURNS = 3"}, example_dir()},
      {"empty ring", {"NMUONS = 0", "NTURNS = 3"}, example_dir("q5_storage_ring")},
      {"negative betas", with(small, {"TWISS%BETAX = -7.655725", "TWISS%BETAY = -19.214605"}), example_dir()},
      {"plate voltage", with(small, {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-19048"}),
       example_dir("q5_storage_ring")},
      {"theta and twiss text", with(small, {"RING_THETA = 360", "RING_TWISS = 'CLOSE'"}), example_dir()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path run_dir = completed_run(r.name, r.extra, r.from);
    if (run_dir.empty()) continue;
    const std::vector<std::string> found = non_numbers(run_dir);
    EXPECT_TRUE(found.empty()) << found.size() << " lines, the first " << found.front();
  }
}

// Settings at the edges of what is taken (beta 1e6, alpha and eta 1e3 in
// size, a pulse 0.9 s long, warned of) are written whole in the settings
// tables of "header.dat" and the labels of "gnu_input.dat", and the ring's
// betas that start from them (RING_TWISS not close) in "header.dat" and on
// standard output: never as asterisks, each number apart from the one
// before, reading back as given.
TEST_F(ResultNumbers, SettingsAtTheEdgesOfTheirRangeAreWrittenWhole) {
  const fs::path run_dir = completed_run(
      "edges", {"NMUONS = 0", "NTURNS = 1", "TWISS%BETAX = 1e6", "TWISS%ALPHAX = -1e3", "TWISS%ETAX = 1e3",
                "TWISS%ETAPX = -999.99", "TLENGTH = 0.9", "TSIGMA = 0", "RING_TWISS = 'open'"});
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> header = read_lines(run_dir / "header.dat");
  const std::vector<std::string> labels = read_lines(run_dir / "gnu_input.dat");
  const std::vector<std::string> out = read_lines(dir_ / "edges" / "stdout.txt");
  for (const auto* file : {&header, &labels, &out})
    for (const std::string& l : *file) EXPECT_EQ(l.find("***"), std::string::npos) << l;
  const auto starts = std::find_if(header.begin(), header.end(), [](const std::string& l) { return l.rfind("ELE(0)%beta:", 0) == 0; });
  ASSERT_NE(starts, header.end());
  EXPECT_EQ(all_numbers(starts->substr(starts->find('=') + 1, starts->find("betay") - starts->find('=') - 1)),
            std::vector<double>{1e6});
  const auto line_after = [&](const std::string& start) {
    const auto it = std::find_if(header.begin(), header.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    return it == header.end() ? std::string() : it->substr(start.size());
  };
  // The pulse in ns and the momentum spread in %; the Twiss row of x.
  const std::vector<double> longitudinal = all_numbers(header[std::find(header.begin(), header.end(), "@Beam::Longitudinal") - header.begin() + 4]);
  ASSERT_EQ(longitudinal.size(), 2u);
  EXPECT_EQ(longitudinal[0], 9e8);
  EXPECT_EQ(longitudinal[1], 0.3);
  EXPECT_EQ(all_numbers(line_after(" X |")), (std::vector<double>{1e6, -1e3, 1e3, -999.99, 0, 0}));
  const auto twiss = std::find_if(labels.begin(), labels.end(), [](const std::string& l) { return l.find("twiss = ") != std::string::npos; });
  ASSERT_NE(twiss, labels.end());
  std::string values = twiss->substr(twiss->find("twiss = ") + 8);
  values.pop_back();  // the closing quote
  EXPECT_EQ(all_numbers(values), (std::vector<double>{1e6, 19.21, -1e3, 0, 1e3, -999.99}));
}

// A plane without emittance (EPSY = 0 under use_as_is; the round
// distribution, an ellipse in x and y with px = py = 0, has none in either
// plane) has no Twiss functions: its emittance is 0, its beta, alpha and
// gamma NaN, its dispersion a number; nothing else in any file is a
// non-number, and the warning says why.
TEST_F(ResultNumbers, APlaneWithoutEmittanceHasNaNTwissFunctionsAndNothingElse) {
  struct row {
    std::string name;
    std::vector<std::string> extra;
    bool x_without;
  };
  const std::vector<row> rows = {
      {"gaus", {"EPSY = 0", "TWISS_REF = 'use_as_is'"}, false},
      {"round", {"EPSDISTR = 'round'", "EPSX = 0.002", "EPSY = 0", "TWISS_REF = 'use_as_is'"}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path run_dir = completed_run(r.name, with(small, r.extra));
    ASSERT_FALSE(run_dir.empty());
    std::vector<double> x, y;
    for (const std::string& l : read_lines(run_dir / "BeamParamsInjectionLine.dat")) {
      if (l.rfind("  x:", 0) == 0) x = all_numbers(l.substr(4));
      if (l.rfind("  y:", 0) == 0) y = all_numbers(l.substr(4));
    }
    ASSERT_EQ(x.size(), 7u);
    ASSERT_EQ(y.size(), 7u);
    for (const auto& [plane, without] : {std::pair{&x, r.x_without}, std::pair{&y, true}}) {
      const std::vector<double>& p = *plane;
      if (!without) {
        for (double v : p) EXPECT_TRUE(std::isfinite(v)) << v;
        EXPECT_GT(p[0], 0);
        continue;
      }
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[1], 0);
      for (int k = 2; k <= 4; ++k) EXPECT_TRUE(std::isnan(p[k])) << k << ": " << p[k];
      EXPECT_TRUE(std::isfinite(p[5]) && std::isfinite(p[6]));
    }
    for (const std::string& l : non_numbers(run_dir)) {
      // The warning names them, in log.dat as on standard output.
      const bool allowed = l.rfind("BeamParamsInjectionLine.dat:   y:", 0) == 0 ||
                           (r.x_without && l.rfind("BeamParamsInjectionLine.dat:   x:", 0) == 0) ||
                           (l.rfind("log.dat:", 0) == 0 && l.find("are written as NaN") != std::string::npos);
      EXPECT_TRUE(allowed) << l;
    }
    const std::string out = text_of(run_dir.parent_path() / "stdout.txt");
    EXPECT_NE(out.find("the vertical plane has zero emittance at DistStartInjLine: it has no Twiss functions"),
              std::string::npos);
    EXPECT_EQ(out.find("the horizontal plane has zero emittance") != std::string::npos, r.x_without);
  }
}

// Values that no beam has, or that no computation survives, stop the run
// before anything is tracked: given directly, or set by a scan pass.
TEST_F(ResultNumbers, ValuesThatCannotBeComputedStopTheRunNamingThePassAndTheItem) {
  struct row {
    std::string name;
    std::vector<std::string> extra;
    fs::path from;
    std::string message;
  };
  const std::vector<row> rows = {
      {"beta 1e-20", with(small, {"TWISS%BETAX = 1e-20"}), example_dir(),
       "TWISS%BETAX: 1.000E-20: a beta lies in [1E-06, 1E+06] m in size"},
      {"beta y scanned from 0",
       with(small, {"LOOP = T", "VPARAM_ID = 2", "VPARAM_MIN = 0", "VPARAM_MAX = 0", "DELTA_VPARAM = 1"}),
       example_dir(),
       "input.dat, line 29: VPARAM_MIN: scan pass 1 (VPARAM_ID = 2, value 0.000E+00): TWISS%BETAY: 0: with "
       "TWISS%BETAX given, the vertical beta cannot be 0"},
      {"kicker scanned to 1e308",
       with(small, {"KICKER_PARAMS%KICKER_FIELD = 10, 10, 10, 0", "LOOP = T", "VPARAM_ID = 4", "VPARAM_MIN = 1e308",
                    "VPARAM_MAX = 1e308", "DELTA_VPARAM = 1"}),
       example_dir("q5_storage_ring"),
       "VPARAM_MIN: scan pass 1 (VPARAM_ID = 4, value 1.000E+308): KICKER_PARAMS%KICKER_FIELD(1): an infinity is no "
       "value"},
      // A finite pass whose header value (the field in G) would overflow:
      // refused before the header is written.
      {"kicker scanned to 1e306",
       with(small, {"KICKER_PARAMS%KICKER_FIELD = 10, 10, 10, 0", "LOOP = T", "VPARAM_ID = 4", "VPARAM_MIN = 1e306",
                    "VPARAM_MAX = 1e306", "DELTA_VPARAM = 1"}),
       example_dir("q5_storage_ring"),
       "VPARAM_MIN: scan pass 1 (VPARAM_ID = 4, value 1.000E+306): KICKER_PARAMS%KICKER_FIELD(1): 1.000E+307: beyond "
       "the largest number, 1.798E+308, once multiplied by 1.000E+04 to give it in G"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string out = failed_run(r.name, r.extra, r.from);
    EXPECT_NE(out.find(r.message), std::string::npos) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  }
  // Every pass is checked before anything is made: the kicker scan leaves
  // no run directory, so no header.dat nor log.dat that could look complete.
  EXPECT_TRUE(fs::exists(dir_ / "kicker scanned to 1e308" / "input.dat"));
  EXPECT_TRUE(run_directory_in(dir_ / "kicker scanned to 1e308").empty());
}

// VPARAM_ID outside 1 to 19 with LOOP repeats the unchanged pass until the
// scan value passes its range: three passes here, and the run ends.
TEST_F(ResultNumbers, AScanOfNoParameterRepeatsThePassAndEnds) {
  const fs::path run_dir = completed_run(
      "id 25", with(small, {"LOOP = T", "VPARAM_ID = 25", "VPARAM_MIN = 0", "VPARAM_MAX = 2", "DELTA_VPARAM = 1"}));
  ASSERT_FALSE(run_dir.empty());
  int passes = 0;
  for (const std::string& l : read_lines(run_dir / "VparamDependence.dat"))
    if (!l.empty() && l[0] != '#' && whole_run::numbers(l).size() == 37) ++passes;
  EXPECT_EQ(passes, 3);
  const std::vector<std::string> found = non_numbers(run_dir);
  EXPECT_TRUE(found.empty()) << found.front();
}

// A scan pass without turns gathers no extremes of the moments: its line in
// "VparamDependence.dat" shows no swing of the beam sizes (0) rather than the
// square root of the unset extremes.
TEST_F(ResultNumbers, AScanPassWithoutTurnsShowsNoSwingOfTheBeamSizes) {
  const fs::path run_dir = completed_run(
      "no turns", {"NMUONS = 10", "NTURNS = 0", "LOOP = T", "VPARAM_ID = 5", "VPARAM_MIN = 8e-8",
                   "VPARAM_MAX = 8e-8", "DELTA_VPARAM = 1"});
  ASSERT_FALSE(run_dir.empty());
  std::vector<double> last;
  for (const std::string& l : read_lines(run_dir / "VparamDependence.dat"))
    if (whole_run::numbers(l).size() == 37) last = whole_run::numbers(l);
  ASSERT_EQ(last.size(), 37u);
  for (int column = 10; column <= 12; ++column) EXPECT_EQ(last[static_cast<std::size_t>(column - 1)], 0) << column;
  const std::vector<std::string> found = non_numbers(run_dir);
  EXPECT_TRUE(found.empty()) << found.front();
}

}  // namespace
