// The run configuration: every item read and bound to its variable, the
// echo "input_data.dat" read back to the same values, defaults, bad
// configurations named by file, line and item, the copy of "input.dat",
// and the copies kept after the read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "record_io/units.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;

// Runs in the test's scratch directory with the run directory "run" and
// messages captured; restores the working directory and every setting the
// configuration writes.
class RunConfig : public test_support::MessageCapture {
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
    saved_quad_params_0_ = quad_params_0;
    saved_tilt_ = tilt;
    saved_field_file_ = field_file;
    saved_spin_ = kesp::kesp_com.spin_tracking_on;
  }
  void TearDown() override {
    fs::current_path(cwd_);
    directory = saved_dir_;
    store_shared_items(saved_shared_);
    quad_params_0 = saved_quad_params_0_;
    tilt = saved_tilt_;
    field_file = saved_field_file_;
    kesp::kesp_com.spin_tracking_on = saved_spin_;
    MessageCapture::TearDown();
  }
  static void write_file(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
  // Reads quietly (the echo on standard output is not what is tested here).
  static bool read_quietly(run_input_struct& in, const fs::path& file = "input.dat") {
    testing::internal::CaptureStdout();
    const bool ok = read_input_dat(in, file);
    testing::internal::GetCapturedStdout();
    return ok;
  }
  // `text` as "input.dat", read as by a fresh program and checked, messages
  // captured afresh.
  static bool validated(const std::string& text) {
    write_file("input.dat", text);
    sim_utils::out_io_buffer_reset();
    store_shared_items(run_shared_items{});
    run_input_struct in;
    EXPECT_TRUE(read_quietly(in)) << captured();
    return validate_input_dat(in);
  }

 private:
  fs::path cwd_;
  std::string saved_dir_;
  run_shared_items saved_shared_;
  quad_params_struct saved_quad_params_0_;
  double saved_tilt_ = 0;
  std::array<field_file_struct, 3> saved_field_file_{};
  bool saved_spin_ = false;
};

// The items without default, one a line (lines 2..13 after "&INPUT").
const std::string required_items =
    " NMUONS = 250\n NTURNS = 7\n TLENGTH = 1.25e-7\n TSIGMA = 2.5e-8\n PZ = 0.005\n PZSIGMA = 0.0015\n"
    " EPSX = 4e-5\n EPSY = 3e-5\n INFLECTOR_ANGLE = 0.0125\n VPARAM_MAX = 30\n DELTA_VPARAM = 10\n VPARAM_MIN = 10\n";

// Every item at a value other than its default; records and arrays given
// whole, by component and by element, names in mixed case.
const std::string every_item =
    "&input\n"
    " lat_file_name = 'lat/ring.kesp'\n" +
    required_items +
    " CREATE_NEW_DISTRIBUTION = T, NEW_FILE = 'gen.dat', MUON_FILE = 'beam in.dat'\n"
    " TDISTR = 'gauss', PZDISTR = 'flat', EPSDISTR = 'uniform'\n"
    " Twiss = 1.5, 2.5, -0.5, 0.25, 0.75, -0.125, 0.0625, 3, 4, 5, 6, 7\n"
    " TWISS_REF = 'end', INF_APERTURE = 'ellipse', INF_END_US = T, INF_END_DS = .true.\n"
    " initial_offsets = 1e-3, -2e-3, 3e-9, 4e-4, -5e-4, 6e-3\n"
    " INITIAL_OFFSETS_REF%X_MEAN = 0.01, initial_offsets_ref%y_mean = 0.02, INITIAL_OFFSETS_REF%TMEAN = 0.03\n"
    " INITIAL_OFFSETS_REF%PXMEAN = 0.04, INITIAL_OFFSETS_REF%PYMEAN = 0.05, INITIAL_OFFSETS_REF%PZMEAN = 0.06\n"
    " ENERLOSS = T, INFLECTOR_FIELD = 1.4513\n"
    " INFLECTOR_END_TARGET = 0.1 0.2 0.3 0.4 0.5 0.6\n"
    " RING_THETA = 0.5, KICKERPLATES = 604, KICKERCIRCUIT = 20150507, KICKERPULSEFILE = 'pulse_a.dat'\n"
    " KICKERFIELDTYPE = 2\n"
    " KICKER_PARAMS%KICKER_FIELD = 210, 220, 230, 240\n"
    " kicker_params%kick_width(1) = 1e-8, KICKER_PARAMS%KICK_WIDTH(2:4) = 2e-8, 3e-8, 4e-8\n"
    " KICKER_PARAMS%DTRISE = 4*5e-9, KICKER_PARAMS%DTFALL = 6e-9 7e-9 8e-9 9e-9\n"
    " KICKER_TSTART = 1e-7, 2e-7, 3e-7, 4e-7\n"
    " QUAD_PLATE = T, QUADPLATES = 604, QUADCIRCUIT = 2, QUADFIELDTYPE = 3\n"
    " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 0.1, 0.2, 0.3, 0.4\n"
    " QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX = 0.5, 0.6, 0.7, 0.8\n"
    " QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX(1) = 1, 2, 3, 4\n"
    " QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX(2)%INNER = 5, QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX(3:4)%TOP = 6, 7\n"
    " QUAD_PARAMS%LONG_QUAD_PLATE_INDEX%OUTER = 8, 9, 10, 11\n"
    " TWISS_FILE = T, LOOP = T, VPARAM_ID = 5, VPARAM_CBO_TURNS = 20, GNU_INPUT_ONLY = T\n"
    " SPIN_TRACKING_ON = F, MUON_DECAY_ON = F, INFLECTOR_WIDTH = 0.02, OPT_INCIDENT = T\n"
    " INJ_MATRIX_TRACKING = T\n"
    " FRINGE_FILE = 'fringe.dat', 0.001, 0.5, 3, 1\n"
    " INFLECTOR_FILE%NAME = 'infl.dat', INFLECTOR_FILE%GRID_SPACING = 0.002, INFLECTOR_FILE%DGDX = 0.25\n"
    " INFLECTOR_FILE%TYPE = 4, INFLECTOR_FILE%FLAG = -1\n"
    " START_TRACKING_AT_INFLECTOR_EXIT = T, RING_TWISS = 'close', SEED = 12345, MAKE_MOVIE = T\n"
    " USE_LATTICE_TWISS = T, WRITE_PHASE_SPACE_FILE = T, SAVE_ELEMENT_BY_ELEMENT_INFO = F\n"
    " RF_QUAD(1) = 1, 2, 0.1, 0.2, 0.3, 0.4, 1e-5\n"
    " RF_QUAD(2)%AMP_H = 0.5, RF_QUAD(2:4)%FREQ_V = 3, 4, 5\n"
    " RF_QUAD%T_MAX = 4*2e-5\n"
    " TIME_BIN_WIDTH = 1.5e-7, SCRAPING_ON = T, INIT_QUAD_FOCUS = 0.1, INIT_QUAD_STEER = 0.2\n"
    " QUAD_RAMP_START_TIME = 1e-6, QUAD_RAMP_END_TIME = 2e-6, B_RADIAL = 1e-5\n"
    " FIBERSCATTER0 = T, FIBERENERGYLOSS0 = T, ERROR_FIELDS = T\n"
    " AZIMUTHAL_EXP_Z = 'bz.dat', AZIMUTHAL_EXP_R = 'br.dat'\n"
    " STEERING(2) = 'STEER_A', STEERING(10) = 'STEER_B'\n"
    " KICK = 0.1, 9*0.2\n"
    " INT_BETACROSSE = T, BETACROSSE_VERBOSE = T, DELTA_B = -1e-3\n"
    "/\n";

// The values of `every_item`, checked field by field.
void expect_every_item(const run_input_struct& in, const run_shared_items& s) {
  EXPECT_EQ(in.lat_file_name, "lat/ring.kesp");
  EXPECT_EQ(in.nmuons, 250);
  EXPECT_EQ(in.nturns, 7);
  EXPECT_EQ(in.tlength, 1.25e-7);
  EXPECT_EQ(in.tsigma, 2.5e-8);
  EXPECT_EQ(in.pz, 0.005);
  EXPECT_EQ(in.pzsigma, 0.0015);
  EXPECT_EQ(in.epsx, 4e-5);
  EXPECT_EQ(in.epsy, 3e-5);
  EXPECT_EQ(in.inflector_angle, 0.0125);
  EXPECT_EQ(in.vparam_max, 30);
  EXPECT_EQ(in.delta_vparam, 10);
  EXPECT_EQ(in.vparam_min, 10);
  EXPECT_TRUE(in.create_new_distribution);
  EXPECT_EQ(in.new_file, "gen.dat");
  EXPECT_EQ(in.muon_file, "beam in.dat");
  EXPECT_EQ(in.tdistr, "gauss");
  EXPECT_EQ(in.pzdistr, "flat");
  EXPECT_EQ(in.epsdistr, "uniform");
  EXPECT_EQ(in.twiss, (twiss_input_struct{1.5, 2.5, -0.5, 0.25, 0.75, -0.125, 0.0625, 3, 4, 5, 6, 7}));
  EXPECT_EQ(in.twiss_ref, "end");
  EXPECT_EQ(in.inf_aperture, "ellipse");
  EXPECT_TRUE(in.inf_end_us);
  EXPECT_TRUE(in.inf_end_ds);
  EXPECT_EQ(in.initial_offsets, (initial_offsets_struct{1e-3, -2e-3, 3e-9, 4e-4, -5e-4, 6e-3}));
  EXPECT_EQ(in.initial_offsets_ref, (initial_offsets_struct{0.01, 0.02, 0.03, 0.04, 0.05, 0.06}));
  EXPECT_TRUE(in.enerloss);
  EXPECT_EQ(s.inflector_field, 1.4513);
  EXPECT_EQ(in.inflector_end_target, (initial_offsets_struct{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
  EXPECT_EQ(in.ring_theta, 0.5);
  EXPECT_EQ(s.kickerplates, 604);
  EXPECT_EQ(s.kickercircuit, 20150507);
  EXPECT_EQ(s.kickerpulsefile, "pulse_a.dat");
  EXPECT_EQ(s.kickerfieldtype, 2);
  EXPECT_EQ(in.kicker_params.kicker_field, (std::array<double, 5>{0, 210, 220, 230, 240}));
  EXPECT_EQ(in.kicker_params.kick_width, (std::array<double, 5>{0, 1e-8, 2e-8, 3e-8, 4e-8}));
  EXPECT_EQ(in.kicker_params.dtrise, (std::array<double, 5>{0, 5e-9, 5e-9, 5e-9, 5e-9}));
  EXPECT_EQ(in.kicker_params.dtfall, (std::array<double, 5>{0, 6e-9, 7e-9, 8e-9, 9e-9}));
  EXPECT_EQ(s.kicker_tstart, (std::array<double, 5>{0, 1e-7, 2e-7, 3e-7, 4e-7}));
  EXPECT_EQ(s.quadplates, 604);
  EXPECT_EQ(s.quadcircuit, 2);
  EXPECT_EQ(s.quadfieldtype, 3);
  const auto& qp = s.quad_params;
  EXPECT_EQ(qp.long_quad_field_index, (std::array<double, 5>{0, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(qp.short_quad_field_index, (std::array<double, 5>{0, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(qp.short_quad_plate_index[1], (quad_plate_struct{1, 2, 3, 4}));
  EXPECT_EQ(qp.short_quad_plate_index[2], (quad_plate_struct{5, 0, 0, 0}));
  EXPECT_EQ(qp.short_quad_plate_index[3], (quad_plate_struct{0, 0, 0, 6}));
  EXPECT_EQ(qp.short_quad_plate_index[4], (quad_plate_struct{0, 0, 0, 7}));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(qp.long_quad_plate_index[i], (quad_plate_struct{0, 0, 7.0 + i, 0})) << i;
  EXPECT_TRUE(in.quad_plate);
  EXPECT_TRUE(in.twiss_file);
  EXPECT_TRUE(in.loop);
  EXPECT_EQ(in.vparam_id, 5);
  EXPECT_EQ(in.vparam_cbo_turns, 20);
  EXPECT_TRUE(in.gnu_input_only);
  EXPECT_FALSE(in.spin_tracking_on);
  EXPECT_FALSE(in.muon_decay_on);
  EXPECT_EQ(s.inflector_width, 0.02);
  EXPECT_TRUE(in.opt_incident);
  EXPECT_TRUE(in.inj_matrix_tracking);
  EXPECT_EQ(in.fringe_file, (field_file_struct{"fringe.dat", 0.001, 0.5, 3, 1}));
  EXPECT_EQ(in.inflector_file, (field_file_struct{"infl.dat", 0.002, 0.25, 4, -1}));
  EXPECT_TRUE(in.start_tracking_at_inflector_exit);
  EXPECT_EQ(in.ring_twiss, "close");
  EXPECT_EQ(in.seed, 12345);
  EXPECT_TRUE(in.make_movie);
  EXPECT_TRUE(in.use_lattice_twiss);
  EXPECT_TRUE(in.write_phase_space_file);
  EXPECT_FALSE(in.save_element_by_element_info);
  EXPECT_EQ(s.rf_quad[1], (rf_quad_struct{1, 2, 0.1, 0.2, 0.3, 0.4, 2e-5}));
  EXPECT_EQ(s.rf_quad[2], (rf_quad_struct{0, 3, 0.5, 0, 0, 0, 2e-5}));
  EXPECT_EQ(s.rf_quad[3], (rf_quad_struct{0, 4, 0, 0, 0, 0, 2e-5}));
  EXPECT_EQ(s.rf_quad[4], (rf_quad_struct{0, 5, 0, 0, 0, 0, 2e-5}));
  EXPECT_EQ(in.time_bin_width, 1.5e-7);
  EXPECT_TRUE(s.scraping_on);
  EXPECT_EQ(s.init_quad_focus, 0.1);
  EXPECT_EQ(s.init_quad_steer, 0.2);
  EXPECT_EQ(s.quad_ramp_start_time, 1e-6);
  EXPECT_EQ(s.quad_ramp_end_time, 2e-6);
  EXPECT_EQ(s.b_radial, 1e-5);
  EXPECT_TRUE(in.fiberscatter0);
  EXPECT_TRUE(in.fiberenergyloss0);
  EXPECT_TRUE(in.error_fields);
  EXPECT_EQ(in.azimuthal_exp_z, "bz.dat");
  EXPECT_EQ(in.azimuthal_exp_r, "br.dat");
  const std::array<std::string, n_steering + 1> steering{"", "", "STEER_A", "", "", "", "", "", "", "", "STEER_B"};
  EXPECT_EQ(in.steering, steering);
  EXPECT_EQ(in.kick, (std::array<double, n_steering + 1>{0, 0.1, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}));
  EXPECT_TRUE(in.int_betacrosse);
  EXPECT_TRUE(in.betacrosse_verbose);
  EXPECT_EQ(in.delta_b, -1e-3);
}

TEST_F(RunConfig, EveryItemReachesItsVariableAndTheEchoReadsBackTheSame) {
  write_file("input.dat", every_item);
  run_input_struct in;
  ASSERT_TRUE(read_quietly(in)) << captured();
  {
    SCOPED_TRACE("input.dat");
    expect_every_item(in, current_shared_items());
  }
  ASSERT_TRUE(write_input_data(in));
  ASSERT_TRUE(fs::exists("run/input_data.dat"));

  // Back through the echo, with the shared settings disturbed in between.
  store_shared_items(run_shared_items{});
  run_input_struct back;
  ASSERT_TRUE(read_quietly(back, "run/input_data.dat")) << captured();
  SCOPED_TRACE("input_data.dat");
  expect_every_item(back, current_shared_items());
}

TEST_F(RunConfig, OnlyTheItemsWithoutDefaultLeaveEveryOtherAtItsDefault) {
  write_file("input.dat", "&INPUT\n" + required_items + "/\n");
  kesp::kesp_com.spin_tracking_on = false;
  run_input_struct in;
  in.kick[3] = 5;  // a value of the caller's record is not a default
  in.kicker_params.dtrise[2] = 7;
  ASSERT_TRUE(read_quietly(in)) << captured();
  const run_shared_items s = current_shared_items();
  EXPECT_EQ(in.seed, 1);
  EXPECT_EQ(in.vparam_cbo_turns, 10);
  EXPECT_TRUE(in.spin_tracking_on);
  EXPECT_TRUE(in.muon_decay_on);
  EXPECT_TRUE(in.save_element_by_element_info);
  EXPECT_FALSE(in.loop);
  EXPECT_EQ(in.kicker_params.dtrise[2], 0);  // given its run-time default
  EXPECT_EQ(in.kick[3], 5);
  EXPECT_EQ(s.kickerplates, 1);
  EXPECT_EQ(s.quadplates, 317);
  EXPECT_EQ(s.inflector_width, 0.008999999612569809);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(s.quad_params.long_quad_field_index[i], -99);
    EXPECT_EQ(s.quad_params.short_quad_field_index[i], -99);
    EXPECT_EQ(s.quad_params.long_quad_plate_index[i], quad_plate_struct{});
  }
  EXPECT_FALSE(s.scraping_on);
  EXPECT_EQ(in.azimuthal_exp_r, "");
}

TEST_F(RunConfig, BadConfigurationsNameFileLineAndItemAndFail) {
  struct row {
    const char* what;
    std::string text;  // empty: no file
    std::string message;
  };
  const std::vector<row> rows = {
      {"unknown item", "&INPUT\n" + required_items + " NO_SUCH_ITEM = 3\n/\n",
       "input.dat, line 14: NO_SUCH_ITEM: unknown item in group &INPUT"},
      {"text for an integer", "&INPUT\n NTURNS = 'ten'\n" + required_items + "/\n",
       "input.dat, line 2: NTURNS: bad integer \"'ten'\""},
      {"index out of range", "&INPUT\n" + required_items + " rf_quad(5)%amp_h = 1\n/\n",
       "input.dat, line 14: RF_QUAD(5)%AMP_H: index out of bounds (1:4)"},
      {"unknown component", "&INPUT\n twiss%beta = 1\n/\n", "input.dat, line 2: TWISS%BETA: unknown member \"BETA\""},
      {"missing item without default",
       "&INPUT\n NMUONS = 1\n NTURNS = 1\n TSIGMA = 0\n PZ = 0\n PZSIGMA = 0\n EPSX = 0\n EPSY = 0\n"
       " INFLECTOR_ANGLE = 0\n VPARAM_MAX = 0\n DELTA_VPARAM = 1\n VPARAM_MIN = 0\n/\n",
       "input.dat, line 13: TLENGTH: missing (the item has no default)"},
      {"item without value", "&INPUT\n NMUONS =\n" + required_items.substr(required_items.find('\n') + 1) + "/\n",
       "input.dat, line 2: NMUONS: no value given (the item has no default)"},
      {"no group", "NMUONS = 1\n", "input.dat: group &INPUT not found"},
      {"no file", "", "input.dat: the run configuration file does not exist"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove("input.dat");
    if (!r.text.empty()) write_file("input.dat", r.text);
    sim_utils::out_io_buffer_reset();
    run_input_struct in;
    EXPECT_FALSE(read_quietly(in));
    EXPECT_NE(captured().find(r.message), std::string::npos) << captured();
  }
}

// Text after the group's closing "/" is never read: a second group or items
// written there are warned of, naming the file and the line, and the run
// takes the first group's values. A comment or blank lines there say nothing.
TEST_F(RunConfig, TextAfterTheGroupIsWarnedOfWithItsLine) {
  struct row {
    const char* what;
    std::string after;    // the text from the closing "/" on
    std::string warning;  // "": none
  };
  const std::string head = "&INPUT\n" + required_items;  // the "/" on line 14
  const std::vector<row> rows = {
      {"a second group", "/\n\n&INPUT NTURNS = 9 /\n",
       "input.dat, line 16: a second group &INPUT is not read: the first group's values are in force"},
      {"items after the slash", "/ NTURNS = 9\n",
       "input.dat, line 14: text after the end of the group &INPUT (its \"/\" on line 14) is not read: NTURNS = 9"},
      {"items on a later line", "/\n NTURNS = 9\n",
       "input.dat, line 15: text after the end of the group &INPUT (its \"/\" on line 14) is not read: NTURNS = 9"},
      {"a comment", "/ ! the end\n! notes\n\n", ""},
      {"nothing", "/\n", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    write_file("input.dat", head + r.after);
    sim_utils::out_io_buffer_reset();
    run_input_struct in;
    EXPECT_TRUE(read_quietly(in)) << captured();
    EXPECT_EQ(in.nturns, 7) << captured();
    if (r.warning.empty()) {
      EXPECT_EQ(captured().find("WARNING"), std::string::npos) << captured();
    } else {
      EXPECT_NE(captured().find(r.warning), std::string::npos) << captured();
    }
  }
}

TEST_F(RunConfig, BadConfigurationEndsTheRunWithFailureStatus) {
  write_file("input.dat", "&INPUT\n NMUONS = 1\n/\n");
  sim_utils::global_com.stop_on_error = true;
  EXPECT_EXIT(
      {
        run_input_struct in;
        read_input_dat(in);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "");
}

// Lines of every length, a comment of 172 characters among them, trailing
// blanks, tabs and carriage returns: the copy holds the same bytes, with or
// without a line end after the last line.
TEST_F(RunConfig, CopyHoldsEveryLineWholeByteForByte) {
  const std::string comment = "! " + std::string(155, 'c') + " end of comment";
  const std::string lines = "&INPUT\n\n x" + std::string(118, ' ') + "\n" + std::string(120, 'y') + "\n" +
                      std::string(121, 'z') + "\n" + comment + "\n\ttabbed = 1\t\n dos = 2\r\n" +
                      std::string(300, 'w') + "\n/";
  ASSERT_EQ(comment.size(), 172u);
  for (const std::string& text : {lines + "\n", lines, std::string("\n"), std::string()}) {
    write_file("input.dat", text);
    fs::remove("run/input.dat");
    ASSERT_TRUE(copy_input_dat());
    std::ifstream copy("run/input.dat", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, text);
  }

  // Gone before its copy: an empty copy would pass for the run's configuration.
  fs::remove("input.dat");
  fs::remove("run/input.dat");
  EXPECT_FALSE(copy_input_dat());
  EXPECT_NE(captured().find("cannot copy \"input.dat\": does not exist"), std::string::npos) << captured();
  EXPECT_FALSE(fs::exists("run/input.dat"));
}

// After the read, a FIFO that no one writes under the configuration's name:
// its copy and the lines of its items are never waited on, and the copy is
// refused. Put there between the look and the open, the file looked at is
// the one copied. In a child whose alarm ends a wait.
TEST_F(RunConfig, AFifoUnderTheConfigurationsNameIsNeverWaitedOn) {
  const std::string text = "&INPUT\n" + required_items + "/\n";
  write_file("input.dat", text);
  run_input_struct in;
  ASSERT_TRUE(read_quietly(in)) << captured();
  EXPECT_EXIT(
      {
        ::alarm(10);
        bool swapped = false;
        record_io::set_between_look_and_open([&](const std::string& name) {
          if (swapped || name != "input.dat") return;
          fs::remove("input.dat");
          if (::mkfifo("input.dat", 0600) != 0) std::_Exit(3);
          swapped = true;
        });
        const bool copied_swapped = copy_input_dat();
        record_io::set_between_look_and_open({});
        std::ifstream copy("run/input.dat", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
        if (!swapped || !copied_swapped || bytes != text) std::_Exit(4);
        fs::remove("run/input.dat");
        const bool copied_fifo = copy_input_dat();
        const std::string where = input_item_where("NMUONS");
        std::cerr << (copied_fifo ? "copied" : "refused") << " " << where << " " << captured();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "refused input.dat: NMUONS: (.|\n)*cannot copy \"input.dat\": not a regular file \\(a FIFO\\)");
}

TEST_F(RunConfig, CopyNeverOverwritesTheConfigurationItself) {
  directory = "";
  write_file("input.dat", "&INPUT /\n");
  ASSERT_TRUE(copy_input_dat());
  std::ifstream f("input.dat");
  std::string l;
  std::getline(f, l);
  EXPECT_EQ(l, "&INPUT /");

  // A link in the run directory that leads back to it: refused, the file whole.
  directory = "run";
  fs::remove("run/input.dat");
  fs::create_symlink(fs::absolute("input.dat"), "run/input.dat");
  EXPECT_FALSE(copy_input_dat());
  EXPECT_NE(captured().find("cannot copy \"input.dat\": run/input.dat is the configuration itself"), std::string::npos)
      << captured();
  std::ifstream g("input.dat");
  std::getline(g, l);
  EXPECT_EQ(l, "&INPUT /");
}

TEST_F(RunConfig, CopiesKeptAfterTheReadAndTheAmplitudesShownZero) {
  write_file("input.dat", "&INPUT\n" + required_items +
                              " RF_QUAD(2)%AMP_H = 0.5, RF_QUAD(4)%AMP_V = -0.25, QUAD_PLATE = T\n"
                              " KICKER_PARAMS%KICKER_FIELD(3) = 180\n QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(2) = 0.14\n"
                              " FRINGE_FILE%NAME = 'f.dat', INFLECTOR_FILE%TYPE = 2\n/\n");
  run_struct run;
  kesp::kesp_com.spin_tracking_on = false;
  ASSERT_TRUE(read_quietly(run.in)) << captured();
  keep_configuration_copies(run);
  EXPECT_EQ(run.rf_quad_0.amp_h[2], 0.5);
  EXPECT_EQ(run.rf_quad_0.amp_v[4], -0.25);
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(rf_quad[k].amp_h == 0 && rf_quad[k].amp_v == 0) << k;
  EXPECT_EQ(run.kicker_params_0.kicker_field[3], 180);
  EXPECT_EQ(quad_params_0.long_quad_field_index[2], 0.14);
  EXPECT_EQ(quad_params_0.long_quad_field_index[1], -99);
  EXPECT_EQ(tilt, 0.0125);
  EXPECT_TRUE(kesp::kesp_com.spin_tracking_on);
  EXPECT_EQ(field_file[1].name, "f.dat");
  EXPECT_EQ(field_file[2].type, 2);

  // The driver sets QUAD_PLATE false before the echo; the echo shows the
  // amplitudes as they stand then (0).
  run.in.quad_plate = false;
  ASSERT_TRUE(write_input_data(run.in));
  run_input_struct back;
  ASSERT_TRUE(read_quietly(back, "run/input_data.dat"));
  EXPECT_FALSE(back.quad_plate);
  EXPECT_EQ(rf_quad[2].amp_h, 0);
}

// "input.dat" has no line limit: an item after any run of blanks is read.
TEST_F(RunConfig, ALongLineIsReadWhole) {
  for (const std::size_t length : {1030, 1500, 5000}) {
    const std::string head = " NTURNS = 7,";
    const std::string item = "NMUONS = 3";
    write_file("input.dat", "&INPUT\n" + required_items + head + std::string(length - head.size() - item.size(), ' ') +
                                item + "\n/\n");
    run_input_struct in;
    ASSERT_TRUE(read_quietly(in)) << length << captured();
    EXPECT_EQ(in.nmuons, 3) << length;
  }
}

TEST_F(RunConfig, SpinTrackingSwitchIsOnlyEverSetOn) {
  write_file("input.dat", "&INPUT\n" + required_items + " SPIN_TRACKING_ON = F /\n");
  run_struct run;
  ASSERT_TRUE(read_quietly(run.in));
  kesp::kesp_com.spin_tracking_on = true;
  keep_configuration_copies(run);
  EXPECT_TRUE(kesp::kesp_com.spin_tracking_on);
  kesp::kesp_com.spin_tracking_on = false;
  keep_configuration_copies(run);
  EXPECT_FALSE(kesp::kesp_com.spin_tracking_on);
}

TEST_F(RunConfig, StandardOutputEchoesTheGroupAsReadAndTheStatus) {
  write_file("input.dat", "&INPUT\n" + required_items + " QUAD_PLATE = T, KICKERPULSEFILE = 'p.dat' /\n");
  run_input_struct in;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(read_input_dat(in));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("&INPUT\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n QUAD_PLATE = T\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n KICKERPULSEFILE = 'p.dat'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n/\n ios=           0\n"), std::string::npos) << out;
}

TEST(RunConfigDefaults, FieldErrorFileNamesOnlyWithFieldErrors) {
  struct row {
    bool error_fields;
    const char* z;
    const char* r;
    const char* want_z;
    const char* want_r;
  };
  const row rows[] = {
      {true, "", "", "BzFourier20170628_LogID983.dat", "BrFourier2016.dat"},
      {true, "mine_z.dat", "", "mine_z.dat", "BrFourier2016.dat"},
      {true, "  ", "mine_r.dat", "BzFourier20170628_LogID983.dat", "mine_r.dat"},
      {false, "", "", "", ""},
  };
  for (const auto& r : rows) {
    run_input_struct in;
    in.error_fields = r.error_fields;
    in.azimuthal_exp_z = r.z;
    in.azimuthal_exp_r = r.r;
    apply_field_error_file_defaults(in);
    EXPECT_EQ(in.azimuthal_exp_z, r.want_z);
    EXPECT_EQ(in.azimuthal_exp_r, r.want_r);
  }
}

// Values the program gives a meaning pass the check after the read: zero
// kicks, offsets and spreads, BETAX 0 (the lattice's Twiss functions), time
// bins off, no turns, the known distribution names in their accepted forms.
TEST_F(RunConfig, ValuesWithAMeaningPassTheCheck) {
  const std::string base = "&INPUT\n" + required_items + " TWISS_REF = 'end'\n";
  const std::vector<std::string> accepted = {
      "",
      " KICKER_PARAMS%KICKER_FIELD = 4*0, KICK = 10*0, KICKER_PARAMS%KICK_WIDTH = 4*0\n",
      " INITIAL_OFFSETS = 6*0, INITIAL_OFFSETS_REF = 6*0, INFLECTOR_END_TARGET = 6*0\n",
      " INITIAL_OFFSETS = -0.05, 0.01, 1e-8, -2e-3, 1e-3, -0.01\n",
      " TWISS%BETAX = 0, TWISS%BETAY = 0\n",
      " TWISS = 7.6, 19.2, -1.5, 0.5, 8.2, 0.1, 0, 0, 0, 0, 0, 0, MUON_FILE = 'muons.dat'\n",
      " TIME_BIN_WIDTH = -1\n",
      " TIME_BIN_WIDTH = 5e-9, NTURNS = 1000\n",
      " NTURNS = 0\n",
      " EPSDISTR = 'none', EPSX = 0, EPSY = 0, PZDISTR = 'flat', PZ = 0, PZSIGMA = 0\n"
      " TDISTR = 'flat', TLENGTH = 0, TSIGMA = 0\n",
      " TDISTR = 'k604-p10'\n",
      " TDISTR = 'K604-P3'\n",
      " TDISTR = 'K604', TSIGMA = 0\n",
      " TDISTR = 'K317'\n",
      " TDISTR = 'GAUS', TLENGTH = 0, TSIGMA = 0\n",
      " CREATE_NEW_DISTRIBUTION = T, EPSDISTR = 'gaus', PZDISTR = 'Gaus', PZ = 0, PZSIGMA = 0\n",
      " CREATE_NEW_DISTRIBUTION = T, EPSDISTR = 'flat', PZDISTR = 'GAUS', PZ = 0.0015, PZSIGMA = 0.0015\n",
      " CREATE_NEW_DISTRIBUTION = T, EPSDISTR = 'round', EPSX = 0.045, EPSY = 0, TWISS_REF = 'use_as_is'\n",
      " CREATE_NEW_DISTRIBUTION = F, EPSX = 0.5\n",
      " RING_TWISS = 'closed orbit'\n",
      " RING_TWISS = 'none'\n",
      // Any text: only one containing "close" has a meaning.
      " RING_TWISS = 'CLOSE'\n",
      " RING_TWISS = 'start'\n",
      // Only whether it is 0 matters.
      " RING_THETA = 360\n",
      " RING_THETA = -1e5\n",
      " NMUONS = 1, TWISS_REF = ''\n",
      // An empty ensemble: every routine does nothing.
      " NMUONS = 0\n",
      " LOOP = T, VPARAM_ID = 5\n",
      // No parameter of the table: the unchanged pass repeats.
      " LOOP = T, VPARAM_ID = 20\n",
      " LOOP = T, VPARAM_ID = 25\n",
      " LOOP = T, VPARAM_ID = -3\n",
      // A negative beta is taken by its size.
      " TWISS%BETAX = -7.6, TWISS%BETAY = -19.2\n",
      " TWISS%BETAX = 1e-6, TWISS%BETAY = -1e6\n",
      // Above 100 in size a quadrupole "field index" is the plate voltage in V:
      // the storage ring's own -19048 V.
      " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-19048\n",
      " QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX = 100.5, -24000, 1e6, -1e6\n",
      // Grid spacings of 1/n cm, and 0 (not given).
      " FRINGE_FILE%GRID_SPACING = 1, INFLECTOR_FILE%GRID_SPACING = 0.5\n",
      " FRINGE_FILE%GRID_SPACING = 0.1, INFLECTOR_FILE%GRID_SPACING = 0.25\n",
      " FRINGE_FILE%GRID_SPACING = 0.3333333333333333, INFLECTOR_FILE%GRID_SPACING = 0.2\n",
      " FRINGE_FILE%GRID_SPACING = 0, INFLECTOR_FILE%GRID_SPACING = 1e-6\n",
      " INFLECTOR_FIELD = 1.451299136, INFLECTOR_FILE%DGDX = -10\n",
      " VPARAM_MIN = 1, VPARAM_MAX = 0\n",
      " DELTA_B = -0.5, INFLECTOR_ANGLE = -0.01, KICKER_TSTART = 4*-1e-7, B_RADIAL = -1e-4\n",
      " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-99\n",
  };
  for (const std::string& extra : accepted) {
    write_file("input.dat", base + extra + "/\n");
    sim_utils::out_io_buffer_reset();
    run_input_struct in;
    ASSERT_TRUE(read_quietly(in)) << extra << captured();
    EXPECT_TRUE(validate_input_dat(in)) << extra << captured();
  }
}

// A value the program cannot compute with is refused naming the line that
// gives it; the bounds of plausibility themselves pass.
TEST_F(RunConfig, EveryRealItemOutsideItsRangeIsRefused) {
  const std::string base = "&INPUT\n" + required_items + " TWISS_REF = 'end'\n";  // lines 1..14
  struct row {
    std::string given;    // on line 15
    std::string message;  // after "input.dat, line 15: "
  };
  const std::vector<row> rows = {
      {"INFLECTOR_ANGLE = 1", "INFLECTOR_ANGLE: 1.000E+00: an inflector tilt lies within (-1, 1) rad"},
      {"TWISS%BETAX = 7, TWISS%BETAY = 19, TWISS%ALPHAX = 1e300",
       "TWISS%ALPHAX: 1.000E+300: the Twiss gamma (1 + ALPHAX^2) / |BETAX| is beyond the largest"},
      {"TWISS%BETAX = 7, TWISS%BETAY = 0", "TWISS%BETAY: 0: with TWISS%BETAX given, the vertical beta cannot be 0"},
      {"NMUONS = -1", "NMUONS: -1: the number of muons cannot be negative"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    write_file("input.dat", base + " " + r.given + "\n/\n");
    sim_utils::out_io_buffer_reset();
    store_shared_items(run_shared_items{});  // a fresh program's settings
    run_input_struct in;
    ASSERT_TRUE(read_quietly(in)) << captured();
    EXPECT_FALSE(validate_input_dat(in));
    EXPECT_NE(captured().find("input.dat, line 15: " + r.message), std::string::npos) << captured();
  }
  // The bounds themselves, and the markers of values not given.
  const std::vector<std::string> accepted = {
      " INITIAL_OFFSETS%TMEAN = -0.999, INITIAL_OFFSETS%PZMEAN = 0.999\n",
      " TWISS = 7, 19, 1e3, -1e3, 1e3, -1e3, -1e3, 1e3, 1e3, -1e3, 1e6, 0, MUON_FILE = 'muons.dat'\n",
      " INFLECTOR_ANGLE = -0.999, INFLECTOR_FIELD = -10, RING_THETA = 6.28, INFLECTOR_WIDTH = 1\n",
      " KICKER_PARAMS = 4*10, 4*1, 4*1, 4*1, KICKER_TSTART = -1, 1, -1, 1\n",
      " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = -99, 10, -10, 0.141, QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX = 4*-1000\n",
      " QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX(1) = 10, -10, 0, 0.1\n",
      " RF_QUAD(1) = 1e3, -1e3, 10, -10, 1e3, -1e3, 1\n",
      " FRINGE_FILE = 'none', 1, -10, 1, 0, TIME_BIN_WIDTH = 1\n",
      " INIT_QUAD_FOCUS = 10, INIT_QUAD_STEER = -10, QUAD_RAMP_START_TIME = -1, QUAD_RAMP_END_TIME = 1\n",
      " B_RADIAL = 10, KICK = 5*1, 5*-1, DELTA_B = 1, PZSIGMA = 1, PZ = 1\n",
  };
  for (const std::string& extra : accepted) {
    write_file("input.dat", base + extra + "/\n");
    sim_utils::out_io_buffer_reset();
    store_shared_items(run_shared_items{});
    run_input_struct in;
    ASSERT_TRUE(read_quietly(in)) << extra << captured();
    EXPECT_TRUE(validate_input_dat(in)) << extra << captured();
  }
}

// A bound of plausibility alone is a warning naming file, line and item; the
// check passes. What the program compares with a muon's time alone (T_MAX)
// and a grid that is never read are not even warned of.
TEST_F(RunConfig, PlausibilityBoundsWarnAndTheConfigurationRuns) {
  const std::string base = "&INPUT\n" + required_items + " TWISS_REF = 'end'\n";  // lines 1..14
  struct row {
    std::string given;    // on line 15
    std::string warning;  // after "input.dat, line 15: "; empty: no message at all
  };
  const std::string beyond = "a time beyond 1 s in size, longer than any muon lives";
  const std::vector<row> rows = {
      {"KICKER_TSTART(3) = -2", "KICKER_TSTART(3): -2.000E+00: " + beyond},
      {"KICKER_PARAMS%DTFALL(4) = 2", "KICKER_PARAMS%DTFALL(4): 2.000E+00: " + beyond},
      {"KICKER_PARAMS%KICK_WIDTH(1) = 5", "KICKER_PARAMS%KICK_WIDTH(1): 5.000E+00: " + beyond},
      {"TIME_BIN_WIDTH = 2", "TIME_BIN_WIDTH: 2.000E+00: " + beyond},
      // A pulse longer than a second (TMEAN, also the start z, keeps its range).
      {"TLENGTH = 2, TSIGMA = 0.5", "TLENGTH: 2.000E+00: " + beyond},
      {"TSIGMA = 1.5", "TSIGMA: 1.500E+00: " + beyond},
      {"QUAD_RAMP_START_TIME = -3", "QUAD_RAMP_START_TIME: -3.000E+00: " + beyond},
      {"QUAD_RAMP_END_TIME = 3", "QUAD_RAMP_END_TIME: 3.000E+00: " + beyond},
      // trunc(1/0.333) = 3 points a cm, 1/3 cm apart: 1/(3 x 0.333) = 1.001.
      {"FRINGE_FILE%NAME = 'fringe.dat', FRINGE_FILE%GRID_SPACING = 0.333",
       "FRINGE_FILE%GRID_SPACING: 3.330E-01: the grid points lie 1/3 cm apart, while the derivatives divide by the "
       "spacing: they are off by 1.001E-01 %"},
      {"INFLECTOR_FILE%NAME = 'infl.dat', INFLECTOR_FILE%GRID_SPACING = 0.3",
       "INFLECTOR_FILE%GRID_SPACING: 3.000E-01: the grid points lie 1/3 cm apart, while the derivatives divide by the "
       "spacing: they are off by 1.111E+01 %"},
      {"INITIAL_OFFSETS%TMEAN = 1e200", "INITIAL_OFFSETS%TMEAN: 1.000E+200: a start time (and z) lies within (-1, 1) s"},
      {"INFLECTOR_END_TARGET%TMEAN = -1", "INFLECTOR_END_TARGET%TMEAN: -1.000E+00: a start time"},
      {"INITIAL_OFFSETS%PZMEAN = 1", "INITIAL_OFFSETS%PZMEAN: 1.000E+00: a momentum offset lies within (-1, 1)"},
      {"TWISS%ALPHAX = 2e3", "TWISS%ALPHAX: 2.000E+03: an alpha lies in [-1E+03, 1E+03]"},
      {"TWISS%ALPHAY = -1001", "TWISS%ALPHAY: -1.001E+03: an alpha lies in"},
      {"TWISS%ETAX = 1e5", "TWISS%ETAX: 1.000E+05: a dispersion lies in [-1E+03, 1E+03] m"},
      {"TWISS%ETAPY = 2e3", "TWISS%ETAPY: 2.000E+03: a dispersion slope lies in"},
      {"TWISS%PHIX = 1e20", "TWISS%PHIX: 1.000E+20: a phase advance lies in"},
      {"TWISS%GAMMAY = -1", "TWISS%GAMMAY: -1.000E+00: a gamma lies in [0, 1E+06] 1/m"},
      {"INFLECTOR_FIELD = 1e300",
       "INFLECTOR_FIELD: 1.000E+300: the scale of the inflector's grid field lies in [-10, 10] (the grid's "
       "field_scale is minus it"},
      {"INFLECTOR_WIDTH = 2", "INFLECTOR_WIDTH: 2.000E+00: a half-width lies in (0, 1] m"},
      {"KICKER_PARAMS%KICKER_FIELD(2) = -11", "KICKER_PARAMS%KICKER_FIELD(2): -1.100E+01: a peak field lies in"},
      {"QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX(1) = 1e300",
       "QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX(1): 1.000E+300: a field index lies in [-10, 10]; above 100 in size it is "
       "the plate voltage in V, at most 1E+06 V; -99: not given"},
      {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(4) = -100", "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(4): -1.000E+02: a field index"},
      {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(2) = 10.5", "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(2): 1.050E+01: a field index"},
      {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1) = -1.5e6", "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1): -1.500E+06: a field"},
      {"QUAD_PARAMS%LONG_QUAD_PLATE_INDEX(2)%TOP = 20",
       "QUAD_PARAMS%LONG_QUAD_PLATE_INDEX(2)%TOP: 2.000E+01: a plate index lies in [-10, 10]"},
      {"RF_QUAD(3)%FREQ_V = 1e4", "RF_QUAD(3)%FREQ_V: 1.000E+04: a frequency lies in"},
      {"RF_QUAD(1)%AMP_H = 11", "RF_QUAD(1)%AMP_H: 1.100E+01: a relative amplitude lies in [-10, 10]"},
      {"RF_QUAD(2)%PHI_V = -1e4", "RF_QUAD(2)%PHI_V: -1.000E+04: a phase lies in"},
      {"INFLECTOR_FILE%DGDX = 11", "INFLECTOR_FILE%DGDX: 1.100E+01: a field gradient lies in [-10, 10] T/cm"},
      {"TWISS%BETAX = 1e-20, TWISS%BETAY = 1, MUON_FILE = 'muons.dat'",
       "TWISS%BETAX: 1.000E-20: a beta lies in [1E-06, 1E+06] m in size (a negative one is taken by its size), or is "
       "0 (from the lattice)"},
      {"TWISS%BETAY = -9e-7", "TWISS%BETAY: -9.000E-07: a beta lies in [1E-06, 1E+06] m in size"},
      {"TWISS%BETAY = 2e6", "TWISS%BETAY: 2.000E+06: a beta lies in"},
      {"INIT_QUAD_STEER = -20", "INIT_QUAD_STEER: -2.000E+01: a relative offset lies in [-10, 10]"},
      {"B_RADIAL = 1e300", "B_RADIAL: 1.000E+300: a radial field lies in [-10, 10] T"},
      {"KICK(9) = 2", "KICK(9): 2.000E+00: a steering kick lies in [-1, 1] rad"},
      {"DELTA_B = 1.5", "DELTA_B: 1.500E+00: a relative field change lies in (-1, 1]"},
      // The digits that tell a value from the bound it passes.
      {"TWISS%ETAX = 1000.5", "TWISS%ETAX: 1.0005E+03: a dispersion lies in [-1E+03, 1E+03] m"},
      {"KICKER_PARAMS%KICKER_FIELD(2) = 10.000000000000002",
       "KICKER_PARAMS%KICKER_FIELD(2): 1.0000000000000002E+01: a peak field lies in [-10, 10] T"},
      {"B_RADIAL = -1.0000001e300", "B_RADIAL: -1.0000001E+300: a radial field lies in [-10, 10] T"},
      {"PZSIGMA = 2", "PZSIGMA: 2.000E+00: an rms momentum spread is at most 1"},
      // A grid that is never read takes no spacing; one that places no points
      // is refused where the lattice looks a grid up.
      {"FRINGE_FILE%NAME = 'f.dat', FRINGE_FILE%GRID_SPACING = -1e-3", ""},
      {"INFLECTOR_FILE%NAME = 'i.dat', INFLECTOR_FILE%GRID_SPACING = 4e-10", ""},
      {"FRINGE_FILE%NAME = 'f.dat', FRINGE_FILE%GRID_SPACING = 2", ""},
      {"FRINGE_FILE%NAME = 'none', FRINGE_FILE%GRID_SPACING = 2", ""},
      {"INFLECTOR_FILE%GRID_SPACING = -1e-3", ""},
      {"RF_QUAD(2)%T_MAX = 2", ""},
      {"RF_QUAD(2)%T_MAX = 1e9", ""},
      {"RF_QUAD(4)%T_MAX = -1e300", ""},
      {"FRINGE_FILE%NAME = 'none', FRINGE_FILE%GRID_SPACING = 0.333", ""},
      {"FRINGE_FILE%GRID_SPACING = 0.333", ""},  // no file named
      {"INFLECTOR_FILE = 'infl.dat', 0.333, 0, 4, 0", ""},  // the uniform model reads no grid
      {"FRINGE_FILE%NAME = 'f.dat', FRINGE_FILE%GRID_SPACING = 0.3333333333333333", ""},
      {"FRINGE_FILE%NAME = 'f.dat', FRINGE_FILE%GRID_SPACING = 1e-7", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    EXPECT_TRUE(validated(base + " " + r.given + "\n/\n")) << captured();
    if (r.warning.empty()) {
      EXPECT_TRUE(lines().empty()) << captured();
    } else {
      EXPECT_NE(captured().find("[WARNING] validate_input_dat:\n    input.dat, line 15: " + r.warning), std::string::npos)
          << captured();
    }
  }
}

// A generated ensemble matched to the Twiss functions: a Gaussian cut is
// refused only when a value would need so many draws that the redraw's cap
// (10^7) could be reached by chance (fewer than 40 expected successes within
// it), and an emittance only when its moments (of order eps^2) underflow.
TEST_F(RunConfig, GeneratedEnsemblesAreRefusedOnlyWhereTheyCannotBeMade) {
  const std::string base =
      "&INPUT\n" + required_items + " TWISS_REF = 'end', CREATE_NEW_DISTRIBUTION = T, EPSDISTR = 'gaus'\n";
  struct row {
    std::string given;    // on line 15
    std::string message;  // after "input.dat, line 15: "; empty: accepted
  };
  // erf(c / sqrt(2)) of the cut c in units of sigma; kept x 10^7 >= 40.
  const std::vector<row> rows = {
      {"PZDISTR = 'gaus', PZ = 1e-5, PZSIGMA = 0.01", ""},  // keeps 7.979E-04: 1253 draws a value
      {"PZDISTR = 'gaus', PZ = 6e-6, PZSIGMA = 1", ""},     // keeps 4.787E-06: 47.9 in the cap
      {"PZDISTR = 'gaus', PZ = 4e-6, PZSIGMA = 1",          // keeps 3.192E-06: 31.9 in the cap
       "PZSIGMA: 1.000E+00: a Gaussian of this rms cut at PZ = 4.000E-06 keeps 3.192E-06 of its draws, so a value "
       "takes about 3.133E+05 draws, more than the redraw allows (2.500E+05 on average, 10000000 at most)"},
      {"TDISTR = 'GAUS', TLENGTH = 2e-12, TSIGMA = 1e-6", "TSIGMA: 1.000E-06: a Gaussian of this rms cut at "
                                                           "TLENGTH/2 = 1.000E-12 keeps 7.979E-07 of its draws"},
      // The measured emittance comes from moments of order eps^2: kept to
      // 1/1024 while eps^2 >= 1024 x 4.94e-324, eps >= 7.11e-161.
      {"EPSX = 1e-300",
       "EPSX: 1.000E-300: the ensemble is matched to the Twiss functions by the emittance measured from its moments, "
       "of order EPSX^2, which would lie below 1.024E+03 times the smallest number (4.941E-324): at least 7.113E-161"},
      {"EPSY = 1e-200", "EPSY: 1.000E-200: the ensemble is matched"},
      {"EPSY = 7e-161", "EPSY: 7.000E-161: the ensemble is matched"},
      {"EPSX = 1e-150, EPSY = 1e-160", ""},
      {"EPSX = 1e-300, TWISS_REF = 'use_as_is'", ""},
      // Dispersion 8 m, flat PZ of 0.005: x moments 64 x 0.005^2 / 12 =
      // 1.333E-04, rounded to 2.96E-20; 1024 times that is 3.032E-17, which
      // EPSX x BETAX must reach: EPSX >= 3.989E-18.
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, TWISS%ETAX = 8, EPSX = 1e-30",
       "EPSX: 1.000E-30: the ensemble is matched to TWISS%ETAX = 8.000E+00, whose share 1.333E-04 of the second "
       "moments hides its betatron share EPSX x BETAX = 7.600E-30 in rounding when the emittance is measured: at "
       "least 3.989E-18 is measured"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, TWISS%ETAX = 8, EPSX = 1e-17", ""},
      // Of the items a refusal shares, the one set off its plausible range is
      // named: a beta of 1e-30 m, a dispersion of 1e30 m, an emittance of
      // 1e3 m rad (rms angle sqrt(1e3 / 7.6) = 11.47 rad); a beta of 1e-5 m
      // (gamma 1e5 /m, angle 2 rad) beside a plausible emittance names the beta.
      {"TWISS%BETAX = 1e-30, TWISS%BETAY = 19.2, TWISS%ETAX = 8",
       "TWISS%BETAX: 1.000E-30: the ensemble is matched to TWISS%ETAX = 8.000E+00, whose share 1.333E-04 of the second "
       "moments hides its betatron share EPSX x BETAX = 4.000E-35 in rounding when the emittance is measured: EPSX of "
       "at least "},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, TWISS%ETAX = 1e30",
       "TWISS%ETAX: 1.000E+30: the ensemble is matched to it, whose share 2.083E+54 of the second moments hides its "
       "betatron share EPSX x BETAX = 3.040E-04 in rounding"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, EPSX = 1e3",
       "EPSX: 1.000E+03: an ensemble of it matched to TWISS has the rms angle sqrt(EPSX the Twiss gamma (1 + ALPHAX^2) "
       "/ |BETAX|) = 1.147E+01 rad"},
      {"TWISS%BETAX = 1e-5, TWISS%BETAY = 19.2",
       "TWISS%BETAX: 1.000E-05: the ensemble matched to it has the rms angle sqrt(EPSX the Twiss gamma (1 + ALPHAX^2) "
       "/ |BETAX|) = 2.000E+00 rad"},
      // A dispersion whose share of the moments, eta^2 <pz^2> = eta^2 x 0.005^2 / 12,
      // is beyond the largest number; one of 1e5 m is far off but measured.
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, TWISS%ETAX = 1e155",
       "TWISS%ETAX: 1.000E+155: the ensemble is matched to it, and its share TWISS%ETAX^2 <pz^2> of the second "
       "moments is beyond the largest number"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, TWISS%ETAPY = -1e300", "TWISS%ETAPY: -1.000E+300: the ensemble is"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, TWISS%ETAX = 1e5, EPSX = 1e-3", ""},
      // The beam parameters come from the covariance about the mean with the
      // momentum's share taken out: n muons span n - 1 of (x, x', pz), so 3
      // with a momentum spread span no plane, 2 without one neither.
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, NMUONS = 2",
       "NMUONS: 2: the emittances and Twiss functions of the ensemble are measured from the covariance of its muons "
       "about their mean, with the momentum spread (PZ, PZSIGMA) taken out: that needs at least 4 muons (or "
       "NMUONS = 1)"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, NMUONS = 3", "NMUONS: 3: the emittances and Twiss functions"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, NMUONS = 3, PZDISTR = 'gaus', PZ = 1e-3",
       "NMUONS: 3: the emittances and Twiss functions"},
      {"NMUONS = 3, TWISS_REF = 'use_as_is'", "NMUONS: 3: the emittances and Twiss functions"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, NMUONS = 4", ""},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, NMUONS = 2, PZ = 0",
       "NMUONS: 2: the emittances and Twiss functions of the ensemble are measured from the covariance of its muons "
       "about their mean: that needs at least 3 muons (or NMUONS = 1)"},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, NMUONS = 3, PZ = 0", ""},
      {"TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, NMUONS = 3, PZDISTR = 'gaus', PZ = 1e-3, PZSIGMA = 0", ""},
      {"NMUONS = 1", ""},
      // A file's momenta are known only once it is read.
      {"NMUONS = 2, CREATE_NEW_DISTRIBUTION = F, MUON_FILE = 'muons.txt'",
       "NMUONS: 2: the emittances and Twiss functions of the ensemble are measured from the covariance of its muons "
       "about their mean (4 muons at least when their momenta spread): that needs at least 3 muons (or NMUONS = 1)"},
      {"NMUONS = 3, CREATE_NEW_DISTRIBUTION = F, MUON_FILE = 'muons.txt'", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    EXPECT_EQ(validated(base + " " + r.given + "\n/\n"), r.message.empty()) << captured();
    if (!r.message.empty()) {
      EXPECT_NE(captured().find("input.dat, line 15: " + r.message), std::string::npos) << captured();
    }
  }
}

// Every pass of a scan is checked before the first one runs, by the checks of
// the values read: the first pass with a fault is named with the scan item
// that gives its value (VPARAM_MIN for the first pass, else VPARAM_MAX), the
// pass, and the item the pass sets.
TEST_F(RunConfig, ScanPassesAreCheckedBeforeAnyRuns) {
  const std::string base = "&INPUT\n" + required_items +
                           " TWISS_REF = 'end', CREATE_NEW_DISTRIBUTION = T, EPSDISTR = 'gaus'\n"
                           " TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, LOOP = T\n";  // lines 1..15
  struct row {
    std::string given;    // on lines 16 (VPARAM_ID, DELTA_VPARAM), 17 (VPARAM_MIN), 18 (VPARAM_MAX), 19...
    std::string message;  // empty: accepted
    bool warned = false;  // the message is a warning, and the scan runs
  };
  auto scan = [](const std::string& id, const std::string& min, const std::string& max, const std::string& delta) {
    return " VPARAM_ID = " + id + ", DELTA_VPARAM = " + delta + "\n VPARAM_MIN = " + min + "\n VPARAM_MAX = " + max +
           "\n";
  };
  const std::string g = "input.dat, line 18: VPARAM_MAX: scan pass ";
  const std::string quads = " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-19048\n";
  const std::vector<row> rows = {
      {scan("13", "1e200", "1e200", "1"),
       "input.dat, line 17: VPARAM_MIN: scan pass 1 (VPARAM_ID = 13, value 1.000E+200): TWISS%ALPHAX: 1.000E+200: the "
       "Twiss gamma (1 + ALPHAX^2) / |BETAX| is beyond the largest number, 1.798E+308"},
      // sqrt(4e-5 (1 + 100^2) / 7.6) = 0.229 rad; with 500: 1.147 rad.
      {scan("13", "100", "500", "400"),
       g + "2 (VPARAM_ID = 13, value 5.000E+02): TWISS%ALPHAX: 5.000E+02: the ensemble matched to it has the rms "
           "angle sqrt(EPSX the Twiss gamma (1 + ALPHAX^2) / |BETAX|) = 1.147E+00 rad"},
      {scan("13", "500", "500", "1") + " EPSX = 1e-7\n", ""},
      // Values refused when typed are refused in a pass.
      {scan("1", "1e-20", "1e-20", "1"),
       "VPARAM_MIN: scan pass 1 (VPARAM_ID = 1, value 1.000E-20): TWISS%BETAX: 1.000E-20: a beta lies in"},
      {scan("3", "0", "1e100", "1e100"),
       g + "2 (VPARAM_ID = 3, value 1.000E+100): TWISS%ETAX: 1.000E+100: a dispersion lies in [-1E+03, 1E+03] m"},
      {scan("12", "0", "1e160", "1e160"),
       g + "2 (VPARAM_ID = 12, value 1.000E+160): TWISS%ETAPX: 1.000E+160: a dispersion slope lies in"},
      {scan("11", "0", "1e150", "1e150"),
       g + "2 (VPARAM_ID = 11, value 1.000E+150): INITIAL_OFFSETS%PZMEAN: 1.000E+150: a momentum offset lies within "
           "(-1, 1)",
       true},
      {scan("15", "1e300", "1e300", "1"), "VPARAM_MIN: scan pass 1 (VPARAM_ID = 15, value 1.000E+300): "
                                          "KICKER_PARAMS%KICKER_FIELD(1): 1.000E+300: a peak field lies in [-10, 10] T",
       true},
      {scan("15", "0", "1e308", "5e307"),
       g + "2 (VPARAM_ID = 15, value 5.000E+307): KICKER_PARAMS%KICKER_FIELD(1): 5.000E+307: beyond the largest "
           "number, 1.798E+308, once multiplied by 1.000E+04 to give it in G, as the result files do"},
      {scan("14", "0", "1e300", "1e300"), g + "2 (VPARAM_ID = 14, value 1.000E+300): KICKER_TSTART(1): 1.000E+300: "
                                              "beyond the largest number, 1.798E+308, once multiplied by 1.000E+09 to "
                                              "give it in ns"},
      {scan("8", "1e300", "1e300", "1"), "VPARAM_MIN: scan pass 1 (VPARAM_ID = 8, value 1.000E+300): "
                                         "KICKER_PARAMS%DTRISE(1): 1.000E+300: beyond the largest number"},
      {scan("19", "3", "3", "1"), "VPARAM_MIN: scan pass 1 (VPARAM_ID = 19, value 3.000E+00): INFLECTOR_ANGLE: "
                                  "3.000E+00: an inflector tilt lies within (-1, 1) rad"},
      {scan("11", "0", "-1", "0.5"), ""},  // VPARAM_MAX < VPARAM_MIN: no pass
      {scan("11", "-1", "0", "0.5"),
       "input.dat, line 17: VPARAM_MIN: scan pass 1 (VPARAM_ID = 11, value -1.000E+00): INITIAL_OFFSETS%PZMEAN: "
       "-1.000E+00: a momentum offset of -1 or less leaves no momentum"},
      // VPARAM_ID 4 scales the fields read: 10 T x 1e308.
      {scan("4", "1", "1e308", "1e308") + " KICKER_PARAMS%KICKER_FIELD = 10, 0, 0, 0\n",
       g + "2 (VPARAM_ID = 4, value 1.000E+308): KICKER_PARAMS%KICKER_FIELD(1): an infinity is no value"},
      // Three passes, -1e308, 0 and 1e308, each a number; the third's offset
      // from VPARAM_MIN, 2e308, which "fort.54" records, is none. With every
      // quadrupole setting not given the scale sets nothing else.
      {scan("18", "-1e308", "1e308", "1e308") + " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-99\n",
       g + "3 (VPARAM_ID = 18, value 1.000E+308): DELTA_VPARAM: the offset 2 x DELTA_VPARAM of the value 1.000E+308 "
           "from VPARAM_MIN is beyond 1.798E+308 in size"},
      // The same for a scan that sets nothing.
      {scan("20", "-1e308", "1e308", "1e308"),
       g + "3 (VPARAM_ID = 20, value 1.000E+308): DELTA_VPARAM: the offset 2 x DELTA_VPARAM"},
      // -19048 V x 1e302, its gradient 800 times that.
      {scan("18", "0.5", "1e302", "1e302") + quads,
       g + "2 (VPARAM_ID = 18, value 1.000E+302): QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1): -1.9048000000000003E+306: beyond the "
           "largest number, 1.798E+308, once multiplied by 8.000E+02 to give a plate voltage's gradient"},
      {scan("18", "1", "1e300", "1e300") + quads,
       g + "2 (VPARAM_ID = 18, value 1.000E+300): QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1): -1.9048E+304: a field index "
           "lies in [-10, 10]; above 100 in size it is the plate voltage in V, at most 1E+06 V",
       true},
      // A scaled quadrupole setting keeps its kind: -19048 V x 1e-5 is no
      // field index, -198 V x 0.5 no marker, a field index -0.05 x 3000 no
      // voltage, -19048 V x 0.002 = -38.1 nothing at all. 0 is no field in
      // either kind.
      {scan("18", "1e-5", "1e-5", "1") + quads,
       "VPARAM_MIN: scan pass 1 (VPARAM_ID = 18, value 1.000E-05): QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1): -1.9048E-01: "
       "scaled from -1.9048E+04, a plate voltage (above 100 V in size), it would be a field index (within +-10): a "
       "scan scales a setting within its kind"},
      {scan("18", "0.5", "0.5", "1") + " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-198\n",
       "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1): -9.900E+01: scaled from -1.980E+02, a plate voltage (above 100 V in "
       "size), it would be the marker -99 (not given)"},
      {scan("18", "3000", "3000", "1") + " QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 4*-0.05\n",
       "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1): -1.500E+02: scaled from -5.000E-02, a field index (within +-10), it "
       "would be a plate voltage"},
      {scan("18", "0.002", "0.002", "1") + quads, "it would be no setting (between 10 and 100 in size)"},
      {scan("18", "0", "1", "1") + quads, ""},
      {scan("18", "1", "1", "1") + " QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX = 4*-9524\n", ""},
      {scan("5", "0", "1e6", "1"), "input.dat, line 16: DELTA_VPARAM: 1.000E+00: from VPARAM_MIN to VPARAM_MAX the "
                                   "scan would make 1000001 passes, more than 1000000"},
      {scan("5", "0", "2e6", "0.1"), "the scan would make 20000001 passes, more than 1000000"},
      {scan("5", "0", "1e300", "1"), "the scan would make about 1.000E+300 passes, more than 1000000"},
      {scan("1", "1e-6", "1e-6", "1") + " CREATE_NEW_DISTRIBUTION = F, MUON_FILE = 'muons.dat'\n", ""},
      {scan("25", "1e308", "1e308", "1"), ""},  // no parameter of the table: nothing is set
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    const std::string q = r.given.find("QUAD_PARAMS") == std::string::npos ? quads : "";
    EXPECT_EQ(validated(base + r.given + q + "/\n"), r.message.empty() || r.warned) << captured();
    const std::size_t warning = captured().find("[WARNING] validate_input_dat:");
    const std::size_t at = captured().find(r.message);
    EXPECT_NE(at, std::string::npos) << captured();
    if (r.warned) {
      EXPECT_TRUE(warning != std::string::npos && warning < at) << captured();
    }
  }
}

// A value warned of when typed is warned of in a pass, once an item, naming
// the pass; the scan runs.
TEST_F(RunConfig, ScanPassesAreWarnedOfAsTypedValues) {
  const std::string base = "&INPUT\n" + required_items +
                           " TWISS_REF = 'end', CREATE_NEW_DISTRIBUTION = T, EPSDISTR = 'gaus'\n"
                           " TWISS%BETAX = 7.6, TWISS%BETAY = 19.2, LOOP = T\n"
                           " VPARAM_ID = 5, DELTA_VPARAM = 5\n VPARAM_MIN = 0\n VPARAM_MAX = 10\n/\n";
  ASSERT_TRUE(validated(base)) << captured();
  const std::string all = captured();
  for (int k = 1; k <= 4; ++k) {
    const std::string w = "input.dat, line 18: VPARAM_MAX: scan pass 2 (VPARAM_ID = 5, value 5.000E+00): "
                          "KICKER_PARAMS%KICK_WIDTH(" + std::to_string(k) + "): 5.000E+00: a time beyond 1 s";
    EXPECT_NE(all.find(w), std::string::npos) << all;
  }
  EXPECT_EQ(all.find("scan pass 3"), std::string::npos) << "warned again at pass 3: " << all;
}

// A fault names the line where the item, or the record or array holding it,
// was last given: not a comment, not a quoted text, not another group.
TEST_F(RunConfig, FaultsNameTheLineThatGivesTheItem) {
  write_file("input.dat",
             "&INPUT ! NMUONS = 5 in a comment\n"    // 1
             " LAT_FILE_NAME = 'NMUONS = 7.lat'\n"   // 2
             " NMUONS = 3, TWISS%BETAX = 2,\n"       // 3
             "  TWISS = 1 2\n"                       // 4
             " KICK(3) = 1, kick = 2*0\n"            // 5
             " rf_quad(2)%amp_h\n"                   // 6
             "  = 0.5, RF_QUAD(3)%AMP_H = 1\n"       // 7
             " KICKER_PARAMS%KICK_WIDTH(2:4) = 3*1\n"  // 8
             "/\n"
             "&OTHER NTURNS = 4 /\n");
  last_input_file = "input.dat";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"NMUONS", "input.dat, line 3: NMUONS: "},
      {"LAT_FILE_NAME", "input.dat, line 2: LAT_FILE_NAME: "},
      {"TWISS%BETAX", "input.dat, line 4: TWISS%BETAX: "},
      {"TWISS%ETAX", "input.dat, line 4: TWISS%ETAX: "},
      {"KICK(3)", "input.dat, line 5: KICK(3): "},
      {"KICK(7)", "input.dat, line 5: KICK(7): "},
      {"RF_QUAD(2)%AMP_H", "input.dat, line 6: RF_QUAD(2)%AMP_H: "},
      {"KICKER_PARAMS%KICK_WIDTH(3)", "input.dat, line 8: KICKER_PARAMS%KICK_WIDTH(3): "},
      // Not given in &INPUT: the group's line, never another item's.
      {"NTURNS", "input.dat, line 1: NTURNS (not given in &INPUT): "},
  };
  for (const auto& [item, where] : rows) EXPECT_EQ(input_item_where(item), where);
}

// An item not given is told so at the group's line, whatever siblings of it
// (members of its record, elements of its array) are given.
TEST_F(RunConfig, AnItemNotGivenIsToldSoAtTheGroupsLine) {
  write_file("input.dat",
             "! a comment\n"                                   // 1
             "&INPUT\n"                                        // 2
             " NMUONS = 3, TWISS%BETAX = 2, TWISS%ETAX = 1\n"  // 3
             " KICKER_PARAMS%KICK_WIDTH(2:3) = 2*1\n"          // 4
             " RF_QUAD(2)%AMP_H = 1\n"                         // 5
             "/\n");
  last_input_file = "input.dat";
  const std::string absent = " (not given in &INPUT): ";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"TWISS%BETAY", "input.dat, line 2: TWISS%BETAY" + absent},
      {"TWISS%BETAX", "input.dat, line 3: TWISS%BETAX: "},
      {"TWISS", "input.dat, line 3: TWISS: "},
      {"KICKER_PARAMS%KICK_WIDTH(3)", "input.dat, line 4: KICKER_PARAMS%KICK_WIDTH(3): "},
      {"KICKER_PARAMS%KICK_WIDTH(4)", "input.dat, line 2: KICKER_PARAMS%KICK_WIDTH(4)" + absent},
      {"KICKER_PARAMS%KICKER_FIELD(2)", "input.dat, line 2: KICKER_PARAMS%KICKER_FIELD(2)" + absent},
      {"RF_QUAD(3)%AMP_H", "input.dat, line 2: RF_QUAD(3)%AMP_H" + absent},
      {"RF_QUAD(2)%AMP_V", "input.dat, line 2: RF_QUAD(2)%AMP_V" + absent},
  };
  for (const auto& [item, where] : rows) EXPECT_EQ(input_item_where(item), where);
  EXPECT_TRUE(input_item_given("KICKER_PARAMS"));
  EXPECT_FALSE(input_item_given("TWISS%BETAY"));

  // Through the check of a configuration: the vertical beta not given.
  EXPECT_FALSE(validated("&INPUT\n" + required_items + " TWISS%BETAX = 7.6, TWISS%ETAX = 8\n/\n"));
  EXPECT_NE(captured().find("input.dat, line 1: TWISS%BETAY (not given in &INPUT): 0: with TWISS%BETAX given, the "
                            "vertical beta cannot be 0"),
            std::string::npos)
      << captured();
}

}  // namespace
