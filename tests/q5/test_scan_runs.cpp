// Parameter scans as a user runs them: the quadrupole scan of the storage
// ring whose electrostatic quadrupoles are set through QUAD_PARAMS, and a
// scan whose later pass cannot be computed, refused before anything runs.
#include <gtest/gtest.h>

#include <cmath>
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

// "Fractional Tune:     Qx = 0.94488   Qy = 0.32961" lines of standard output.
std::vector<std::pair<double, double>> printed_tunes(const std::vector<std::string>& out) {
  std::vector<std::pair<double, double>> tunes;
  for (const std::string& line : out) {
    if (line.rfind("Fractional Tune:", 0) != 0) continue;
    tunes.emplace_back(std::stod(line.substr(line.find("Qx =") + 4)), std::stod(line.substr(line.find("Qy =") + 4)));
  }
  return tunes;
}

std::string text_of(const fs::path& p) {
  std::string all;
  for (const std::string& l : read_lines(p)) all += l + "\n";
  return all;
}

// Weak focusing of field index n: Qx^2 = 1 - n and Qy^2 = n, n in proportion
// to the plate voltage. A scan to half the voltage halves n; a reversed
// voltage defocuses vertically, an unstable ring whose pass is skipped.
TEST(ScanRuns, QuadrupoleScanScalesThePlateVoltages) {
  const fs::path work = test_support::test_temp_dir() / "quad_scan";
  fs::remove_all(work);
  prepare_quad_ring(work, {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 18", "VPARAM_MIN = -1",
                           "VPARAM_MAX = 0.5", "DELTA_VPARAM = 1.5"});
  run_in_child(work, 0);
  const std::vector<std::string> out = read_lines(work / "stdout.txt");
  const auto tunes = printed_tunes(out);
  // The start-up's, each pass's quadrupole scan, and the header of the pass
  // that ran (the unstable one writes none).
  ASSERT_EQ(tunes.size(), 4u);
  EXPECT_EQ(tunes[3], tunes[2]);
  const auto [qx0, qy0] = tunes[0];
  EXPECT_NEAR(qy0, 0.3296, 1e-3);
  EXPECT_TRUE(tunes[1].first == 0 || tunes[1].second == 0) << tunes[1].first << " " << tunes[1].second;
  const double n_half = qy0 * qy0 / 2;
  EXPECT_NEAR(tunes[2].second, std::sqrt(n_half), 2e-3);
  EXPECT_NEAR(tunes[2].first, std::sqrt(1 - (1 - qx0 * qx0) / 2), 2e-3);
  int indices = 0;
  for (const std::string& line : out)
    if (line.rfind(" long_quad_index ", 0) == 0) {
      ++indices;
      EXPECT_EQ(line, indices == 1 ? " long_quad_index   1.9048E+04  1.9048E+04  1.9048E+04  1.9048E+04"
                                   : " long_quad_index  -9.5240E+03 -9.5240E+03 -9.5240E+03 -9.5240E+03");
    }
  EXPECT_EQ(indices, 2);
  // Only the stable pass is summarised.
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  std::size_t rows = 0;
  for (const std::string& line : read_lines(run_dir / "VparamDependence.dat"))
    if (numbers(line).size() > 30) ++rows;
  EXPECT_EQ(rows, 1u);
}

// The optics the last pass of the run in `work` prints, from its quadrupole
// settings to the beam line that starts its set-up: settings, closed orbit
// and element listing, Twiss status and tunes; the run directory's name,
// which the runs do not share, as "<run>".
std::vector<std::string> last_pass_optics(const fs::path& work) {
  const std::vector<std::string> out = read_lines(work / "stdout.txt");
  const std::string run = run_directory_in(work).filename().string();
  std::size_t start = out.size();
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].rfind(" short_quad_index ", 0) == 0) start = i;
  std::vector<std::string> block;
  for (std::size_t i = start; i < out.size() && out[i].find(" BETA x =") == std::string::npos; ++i) {
    std::string line = out[i];
    const std::size_t at = line.find(run);
    if (!run.empty() && at != std::string::npos) line.replace(at, run.size(), "<run>");
    block.push_back(line);
  }
  return block;
}

// A pass starts from the run's own start, whatever passes ran before it: the
// pass at the plate voltage read, after a pass at 0 V (no focusing, an
// unstable ring, skipped), has the optics of a one-pass scan at it.
TEST(ScanRuns, APassAfterAnUnstableOneHasTheOpticsOfItsOwnRun) {
  const fs::path root = test_support::test_temp_dir() / "pass_start";
  fs::remove_all(root);
  const std::vector<std::string> common = {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 18",
                                           "DELTA_VPARAM = 1", "VPARAM_MAX = 1"};
  std::vector<std::string> scan = common, single = common;
  scan.push_back("VPARAM_MIN = 0");
  single.push_back("VPARAM_MIN = 1");
  prepare_quad_ring(root / "scan", scan);
  prepare_quad_ring(root / "single", single);
  run_in_child(root / "scan", 0);
  run_in_child(root / "single", 0);
  const std::vector<std::string> out = read_lines(root / "scan" / "stdout.txt");
  const auto tunes = printed_tunes(out);
  ASSERT_GE(tunes.size(), 3u);
  EXPECT_TRUE(tunes[1].first == 0 || tunes[1].second == 0) << "the pass at 0 V is unstable";
  const std::vector<std::string> optics = last_pass_optics(root / "scan");
  ASSERT_GT(optics.size(), 10u);
  EXPECT_EQ(optics, last_pass_optics(root / "single"));
  EXPECT_NE(text_of(root / "scan" / "stdout.txt").find("2 passes from"), std::string::npos);
  const fs::path scan_dir = run_directory_in(root / "scan"), single_dir = run_directory_in(root / "single");
  EXPECT_EQ(text_of(scan_dir / "header.dat"), text_of(single_dir / "header.dat"));
}

// A ring that holds no muon at start-up (plates at -1 MV) stops the run
// naming the lattice file and the items of input.dat that set its focusing.
TEST(ScanRuns, AnUnstableRingAtStartUpNamesWhatSetsItsFocusing) {
  const fs::path work = test_support::test_temp_dir() / "unstable_ring";
  fs::remove_all(work);
  prepare_quad_ring(work, {"NMUONS = 4", "NTURNS = 1", "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-1e6"});
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("the ring is unstable (UNSTABLE): no muon stays in it; its orbit and focusing are set by the "
                     "lattice file "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("q5_storage_ring.lat (its elements' FIELD_INDEX and k1), and by input.dat, line "),
            std::string::npos);
  EXPECT_NE(out.find(": QUAD_PARAMS"), std::string::npos);
  EXPECT_EQ(out.find("BETA x ="), std::string::npos) << "a pass began";
}

// Pass 1 (alpha 0) could run; pass 2 (alpha 1e200) could not: the run
// stops at start-up, before any pass, and leaves no run directory.
TEST(ScanRuns, AScanWhoseLaterPassCannotBeComputedStopsBeforeTheFirst) {
  const fs::path work = test_support::test_temp_dir() / "alpha_scan";
  fs::remove_all(work);
  prepare_example(work, {"LOOP = T", "VPARAM_ID = 13", "VPARAM_MIN = 0", "VPARAM_MAX = 1e200", "DELTA_VPARAM = 1e200"});
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("input.dat, line 28: VPARAM_MAX: scan pass 2 (VPARAM_ID = 13, value 1.000E+200): TWISS%ALPHAX: "
                     "1.000E+200: the Twiss gamma (1 + ALPHAX^2) / |BETAX| is beyond the largest number"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("BETA x ="), std::string::npos) << "a pass began";
  EXPECT_TRUE(run_directory_in(work).empty());
}

}  // namespace
