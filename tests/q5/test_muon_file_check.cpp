// What a muon file holds is checked at start-up by the parser its reader
// reads through: a file the read would refuse (too few muons, a bad number,
// a short line, a value the muon keeps that is not finite) is refused before
// any result is written, naming input.dat's line, the file's line and the
// field; the reader refuses the same line with the same words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "q-5/code/beam/distribution_files.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/message_capture.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::example_dir;
using whole_run::prepare_example;
using whole_run::read_lines;
using whole_run::run_directory_in;
using whole_run::run_in_child;

// A snapshot line: the muon number, then each field right-aligned in 12.
std::string snapshot(int k, const std::vector<std::string>& fields) {
  char head[16];
  std::snprintf(head, sizeof head, "%10d ", k);
  std::string line = head;
  for (const std::string& f : fields) line += std::string(12 - std::min<std::size_t>(f.size(), 12), ' ') + f;
  return line + "\n";
}

// Jx Jy x xp y yp vec(5) pz t: a muon near the axis.
std::vector<std::string> plain(int k) {
  return {"1.0E-06", "1.0E-06", std::to_string(1e-4 * k), "-1.0E-05", std::to_string(-2e-4 * k), "2.0E-05",
          "0.0",     "1.0E-04", "0.0"};
}

const std::string snapshot_header =
    "!      muon          Jx          Jy           x          xp           y          yp      vec(5)          pz"
    "           t           s         s_x         s_y         s_z\n";

// A Zelmar line: X Y Z PX PY PZ T, 13 unused, SX SY SZ, 5 unused.
std::string zelmar(const std::string& x, const std::string& px, const std::string& pz, const std::string& t,
                   int numbers = 28, const std::string& unused = "7") {
  std::vector<std::string> n = {x, "0.5", "0", px, "0.1", pz, t};
  for (int k = 8; k <= 20; ++k) n.push_back(unused);
  for (const char* s : {"0.6", "0", "0.8"}) n.emplace_back(s);
  for (int k = 24; k <= 28; ++k) n.emplace_back("7");
  std::string line;
  for (int k = 0; k < numbers; ++k) line += (k == 0 ? "" : " ") + n[static_cast<std::size_t>(k)];
  return line + "\n";
}

struct muon_case {
  std::string label;
  std::string file;   // MUON_FILE, whose name picks the layout
  std::string text;
  std::string fault;  // as the file's reader says it: "line L: ..." or the count
  std::vector<std::string> extra = {};
};

std::vector<muon_case> cases() {
  const std::string good = snapshot(1, plain(1)) + snapshot(2, plain(2));
  std::vector<std::string> bad_x = plain(3);
  bad_x[2] = "abc";
  std::vector<std::string> nan_pz = plain(3);
  nan_pz[7] = "NaN";
  std::vector<std::string> inf_spin = plain(3);
  for (const char* s : {"0.0", "0.0", "inf", "1.0"}) inf_spin.emplace_back(s);
  // The s column of a line read before the header that turns the spin
  // layout on: passed over by the first read, read by every later one.
  std::vector<std::string> s_junk = plain(1);
  s_junk.emplace_back("abc");
  std::vector<std::string> spin_2 = plain(2), spin_3 = plain(3);
  for (auto* v : {&spin_2, &spin_3})
    for (const char* s : {"0.0", "0.0", "0.0", "1.0"}) v->emplace_back(s);
  const std::string tamsora_line = "1.0 2.0 -3.0 4.0 5.0 0.0 0.0 3094.35 10.0\n";
  const std::string zelmar_good = zelmar("1", "0.5", "3094.35", "10");
  const std::vector<std::string> scan = {"LOOP = T", "VPARAM_ID = 6", "VPARAM_MIN = 0.0", "VPARAM_MAX = 0.001",
                                         "DELTA_VPARAM = 0.001"};
  return {
      {"too few", "few.dat", snapshot_header + good, "holds 2 muons, fewer than the 3 of NMUONS"},
      {"bad number", "bad.dat", good + snapshot(3, bad_x),
       "line 3: field 4 (x, columns 36-47): \"abc\" is no number"},
      {"NaN", "nan.dat", snapshot_header + good + snapshot(3, nan_pz),
       "line 4: field 9 (pz, columns 96-107): \"NaN\" is not finite"},
      {"infinite spin", "spin.dat", snapshot_header + snapshot(1, spin_2) + snapshot(2, spin_3) + snapshot(3, inf_spin),
       "line 4: field 13 (s_y, columns 144-155): \"inf\" is not finite"},
      {"short line", "VDstop_DS_436_12000.dat", tamsora_line + "1.0 2.0 -3.0 4.0 5.0 0.0 0.0 3094.35\n" + tamsora_line,
       "line 2: it holds 8 numbers, fewer than the 9 of the layout"},
      {"Zelmar short line", "particles.dat", zelmar_good + zelmar("2", "0.5", "3094.35", "11", 27) + zelmar_good,
       "line 2: it holds 27 numbers, fewer than the 28 of the layout"},
      {"Zelmar bad number", "particles.dat", "# head\n" + zelmar_good + zelmar("2", "0.5", "3094.35", "11", 28, "x"),
       "line 3: number 8 (not used): \"x\" is no number"},
      {"Zelmar no PZ", "particles.dat", zelmar_good + zelmar_good + zelmar("2", "0.5", "0", "11"),
       "line 3: x' = PX/PZ from numbers 4 and 6 is not finite (+Infinity)"},
      // A muon past the time window is no muon: too few are left.
      {"Zelmar late muons", "particles.dat", zelmar_good + zelmar("2", "0.5", "3094.35", "9889.5") + zelmar_good,
       "holds 2 muons, fewer than the 3 of NMUONS"},
      {"spin layout of the later passes", "later.dat",
       snapshot(1, s_junk) + snapshot_header + snapshot(2, spin_2) + snapshot(3, spin_3),
       "line 1: field 11 (s, columns 120-131): \"abc\" is no number", scan},
  };
}

class MuonFileCheck : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    dir_ = test_support::test_temp_dir() / "muon_file_check";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    q5::phase_space_spin_layout = false;
  }
  void TearDown() override {
    q5::phase_space_spin_layout = false;
    fs::remove_all(dir_);
    MessageCapture::TearDown();
  }
  fs::path dir_;
};

// The check and the reader on the same file: the check's words are the
// reader's, and neither refuses where the other takes the file.
TEST_F(MuonFileCheck, TheCheckRefusesWhatTheReaderRefusesInItsWords) {
  constexpr int unit = 21;
  const std::string saved_directory = q5::directory;
  q5::directory = dir_.string();  // the Zelmar copy goes there
  // The name as input.dat gives it picks the layout.
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir_);
  for (const muon_case& c : cases()) {
    const fs::path p = dir_ / c.file;
    std::ofstream(p) << c.text;
    const long long passes = c.extra.empty() ? 1 : 2;
    EXPECT_EQ(q5::muon_file_fault(c.file, 3, passes), c.fault) << c.label;
    // One read takes the file the check takes for one pass.
    q5::phase_space_spin_layout = false;
    ASSERT_EQ(record_io::open_unit(unit, p.string(), {.status = record_io::file_status::old,
                                                       .action = record_io::file_action::read}),
              0);
    q5::muon_array muons;
    q5::allocate_muons(muons, 1, 3);
    sim_utils::out_io_buffer_reset();
    testing::internal::CaptureStdout();
    const q5::muon_file_layout layout = q5::muon_file_layout_of(c.file);
    const int n = layout == q5::muon_file_layout::tamsora ? q5::read_vmuons(unit, 3, muons)
                  : layout == q5::muon_file_layout::zelmar ? q5::read_dmuons(unit, 3, muons, "", 0)
                                                           : q5::read_phase_space(unit, 3, muons);
    const std::string said = testing::internal::GetCapturedStdout() + captured();
    record_io::close_unit(unit);
    if (!c.extra.empty()) {
      EXPECT_EQ(n, 3) << c.label;
      // The layout that read left on is the next read's.
      EXPECT_EQ(q5::muon_file_fault(c.file, 3, 1), c.fault) << c.label;
      q5::phase_space_spin_layout = false;
      EXPECT_EQ(q5::muon_file_fault(c.file, 3, 1), "") << c.label;
      continue;
    }
    const bool counted = c.fault.starts_with("holds");
    EXPECT_EQ(n < 3, true) << c.label;
    if (counted) continue;
    // "line L: why" of the check is "<file>, line L: why" of the reader.
    EXPECT_NE(said.find(c.file + ", " + c.fault), std::string::npos) << c.label << ":\n" << said;
  }
  fs::current_path(saved_cwd);
  q5::directory = saved_directory;
  q5::phase_space_spin_layout = false;
}

// Through the program: refused at start-up, no run directory left, the
// message on input.dat's MUON_FILE line with the file's line and field.
TEST_F(MuonFileCheck, AMuonFileTheReadWouldRefuseStopsTheRunBeforeAnyResult) {
  const std::vector<std::string> example = read_lines(example_dir() / "input.dat");
  const long muon_file_line = std::find(example.begin(), example.end(), "/") - example.begin() + 1;
  int row = 0;
  for (const muon_case& c : cases()) {
    const fs::path work = dir_ / ("case" + std::to_string(++row));
    std::vector<std::string> items = {"MUON_FILE = '" + c.file + "'", "CREATE_NEW_DISTRIBUTION = F", "NMUONS = 3",
                                      "NTURNS = 1"};
    items.insert(items.end(), c.extra.begin(), c.extra.end());
    prepare_example(work, items);
    std::ofstream(work / c.file) << c.text;
    run_in_child(work, EXIT_FAILURE);
    EXPECT_TRUE(run_directory_in(work).empty()) << c.label;
    const std::string expected = "input.dat, line " + std::to_string(muon_file_line) + ": MUON_FILE: \"" + c.file +
                                 "\": " + c.fault + ", and the ensemble is read from it";
    const std::vector<std::string> out = read_lines(work / "stdout.txt");
    EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                            [&](const std::string& l) { return l.find(expected) != std::string::npos; }))
        << c.label << ": no \"" << expected << "\" in " << work / "stdout.txt";
  }
  // The file of the scan's case, read by one pass, runs.
  const muon_case last = cases().back();
  const fs::path work = dir_ / "one_pass";
  prepare_example(work, {"MUON_FILE = '" + last.file + "'", "CREATE_NEW_DISTRIBUTION = F", "NMUONS = 3", "NTURNS = 1"});
  std::ofstream(work / last.file) << last.text;
  run_in_child(work, EXIT_SUCCESS);
  EXPECT_FALSE(run_directory_in(work).empty());
}

}  // namespace
