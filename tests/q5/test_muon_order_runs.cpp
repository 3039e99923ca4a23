// A muon's results do not depend on the muons tracked before it: the last
// muons of an ensemble read alone and in reversed order give each muon the
// same line of "EndOfTracking_phase_space.dat", digit for digit. The storage
// ring, and the small ring with its bends tracked through their Taylor maps
// (made once, then met by every muon in turn). The times are
// drawn from a flat spread of no width, so that no muon's start moves with
// its place in the stream of random numbers; no decays.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

struct muon_start {
  double x, xp, y, yp, pz, sx, sy, sz;
};

// Spread in every coordinate and spin, some far enough off to be lost.
const std::vector<muon_start>& ensemble() {
  static const std::vector<muon_start> v = {
      {1.0e-2, 2.0e-4, -7.0e-3, -3.0e-4, 1.2e-3, 0, 0, -1},  {-2.7e-2, 8.0e-5, -2.0e-4, -2.0e-4, -3.0e-3, 0.6, 0, -0.8},
      {3.0e-4, 3.5e-4, -2.7e-3, 3.5e-5, 3.2e-4, 0, 0.6, -0.8}, {1.1e-2, -2.6e-4, 3.3e-3, 3.3e-4, 1.5e-3, 0, 0, -1},
      {-5.0e-3, 1.0e-4, 6.0e-3, -1.0e-4, -1.0e-3, 0.8, 0, 0.6}, {6.0e-2, 1.0e-3, 4.0e-2, 1.0e-3, 5.0e-3, 0, 0, -1}};
  return v;
}

// The muons `order` of the ensemble as a snapshot file (its header names the
// spin, which is then read).
void write_muons(const fs::path& file, const std::vector<std::size_t>& order) {
  std::ofstream out(file);
  out << "!      muon           Jx          Jy           x          xp           y          yp      vec(5)"
         "          pz           t           s         s_x         s_y         s_z\n";
  int n = 0;
  for (const std::size_t k : order) {
    const muon_start& m = ensemble()[k];
    char line[256];
    std::snprintf(line, sizeof line, "%10d %12.4E%12.4E%12.4E%12.4E%12.4E%12.4E%12.4E%12.4E%12.4E%12.4E%12.4E%12.4E%12.4E",
                  ++n, 0.0, 0.0, m.x, m.xp, m.y, m.yp, 0.0, m.pz, 0.0, 0.0, m.sx, m.sy, m.sz);
    out << line << "\n";
  }
}

// The lines of the run's end snapshot past its header, each without the
// muon's number, by the muon's place in the ensemble.
std::map<std::size_t, std::string> end_lines(const fs::path& work, const std::string& example,
                                   const std::vector<std::size_t>& order, const std::string& arc_method) {
  const std::vector<std::string> items = {"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'muons.dat'",
                                          "NMUONS = " + std::to_string(order.size()), "NTURNS = 1",
                                          "TWISS_REF = 'end use_as_is'", "TDISTR = 'FLAT'", "TLENGTH = 0.0",
                                          "MUON_DECAY_ON = F"};
  prepare_example(work, items, {"NMUONS", "NTURNS", "CREATE_NEW_DISTRIBUTION", "TWISS_REF", "TDISTR", "TLENGTH"},
                  example_dir(example));
  write_muons(work / "muons.dat", order);
  if (!arc_method.empty()) {
    const fs::path lat = work / (example + ".lat");
    std::vector<std::string> lines = read_lines(lat);
    std::ofstream out(lat);
    for (const std::string& l : lines) out << l << (l.rfind("ARC: sbend,", 0) == 0 ? ", tracking_method = " + arc_method : "") << "\n";
  }
  run_in_child(work, 0);
  std::map<std::size_t, std::string> rows;
  for (const std::string& l : read_lines(run_directory_in(work) / "EndOfTracking_phase_space.dat")) {
    if (l.size() <= 10 || l[0] == '!') continue;
    const std::size_t muon = std::stoul(l.substr(0, 10));
    EXPECT_TRUE(muon >= 1 && muon <= order.size()) << l;
    if (muon >= 1 && muon <= order.size()) rows[order[muon - 1]] = l.substr(10);
  }
  return rows;
}

TEST(MuonOrderRuns, AMuonsResultsDoNotDependOnTheMuonsBeforeIt) {
  // The last four muons reversed: each after other muons, fewer of them.
  const std::vector<std::size_t> forward = {0, 1, 2, 3, 4, 5}, back = {5, 4, 3, 2};
  struct one_case {
    const char* example;
    const char* arc_method;
  };
  for (const one_case& c : {one_case{"q5_ring", "taylor"}, one_case{"q5_storage_ring", ""}}) {
    SCOPED_TRACE(std::string(c.example) + " " + c.arc_method);
    const std::string tag = std::string(c.example) + "_" + c.arc_method;
    const auto a = end_lines(fresh_dir(tag + "forward"), c.example, forward, c.arc_method);
    const auto e = end_lines(fresh_dir(tag + "back"), c.example, back, c.arc_method);
    // At least the muons near the axis reach the end.
    for (const std::size_t k : {2, 3, 4}) EXPECT_TRUE(a.contains(k)) << "muon " << k;
    for (const std::size_t k : back) {
      EXPECT_EQ(a.contains(k), e.contains(k)) << "muon " << k;
      if (a.contains(k) && e.contains(k)) {
        EXPECT_EQ(a.at(k), e.at(k)) << "muon " << k;
      }
    }
  }
}

}  // namespace
