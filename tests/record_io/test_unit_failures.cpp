// Files that the system refuses to take: every open for writing, write,
// flush and close names the file and the reason and, for a result file,
// reaches the program's handler once (any other file's failure is returned
// to its opener alone); a file written for a later reader appears under its
// name only when whole.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <complex>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "../support/child_run.hpp"
#include "../support/descriptor_squeeze.hpp"
#include "../support/temp_dir.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"

namespace {

namespace fs = std::filesystem;
using namespace record_io;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<std::string> handled;
void note_failure(const std::string& message) { handled.push_back(message); }

// As a program's error stop does: every unit closed from inside the handler.
void close_everything(const std::string& message) {
  handled.push_back(message);
  close_units(0, 1000);
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  return v;
}

class UnitFailures : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    handled.clear();
    old_ = set_io_failure_handler(note_failure);
  }
  void TearDown() override {
    close_units(0, 1000);
    set_io_failure_handler(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  io_failure_handler old_ = nullptr;
};

// A file held to 4 bytes by a file-size limit, as a full disk would hold
// it: bytes wait in the stream's buffer and are refused when the buffer goes
// out; a record longer than any buffer fails at once.
TEST_F(UnitFailures, FullFileFailsTheWriteFlushOrCloseWithFileAndReason) {
  const std::string big(1 << 20, 'x');
  const std::vector<std::byte> big_bytes(1 << 20, std::byte{1});
  struct step {
    const char* what;
    file_form form;
    int (*op)(int unit, const std::string& big, const std::vector<std::byte>& bytes);
  };
  const step steps[] = {
      {"write", file_form::formatted, [](int u, const std::string& b, const std::vector<std::byte>&) {
         return write_record(u, b);
       }},
      {"unformatted write", file_form::unformatted,
       [](int u, const std::string&, const std::vector<std::byte>& b) { return write_unformatted(u, b); }},
      {"flush", file_form::formatted, [](int u, const std::string&, const std::vector<std::byte>&) {
         EXPECT_EQ(write_record(u, "one line"), 0);
         return flush_unit(u);
       }},
      {"close", file_form::formatted, [](int u, const std::string&, const std::vector<std::byte>&) {
         EXPECT_EQ(write_record(u, "one line"), 0);
         return close_unit(u);
       }},
  };
  const std::string full = (dir_ / "full.dat").string();
  IN_CHILD({
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const step& s : steps) {
      for (const bool result : {true, false}) {
        handled.clear();
        open_options o;
        o.form = s.form;
        o.result = result;
        o.status = file_status::replace;
        ASSERT_EQ(open_unit(31, full, o), 0) << last_error();
        EXPECT_GT(s.op(31, big, big_bytes), 0) << s.what;
        EXPECT_NE(last_error().find("\"" + full + "\""), std::string::npos) << s.what << ": " << last_error();
        EXPECT_NE(last_error().find("File too large"), std::string::npos) << s.what << ": " << last_error();
        ASSERT_EQ(handled.size(), result ? 1u : 0u) << s.what;
        if (result) {
          EXPECT_EQ(handled[0], last_error()) << s.what;
        }
        // A unit that lost records says so again when it is closed.
        if (unit_is_open(31)) {
          EXPECT_GT(close_unit(31), 0) << s.what;
        }
        EXPECT_EQ(handled.size(), result ? 1u : 0u) << s.what;
      }
    }
  });
}

TEST_F(UnitFailures, HandlerIsNotReenteredWhenItClosesFailingUnits) {
  IN_CHILD({
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    set_io_failure_handler(close_everything);
    ASSERT_EQ(open_unit(32, (dir_ / "a.dat").string(), {.result = true}), 0);
    ASSERT_EQ(open_unit(33, (dir_ / "b.dat").string(), {.result = true}), 0);
    ASSERT_EQ(write_record(33, "waiting in the buffer"), 0);
    EXPECT_GT(write_record(32, std::string(1 << 20, 'y')), 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_NE(handled[0].find("unit 32"), std::string::npos) << handled[0];
    EXPECT_FALSE(unit_is_open(32));
    EXPECT_FALSE(unit_is_open(33));
  });
}

TEST_F(UnitFailures, AtomicReplaceKeepsTheOldFileUntilACleanClose) {
  const fs::path p = dir_ / "lattice.digested";
  std::ofstream(p) << "old\n";
  open_options o;
  o.status = file_status::replace;
  o.atomic_replace = true;
  ASSERT_EQ(open_unit(35, p.string(), o), 0) << last_error();
  EXPECT_EQ(unit_path(35), p.string());
  EXPECT_EQ(fs::path(unit_write_path(35)).parent_path(), dir_);
  EXPECT_NE(unit_write_path(35), p.string());
  ASSERT_EQ(write_record(35, "new"), 0);
  ASSERT_EQ(flush_unit(35), 0);
  EXPECT_EQ(contents(p), "old\n");
  EXPECT_EQ(close_unit(35), 0) << last_error();
  EXPECT_EQ(contents(p), "new\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lattice.digested"});

  // Closed without keep: abandoned, the file under the name untouched.
  ASSERT_EQ(open_unit(35, p.string(), o), 0);
  ASSERT_EQ(write_record(35, "newer"), 0);
  EXPECT_EQ(close_unit(35, false), 0);
  EXPECT_EQ(contents(p), "new\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lattice.digested"});
}

// A file-size limit refuses the bytes past it, as a full disk would.
TEST_F(UnitFailures, AtomicReplaceThatFailsLeavesTheOldFileWhole) {
  const fs::path p = dir_ / "lattice.digested";
  std::ofstream(p) << "old\n";
  IN_CHILD({
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    open_options o;
    o.atomic_replace = true;
    o.result = true;
    ASSERT_EQ(open_unit(36, p.string(), o), 0) << last_error();
    for (int i = 0; i < 1000; ++i) write_record(36, "a record that does not fit");
    EXPECT_GT(close_unit(36), 0);
    EXPECT_NE(last_error().find(p.string()), std::string::npos) << last_error();
    EXPECT_NE(last_error().find("File too large"), std::string::npos) << last_error();
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(contents(p), "old\n");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lattice.digested"});
    // Left open at exit: never completed, so never put in place.
    ASSERT_EQ(open_unit(36, p.string(), o), 0);
    ASSERT_EQ(write_record(36, "unfinished"), 0);
  });
  EXPECT_EQ(contents(p), "old\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lattice.digested"});
}

TEST_F(UnitFailures, RefusedOpenOfAResultFileReachesTheHandlerWithFileAndReason) {
  fs::create_directories(dir_ / "taken");
  struct open_case {
    const char* name;
    fs::path path;
    open_options opts;
    const char* reason;
  };
  open_options write_only;
  write_only.status = file_status::replace;
  write_only.action = file_action::write;
  open_options atomic;
  atomic.atomic_replace = true;
  const open_case cases[] = {
      {"name taken by a folder", dir_ / "taken", {}, "Is a directory"},
      {"name taken by a folder, write only", dir_ / "taken", write_only, "Is a directory"},
      {"folder missing", dir_ / "no_folder" / "result.dat", {}, "No such file or directory"},
      {"folder missing, atomic", dir_ / "no_folder" / "result.dat", atomic, "No such file or directory"},
  };
  // Any other file's refusal is its opener's to report.
  for (const open_case& c : cases) {
    for (const bool result : {true, false}) {
      handled.clear();
      open_options o = c.opts;
      o.result = result;
      EXPECT_GT(open_unit(37, c.path.string(), o), 0) << c.name;
      EXPECT_FALSE(unit_is_open(37)) << c.name;
      EXPECT_NE(last_error().find(c.path.string()), std::string::npos) << c.name << ": " << last_error();
      EXPECT_NE(last_error().find(c.reason), std::string::npos) << c.name << ": " << last_error();
      ASSERT_EQ(handled.size(), result ? 1u : 0u) << c.name;
      if (result) {
        EXPECT_EQ(handled[0], last_error()) << c.name;
      }
    }
  }
  // Reading is the caller's business, as are the checks an open asks for.
  handled.clear();
  open_options read_old;
  read_old.status = file_status::old;
  read_old.action = file_action::read;
  read_old.result = true;
  EXPECT_GT(open_unit(37, (dir_ / "absent.dat").string(), read_old), 0);
  EXPECT_GT(open_unit(37, (dir_ / "taken").string(), read_old), 0);
  open_options must_be_new;
  must_be_new.status = file_status::new_file;
  must_be_new.result = true;
  std::ofstream(dir_ / "present.dat") << "x\n";
  EXPECT_GT(open_unit(37, (dir_ / "present.dat").string(), must_be_new), 0);
  EXPECT_TRUE(handled.empty());
}

// No descriptor left: the open of a result file fails as a full disk would.
TEST_F(UnitFailures, OpenBeyondTheDescriptorLimitReachesTheHandler) {
  const fs::path p = dir_ / "result.dat";
  IN_CHILD({
    std::vector<int> held = descriptor_squeeze::take_all();
    const int code = open_unit(38, p.string(), {.result = true});
    descriptor_squeeze::release(held);
    EXPECT_GT(code, 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_NE(handled[0].find(p.string()), std::string::npos) << handled[0];
    EXPECT_NE(handled[0].find("Too many open files"), std::string::npos) << handled[0];
  });
}

// A result file takes numbers only: the formatted writer refuses a real that
// is not finite on a result unit (a default file is one), naming the file and
// the quantity to the program's handler, and writes nothing of the line; an
// item marked exempt passes, and any other file takes what it is given.
TEST_F(UnitFailures, ANonNumberIsRefusedNamingTheFileAndTheQuantity) {
  const compiled_format f("(a, 2es12.4)");
  constexpr std::string_view names[] = {"", "beta"};
  struct row {
    const char* name;
    std::array<item, 3> items;
    bool atomic;
    std::string refusal;  // after the file's path
  };
  const row rows[] = {
      {"NaN, named", {"x", nan, 1.0}, false, ": beta is not finite (NaN): the run stops rather than write it"},
      {"infinity, no name", {"x", 1.0, -inf}, false, ": column 3 is not finite (-Inf)"},
      {"complex, in a file put in place", {"x", std::complex<double>(1, inf), 0.0}, true, ": beta is not finite ("},
  };
  const std::string good = format_records("(a, 2es12.4)", std::vector<item>{"x", 1.0, 2.0});
  for (const row& r : rows) {
    handled.clear();
    const fs::path p = dir_ / "result.dat";
    std::ofstream(p) << "old\n";
    open_options o;
    o.result = true;
    o.atomic_replace = r.atomic;
    ASSERT_EQ(open_unit(40, p.string(), o), 0) << last_error();
    ASSERT_EQ(write_formatted(40, f, {"x", 1.0, 2.0}), 0);
    EXPECT_GT(write_formatted(40, f, r.items, names), 0) << r.name;
    ASSERT_EQ(handled.size(), 1u) << r.name;
    EXPECT_EQ(handled[0].rfind(p.string() + r.refusal, 0), 0u) << r.name << ": " << handled[0];
    EXPECT_EQ(last_error(), handled[0]) << r.name;
    // The unit lost a line: it is not whole, and a file put in place when
    // whole stays as it was.
    EXPECT_GT(close_unit(40), 0) << r.name;
    EXPECT_EQ(contents(p), r.atomic ? "old\n" : good + "\n") << r.name;
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"result.dat"}) << r.name;
  }
}

TEST_F(UnitFailures, ExemptItemsDefaultFilesAndOtherFiles) {
  const compiled_format f("(2es12.4)");
  const std::string with_nan = format_records("(2es12.4)", std::vector<item>{nan, 1.0}) + "\n";
  const item bad[] = {nan, 1.0};

  // An exempt item passes on a result file; other files take non-numbers.
  const bool exempt[] = {true, false};
  ASSERT_EQ(open_unit(41, (dir_ / "exempt.dat").string(), {.result = true}), 0);
  EXPECT_EQ(write_formatted(41, f, bad, {}, exempt), 0);
  ASSERT_EQ(open_unit(42, (dir_ / "other.dat").string()), 0);
  EXPECT_EQ(write_formatted(42, f, bad), 0);
  EXPECT_EQ(close_unit(41), 0);
  EXPECT_EQ(close_unit(42), 0);
  EXPECT_EQ(contents(dir_ / "exempt.dat"), with_nan);
  EXPECT_EQ(contents(dir_ / "other.dat"), with_nan);
  EXPECT_TRUE(handled.empty());

  // A default file is a result file, before its first record as after it.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  enable_default_file(112);
  EXPECT_GT(write_formatted(112, f, bad), 0);
  EXPECT_FALSE(fs::exists(dir_ / "fort.112"));
  ASSERT_EQ(write_formatted(112, f, {2.0, 1.0}), 0);
  EXPECT_GT(write_formatted(112, f, {1.0, inf}), 0);
  close_unit(112);
  fs::current_path(cwd);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0], "fort.112: column 1 is not finite (NaN): the run stops rather than write it");
  EXPECT_NE(handled[1].find("fort.112: column 2 is not finite (Inf)"), std::string::npos) << handled[1];
  EXPECT_EQ(contents(dir_ / "fort.112"), format_records("(2es12.4)", std::vector<item>{2.0, 1.0}) + "\n");
}

}  // namespace
