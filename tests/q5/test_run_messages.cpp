// What a run says when it stops or warns, as a user meets it: the cause
// named with the items of input.dat and the lattice file behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

fs::path fresh(const std::string& name) {
  const fs::path work = test_support::test_temp_dir() / "run_messages" / name;
  fs::remove_all(work);
  return work;
}

// The warnings and errors among `lines`, each with its head
// ("[WARNING] routine:") and its indented lines.
std::vector<std::vector<std::string>> messages_of(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> out;
  bool in_message = false;
  for (const std::string& l : lines) {
    if (!l.empty() && l.back() == ':' && (l.starts_with("[WARNING") || l.starts_with("[ERROR") ||
                                          l.starts_with("[FATAL") || l.starts_with("[ABORT"))) {
      out.push_back({l});
      in_message = true;
    } else if (in_message && l.starts_with("    ")) {
      out.back().push_back(l);
    } else {
      in_message = false;
    }
  }
  return out;
}

// Every warning and error a run prints, of any stage, is in its "log.dat"
// as printed and in the order printed, an error the run goes on after too;
// the error that stops the run follows the stop line, once. A run that stops
// before any result leaves no run directory, though its log held warnings.
TEST(RunMessages, EveryWarningAndErrorOfARunIsInItsLog) {
  struct row {
    const char* name;
    std::vector<std::string> items;
    bool quad_ring;
    std::string lattice_from, lattice_to;  // an edit of the small ring's lattice
    int status;
    std::vector<std::string> routines;  // a sample of those heard from
  };
  const std::vector<row> rows = {
      {"stages",
       {"MAKE_MOVIE = T", "INITIAL_OFFSETS%PXMEAN = 0.03", "EPSY = 0", "TWISS_REF = 'use_as_is'", "OPT_INCIDENT = T",
        "KICKER_TSTART(1) = 2"},
       false,
       "",
       "",
       0,
       {"validate_input_dat", "settings_on_the_lattice", "track_muon", "optimize_incident",
        "compute_beam_params", "inject_muons"}},
      {"chromaticity",
       {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = -171432, -171432, -171432, -171432"},
       true,
       "",
       "",
       0,
       {"ringsweep"}},
      {"no closed orbit",
       {"B_RADIAL = 0.01", "MAKE_MOVIE = T"},
       true,
       "",
       "",
       EXIT_FAILURE,
       {"settings_on_the_lattice", "closed_orbit_calc", "run_closed_orbit"}},
      {"no result", {"KICKER_TSTART(1) = 2"}, false, "k1 = 0", "k1 = = 0", EXIT_FAILURE, {"validate_input_dat"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path work = fresh(std::string("logged_") + r.name);
    std::vector<std::string> items = {"NMUONS = 5", "NTURNS = 1"};
    items.insert(items.end(), r.items.begin(), r.items.end());
    if (r.quad_ring)
      prepare_quad_ring(work, items);
    else
      prepare_example(work, items);
    if (!r.lattice_from.empty()) {
      std::string lat = text_of(work / "q5_ring.lat");
      ASSERT_NE(lat.find(r.lattice_from), std::string::npos);
      lat.replace(lat.find(r.lattice_from), r.lattice_from.size(), r.lattice_to);
      std::ofstream(work / "q5_ring.lat") << lat;
      fs::remove(work / "q5_ring.lat.digested230");
    }
    run_in_child(work, r.status);
    std::vector<std::vector<std::string>> printed = messages_of(read_lines(work / "stdout.txt"));
    for (const std::string& routine : r.routines)
      EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                              [&routine](const auto& m) {
                                return m[0].ends_with(" " + routine + ":") || m[0].ends_with("] " + routine + ":");
                              }))
          << "no message of " << routine;
    const fs::path run = run_directory_in(work);
    if (!r.lattice_from.empty()) {
      EXPECT_TRUE(run.empty()) << run;
      continue;
    }
    ASSERT_FALSE(run.empty());
    std::vector<std::string> log = read_lines(run / "log.dat");
    ASSERT_FALSE(log.empty());
    if (r.status == 0) {
      EXPECT_EQ(log.back(), "run completed: every result file written and closed");
    } else {
      const auto stop = std::find(log.begin(), log.end(), "run stopped by an error:");
      ASSERT_NE(stop, log.end()) << text_of(run / "log.dat");
      ASSERT_FALSE(printed.empty());
      EXPECT_EQ(std::vector<std::string>(stop + 1, log.end()), printed.back());
      printed.pop_back();
      log.erase(stop, log.end());
    }
    EXPECT_EQ(messages_of(log), printed) << text_of(run / "log.dat");
  }
}

// The beam parameters of the ensemble ("BeamParamsInjectionLine.dat") are
// measured from the covariance about the mean with the momentum's share taken
// out: too few muons to span (x, x') once it is out are refused at start-up
// (3 with the example's momentum spread, 2 without one); one more is
// measured, with no NaN.
TEST(RunMessages, AnEnsembleOfTooFewMuonsToMeasureIsRefusedAtStartUp) {
  struct row {
    std::vector<std::string> extra;
    std::string refusal;  // empty: runs
  };
  const std::string measured = "input.dat, line 26: NMUONS: ";
  const std::vector<row> rows = {
      {{"NTURNS = 1", "NMUONS = 2"}, measured + "2: the emittances and Twiss functions of the ensemble are measured"},
      {{"NTURNS = 1", "NMUONS = 3"},
       measured + "3: the emittances and Twiss functions of the ensemble are measured from the covariance of its "
                  "muons about their mean, with the momentum spread (PZ, PZSIGMA) taken out: that needs at least 4 "
                  "muons (or NMUONS = 1)"},
      {{"NTURNS = 1", "NMUONS = 4"}, ""},
      {{"NTURNS = 1", "NMUONS = 2", "PZSIGMA = 0"},
       measured + "2: the emittances and Twiss functions of the ensemble are measured from the covariance of its "
                  "muons about their mean: that needs at least 3 muons (or NMUONS = 1)"},
      {{"NTURNS = 1", "NMUONS = 3", "PZSIGMA = 0"}, ""},
  };
  int i = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.extra.back() + " " + r.extra[1]);
    const fs::path work = fresh("few_muons_" + std::to_string(i++));
    prepare_example(work, r.extra);
    run_in_child(work, r.refusal.empty() ? 0 : EXIT_FAILURE);
    const std::string out = text_of(work / "stdout.txt");
    if (r.refusal.empty()) {
      const std::string params = text_of(run_directory_in(work) / "BeamParamsInjectionLine.dat");
      EXPECT_NE(params.find("  x:"), std::string::npos) << params;
      EXPECT_EQ(params.find("NaN"), std::string::npos) << params;
      EXPECT_EQ(out.find("zero emittance"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find(r.refusal), std::string::npos) << out;
    EXPECT_TRUE(run_directory_in(work).empty()) << "refused before the run directory is made";
  }
}

// A lattice without an element the program looks up by name stops the run
// naming the lattice file, the element and what needs it.
TEST(RunMessages, AMissingRequiredElementNamesTheLatticeFileAndWhatNeedsIt) {
  struct row {
    std::string element, needed_by;
  };
  const std::vector<row> rows = {
      {"BACKLEG_START", "q5_ring.lat has no element named BACKLEG_START, "
                        "which the set-up of the initial ensemble looks up"},
      {"INFLECTOR", "q5_ring.lat has no element named INFLECTOR, which "
                    "INFLECTOR_FIELD scales"},
      {"Q5", "q5_ring.lat has no element named Q5, which INFLECTOR_ANGLE "
             "pitches"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.element);
    const fs::path work = fresh("no_" + r.element);
    prepare_example(work, {"NMUONS = 4", "NTURNS = 1"});
    const fs::path lat = work / "q5_ring.lat";
    const std::string renamed = std::regex_replace(text_of(lat), std::regex("\\b" + r.element + "\\b"), "RENAMED");
    std::ofstream(lat) << renamed;
    run_in_child(work, EXIT_FAILURE);
    const std::string out = text_of(work / "stdout.txt");
    EXPECT_NE(out.find(r.needed_by), std::string::npos) << out;
  }
}

// A radial field without a closed orbit is blamed on the lattice and on the
// item that moves the orbit, with its line and value.
TEST(RunMessages, ARingWithoutClosedOrbitNamesTheItemsThatMoveIt) {
  const fs::path work = fresh("b_radial");
  prepare_example(work, {"NMUONS = 4", "NTURNS = 1", "B_RADIAL = 0.01"}, {}, example_dir("q5_storage_ring"));
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  const std::regex stop("its orbit and focusing are set by the lattice file \\S*q5_storage_ring.lat \\(its elements' "
                        "FIELD_INDEX and k1\\), and by input.dat, line [0-9]+: B_RADIAL = 1.000E-02");
  EXPECT_TRUE(std::regex_search(out, stop)) << out;
  // The kickers are off for the closed orbit, the inflector stands in the
  // injection line, and QUAD_PARAMS reach no element of this ring.
  for (const std::string item : {"KICKER_PARAMS", "INFLECTOR_FIELD", "QUAD_PARAMS"})
    EXPECT_EQ(out.find(": " + item), std::string::npos) << item;
}

// At 9 x -19048 V the ring is stable on momentum, but its off-momentum
// orbits are not found: the chromaticity is not known, the run goes on.
TEST(RunMessages, AChromaticityThatCannotBeComputedLetsTheRunGoOn) {
  const fs::path work = fresh("chromaticity");
  prepare_quad_ring(work, {"NMUONS = 4", "NTURNS = 1",
                           "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = -171432, -171432, -171432, -171432"});
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("the chromaticity of the ring could not be computed"), std::string::npos) << out;
  const std::regex named("the ring's orbit and focusing are set by the lattice file \\S*q5_storage_ring.lat "
                         "\\(its elements' FIELD_INDEX and k1\\), and by input.dat, line [0-9]+: QUAD_PARAMS");
  EXPECT_TRUE(std::regex_search(out, named)) << out;
  EXPECT_NE(out.find("chrom_x = not known chrom_y = not known"), std::string::npos);
  const fs::path run = run_directory_in(work);
  ASSERT_FALSE(run.empty());
  EXPECT_NE(text_of(run / "log.dat").find("Horiz chromaticity = not known Vertical chromaticity = not known"),
            std::string::npos);
}

// QUAD_PARAMS set only ring elements whose name holds "QUAD": given or
// scanned on a ring without one, they are warned of once; the examples,
// which give none, print nothing of it.
TEST(RunMessages, QuadSettingsOnARingWithoutQuadElementsAreWarnedOfOnce) {
  const std::string rule = "has no element whose name holds \"QUAD\", the only elements the quadrupole set-up sets";
  struct row {
    std::vector<std::string> extra;
    std::string example;
    std::size_t warnings;
  };
  const std::vector<row> rows = {
      {{"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(2) = -19048"}, "q5_storage_ring", 1},
      {{"QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX(1)%TOP = 0.5"}, "q5_storage_ring", 1},
      {{"LOOP = T", "VPARAM_ID = 18", "VPARAM_MIN = 1", "VPARAM_MAX = 2", "DELTA_VPARAM = 1"}, "q5_storage_ring", 1},
      {{}, "q5_storage_ring", 0},
      {{}, "q5_ring", 0},
  };
  int i = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(i));
    const fs::path work = fresh("quad_" + std::to_string(i++));
    std::vector<std::string> extra = {"NMUONS = 4", "NTURNS = 1"};
    extra.insert(extra.end(), r.extra.begin(), r.extra.end());
    prepare_example(work, extra, {}, example_dir(r.example));
    run_in_child(work, 0);
    const std::string out = text_of(work / "stdout.txt");
    EXPECT_EQ(count_of(out, rule), r.warnings) << out;
  }
  const fs::path work = fresh("quad_scan_text");
  prepare_example(work, {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 18", "VPARAM_MIN = 1",
                         "VPARAM_MAX = 2", "DELTA_VPARAM = 1"},
                  {}, example_dir("q5_storage_ring"));
  run_in_child(work, 0);
  const std::regex scanned("input.dat, line [0-9]+: VPARAM_ID: 18: the scan scales QUAD_PARAMS, but the ring of the "
                           "lattice file \\S*q5_storage_ring.lat " + rule + ": its passes are alike");
  EXPECT_TRUE(std::regex_search(text_of(work / "stdout.txt"), scanned));
  EXPECT_TRUE(std::regex_search(text_of(run_directory_in(work) / "log.dat"), scanned)) << "said in log.dat too";
}

}  // namespace

namespace {

// The announcement of a scan keeps the "E" of a three-digit exponent, which
// the edit descriptor drops ("1.000-300").
TEST(RunMessages, AScanAnnouncesValuesOfThreeDigitExponentsWithTheirE) {
  const fs::path work = fresh("scan_exponents");
  prepare_example(work, {"NMUONS = 4", "NTURNS = 1", "LOOP = T", "VPARAM_ID = 25", "VPARAM_MIN = 1e-300",
                         "VPARAM_MAX = 2e-300", "DELTA_VPARAM = 1e-300"});
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find(" from 1.000E-300 to 2.000E-300 in steps of 1.000E-300"), std::string::npos) << out;
  EXPECT_NE(text_of(run_directory_in(work) / "log.dat").find(" from 1.000E-300 to"), std::string::npos);
}

}  // namespace

namespace {

// A name read with a control byte is shown with it as ^X: the message says
// what the name holds, not what a terminal makes of it.
TEST(RunMessages, AControlByteInANameIsShown) {
  const fs::path work = test_support::test_temp_dir() / "control_byte";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 5", std::string("LAT_FILE_NAME = 'q5_ring.lat\x1b'")});
  run_in_child(work, 1);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("the lattice file q5_ring.lat^[: does not exist"), std::string::npos) << out;
}

}  // namespace
