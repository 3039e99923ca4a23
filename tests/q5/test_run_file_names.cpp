// Every file of a run stands under its own name, inside the folder it
// belongs to, and no write of the run lands on a file it reads: a name built
// from input (NEW_FILE, the lattice's name, element names) that would leave
// the run directory or share a name with another file of the run is refused
// at start-up, naming it; an input file under a name the run writes in the
// working folder stays as it was. Each through a whole run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kesp/digested/digested_file.hpp"
#include "q-5/code/run/run_file_names.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::prepare_example;
using whole_run::run_directory_in;
using whole_run::run_in_child;

const std::string digested_name = "q5_ring.lat.digested" + std::to_string(kesp::digested_file_version);

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, const std::string& t) { std::ofstream(p, std::ios::binary) << t; }

// The lattice of `work` moved to `name` (relative to `work`), which
// LAT_FILE_NAME then gives.
void move_lattice(const fs::path& work, const std::string& name) {
  fs::create_directories((work / name).parent_path());
  fs::rename(work / "q5_ring.lat", work / name);
  std::string t = text_of(work / "input.dat");
  t = std::regex_replace(t, std::regex("LAT_FILE_NAME = 'q5_ring.lat'"), "LAT_FILE_NAME = '" + name + "'");
  write_text(work / "input.dat", t);
}

// The lattice's ring written in the called file `name`.
void call_ring_from(const fs::path& work, const std::string& name) {
  std::string t = text_of(work / "q5_ring.lat");
  const auto ring = t.find("ARC: sbend");
  const auto end = t.find("use, INJ");
  ASSERT_NE(end, std::string::npos);
  write_text(work / name, t.substr(ring, end - ring));
  t.replace(ring, end - ring, "call, filename = " + name + "\n");
  write_text(work / "q5_ring.lat", t);
}

class RunFileNames : public test_support::ScratchDirTest {
 protected:
  // A snapshot of five muons, as MUON_FILE reads it back.
  std::string muon_snapshot() {
    const fs::path work = dir_ / "snapshot";
    prepare_example(work, {"NMUONS = 5", "NTURNS = 1", "NEW_FILE = 'raw'"});
    run_in_child(work, 0);
    return text_of(run_directory_in(work) / "raw_phase_space.dat");
  }
};

struct name_case {
  std::string label;
  std::vector<std::string> items;
  std::function<void(const fs::path& work)> prepare;
  int status;
  std::string said;                 // a line of standard output holds it
  std::vector<std::string> inputs;  // files of `work` the run must leave as they were
  std::vector<std::string> made;    // files of the run directory it writes
  std::vector<std::string> absent;  // files (from `work`) that must not be
};

const std::string refused = "\" in the run directory would be both ";
const std::string its_own = " and a file the run writes itself: each file of a run stands there under its own name";

TEST_F(RunFileNames, EveryFileStandsUnderItsOwnNameInsideItsFolder) {
  const std::string muons = muon_snapshot();
  // An absolute name in this test's own folder: a regression writes nowhere else.
  const std::string outside = (dir_ / "X").string();
  const auto lattice_at = [](const std::string& name) {
    return [name](const fs::path& work) { move_lattice(work, name); };
  };
  const std::vector<name_case> cases = {
      {"NEW_FILE above the run directory", {"NEW_FILE = '../../X'"}, nullptr, EXIT_FAILURE,
       "NEW_FILE: '../../X': \"../../X_phase_space.dat\" is no name of a file in the run directory, where the "
       "snapshot of the raw ensemble belongs",
       {}, {}, {"../X_phase_space.dat", "X_phase_space.dat"}},
      {"NEW_FILE an absolute path", {"NEW_FILE = '" + outside + "'"}, nullptr, EXIT_FAILURE,
       "NEW_FILE: '" + outside + "': \"" + outside + "_phase_space.dat\" is no name of a file in the run directory",
       {}, {}, {"../X_phase_space.dat"}},
      // Bytes no terminal shows as text: refused, and shown as \xHH.
      {"NEW_FILE holding ESC", {"NEW_FILE = 'a\x1b" "b'"}, nullptr, EXIT_FAILURE,
       "NEW_FILE: 'a\\x1Bb': \"a\\x1Bb_phase_space.dat\" is no name of a file in the run directory, where the "
       "snapshot of the raw ensemble belongs: it holds a byte that is no text",
       {}, {}, {}},
      {"NEW_FILE holding CR", {"NEW_FILE = 'a\rb'"}, nullptr, EXIT_FAILURE,
       "NEW_FILE: 'a\\x0Db': \"a\\x0Db_phase_space.dat\" is no name", {}, {}, {}},
      {"NEW_FILE holding 0xFF", {"NEW_FILE = 'a\xff" "b'"}, nullptr, EXIT_FAILURE,
       "NEW_FILE: 'a\\xFFb': \"a\\xFFb_phase_space.dat\" is no name", {}, {}, {}},
      {"NEW_FILE in another script", {"NEW_FILE = 'm\xc3\xbc" "on'"}, nullptr, 0, "", {},
       {"m\xc3\xbc" "on_phase_space.dat"}, {}},
      {"NEW_FILE the end of tracking", {"NEW_FILE = 'EndOfTracking'"}, nullptr, EXIT_FAILURE,
       "NEW_FILE: 'EndOfTracking': \"EndOfTracking_phase_space.dat" + refused + "the snapshot of the raw ensemble" +
           its_own,
       {}, {}, {}},
      {"NEW_FILE the start of the line", {"NEW_FILE = 'DistStartInjLine'"}, nullptr, EXIT_FAILURE,
       "\"DistStartInjLine_phase_space.dat" + refused + "the snapshot of the raw ensemble" + its_own, {}, {}, {}},
      {"NEW_FILE the inflector exit", {"NEW_FILE = 'InflectorExitNoScatter'"}, nullptr, EXIT_FAILURE,
       "\"InflectorExitNoScatter_phase_space.dat" + refused + "the snapshot of the raw ensemble" + its_own, {}, {}, {}},
      {"NEW_FILE an element's snapshot", {"NEW_FILE = 'Q5'", "WRITE_PHASE_SPACE_FILE = T"}, nullptr, EXIT_FAILURE,
       "\"Q5_phase_space.dat" + refused +
           "the snapshot of the raw ensemble and the snapshot at element Q5 (WRITE_PHASE_SPACE_FILE = T)",
       {}, {}, {}},
      {"lattice named log.dat", {}, lattice_at("sub/log.dat"), EXIT_FAILURE,
       "the lattice file sub/log.dat: \"log.dat" + refused + "the copy of the lattice file" + its_own,
       {"sub/log.dat"}, {}, {}},
      {"lattice named input.dat", {}, lattice_at("sub/input.dat"), EXIT_FAILURE,
       "\"input.dat" + refused + "the copy of the lattice file" + its_own, {"sub/input.dat"}, {}, {}},
      {"lattice named header.dat", {}, lattice_at("sub/header.dat"), EXIT_FAILURE,
       "\"header.dat" + refused + "the copy of the lattice file" + its_own, {"sub/header.dat"}, {}, {}},
      {"lattice named Beam_moments_tbt.dat", {}, lattice_at("sub/Beam_moments_tbt.dat"), EXIT_FAILURE,
       "\"Beam_moments_tbt.dat" + refused + "the copy of the lattice file" + its_own, {}, {}, {}},
      {"lattice named input_data.dat", {}, lattice_at("sub/input_data.dat"), EXIT_FAILURE,
       "\"input_data.dat" + refused + "the copy of the lattice file" + its_own, {}, {}, {}},
      {"lattice named like NEW_FILE's snapshot", {"NEW_FILE = 'X'"}, lattice_at("sub/X_phase_space.dat"),
       EXIT_FAILURE, "\"X_phase_space.dat" + refused + "the snapshot of the raw ensemble and the copy of the lattice",
       {}, {}, {}},
      {"lattice named like a Taylor-element file", {"TWISS_FILE = T"}, lattice_at("sub/Q5_taylor.dat"), EXIT_FAILURE,
       "\"Q5_taylor.dat" + refused + "the copy of the lattice file and the Taylor-element file of element Q5",
       {"sub/Q5_taylor.dat"}, {}, {}},
      {"lattice named like the time-binned file", {"TIME_BIN_WIDTH = 1e-8"},
       lattice_at("sub/Time_Dep_Moments_at_END.dat"), EXIT_FAILURE,
       "\"Time_Dep_Moments_at_END.dat" + refused + "the copy of the lattice file and the time-binned moments at "
                                                   "element END",
       {}, {}, {}},
      // Files of the working folder that the run writes as well as reads.
      {"lattice named fort.54", {}, lattice_at("fort.54"), EXIT_FAILURE,
       "cannot open \"fort.54\": it is the input file \"fort.54\" of the run", {"fort.54"}, {}, {}},
      {"called lattice file named fort.54", {}, [](const fs::path& w) { call_ring_from(w, "fort.54"); },
       EXIT_FAILURE, "cannot open \"fort.54\": it is the input file", {"fort.54", "q5_ring.lat"}, {}, {}},
      {"called lattice file named fort.54, read from its digest", {},
       [](const fs::path& w) {
         call_ring_from(w, "fort.54");
         // The first run writes the digest, which the second one reads.
         run_in_child(w, EXIT_FAILURE);
         fs::remove_all(run_directory_in(w));
       },
       EXIT_FAILURE, "cannot open \"fort.54\": it is the input file", {"fort.54", "q5_ring.lat"}, {}, {}},
      {"MUON_FILE named fort.11", {"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'fort.11'"},
       [&](const fs::path& w) { write_text(w / "fort.11", muons); }, EXIT_FAILURE,
       "cannot open \"fort.11\": it is the input file \"fort.11\" of the run", {"fort.11"}, {}, {}},
      {"lattice named floor.dat, with the movie", {"NMUONS = 1", "MAKE_MOVIE = T"}, lattice_at("floor.dat"),
       EXIT_FAILURE, "cannot open \"floor.dat\": it is the input file \"floor.dat\" of the run", {"floor.dat"}, {},
       {}},
      // The digested file is a cache: the run goes on without it.
      {"digested file a link to the lattice", {},
       [](const fs::path& w) { fs::create_symlink("q5_ring.lat", w / digested_name); }, 0,
       "it is the input file", {"q5_ring.lat"}, {}, {}},
      // Only a blank name or the word none names no file.
      {"NEW_FILE of two characters", {"NEW_FILE = 'ab'"}, nullptr, 0, "", {}, {"ab_phase_space.dat"}, {}},
      {"NEW_FILE holding none", {"NEW_FILE = 'nonelastic'"}, nullptr, 0, "", {}, {"nonelastic_phase_space.dat"},
       {}},
      {"MUON_FILE of two characters", {"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'm1'"},
       [&](const fs::path& w) { write_text(w / "m1", muons); }, 0, " Read muons from m1", {"m1"}, {}, {}},
  };
  int row = 0;
  for (const name_case& c : cases) {
    const fs::path work = dir_ / ("case" + std::to_string(++row));
    std::vector<std::string> items = {"NMUONS = 5", "NTURNS = 2"};
    items.insert(items.end(), c.items.begin(), c.items.end());
    prepare_example(work, items);
    if (c.prepare) c.prepare(work);
    std::vector<std::string> before;
    for (const std::string& f : c.inputs) before.push_back(text_of(work / f));
    run_in_child(work, c.status);
    const std::string out = text_of(work / "stdout.txt");
    const std::string label = c.label + " (" + work.string() + ")";
    EXPECT_NE(out.find(c.said), std::string::npos) << label << "\n" << out;
    for (std::size_t k = 0; k < c.inputs.size(); ++k) {
      EXPECT_EQ(text_of(work / c.inputs[k]), before[k]) << label << ": " << c.inputs[k];
    }
    // The run directory, the folder of the lattice aside.
    fs::path run;
    for (const auto& e : fs::directory_iterator(work))
      if (e.is_directory() && e.path().filename() != "sub") run = e.path();
    for (const std::string& f : c.made) EXPECT_TRUE(fs::is_regular_file(run / f)) << label << ": " << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(work / f)) << label << ": " << f;
    // A run refused at start-up leaves no run directory.
    if (c.status != 0 && c.said.find("cannot open") == std::string::npos) {
      EXPECT_TRUE(run.empty()) << label;
    }
  }
}

// The digested file is the program's own cache, read and replaced when the
// lattice changed: the guard over the files read leaves it to be replaced.
TEST_F(RunFileNames, AStaleDigestedFileIsReplaced) {
  const fs::path work = dir_ / "stale";
  prepare_example(work, {"NMUONS = 5", "NTURNS = 1"});
  run_in_child(work, 0);
  const std::string digest = text_of(work / digested_name);
  ASSERT_FALSE(digest.empty());
  std::ofstream(work / "q5_ring.lat", std::ios::app) << "! changed\n";
  fs::remove_all(run_directory_in(work));
  run_in_child(work, 0);
  EXPECT_EQ(text_of(work / "stdout.txt").find("CANNOT OPEN FILE FOR OUTPUT"), std::string::npos);
  EXPECT_NE(text_of(work / digested_name), digest);
}

// A digested name that leads back to the lattice is not read as a digested
// file: the one note is the writer's, that it is the run's input.
TEST_F(RunFileNames, ADigestedNameLeadingToTheLatticeIsNotRead) {
  const fs::path work = dir_ / "digest_link";
  prepare_example(work, {"NMUONS = 5", "NTURNS = 1"});
  fs::create_symlink("q5_ring.lat", work / digested_name);
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_EQ(out.find("DIGESTED FILE UNREADABLE"), std::string::npos) << out;
  EXPECT_EQ(out.find("read_digested_kesp_file"), std::string::npos) << out;
  EXPECT_NE(out.find("it is the input file \"q5_ring.lat\" of the run"), std::string::npos) << out;
}

// One rule of no file: blank or the word none in any case, blanks around
// it not counting, for the snapshot label and the grid files alike; any
// other label names its file, blanks around it dropped.
TEST_F(RunFileNames, BlankOrTheWordNoneInAnyCaseNamesNoFile) {
  const std::vector<std::string> standard = {"DistStartInjLine_phase_space.dat", "EndOfTracking_phase_space.dat",
                                             "InflectorExitNoScatter_phase_space.dat"};
  int row = 0;
  for (const std::string label : {"none", "NONE", "  None ", " ab "}) {
    SCOPED_TRACE("'" + label + "'");
    const fs::path work = dir_ / ("no_file" + std::to_string(++row));
    // The grids are looked up by a custom-field drift of the injection line.
    prepare_example(work, {"NMUONS = 5", "NTURNS = 1", "NEW_FILE = '" + label + "'",
                           "FRINGE_FILE%NAME = '" + label + "'", "FRINGE_FILE%TYPE = 2",
                           "FRINGE_FILE%GRID_SPACING = 1"});
    whole_run::make_grid_user(work / "q5_ring.lat");
    write_text(work / "ab", "# x y z Bx By Bz\n");
    const bool names = label == " ab ";
    run_in_child(work, names ? EXIT_FAILURE : 0);
    const std::string out = text_of(work / "stdout.txt");
    EXPECT_EQ(out.find("cannot open the field grid file"), std::string::npos) << out;
    if (names) {
      // The file "ab" is read, and refused as holding no grid.
      EXPECT_NE(out.find("FRINGE_FILE%NAME: \"ab\": no grid point"), std::string::npos) << out;
      continue;
    }
    std::vector<std::string> snapshots;
    for (const auto& e : fs::directory_iterator(run_directory_in(work)))
      if (e.path().filename().string().ends_with("_phase_space.dat")) snapshots.push_back(e.path().filename());
    std::sort(snapshots.begin(), snapshots.end());
    EXPECT_EQ(snapshots, standard);
  }
}

// Runs with every switch that adds files, on a lattice whose element names
// are 40 characters long and alike in their first 31: every file a run
// writes is one the rule knows, and each name is whole (the Taylor-element
// file names its element inside too).
TEST_F(RunFileNames, EveryFileARunWritesIsOneTheRuleKnows) {
  const std::string first = "BENDING_MAGNET_SECTION_NUMBER_1_OF_THE_D";
  const std::string second = "BENDING_MAGNET_SECTION_NUMBER_1_OF_THE_R";
  ASSERT_EQ(first.size(), 40u);
  const std::set<std::string> elements = {"BACKLEG_START", first, "INFLECTOR", "Q5", "FORK_RING", second, "END"};
  const std::vector<std::vector<std::string>> runs = {
      {"NMUONS = 5", "NTURNS = 2", "NEW_FILE = 'raw'", "WRITE_PHASE_SPACE_FILE = T", "TWISS_FILE = T",
       "TIME_BIN_WIDTH = 1e-8", "LOOP = T", "VPARAM_ID = 6", "VPARAM_MIN = 0", "VPARAM_MAX = 0.001",
       "DELTA_VPARAM = 0.001"},
      {"NMUONS = 1", "NTURNS = 2", "MUON_DECAY_ON = F", "INT_BETACROSSE = T"},
  };
  const auto& fixed = q5::fixed_run_file_names();
  const std::regex built("(.*)_(phase_space|taylor)\\.dat|Time_Dep_Moments_at_(.*)\\.dat");
  int row = 0;
  for (const std::vector<std::string>& items : runs) {
    const fs::path work = dir_ / ("run" + std::to_string(++row));
    prepare_example(work, items);
    std::string t = text_of(work / "q5_ring.lat");
    t = std::regex_replace(t, std::regex("D_BACKLEG"), first);
    t = std::regex_replace(t, std::regex("ARC"), second);
    write_text(work / "q5_ring.lat", t);
    run_in_child(work, 0);
    const fs::path run = run_directory_in(work);
    ASSERT_FALSE(run.empty()) << text_of(work / "stdout.txt");
    for (const auto& f : fs::directory_iterator(run)) {
      const std::string name = f.path().filename().string();
      std::smatch m;
      const bool known = std::find(fixed.begin(), fixed.end(), name) != fixed.end() || name == "q5_ring.lat" ||
                         name == "raw_phase_space.dat" || name == "transfer_matrix_file_branch01.dat" ||
                         (std::regex_match(name, m, built) && elements.contains(m[1].matched ? m[1] : m[3]));
      EXPECT_TRUE(known) << name << " in " << run;
    }
    if (row == 1) {
      for (const std::string& e : {first, second}) {
        const std::vector<std::string> lines = whole_run::read_lines(run / (e + "_taylor.dat"));
        ASSERT_EQ(lines.size(), 8u) << e;
        EXPECT_EQ(lines[1].rfind(e + "_taylor: taylor,", 0), 0u) << lines[1];
        EXPECT_TRUE(fs::is_regular_file(run / (e + "_phase_space.dat"))) << e;
      }
    }
  }
}

// The working directory's files after a run are that run's: a run that
// writes none of the "fort" or movie files (decays off, more muons than one)
// leaves none of those the run before made, and one it makes again is its
// own. A link, and a file that is an input of the run, stay as they are.
TEST_F(RunFileNames, NoWorkingFileOfAnEarlierRunIsLeftAsThisRunsOwn) {
  const fs::path work = dir_ / "earlier";
  // One muon with the movie: it decays 0.68 us on, in the sixth turn.
  prepare_example(work, {"NMUONS = 1", "NTURNS = 6", "MAKE_MOVIE = T"});
  run_in_child(work, 0);
  const std::vector<std::string> made = {"fort.11",  "fort.54",   "fort.73",  "fort.111",
                                         "fort.112", "floor.dat", "end_of_turn.dat"};
  for (const std::string& f : made) ASSERT_TRUE(fs::is_regular_file(work / f)) << f;
  const std::string earlier_cbo = text_of(work / "fort.54");
  fs::remove_all(run_directory_in(work));
  write_text(work / "mine.dat", "kept\n");
  fs::create_symlink("mine.dat", work / "fort.13");
  // The lattice under a name of the set is an input: it stays.
  fs::copy_file(work / "q5_ring.lat", work / "fort.19");
  const std::string lattice = text_of(work / "fort.19");
  // A file an item names stays, though this run does not read it.
  const std::string named = text_of(work / "fort.112");
  prepare_example(work, {"NMUONS = 5", "NTURNS = 1", "MUON_DECAY_ON = F", "LAT_FILE_NAME = 'fort.19'",
                         "MUON_FILE = 'fort.112'"});
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  ASSERT_FALSE(run_directory_in(work).empty()) << out;
  EXPECT_EQ(text_of(work / "fort.112"), named);
  for (const char* f : {"fort.11", "fort.73", "fort.111", "floor.dat", "end_of_turn.dat"})
    EXPECT_FALSE(fs::exists(work / f)) << f << "\n" << out;
  ASSERT_TRUE(fs::is_regular_file(work / "fort.54"));
  EXPECT_NE(text_of(work / "fort.54"), earlier_cbo);
  EXPECT_TRUE(fs::is_symlink(work / "fort.13"));
  EXPECT_EQ(text_of(work / "mine.dat"), "kept\n");
  EXPECT_EQ(text_of(work / "fort.19"), lattice);
}

}  // namespace
