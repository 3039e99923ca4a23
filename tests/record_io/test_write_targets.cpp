// A file is written only onto a regular file or a new name: a FIFO, a
// device, a socket or a folder under the name (itself or at the end of its
// links) is refused by every way of writing, named with what it is, never
// waited on, and stays exactly as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/special_files.hpp"
#include "../support/temp_dir.hpp"
#include "record_io/units.hpp"

namespace {

namespace fs = std::filesystem;
using namespace record_io;

std::vector<std::string> handled;
void note_failure(const std::string& message) { handled.push_back(message); }

using test_support::kind_and_inode;
using test_support::look;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// A regression that waits on a special file must fail the test that made it
// wait, not hang the suite or end it unnamed: the watchdog's first signal
// breaks the wait (the handler is installed without restart, so the call
// returns EINTR) and fails the test; should the code wait again, the second
// ends the program, naming the test.
namespace watchdog {

volatile std::sig_atomic_t fired = 0;
char last_words[256] = {};

extern "C" void on_alarm(int) {
  if (fired == 0) {
    fired = 1;
    alarm(5);
    return;
  }
  const std::size_t n = strnlen(last_words, sizeof last_words);
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, last_words, n);
  _exit(1);
}

void start(unsigned seconds) {
  fired = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::snprintf(last_words, sizeof last_words, "%s.%s hung on a write target\n", info->test_suite_name(),
                info->name());
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGALRM, &sa, nullptr);
  alarm(seconds);
}

bool stop() {
  alarm(0);
  signal(SIGALRM, SIG_DFL);
  return fired != 0;
}

}  // namespace watchdog

class WriteTargets : public test_support::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    handled.clear();
    old_ = set_io_failure_handler(note_failure);
    watchdog::start(20);
  }
  void TearDown() override {
    EXPECT_FALSE(watchdog::stop()) << "a write waited on a special file until the watchdog broke the wait";
    close_units(0, 1000);
    set_io_failure_handler(old_);
    ScratchDirTest::TearDown();
  }
  io_failure_handler old_ = nullptr;
};

struct target {
  const char* what;
  std::string reason;
  // Makes the special file at `at`; "" when made, else why it cannot be.
  std::function<std::string(const fs::path& at)> make;
};

using test_support::make_device;
using test_support::make_fifo;
using test_support::make_folder;
using test_support::make_socket;

const std::vector<target>& targets() {
  static const std::vector<target> t = {
      {"a FIFO", "not a regular file (a FIFO)", make_fifo},
      {"a character device", "not a regular file (a character device)", make_device},
      {"a socket", "not a regular file (a socket)", make_socket},
      {"a folder", "Is a directory", make_folder},
  };
  return t;
}

// Every way a file is written: by a unit (in place, appended, made anew,
// under a temporary renamed into place, as a default file) and without one.
struct writer {
  const char* what;
  // The iostat (or -1) of writing the file `name` names.
  std::function<int(const std::string& name)> write;
};

int write_and_close(int unit, const std::string& name, const open_options& o) {
  if (const int rc = open_unit(unit, name, o); rc != 0) return rc;
  write_record(unit, "a record");
  return close_unit(unit);
}

const std::vector<writer>& writers() {
  static const std::vector<writer> w = {
      {"result file", [](const std::string& n) { return write_and_close(40, n, {.result = true}); }},
      {"replaced", [](const std::string& n) {
         return write_and_close(41, n, {.status = file_status::replace, .action = file_action::write});
       }},
      {"appended", [](const std::string& n) {
         return write_and_close(42, n, {.position = file_position::append, .result = true});
       }},
      {"atomic, old kept", [](const std::string& n) {
         return write_and_close(43, n,
                                {.status = file_status::replace,
                                 .action = file_action::write,
                                 .form = file_form::unformatted,
                                 .atomic_replace = true,
                                 .keep_old = true});
       }},
      {"atomic", [](const std::string& n) {
         return write_and_close(44, n, {.status = file_status::replace, .atomic_replace = true, .result = true});
       }},
      {"default file", [](const std::string& n) {
         // fort.45 in the working folder, the name given a link to `n`.
         fs::remove(default_file_name(45));
         fs::create_symlink(fs::absolute(n), default_file_name(45));
         enable_default_file(45);
         const int rc = write_record(45, "a record");
         close_unit(45);
         return rc;
       }},
      {"descriptor", [](const std::string& n) {
         const int fd = open_for_writing(n);
         if (fd >= 0) ::close(fd);
         return fd < 0 ? -1 : 0;
       }},
      {"copy", [](const std::string& n) {
         std::ofstream("source.dat") << "copied\n";
         return copy_file("source.dat", n);
       }},
  };
  return w;
}

TEST_F(WriteTargets, EveryWriterRefusesASpecialFileAndLeavesItAsItWas) {
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir_);
  int row = 0;
  for (const target& t : targets()) {
    for (const bool through_link : {false, true}) {
      for (const writer& w : writers()) {
        const fs::path here = dir_ / ("case" + std::to_string(++row));
        fs::create_directories(here / "elsewhere");
        const fs::path special = here / "elsewhere" / "special";
        const fs::path name = through_link ? here / "name" : special;
        const std::string label =
            std::string(w.what) + " onto " + (through_link ? "a link to " : "") + t.what + " (" + here.string() + ")";
        if (const std::string why = t.make(special); !why.empty()) {
          std::cout << "[ SKIPPED  ] " << label << ": " << why << "\n";
          continue;
        }
        if (through_link) fs::create_symlink("elsewhere/special", name);
        const kind_and_inode before = look(special);
        const kind_and_inode link_before = look(name);
        const std::vector<std::string> around = names_in(here / "elsewhere");
        handled.clear();
        EXPECT_NE(w.write(name.string()), 0) << label;
        EXPECT_EQ(look(special), before) << label;
        EXPECT_EQ(look(name), link_before) << label;
        EXPECT_EQ(names_in(here / "elsewhere"), around) << label << ": nothing left beside it";
        EXPECT_NE(last_error().find(t.reason), std::string::npos) << label << ": " << last_error();
        if (std::string(w.what) != "default file") {
          EXPECT_NE(last_error().find(name.string()), std::string::npos) << label << ": " << last_error();
        } else {
          EXPECT_NE(last_error().find(default_file_name(45)), std::string::npos) << label << ": " << last_error();
        }
        fs::remove(default_file_name(45));
      }
    }
  }
  fs::current_path(saved_cwd);
}

// A link to nothing out of its own folder, or into a folder that does not
// exist: no writer in place makes the file at its end, each says so, and the
// look-ahead says it in the same words. A link to nothing beside it in its
// own folder still makes the file there. (A file replaced whole, a cache,
// is made where its link leads: AtomicReplace.)
TEST_F(WriteTargets, NoWriterFollowsALinkToNothingOutOfItsFolder) {
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir_);
  struct end_case {
    const char* what;
    const char* end;  // from the case's folder
    const char* reason;
  };
  const end_case ends[] = {
      {"a link to nothing in another folder", "elsewhere/gone", "out of its own folder"},
      {"a link into a folder that does not exist", "missing/gone", "in a folder that does not exist"},
  };
  int row = 0;
  for (const end_case& c : ends) {
    for (const writer& w : writers()) {
      if (std::string_view(w.what).starts_with("atomic")) continue;
      const fs::path here = dir_ / ("case" + std::to_string(++row));
      fs::create_directories(here / "w");
      fs::create_directories(here / "elsewhere");
      const fs::path name = here / "w" / "name";
      fs::create_symlink(fs::path("..") / c.end, name);
      const std::string label = std::string(w.what) + " onto " + c.what;
      const std::string looked = output_file_refusal(name.string());
      EXPECT_NE(looked.find(c.reason), std::string::npos) << label << ": " << looked;
      EXPECT_NE(w.write(name.string()), 0) << label;
      EXPECT_NE(last_error().find(c.reason), std::string::npos) << label << ": " << last_error();
      if (std::string(w.what) != "default file" && std::string(w.what) != "copy") {
        EXPECT_EQ(last_error(), looked) << label;
      }
      EXPECT_TRUE(names_in(here / "elsewhere").empty()) << label << ": a file was made at the link's end";
      EXPECT_FALSE(fs::exists(here / "missing")) << label;
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(name))) << label;
      fs::remove(default_file_name(45));
    }
  }
  // Beside it: made where the link leads, as before.
  const fs::path here = dir_ / "beside";
  fs::create_directories(here);
  fs::create_symlink("made", here / "name");
  EXPECT_EQ(output_file_refusal((here / "name").string()), "");
  EXPECT_EQ(write_and_close(47, (here / "name").string(), {.result = true}), 0);
  EXPECT_TRUE(fs::is_regular_file(here / "made"));
  fs::current_path(saved_cwd);
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// While the guard is on, a file read (as a unit's file, through a
// descriptor, or as the source of a copy) is refused by every writer, under
// its name or a link's, and stays as it was; once the guard is off again,
// the same write goes through.
TEST_F(WriteTargets, NoWriterLandsOnAFileReadWhileTheGuardIsOn) {
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir_);
  struct reader {
    const char* what;
    std::function<void(const std::string& name)> read;
  };
  const std::vector<reader> readers = {
      {"unit", [](const std::string& n) {
         ASSERT_EQ(open_unit(49, n, {.status = file_status::old, .action = file_action::read}), 0) << last_error();
         close_unit(49);
       }},
      {"descriptor", [](const std::string& n) {
         const int fd = open_for_reading(n);
         ASSERT_GE(fd, 0) << last_error();
         ::close(fd);
       }},
      {"copy source", [](const std::string& n) { ASSERT_EQ(copy_file(n, "elsewhere.dat"), 0) << last_error(); }},
  };
  int row = 0;
  for (const reader& r : readers) {
    for (const bool through_link : {false, true}) {
      for (const writer& w : writers()) {
        const fs::path here = dir_ / ("read" + std::to_string(++row));
        fs::create_directories(here);
        const fs::path input = here / "input.lat";
        const fs::path name = through_link ? here / "name" : input;
        const std::string label = std::string(w.what) + " onto " + (through_link ? "a link to " : "") +
                                  "a file read by " + r.what + " (" + here.string() + ")";
        std::ofstream(input) << "the lattice\n";
        if (through_link) fs::create_symlink("input.lat", name);
        guard_input_files(true);
        r.read(input.string());
        const kind_and_inode before = look(input);
        EXPECT_NE(w.write(name.string()), 0) << label;
        EXPECT_EQ(look(input), before) << label;
        EXPECT_EQ(text_of(input), "the lattice\n") << label;
        EXPECT_NE(last_error().find("it is the input file \"" + input.string() + "\" of the run"), std::string::npos)
            << label << ": " << last_error();
        guard_input_files(false);
        EXPECT_EQ(w.write(name.string()), 0) << label << ": " << last_error();
        fs::remove(default_file_name(45));
      }
    }
  }
  fs::current_path(saved_cwd);
}

// A file read as the program's own cache is no input: it is replaced when
// stale.
TEST_F(WriteTargets, ACacheReadIsReplacedUnderTheGuard) {
  const fs::path p = dir_ / "lattice.digested";
  std::ofstream(p) << "old\n";
  guard_input_files(true);
  ASSERT_EQ(open_unit(49, p.string(), {.status = file_status::old, .action = file_action::read, .own_cache = true}),
            0);
  close_unit(49);
  EXPECT_EQ(write_and_close(43, p.string(), {.status = file_status::replace, .atomic_replace = true}), 0)
      << last_error();
  EXPECT_EQ(text_of(p), "a record\n");
  guard_input_files(false);
}

// A copy onto a link back to its source is refused before anything is cut,
// guard or not.
TEST_F(WriteTargets, ACopyOntoItsOwnSourceIsRefused) {
  const fs::path from = dir_ / "q5_ring.lat";
  std::ofstream(from) << "the lattice\n";
  fs::create_directories(dir_ / "run");
  fs::create_symlink(from, dir_ / "run" / "q5_ring.lat");
  EXPECT_NE(copy_file(from.string(), (dir_ / "run" / "q5_ring.lat").string()), 0);
  EXPECT_EQ(text_of(from), "the lattice\n");
  EXPECT_NE(last_error().find("it is the file copied"), std::string::npos) << last_error();
}

// A FIFO put under the name while the records were written under a
// temporary name, where a file stood at the open or where none did: the
// close does not rename over it.
TEST_F(WriteTargets, AtomicCloseDoesNotReplaceWhatTookTheFilesPlace) {
  for (const bool file_at_open : {true, false}) {
    const fs::path p = dir_ / "lattice.digested";
    fs::remove(p);
    if (file_at_open) std::ofstream(p) << "old\n";
    open_options o;
    o.status = file_status::replace;
    o.atomic_replace = true;
    o.result = true;
    ASSERT_EQ(open_unit(46, p.string(), o), 0) << last_error();
    ASSERT_EQ(write_record(46, "new"), 0);
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    const kind_and_inode fifo = look(p);
    handled.clear();
    EXPECT_GT(close_unit(46), 0) << file_at_open;
    EXPECT_EQ(look(p), fifo) << file_at_open;
    EXPECT_NE(last_error().find("not a regular file (a FIFO)"), std::string::npos) << last_error();
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lattice.digested"});
  }
}

// The open of a file put in place when whole is refused at once onto a
// FIFO: no temporary is made for it, no unit opened.
TEST_F(WriteTargets, AtomicOpenOntoAFifoIsRefusedAtTheOpen) {
  const fs::path p = dir_ / "lattice.digested";
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  EXPECT_GT(open_unit(46, p.string(), {.status = file_status::replace, .atomic_replace = true}), 0);
  EXPECT_FALSE(unit_is_open(46));
  EXPECT_NE(last_error().find("not a regular file (a FIFO)"), std::string::npos) << last_error();
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lattice.digested"});
}

// Another file put under the name between the look at it and its open: the
// file looked at is the one opened, or the name is looked at again; what
// was put there is never opened, written or replaced.
TEST_F(WriteTargets, ANameSwappedBetweenTheLookAndTheOpenIsNeverOpened) {
  struct swap_case {
    const char* what;
    bool file_there;  // a regular file "t" (with a second name "t.keep") at the look
    std::function<void(const fs::path& t)> swap;
    bool opened;  // the file looked at is opened (else the open is refused)
  };
  int reader = -1;
  const std::vector<swap_case> cases = {
      {"a file replaced by a link to a device", true,
       [](const fs::path& t) {
         fs::create_symlink("/dev/null", t.string() + ".new");
         fs::rename(t.string() + ".new", t);
       },
       true},
      {"a file replaced by a FIFO with a reader", true,
       [&](const fs::path& t) {
         ASSERT_EQ(::mkfifo((t.string() + ".new").c_str(), 0600), 0);
         reader = ::open((t.string() + ".new").c_str(), O_RDONLY | O_NONBLOCK);
         fs::rename(t.string() + ".new", t);
       },
       true},
      {"a FIFO with a reader made under a new name", false,
       [&](const fs::path& t) {
         ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0);
         reader = ::open(t.c_str(), O_RDONLY | O_NONBLOCK);
       },
       false},
  };
  for (const swap_case& c : cases) {
    for (const bool writing : {true, false}) {
      if (!writing && !c.file_there) continue;
      const fs::path here = dir_ / (std::string(c.what) + (writing ? " w" : " r"));
      fs::create_directories(here);
      const fs::path t = here / "t";
      if (c.file_there) {
        std::ofstream(t) << "old\n";
        fs::create_hard_link(t, here / "t.keep");
      }
      bool swapped = false;
      set_between_look_and_open([&](const std::string&) {
        if (!swapped) c.swap(t);
        swapped = true;
      });
      const int fd = writing ? open_for_writing(t.string()) : open_for_reading(t.string());
      set_between_look_and_open({});
      const kind_and_inode put = look(t);
      ASSERT_TRUE(swapped) << c.what;
      if (c.opened) {
        ASSERT_GE(fd, 0) << c.what << ": " << last_error();
        if (writing) {
          ASSERT_EQ(::write(fd, "new\n", 4), 4);
        } else {
          char b[8] = {};
          EXPECT_EQ(::read(fd, b, sizeof b), 4) << c.what;
          EXPECT_EQ(std::string(b), "old\n") << c.what;
        }
        ::close(fd);
        std::ifstream kept(here / "t.keep");
        std::string line;
        std::getline(kept, line);
        EXPECT_EQ(line, writing ? "new" : "old") << c.what << ": the file looked at is the one opened";
      } else {
        EXPECT_EQ(fd, -1) << c.what;
        EXPECT_NE(last_error().find("not a regular file (a FIFO)"), std::string::npos) << last_error();
      }
      EXPECT_EQ(look(t), put) << c.what;
      if (reader >= 0) {
        char b[8];
        EXPECT_LE(::read(reader, b, sizeof b), 0) << c.what << ": nothing written into the FIFO";
        ::close(reader);
        reader = -1;
      }
    }
  }
}

// Where /proc is missing the file is opened by its name, without waiting,
// and kept only when it is the file looked at. A FIFO that no one writes
// (or reads) put under the name between the look and the open would hold
// such an open for ever: it is never waited on, and refused. In a child
// whose alarm ends a wait, so that a wait fails the test.
TEST_F(WriteTargets, WithoutProcAFifoSwappedInIsNeitherWaitedOnNorOpened) {
  const fs::path t = dir_ / "t";
  EXPECT_EXIT(
      {
        ::alarm(5);  // before the fixture's own
        set_open_without_proc(true);
        for (const bool writing : {false, true}) {
          std::ofstream(t) << "old\n";
          set_between_look_and_open([&](const std::string&) {
            fs::remove(t);
            if (::mkfifo(t.c_str(), 0600) != 0) std::_Exit(3);
            set_between_look_and_open({});
          });
          const int fd = writing ? open_for_writing(t.string()) : open_for_reading(t.string());
          if (fd >= 0) {
            std::cerr << "opened what was put under the name\n";
            std::_Exit(4);
          }
          if (look(t).type != S_IFIFO) std::_Exit(5);
          fs::remove(t);
        }
        // A regular file is opened so as any other.
        std::ofstream(t) << "old\n";
        const int fd = open_for_reading(t.string());
        char b[8] = {};
        if (fd < 0 || ::read(fd, b, sizeof b) != 4 || std::string(b) != "old\n") std::_Exit(6);
        std::cerr << "neither waited nor opened\n";
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "neither waited nor opened");
}

// The system's own devices are never written either.
TEST_F(WriteTargets, SystemDevicesAreRefused) {
  for (const char* device : {"/dev/null", "/dev/full", "/dev/zero"}) {
    const kind_and_inode before = look(device);
    if (before.type != S_IFCHR) continue;  // not on this system: nothing to make there
    EXPECT_GT(open_unit(47, device, {.action = file_action::write}), 0) << device;
    EXPECT_FALSE(unit_is_open(47));
    EXPECT_NE(last_error().find("not a regular file (a character device)"), std::string::npos) << last_error();
    EXPECT_EQ(look(device), before) << device;
  }
}

// A reader opening a FIFO that no one writes is not held up either; the
// reader of an input file by descriptor is refused it, and a device.
TEST_F(WriteTargets, ReadOpenOfAFifoDoesNotWait) {
  const fs::path p = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  ASSERT_EQ(open_unit(48, p.string(), {.status = file_status::old, .action = file_action::read}), 0) << last_error();
  std::string rec;
  EXPECT_EQ(read_record(48, rec), -1);
  close_unit(48);
  for (const auto& [name, kind] : {std::pair<std::string, std::string>{p.string(), "a FIFO"},
                                   {"/dev/zero", "a character device"}}) {
    EXPECT_EQ(open_for_reading(name), -1) << name;
    EXPECT_NE(last_error().find("not a regular file (" + kind + ")"), std::string::npos) << last_error();
  }
  EXPECT_EQ(look(p).type, static_cast<mode_t>(S_IFIFO));
}

}  // namespace

namespace {

// A loop of links has no end to name: the refusal names where the link leads.
TEST_F(WriteTargets, ALinkLoopIsNamedByWhereTheLinkLeads) {
  const fs::path a = dir_ / "fort.11";
  const fs::path b = dir_ / "other";
  fs::create_symlink("other", a);
  fs::create_symlink("fort.11", b);
  for (const bool writing : {true, false}) {
    EXPECT_EQ(writing ? open_for_writing(a.string()) : open_for_reading(a.string()), -1);
    EXPECT_EQ(last_error(), "cannot open \"" + a.string() + "\" (a symbolic link to \"other\", in a loop of links): " +
                                std::strerror(ELOOP));
  }
}

}  // namespace

namespace {

// Writers that leave the file under the name as it was until a whole new
// one takes its place.
bool replaces_whole(const writer& w) { return std::string_view(w.what).starts_with("atomic"); }

}  // namespace

// A file the run reads only later (kept before it is read) is refused by
// every writer from then on, under its name or a link's, as one read is.
TEST_F(WriteTargets, AFileKeptBeforeItsReadIsRefusedByEveryWriter) {
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir_);
  int row = 0;
  for (const bool through_link : {false, true}) {
    for (const writer& w : writers()) {
      const fs::path here = dir_ / ("later" + std::to_string(++row));
      fs::create_directories(here);
      const fs::path input = here / "muons.dat";
      const fs::path name = through_link ? here / "lattice.digested" : input;
      const std::string label = std::string(w.what) + (through_link ? " through a link" : "") + " (" + here.string() + ")";
      std::ofstream(input) << "the muons\n";
      if (through_link) fs::create_symlink("muons.dat", name);
      guard_input_files(true);
      keep_as_input(input.string());
      const kind_and_inode before = look(input);
      EXPECT_NE(w.write(name.string()), 0) << label;
      EXPECT_EQ(look(input), before) << label;
      EXPECT_EQ(text_of(input), "the muons\n") << label;
      EXPECT_NE(last_error().find("it is the input file \"" + input.string() + "\" of the run"), std::string::npos)
          << label << ": " << last_error();
      guard_input_files(false);
      fs::remove(default_file_name(45));
    }
  }
  fs::current_path(saved_cwd);
}

// While the guard is on, a file that a second name (a hard link) leads to is
// never written in place: the write would change it under the other name
// too. Replaced whole, the other name keeps the old file. Off, it is written.
TEST_F(WriteTargets, AFileOfTwoNamesIsNeverWrittenInPlaceWhileTheGuardIsOn) {
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir_);
  int row = 0;
  for (const writer& w : writers()) {
    const fs::path here = dir_ / ("twice" + std::to_string(++row));
    fs::create_directories(here);
    const fs::path name = here / "input.dat";
    const fs::path other = here / "theirs.lat";
    std::ofstream(other) << "their lattice\n";
    fs::create_hard_link(other, name);
    const std::string label = std::string(w.what) + " (" + here.string() + ")";
    guard_input_files(true);
    const int rc = w.write(name.string());
    guard_input_files(false);
    EXPECT_EQ(text_of(other), "their lattice\n") << label;
    if (replaces_whole(w)) {
      EXPECT_EQ(rc, 0) << label << ": " << last_error();
      EXPECT_NE(text_of(name), "their lattice\n") << label;
    } else {
      EXPECT_NE(rc, 0) << label;
      EXPECT_NE(last_error().find("it has 2 names (hard links)"), std::string::npos) << label << ": " << last_error();
      fs::remove(default_file_name(45));
      EXPECT_EQ(w.write(name.string()), 0) << label << ": the guard off: " << last_error();
    }
    fs::remove(default_file_name(45));
  }
  fs::current_path(saved_cwd);
}

// An input saved anew by rename (an editor, sed -i) frees its inode, which
// the system hands to the next new file: the run's new files are written
// and written again, whichever inode they get, and the input that was read stays kept. Past the
// descriptors the guard holds, a file kept by name is its input only while
// the name still leads to it.
TEST_F(WriteTargets, AnInputReplacedByRenameLendsNoNewFileItsGuard) {
  struct replace_case {
    const char* what;
    int n_read;  // files read before the replaced one
  };
  const replace_case cases[] = {{"held by a descriptor", 0}, {"past the descriptors held", 300}};
  for (const replace_case& c : cases) {
    const fs::path here = dir_ / (c.n_read == 0 ? "held" : "named");
    fs::create_directories(here);
    guard_input_files(true);
    for (int k = 0; k < c.n_read; ++k) {
      const fs::path f = here / ("call" + std::to_string(k) + ".lat");
      std::ofstream(f) << "called\n";
      const int fd = open_for_reading(f.string());
      ASSERT_GE(fd, 0) << last_error();
      ::close(fd);
    }
    const fs::path input = here / "input.dat";
    std::ofstream(input) << "&INPUT /\n";
    ASSERT_EQ(open_unit(49, input.string(), {.status = file_status::old, .action = file_action::read}), 0);
    close_unit(49);
    const fs::path saved = here / "input.dat.new";
    std::ofstream(saved) << "&INPUT NTURNS = 3 /\n";
    fs::rename(saved, input);
    for (int k = 0; k < 20; ++k) {
      const fs::path result = here / ("gnu_input" + std::to_string(k) + ".dat");
      // Made, then written again (a scan's next pass).
      for (int pass = 1; pass <= 2; ++pass)
        EXPECT_EQ(write_and_close(40, result.string(), {.result = true}), 0)
            << c.what << ", pass " << pass << ": " << last_error();
    }
    if (c.n_read > 0) {
      const fs::path last = here / ("call" + std::to_string(c.n_read - 1) + ".lat");
      EXPECT_NE(write_and_close(40, last.string(), {.result = true}), 0) << c.what << ": still kept by its name";
      EXPECT_EQ(text_of(last), "called\n") << c.what;
    }
    guard_input_files(false);
  }
}

// No file stood in place at the close, and one comes between that look and
// the rename (a FIFO here, a file of another writer as well): the rename
// refuses to replace it, and the close looks again and leaves it as it is.
TEST_F(WriteTargets, AtomicCloseOntoNoFileNeverReplacesWhatComesMeanwhile) {
  const fs::path p = dir_ / "lattice.digested";
  open_options o;
  o.status = file_status::replace;
  o.atomic_replace = true;
  o.result = true;
  ASSERT_EQ(open_unit(46, p.string(), o), 0) << last_error();
  ASSERT_EQ(write_record(46, "new"), 0);
  bool made = false;
  set_between_look_and_open([&](const std::string& name) {
    if (made || name != p.string()) return;
    made = true;
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  });
  handled.clear();
  EXPECT_GT(close_unit(46), 0);
  set_between_look_and_open({});
  ASSERT_TRUE(made);
  EXPECT_EQ(look(p).type, static_cast<mode_t>(S_IFIFO));
  EXPECT_NE(last_error().find("not a regular file (a FIFO)"), std::string::npos) << last_error();
  EXPECT_EQ(handled.size(), 1u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lattice.digested"});
}

namespace {

// The look without the open says what the open for writing then does: ""
// where it writes the name, else the very words it refuses with.
TEST_F(WriteTargets, TheLookAheadOfAWriteSaysWhatTheWriteDoes) {
  struct look_case {
    const char* what;
    std::function<void(const fs::path& name)> make;  // "" of make_* ignored: skipped below when absent
  };
  const auto special = [](std::string (*make)(const fs::path&), bool link) {
    return [make, link](const fs::path& n) {
      if (link) {
        static_cast<void>(make(n.string() + ".end"));
        fs::create_symlink(n.filename().string() + ".end", n);
      } else {
        static_cast<void>(make(n));
      }
    };
  };
  const std::vector<look_case> cases = {
      {"nothing", [](const fs::path&) {}},
      {"a regular file", [](const fs::path& n) { std::ofstream(n) << "old\n"; }},
      {"a link to nothing", [](const fs::path& n) { fs::create_symlink(n.filename().string() + ".new", n); }},
      {"a link loop", [](const fs::path& n) {
         fs::create_symlink(n.filename().string() + ".b", n);
         fs::create_symlink(n.filename(), n.string() + ".b");
       }},
      {"a FIFO", special(make_fifo, false)},
      {"a folder", special(make_folder, false)},
      {"a socket", special(make_socket, false)},
      {"a link to a FIFO", special(make_fifo, true)},
      {"a link to a device", special(make_device, true)},
      {"a file read", [](const fs::path& n) {
         std::ofstream(n) << "input\n";
         keep_as_input(n.string());
       }},
      {"a link to a file read", [](const fs::path& n) {
         std::ofstream(n.string() + ".in") << "input\n";
         keep_as_input(n.string() + ".in");
         fs::create_symlink(n.filename().string() + ".in", n);
       }},
      {"a file of two names", [](const fs::path& n) {
         std::ofstream(n.string() + ".other") << "theirs\n";
         fs::create_hard_link(n.string() + ".other", n);
       }},
  };
  int row = 0;
  std::size_t refused = 0;
  for (const look_case& c : cases) {
    const fs::path name = dir_ / ("look" + std::to_string(++row));
    guard_input_files(true);
    c.make(name);
    std::error_code ec;
    if (std::string(c.what) != "nothing" && !fs::exists(fs::symlink_status(name, ec))) {
      std::cout << "[ SKIPPED  ] " << c.what << ": cannot be made here\n";
      guard_input_files(false);
      continue;
    }
    const std::string said = output_file_refusal(name.string());
    const int fd = open_for_writing(name.string());
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(said.empty(), fd >= 0) << c.what << ": " << said;
    if (fd < 0) {
      EXPECT_EQ(said, last_error()) << c.what;
      ++refused;
    }
    guard_input_files(false);
  }
  EXPECT_GE(refused, 6u);
}

}  // namespace
