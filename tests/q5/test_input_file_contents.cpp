// What a pulse-shape file, the kicker pulse file, a field grid, a Fourier
// file of the field errors, the 2-D kicker map and "eloss.dat" hold is
// checked at start-up by the
// parser their readers read through: a file the read would refuse is
// refused before any result is written, naming input.dat's item and line
// and the file's line and field; the reader refuses it in the same words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/beam/arrival_times.hpp"
#include "q-5/code/beam/fibre_energy_loss.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/ring/ring_field_errors.hpp"
#include "tests/q5/whole_run.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/support/message_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

const std::string pulse_file = "pulse_shapes/pulseshape_0_12543_mod.dat";  // of K604-P1

enum class read_file { pulse_shape, eloss, kicker_pulse, grid, fourier, kicker_map };
const std::string kicker_file = "kicker_pulse.dat";
const std::string grid_file = "grid.dat";
const std::string fourier_file = "bz.dat";
const std::string kicker_map_file = "kicker_map.dat";
// The kickers of the storage ring, each taking the pulse of its KICKER_ID.
const std::vector<q5::pulse_kicker> ring_kickers = {{1, "KICKER1"}, {2, "KICKER2"}, {3, "KICKER3"}};

struct file_case {
  std::string label;
  read_file file;
  std::string text;
  std::string fault;  // "" when the file is taken
};

std::vector<file_case> cases() {
  return {
      {"pulse: a bad intensity", read_file::pulse_shape, "# time(ns) intensity\n0.0 1.0\n2.0 abc\n4.0 1.0\n",
       "line 3: field 2 (the intensity) is missing or no number"},
      {"pulse: a bad time", read_file::pulse_shape, "0.0 1.0\nx 2.0\n", "line 2: field 1 (the time) is missing or no number"},
      {"pulse: one number", read_file::pulse_shape, "0.0 1.0\n2.0\n", "line 2: field 2 (the intensity) is missing or no number"},
      {"pulse: comments alone", read_file::pulse_shape, "# time(ns) intensity\n# trace 1\n", "it holds no sample"},
      // Each a share of nothing: the times would be 0/0.
      {"pulse: all at the baseline", read_file::pulse_shape, "0.0 -3.0\n2.0 -3.0\n4.0 -3.0\n",
       "its intensities integrate to nothing above their baseline, so no time can be drawn"},
      {"pulse: all below 0, off the baseline", read_file::pulse_shape, "0.0 -3.5\n2.0 -3.5\n", ""},
      {"pulse: good", read_file::pulse_shape, "# time(ns) intensity\n0.0 0.0\n2.0 13.5\n4.0 41.2\n6.0 3.0\n", ""},
      {"eloss: a count that is no whole number", read_file::eloss, "eloss histogram\n0.00 0\n0.05 1.5\n0.10 310\n",
       "line 3: expected an energy and a count: field 2 (the count, a whole number) is missing or no number"},
      {"eloss: one bin", read_file::eloss, "eloss histogram\n0.00 7\n", "fewer than 2 data lines"},
      {"eloss: all in the first bin", read_file::eloss, "0.00 10\n0.05 0\n0.10 0\n", "all counts lie in the first bin"},
      {"eloss: good", read_file::eloss, "eloss histogram\n0.00 0\n0.05 120\n0.10 310\n", ""},
      {"kicker: a bad height", read_file::kicker_pulse, "# t k1 k2\n0.0 0.0 0.0\n0.5 1.0 1e-3x\n",
       "line 3: field 3 is no number"},
      {"kicker: no height", read_file::kicker_pulse, "0.0 0.0\n0.5\n",
       "line 2: it holds 1 numbers, not a time and 1 to 4 heights"},
      {"kicker: a column of no peak", read_file::kicker_pulse, "0.0 0.0 0.0\n0.5 1.0 0.0\n",
       "holds a zero peak in field 3 (the pulse of kicker 2)"},
      {"kicker: comments alone", read_file::kicker_pulse, "# t k1\n", "holds no pulse (no data line)"},
      {"kicker: good", read_file::kicker_pulse, "0.0 0.0 0.0 0.0\n0.5 1.0 0.9 0.8\n1.0 0.0 0.0 0.0\n", ""},
      {"kicker: no column for the third kicker", read_file::kicker_pulse, "0.0 0.0 0.0\n0.5 1.0 0.9\n1.0 0.0 0.0\n",
       "holds the pulses of 2 kickers (fields 2 to 3), and the element KICKER3 has KICKER_ID = 3, whose pulse would "
       "be field 4"},
      {"fourier: a bad value", read_file::fourier, "p0 = 1.0e-6\np1 = 2x\n", "line 2: p1: bad parameter value"},
      {"fourier: a bad index", read_file::fourier, "# Bz\np0 = 1.0e-6\npa1 = 3.0e-7\n", "line 3: pa1: bad parameter index"},
      {"fourier: no coefficient", read_file::fourier, "# Bz, no terms\n",
       "no coefficients: not one line \"p<i> = <value>\" in the Fourier file (1 lines)"},
      {"fourier: good", read_file::fourier, "p0 = 1.0e-6\np1 = 2.0e-7\np2 = -1.0e-7\n", ""},
      {"kicker map: a bad record", read_file::kicker_map, "2 2\n-10 -10 0 1\n-10 10 0 1\n10 -10 0 x\n",
       "line 4: bad or missing record x y bx by"},
      {"kicker map: x not increasing", read_file::kicker_map, "2 1\n10 0 0 1\n-10 0 0 1\n",
       "line 3: map x values not increasing"},
      {"kicker map: good", read_file::kicker_map, "2 2\n-10 -10 0 1\n-10 10 0 1\n10 -10 0 1\n10 10 0 1\n", ""},
      {"grid: a short line", read_file::grid, "# x y z Bx By Bz\n0 0 0 0 1 0\n1 0 0 0 1\n", "line 3: short or bad grid line"},
      {"grid: comments alone", read_file::grid, "# x y z Bx By Bz\n", "no grid point in the field grid file (1 lines)"},
      {"grid: good", read_file::grid, "# x y z Bx By Bz\n0 0 0 0 1 0\n1 0 0 0 1 0\n0 1 0 0 1 0\n1 1 0 0 1 0\n", ""},
  };
}

fs::path file_of(const file_case& c) {
  return c.file == read_file::pulse_shape ? fs::path(pulse_file)
         : c.file == read_file::eloss     ? fs::path(q5::eloss_file_name)
         : c.file == read_file::grid      ? fs::path(grid_file)
         : c.file == read_file::fourier   ? fs::path(fourier_file)
         : c.file == read_file::kicker_map ? fs::path(kicker_map_file)
                                          : fs::path(kicker_file);
}

void write_case(const fs::path& work, const file_case& c) {
  const fs::path p = work / file_of(c);
  fs::create_directories(p.parent_path());
  std::ofstream(p) << c.text;
}

class InputFileContents : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    dir_ = fresh_dir("input_file_contents");
  }
  void TearDown() override {
    q5::reset_muon_pulse_shape();
    q5::fiber_eloss_state = {};
    fs::remove_all(dir_);
    MessageCapture::TearDown();
  }
  fs::path dir_;
};

// The check and the reader on the same file: the reader refuses what the
// check refuses, in its words, and takes what the check takes.
TEST_F(InputFileContents, TheCheckRefusesWhatTheReaderRefusesInItsWords) {
  const fs::path saved_cwd = fs::current_path();
  int row = 0;
  for (const file_case& c : cases()) {
    const fs::path work = dir_ / ("unit" + std::to_string(++row));
    write_case(work, c);
    fs::current_path(work);
    const q5::field_file_struct grid{.name = grid_file, .grid_spacing = 1, .type = 2};
    const std::string fault = c.file == read_file::pulse_shape ? q5::pulse_shape_fault(1)
                              : c.file == read_file::eloss     ? q5::eloss_file_fault()
                              : c.file == read_file::grid      ? q5::grid_file_fault(grid)
                              : c.file == read_file::fourier   ? q5::fourier_file_fault(fourier_file)
                              : c.file == read_file::kicker_map ? q5::fieldmap2d_file_fault(kicker_map_file)
                                                               : q5::kicker_pulse_fault(kicker_file, ring_kickers);
    EXPECT_EQ(fault, c.fault) << c.label;
    sim_utils::out_io_buffer_reset();
    testing::internal::CaptureStdout();
    if (c.file == read_file::pulse_shape) {
      q5::reset_muon_pulse_shape();
      double t = 0;
      q5::muon_pulse_shape(1, t);
    } else if (c.file == read_file::grid) {
      const q5::field_file_struct saved_grid = q5::field_file[1];
      q5::field_file[1] = grid;
      q5::field_grid_struct g;
      q5::vec3 cmin{};
      EXPECT_EQ(q5::read_field(1, g, cmin), c.fault.empty()) << c.label;
      q5::field_file[1] = saved_grid;
      static_cast<void>(testing::internal::GetCapturedStdout());
      const std::string said = captured();
      const std::string expected = "FRINGE_FILE%NAME: \"" + grid_file + "\": " + c.fault + ", and ";
      if (!c.fault.empty()) {
        EXPECT_NE(said.find(expected), std::string::npos) << c.label << ":\n" << said;
      }
      fs::current_path(saved_cwd);
      continue;
    } else if (c.file == read_file::fourier || c.file == read_file::kicker_map) {
      // The reader names its file and the line in it: "F, line L: <why>".
      bool read = false;
      if (c.file == read_file::fourier) {
        int n = 0;
        q5::harmonic_array sin_c{}, cos_c{};
        read = q5::read_fourier(fourier_file, n, sin_c, cos_c);
      } else {
        q5::fieldmap2d_struct m;
        read = q5::readfieldmap2d(kicker_map_file, m.nx, m.ny, m.x, m.y, m.bx, m.by, m.bx2, m.by2);
      }
      static_cast<void>(testing::internal::GetCapturedStdout());
      EXPECT_EQ(read, c.fault.empty()) << c.label;
      const std::string said = captured();
      const std::string expected =
          file_of(c).string() + (c.fault.starts_with("line ") ? ", " : ": ") + c.fault + "\n";
      if (!c.fault.empty()) {
        EXPECT_NE(said.find(expected), std::string::npos) << c.label << ": no \"" << expected << "\" in\n" << said;
      }
      fs::current_path(saved_cwd);
      continue;
    } else if (c.file == read_file::kicker_pulse) {
      // The kicker reader's words: KickerFields.TheReaderRefusesAPulseFileInTheWordsOfTheCheck.
      static_cast<void>(testing::internal::GetCapturedStdout());
      fs::current_path(saved_cwd);
      continue;
    } else {
      q5::fiber_eloss_state = {};
      kesp::coord_struct orb;
      q5::fiber_energy_loss(0, orb);
      // The read keeps its unit open for the run.
      if (q5::fiber_eloss_state.lun != 0) record_io::close_unit(q5::fiber_eloss_state.lun);
    }
    static_cast<void>(testing::internal::GetCapturedStdout());
    const std::string said = captured();
    // The reader names its file and the line in it: "F, line L: <why>".
    const std::string expected =
        (c.file == read_file::pulse_shape ? pulse_file : std::string(q5::eloss_file_name)) +
        (c.fault.starts_with("line ") ? ", " + c.fault.substr(5) : ": " + c.fault);
    if (c.fault.empty()) {
      EXPECT_EQ(said.find("pulse shape file"), std::string::npos) << c.label << ":\n" << said;
      EXPECT_FALSE(q5::fiber_eloss_state.refused) << c.label << ":\n" << said;
    } else {
      EXPECT_NE(said.find(expected), std::string::npos) << c.label << ": no \"" << expected << "\" in\n" << said;
    }
    fs::current_path(saved_cwd);
  }
}

// A lattice whose ring crosses a fibre harp first.
void put_fibre_harp(const fs::path& work) {
  std::vector<std::string> lat = read_lines(work / "q5_ring.lat");
  for (std::string& l : lat)
    if (l == "RING: line = (12*ARC)") l = "FIBER1: marker, tracking_method = custom\nRING: line = (FIBER1, 12*ARC)";
  std::ofstream out(work / "q5_ring.lat");
  for (const std::string& l : lat) out << l << "\n";
}

// Through the program: refused at start-up, no run directory left, the
// message on input.dat's line of the item that makes the run read the file.
TEST_F(InputFileContents, AFileTheReadWouldRefuseStopsTheRunBeforeAnyResult) {
  // The item that makes the run read the file, first of those added before
  // the group's end, and what it says.
  struct reader {
    std::vector<std::string> items;
    std::string example;
    std::string named;  // the item, its value and the file
    std::string what;
  };
  const auto reader_of = [](read_file f) -> reader {
    switch (f) {
      case read_file::pulse_shape:
        return {{"TDISTR = 'K604-P1'"}, "q5_ring", "TDISTR: \"K604-P1\" reads \"" + pulse_file + "\"",
                "the muons' times are drawn from that pulse shape"};
      case read_file::eloss:
        return {{"FIBERENERGYLOSS0 = T"}, "q5_ring", "FIBERENERGYLOSS0: T reads \"eloss.dat\"",
                "the energy a muon loses in a fibre is drawn from it"};
      case read_file::grid:
        return {{"FRINGE_FILE%NAME = '" + grid_file + "'", "FRINGE_FILE%TYPE = 2", "FRINGE_FILE%GRID_SPACING = 1"},
                "q5_ring", "FRINGE_FILE%NAME: \"" + grid_file + "\"",
                "an element of the custom field looks the injection line's field up in it"};
      case read_file::fourier:
        return {{"AZIMUTHAL_EXP_Z = '" + fourier_file + "'", "ERROR_FIELDS = T", "AZIMUTHAL_EXP_R = 'example_br_fourier.dat'"},
                "q5_storage_ring", "AZIMUTHAL_EXP_Z: \"" + fourier_file + "\"",
                "ERROR_FIELDS = T reads the ring's field errors from it"};
      case read_file::kicker_map:
        return {{"KICKERFIELDTYPE = 2", "KICKERPLATES = 604"}, "q5_storage_ring",
                "KICKERFIELDTYPE: 2 reads \"" + kicker_map_file + "\" (the descrip of element KICKER1)",
                "with KICKERPLATES = 604 the kickers' field is looked up in that map"};
      case read_file::kicker_pulse:
        break;
    }
    return {{"KICKERPULSEFILE = '" + kicker_file + "'", "KICKERCIRCUIT = 20150507"}, "q5_storage_ring",
            "KICKERPULSEFILE: \"" + kicker_file + "\"", "KICKERCIRCUIT = 20150507 reads the kickers' pulse from it"};
  };
  const std::vector<file_case> all = cases();
  int row = 0;
  for (const file_case& c : cases()) {
    const fs::path work = dir_ / ("run" + std::to_string(++row));
    reader r = reader_of(c.file);
    const std::vector<std::string> example = read_lines(example_dir(r.example) / "input.dat");
    const long item_line = std::find(example.begin(), example.end(), "/") - example.begin() + 1;
    for (const char* more : {"NMUONS = 5", "NTURNS = 1"}) r.items.emplace_back(more);
    prepare_example(work, r.items, {}, example_dir(r.example));
    if (c.file == read_file::eloss) put_fibre_harp(work);
    if (c.file == read_file::grid) make_grid_user(work / "q5_ring.lat");
    if (c.file == read_file::kicker_map) name_kicker_map(work / "q5_storage_ring.lat", kicker_map_file);
    if (c.file == read_file::kicker_pulse || c.file == read_file::kicker_map || c.file == read_file::grid) {
      // Parsed afresh, the lattice reads these as its fields are set up;
      // read from its digested file, it reads none before the check.
      const auto good = std::find_if(all.begin(), all.end(),
                                     [&c](const file_case& g) { return g.file == c.file && g.fault.empty(); });
      ASSERT_NE(good, all.end()) << c.label;
      write_case(work, *good);
      run_in_child(work, EXIT_SUCCESS);
      fs::remove_all(run_directory_in(work));
    }
    write_case(work, c);
    run_in_child(work, c.fault.empty() ? EXIT_SUCCESS : EXIT_FAILURE);
    if (c.fault.empty()) {
      EXPECT_FALSE(run_directory_in(work).empty()) << c.label;
      continue;
    }
    EXPECT_TRUE(run_directory_in(work).empty()) << c.label << ": a result was written";
    const std::string expected =
        "input.dat, line " + std::to_string(item_line) + ": " + r.named + ": " + c.fault + ", and " + r.what;
    EXPECT_EQ(occurrences(file_text(work / "stdout.txt"), expected), 1u)
        << c.label << ": no \"" << expected << "\" in " << work / "stdout.txt";
    // Refused by the check at start-up, not by a read as the ring is set up.
    EXPECT_NE(file_text(work / "stdout.txt").find("] check_input_files:\n    " + expected), std::string::npos)
        << c.label << ": not refused by the start-up's check in " << work / "stdout.txt";
  }
}

}  // namespace
