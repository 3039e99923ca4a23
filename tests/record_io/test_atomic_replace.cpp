// A file written with atomic_replace stands under its name whole or not at
// all: an error stop, a handler that ends the process and a killed writer
// leave the old file and nothing beside it; a link is followed to its file;
// a folder that takes no new file is written in place.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../support/child_or_skip.hpp"
#include "../support/child_run.hpp"
#include "../support/temp_dir.hpp"
#include "record_io/units.hpp"

namespace {

namespace fs = std::filesystem;
using namespace record_io;

std::vector<std::string> handled;
void note_failure(const std::string& message) { handled.push_back(message); }

// A program that stops at once on a refused file, running no exit code.
void end_process(const std::string&) { std::_Exit(3); }

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.insert(e.path().filename().string());
  return v;
}

// A result file of the program written for a later reader.
open_options atomic() {
  open_options o;
  o.status = file_status::replace;
  o.atomic_replace = true;
  o.result = true;
  return o;
}

class AtomicReplace : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    handled.clear();
    old_ = set_io_failure_handler(note_failure);
  }
  void TearDown() override {
    close_units(0, 1000);
    set_io_failure_handler(old_);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
      if (e.is_directory(ec) && !e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  io_failure_handler old_ = nullptr;
};

TEST_F(AtomicReplace, ErrorStopDiscardsTheUnfinishedFileAndKeepsFilesWrittenInPlace) {
  const fs::path digested = dir_ / "lattice.digested";
  const fs::path result = dir_ / "result.dat";
  std::ofstream(digested) << "old whole file\n";
  ASSERT_EQ(open_unit(40, digested.string(), atomic()), 0) << last_error();
  ASSERT_EQ(open_unit(41, result.string()), 0) << last_error();
  ASSERT_EQ(write_record(40, "first record of a new file"), 0);
  ASSERT_EQ(write_record(41, "a result line"), 0);
  close_units_on_error(30, 60);
  EXPECT_FALSE(unit_is_open(40));
  EXPECT_FALSE(unit_is_open(41));
  EXPECT_EQ(contents(digested), "old whole file\n");
  EXPECT_EQ(contents(result), "a result line\n");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"lattice.digested", "result.dat"}));
  EXPECT_TRUE(handled.empty());
}

// The handler ends the process without running exit code: the temporary
// must be gone before it is called, whether the write or the close failed.
TEST_F(AtomicReplace, HandlerThatEndsTheProcessLeavesNothingBehind) {
  struct failing_case {
    const char* name;
    std::size_t record;  // bytes of the one record written
    bool fails_at_close;
  };
  // 100 bytes allowed: a 200-byte record stays in the stream's buffer until
  // the close; one of 1 MB goes out, and fails, while it is written.
  const failing_case cases[] = {{"at the close", 200, true}, {"at the write", 1 << 20, false}};
  for (const failing_case& c : cases) {
    const fs::path p = dir_ / "lattice.digested";
    std::ofstream(p) << "old\n";
    const auto write_and_close = [&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{100, 100};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(10);
      set_io_failure_handler(end_process);
      if (open_unit(37, p.string(), atomic()) != 0) std::_Exit(11);
      const int rc = write_record(37, std::string(c.record, 'r'));
      if (c.fails_at_close && rc != 0) std::_Exit(12);
      close_unit(37);
      std::_Exit(13);  // the handler was not called
    };
    EXPECT_EXIT(write_and_close(), ::testing::ExitedWithCode(3), "")
        << c.name;
    EXPECT_EQ(contents(p), "old\n") << c.name;
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"lattice.digested"}) << c.name;
  }
}

TEST_F(AtomicReplace, SymbolicLinkStaysALinkAndTheFileItNamesIsReplaced) {
  struct link_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names (relative to its folder)
    std::string file;                                         // the file replaced, relative to dir_
    bool file_exists;
  };
  const link_case cases[] = {
      {"link into another folder", {{"data.txt", "store/data.txt"}}, "store/data.txt", true},
      {"link to a link", {{"data.txt", "mid.txt"}, {"mid.txt", "store/data.txt"}}, "store/data.txt", true},
      {"link to nothing yet", {{"data.txt", "store/new.txt"}}, "store/new.txt", false},
  };
  for (const link_case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "store");
    const fs::path file = dir_ / c.file;
    if (c.file_exists) std::ofstream(file) << "old\n";
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir_ / link);
    const fs::path name = dir_ / "data.txt";

    ASSERT_EQ(open_unit(38, name.string(), atomic()), 0) << c.name << ": " << last_error();
    EXPECT_EQ(fs::path(unit_write_path(38)).parent_path(), file.parent_path()) << c.name;
    ASSERT_EQ(write_record(38, "new"), 0) << c.name;
    EXPECT_EQ(close_unit(38), 0) << c.name << ": " << last_error();

    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / link)) << c.name << ": " << link;
      EXPECT_EQ(fs::read_symlink(dir_ / link), fs::path(to)) << c.name;
    }
    EXPECT_EQ(contents(file), "new\n") << c.name;
    EXPECT_EQ(contents(name), "new\n") << c.name;
    for (const fs::path& d : {dir_, dir_ / "store"})
      for (const std::string& n : names_in(d)) EXPECT_EQ(n.find(".part-"), std::string::npos) << c.name << ": " << n;
  }
  EXPECT_TRUE(handled.empty());
}

// The folder refuses a new entry to the writer while the file in it may be
// written. Root, whom modes do not bind, runs this as an unprivileged user
// owning the file in a folder of root's.
TEST_F(AtomicReplace, FolderThatTakesNoNewFileIsWrittenInPlaceOrRefusedWithTheReason) {
  const fs::path folder = dir_ / "locked";
  fs::create_directories(folder);
  const fs::path mine = folder / "data.txt";
  const fs::path theirs = folder / "theirs.txt";
  std::ofstream(mine) << "old\n";
  std::ofstream(theirs) << "not ours\n";
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(mine.c_str(), child_or_skip::nobody, child_or_skip::nobody), 0);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  } else {
    fs::permissions(theirs, fs::perms::owner_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string why = child_or_skip::run([&]() -> std::string {
    if (std::string r = child_or_skip::drop_root(); !r.empty()) return r;
    if (std::ofstream(folder / "probe.txt")) return "the folder takes new files all the same";
    handled.clear();
    set_io_failure_handler(note_failure);
    EXPECT_EQ(open_unit(39, mine.string(), atomic()), 0) << last_error();
    EXPECT_EQ(unit_write_path(39), mine.string());
    EXPECT_EQ(write_record(39, "new"), 0);
    EXPECT_EQ(close_unit(39), 0) << last_error();
    EXPECT_EQ(contents(mine), "new\n");
    EXPECT_TRUE(handled.empty());
    // Neither way open: refused, with the file and the reason.
    EXPECT_GT(open_unit(39, theirs.string(), atomic()), 0);
    EXPECT_NE(last_error().find(theirs.string()), std::string::npos) << last_error();
    EXPECT_NE(last_error().find("Permission denied"), std::string::npos) << last_error();
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"data.txt", "theirs.txt"}));
    return {};
  });
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(contents(theirs), "not ours\n");
}

// A writer killed before its close leaves its temporary; the next writer of
// the file removes it, and nothing that may belong to a running writer.
TEST_F(AtomicReplace, TemporaryOfAKilledWriterIsRemovedByTheNextOpen) {
  const fs::path p = dir_ / "data.txt";
  std::ofstream(p) << "old\n";
  const std::string prefix = "data.txt.part-";

  std::fflush(nullptr);
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    if (open_unit(42, p.string(), atomic()) != 0 || write_record(42, "half") != 0 || flush_unit(42) != 0)
      std::_Exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::set<std::string> left = names_in(dir_);
  left.erase("data.txt");
  ASSERT_EQ(left.size(), 1u);
  const std::string leftover = *left.begin();
  EXPECT_EQ(leftover.rfind(prefix + std::to_string(killed) + "-", 0), 0u) << leftover;
  if (kill(killed, 0) == 0 || errno != ESRCH) GTEST_SKIP() << "pid " << killed << " was taken again at once";

  // A writer that runs: a process of this test waiting to be stopped.
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    pause();
    std::_Exit(0);
  }
  const std::string dead = std::to_string(killed);
  const std::set<std::string> kept = {
      prefix + std::to_string(running) + "-abcdef",  // a running writer
      prefix + std::to_string(getpid()) + "-abcdef", // this process
      prefix + dead + "-lockd1",                     // locked: a writer whose pid is not seen here
      prefix + "abcdef",                             // no writer named
      prefix + dead + "-abcdefg",                    // not a temporary's name
      "other.txt.part-" + dead + "-abcdef",          // another file's
  };
  for (const std::string& n : kept) std::ofstream(dir_ / n) << "x";
  const int lock_fd = open((dir_ / (prefix + dead + "-lockd1")).c_str(), O_RDONLY);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
  // flock belongs to the open file: a child holds it as a writer would.
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    pause();
    std::_Exit(0);
  }
  close(lock_fd);

  ASSERT_EQ(open_unit(43, p.string(), atomic()), 0) << last_error();
  const std::string temp = fs::path(unit_write_path(43)).filename().string();
  const std::string own = prefix + std::to_string(getpid()) + "-";
  EXPECT_TRUE(temp.rfind(own, 0) == 0 && temp.size() == own.size() + 6) << temp;
  std::set<std::string> expected = kept;
  expected.insert("data.txt");
  expected.insert(temp);
  EXPECT_EQ(names_in(dir_), expected);
  ASSERT_EQ(write_record(43, "whole"), 0);
  EXPECT_EQ(close_unit(43), 0) << last_error();
  EXPECT_EQ(contents(p), "whole\n");

  for (pid_t child : {running, holder}) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(handled.empty());
}

// Only this user's temporaries of a dead writer go: names of that shape that
// no writer makes (a user's "result.dat.part-12-v2.txt") and another user's
// files in a shared folder stay.
TEST_F(AtomicReplace, LeftoverCleanupSparesLookAlikesAndOtherUsersFiles) {
  const fs::path p = dir_ / "result.dat";
  std::fflush(nullptr);
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) std::_Exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  if (kill(ended, 0) == 0 || errno != ESRCH) GTEST_SKIP() << "pid " << ended << " was taken again at once";

  const std::string prefix = "result.dat.part-";
  const std::string dead = std::to_string(ended);
  std::set<std::string> kept = {
      prefix + dead + "-v2.txt",      // a dot where mkstemp puts letters and digits
      prefix + "4194301-v2.txt",      // the same beyond any pid
      prefix + dead + "-ab_de1",      // another character mkstemp never puts
      prefix + "0" + dead + "-abcdef", // a pid the writer never writes so
  };
  const std::string leftover = prefix + dead + "-aB3dE9";
  const std::string theirs = prefix + dead + "-Xy12Zw";
  for (const std::string& n : kept) std::ofstream(dir_ / n) << "x";
  std::ofstream(dir_ / leftover) << "x";
  if (geteuid() == 0) {
    std::ofstream(dir_ / theirs) << "x";
    ASSERT_EQ(chown((dir_ / theirs).c_str(), child_or_skip::nobody, child_or_skip::nobody), 0);
    kept.insert(theirs);
  }

  ASSERT_EQ(open_unit(44, p.string(), atomic()), 0) << last_error();
  ASSERT_EQ(write_record(44, "whole"), 0);
  EXPECT_EQ(close_unit(44), 0) << last_error();
  std::set<std::string> expected = kept;
  expected.insert("result.dat");
  EXPECT_EQ(names_in(dir_), expected);
  EXPECT_TRUE(handled.empty());
}

}  // namespace

// A temporary fits wherever its file fits: names up to the system's limit of
// 255 bytes are written, put in place and leave nothing beside them, and a
// second writer's leftovers of such a name are still found and removed.
TEST_F(AtomicReplace, ANameAtTheLengthLimitIsWrittenUnderATemporaryThatFits) {
  for (const std::size_t length : {200u, 232u, 243u, 255u}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path p = dir_ / std::string(length, 'n');
    // Left by a writer that no longer runs (no pid is that high).
    const fs::path left = dir_ / (std::string(std::min<std::size_t>(length, 232), 'n') + ".part-999999999-abcdef");
    std::ofstream(left) << "half\n";
    for (const char* text : {"first", "second"}) {
      ASSERT_EQ(open_unit(38, p.string(), atomic()), 0) << length << ": " << last_error();
      EXPECT_LE(fs::path(unit_write_path(38)).filename().string().size(), 255u) << length;
      ASSERT_EQ(write_record(38, text), 0) << length;
      EXPECT_EQ(close_unit(38), 0) << length << ": " << last_error();
      EXPECT_EQ(contents(p), std::string(text) + "\n") << length;
      EXPECT_EQ(names_in(dir_), std::set<std::string>{p.filename().string()}) << length;
    }
  }
  EXPECT_TRUE(handled.empty());
}
