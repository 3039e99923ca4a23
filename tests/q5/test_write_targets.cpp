// Runs whose written files are named by a FIFO, a device node or a folder
// (the name itself, or the end of its link): nothing is written there, the
// file stays what it was, the run says which file and what it is, and no
// run waits on one. The digested lattice file is a cache: the run goes on
// without it; every other file is a result the run stops for.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/run/ring_setup.hpp"
#include "q-5/code/run/parameter_scan.hpp"
#include "q-5/code/run/run_driver.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::prepare_example;
using whole_run::read_lines;
using whole_run::run_directory_in;
using whole_run::run_in_child;

const std::vector<std::string> small_run = {"NMUONS = 5", "NTURNS = 3"};
// Far beyond a small run: a run that waits on a file is stopped and fails.
constexpr unsigned time_limit = 60;

using test_support::kind_and_inode;
using test_support::look;

// What stands under a written file's name.
struct special_kind {
  const char* what;
  const char* reason;
  bool through_link;
  // Makes the file at `at`; "" when made, else why it cannot be.
  std::string (*make)(const fs::path& at);
};

using test_support::make_device;
using test_support::make_fifo;
using test_support::make_folder;

const special_kind kinds[] = {
    {"a FIFO", "not a regular file (a FIFO)", false, make_fifo},
    {"a link to a FIFO", "not a regular file (a FIFO)", true, make_fifo},
    {"a link to a device node", "not a regular file (a character device)", true, make_device},
    {"a link to a folder", "Is a directory", true, make_folder},
};

// The special file, made in a folder "<work>.elsewhere" beside the working
// folder (which then holds no folder but the run directory); "" when it
// cannot be made here (and a note says why).
fs::path make_special(const fs::path& work, const special_kind& k, const std::string& label) {
  const fs::path special = work.string() + ".elsewhere/special";
  fs::create_directories(special.parent_path());
  if (const std::string why = k.make(special); !why.empty()) {
    std::cout << "[ SKIPPED  ] " << label << ": " << why << "\n";
    return {};
  }
  return special;
}

// Puts the special file under `name`: a link to it, or the file itself
// moved there (it keeps its inode). The file the name then leads to.
fs::path put_under(const fs::path& special, const fs::path& name, const special_kind& k) {
  if (k.through_link) {
    fs::create_symlink(special, name);
    return special;
  }
  fs::rename(special, name);
  return name;
}

// Whether a line of `output` holds both texts.
bool said(const fs::path& output, const std::string& a, const std::string& b) {
  for (const std::string& l : read_lines(output))
    if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
  return false;
}

class WriteTargets : public test_support::ScratchDirTest {};

// Names in the working folder: the digested lattice file and the default
// files of units the run writes unopened.
TEST_F(WriteTargets, FilesOfTheWorkingFolderAreNeverWrittenOntoSpecialFiles) {
  struct written {
    const char* name;
    bool stops;  // the run stops (a result file), else it goes on without it
  };
  const written files[] = {
      {"q5_ring.lat.digested232", false},
      {"fort.11", true},
      {"fort.54", true},
  };
  int row = 0;
  for (const written& f : files) {
    for (const special_kind& k : kinds) {
      const fs::path work = dir_ / ("case" + std::to_string(++row));
      const std::string label = std::string(f.name) + " as " + k.what + " (" + work.string() + ")";
      prepare_example(work, small_run);
      const fs::path made = make_special(work, k, label);
      if (made.empty()) continue;
      const kind_and_inode before = look(made);
      const fs::path special = put_under(made, work / f.name, k);
      const kind_and_inode name_before = look(work / f.name);
      run_in_child(work, f.stops ? EXIT_FAILURE : EXIT_SUCCESS, {}, time_limit);
      EXPECT_EQ(look(special), before) << label;
      EXPECT_EQ(look(work / f.name), name_before) << label;
      EXPECT_TRUE(said(work / "stdout.txt", f.name, k.reason)) << label;
      if (!f.stops) {
        EXPECT_TRUE(said(work / "stdout.txt", "CANNOT OPEN FILE FOR OUTPUT", "")) << label;
      }
      if (k.through_link) {
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(special.parent_path()), {}),
                  std::vector<fs::path>{special})
            << label << ": nothing written beside it";
      }
    }
  }
}

// A run whose run directory is given, once made, the special file under a
// name the run writes there; then the program's own stages that follow
// run_begin, in a child (see whole_run::run_in_child).
void run_with_planted(const fs::path& work, const std::function<void(const fs::path& run_dir)>& plant_in) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(time_limit);
    fs::current_path(work);
    if (std::freopen("stdout.txt", "w", stdout) == nullptr) std::_Exit(3);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::_Exit(3);
    whole_run::start_as_a_fresh_program();
    const q5::run_prelude prelude;
    q5::run_struct run;
    if (!q5::run_begin(run)) std::_Exit(4);
    plant_in(run_directory_in(work));
    const int code = q5::run_after_begin(run, {});
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << work << ": ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
  EXPECT_EQ(WEXITSTATUS(wstatus), EXIT_FAILURE) << work;
}

// Names in the run directory: the log, the copies of the configuration and
// of the lattice, the echo of the configuration, a result file and one named
// by NEW_FILE.
TEST_F(WriteTargets, FilesOfTheRunDirectoryAreNeverWrittenOntoSpecialFiles) {
  const char* const files[] = {"log.dat",          "input.dat",          "q5_ring.lat", "input_data.dat",
                               "closed_orbit.dat", "new_phase_space.dat"};
  int row = 0;
  for (const char* name : files) {
    for (const special_kind& k : kinds) {
      const fs::path work = dir_ / ("case" + std::to_string(++row));
      const std::string label = std::string(name) + " as " + k.what + " (" + work.string() + ")";
      std::vector<std::string> items = small_run;
      items.push_back("NEW_FILE = 'new'");
      prepare_example(work, items);
      const fs::path made = make_special(work, k, label);
      if (made.empty()) continue;
      const kind_and_inode before = look(made);
      run_with_planted(work, [&](const fs::path& run_dir) {
        // The run made its log, empty, at the start.
        fs::remove(run_dir / name);
        put_under(made, run_dir / name, k);
      });
      const fs::path run_dir = run_directory_in(work);
      ASSERT_FALSE(run_dir.empty()) << label;
      EXPECT_EQ(look(k.through_link ? made : run_dir / name), before) << label;
      if (k.through_link) {
        EXPECT_EQ(look(run_dir / name).type, static_cast<mode_t>(S_IFLNK)) << label;
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(made.parent_path()), {}), std::vector<fs::path>{made})
            << label << ": nothing written beside it";
      }
      if (k.make == make_folder) {
        EXPECT_TRUE(fs::is_empty(made)) << label;
      }
      EXPECT_TRUE(said(work / "stdout.txt", name, k.reason)) << label;
    }
  }
}

// A link under the lattice copy's name leading back to the lattice itself:
// the copy refuses it, and the lattice keeps every byte.
TEST_F(WriteTargets, TheLatticeCopyNeverWritesThroughALinkToTheLattice) {
  const fs::path work = dir_ / "link";
  prepare_example(work, small_run);
  const std::vector<std::string> lattice = read_lines(work / "q5_ring.lat");
  run_with_planted(work, [&](const fs::path& run_dir) {
    fs::create_symlink(fs::absolute(work / "q5_ring.lat"), run_dir / "q5_ring.lat");
  });
  EXPECT_EQ(read_lines(work / "q5_ring.lat"), lattice);
  EXPECT_TRUE(said(work / "stdout.txt", "cannot copy the lattice file q5_ring.lat", "q5_ring.lat")) << work;
}

// The muons of a snapshot file, the layout the run writes and reads back:
// five about the axis, spread in both planes.
void write_muon_file(const fs::path& p) {
  std::ofstream out(p);
  for (int k = 1; k <= 5; ++k) {
    const double v[10] = {0, 0, 1e-4 * (k - 3), 1e-5 * (k % 3 - 1), 2e-4 * ((7 * k) % 5 - 2), 1e-5 * (k % 2 * 2 - 1),
                          0, 0, 0, 0};
    char line[200];
    int at = std::snprintf(line, sizeof line, "%10d ", k);
    for (double x : v) at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%12.4E", x);
    out << line << "\n";
  }
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A link under the digested file's name to a file the run reads only after
// the parse: the digested file is never written through it, the file keeps
// every byte, and the run reads it and ends well.
TEST_F(WriteTargets, TheDigestedFileNeverWritesThroughALinkToAFileReadLater) {
  struct later_case {
    const char* what;
    std::vector<std::string> items;
    const char* file;
  };
  const later_case cases[] = {
      {"MUON_FILE", {"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'muons.dat'"}, "muons.dat"},
      {"AZIMUTHAL_EXP_Z", {"ERROR_FIELDS = T", "AZIMUTHAL_EXP_Z = 'bz.dat'", "AZIMUTHAL_EXP_R = 'br.dat'"}, "bz.dat"},
      {"AZIMUTHAL_EXP_R", {"ERROR_FIELDS = T", "AZIMUTHAL_EXP_Z = 'bz.dat'", "AZIMUTHAL_EXP_R = 'br.dat'"}, "br.dat"},
  };
  int row = 0;
  for (const later_case& c : cases) {
    const fs::path work = dir_ / ("later" + std::to_string(++row));
    std::vector<std::string> items = small_run;
    items.insert(items.end(), c.items.begin(), c.items.end());
    prepare_example(work, items);
    write_muon_file(work / "muons.dat");
    const fs::path fourier = whole_run::example_dir("q5_storage_ring");
    fs::copy_file(fourier / "example_bz_fourier.dat", work / "bz.dat");
    fs::copy_file(fourier / "example_br_fourier.dat", work / "br.dat");
    const std::string before = bytes_of(work / c.file);
    fs::create_symlink(c.file, work / "q5_ring.lat.digested232");
    run_in_child(work, EXIT_SUCCESS, {}, time_limit);
    EXPECT_EQ(bytes_of(work / c.file), before) << c.what;
    EXPECT_TRUE(fs::is_symlink(work / "q5_ring.lat.digested232")) << c.what;
    EXPECT_TRUE(said(work / "stdout.txt", "CANNOT OPEN FILE FOR OUTPUT", "")) << c.what;
    EXPECT_TRUE(said(work / "stdout.txt", std::string("it is the input file \"") + c.file + "\" of the run", ""))
        << c.what;
  }
}

// A second name (a hard link) put in the new run directory under the name of
// a copy, leading to the user's lattice or to any other file of theirs: the
// copy is not written onto it, the file keeps every byte, and the run stops
// naming the copy.
TEST_F(WriteTargets, ACopyIsNeverWrittenOntoAFileLinkedIntoTheRunDirectory) {
  int row = 0;
  for (const char* copy : {"input.dat", "q5_ring.lat"}) {
    for (const char* target : {"q5_ring.lat", "notes.txt"}) {
      const fs::path work = dir_ / ("linked" + std::to_string(++row));
      const std::string label = std::string(copy) + " linked to " + target;
      prepare_example(work, small_run);
      std::ofstream(work / "notes.txt") << "the user's notes\n";
      const std::string before = bytes_of(work / target);
      run_with_planted(work, [&](const fs::path& run_dir) { fs::create_hard_link(work / target, run_dir / copy); });
      EXPECT_EQ(bytes_of(work / target), before) << label;
      EXPECT_TRUE(said(work / "stdout.txt", copy, "cannot")) << label;
    }
  }
}

}  // namespace

namespace {

// A file of the working folder that the run would be refused to write stops
// it at start-up, as the write would, before any result: no run directory is
// left, and what stands there stays. One the run does not write is left
// alone, and the run ends well.
TEST_F(WriteTargets, AFileOfTheWorkingFolderThatCannotBeWrittenStopsTheRunBeforeAnyResult) {
  struct start_case {
    std::string label;
    std::vector<std::string> items;
    const char* name;
    std::function<void(const fs::path& work)> put;
    std::string said;  // "" when the run does not write it and ends well
  };
  const auto fifo = [](const char* name) {
    return [name](const fs::path& w) { ASSERT_EQ(mkfifo((w / name).c_str(), 0600), 0); };
  };
  const std::string working = "the working directory's file \"";
  const std::vector<start_case> cases = {
      {"the scan trace a FIFO", {}, "fort.54", fifo("fort.54"),
       working + "fort.54\", which the run writes (NTURNS of 1 or more), cannot be written: cannot open \"fort.54\": "
                 "not a regular file (a FIFO)"},
      {"the decay times a folder", {}, "fort.11", [](const fs::path& w) { fs::create_directory(w / "fort.11"); },
       working + "fort.11\", which the run writes (MUON_DECAY_ON = T, NTURNS of 1 or more), cannot be written: "
                 "cannot open \"fort.11\": Is a directory"},
      {"the positrons' rest frame a FIFO", {}, "fort.112", fifo("fort.112"),
       "cannot open \"fort.112\": not a regular file (a FIFO)"},
      {"the movie's floor a link to the lattice", {"NMUONS = 1", "MAKE_MOVIE = T"}, "floor.dat",
       [](const fs::path& w) { fs::create_symlink("q5_ring.lat", w / "floor.dat"); },
       working + "floor.dat\", which the run writes (MAKE_MOVIE = T with one muon), cannot be written: cannot open "
                 "\"floor.dat\" (a symbolic link to \"q5_ring.lat\"): it is the input file \"q5_ring.lat\" of the run"},
      {"the muon file is the decay times", {"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'fort.11'"}, "fort.11",
       [](const fs::path& w) { write_muon_file(w / "fort.11"); },
       "cannot open \"fort.11\": it is the input file \"fort.11\" of the run"},
      // A link to nothing: made at its end only in its own folder.
      {"the scan trace a link into a folder that does not exist", {}, "fort.54",
       [](const fs::path& w) { fs::create_symlink("gone/fort.54", w / "fort.54"); },
       working + "fort.54\", which the run writes (NTURNS of 1 or more), cannot be written: cannot open \"fort.54\" "
                 "(a symbolic link to \"gone/fort.54\"): it leads to \"gone/fort.54\", in a folder that does not exist"},
      {"the decay times a link to nothing in another folder", {}, "fort.11",
       [](const fs::path& w) {
         fs::create_directories(w.string() + ".elsewhere");
         fs::create_symlink(w.string() + ".elsewhere/fort.11", w / "fort.11");
       },
       "out of its own folder, and a file is written only onto a regular file or made as a new name in its folder"},
      // Written with one muon alone, or with the movie alone.
      {"the line's trajectory of one muon", {}, "fort.73", fifo("fort.73"), ""},
      {"the movie's floor without the movie", {}, "floor.dat", fifo("floor.dat"), ""},
  };
  int row = 0;
  for (const start_case& c : cases) {
    const fs::path work = dir_ / ("start" + std::to_string(++row));
    std::vector<std::string> items = small_run;
    items.insert(items.end(), c.items.begin(), c.items.end());
    prepare_example(work, items);
    c.put(work);
    const kind_and_inode before = look(work / c.name);
    const std::string text_before = fs::is_regular_file(work / c.name) ? bytes_of(work / c.name) : "";
    run_in_child(work, c.said.empty() ? EXIT_SUCCESS : EXIT_FAILURE, {}, time_limit);
    EXPECT_EQ(look(work / c.name), before) << c.label;
    EXPECT_EQ(fs::is_regular_file(work / c.name) ? bytes_of(work / c.name) : "", text_before) << c.label;
    if (c.said.empty()) {
      EXPECT_FALSE(run_directory_in(work).empty()) << c.label;
      continue;
    }
    EXPECT_TRUE(run_directory_in(work).empty()) << c.label << ": a result was written";
    EXPECT_TRUE(said(work / "stdout.txt", "check_run_file_names", "")) << c.label;
    EXPECT_TRUE(said(work / "stdout.txt", c.said, "")) << c.label << ": no \"" << c.said << "\" in "
                                                       << work / "stdout.txt";
    // Nothing made where a link to nothing leads.
    if (const fs::path elsewhere = work.string() + ".elsewhere"; fs::exists(elsewhere)) {
      EXPECT_TRUE(fs::is_empty(elsewhere)) << c.label;
    }
    EXPECT_FALSE(fs::exists(work / "gone")) << c.label;
  }
}

}  // namespace
