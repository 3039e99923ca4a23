// The plot label file: its fifteen lines, the private re-read of the
// configuration, and the stop of a labels-only run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "q-5/code/results/gnu_input.hpp"
#include "q-5/code/record/run_config.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;

class GnuInput : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    cwd_ = fs::current_path();
    const fs::path dir = test_support::test_temp_dir();
    fs::remove_all(dir / "run");
    fs::remove(dir / "input.dat");
    fs::create_directories(dir / "run");
    fs::current_path(dir);
    saved_dir_ = directory;
    directory = "run";
    saved_shared_ = current_shared_items();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    directory = saved_dir_;
    store_shared_items(saved_shared_);
    MessageCapture::TearDown();
  }
  static void write_input(const std::string& body) { std::ofstream("input.dat") << "&INPUT\n" << body << "/\n"; }
  static std::vector<std::string> labels() {
    std::ifstream f("run/gnu_input.dat");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }

 private:
  fs::path cwd_;
  std::string saved_dir_;
  run_shared_items saved_shared_;
};

const std::string config =
    " NMUONS = 1000, NTURNS = 100, PZSIGMA = 0.0015\n"
    " TWISS = 10.5, 20.25, -1.5, 0.5, 8.25, -0.01\n"
    " INITIAL_OFFSETS = 1e-3, -2e-3, 0, 2.5e-4, 0, 0.0015\n"
    " INF_END_US = T, INF_END_DS = F, ENERLOSS = T\n"
    " KICKERPULSEFILE = 'pulse.dat', KICKERFIELDTYPE = 2\n"
    " KICKER_PARAMS%KICKER_FIELD = 210, 220.5, -230, 999\n"
    " QUAD_PLATE = T, VPARAM_ID = 5\n";

TEST_F(GnuInput, FifteenLabelsWithTheStartValuesOfTheScan) {
  write_input(config);
  EXPECT_EQ(create_gnu_input(0, 0, 100, 0), gnu_input_outcome::written);
  const std::vector<std::string> want = {
      R"(1.0 10. "nmuons =       1000")",
      R"(1.0 9.5 "nturns =        100")",
      R"( 1.0 9. "pzsigma =   1.5000E-03")",
      R"(1.0 8.5 "twiss =  10.50 20.25 -1.50  0.50  8.25 -0.01")",
      R"(1.0 8.0 "initialoffsets =   1.00E-03 -2.00E-03  0.00E+00  2.50E-04  0.00E+00  1.50E-03")",
      R"( 1.0 7. "inf end us =  T")",
      R"(1.0 6.5 "inf end ds =  F")",
      R"(  1.0 6 "inf end energy loss =  T")",
      R"(1.0 4.5 "kickerPulseFile = pulse.dat                ")",
      R"( 1.0 4. "kickerFieldType =          2")",
      R"(1.0 3.5 "kicker field =   2.1000E+02  2.2050E+02 -2.3000E+02")",
      R"( 1.0 3. "quad plate scatter = T")",
      R"(1.0 2.5 "vparam id =          5")",
      R"( 1.0 2. "max stored =         0  param =   0.0000E+00")",
      R"(1.0 1.5 "min cbo =      100.00  param =   0.0000E+00")",
  };
  EXPECT_EQ(labels(), want);

  // A later call of the scan rewrites the file with its results.
  EXPECT_EQ(create_gnu_input(973, 20, 0.25, 30), gnu_input_outcome::written);
  const auto again = labels();
  ASSERT_EQ(again.size(), 15u);
  EXPECT_EQ(again[13], R"( 1.0 2. "max stored =       973  param =   2.0000E+01")");
  EXPECT_EQ(again[14], R"(1.0 1.5 "min cbo =        0.25  param =   3.0000E+01")");
}

TEST_F(GnuInput, RereadsTheWholeGroupWithoutTouchingSharedSettings) {
  // Items the predecessor's group lacked come first; they must not end the read.
  write_input(" INT_BETACROSSE = T, DELTA_B = 1e-3, FIBERENERGYLOSS0 = T, BETACROSSE_VERBOSE = T\n" + config +
              " RF_QUAD(1)%AMP_H = 0.75\n");
  kickerfieldtype = 1;
  kickerpulsefile = "in_memory.dat";
  rf_quad[1].amp_h = 0;
  ASSERT_EQ(create_gnu_input(0, 0, 100, 0), gnu_input_outcome::written);
  const auto lines = labels();
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], R"(1.0 10. "nmuons =       1000")");
  EXPECT_EQ(lines[9], R"( 1.0 4. "kickerFieldType =          2")");
  EXPECT_EQ(kickerfieldtype, 1);
  EXPECT_EQ(kickerpulsefile, "in_memory.dat");
  EXPECT_EQ(rf_quad[1].amp_h, 0);
}

TEST_F(GnuInput, LabelsOnlyRunStopsAfterTheFile) {
  write_input(config + " GNU_INPUT_ONLY = T\n");
  testing::internal::CaptureStdout();
  const auto outcome = create_gnu_input(0, 0, 100, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome, gnu_input_outcome::stop_run);
  EXPECT_EQ(out, " Write gnu input only \n");
  EXPECT_EQ(labels().size(), 15u);
}

TEST_F(GnuInput, MissingConfigurationWritesDefaultsWithoutReadingStandardInput) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_gnu_input(0, 0, 100, 0), gnu_input_outcome::written);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const auto lines = labels();
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], R"(1.0 10. "nmuons =          0")");
  EXPECT_EQ(lines[9], R"( 1.0 4. "kickerFieldType =          1")");
}

TEST_F(GnuInput, UnwritableFileFails) {
  directory = "no_such_dir/below";
  write_input(config);
  EXPECT_EQ(create_gnu_input(0, 0, 100, 0), gnu_input_outcome::failed);
  EXPECT_NE(captured().find("no_such_dir/below/gnu_input.dat"), std::string::npos) << captured();
}

}  // namespace
