// Default files of units written without an open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "../support/child_or_skip.hpp"

#include "record_io/units.hpp"

namespace fs = std::filesystem;
using namespace record_io;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UnitsDefault : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("rs_units_default_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    set_io_failure_handler(nullptr);
    for (int u : {11, 54, 111, 112}) close_unit(u);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

}  // namespace

TEST_F(UnitsDefault, UnopenedUnitsCollectLinesUntilClosed) {
  for (int u : {11, 54, 111, 112}) {
    enable_default_file(u);
    EXPECT_FALSE(fs::exists(dir_ / default_file_name(u)));
    std::string first = "a";
    first += std::to_string(u);
    ASSERT_EQ(write_record(u, first), 0) << last_error();
    ASSERT_EQ(write_record(u, "b"), 0);
    EXPECT_TRUE(unit_is_open(u));
  }
  close_unit(111);
  EXPECT_EQ(slurp(dir_ / "fort.111"), "a111\nb\n");
  // A close ends the file: the next write starts it again.
  ASSERT_EQ(write_record(111, "c"), 0);
  close_unit(111);
  EXPECT_EQ(slurp(dir_ / "fort.111"), "c\n");
  close_unit(11);
  EXPECT_EQ(slurp(dir_ / "fort.11"), "a11\nb\n");
  EXPECT_EQ(default_file_name(112), "fort.112");
}

TEST_F(UnitsDefault, OtherUnitsAndReadsStayErrors) {
  enable_default_file(11);
  enable_default_file(5);
  enable_default_file(-3);
  for (int u : {12, 38, 110}) {
    EXPECT_GT(write_record(u, "x"), 0) << u;
    EXPECT_FALSE(unit_is_open(u));
  }
  std::string rec;
  EXPECT_GT(read_record(11, rec), 0);
  EXPECT_FALSE(fs::exists(dir_ / "fort.11"));
  EXPECT_GT(write_record(-3, "x"), 0);
  EXPECT_EQ(unit_path(5), "stdin");
}

namespace {
std::vector<std::string> handled;
void note_failure(const std::string& message) { handled.push_back(message); }
}  // namespace

// The default file's name taken by a folder: the write fails, once through
// the handler, and every later write fails too until the unit is enabled again.
TEST_F(UnitsDefault, DefaultFileThatCannotBeOpenedFailsTheWriteThroughTheHandlerOnce) {
  fs::create_directory(dir_ / "fort.111");
  handled.clear();
  set_io_failure_handler(note_failure);
  enable_default_file(111);
  EXPECT_GT(write_record(111, "lost"), 0);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_NE(handled[0].find("fort.111"), std::string::npos) << handled[0];
  EXPECT_NE(handled[0].find("Is a directory"), std::string::npos) << handled[0];
  EXPECT_GT(write_record(111, "lost too"), 0);
  EXPECT_EQ(last_error(), handled[0]);
  EXPECT_EQ(handled.size(), 1u);
  EXPECT_FALSE(unit_is_open(111));

  fs::remove(dir_ / "fort.111");
  enable_default_file(111);
  ASSERT_EQ(write_record(111, "kept"), 0) << last_error();
  close_unit(111);
  EXPECT_EQ(slurp(dir_ / "fort.111"), "kept\n");
  EXPECT_EQ(handled.size(), 1u);
}

// A read-only file of another user under the default file's name (root, whom
// modes do not bind, becomes an unprivileged user for it).
TEST_F(UnitsDefault, DefaultFileOfAnotherUserFailsTheWrite) {
  {
    std::ofstream(dir_ / "fort.54") << "theirs\n";
  }
  fs::permissions(dir_ / "fort.54", fs::perms::owner_read | fs::perms::others_read);
  const std::string why = child_or_skip::run([&]() -> std::string {
    if (std::string r = child_or_skip::drop_root(); !r.empty()) return r;
    if (std::ofstream(dir_ / "fort.54", std::ios::app)) return "the file can be written all the same";
    handled.clear();
    set_io_failure_handler(note_failure);
    enable_default_file(54);
    EXPECT_GT(write_record(54, "lost"), 0);
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_NE(last_error().find("fort.54"), std::string::npos) << last_error();
    EXPECT_NE(last_error().find("Permission denied"), std::string::npos) << last_error();
    return {};
  });
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(slurp(dir_ / "fort.54"), "theirs\n");
}
