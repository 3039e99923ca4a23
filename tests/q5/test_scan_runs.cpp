// Parameter scans as a user runs them: the quadrupole scan of the storage
// ring whose electrostatic quadrupoles are set through QUAD_PARAMS, and a
// scan whose later pass cannot be computed, refused before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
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
  // Only the stable pass is summarised; the skipped one says which it is and
  // why, on standard output and in the log.
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  std::size_t rows = 0;
  for (const std::string& line : read_lines(run_dir / "VparamDependence.dat"))
    if (numbers(line).size() > 30) ++rows;
  EXPECT_EQ(rows, 1u);
  // n < 0: Qy^2 = n has no real root, the vertical (B) mode is the one lost;
  // the optics' own words are quoted.
  const std::string skipped = " scan pass 1 (VPARAM_ID = 18, value -1.000E+00) is skipped: the ring is unstable at "
                              "this setting of the quadrupoles (in the B mode: Twiss status UNSTABLE B-MODE: "
                              "twiss_from_mat6: BAD 1-TURN MATRIX: UNSTABLE B-MODE; TWISS PARAMETERS NOT COMPUTED)";
  for (const fs::path& file : {work / "stdout.txt", run_dir / "log.dat"}) {
    std::vector<std::string> said;
    for (const std::string& line : read_lines(file))
      if (line.find(" is skipped: ") != std::string::npos) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << file;
    EXPECT_EQ(said[0].substr(0, skipped.size()), skipped) << file;
  }
}

// The RF quadrupoles follow each pass's tunes by the rule of the start-up:
// FREQ_H times (2 pi - Qa) c / L and FREQ_V times Qb c / L, so with both
// read as 1 their ratio is Qy / (1 - Qx), Qx and Qy the fractional tunes.
TEST(ScanRuns, QuadrupoleScanSetsTheRfQuadrupolesFromThePassTunes) {
  const fs::path work = test_support::test_temp_dir() / "quad_scan_rf";
  fs::remove_all(work);
  prepare_quad_ring(work, {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 18", "VPARAM_MIN = 0.5",
                           "VPARAM_MAX = 1", "DELTA_VPARAM = 0.5", "RF_QUAD(1)%AMP_H = 0.01",
                           "RF_QUAD(1)%FREQ_H = 1", "RF_QUAD(1)%FREQ_V = 1"});
  run_in_child(work, 0);
  const std::vector<std::string> out = read_lines(work / "stdout.txt");
  // Each "Fractional Tune" line of the start-up and of each pass's set-up is
  // followed by the stations' lines; station 1 comes first.
  std::vector<double> ratios, expected;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].rfind("Fractional Tune:", 0) != 0) continue;
    const double qx = std::stod(out[i].substr(out[i].find("Qx =") + 4));
    const double qy = std::stod(out[i].substr(out[i].find("Qy =") + 4));
    for (std::size_t j = i + 1; j < out.size() && j < i + 40; ++j) {
      if (out[j].rfind(" rf_quad_h = ", 0) != 0) continue;
      const std::vector<double> v = numbers(out[j].substr(13, 12) + " " + out[j].substr(38, 12));
      ASSERT_EQ(v.size(), 2u) << out[j];
      ratios.push_back(v[1] / v[0]);
      expected.push_back(qy / (1 - qx));
      break;
    }
  }
  // The start-up's and both passes' (the header's tune lines come after).
  ASSERT_GE(ratios.size(), 3u);
  for (std::size_t k = 0; k < ratios.size(); ++k) EXPECT_NEAR(ratios[k], expected[k], 1e-3 * expected[k]) << k;
  EXPECT_GT(std::abs(expected[1] - expected[0]), 0.1 * expected[0]) << "the passes' tunes differ";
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
  EXPECT_NE(text_of(root / "scan" / "stdout.txt").find(" scan pass 1 (VPARAM_ID = 18, value 0.000E+00) is skipped: "),
            std::string::npos);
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

// A ring without a closed orbit stops the run at the item at whose neutral
// value it has one, tried with the run's other settings: a radial field of
// 10 mT, whose orbit leaves the 45 mm collimators.
TEST(ScanRuns, ARingWithoutAClosedOrbitNamesTheSettingThatLostIt) {
  const fs::path work = test_support::test_temp_dir() / "no_closed_orbit";
  fs::remove_all(work);
  prepare_quad_ring(work, {"NMUONS = 4", "NTURNS = 1", "B_RADIAL = 0.01"});
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  const std::size_t at = out.find("[FATAL");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find(": B_RADIAL: the ring has no closed orbit (see the message above), so it holds no muon, likely by "
                     "B_RADIAL (at 0 it has one); its orbit and focusing are set by ",
                     at),
            std::string::npos)
      << out.substr(at);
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


// Lines that start with no number: a file's head.
std::size_t head_lines(const std::vector<std::string>& lines) {
  std::size_t h = 0;
  while (h < lines.size() && numbers(lines[h]).empty()) ++h;
  return h;
}

// A file a scan wrote against the same file of its one-pass runs, in order:
// one written afresh each pass is the last run's, one that gathers the
// passes is the runs' one after the other (its head once or at each pass).
// False, with the file named, when it is neither.
::testing::AssertionResult written_as_by_one_runs(const fs::path& file, const std::vector<fs::path>& ones) {
  const std::string name = file.filename().string();
  const std::vector<std::string> got = read_lines(file);
  std::vector<std::vector<std::string>> one;
  for (const fs::path& d : ones) one.push_back(read_lines(d / name));
  if (got == one.back()) return ::testing::AssertionSuccess();
  // The head: the lines before the first that starts with a number, or its
  // first line alone.
  for (const bool whole_head : {true, false}) {
    std::vector<std::string> each = one[0], once = one[0];
    for (std::size_t k = 1; k < one.size(); ++k) {
      const std::size_t h = whole_head ? std::min(head_lines(one[k]), one[k].size() - 1) : 1;
      each.insert(each.end(), one[k].begin(), one[k].end());
      once.insert(once.end(), one[k].begin() + static_cast<long>(std::min(h, one[k].size())), one[k].end());
    }
    if (got == each || got == once) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << name << ": a pass wrote what its one-pass run does not";
}

// The files of a scan's run directory and of its working directory (the
// movie's) against its one-pass runs'; how many were compared. Only the
// scan's settings and what compares the passes differ: the configuration,
// its echo, the log, the plot labels, the scan trace "fort.54" (each pass's
// offset from VPARAM_MIN), the lattice and its digested copy.
int compare_with_one_runs(const fs::path& scan_work, const std::vector<fs::path>& one_works) {
  int compared = 0;
  for (const bool in_run : {true, false}) {
    const fs::path scan = in_run ? run_directory_in(scan_work) : scan_work;
    std::vector<fs::path> ones;
    for (const fs::path& w : one_works) ones.push_back(in_run ? run_directory_in(w) : w);
    for (const auto& entry : fs::directory_iterator(scan)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "input.dat" || name == "input_data.dat" || name == "log.dat" ||
          name == "gnu_input.dat" || name == "fort.54" || name == "stdout.txt" ||
          name.find(".lat") != std::string::npos || name.rfind("example_", 0) == 0)
        continue;
      EXPECT_TRUE(written_as_by_one_runs(entry.path(), ones));
      ++compared;
    }
    for (const auto& entry : fs::directory_iterator(ones.back()))
      if (entry.is_regular_file()) {
        EXPECT_TRUE(fs::exists(scan / entry.path().filename())) << entry.path().filename() << " is not written";
      }
  }
  return compared;
}

// Each pass of a single-muon scan writes what a one-pass run at its value
// writes.
TEST(ScanRuns, SingleMuonScanPassesWriteTheFilesOfTheirOneRuns) {
  const fs::path root = test_support::test_temp_dir() / "single_muon_passes";
  fs::remove_all(root);
  const std::vector<std::string> common = {"NMUONS = 1", "NTURNS = 3", "LOOP = T", "VPARAM_ID = 6",
                                           "DELTA_VPARAM = 0.01"};
  const auto with = [&](std::vector<std::string> items) {
    items.insert(items.begin(), common.begin(), common.end());
    return items;
  };
  ASSERT_FALSE(run_example(root / "scan", with({"VPARAM_MIN = 0.06", "VPARAM_MAX = 0.08"}),
                           example_dir("q5_storage_ring"))
                   .empty());
  std::vector<fs::path> ones;
  for (const std::string v : {"0.06", "0.07", "0.08"}) {
    ones.push_back(root / ("one_" + v));
    ASSERT_FALSE(
        run_example(ones.back(), with({"VPARAM_MIN = " + v, "VPARAM_MAX = " + v}), example_dir("q5_storage_ring"))
            .empty());
  }
  EXPECT_GE(compare_with_one_runs(root / "scan", ones), 20);
}

// The lines of the incident-orbit search on standard output, pass by pass.
std::vector<std::vector<std::string>> incident_searches(const fs::path& work) {
  std::vector<std::vector<std::string>> searches;
  bool in_search = false;
  for (const std::string& line : read_lines(work / "stdout.txt")) {
    if (line.find("element at end of injection line =") != std::string::npos) {
      searches.emplace_back();
      in_search = true;
    } else if (line.find("trajectory through backleg and inflector") != std::string::npos) {
      in_search = false;
    }
    if (in_search) searches.back().push_back(line);
  }
  return searches;
}

// With every optional file on (the first-turn snapshots, time bins, field
// integrals and their trajectory, the movie, the incident-orbit search aimed
// at a marker behind the backleg's drift, the Twiss and transfer-matrix
// files, and the single muon's tune files), each pass of a scan
// whose amplitude falls from pass to pass writes what its one-pass run
// writes: no frequency, maximum, search step or movie step of one pass
// reaches the next. The search of the second pass starts on its target and
// takes no step, so it shows no correction.
TEST(ScanRuns, PassesWithEveryOptionalFileWriteTheFilesOfTheirOneRuns) {
  const fs::path root = test_support::test_temp_dir() / "every_file_passes";
  fs::remove_all(root);
  const std::vector<std::string> common = {
      "NMUONS = 1",          "NTURNS = 3",       "LOOP = T",          "VPARAM_ID = 6",
      "DELTA_VPARAM = 0.01", "WRITE_PHASE_SPACE_FILE = T", "TIME_BIN_WIDTH = 1e-7", "INT_BETACROSSE = T",
      "MAKE_MOVIE = T",      "OPT_INCIDENT = T", "INFLECTOR_END_TARGET%X_MEAN = -0.01", "TWISS_FILE = T",
      "BETACROSSE_VERBOSE = T", "QUAD_PLATE = T", "INJ_MATRIX_TRACKING = T"};
  const auto run = [&](const fs::path& work, const std::string& min, const std::string& max) {
    std::vector<std::string> items = common;
    items.push_back("VPARAM_MIN = " + min);
    items.push_back("VPARAM_MAX = " + max);
    prepare_example(work, items);
    const fs::path lat = work / "q5_ring.lat";
    std::string t = text_of(lat);
    const std::string line = "INJ: line = (BACKLEG_START, D_BACKLEG, ";
    ASSERT_NE(t.find(line), std::string::npos);
    t.replace(t.find(line), line.size(), "MARK_INFLECTOR_DS: marker\n" + line + "MARK_INFLECTOR_DS, ");
    std::ofstream(lat) << t;
    run_in_child(work, 0);
    ASSERT_FALSE(run_directory_in(work).empty());
  };
  run(root / "scan", "-0.02", "0");
  std::vector<fs::path> ones;
  for (const std::string v : {"-0.02", "-0.01", "0"}) {
    ones.push_back(root / ("one_" + v));
    run(ones.back(), v, v);
  }
  EXPECT_GE(compare_with_one_runs(root / "scan", ones), 35);
  for (const std::string name : {"floor.dat", "end_of_turn.dat", "Time_Dep_Moments_at_END.dat",
                                 "BetaCrossE_turn.dat", "betatron_tunes.dat", "ARC_phase_space.dat"})
    EXPECT_TRUE(fs::exists(root / "scan" / name) || fs::exists(run_directory_in(root / "scan") / name)) << name;
  const auto searches = incident_searches(root / "scan");
  ASSERT_EQ(searches.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(searches[k], incident_searches(ones[k]).at(0)) << "pass " << k + 1;
  EXPECT_EQ(searches[1].size(), 5u) << "the second pass's search takes no step";
}

// A muon stopped at the entrance of a thick element (the first quadrupole
// section, with the inflector at 1.0 of its field) is written where the
// element before left it, as the single-muon file shows that element's end.
TEST(ScanRuns, AMuonStoppedAtAnEntranceIsWrittenWhereItStood) {
  const fs::path work = test_support::test_temp_dir() / "lost_at_entrance";
  fs::remove_all(work);
  const fs::path run = run_example(work, {"NMUONS = 1", "NTURNS = 2", "INFLECTOR_FIELD = 1.0"},
                                   example_dir("q5_storage_ring"));
  ASSERT_FALSE(run.empty());
  const std::vector<std::string> lost = read_lines(run / "lost_muons.dat");
  ASSERT_EQ(lost.size(), 2u);
  ASSERT_NE(lost[1].find("FOCUS_ELE_Q1"), std::string::npos) << lost[1];
  const std::vector<double> v = numbers(lost[1]);  // muon, s, x .. pz (the name ends the numbers)
  ASSERT_EQ(v.size(), 8u);
  std::vector<double> before;
  for (const std::string& line : read_lines(run / "single_particle_by_element.dat"))
    if (line.find(" ARC_A ") != std::string::npos) before = numbers(line.substr(line.find("ARC_A") + 5));
  ASSERT_GE(before.size(), 6u);
  EXPECT_GT(std::hypot(v[2], v[4]), 0.045) << "beyond the aperture";
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[2 + k], before[k], 5e-5 * std::abs(before[k]) + 1e-12) << k;
}

// VPARAM_MAX below VPARAM_MIN: nothing is tracked, and the run says so.
TEST(ScanRuns, ARunOfNoPassSaysSo) {
  for (const bool loop : {true, false}) {
    const fs::path work = test_support::test_temp_dir() / (loop ? "no_pass_scan" : "no_pass");
    fs::remove_all(work);
    const fs::path run = run_example(work, {loop ? "LOOP = T" : "LOOP = F", "VPARAM_ID = 6", "VPARAM_MIN = 2",
                                            "VPARAM_MAX = 1", "DELTA_VPARAM = 1"});
    ASSERT_FALSE(run.empty());
    const std::string said = " no pass: VPARAM_MAX = 1.000E+00 is below VPARAM_MIN = 2.000E+00, so nothing is tracked";
    EXPECT_NE(text_of(work / "stdout.txt").find(said), std::string::npos) << loop;
    EXPECT_NE(text_of(run / "log.dat").find(said), std::string::npos) << loop;
    EXPECT_EQ(text_of(work / "stdout.txt").find(" BETA x ="), std::string::npos) << "a pass ran";
  }
}

// The passes of the run take their values by index, each the number a
// one-pass run typed with that decimal has: 7.1 to 8.1 by 0.1 in eleven
// passes, none summed up, none off in its last place (7.1 + 0.1 is not 7.2).
TEST(ScanRuns, EachPassRunsAtTheValueOfItsIndex) {
  const fs::path work = test_support::test_temp_dir() / "pass_values";
  fs::remove_all(work);
  ASSERT_FALSE(run_example(work, {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 1", "VPARAM_MIN = 7.1",
                                  "VPARAM_MAX = 8.1", "DELTA_VPARAM = 0.1"})
                   .empty());
  std::vector<std::string> printed;
  for (const std::string& line : read_lines(work / "stdout.txt"))
    if (line.find(" BETA x =") != std::string::npos) printed.push_back(line);
  std::vector<std::string> expected;
  for (const double v : {7.1, 7.2, 7.3, 7.4, 7.5, 7.6, 7.7, 7.8, 7.9, 8.0, 8.1})
    expected.push_back(record_io::list_directed_line({" BETA x =", v}));
  EXPECT_EQ(printed, expected);
}

// A pass of the inflector scan whose injection line has no inverse matrix
// cannot carry the configured TWISS back to the line's start, where the
// storage ring's lattice gives beta 0: found before the first pass begins.
TEST(ScanRuns, AnInflectorPassWithoutAnInverseMatrixStopsTheRunBeforeTheFirst) {
  const fs::path work = test_support::test_temp_dir() / "inverse_pass";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 10", "VPARAM_MIN = -0.5",
                         "VPARAM_MAX = 1.4", "DELTA_VPARAM = 1.9"},
                  {}, example_dir("q5_storage_ring"));
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("scan pass 1 (VPARAM_ID = 10, value -5.000E-01): INFLECTOR_FIELD: the reference trajectory is "
                     "lost in the injection line at INFLECTOR (s = "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(" BETA x ="), std::string::npos) << "a pass began";
}

// A reference trajectory lost in the injection line leaves it no inverse
// matrix: the stop names where (the drift ends at s = 1 m, the inflector at
// 2.7 m) and the item without whose setting it passes, at start-up and in a
// scan that leaves the line as it is (quadrupole voltages, kicker fields).
TEST(ScanRuns, AReferenceLostInTheInjectionLineNamesWhereAndTheLikelyItem) {
  struct lost_case {
    std::vector<std::string> items;
    std::string expected;
  };
  const std::string lost = ": the reference trajectory is lost in the injection line at ";
  const std::vector<lost_case> cases = {
      {{"INFLECTOR_FIELD = 11"}, "INFLECTOR_FIELD" + lost + "INFLECTOR (s = "},
      {{"INFLECTOR_FIELD = 0"}, "INFLECTOR_FIELD" + lost + "Q5 (s = 2.700E+00 m)"},
      {{"INITIAL_OFFSETS_REF%X_MEAN = 0.2"}, "INITIAL_OFFSETS_REF" + lost + "INFLECTOR (s = 1.000E+00 m"},
      {{"INFLECTOR_FIELD = 11", "LOOP = T", "VPARAM_ID = 18", "VPARAM_MIN = 1", "VPARAM_MAX = 1"},
       "scan pass 1 (VPARAM_ID = 18, value 1.000E+00): INFLECTOR_FIELD" + lost + "INFLECTOR (s = "},
      {{"INFLECTOR_FIELD = 11", "LOOP = T", "VPARAM_ID = 15", "VPARAM_MIN = 0.02", "VPARAM_MAX = 0.02"},
       "scan pass 1 (VPARAM_ID = 15, value 2.000E-02): INFLECTOR_FIELD" + lost + "INFLECTOR (s = "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path work = test_support::test_temp_dir() / ("lost_reference_" + std::to_string(i));
    fs::remove_all(work);
    std::vector<std::string> items = {"NMUONS = 4", "NTURNS = 1"};
    items.insert(items.end(), cases[i].items.begin(), cases[i].items.end());
    prepare_example(work, items, {}, example_dir("q5_storage_ring"));
    run_in_child(work, EXIT_FAILURE);
    const std::string out = text_of(work / "stdout.txt");
    EXPECT_NE(out.find(cases[i].expected), std::string::npos) << cases[i].items[0] << "\n" << out;
  }
}

// A reference lost by the inflector's setting is put down to INFLECTOR_FIELD
// at the lattice's own cancelling setting, the other grids' field over the
// inflector's own at scale 1: the small ring's inflector stands in no other
// field (0), the storage ring's in its 1.451299136 T main field, and with
// that field doubled in the lattice, 2.902598272.
TEST(ScanRuns, ALostReferenceIsPutDownToTheInflectorFieldThatCancelsTheLatticesOwn) {
  struct lost_case {
    const char* example;
    bool doubled;  // the storage ring's main field grid at 2 B0
    std::string setting;
    std::string figure;
    std::string where;  // the element it is lost in
  };
  const std::string named = "INFLECTOR_FIELD: the reference trajectory is lost in the injection line at ";
  int n = 0;
  for (const lost_case& c : {lost_case{"q5_ring", false, "INFLECTOR_FIELD = 11", "0.000000E+00", "INFLECTOR (s = "},
                             lost_case{"q5_storage_ring", false, "INFLECTOR_FIELD = 11", "1.451299E+00", "INFLECTOR (s = "},
                             lost_case{"q5_storage_ring", true, "INFLECTOR_FIELD = 1.451299136", "2.902598E+00",
                                       "Q5 (s = 2.700E+00 m)"}}) {
    SCOPED_TRACE(std::string(c.example) + ", " + c.setting);
    const fs::path work = test_support::test_temp_dir() / ("lost_by_the_inflector_" + std::to_string(++n));
    fs::remove_all(work);
    prepare_example(work, {"NMUONS = 4", "NTURNS = 1", c.setting}, {}, example_dir(c.example));
    if (c.doubled) {
      const fs::path lat = work / "q5_storage_ring.lat";
      std::string t = text_of(lat);
      const std::string main_grid = ", field_scale = B0,";
      ASSERT_NE(t.find(main_grid), std::string::npos);
      t.replace(t.find(main_grid), main_grid.size(), ", field_scale = 2 * B0,");
      std::ofstream(lat) << t;
    }
    run_in_child(work, EXIT_FAILURE);
    const std::string out = text_of(work / "stdout.txt");
    const std::size_t at = out.find("[FATAL");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(named + c.where, at), std::string::npos) << out.substr(at);
    EXPECT_NE(out.find("likely by INFLECTOR_FIELD (at " + c.figure + ", where the inflector's field cancels the field "
                       "about it, it passes the line)",
                       at),
              std::string::npos)
        << out.substr(at);
  }
}

// A reference trajectory started 200 mm off, beyond the inflector's grid, is
// put down to its start because from the line's axis it passes: so say the
// matching's warning and the stop.
TEST(ScanRuns, AReferenceLostByItsStartSaysItPassesFromTheAxis) {
  const fs::path work = test_support::test_temp_dir() / "lost_by_its_start";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 4", "NTURNS = 1", "INITIAL_OFFSETS_REF%X_MEAN = 0.2"}, {},
                  example_dir("q5_storage_ring"));
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  const std::string named = ": INITIAL_OFFSETS_REF: the reference ";
  const std::string why = "likely by INITIAL_OFFSETS_REF (from no offset it passes the line)";
  for (const char* said : {"[WARNING] matchtoring:", "[FATAL"}) {
    SCOPED_TRACE(said);
    const std::size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string text = out.substr(at, out.find("\n\n", at) - at);
    EXPECT_NE(text.find(named), std::string::npos) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  }
}

// A reference muon lost on its way round is put down to the setting at whose
// neutral value it goes round, tried with the run's own: the storage ring
// keeps its 77 mm start with kickers of 0.0275 T, not at half the momentum
// (DELTA_B = -0.5: the fields that do not follow it bend it twice as far),
// not from 30 mm, and neither with kickers of 0.1 T nor with them off, only
// with the start on the line's axis as well.
TEST(ScanRuns, AReferenceLostInTheFirstTurnNamesTheSettingThatLostIt) {
  struct lost_case {
    std::vector<std::string> items;
    std::string named;  // where the warning stands, and its cause
    std::string why;
  };
  const lost_case cases[] = {
      {{"KICKER_PARAMS%KICKER_FIELD = 0, 0, 0, 0"}, "INITIAL_OFFSETS_REF", "from no offset it goes round"},
      {{"DELTA_B = -0.5"}, "DELTA_B", "at 0 it goes round"},
      {{"INITIAL_OFFSETS_REF%X_MEAN = 0.03"}, "KICKER_PARAMS%KICKER_FIELD", "with the kickers off it goes round"},
      {{"KICKER_PARAMS%KICKER_FIELD = 0.1, 0.1, 0.1, 0"}, "KICKER_PARAMS%KICKER_FIELD",
       "likely by KICKER_PARAMS%KICKER_FIELD and INITIAL_OFFSETS_REF (with all of them at their neutral values"},
  };
  int n = 0;
  for (const lost_case& c : cases) {
    SCOPED_TRACE(c.items.front());
    const fs::path work = test_support::test_temp_dir() / ("lost_in_the_first_turn_" + std::to_string(++n));
    fs::remove_all(work);
    std::vector<std::string> items = {"NMUONS = 4", "NTURNS = 1"};
    items.insert(items.end(), c.items.begin(), c.items.end());
    prepare_example(work, items, {}, example_dir("q5_storage_ring"));
    run_in_child(work, 0);
    const std::string out = text_of(work / "stdout.txt");
    const std::size_t at = out.find("[WARNING] matchtoring:");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string warning = out.substr(at, out.find("the run goes on", at) - at);
    EXPECT_NE(warning.find(": " + c.named + ": the reference muon is lost in the first turn of the ring at "),
              std::string::npos)
        << warning;
    EXPECT_NE(warning.find(c.why), std::string::npos) << warning;
  }
}

// What only the lattice tells is checked for every pass before the first,
// right after the lattice is read:
// pass 2 of this scan sets TWISS%BETAX to 0, which takes the beam's Twiss
// functions from the lattice, whose injection line starts with beta 0.
TEST(ScanRuns, APassTheLatticeCannotServeStopsTheRunBeforeTheFirst) {
  const fs::path work = test_support::test_temp_dir() / "lattice_pass";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 1", "VPARAM_MIN = -7.655725",
                         "VPARAM_MAX = 0", "DELTA_VPARAM = 7.655725"});
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("scan pass 2 (VPARAM_ID = 1, value 0.000E+00): TWISS%BETAX: the beam's Twiss functions come "
                     "from the lattice here, whose injection line starts with beta 0"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(" BETA x ="), std::string::npos) << "a pass began";
}

// Only a short section not given (-99) takes its long section's setting: a
// plate voltage of its own, -9524 V beside the long sections' -19048 V,
// gives the short sections (13 of every 39 degrees) half the focusing, so
// the field index n = Qy^2 falls to (2 + 1/2) / 3 of its value.
TEST(ScanRuns, AShortSectionOfItsOwnVoltageKeepsIt) {
  const fs::path root = test_support::test_temp_dir() / "short_sections";
  fs::remove_all(root);
  std::vector<double> qy;
  for (const std::string shorts : {"4*-99", "4*-19048", "4*-9524"}) {
    const fs::path work = root / shorts.substr(2);
    prepare_quad_ring(work, {"NMUONS = 4", "NTURNS = 1", "QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX = " + shorts});
    run_in_child(work, 0);
    const auto tunes = printed_tunes(read_lines(work / "stdout.txt"));
    ASSERT_FALSE(tunes.empty()) << shorts;
    qy.push_back(tunes[0].second);
  }
  EXPECT_EQ(qy[0], qy[1]) << "-99 takes the long section's -19048 V";
  EXPECT_NEAR(qy[2] * qy[2], qy[1] * qy[1] * 2.5 / 3, 2e-3);
}

}  // namespace

namespace {

using namespace whole_run;

// The scan's lines show each value the user gave, and each pass's, in digits
// enough to read back as it: bounds a billionth apart, a last value 1.2e-9
// above the first, and nine passes a few units in the last place apart, each
// ending its "log.dat" line with its own value.
TEST(ScanRuns, TheScanLinesTellTheValuesApart) {
  const fs::path root = test_support::test_temp_dir() / "scan_digits";
  fs::remove_all(root);
  const auto run = [&](const std::string& name, const std::vector<std::string>& items) {
    std::vector<std::string> all = {"NMUONS = 4", "NTURNS = 1", "LOOP = T"};
    all.insert(all.end(), items.begin(), items.end());
    const fs::path dir = run_example(root / name, all);
    EXPECT_FALSE(dir.empty()) << name;
    return dir;
  };
  const fs::path none = run(
      "none", {"VPARAM_ID = 1", "VPARAM_MIN = 7.000000001", "VPARAM_MAX = 7", "DELTA_VPARAM = 1"});
  const std::string no_pass =
      " no pass: VPARAM_MAX = 7.000E+00 is below VPARAM_MIN = 7.000000001E+00, so nothing is tracked";
  EXPECT_NE(text_of(root / "none" / "stdout.txt").find(no_pass), std::string::npos);
  EXPECT_NE(text_of(none / "log.dat").find(no_pass), std::string::npos);

  const fs::path two = run("two", {"VPARAM_ID = 1", "VPARAM_MIN = 23368", "VPARAM_MAX = 23368.000000001222",
                                   "DELTA_VPARAM = 0.000000001222"});
  const std::string announced = " scan: VPARAM_ID = 1 (beta x [m]), 2 passes from 2.3368E+04 to "
                                "2.3368000000001222E+04 in steps of 1.222E-09";
  EXPECT_NE(text_of(root / "two" / "stdout.txt").find(announced), std::string::npos);
  EXPECT_NE(text_of(two / "log.dat").find(announced), std::string::npos);

  const fs::path nine = run("nine", {"VPARAM_ID = 6", "VPARAM_MIN = 0.0275", "VPARAM_MAX = 0.02750000000000008",
                                     "DELTA_VPARAM = 1e-17"});
  std::vector<double> logged;
  for (const std::string& line : read_lines(nine / "log.dat"))
    if (const std::size_t at = line.find(" at scan value "); at != std::string::npos)
      logged.push_back(std::strtod(line.c_str() + at + 15, nullptr));
  std::vector<double> expected;
  for (int k = 0; k <= 8; ++k) expected.push_back(std::strtod(("0.0275000000000000" + std::to_string(k)).c_str(), nullptr));
  EXPECT_EQ(logged, expected);
  for (std::size_t k = 1; k < expected.size(); ++k) EXPECT_NE(expected[k], expected[k - 1]) << "distinct passes";
}


// Decimals whose places lie too far apart for whole numbers of the smallest
// (1E-40 beside 0.1) are counted in 64 bits of mantissa: 1E-40 to 0.3 by 0.1
// reaches 0.3 in four passes, each at its decimal's value; a count known
// only to within a pass is refused as "about" so many, an exact one as the
// number itself.
TEST(ScanRuns, DecimalsFarApartAreCountedInSixtyFourBits) {
  const fs::path root = test_support::test_temp_dir() / "far_decimals";
  fs::remove_all(root);
  const std::vector<std::string> common = {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 6",
                                           "VPARAM_MIN = 1e-40"};
  std::vector<std::string> items = common;
  items.insert(items.end(), {"VPARAM_MAX = 0.3", "DELTA_VPARAM = 0.1"});
  const fs::path four = run_example(root / "four", items);
  ASSERT_FALSE(four.empty());
  EXPECT_NE(text_of(four / "log.dat").find(" 4 passes from 1.000E-40 to 3.000E-01 in steps of 1.000E-01"),
            std::string::npos);
  std::vector<double> logged;
  for (const std::string& line : read_lines(four / "log.dat"))
    if (const std::size_t at = line.find(" at scan value "); at != std::string::npos)
      logged.push_back(std::strtod(line.c_str() + at + 15, nullptr));
  EXPECT_EQ(logged, (std::vector<double>{1e-40, 0.1, 0.2, 0.3}));

  for (const auto& [max, count] : {std::pair{"1e18", "about 1.000E+18"}, std::pair{"2e6", "2000001"}}) {
    const fs::path work = root / max;
    items = common;
    items.insert(items.end(), {std::string("VPARAM_MAX = ") + max, "DELTA_VPARAM = 1"});
    prepare_example(work, items);
    run_in_child(work, EXIT_FAILURE);
    EXPECT_NE(text_of(work / "stdout.txt")
                  .find(std::string("DELTA_VPARAM: 1.000E+00: from VPARAM_MIN to VPARAM_MAX the scan would make ") +
                        count + " passes, more than 1000000"),
              std::string::npos)
        << max;
  }
}

// A pass's "remaining" and the scan's "max stored" count the muons alive
// after the last turn, as "remaining" of "Beam_moments_tbt.dat" at that turn
// does; a muon that decayed is not among them.
TEST(ScanRuns, RemainingCountsTheMuonsAlive) {
  const fs::path work = test_support::test_temp_dir() / "scan_remaining";
  fs::remove_all(work);
  const fs::path run_dir = run_example(work,
                                       {"NMUONS = 20", "NTURNS = 30", "LOOP = T", "VPARAM_ID = 1", "VPARAM_MIN = 7.0",
                                        "VPARAM_MAX = 8.0", "DELTA_VPARAM = 0.5"},
                                       example_dir("q5_storage_ring"));
  ASSERT_FALSE(run_dir.empty());
  std::vector<int> alive_at_end;
  for (const std::string& l : read_lines(run_dir / "Beam_moments_tbt.dat")) {
    const std::vector<double> v = numbers(l);
    if (v.size() >= 16 && v[1] == 30) alive_at_end.push_back(static_cast<int>(v[15]));
  }
  ASSERT_EQ(alive_at_end.size(), 3u);
  std::vector<int> remaining;
  for (const std::string& l : read_lines(run_dir / "VparamDependence.dat")) {
    const std::vector<double> v = numbers(l);
    if (v.size() > 30) remaining.push_back(static_cast<int>(v[15]));
  }
  EXPECT_EQ(remaining, alive_at_end);
  // The case that tells them apart: some muon decayed in the ring.
  std::size_t decays = 0;
  for (const std::string& l : read_lines(run_dir / "muon_decay.dat"))
    if (!numbers(l).empty()) ++decays;
  EXPECT_GT(decays, 0u);

  const int most = *std::max_element(alive_at_end.begin(), alive_at_end.end());
  bool labelled = false;
  for (const std::string& l : read_lines(run_dir / "gnu_input.dat"))
    if (const std::size_t at = l.find("max stored ="); at != std::string::npos) {
      labelled = true;
      EXPECT_EQ(std::stoi(l.substr(at + 12)), most) << l;
    }
  EXPECT_TRUE(labelled);
}

// A single muon decays 0.68 us after its start, in its fifth turn: each
// pass writes its one-pass run's decay but for the positron, which a later
// pass draws where the passes before left the random stream.
TEST(ScanRuns, ALaterPassDrawsItsPositronFromTheRunningStream) {
  const fs::path root = test_support::test_temp_dir() / "positron_passes";
  fs::remove_all(root);
  const auto decay_rows = [](const fs::path& work) {
    std::vector<std::vector<double>> rows;
    for (const std::string& l : read_lines(run_directory_in(work) / "muon_decay.dat"))
      if (numbers(l).size() >= 20) rows.push_back(numbers(l));
    return rows;
  };
  const std::vector<std::string> common = {"NMUONS = 1", "NTURNS = 6", "LOOP = T", "VPARAM_ID = 6",
                                           "DELTA_VPARAM = 0.001"};
  const auto run = [&](const std::string& name, const std::string& min, const std::string& max) {
    std::vector<std::string> items = common;
    items.insert(items.end(), {"VPARAM_MIN = " + min, "VPARAM_MAX = " + max});
    EXPECT_FALSE(run_example(root / name, items).empty()) << name;
    return decay_rows(root / name);
  };
  const std::vector<std::vector<double>> scan = run("scan", "0", "0.002");
  ASSERT_EQ(scan.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string v = k == 0 ? "0" : k == 1 ? "0.001" : "0.002";
    const std::vector<std::vector<double>> one = run("one_" + v, v, v);
    ASSERT_EQ(one.size(), 1u);
    bool positron_alike = true;
    for (std::size_t c = 0; c < 20; ++c) {
      const bool positron = c >= 4 && c < 10;
      if (positron) {
        positron_alike = positron_alike && scan[k][c] == one[0][c];
        continue;
      }
      EXPECT_EQ(scan[k][c], one[0][c]) << "pass " << k + 1 << ", column " << c + 1;
    }
    EXPECT_EQ(positron_alike, k == 0) << "pass " << k + 1;
  }
}

// The rows of a file by pass: a pass begins at its header, the file's first
// line; other lines that start with no number (block marks) hold no row.
// Words that are no number (names) are left out of a row.
std::vector<std::vector<std::vector<double>>> rows_by_pass(const fs::path& file) {
  std::vector<std::vector<std::vector<double>>> passes;
  const std::vector<std::string> lines = read_lines(file);
  for (const std::string& l : lines) {
    if (l == lines[0]) {
      passes.emplace_back();
      continue;
    }
    std::vector<double> v;
    std::istringstream words(l);
    for (std::string w; words >> w;) {
      char* end = nullptr;
      const double d = std::strtod(w.c_str(), &end);
      if (*end == '\0') {
        v.push_back(d);
      } else if (v.empty()) {
        break;
      }
    }
    if (!v.empty() && !passes.empty()) passes.back().push_back(v);
  }
  return passes;
}

// Each pass's decays, ring losses and turns stand under its own header, in
// the order of the passes, a pass with none under its header alone: the
// single muon placed at the inflector's exit is lost in the ring's first
// element at -8 cm, and decays in its fifth turn at -4 cm and on the axis.
// Each pass's decays and losses are those "Lost_muons_by_element.dat" lists
// for the pass, where every pass has had its header; its turns are 1 to 4.
TEST(ScanRuns, EachPassHasItsDecaysLossesAndTurnsUnderItsOwnHeader) {
  const fs::path work = test_support::test_temp_dir() / "scan_event_passes";
  fs::remove_all(work);
  const fs::path run_dir = run_example(
      work, {"NMUONS = 1", "NTURNS = 6", "START_TRACKING_AT_INFLECTOR_EXIT = T", "LOOP = T", "VPARAM_ID = 6",
             "VPARAM_MIN = -0.08", "VPARAM_MAX = 0", "DELTA_VPARAM = 0.04", "INT_BETACROSSE = T",
             "BETACROSSE_VERBOSE = T", "MAKE_MOVIE = T"});
  ASSERT_FALSE(run_dir.empty());
  for (const fs::path& f : {run_dir / "single_particle_tbt.dat", run_dir / "BetaCrossE_turn.dat"}) {
    const auto turns = rows_by_pass(f);
    ASSERT_EQ(turns.size(), 3u) << f;
    EXPECT_TRUE(turns[0].empty()) << f;
    for (std::size_t k = 1; k < 3; ++k) {
      std::vector<double> numbers_of_turns;
      for (const std::vector<double>& r : turns[k]) numbers_of_turns.push_back(r[0]);
      EXPECT_EQ(numbers_of_turns, (std::vector<double>{1, 2, 3, 4})) << f << ", pass " << k + 1;
    }
  }
  // The steps of the ring's elements and of the movie (lines that start with
  // the element's name): a header a pass, the pass on the axis the longest.
  for (const fs::path& f : {run_dir / "Trajectory_and_E.dat", work / "floor.dat"}) {
    const std::vector<std::string> lines = read_lines(f);
    std::vector<std::size_t> steps;
    for (const std::string& l : lines)
      if (l == lines[0]) {
        steps.push_back(0);
      } else if (!steps.empty() && l.find_first_not_of(" #") != std::string::npos) {
        ++steps.back();
      }
    ASSERT_EQ(steps.size(), 3u) << f;
    EXPECT_GT(steps[2], steps[0]) << f;
  }
  const auto decays = rows_by_pass(run_dir / "muon_decay.dat");
  const auto losses = rows_by_pass(run_dir / "lost_muons.dat");
  const auto listed = rows_by_pass(run_dir / "Lost_muons_by_element.dat");
  ASSERT_EQ(listed.size(), 3u);
  ASSERT_EQ(decays.size(), 3u);
  ASSERT_EQ(losses.size(), 3u);
  // Lost_muons_by_element: muon, element, state, x ... (the names left
  // out); muon_decay: n, turn, ..., mu_x (column 11); lost_muons: muon, s, x.
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("pass " + std::to_string(k + 1));
    std::vector<std::pair<double, double>> decayed, lost;
    for (const std::vector<double>& r : listed[k]) (r[2] == 2 ? decayed : lost).emplace_back(r[0], r[3]);
    ASSERT_EQ(decayed.size() + lost.size(), 1u);
    ASSERT_EQ(decays[k].size(), decayed.size());
    ASSERT_EQ(losses[k].size(), lost.size());
    if (!decayed.empty()) {
      EXPECT_EQ(decays[k][0][0], decayed[0].first);
      EXPECT_EQ(decays[k][0][10], decayed[0].second);
    } else {
      EXPECT_EQ(losses[k][0][0], lost[0].first);
      EXPECT_EQ(losses[k][0][2], lost[0].second);
      EXPECT_EQ(lost[0].second, -0.08);
    }
  }
  EXPECT_EQ(decays[0].size(), 0u);
  EXPECT_EQ(losses[1].size() + losses[2].size(), 0u);
}

}  // namespace
