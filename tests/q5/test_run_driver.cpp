// The stages of a ringsweep run: run directory, configuration checks, the
// lattice file choice, the closed-orbit file, injection, ring turns
// with losses and decays, the end; and whole runs of the bundled example.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/beam/decay_records.hpp"
#include "q-5/code/run/injection.hpp"
#include "q-5/code/results/lost_muon_files.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/run/ring_setup.hpp"
#include "q-5/code/run/ring_turns.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_driver.hpp"
#include "record_io/units.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/q5/run_driver_fixture.hpp"
#include "tests/q5/whole_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace q5;

using whole_run::example_dir;
using whole_run::numbers;
using whole_run::prepare_example;
using whole_run::read_lines;
using whole_run::run_directory_in;
using whole_run::run_example;
using whole_run::run_in_child;

using run_driver_test::RunDriver;

// ------------------------------------------------------------ run directory

TEST_F(RunDriver, DirectoryNameIsDateUnderscoreTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;  // January
  t.tm_mday = 7;
  t.tm_hour = 8;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(run_directory_name(t), "20260107_080509");
}

TEST_F(RunDriver, ARunInTheSameSecondTakesTheNextSecondsName) {
  const std::time_t start = 1'800'000'000;
  auto name_at = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return run_directory_name(local);
  };
  std::string first, second, third;
  ASSERT_TRUE(make_run_directory(start, first));
  EXPECT_EQ(first, name_at(start));
  // A file left in the directory stays untouched by the next run.
  std::ofstream(fs::path(first) / "log.dat") << "earlier run\n";
  ASSERT_TRUE(make_run_directory(start, second));
  EXPECT_EQ(second, name_at(start + 1));
  // Anything of that name is in the way, a plain file too.
  std::ofstream(name_at(start + 2)) << "x";
  ASSERT_TRUE(make_run_directory(start, third));
  EXPECT_EQ(third, name_at(start + 3));
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_TRUE(fs::is_directory(third));
  EXPECT_EQ(read_lines(fs::path(first) / "log.dat"), std::vector<std::string>{"earlier run"});
  EXPECT_TRUE(fs::is_empty(second));
}

TEST_F(RunDriver, ADirectoryThatCannotBeMadeIsNamed) {
  const fs::path gone = dir_ / "gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  fs::remove(gone);  // the working directory no longer exists
  const std::time_t start = 1'800'000'000;
  std::tm local{};
  localtime_r(&start, &local);
  std::string name;
  EXPECT_FALSE(make_run_directory(start, name));
  EXPECT_TRUE(said(run_directory_name(local))) << captured();
  fs::current_path(dir_);
}

// ----------------------------------------------------------- configuration

TEST_F(RunDriver, AScanThatWouldNeverEndIsRefused) {
  struct scan_case {
    bool loop;
    double delta;
    bool ok;
  };
  for (const scan_case& c : {scan_case{true, 0, false}, scan_case{true, -1, false}, scan_case{true, 0.5, true},
                             scan_case{false, 0, true}, scan_case{false, -1, true}}) {
    sim_utils::out_io_buffer_reset();
    run_input_struct in;
    in.loop = c.loop;
    in.delta_vparam = c.delta;
    EXPECT_EQ(check_run_configuration(in), c.ok) << c.loop << " " << c.delta;
    EXPECT_EQ(said("DELTA_VPARAM"), !c.ok) << captured();
  }
}

TEST_F(RunDriver, LatticeFileFromArgumentNameOrPrompt) {
  struct lattice_case {
    std::vector<std::string> args;
    std::string lat_file_name;
    bool interactive;
    std::string answer;
    std::string expected;
  };
  for (const char* name : {"arg.lat", "named.lat", "typed.lat", "kesp."}) std::ofstream(name) << "! a lattice\n";
  const std::vector<lattice_case> cases = {
      {{"arg.lat"}, "named.lat", true, "typed.lat\n", "arg.lat"},        // one argument wins
      {{"a.lat", "b.lat"}, "named.lat", true, "typed.lat\n", "named.lat"},  // two never come here (check_command_line)
      {{}, "named.lat   ", false, "", "named.lat"},
      {{}, "   named.lat", true, "typed.lat\n", "named.lat"},  // blanks around it are none of it, as typed
      {{}, "", true, "   typed.lat\n", "typed.lat"},
      {{}, "  ", true, "   \n", "kesp."},
      {{}, "", true, "", "kesp."},  // end of input
  };
  for (const lattice_case& c : cases) {
    run_input_struct in;
    in.lat_file_name = c.lat_file_name;
    std::istringstream answer(c.answer);
    std::string lat_file;
    testing::internal::CaptureStdout();
    const bool ok = choose_lattice_file(in, c.args, c.interactive, answer, lat_file);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(lat_file, c.expected) << c.answer;
    EXPECT_EQ(out.find("Lattice file name?") != std::string::npos,
              c.args.size() != 1 && c.lat_file_name.find_first_not_of(' ') == std::string::npos)
        << out;
  }
}

// An answer holding a NUL byte would name another file, the one before the
// byte: refused, the answer named, the byte shown.
TEST_F(RunDriver, AnAnswerHoldingANulByteIsRefused) {
  std::ofstream("typed.lat") << "! a lattice\n";
  run_input_struct in;
  std::istringstream answer(std::string("typed.lat\0.new\n", 15));
  std::string lat_file;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(choose_lattice_file(in, {}, true, answer, lat_file));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(said("the answer to the prompt: the lattice file typed.lat<NUL>.new: the name holds a NUL byte"))
      << captured();
}

// The command line: "-h" or "--help" prints what the program takes; more
// than one argument, another word that begins with "-", or a lattice file
// argument that is no file, stops it.
// None of these leaves a run directory.
TEST_F(RunDriver, CommandLineSaysWhatItTakes) {
  struct command_case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;
  };
  const std::vector<std::string> usage = {"usage: ringsweep [LATTICE_FILE]", "\"input.dat\" in the working directory",
                                          "new", "run directory"};
  const std::vector<command_case> cases = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"q5_ring.lat", "extra.lat"}, EXIT_FAILURE,
       {"2 command-line arguments: ringsweep takes at most one, the lattice file", "usage: ringsweep [LATTICE_FILE]"}},
      {{"-h", "q5_ring.lat"}, EXIT_FAILURE, {"2 command-line arguments", "usage: ringsweep"}},
      {{"none_such.lat"}, EXIT_FAILURE, {"command-line argument: the lattice file none_such.lat: does not exist"}},
      {{"folder.lat"}, EXIT_FAILURE,
       {"command-line argument: the lattice file folder.lat: not a regular file (a directory)"}},
      // No option but -h and --help: never a lattice file's name.
      {{"-help"}, EXIT_FAILURE,
       {"[FATAL", "unknown option -help (a lattice file of that name is given as ./-help)", "usage: ringsweep"}},
      {{"--version"}, EXIT_FAILURE, {"unknown option --version", "usage: ringsweep [LATTICE_FILE]"}},
      {{"-x"}, EXIT_FAILURE, {"unknown option -x", "usage: ringsweep [LATTICE_FILE]"}},
      {{"-"}, EXIT_FAILURE, {"unknown option -", "usage: ringsweep [LATTICE_FILE]"}},
      // A file of that name, given as a path, is the lattice file.
      {{"./-x"}, EXIT_FAILURE, {"command-line argument: the lattice file ./-x: not a regular file (a directory)"}},
  };
  int k = 0;
  for (const command_case& c : cases) {
    const fs::path work = dir_ / ("command" + std::to_string(k++));
    prepare_example(work);
    fs::create_directory(work / "folder.lat");
    fs::create_directory(work / "-x");
    run_in_child(work, c.status, c.args);
    const std::vector<std::string> out = read_lines(work / "stdout.txt");
    std::string text;
    for (const std::string& l : out) text += l + "\n";
    for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
    int dirs = 0;
    for (const auto& e : fs::directory_iterator(work))
      dirs += e.is_directory() && e.path().filename() != "folder.lat" && e.path().filename() != "-x";
    EXPECT_EQ(dirs, 0) << text;
    EXPECT_EQ(text.find("create directory"), std::string::npos) << text;
  }
}

// Input files that are there but are not regular files are said to be what
// they are, with the file and, for a name from "input.dat", its line and
// item. At start-up no run directory is left; a FIFO would block a reader
// for good (hence the time limit).
TEST_F(RunDriver, InputFilesThatAreNotFilesAreNamedByTheirKind) {
  const std::vector<std::string> example = read_lines(example_dir() / "input.dat");
  const long added_line = std::find(example.begin(), example.end(), "/") - example.begin() + 1;
  struct kind_case {
    std::string name;
    std::vector<std::string> extra;
    std::string said;
    bool at_start_up;
  };
  const std::string lat_where = "input.dat, line " + std::to_string(added_line) + ": LAT_FILE_NAME: the lattice file ";
  const std::string dangling = "a symbolic link to \"gone.dat\", a name that does not exist";
  // The third and the fourth item added.
  const std::string muon_where = "input.dat, line " + std::to_string(added_line + 2) + ": MUON_FILE: ";
  const std::string fourier_where = "input.dat, line " + std::to_string(added_line + 3) + ": AZIMUTHAL_EXP_Z: ";
  const std::vector<kind_case> cases = {
      {"input_folder", {}, "input.dat: not a regular file (a directory)", true},
      {"input_fifo", {}, "input.dat: not a regular file (a FIFO)", true},
      {"lattice_missing", {"LAT_FILE_NAME = 'none_such.lat'"}, lat_where + "none_such.lat: does not exist", true},
      {"lattice_folder", {"LAT_FILE_NAME = 'folder.lat'"}, lat_where + "folder.lat: not a regular file (a directory)",
       true},
      {"lattice_zero", {"LAT_FILE_NAME = 'zero.lat'"},
       lat_where + "zero.lat: not a regular file (a character device)", true},
      {"muon_file", {"NMUONS = 5", "CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'folder.lat'"},
       muon_where + "\"folder.lat\": not a regular file (a directory)", true},
      {"fourier_fifo",
       {"NMUONS = 5", "ERROR_FIELDS = T", "LAT_FILE_NAME = 'q5_storage_ring.lat'", "AZIMUTHAL_EXP_Z = 'fifo.dat'"},
       fourier_where + "\"fifo.dat\": not a regular file (a FIFO)", true},
      // A link to a name where nothing is, said to be one.
      {"input_dangling", {}, "input.dat: " + dangling, true},
      {"lattice_dangling", {"LAT_FILE_NAME = 'dangling.lat'"}, lat_where + "dangling.lat: " + dangling, true},
      {"muon_dangling", {"NMUONS = 5", "CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'dangling.lat'"},
       muon_where + "\"dangling.lat\": " + dangling, true},
      {"fourier_dangling",
       {"NMUONS = 5", "ERROR_FIELDS = T", "LAT_FILE_NAME = 'q5_storage_ring.lat'", "AZIMUTHAL_EXP_Z = 'dangling.lat'"},
       fourier_where + "\"dangling.lat\": " + dangling, true},
  };
  for (const kind_case& c : cases) {
    const fs::path work = dir_ / c.name;
    prepare_example(work, c.extra);
    // The field errors are read for a ring that takes them: the storage ring's.
    fs::copy_file(example_dir("q5_storage_ring") / "q5_storage_ring.lat", work / "q5_storage_ring.lat");
    fs::create_directory(work / "folder.lat");
    fs::create_symlink("/dev/zero", work / "zero.lat");
    ASSERT_EQ(mkfifo((work / "fifo.dat").c_str(), 0600), 0);
    fs::create_symlink("gone.dat", work / "dangling.lat");
    if (c.name == "input_dangling") {
      fs::remove(work / "input.dat");
      fs::create_symlink("gone.dat", work / "input.dat");
    } else if (c.name == "input_folder") {
      fs::remove(work / "input.dat");
      fs::create_directory(work / "input.dat");
    } else if (c.name == "input_fifo") {
      fs::remove(work / "input.dat");
      ASSERT_EQ(mkfifo((work / "input.dat").c_str(), 0600), 0);
    }
    run_in_child(work, EXIT_FAILURE, {}, 30);
    bool said = false;
    for (const std::string& l : read_lines(work / "stdout.txt")) said = said || l.find(c.said) != std::string::npos;
    EXPECT_TRUE(said) << c.name << ": no \"" << c.said << "\" in " << work / "stdout.txt";
    bool run_directory = false;
    for (const auto& e : fs::directory_iterator(work))
      run_directory = run_directory || (e.is_directory() && e.path().filename().string().starts_with("20"));
    EXPECT_EQ(run_directory, !c.at_start_up) << c.name;
  }
}

// Every file an item of input.dat names and the run reads is tried at
// start-up, on either example: one that cannot be read stops the run before
// any result, its line naming the item, in one message with the others; a
// Fourier file is read whole there too. A file the run does not read is not
// tried.
TEST_F(RunDriver, FilesNamedInTheConfigurationAreTriedAtStartUp) {
  const std::string storage = "LAT_FILE_NAME = 'q5_storage_ring.lat'";
  struct file_case {
    std::string name;
    std::vector<std::string> extra;
    std::vector<std::string> items;  // each on a line "input.dat, line N: ..."
    std::vector<std::string> file;   // each on a line of the message of the file's own fault
    bool refused;
  };
  const std::string muons = "MUON_FILE: \"no_muons.dat\": does not exist";
  const std::vector<file_case> cases = {
      {"muons", {"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'no_muons.dat'"}, {muons}, {}, true},
      {"muons_storage", {storage, "CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'no_muons.dat'"}, {muons}, {}, true},
      {"pulse_shape",
       {"TDISTR = 'k604-p2'"},
       {"TDISTR: \"k604-p2\" reads \"pulse_shapes/pulseshape_1_12543_mod.dat\": does not exist"},
       {},
       true},
      // Both faults of one read in one message, the default name told.
      {"fourier_folder",
       {storage, "ERROR_FIELDS = T", "AZIMUTHAL_EXP_R = 'folder.dat'"},
       {"AZIMUTHAL_EXP_R: \"folder.dat\": not a regular file (a directory)",
        "AZIMUTHAL_EXP_Z (not given in &INPUT): \"BzFourier20170628_LogID983.dat\": does not exist"},
       {},
       true},
      {"fourier_empty",
       {storage, "ERROR_FIELDS = T", "AZIMUTHAL_EXP_Z = 'empty.dat'", "AZIMUTHAL_EXP_R = 'example_br_fourier.dat'"},
       {"AZIMUTHAL_EXP_Z: \"empty.dat\": no coefficients"},
       {},
       true},
      {"kicker_pulse",
       {storage, "KICKERCIRCUIT = 20150507", "KICKERPULSEFILE = 'no_pulse.dat'"},
       {"KICKERPULSEFILE: \"no_pulse.dat\": does not exist, and KICKERCIRCUIT = "
        "20150507 reads the kickers' pulse from it"},
       {},
       true},
      // Not read: one muon starts on the reference orbit; the small ring
      // takes no field errors; no muon, no time drawn.
      {"one_muon", {"NMUONS = 1", "NTURNS = 0", "CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'no_muons.dat'"}, {}, {},
       false},
      {"no_field_errors", {"NTURNS = 0", "ERROR_FIELDS = T", "AZIMUTHAL_EXP_Z = 'no_such.dat'"}, {}, {}, false},
      {"no_muon_times", {"NMUONS = 0", "NTURNS = 0", "TDISTR = 'K604-P1'"}, {}, {}, false},
  };
  for (const file_case& c : cases) {
    const fs::path work = dir_ / c.name;
    prepare_example(work, c.extra);
    for (const char* f : {"q5_storage_ring.lat", "example_br_fourier.dat"})
      fs::copy_file(example_dir("q5_storage_ring") / f, work / f);
    std::ofstream(work / "empty.dat").close();
    if (c.name == "fourier_folder") fs::create_directory(work / "folder.dat");
    run_in_child(work, c.refused ? EXIT_FAILURE : EXIT_SUCCESS);
    EXPECT_EQ(run_directory_in(work).empty(), c.refused) << c.name;
    const std::vector<std::string> out = read_lines(work / "stdout.txt");
    const auto said = [&](const std::string& part, bool item) {
      return std::any_of(out.begin(), out.end(), [&](const std::string& l) {
        return l.find(part) != std::string::npos && (!item || l.find("input.dat, line ") != std::string::npos);
      });
    };
    for (const std::string& part : c.items)
      EXPECT_TRUE(said(part, true)) << c.name << ": no \"input.dat, line N: " << part << "\" in " << work / "stdout.txt";
    for (const std::string& part : c.file)
      EXPECT_TRUE(said(part, false)) << c.name << ": no \"" << part << "\" in " << work / "stdout.txt";
  }
  // A lattice read from its digested file reads no pulse while parsed: the
  // start-up's check refuses the file alike.
  const fs::path work = dir_ / "kicker_pulse_digested";
  prepare_example(work, {"NMUONS = 0", "NTURNS = 0", "KICKERCIRCUIT = 20150507", "KICKERPULSEFILE = 'pulse.dat'"}, {},
                  example_dir("q5_storage_ring"));
  std::ofstream(work / "pulse.dat") << "0.0 0.0 0.0 0.0\n0.5 1.0 1.0 1.0\n1.0 0.0 0.0 0.0\n";
  run_in_child(work, EXIT_SUCCESS);
  fs::remove_all(run_directory_in(work));
  fs::remove(work / "pulse.dat");
  run_in_child(work, EXIT_FAILURE);
  EXPECT_TRUE(run_directory_in(work).empty());
  const std::vector<std::string> out = read_lines(work / "stdout.txt");
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& l) {
    return l.find("input.dat, line ") != std::string::npos && l.find("KICKERPULSEFILE: \"pulse.dat\": does not exist") != std::string::npos;
  })) << work / "stdout.txt";
}

TEST_F(RunDriver, NoLatticeNameInABatchRunIsAnError) {
  run_input_struct in;
  std::istringstream answer("typed.lat\n");
  std::string lat_file;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(choose_lattice_file(in, {}, false, answer, lat_file));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Lattice file name?"), std::string::npos) << out;
  EXPECT_TRUE(said("LAT_FILE_NAME")) << captured();
  EXPECT_TRUE(lat_file.empty());
  // Standard input was not read.
  std::string rest;
  std::getline(answer, rest);
  EXPECT_EQ(rest, "typed.lat");
}

// A ring whose bends defocus horizontally (field index 1.5) has no stable
// optics at either side of the momentum: the chromaticity is said to be
// unknown, in the messages and in "log.dat", never printed as a zero.
TEST_F(RunDriver, ChromaticityThatCannotBeComputedIsSaidNotKnown) {
  std::ifstream in(example_dir() / "q5_ring.lat");
  std::stringstream text;
  text << in.rdbuf();
  std::string lat_text = text.str();
  const std::string n_line = "N_INDEX = 0.137";
  ASSERT_NE(lat_text.find(n_line), std::string::npos);
  lat_text.replace(lat_text.find(n_line), n_line.size(), "N_INDEX = 1.5");
  std::ofstream("ring.lat") << lat_text;
  kesp::lat_struct lat;
  bool err = true;
  kesp::kesp_parser("ring.lat", lat, false, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  fs::create_directory("run");
  directory = "run ";
  testing::internal::CaptureStdout();
  report_chromaticity(lat, 1e-3, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  kesp::deallocate_lat_pointers(lat);
  EXPECT_TRUE(said("chromaticity of the ring could not be computed")) << captured();
  EXPECT_NE(out.find("chrom_x = not known"), std::string::npos) << out;
  const std::vector<std::string> log = read_lines("run/log.dat");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::find(log.begin(), log.end(), "Horiz chromaticity = not known Vertical chromaticity = not known"),
            log.end());
}

// A single muon that decays stops its turn-by-turn file at the last turn it
// completed, and leaves no tunes: its samples end early, and a cyclotron
// frequency from them would be wrong.
TEST_F(RunDriver, SingleMuonThatDecaysEndsItsTurnsAndHasNoTunes) {
  const fs::path run = run_example(dir_ / "one", {"NMUONS = 1", "NTURNS = 2000", "MUON_DECAY_ON = T"});
  const std::vector<std::string> decay = read_lines(run / "muon_decay.dat");
  ASSERT_EQ(decay.size(), 2u) << "the muon of SEED 12345 decays within 2000 turns";
  const double decay_turn = numbers(decay[1]).at(1);
  const std::vector<std::string> tbt = read_lines(run / "single_particle_tbt.dat");
  ASSERT_GE(tbt.size(), 2u);
  const double last_turn = numbers(tbt.back()).at(0);
  EXPECT_EQ(last_turn, std::floor(decay_turn));
  EXPECT_FALSE(fs::exists(run / "betatron_tunes.dat"));
  EXPECT_FALSE(fs::exists(run / "spin_tunes.dat"));
}

TEST_F(RunDriver, LatticeCopyGoesIntoTheRunDirectory) {
  fs::create_directory("20260101_000000");
  directory = "20260101_000000 ";
  std::ofstream("ring.lat") << "! a lattice\n";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(copy_lattice_file("ring.lat"));
  // The copy is a new file of the run directory: a file already under its
  // name is none of the run's, and stays as it is.
  std::ofstream("ring.lat") << "! changed\n";
  EXPECT_FALSE(copy_lattice_file("ring.lat"));
  EXPECT_FALSE(copy_lattice_file("missing.lat"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_lines("20260101_000000/ring.lat"), std::vector<std::string>{"! a lattice"});
  EXPECT_TRUE(said("missing.lat")) << captured();
}

// ------------------------------------------------------------ decay point

TEST_F(RunDriver, DecayPointInterpolatesInTime) {
  kesp::track_struct track;
  track.pt.resize(3);
  track.n_pt = 2;
  for (int k = 0; k <= 2; ++k) {
    kesp::coord_struct& o = track.pt[static_cast<std::size_t>(k)].orb;
    o.t = 1e-9 * k;
    o.s = 10 + 0.3 * k;
    o.vec = {1e-3 * k, 0, -2e-3 * k, 0, 0, 1e-4};
    o.spin = {0, 0, k == 0 ? 1.0 : -1.0};
  }
  struct decay_case {
    double td;
    double x, s, t;
  };
  for (const decay_case& c : {decay_case{0.25e-9, 0.25e-3, 10.075, 0.25e-9}, decay_case{1e-9, 1e-3, 10.3, 1e-9},
                              decay_case{1.5e-9, 1.5e-3, 10.45, 1.5e-9}, decay_case{3e-9, 2e-3, 10.6, 2e-9}}) {
    kesp::coord_struct o;
    decay_point(track, c.td, o);
    EXPECT_NEAR(o.vec[0], c.x, 1e-15) << c.td;
    EXPECT_NEAR(o.vec[2], -2 * c.x, 1e-15) << c.td;
    EXPECT_NEAR(o.vec[5], 1e-4, 1e-18) << c.td;
    EXPECT_NEAR(o.s, c.s, 1e-12) << c.td;
    EXPECT_NEAR(o.t, c.t, 1e-24) << c.td;
  }
  // Spin and the other fields come from the step at or before the decay.
  kesp::coord_struct o;
  decay_point(track, 0.9e-9, o);
  EXPECT_EQ(o.spin[2], 1);
}

// ------------------------------------------------------- closed-orbit file

TEST_F(RunDriver, ClosedOrbitFileStepsAlongTheRing) {
  fs::create_directory("run");
  directory = "run ";
  struct ring_case {
    double drift;  // five drifts
    int n_lines;
  };
  for (const ring_case& c : {ring_case{0.011, 5}, ring_case{0.001, 0}}) {
    // A file of its own per case: an equal-sized file of the same second
    // would be taken from its digested image.
    const std::string lat_file = "ring" + std::to_string(c.n_lines) + ".lat";
    std::ofstream(lat_file) << "parameter[particle] = antimuon\nparameter[p0c] = 3.094e9\n"
                                 "parameter[geometry] = open\n"
                                 "F: fork, to_line = RING\nD0: drift, l = 1\n"
                              << "DR: drift, l = " << c.drift << "\n"
                              << "INJ: line = (D0, F)\nRING: line = (DR, DR, DR, DR, DR)\n"
                                 "RING[geometry] = open\nuse, INJ\n";
    run_struct run;
    bool err = true;
    kesp::kesp_parser(lat_file, run.lat, true, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    ASSERT_EQ(run.lat.branch.size(), 2u);
    run.nbranch = 1;
    kesp::branch_struct& ring = run.lat.branch[1];
    run.co.resize(static_cast<std::size_t>(*ring.n_ele_max) + 1);
    const double x0 = 1e-3, px = 2e-2;
    kesp::init_coord(run.co[0], std::array<double, 6>{x0, px, 0, 0, 0, 0}, &ring.ele[0], kesp::downstream_end);
    ASSERT_TRUE(write_closed_orbit_file(run));
    const std::vector<std::string> lines = read_lines("run/closed_orbit.dat");
    ASSERT_EQ(static_cast<int>(lines.size()), c.n_lines) << c.drift;
    const double h = 0.01f;
    for (int n = 1; n <= c.n_lines; ++n) {
      const std::vector<double> v = numbers(lines[static_cast<std::size_t>(n - 1)]);
      ASSERT_EQ(v.size(), 7u) << lines[static_cast<std::size_t>(n - 1)];
      const double s = n * h;
      EXPECT_NEAR(v[0], s, 1e-4 * s);
      // The exact drift: x = x0 + s px / sqrt(1 - px^2).
      const double x = x0 + s * px / std::sqrt(1 - px * px);
      EXPECT_NEAR(v[1], x, 1e-4 * x) << n;
      EXPECT_NEAR(v[2], px, 1e-4 * px) << n;
      EXPECT_EQ(v[3], 0);
    }
  }
}

// A ring with a field map tracked by a method that needs the whole element:
// the walk's parts of it go by a method its kind takes, and the walk ends
// where the elements tracked whole by their own methods end, to the file's
// five digits and the method's step error (twice its distance from refined
// runge_kutta). Before, the walk stopped the run at the map's first part.
TEST_F(RunDriver, ClosedOrbitFileWalksThroughAVokFieldMap) {
  fs::create_directory("run");
  directory = "run ";
  for (const char* method : {"symp_lie_vok", "taylor"}) {
    const std::string lat_file = std::string("ring_") + method + ".lat";
    std::ofstream(lat_file) << "parameter[particle] = antimuon\nparameter[p0c] = 3.094e9\n"
                               "parameter[geometry] = open\n"
                               "F: fork, to_line = RING\nD0: drift, l = 1\nDR: drift, l = 0.1\n"
                               "CV: em_field, l = 0.2, field_calc = fieldmap, tracking_method = "
                            << method
                            << ", cylindrical_map = {m = 1, harmonic = 0, dz = 0.05,\n"
                               "    b_coef_re = (0.1, 0.2, 0.3, 0.25, 0.15)}\n"
                               "INJ: line = (D0, F)\nRING: line = (DR, CV)\n"
                               "RING[geometry] = open\nuse, INJ\n";
    run_struct run;
    bool err = true;
    kesp::kesp_parser(lat_file, run.lat, true, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    run.nbranch = 1;
    kesp::branch_struct& ring = run.lat.branch[1];
    run.co.resize(static_cast<std::size_t>(*ring.n_ele_max) + 1);
    kesp::init_coord(run.co[0], std::array<double, 6>{1e-3, 2e-3, 5e-4, -1e-3, 0, 1e-3}, &ring.ele[0],
                     kesp::downstream_end);
    const auto through_ring = [&ring](kesp::coord_struct orb) {
      for (int i = 1; i <= *ring.n_ele_track; ++i) kesp::track1(orb, ring.ele[i], *ring.param, orb);
      return orb;
    };
    const kesp::coord_struct whole = through_ring(run.co[0]);
    ASSERT_EQ(whole.state, kesp::alive);
    kesp::ele_struct& cv = ring.ele[2];
    const int own = cv.tracking_method;
    const double rel = kesp::kesp_com.rel_tol_adaptive_tracking, abs = kesp::kesp_com.abs_tol_adaptive_tracking;
    cv.tracking_method = kesp::runge_kutta;
    kesp::kesp_com.rel_tol_adaptive_tracking = 1e-13;
    kesp::kesp_com.abs_tol_adaptive_tracking = 1e-15;
    const kesp::coord_struct refined = through_ring(run.co[0]);
    kesp::kesp_com.rel_tol_adaptive_tracking = rel;
    kesp::kesp_com.abs_tol_adaptive_tracking = abs;
    cv.tracking_method = own;
    // The map moves the orbit by far more than what is compared.
    EXPECT_GT(std::abs(whole.vec[2] - (5e-4 - 0.3 * 1e-3)), 1e-5) << method;
    ASSERT_TRUE(write_closed_orbit_file(run)) << method;
    const std::vector<std::string> lines = read_lines("run/closed_orbit.dat");
    ASSERT_EQ(lines.size(), 30u) << method;
    const std::vector<double> v = numbers(lines.back());
    ASSERT_EQ(v.size(), 7u);
    // The last step ends 6e-9 m short of the end, as 0.01 in single precision.
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(v[1 + i], whole.vec[i],
                  6e-5 * std::abs(whole.vec[i]) + 2 * std::abs(whole.vec[i] - refined.vec[i]) + 1e-14)
          << method << i;
    kesp::deallocate_lat_pointers(run.lat);
  }
}

// A closed ring with a 0.5 m taylor element and a match element, each a map
// of the whole element: the closed-orbit file's 1 cm walk takes each map once,
// where it reaches the element's exit, and comes back to the one-turn closed
// orbit. Inside either element no point has an orbit of its own: the walk
// keeps the entrance's. In each drift it is the exact drift of the closed
// orbit, to the file's five digits. Before, each 1 cm step applied the whole
// map (the match's 40 times).
TEST_F(RunDriver, ClosedOrbitFileWalksThroughWholeElementMaps) {
  fs::create_directory("run");
  directory = "run ";
  std::ofstream("ring_maps.lat")
      << "parameter[particle] = antimuon\nparameter[p0c] = 3.094e9\nparameter[geometry] = open\n"
         "F: fork, to_line = RING\nD0: drift, l = 1\nD: drift, l = 0.3\n"
         "QF: quadrupole, l = 0.2, k1 = 1.5\nQD: quadrupole, l = 0.2, k1 = -1.5\n"
         "T: taylor, l = 0.5, {1: 1|1}, {1: 0.5|2}, {2: 1|2}, {2: 1e-3|}, {2: 2|11}, {3: 1|3}, {3: 0.5|4},\n"
         "   {4: 1|4}, {4: -5e-4|}, {5: 1|5}, {6: 1|6}\n"
         "M: match, l = 0.4, beta_a0 = 1, beta_b0 = 1, beta_a1 = 1, beta_b1 = 1, dphi_a = 0.7, dphi_b = 0.9,\n"
         "   x1 = 1e-3, py1 = -2e-4\n"
         "INJ: line = (D0, F)\nRING: line = (D, QF, D, T, D, QD, D, M, D)\n"
         "RING[geometry] = closed\nuse, INJ\n";
  run_struct run;
  bool err = true;
  kesp::kesp_parser("ring_maps.lat", run.lat, true, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  run.nbranch = 1;
  kesp::branch_struct& ring = run.lat.branch[1];
  ASSERT_EQ(*ring.n_ele_track, 10);
  run.co.resize(static_cast<std::size_t>(*ring.n_ele_max) + 1);
  kesp::init_coord(run.co[0], std::array<double, 6>{}, &ring.ele[0], kesp::downstream_end);
  ASSERT_TRUE(ring_closed_orbit(run)) << captured();
  const std::vector<kesp::coord_struct> co = run.co;
  // The maps move the closed orbit well off the axis.
  ASSERT_GT(std::abs(co[0].vec[0]), 1e-4);
  ASSERT_GT(std::abs(co[0].vec[3]), 1e-5);

  ASSERT_TRUE(write_closed_orbit_file(run));
  const std::vector<std::string> lines = read_lines("run/closed_orbit.dat");
  ASSERT_EQ(lines.size(), 280u);
  const auto near = [](double b) { return 6e-5 * std::abs(b) + 1e-13; };
  int n_in_maps = 0;
  // The walk's own positions (the file's have five digits): steps of 0.01 in
  // single precision.
  const double h = 0.01f;
  double s = 0;
  for (const std::string& line : lines) {
    const std::vector<double> v = numbers(line);
    ASSERT_EQ(v.size(), 7u) << line;
    s += h;
    int i = 1;
    while (i < 10 && ring.ele[i].s < s) ++i;
    const kesp::ele_struct& e = ring.ele[i];
    const kesp::coord_struct& in = co[static_cast<std::size_t>(i - 1)];
    if (e.key == kesp::taylor || e.key == kesp::match) {
      ++n_in_maps;
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(v[1 + j], in.vec[j], near(in.vec[j])) << line << " in " << e.name;
    } else if (e.key == kesp::drift) {
      const double ds = s - e.s_start, pz = in.vec[5];
      const double ps = std::sqrt((1 + pz) * (1 + pz) - in.vec[1] * in.vec[1] - in.vec[3] * in.vec[3]);
      const std::array<double, 6> x = {in.vec[0] + ds * in.vec[1] / ps, in.vec[1], in.vec[2] + ds * in.vec[3] / ps,
                                       in.vec[3], 0, pz};
      // z takes the velocity term too: not compared here.
      for (int j : {0, 1, 2, 3, 5}) EXPECT_NEAR(v[1 + j], x[j], near(x[j])) << line << " in " << e.name;
    }
  }
  EXPECT_EQ(n_in_maps, 90);
  // Round the ring, the closed orbit again.
  const std::vector<double> last = numbers(lines.back());
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(last[1 + j], co[0].vec[j], near(co[0].vec[j])) << j;
  kesp::deallocate_lat_pointers(run.lat);
}

// ---------------------------------------------------------------- injection

// The example's injection line (drift 1 m, inflector 1.7 m without field, Q5
// 0.1 m without gradient, fork) with two muons: the first alive with the
// given start, the second already lost.
struct injection_fixture {
  run_struct run;
  int n_inj = 0;
  ~injection_fixture() { kesp::deallocate_lat_pointers(run.lat); }
  bool parse(const fs::path& example) {
    fs::copy_file(example / "q5_ring.lat", "q5_ring.lat", fs::copy_options::overwrite_existing);
    bool err = true;
    kesp::kesp_parser("q5_ring.lat", run.lat, true, nullptr, "", &err);
    if (err || run.lat.branch.size() != 2) return false;
    run.nbranch = 1;
    kesp::branch_struct& inj = run.lat.branch[0];
    n_inj = *inj.n_ele_track;
    run_driver_com.ix_fork = fork_element_index(run.lat, 1);
    run_driver_com.ring_length = 1;  // used only by the single-muon diagnostics
    run.in.nmuons = 2;
    run.in.muon_decay_on = false;
    allocate_muons(run.muons, 1, 2);
    run.muons_ele_inj.assign(static_cast<std::size_t>(n_inj) + 1, muon_array{});
    for (muon_array& m : run.muons_ele_inj) allocate_muons(m, 0, 2);
    run.from_orbit.resize(static_cast<std::size_t>(*inj.n_ele_max) + 1);
    return true;
  }
  void start(const std::array<double, 6>& vec, double t) {
    kesp::branch_struct& inj = run.lat.branch[0];
    kesp::init_coord(run.muons(1).coord, vec, &inj.ele[0], kesp::upstream_end);
    run.muons(1).coord.t = t;
    run.muons(2).coord = run.muons(1).coord;
    run.muons(2).coord.state = kesp::lost;
  }
};

TEST_F(RunDriver, InjectionThroughTheLineToTheFork) {
  injection_fixture f;
  ASSERT_TRUE(f.parse(example_dir())) << captured();
  ASSERT_EQ(run_driver_com.ix_fork, 5);  // after BACKLEG_START, the drift, INFLECTOR and Q5
  const double x0 = 1e-3, px = 1e-2;
  for (const bool matrix : {false, true}) {
    f.start({x0, px, 0, 0, 0, 0}, 0);
    const muon_struct lost = f.run.muons(2);
    f.run.in.inj_matrix_tracking = matrix;
    f.run.start_orb.vec = {2e-4, 0, 0, 0, 0, 0};
    std::vector<int> methods;
    for (int j = 1; j <= f.n_inj; ++j) methods.push_back(f.run.lat.branch[0].ele[j].tracking_method);
    ASSERT_TRUE(inject_muons(f.run));
    std::vector<int> after;
    for (int j = 1; j <= f.n_inj; ++j) after.push_back(f.run.lat.branch[0].ele[j].tracking_method);
    EXPECT_EQ(after, methods);
    // 2.8 m of field-free line: the drift matrix; or the exact drift through
    // 2.7 m and L px / (1 + pz) through the 0.1 m body of Q5.
    const double slope = matrix ? px : px / std::sqrt(1 - px * px);
    const double x_fork = matrix ? x0 + 2e-4 + 2.8 * px : x0 + 2e-4 + 2.7 * slope + 0.1 * px;
    const kesp::coord_struct& c = f.run.muons(1).coord;
    EXPECT_EQ(c.state, kesp::alive);
    EXPECT_NEAR(c.vec[0], x_fork, 1e-11) << matrix;
    EXPECT_NEAR(c.vec[1], px, 1e-15);
    // The record after the first metre of drift.
    EXPECT_NEAR(f.run.muons_ele_inj[2](1).coord.vec[0], x0 + 2e-4 + 1.0 * slope, 1e-11) << matrix;
    EXPECT_EQ(f.run.n_after_inflector, 1);
    // The lost muon is neither injected nor changed.
    EXPECT_EQ(f.run.muons(2).coord, lost.coord);
    EXPECT_EQ(f.run.muons_ele_inj[2](2).coord, kesp::coord_struct{});
  }
}

// A momentum offset of the start is the muon's own: it falls behind the
// reference by L (1 - beta / beta0) through the field-free line, by the
// standard drift and by Runge-Kutta in the inflector alike (about L pz /
// gamma^2).
TEST_F(RunDriver, InjectionMomentumOffsetSlowsTheMuonByItsSpeed) {
  injection_fixture f;
  ASSERT_TRUE(f.parse(example_dir())) << captured();
  ASSERT_EQ(f.run.lat.branch[0].ele[3].name, "INFLECTOR");
  ASSERT_EQ(f.run.lat.branch[0].ele[3].tracking_method, kesp::runge_kutta);
  for (const double pz : {1e-3, -2e-3}) {
    f.start({0, 0, 0, 0, 0, 0}, 0);
    f.run.start_orb.vec = {0, 0, 0, 0, 0, pz};
    ASSERT_TRUE(inject_muons(f.run));
    const kesp::ele_struct& e0 = f.run.lat.branch[0].ele[0];
    const double m = e0.value[kesp::e_tot] * std::sqrt(1 - std::pow(e0.value[kesp::p0c] / e0.value[kesp::e_tot], 2));
    const double p = (1 + pz) * e0.value[kesp::p0c];
    const double ratio = (p / std::hypot(p, m)) / (e0.value[kesp::p0c] / e0.value[kesp::e_tot]);
    for (const int j : {2, 3, 4}) {
      const kesp::coord_struct& c = f.run.muons_ele_inj[static_cast<std::size_t>(j)](1).coord;
      const double s = f.run.lat.branch[0].ele[j].s;
      EXPECT_NEAR(c.vec[4], s * (ratio - 1), 1e-12) << j << " pz " << pz;
      EXPECT_NEAR(c.vec[5], pz, 1e-15);
    }
  }
}

TEST_F(RunDriver, InjectionAtTheInflectorExitOnlyAddsOffsetsAndFlightTime) {
  injection_fixture f;
  ASSERT_TRUE(f.parse(example_dir())) << captured();
  f.start({1e-3, 2e-3, -1e-3, 0, 0, 1e-4}, 5e-9);
  f.run.in.start_tracking_at_inflector_exit = true;
  f.run.start_orb.vec = {1e-4, -1e-4, 0, 3e-5, 0, 0};
  ASSERT_TRUE(inject_muons(f.run));
  const kesp::coord_struct& c = f.run.muons(1).coord;
  const std::array<double, 6> expected = {1.1e-3, 1.9e-3, -1e-3, 3e-5, 0, 1e-4};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(c.vec[k], expected[k], 1e-18) << k;
  // The fork lies 2.8 m down the line.
  EXPECT_NEAR(c.t, 5e-9 + 2.8 / 299792458.0, 1e-22);
  // Nothing tracked: the records hold the muon as placed, for the line's
  // end sample.
  const kesp::coord_struct& at2 = f.run.muons_ele_inj[2](1).coord;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(at2.vec[k], expected[k], 1e-18) << k;
  EXPECT_NEAR(at2.t, 5e-9 + f.run.lat.branch[0].ele[2].s / 299792458.0, 1e-22);
}

// ---------------------------------------------------------------- ring turns

TEST_F(RunDriver, RingTurnsPlaceLossesAndDecays) {
  fs::create_directory("run");
  directory = "run ";
  injection_fixture f;
  ASSERT_TRUE(f.parse(example_dir())) << captured();
  run_struct& run = f.run;
  kesp::branch_struct& ring = run.lat.branch[1];
  const int n = *ring.n_ele_track;
  ASSERT_EQ(n, 13);  // twelve arcs and the end marker
  run_driver_com.ring_length = ring.ele[n].s;
  run.co.resize(static_cast<std::size_t>(*ring.n_ele_max) + 1);
  run.co_electron.resize(3);
  muon_ele_table& muons_ele = run_driver_com.muons_ele;
  muons_ele.assign(static_cast<std::size_t>(n) + 1, std::vector<muon_ele_struct>(3));
  run.in.muon_decay_on = true;
  run.in.spin_tracking_on = false;
  const auto saved_com = kesp::kesp_com;
  kesp::kesp_com.aperture_limit_on = true;
  kesp::kesp_com.max_aperture_limit = 1;
  // Muon 1 on the closed orbit, its decay far off; muon 2 beyond the limit.
  for (int i : {1, 2}) {
    kesp::init_coord(run.muons(i).coord, std::array<double, 6>{i == 2 ? 1.5 : 0.0, 0, 0, 0, 0, 0}, &ring.ele[0],
                     kesp::downstream_end);
    run.muons(i).coord.user_real = 1;
  }

  testing::internal::CaptureStdout();
  track_ring_turn(run, 1);
  const kesp::coord_struct start2 = run.muons(1).coord;
  std::vector<double> t1;
  for (int j = 0; j <= n; ++j) t1.push_back(j == 0 ? 0.0 : muons_ele[static_cast<std::size_t>(j)][1].coord.t);
  // Decay half way through the eighth arc in time, in turn 2.
  const double td = start2.t + (t1[7] + t1[8]) / 2;
  run.muons(1).coord.user_real = td;
  track_ring_turn(run, 2);
  // Muon 1 is recorded alive up to element 7, lost from its decay element on.
  for (int j = 1; j <= n; ++j)
    EXPECT_EQ(muons_ele[static_cast<std::size_t>(j)][1].coord.state, j < 8 ? kesp::alive : kesp::lost) << j;
  track_ring_turn(run, 3);
  testing::internal::GetCapturedStdout();
  kesp::kesp_com = saved_com;

  const muon_struct& lost = run.muons(2);
  EXPECT_TRUE(lost.dead);
  EXPECT_FALSE(lost.decayed);
  EXPECT_EQ(lost.coord.state, kesp::lost_pos_x_aperture);
  EXPECT_EQ(lost.coord.vec[0], 1.5);  // the start of the losing turn
  EXPECT_EQ(lost.last_turn, 0);
  EXPECT_EQ(lost.turns, 0);

  const muon_struct& decayed = run.muons(1);
  EXPECT_TRUE(decayed.dead);
  EXPECT_TRUE(decayed.decayed);
  EXPECT_EQ(decayed.coord.state, kesp::lost);
  EXPECT_EQ(decayed.last_turn, 1);
  EXPECT_DOUBLE_EQ(decayed.coord.t, td);
  // On the closed orbit the speed is constant: half way in time is half way
  // along the arc.
  const double s_mid = (ring.ele[7].s + ring.ele[8].s) / 2;
  EXPECT_NEAR(decayed.coord.s, s_mid, 1e-6);
  EXPECT_NEAR(decayed.turns, s_mid / ring.ele[n].s, 1e-7);

  // Turn 3 tracked nobody: every record shows each muon where its loss or
  // decay left it.
  for (const std::vector<muon_ele_struct>& records : muons_ele)
    for (int i : {1, 2}) {
      EXPECT_EQ(records[static_cast<std::size_t>(i)].coord.state, run.muons(i).coord.state) << i;
      EXPECT_EQ(records[static_cast<std::size_t>(i)].coord.t, run.muons(i).coord.t) << i;
    }
  const std::vector<std::string> lost_lines = read_lines("run/lost_muons.dat");
  ASSERT_EQ(lost_lines.size(), 2u);  // column names and muon 2
  const std::vector<double> v = numbers(lost_lines[1]);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0], 2);
  const std::vector<std::string> decay_lines = read_lines("run/muon_decay.dat");
  ASSERT_EQ(decay_lines.size(), 2u);
  const std::vector<double> d = numbers(decay_lines[1]);
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[0], 1);
  EXPECT_NEAR(d[1], 1 + s_mid / ring.ele[n].s, 1e-4);  // the decay position in turns
  reset_lost_muons_file();
  record_io::close_unit(lun_muon_decay);
  lun_muon_decay = 0;
}

// ------------------------------------------------------------------ the end

TEST_F(RunDriver, LunCloseClosesWhatIsOpenBetween30And60) {
  // In a child: every unit of the process from 30 to 60 is closed.
  EXPECT_EXIT(
      {
        for (int unit = 30; unit <= 60; ++unit) record_io::close_unit(unit);
        for (int unit : {33, 47})
          if (record_io::open_unit(unit, (dir_ / ("u" + std::to_string(unit))).string(),
                                   {record_io::file_status::replace, record_io::file_action::write}) != 0)
            std::exit(3);
        if (std::freopen("lunclose.txt", "w", stdout) == nullptr) std::exit(3);
        const int n = lunclose();
        const bool closed = !record_io::unit_is_open(33) && !record_io::unit_is_open(47);
        std::exit(n == 2 && closed && lunclose() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  const std::vector<std::string> out = read_lines(dir_ / "lunclose.txt");
  // " lunclose" is written list-directed, after the leading blank.
  EXPECT_EQ(out, (std::vector<std::string>{"  lunclose", "close unit =        33", "close unit =        47",
                                           "  lunclose"}));
}

// ------------------------------------------------------ the bundled example

TEST_F(RunDriver, ExampleRunWritesEveryDefaultFile) {
  const fs::path run_dir = run_example(dir_ / "a");
  ASSERT_FALSE(run_dir.empty());
  EXPECT_EQ(run_dir.filename().string().size(), 15u);
  for (const char* name :
       {"input.dat", "q5_ring.lat", "input_data.dat", "closed_orbit.dat", "log.dat", "header.dat", "gnu_input.dat",
        "rfquad.dat", "MatchInfToRing.dat", "track_backleg_inflector.dat", "DistStartInjLine_phase_space.dat",
        "InflectorExitNoScatter_phase_space.dat", "EndOfTracking_phase_space.dat", "BeamParamsInjectionLine.dat",
        "Beam_moments_tbt.dat", "Beam_moments_by_element.dat", "Lost_muons_by_element.dat",
        "average_spin_tbt.dat", "average_spin_by_element.dat", "file42.dat"})
    EXPECT_TRUE(fs::exists(run_dir / name)) << name;
  EXPECT_EQ(read_lines(run_dir / "rfquad.dat").size(), 2501u);
  EXPECT_EQ(read_lines(run_dir / "file42.dat").size(), 800u);
  // The copy of the lattice is the file itself.
  EXPECT_EQ(read_lines(run_dir / "q5_ring.lat"), read_lines(example_dir() / "q5_ring.lat"));
  // One header line, the start and one line per turn, 100 turns.
  EXPECT_EQ(read_lines(run_dir / "Beam_moments_tbt.dat").size(), 102u);
  // Closed orbit in steps of 0.01 m around a ring of 12 arcs of R pi / 6.
  const double ring_length = 7.112 * 2 * std::numbers::pi;
  EXPECT_EQ(read_lines(run_dir / "closed_orbit.dat").size(), static_cast<std::size_t>(ring_length / 0.01f));

  // A weak-focusing ring of field index n: tunes sqrt(1 - n) and sqrt(n).
  const double n = 0.137;
  const std::vector<std::string> out = read_lines(dir_ / "a" / "stdout.txt");
  bool tunes_seen = false;
  for (const std::string& line : out) {
    if (line.rfind("Fractional Tune:", 0) != 0) continue;
    const std::size_t qx = line.find("Qx ="), qy = line.find("Qy =");
    ASSERT_NE(qy, std::string::npos) << line;
    EXPECT_NEAR(std::stod(line.substr(qx + 4, 8)), std::sqrt(1 - n), 1e-5) << line;
    EXPECT_NEAR(std::stod(line.substr(qy + 4, 8)), std::sqrt(n), 1e-5) << line;
    tunes_seen = true;
  }
  EXPECT_TRUE(tunes_seen);
  EXPECT_NE(std::find(out.begin(), out.end(), " output written to directory = " + run_dir.filename().string()),
            out.end());
}

TEST_F(RunDriver, ExampleRunsWithOneSeedAreIdentical) {
  // Decays are on in the example: their times come from the seeded stream.
  const fs::path first = run_example(dir_ / "a");
  const fs::path second = run_example(dir_ / "b");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  int n_files = 0;
  for (const auto& entry : fs::directory_iterator(first)) {
    const fs::path other = second / entry.path().filename();
    ASSERT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(read_lines(entry.path()), read_lines(other)) << entry.path().filename();
    ++n_files;
  }
  EXPECT_EQ(n_files, std::distance(fs::directory_iterator(second), fs::directory_iterator{}));
  EXPECT_GT(read_lines(first / "muon_decay.dat").size(), 1u);
  // The files the run leaves in the working directory repeat too.
  for (const char* name : {"fort.11", "fort.54"})
    EXPECT_EQ(read_lines(dir_ / "a" / name), read_lines(dir_ / "b" / name)) << name;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Left out of the comparison (and of the stored files): the standard output
// names the run directory, and a digested lattice holds the lattice file's
// inode and modification time. tests/q5/golden/regenerate.sh skips the same.
bool golden_skipped(const fs::path& name) {
  return name == "stdout.txt" || name.string().find(".digested") != std::string::npos;
}

// The regular files of `dir` minus the skipped ones (and, for the working
// directory, the example's own), by name.
std::vector<std::string> result_files(const fs::path& dir, const fs::path& example = {}) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path name = entry.path().filename();
    if (!entry.is_regular_file() || golden_skipped(name)) continue;
    if (!example.empty() && fs::exists(example / name)) continue;
    names.push_back(name.string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every result file of a whole run of each bundled example, byte for byte as
// stored in tests/data/golden/<example>/ (run: the run directory; work: the
// files written beside "input.dat"). A change that moves a last bit of any
// result shows here; a change meant to alter results regenerates the stored
// files with tests/q5/golden/regenerate.sh.
TEST_F(RunDriver, ExampleRunsMatchTheStoredResultFiles) {
  const fs::path golden = fs::path(test_support::test_data_dir) / "golden";
  const fs::path examples = example_dir().parent_path();
  int n_examples = 0;
  for (const auto& example : fs::directory_iterator(examples)) {
    const std::string name = example.path().filename().string();
    SCOPED_TRACE(name);
    const fs::path work = dir_ / name;
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(example.path()))
      fs::copy_file(entry.path(), work / entry.path().filename());
    run_in_child(work, 0);
    const fs::path run_dir = run_directory_in(work);
    ASSERT_FALSE(run_dir.empty());
    const std::pair<fs::path, fs::path> places[] = {{golden / name / "run", run_dir},
                                                    {golden / name / "work", work}};
    for (const auto& [stored, made] : places) {
      ASSERT_TRUE(fs::is_directory(stored)) << stored;
      const std::vector<std::string> names = result_files(stored);
      EXPECT_EQ(result_files(made, made == work ? example.path() : fs::path{}), names) << made;
      for (const std::string& file : names) {
        ASSERT_TRUE(fs::exists(made / file)) << file;
        // Whole contents compared; the line-by-line form only to say where.
        if (read_bytes(made / file) == read_bytes(stored / file)) continue;
        const std::vector<std::string> a = read_lines(stored / file), b = read_lines(made / file);
        std::size_t k = 0;
        while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
        ADD_FAILURE() << file << " differs from line " << k + 1 << ":\n  stored: "
                      << (k < a.size() ? a[k] : "<end>") << "\n  now:    " << (k < b.size() ? b[k] : "<end>");
      }
    }
    ++n_examples;
  }
  EXPECT_GT(n_examples, 0);
}

// A beam of no size and no spread on the example ring.
const std::vector<std::string> pencil_beam = {
    "EPSDISTR = 'none'", "EPSX = 0",  "EPSY = 0",       "PZDISTR = 'flat'",        "PZ = 0",
    "PZSIGMA = 0",       "TDISTR = 'flat'", "TLENGTH = 0", "TSIGMA = 0", "TWISS_REF = 'use_as_is'"};

std::vector<std::string> with(std::vector<std::string> items, const std::vector<std::string>& more) {
  items.insert(items.end(), more.begin(), more.end());
  return items;
}

// The anomalous precession a gamma per turn of a muon at the magic momentum
// (a = 0.0011659208, m = 105.6583715 MeV, pc = 3094349662.748 eV).
double spin_angle_per_turn() {
  const double p_over_m = 3094349662.748 / 105.6583715e6;
  return 2 * std::numbers::pi * 0.0011659208 * std::sqrt(1 + p_over_m * p_over_m);
}

TEST_F(RunDriver, AverageSpinTurnsByTwoPiAGammaEachTurn) {
  const fs::path run_dir = run_example(dir_ / "a", with(pencil_beam, {"MUON_DECAY_ON = F"}));
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> lines = read_lines(run_dir / "average_spin_tbt.dat");
  ASSERT_EQ(lines.size(), 101u);
  // The spins start along -z and turn in the x-z plane.
  double previous = std::atan2(0.0, -1.0);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    int ele = 0;
    double turn = 0, qx = 0, qy = 0, qz = 0;
    int remaining = 0;
    in >> ele >> turn >> qx >> qy >> qz >> remaining;
    EXPECT_EQ(remaining, 100) << lines[k];
    EXPECT_NEAR(qy, 0, 1e-12);
    const double angle = std::atan2(qx, qz);
    const double step = std::remainder(angle - previous, 2 * std::numbers::pi);
    EXPECT_NEAR(std::abs(step), spin_angle_per_turn(), 2e-5) << lines[k];
    previous = angle;
  }
}

TEST_F(RunDriver, DecaysLeaveTheExponentialShareOfMuons) {
  // After 100 turns of 149.14 ns at gamma tau = 64.4 us, 1000 exp(-t / gamma
  // tau) = 793.5 remain (binomial spread 12.8; 4 sigma allowed).
  const fs::path run_dir = run_example(dir_ / "a", with(pencil_beam, {"NMUONS = 1000"}));
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> lines = read_lines(run_dir / "average_spin_tbt.dat");
  ASSERT_EQ(lines.size(), 101u);
  std::istringstream in(lines.back());
  int ele = 0, remaining = 0;
  double turn = 0, qx = 0, qy = 0, qz = 0;
  in >> ele >> turn >> qx >> qy >> qz >> remaining;
  EXPECT_NEAR(remaining, 793.5, 51) << lines.back();
  // The average spin of the survivors keeps turning.
  const std::vector<std::string> decays = read_lines(run_dir / "muon_decay.dat");
  EXPECT_EQ(static_cast<int>(decays.size()) - 1, 1000 - remaining);
  std::istringstream prev(lines[lines.size() - 2]);
  double pqx = 0, pqz = 0;
  prev >> ele >> turn >> pqx >> qy >> pqz;
  const double step = std::remainder(std::atan2(qx, qz) - std::atan2(pqx, pqz), 2 * std::numbers::pi);
  EXPECT_NEAR(std::abs(step), spin_angle_per_turn(), 2e-5);
}

TEST_F(RunDriver, SingleMuonTunesOfTheExampleRing) {
  const fs::path run_dir =
      run_example(dir_ / "a", with(pencil_beam, {"NMUONS = 1", "NTURNS = 1024", "MUON_DECAY_ON = F",
                                                 "INITIAL_OFFSETS%X_MEAN = 1.0e-3",
                                                 "INITIAL_OFFSETS%Y_MEAN = 1.0e-3"}));
  ASSERT_FALSE(run_dir.empty());
  // Revolution frequency beta c / L, from the momentum alone.
  const double p_over_m = 3094349662.748 / 105.6583755e6;
  const double beta = p_over_m / std::sqrt(1 + p_over_m * p_over_m);
  const double f_cyc = beta * 299792458.0 / (7.112 * 2 * std::numbers::pi);
  // The strongest line of each plane follows its title and column names.
  auto strongest = [](const std::vector<std::string>& lines, const std::string& title) {
    for (std::size_t k = 0; k + 2 < lines.size(); ++k)
      if (lines[k] == title) return numbers(lines[k + 2]).at(0);
    return 0.0;
  };
  const std::vector<std::string> spin = read_lines(run_dir / "spin_tunes.dat");
  EXPECT_NEAR(strongest(spin, "z-x plane"), spin_angle_per_turn() / (2 * std::numbers::pi) * f_cyc,
              1e-6 * 229078.1);
  // Betatron lines at Q f_cyc or its alias (1 - Q) f_cyc.
  const double n = 0.137;
  const std::vector<std::string> beta_lines = read_lines(run_dir / "betatron_tunes.dat");
  for (const auto& [title, q] : {std::pair{"x-plane", std::sqrt(1 - n)}, std::pair{"y-plane", std::sqrt(n)}}) {
    const double f = strongest(beta_lines, title) / f_cyc;
    EXPECT_NEAR(std::min(std::abs(f - q), std::abs(f - (1 - q))), 0, 1e-5) << title << " " << f;
  }
}

TEST_F(RunDriver, KickWidthScanRunsThreePasses) {
  const fs::path work = dir_ / "a";
  const fs::path run_dir = run_example(
      work, {"NMUONS = 10", "NTURNS = 5", "LOOP = T", "VPARAM_ID = 5", "VPARAM_MIN = 10", "VPARAM_MAX = 30",
             "DELTA_VPARAM = 10"});
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> summary = read_lines(run_dir / "VparamDependence.dat");
  ASSERT_EQ(summary.size(), 9u + 3u);
  // One line a pass: the kick width (s, written in ns) and the count of
  // muons at the fork, made although no phase-space file is written.
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<double> v = numbers(summary[static_cast<std::size_t>(9 + pass)]);
    ASSERT_GE(v.size(), 21u);
    EXPECT_EQ(v[14], 10) << pass;
    EXPECT_EQ(v[20], 1e9 * (10 + 10 * pass)) << pass;
  }
  // Every turn of every pass is gathered (5 turns, fewer than 10): the scan
  // offsets 0, 10 and 20, five turns each.
  std::vector<double> offsets;
  for (const std::string& l : read_lines(work / "fort.54")) offsets.push_back(numbers(l).at(0));
  EXPECT_EQ(offsets, (std::vector<double>{0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20}));
}

TEST_F(RunDriver, RunsThatEndBeforeTracking) {
  struct end_case {
    std::vector<std::string> extra;
    std::vector<std::string> drop;
    int status;
    bool tracked;
  };
  const std::vector<end_case> cases = {
      {{"VPARAM_MIN = 1", "VPARAM_MAX = 0"}, {}, 0, false},
      {{"GNU_INPUT_ONLY = T"}, {}, 0, false},
      {{"LOOP = T", "VPARAM_ID = 5", "DELTA_VPARAM = 0"}, {}, EXIT_FAILURE, false},
      {{}, {"LAT_FILE_NAME"}, EXIT_FAILURE, false},  // batch run: no prompt
      {{"LAT_FILE_NAME = 'line.lat'"}, {}, EXIT_FAILURE, false},  // one branch
  };
  int k = 0;
  for (const end_case& c : cases) {
    const fs::path work = dir_ / ("case" + std::to_string(k++));
    prepare_example(work, c.extra, c.drop);
    std::ofstream(work / "line.lat") << "parameter[particle] = antimuon\nparameter[p0c] = 3.094e9\n"
                                        "D: drift, l = 1\nINJ: line = (D)\nuse, INJ\n";
    run_in_child(work, c.status);
    const fs::path run_dir = run_directory_in(work);
    EXPECT_EQ(!run_dir.empty() && fs::exists(run_dir / "Beam_moments_tbt.dat"), c.tracked) << k;
  }
  // GNU_INPUT_ONLY: the label file is written, the optics are not.
  const fs::path gnu_dir = run_directory_in(dir_ / "case1");
  ASSERT_FALSE(gnu_dir.empty());
  EXPECT_TRUE(fs::exists(gnu_dir / "gnu_input.dat"));
  EXPECT_FALSE(fs::exists(gnu_dir / "closed_orbit.dat"));
  // No scan value: start-up complete, no pass.
  EXPECT_TRUE(fs::exists(run_directory_in(dir_ / "case0") / "closed_orbit.dat"));
  // The batch run without a lattice name says which item to give.
  bool named = false;
  for (const std::string& l : read_lines(dir_ / "case3" / "stdout.txt"))
    if (l.find("LAT_FILE_NAME") != std::string::npos && l.find("no lattice file") != std::string::npos) named = true;
  EXPECT_TRUE(named);
}

// Values that are well formed but impossible, each added to the bundled
// example: refused after the read with the file, the line and the item and
// a failure status, within a few seconds, nothing allocated or drawn first.
TEST_F(RunDriver, ImpossibleConfigurationValuesAreRefused) {
  // The added items follow the example's own, before its closing "/".
  const std::vector<std::string> example = read_lines(example_dir() / "input.dat");
  const long first_added = std::find(example.begin(), example.end(), "/") - example.begin() + 1;
  struct bad_case {
    std::vector<std::string> extra;
    std::string item;  // as the message names it, on the line of the last added item
    std::string what;  // a part of what the message says
  };
  const std::vector<bad_case> cases = {
      {{"NMUONS = -1"}, "NMUONS", "-1: the number of muons cannot be negative"},
      {{"NMUONS = 2000000000"}, "NMUONS", "2000000000 muons need about"},
      {{"NTURNS = -1"}, "NTURNS", "-1: the number of turns cannot be negative"},
      {{"NTURNS = 14316555"}, "NTURNS", "14316555: more than the 14316554 turns"},
      {{"PZSIGMA = 1e5"}, "PZSIGMA", "1.000E+05: a Gaussian of this rms cut at PZ = 3.000E-03 keeps"},
      {{"PZSIGMA = -1e-3"}, "PZSIGMA", "-1.000E-03: an rms momentum spread cannot be negative"},
      {{"PZ = NaN"}, "PZ", "NaN is no value"},
      {{"PZ = 1e30"}, "PZ", "the cut |pz| <= PZ of a Gaussian PZDISTR lies in [0, 1]"},
      {{"PZ = 0"}, "PZ", "0: a Gaussian PZDISTR keeps only |pz| <= PZ"},
      {{"KICK(3) = -Infinity"}, "KICK(3)", "an infinity is no value"},
      {{"EPSX = -1e-6"}, "EPSX", "-1.000E-06: an emittance lies in [0, 1E-3] m rad"},
      {{"TSIGMA = -1e-9"}, "TSIGMA", "-1.000E-09: an rms pulse length cannot be negative"},
      // Keeps 2e-6 of its draws: fewer than 40 within the redraw's 10^7.
      {{"TSIGMA = 1e-2"}, "TSIGMA", "1.000E-02: a Gaussian of this rms cut at TLENGTH/2 = 2.500E-08 keeps"},
      {{"TLENGTH = 0"}, "TLENGTH", "0: TDISTR = GAUS keeps only times within +-TLENGTH/2"},
      {{"TWISS%BETAY = 0"}, "TWISS%BETAY", "0: with TWISS%BETAX given, the vertical beta cannot be 0"},
      {{"TDISTR = 'K999'"}, "TDISTR", "\"K999\": not a time distribution"},
      {{"TDISTR = 'K604-P11'"}, "TDISTR", "\"K604-P11\": not a time distribution"},
      {{"PZDISTR = 'lorentz'"}, "PZDISTR", "\"lorentz\": not a momentum distribution (gaus, flat)"},
      {{"EPSDISTR = 'Gaus'"}, "EPSDISTR", "\"Gaus\": not a transverse distribution"},
      {{"TWISS_REF = 'middle'"}, "TWISS_REF", "\"middle\": the reference point must contain"},
      {{"VPARAM_CBO_TURNS = 0"}, "VPARAM_CBO_TURNS", "0: the extremes need at least 1 final turn"},
      {{"LOOP = T", "VPARAM_ID = 5", "VPARAM_MAX = 1", "DELTA_VPARAM = 1e-12"}, "DELTA_VPARAM",
       "passes, more than 1000000"},
      {{"TIME_BIN_WIDTH = 1e-30"}, "TIME_BIN_WIDTH", "bins this narrow over 100 turns are more than an int counts"},
      {{"TIME_BIN_WIDTH = 1e-13"}, "TIME_BIN_WIDTH", "time bins need about"},
      {{"KICKER_PARAMS%KICK_WIDTH(2) = -1e-8"}, "KICKER_PARAMS%KICK_WIDTH(2)", "a pulse width cannot be negative"},
      {{"INFLECTOR_WIDTH = 0"}, "INFLECTOR_WIDTH", "a width must be positive"},
      {{"DELTA_B = -1"}, "DELTA_B", "the reference momentum times 1 + DELTA_B must stay positive"},
      {{"EPSX = 0"}, "EPSX", "0: the ensemble is matched to the Twiss functions, which needs an emittance"},
      {{"EPSDISTR = 'round'"}, "EPSDISTR", "\"round\": gives the ensemble no emittance to match"},
      {{"INITIAL_OFFSETS_REF%PZMEAN = -1"}, "INITIAL_OFFSETS_REF%PZMEAN", "leaves no momentum"},
      {{"INITIAL_OFFSETS%PXMEAN = 1e30"}, "INITIAL_OFFSETS%PXMEAN", "a transverse momentum offset lies within (-1, 1)"},
      // Found only once the lattice is read: it gives the injection line no Twiss functions.
      {{"TWISS%BETAX = 0"}, "TWISS%BETAX", "the beam's Twiss functions come from the lattice here"},
  };
  int k = 0;
  for (const bad_case& c : cases) {
    const fs::path work = dir_ / ("bad" + std::to_string(k++));
    prepare_example(work, c.extra);
    run_in_child(work, EXIT_FAILURE, {}, 5);
    const std::string where = "input.dat, line " + std::to_string(first_added + static_cast<long>(c.extra.size()) - 1) +
                              ": " + c.item + ": ";
    bool named = false;
    for (const std::string& l : read_lines(work / "stdout.txt")) {
      const std::size_t at = l.find(where);
      if (at != std::string::npos && l.find(c.what, at) != std::string::npos) named = true;
    }
    EXPECT_TRUE(named) << c.extra.back() << ": no \"" << where << "..." << c.what << "\" in " << work / "stdout.txt";
    // Refused at start-up, the lattice's checks too: no run directory is
    // left, nor said to be made.
    EXPECT_EQ(run_directory_in(work), fs::path()) << c.extra.back();
    for (const std::string& l : read_lines(work / "stdout.txt"))
      EXPECT_EQ(l.find("create directory"), std::string::npos) << c.extra.back() << ": " << l;
  }
}

// A lattice without what the run needs of it (the inflector's elements, the
// beam's start, a kicker number on every kicker) is refused right after it
// is read, before any result: no run directory is left, nor said to be made.
TEST_F(RunDriver, LatticeWithoutWhatTheRunNeedsIsRefusedBeforeAnyResult) {
  struct lattice_case {
    std::string example;
    std::string from, to;  // replaced in the lattice file, every time it stands
    std::string routine, said;
  };
  const std::vector<lattice_case> cases = {
      {"q5_ring", "INFLECTOR", "INFL", "set_inflector_params:",
       "has no element named INFLECTOR, which INFLECTOR_FIELD scales"},
      {"q5_ring", "Q5", "QV", "set_inflector_params:",
       "has no element named Q5, which INFLECTOR_ANGLE pitches"},
      {"q5_ring", "BACKLEG_START", "LINE_START", "create_phase_space:", "no element named BACKLEG_START"},
      {"q5_storage_ring", "KICKER2: KICKER, kicker_id = 2", "KICKER2: KICKER", "set_kicker_params:",
       "the element KICKER2 has no KICKER_ID: give it kicker_id = 1, 2, 3 or 4"},
      {"q5_storage_ring", "kicker_id = 3", "kicker_id = 7", "set_kicker_params:",
       "the element KICKER3 has KICKER_ID = 7: give it kicker_id = 1, 2, 3 or 4"},
  };
  int k = 0;
  for (const lattice_case& c : cases) {
    const fs::path work = dir_ / ("lattice" + std::to_string(k++));
    prepare_example(work, {"NMUONS = 5", "NTURNS = 3"}, {}, example_dir(c.example));
    const fs::path lat = work / (c.example + ".lat");
    std::string text;
    for (const std::string& l : read_lines(lat)) text += l + "\n";
    for (std::size_t at = 0; (at = text.find(c.from, at)) != std::string::npos; at += c.to.size())
      text.replace(at, c.from.size(), c.to);
    std::ofstream(lat) << text;
    run_in_child(work, EXIT_FAILURE, {}, 30);
    const std::vector<std::string> out = read_lines(work / "stdout.txt");
    const auto head = std::find_if(out.begin(), out.end(), [&](const std::string& l) {
      return l.starts_with("[FATAL") && l.find("] " + c.routine) != std::string::npos;
    });
    ASSERT_NE(head, out.end()) << c.said << ": " << work / "stdout.txt";
    ASSERT_NE(head + 1, out.end());
    EXPECT_NE((head + 1)->find(c.said), std::string::npos) << *(head + 1);
    EXPECT_EQ(run_directory_in(work), fs::path()) << c.said;
    for (const std::string& l : out) EXPECT_EQ(l.find("create directory"), std::string::npos) << c.said << ": " << l;
  }
}

// A value beyond a bound of plausibility alone, each added to the bundled
// example: the run goes on to its end, warned of on standard output and in
// "log.dat" with the file, the line and the item. A spacing of a grid that
// is never read is not even warned of.
TEST_F(RunDriver, PlausibilityBoundsWarnAndTheRunCompletes) {
  const std::vector<std::string> example = read_lines(example_dir() / "input.dat");
  const long first_added = std::find(example.begin(), example.end(), "/") - example.begin() + 1;
  const std::vector<std::string> small = {"NMUONS = 5", "NTURNS = 1"};
  struct warned_case {
    std::vector<std::string> extra;
    std::string item;  // as the warning names it, on the line of the last added item; empty: no warning
    std::string what;
  };
  const std::vector<warned_case> cases = {
      {{"B_RADIAL = 20"}, "B_RADIAL", "2.000E+01: a radial field lies in [-10, 10] T"},
      {{"EPSX = 2e-3"}, "EPSX", "2.000E-03: an emittance lies in [0, 1E-3] m rad"},
      {{"EPSY = 0.5"}, "EPSY", "5.000E-01: an emittance lies in [0, 1E-3] m rad"},
      {{"EPSDISTR = 'round'", "TWISS_REF = 'use_as_is'", "EPSX = 2"}, "EPSX",
       "2.000E+00: a semi-axis of EPSDISTR = round lies in [0, 1] m"},
      {{"KICK(1) = 2"}, "KICK(1)", "2.000E+00: a steering kick lies in [-1, 1] rad"},
      {{"TWISS%BETAX = -1e-7"}, "TWISS%BETAX", "-1.000E-07: a beta lies in [1E-06, 1E+06] m in size"},
      {{"TWISS%BETAX = 1e308"}, "TWISS%BETAX", "1.000E+308: a beta lies in [1E-06, 1E+06] m in size"},
      {{"INITIAL_OFFSETS%X_MEAN = -1"}, "INITIAL_OFFSETS%X_MEAN", "-1.000E+00: an offset lies within 1 m"},
      {{"TWISS%ETAX = 2e3"}, "TWISS%ETAX", "2.000E+03: a dispersion lies in [-1E+03, 1E+03] m"},
      {{"INFLECTOR_FILE%GRID_SPACING = 2"}, "", ""},
      {{"FRINGE_FILE = 'grid.dat', 2, 0, 2, 0"}, "", ""},  // named, and looked up by no element
  };
  int k = 0;
  for (const warned_case& c : cases) {
    SCOPED_TRACE(c.extra.back());
    const fs::path work = dir_ / ("warned" + std::to_string(k++));
    std::vector<std::string> extra = small;
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    prepare_example(work, extra);
    run_in_child(work, EXIT_SUCCESS, {}, 30);
    const fs::path run_dir = run_directory_in(work);
    ASSERT_FALSE(run_dir.empty());
    const std::vector<std::string> log = read_lines(run_dir / "log.dat");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "run completed: every result file written and closed");
    const std::vector<std::string> out = read_lines(work / "stdout.txt");
    if (c.item.empty()) {
      for (const std::string& l : out) EXPECT_EQ(l.find("[WARNING] validate_input_dat"), std::string::npos) << l;
      continue;
    }
    const std::string said = "input.dat, line " + std::to_string(first_added + static_cast<long>(extra.size()) - 1) +
                             ": " + c.item + ": " + c.what;
    for (const auto* lines : {&out, &log}) {
      const auto warning = std::find_if(lines->begin(), lines->end(), [](const std::string& l) {
        return l.find("[WARNING] validate_input_dat") != std::string::npos;
      });
      ASSERT_NE(warning, lines->end());
      EXPECT_TRUE(std::any_of(warning, lines->end(),
                              [&said](const std::string& l) { return l.find(said) != std::string::npos; }))
          << said;
    }
  }
}

// The reference muon lost on its way round (the storage ring with its
// kickers off keeps no muon 77 mm out): a warning on standard output and in
// "log.dat" that names INITIAL_OFFSETS_REF and the file not written, and the
// run completes. On the ring's orbit it goes round and the file is written.
TEST_F(RunDriver, ReferenceMuonLostInTheFirstTurnIsAWarning) {
  const std::vector<std::string> no_kick = {"NMUONS = 5", "NTURNS = 3", "KICKER_PARAMS%KICKER_FIELD = 0, 0, 0, 0"};
  for (const bool lost : {true, false}) {
    const fs::path work = dir_ / (lost ? "lost" : "kept");
    std::vector<std::string> extra = no_kick;
    if (!lost) extra.push_back("INITIAL_OFFSETS_REF%X_MEAN = 0");
    prepare_example(work, extra, {}, example_dir("q5_storage_ring"));
    run_in_child(work, 0, {}, 60);
    const fs::path run_dir = run_directory_in(work);
    ASSERT_FALSE(run_dir.empty());
    EXPECT_EQ(fs::exists(run_dir / "MatchInfToRing.dat"), !lost);
    const auto names_both = [](const std::vector<std::string>& lines, std::size_t from) {
      bool item = false, file = false;
      for (std::size_t i = from; i < lines.size(); ++i) {
        item = item || lines[i].find("INITIAL_OFFSETS_REF") != std::string::npos;
        file = file || lines[i].find("\"MatchInfToRing.dat\" is not written") != std::string::npos;
      }
      return item && file;
    };
    const std::vector<std::string> out = read_lines(work / "stdout.txt");
    const auto warning = std::find_if(out.begin(), out.end(), [](const std::string& l) {
      return l.find("[WARNING] matchtoring") != std::string::npos;
    });
    EXPECT_EQ(warning != out.end(), lost);
    if (lost) {
      EXPECT_TRUE(names_both(out, static_cast<std::size_t>(warning - out.begin()))) << work / "stdout.txt";
    }
    const std::vector<std::string> log = read_lines(run_dir / "log.dat");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "run completed: every result file written and closed");
    const auto in_log = std::find(log.begin(), log.end(), "[WARNING] matchtoring:");
    EXPECT_EQ(in_log != log.end(), lost);
    if (lost) {
      EXPECT_TRUE(names_both(log, static_cast<std::size_t>(in_log - log.begin())));
    }
  }
}

// A beam aimed 50 mrad off the line loses every muon on the inflector's side
// before the ring: the run goes on (a scan may pass through such a setting)
// but says so.
TEST_F(RunDriver, EveryMuonLostInInjectionIsSaid) {
  const fs::path work = dir_ / "all_lost";
  // The reference trajectory keeps its own offset, so that the injection
  // matrix is made about it and only the beam is lost.
  prepare_example(work, {"NMUONS = 20", "NTURNS = 2", "INITIAL_OFFSETS%PXMEAN = 0.05"}, {"NMUONS", "NTURNS"},
                  example_dir("q5_storage_ring"));
  run_in_child(work, 0, {}, 60);
  bool said = false;
  for (const std::string& l : read_lines(work / "stdout.txt"))
    said = said || l.find("all 20 muons were lost in the injection line: none reaches the ring") != std::string::npos;
  EXPECT_TRUE(said) << work / "stdout.txt";
}

// A start z far out (TMEAN) moves only z and t: the beam passes the static
// fields of the injection line as at z = 0, none lost there.
TEST_F(RunDriver, AFarOutStartZLosesNoMuonInInjection) {
  const fs::path work = dir_ / "far_out_z";
  prepare_example(work, {"NMUONS = 4", "NTURNS = 1", "INITIAL_OFFSETS%TMEAN = 1e300"}, {"NMUONS", "NTURNS"},
                  example_dir("q5_storage_ring"));
  run_in_child(work, 0, {}, 60);
  for (const std::string& l : read_lines(work / "stdout.txt"))
    EXPECT_EQ(l.find("were lost in the injection line"), std::string::npos) << l;
}

// A ring line of no element leaves the ring branch its END marker alone:
// said as such, before any optics would meet a singular matrix.
TEST_F(RunDriver, AnEmptyRingIsSaidToBeEmpty) {
  const fs::path work = dir_ / "empty_ring";
  prepare_example(work);
  std::vector<std::string> lat = read_lines(work / "q5_ring.lat");
  for (std::string& l : lat)
    if (l == "RING: line = (12*ARC)") l = "RING: line = (0*ARC)";
  {
    std::ofstream out(work / "q5_ring.lat");
    for (const std::string& l : lat) out << l << "\n";
  }
  run_in_child(work, EXIT_FAILURE, {}, 30);
  bool said = false, singular = false;
  for (const std::string& l : read_lines(work / "stdout.txt")) {
    said = said || l.find("the ring branch RING (the last branch) of q5_ring.lat has no element of any length: "
                          "the ring is empty") != std::string::npos;
    singular = singular || l.find("SINGULAR") != std::string::npos;
  }
  EXPECT_TRUE(said) << work / "stdout.txt";
  EXPECT_FALSE(singular);
}

// The listing of the ring elements shows each name whole, as the result
// files do: left-aligned in 16 columns, a longer one wider, then a blank.
TEST_F(RunDriver, RingListingShowsTheNamesLeftAligned) {
  std::ofstream("names.lat") << "parameter[particle] = antimuon\nparameter[p0c] = 3.094e9\n"
                                "parameter[geometry] = open\n"
                                "F: fork, to_line = RING\nD0: drift, l = 1\n"
                                "DR: drift, l = 0.5\nABCDEFGHIJKLMNOP: drift, l = 0.5\n"
                                "A_VERY_LONG_ELEMENT_NAME: drift, l = 0.5\n"
                                "INJ: line = (D0, F)\nRING: line = (DR, ABCDEFGHIJKLMNOP, A_VERY_LONG_ELEMENT_NAME)\n"
                                "RING[geometry] = open\nuse, INJ\n";
  run_struct run;
  bool err = true;
  kesp::kesp_parser("names.lat", run.lat, true, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  ASSERT_EQ(run.lat.branch.size(), 2u);
  run.nbranch = 1;
  run.co.resize(static_cast<std::size_t>(*run.lat.branch[1].n_ele_max) + 1);
  testing::internal::CaptureStdout();
  list_ring_elements(run);
  std::vector<std::string> lines;
  std::istringstream out(testing::internal::GetCapturedStdout());
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  // i10, then 1x, the name in 16 columns at least, 1x.
  const std::vector<std::string> fields = {"         1 DR               ", "         2 ABCDEFGHIJKLMNOP ",
                                           "         3 A_VERY_LONG_ELEMENT_NAME ", "         4 END              "};
  ASSERT_EQ(lines.size(), fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k)
    EXPECT_EQ(lines[k].substr(0, fields[k].size()), fields[k]) << lines[k];
  kesp::deallocate_lat_pointers(run.lat);
}

// Time bins over a scan of three passes: a pencil beam of 10 muons without
// decays puts all 10 into one bin a turn, the same bins in every pass; the
// file written at the end of the last pass holds that pass's muons only.
TEST_F(RunDriver, TimeBinsOfAScanPassHoldThatPassOnly) {
  const fs::path run_dir =
      run_example(dir_ / "a", with(pencil_beam, {"MUON_DECAY_ON = F", "NMUONS = 10", "NTURNS = 5",
                                                 "TIME_BIN_WIDTH = 5e-9", "LOOP = T", "VPARAM_ID = 5",
                                                 "VPARAM_MIN = 10", "VPARAM_MAX = 30", "DELTA_VPARAM = 10"}));
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> lines = read_lines(run_dir / "Time_Dep_Moments_at_END.dat");
  ASSERT_EQ(lines.size(), 1u + 5) << "one bin a turn";
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<double> v = numbers(lines[k]);
    ASSERT_GE(v.size(), 3u) << lines[k];
    EXPECT_EQ(v[2], 10) << lines[k];
  }
}

}  // namespace
