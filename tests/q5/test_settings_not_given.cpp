// An item left at its "not given" value changes nothing of the lattice, and
// what the run could not compute is said, never read as a result.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// The first line of `text` that starts with `head`.
std::string line_starting(const std::string& text, const std::string& head) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with(head)) return l;
  return {};
}

// The storage ring whose focusing sections the quadrupole set-up reaches
// (named FOCUS_ELE_QUAD<q>_SHORT / _LONG), with `extra` items.
void prepare_named_sections(const fs::path& work, const std::vector<std::string>& extra) {
  prepare_example(work, extra, {}, example_dir("q5_storage_ring"));
  const fs::path lat = work / "q5_storage_ring.lat";
  std::string t = file_text(lat);
  t = std::regex_replace(t, std::regex("FOCUS_ELE_Q([1-4])S"), "FOCUS_ELE_QUAD$1_SHORT");
  t = std::regex_replace(t, std::regex("FOCUS_ELE_Q([1-4])L"), "FOCUS_ELE_QUAD$1_LONG");
  std::ofstream(lat) << t;
}

const std::vector<std::string> small = {"NMUONS = 5", "NTURNS = 1"};

// Sections the set-up reaches keep the lattice's own -19048 V where no
// QUAD_PARAMS is given: the tunes are those of the run that gives the
// lattice's value, near sqrt(1 - n) and sqrt(n) of the ring's average field
// index n = 0.108 (weak focusing).
TEST(SettingsNotGiven, AQuadrupoleSettingNotGivenLeavesTheLatticesOwn) {
  std::string tunes[2];
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given);
    const fs::path work = fresh_dir(given ? "quad_given" : "quad_not_given");
    std::vector<std::string> items = small;
    if (given) items.emplace_back("QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = -19048, -19048, -19048, -19048");
    prepare_named_sections(work, items);
    run_in_child(work, 0);
    const std::string out = file_text(work / "stdout.txt");
    tunes[given ? 1 : 0] = line_starting(out, "Fractional Tune:");
    ASSERT_FALSE(tunes[given ? 1 : 0].empty()) << out;
    const std::string params = file_text(run_directory_in(work) / "quad_parameters.dat");
    EXPECT_EQ(params.find("-9.9000E+01"), std::string::npos) << params;
  }
  EXPECT_EQ(tunes[0], tunes[1]);
  const std::vector<double> q = whole_run::numbers(std::regex_replace(tunes[0], std::regex("[^0-9. ]"), " "));
  ASSERT_EQ(q.size(), 2U) << tunes[0];
  const double n = 0.108;
  EXPECT_NEAR(q[0], std::sqrt(1 - n), 0.01);
  EXPECT_NEAR(q[1], std::sqrt(n), 0.01);
}

// Without RING_TWISS holding "close" the ring's tunes are not computed: the
// run says so once (also in "log.dat"), and a scan of the quadrupoles at
// the factor 1 tracks its pass rather than call the ring unstable.
TEST(SettingsNotGiven, TunesNotComputedAreSaidAndNeverReadAsUnstable) {
  const std::string said = "RING_TWISS does not hold \"close\": the ring's periodic Twiss functions and its tunes are "
                           "not computed";
  for (const bool scan : {false, true}) {
    SCOPED_TRACE(scan);
    const fs::path work = fresh_dir(scan ? "twiss_blank_scan" : "twiss_blank");
    std::vector<std::string> items = small;
    if (scan)
      for (const char* s : {"LOOP = T", "VPARAM_ID = 18", "VPARAM_MIN = 1", "VPARAM_MAX = 1", "DELTA_VPARAM = 1"})
        items.emplace_back(s);
    prepare_example(work, items, {"RING_TWISS"});
    run_in_child(work, 0);
    const std::string out = file_text(work / "stdout.txt");
    const fs::path run_dir = run_directory_in(work);
    const std::string log = file_text(run_dir / "log.dat");
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(out.find("is skipped"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(run_dir / "EndOfTracking_phase_space.dat"));
  }
}

}  // namespace

namespace {

// A read stopped by a misspelt item leaves the items after it unread: the
// run shows no echo of the group that would read as the values in force.
TEST(SettingsNotGiven, AGroupHalfReadIsNotEchoedAsTheValuesInForce) {
  const fs::path work = fresh_dir("half_read");
  prepare_example(work, {"NTRUNS = 100", "NTURNS = 100"}, {"NTURNS"});
  run_in_child(work, 1);
  const std::string out = file_text(work / "stdout.txt");
  EXPECT_NE(out.find("NTRUNS: unknown item in group &INPUT"), std::string::npos) << out;
  EXPECT_NE(out.find(" ios=           1"), std::string::npos) << out;
  EXPECT_EQ(out.find(" NTURNS = "), std::string::npos) << out;
  EXPECT_EQ(out.find(" CREATE_NEW_DISTRIBUTION = "), std::string::npos) << out;
}

}  // namespace
