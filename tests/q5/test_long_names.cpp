// Names are taken whole or refused, never cut: every text item of
// "input.dat" at its length and one past it, the answer at the lattice-file
// prompt, called lattice files and binary field maps in a folder of any
// depth; and a binary map that is no regular file is refused before it is
// opened. Each through a whole run.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kesp/code/binary_field_maps.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::prepare_example;
using whole_run::read_lines;
using whole_run::run_directory_in;
using whole_run::run_in_child;

class LongNames : public test_support::ScratchDirTest {};

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder below `base` whose absolute path has exactly `length` characters.
fs::path deep_folder(const fs::path& base, std::size_t length) {
  std::string p = fs::absolute(base).lexically_normal().string();
  while (!p.empty() && p.back() == '/') p.pop_back();
  EXPECT_LT(p.size() + 2, length);
  while (length - p.size() > 101) p += "/" + std::string(99, 'd');
  p += "/" + std::string(length - p.size() - 1, 'e');
  fs::create_directories(p);
  return p;
}

// The line of "input.dat" in `work` on which `item` is given.
int line_of(const fs::path& work, const std::string& item) {
  const std::vector<std::string> lines = read_lines(work / "input.dat");
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("  " + item + " = ") == 0) return static_cast<int>(i) + 1;
  return 0;
}

// The inflector's grid of the bundled ring, written as a binary map.
void write_inflector_map(const fs::path& file) {
  kesp::ele_struct e;
  e.key = kesp::em_field;
  kesp::grid_field_struct g;
  g.geometry = kesp::xyz;
  g.field_type = kesp::magnetic;
  g.ele_anchor_pt = kesp::anchor_beginning;
  g.field_scale = 0;
  g.dr = {0.05, 0.05, 0.85};
  g.ptr.reset(new kesp::grid_field_pt_struct{});
  g.ptr->pt.resize({-1, -1, 0}, {1, 1, 2});
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = 0; k <= 2; ++k) g.ptr->pt(i, j, k).b = {0, 1, 0};
  bool err = true;
  kesp::write_binary_grid_field(file.string(), e, g, err);
  delete g.ptr.get();  // the map does not own its record here
  ASSERT_FALSE(err) << file;
}

// The bundled ring's lattice in `work` rewritten: the inflector's grid taken
// from the binary map `map` (when given), the ring's lines from the called
// file "RING_PART.lat", and the whole saved as `name`.
void split_lattice(const fs::path& work, const std::string& map, const std::string& name = "q5_ring.lat") {
  std::string t = text_of(work / "q5_ring.lat");
  if (!map.empty()) {
    const auto from = t.find("grid_field = {");
    const auto to = t.find('}', from);
    ASSERT_NE(to, std::string::npos);
    t.replace(from, to + 1 - from, "grid_field = binary::" + map);
  }
  const auto ring = t.find("ARC: sbend");
  const auto end = t.find("use, INJ");
  ASSERT_NE(end, std::string::npos);
  std::ofstream(work / "RING_PART.lat") << t.substr(ring, end - ring);
  t.replace(ring, end - ring, "call, filename = RING_PART.lat\n");
  fs::remove(work / "q5_ring.lat");
  std::ofstream(work / name) << t;
}

const std::vector<std::string> small_run = {"NMUONS = 5", "NTURNS = 3"};

// Every text item of &INPUT with its length.
struct text_item {
  std::string item;
  std::size_t length;
};
const std::vector<text_item> text_items = {
    {"LAT_FILE_NAME", 120},    {"NEW_FILE", 120},        {"MUON_FILE", 120},       {"TDISTR", 16},
    {"PZDISTR", 16},           {"EPSDISTR", 16},         {"TWISS_REF", 16},        {"INF_APERTURE", 16},
    {"KICKERPULSEFILE", 25},   {"FRINGE_FILE%NAME", 100}, {"INFLECTOR_FILE%NAME", 100}, {"RING_TWISS", 16},
    {"AZIMUTHAL_EXP_Z", 120},  {"AZIMUTHAL_EXP_R", 120}, {"STEERING(1)", 16},      {"STEERING(10)", 16},
};

// A text of n characters that tells the item apart.
std::string text_for(std::size_t k, std::size_t n) {
  std::string s = "t" + std::to_string(k) + "_";
  s.resize(n, 'x');
  return s;
}

// One past its length, every text item is refused at start-up, each named
// with its line and its length, in one message, before any run directory.
// At its length, every text is read whole (the echo of the group shows it).
TEST_F(LongNames, EveryTextItemOfInputDatIsTakenWholeOrRefused) {
  for (const std::size_t over : {0, 1}) {
    const fs::path work = dir_ / ("over" + std::to_string(over));
    std::vector<std::string> extra;
    for (std::size_t k = 0; k < text_items.size(); ++k)
      extra.push_back(text_items[k].item + " = '" + text_for(k, text_items[k].length + over) + "'");
    prepare_example(work, extra, {"LAT_FILE_NAME", "TDISTR", "PZDISTR", "EPSDISTR", "TWISS_REF", "RING_TWISS"});
    run_in_child(work, EXIT_FAILURE);
    EXPECT_TRUE(run_directory_in(work).empty()) << work;
    const std::string out = text_of(work / "stdout.txt");
    for (std::size_t k = 0; k < text_items.size(); ++k) {
      const text_item& t = text_items[k];
      const std::string text = text_for(k, t.length + over);
      const std::string refusal = "input.dat, line " + std::to_string(line_of(work, t.item)) + ": " + t.item + ": '" +
                                  text + "': " + std::to_string(t.length + 1) + " characters, longer than the " +
                                  std::to_string(t.length) + " the item takes (a text is never cut)";
      if (over == 1) {
        EXPECT_NE(out.find("    " + refusal + "\n"), std::string::npos) << refusal << "\n" << out;
      } else {
        EXPECT_EQ(out.find(t.item + ": '" + text), std::string::npos) << out;
        EXPECT_NE(out.find("'" + text + "'"), std::string::npos) << t.item << "\n" << out;
      }
    }
    if (over == 0) {
      EXPECT_EQ(out.find("longer than the"), std::string::npos) << out;
    }
  }
}

// In a folder 190 characters deep, a lattice named by 120 characters, which
// calls a file and reads the inflector's grid from "INFL2.BIN.new" (its full
// path cut at 200 would be "INFL2.BIN", which is no map), and a result file
// named from 120 characters of NEW_FILE: the run takes every name whole.
TEST_F(LongNames, ARunInADeepFolderTakesEveryNameWhole) {
  const fs::path work = deep_folder(dir_, 190);
  std::string lattice = "q5_ring_";
  lattice.resize(116, 'l');
  lattice += ".lat";
  std::string new_file = "new_";
  new_file.resize(120, 'e');
  std::vector<std::string> extra = small_run;
  extra.push_back("LAT_FILE_NAME = '" + lattice + "'");
  extra.push_back("NEW_FILE = '" + new_file + "'");
  prepare_example(work, extra);
  write_inflector_map(work / "INFL2.BIN.new");
  std::ofstream(work / "INFL2.BIN") << "not a map\n";
  split_lattice(work, "INFL2.BIN.new", lattice);
  run_in_child(work, 0);
  const fs::path run = run_directory_in(work);
  ASSERT_FALSE(run.empty()) << text_of(work / "stdout.txt");
  EXPECT_TRUE(fs::is_regular_file(run / lattice));
  EXPECT_TRUE(fs::is_regular_file(run / (new_file + "_phase_space.dat"))) << text_of(work / "stdout.txt");
}

// The answer typed at the prompt is taken whole: here the absolute path of a
// lattice in a folder 240 characters deep, which calls a file beside it.
TEST_F(LongNames, TheAnswerAtTheLatticePromptIsTakenWhole) {
  const fs::path work = deep_folder(dir_, 240);
  prepare_example(work, small_run, {"LAT_FILE_NAME"});
  split_lattice(work, "");
  const std::string answer = (work / "q5_ring.lat").string();
  ASSERT_GT(answer.size(), 240u);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no terminal to be had";
  // Held by the terminal until the run reads it.
  const std::string typed = answer + "\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  run_in_child(work, 0, {}, 60, "stdout.txt", ttyname(slave));
  close(slave);
  close(master);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("Lattice file name?"), std::string::npos) << out;
  const fs::path run = run_directory_in(work);
  ASSERT_FALSE(run.empty()) << out;
  EXPECT_TRUE(fs::is_regular_file(run / "q5_ring.lat"));
}

// Blanks before the lattice's name are none of it, typed at the prompt or
// given as LAT_FILE_NAME alike.
TEST_F(LongNames, BlanksBeforeTheLatticeNameAreNoneOfItEitherWay) {
  for (const bool typed : {true, false}) {
    const fs::path work = dir_ / (typed ? "typed" : "named");
    std::vector<std::string> extra = small_run;
    if (!typed) extra.push_back("LAT_FILE_NAME = '   q5_ring.lat'");
    prepare_example(work, extra, {"LAT_FILE_NAME"});
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no terminal to be had";
    const std::string answer = "   q5_ring.lat\n";
    ASSERT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    run_in_child(work, 0, {}, 60, "stdout.txt", ttyname(slave));
    close(slave);
    close(master);
    const std::string out = text_of(work / "stdout.txt");
    EXPECT_EQ(out.find("Lattice file name?") != std::string::npos, typed) << out;
    const fs::path run = run_directory_in(work);
    ASSERT_FALSE(run.empty()) << out;
    EXPECT_TRUE(fs::is_regular_file(run / "q5_ring.lat")) << typed;
  }
}

// The kicker map named by the first kicker's description is opened by its
// whole name, past the 72 characters it once was cut to.
TEST_F(LongNames, TheKickerMapIsOpenedByItsWholeName) {
  const fs::path work = dir_ / "kicker";
  prepare_example(work, {"NMUONS = 5", "NTURNS = 1", "KICKERPLATES = 604", "KICKERFIELDTYPE = 2"}, {},
                  whole_run::example_dir("q5_storage_ring"));
  std::string map = "kicker_map_";
  map.resize(90, 'k');
  map += ".dat";
  whole_run::name_kicker_map(work / "q5_storage_ring.lat", map);
  run_in_child(work, EXIT_FAILURE);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find(": 2 reads \"" + map + "\" (the descrip of element KICKER1): does not exist"), std::string::npos)
      << out;
}

// A binary map that is a FIFO, or a link to a character device, is refused
// before it is opened: the run stops at once, saying what the name is.
TEST_F(LongNames, ABinaryMapThatIsNoRegularFileIsRefusedUnopened) {
  struct special_case {
    std::string name;
    std::string said;
  };
  const std::vector<special_case> cases = {{"fifo", "not a regular file (a FIFO)"},
                                           {"zero", "not a regular file (a character device)"}};
  for (const special_case& c : cases) {
    const fs::path work = dir_ / c.name;
    prepare_example(work, small_run);
    split_lattice(work, "INFL.BIN");
    if (c.name == "fifo")
      ASSERT_EQ(mkfifo((work / "INFL.BIN").c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", work / "INFL.BIN");
    run_in_child(work, EXIT_FAILURE, {}, 20);
    const std::string out = text_of(work / "stdout.txt");
    EXPECT_NE(out.find("CANNOT OPEN FILE: "), std::string::npos) << out;
    EXPECT_NE(out.find("    " + c.said + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR READING BINARY GRID_FIELD FILE."), std::string::npos) << out;
  }
}

}  // namespace
