// Result files as a reader splitting on blanks takes them: runs whose ring
// elements have names longer than any name column, with every optional file
// on. Each header names each column of the lines below it, one word a
// column; each element name is written whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// 31 and 14 characters: past the 16 and the 12 of the widest and narrowest
// name columns.
const std::string long_name = "ARC_OF_THE_RING_WITH_LONG_NAME1";
const std::string mid_name = "ARC_FOURTEEN_C";

std::vector<std::string> words(std::string line) {
  // A state's name is the one text of several words in a line.
  line = std::regex_replace(line, std::regex("Hit ([+-]?[XYZ]) Side"), "Hit_$1_Side");
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

bool is_number(const std::string& s) {
  std::size_t used = 0;
  try {
    std::stod(s, &used);
  } catch (...) {
    return false;
  }
  return used == s.size();
}

// A run of the small ring, its twelve bends named by `long_name` and
// `mid_name` by turns, with `items` added; the run directory.
fs::path run_long_names(const fs::path& work, const std::vector<std::string>& items) {
  fs::remove_all(work);
  prepare_example(work, items);
  std::vector<std::string> lat = read_lines(work / "q5_ring.lat");
  bool edited = false;
  for (std::string& l : lat)
    if (l == "RING: line = (12*ARC)") {
      l = long_name + ": ARC, aperture_at = continuous, x_limit = 0.009\n" + mid_name + ": ARC\nRING: line = (6*(" +
          long_name + ", " + mid_name + "))";
      edited = true;
    }
  EXPECT_TRUE(edited);
  std::ofstream out(work / "q5_ring.lat");
  for (const std::string& l : lat) out << l << "\n";
  out.close();
  run_in_child(work, 0, {}, 120);
  return run_directory_in(work);
}

void check_files(const fs::path& dir, int& with_header, int& with_long_name) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Not column files: the configuration and lattice copies and the
    // listings of tables and blocks ("header.dat", the transfer matrices).
    if (!entry.is_regular_file() || name.find(".lat") != std::string::npos || name == "stdout.txt" ||
        name.find("input") != std::string::npos || name == "header.dat" ||
        name.rfind("transfer_matrix_file", 0) == 0)
      continue;
    const std::vector<std::string> lines = read_lines(entry.path());
    for (const std::string& l : lines) {
      // A name column shows the name whole or not at all.
      for (const std::size_t cut : {12u, 13u, 16u}) {
        const std::size_t at = l.find(long_name.substr(0, cut));
        if (at != std::string::npos) { EXPECT_EQ(l.compare(at, long_name.size(), long_name), 0) << name << ": " << l; }
      }
      if (l.find(long_name) != std::string::npos) ++with_long_name;
    }
    // The last line of words before the first line of numbers is the header.
    std::vector<std::string> head;
    for (const std::string& l : lines) {
      const std::vector<std::string> w = words(l);
      if (w.empty() || w == std::vector<std::string>{"#"}) continue;  // a block's frame
      if (!is_number(w[0])) {
        head = w;
        continue;
      }
      if (head.empty()) break;
      // Marks of a comment line name no column.
      if (head[0] == "!" || head[0] == "#") head.erase(head.begin());
      EXPECT_EQ(head.size(), w.size()) << name << ":\n  " << l;
      ++with_header;
      break;
    }
  }
}

TEST(ResultHeaders, NameEachColumnApartAndElementNamesWhole) {
  const fs::path root = test_support::test_temp_dir() / "result_headers";
  const std::vector<std::string> every_file = {"WRITE_PHASE_SPACE_FILE = T", "TIME_BIN_WIDTH = 1e-7",
                                               "INT_BETACROSSE = T",         "BETACROSSE_VERBOSE = T",
                                               "TWISS_FILE = T"};
  struct run_case {
    std::string name;
    std::vector<std::string> items;
  };
  const run_case runs[] = {
      // One muon decaying in its fifth turn, the movie on, integrals in the decay file.
      {"one", {"NMUONS = 1", "NTURNS = 6", "SPIN_TRACKING_ON = F", "MAKE_MOVIE = T"}},
      // A beam wider than the long-named bends' aperture, in a scan of two passes.
      {"beam",
       {"NMUONS = 50", "NTURNS = 3", "EPSX = 2e-5", "LOOP = T", "VPARAM_ID = 6", "VPARAM_MIN = 0", "VPARAM_MAX = 0.001",
        "DELTA_VPARAM = 0.001"}},
  };
  int with_header = 0, with_long_name = 0;
  for (const run_case& r : runs) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> items = every_file;
    items.insert(items.end(), r.items.begin(), r.items.end());
    const fs::path run_dir = run_long_names(root / r.name, items);
    ASSERT_FALSE(run_dir.empty());
    check_files(run_dir, with_header, with_long_name);
    check_files(root / r.name, with_header, with_long_name);
    // Each Taylor element file is named after its element, whole.
    EXPECT_TRUE(fs::exists(run_dir / (long_name + "_taylor.dat")));
    if (r.name == "beam") {
      EXPECT_TRUE(fs::exists(run_dir / "lost_muons.dat"));
      EXPECT_TRUE(fs::exists(run_dir / "VparamDependence.dat"));
    } else {
      EXPECT_TRUE(fs::exists(run_dir / "muon_decay.dat"));
    }
  }
  // The files checked hold the names and headers looked for.
  EXPECT_GT(with_header, 15);
  EXPECT_GT(with_long_name, 10);
}

}  // namespace
