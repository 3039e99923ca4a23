#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "record_io/units.hpp"
#include "sim_utils/file/filename_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/command_line_mod.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sim_utils;

namespace {
std::string temp_file(const std::string& name) { return test_support::temp_path(name); }
}  // namespace

TEST(Lunget, ReturnsLowestFreeUnitFrom30) {
  EXPECT_EQ(lunget(), 30);
  ASSERT_EQ(record_io::open_unit(30, temp_file("u30")), 0);
  ASSERT_EQ(record_io::open_unit(31, temp_file("u31")), 0);
  EXPECT_EQ(lunget(), 32);
  record_io::close_unit(30, false);
  EXPECT_EQ(lunget(), 30);
  record_io::close_unit(31, false);
}

TEST(Lunget, AllUnitsOpenReportsAndReturnsZeroWithoutStop) {
  for (int u = 30; u <= 60; ++u) ASSERT_EQ(record_io::open_unit(u, temp_file(std::string("u").append(std::to_string(u)))), 0);
  global_com.stop_on_error = false;
  testing::internal::CaptureStdout();
  int u = lunget();
  std::string out = testing::internal::GetCapturedStdout();
  global_com.stop_on_error = true;
  EXPECT_EQ(u, 0);
  EXPECT_NE(out.find("[FATAL | "), std::string::npos);
  EXPECT_NE(out.find("] lunget:\n    NO LOGICAL UNIT OPENABLE BETWEEN 30 AND 60!\n"), std::string::npos);
  for (int k = 30; k <= 60; ++k) record_io::close_unit(k, false);
}

TEST(ErrExitDeath, ClosesUnits30To60WritesStopLinesAndFails) {
  const std::string dir = temp_file("err_exit_units/");
  std::filesystem::create_directories(dir);
  auto run = [&] {
    for (int u : {29, 30, 45, 60}) {
      record_io::open_unit(u, dir + std::to_string(u), {.status = record_io::file_status::replace});
      record_io::write_record(u, "data " + std::to_string(u));
    }
    err_exit();
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "");
  // The stop lines go to standard output; the child sends it to standard
  // error, where the death test can match it.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        err_exit();
      },
      testing::ExitedWithCode(1),
      "\n !-------------------------------------------------\n"
      " ERR_EXIT: PROGRAM STOPPED ON THE ERROR ABOVE\n$");
  for (int u : {29, 30, 45, 60}) {
    std::ifstream f(dir + std::to_string(u));
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "data " + std::to_string(u)) << u;
  }
}

TEST(CommandLine, CountsAndJoinsArguments) {
  const char* argv[] = {"ringsweep", "x.lat  ", "y"};
  command_line_init(3, argv);
  EXPECT_EQ(tirn_iargc(), 2);
  std::string a;
  tirn_getarg(1, a);
  EXPECT_EQ(a, "x.lat  ");
  tirn_getarg(0, a);
  EXPECT_EQ(a, "x.lat y");
  command_line_init(std::vector<std::string>{"a", std::string(250, 'z')});
  tirn_getarg(0, a);
  EXPECT_EQ(a, "a " + std::string(200, 'z'));
  command_line_init(std::vector<std::string>{});
  tirn_getarg(0, a);
  EXPECT_EQ(a, "");
  EXPECT_EQ(tirn_iargc(), 0);
}

TEST(FullFileName, ExpandsVariablesAndBrackets) {
  setenv("RS_TEST_HOME", "/home/u", 1);
  setenv("RS_TEST_DISK", "/data", 1);
  setenv("RS_TEST_EMPTY", "", 1);
  unsetenv("RS_TEST_UNSET");
  struct Case {
    std::string in, out;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"$RS_TEST_HOME/lat/ring.lat", "/home/u/lat/ring.lat", true},
      {"$RS_TEST_HOME", "/home/u", true},
      {"RS_TEST_DISK:[lat.ring]ring.lat", "/data/lat/ring/ring.lat", true},
      {"[lat]ring.lat", "lat/ring.lat", true},
      {"lat]x", "lat]x", false},
      {"a]b[c", "a]b[c", false},
      {"[lat.x", "lat.x", true},  // no "]": nothing to turn into "/", the "[" goes
      {"ring.lat", "ring.lat", true},
      {"$RS_TEST_UNSET/x", "$RS_TEST_UNSET/x", false},
      {"$RS_TEST_EMPTY", "$RS_TEST_EMPTY", false},
      {"RS_TEST_UNSET:x", "RS_TEST_UNSET:x", false},
      {"a$b", "a$b", true},
      {"$/x", "$/x", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = !c.ok;
    fullfilename(c.in, out, &ok);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

TEST(FullFileName, ExpansionIsCutAtTheOutputLength) {
  setenv("RS_TEST_LONG", "/very/long/directory/name", 1);
  std::string out;
  bool ok = false;
  fullfilename("$RS_TEST_LONG/r.lat", out, &ok, 20);  // 19 characters, 31 when expanded
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "/very/long/directory");
}

TEST(FullFileName, OutputTooShortIsReported) {
  auto saved = out_io_com;
  out_io_print_and_capture_setup(false, "BUFFERED", false);
  out_io_buffer_reset();
  std::string out;
  bool ok = true;
  fullfilename("abcdefghijkl", out, &ok, 10);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "abcdefghij");  // the input, cut at the output's length
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[ERROR | "), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("] FullFileName:"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    Outfile argument string length too small: 10");
  out_io_com = saved;
}

TEST(SplitFileName, SplitsAtLastSeparator) {
  struct Case {
    std::string in, dir, name;
    int len;
    bool relative;
  };
  const std::vector<Case> cases = {
      {"/a/b/c.lat", "/a/b/", "c.lat", 5, false},
      {"c.lat", "", "c.lat", 0, true},
      {"DISK:[x]y.lat", "DISK:[x]", "y.lat", 8, false},
      {"sub/dir/f", "sub/dir/", "f", 8, true},
  };
  for (const auto& c : cases) {
    std::string dir, name;
    bool rel = !c.relative;
    EXPECT_EQ(splitfilename(c.in, dir, name, &rel), c.len) << c.in;
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(rel, c.relative) << c.in;
  }
}

TEST(FileNameIsRelative, Classifies) {
  for (const char* rel : {"", "   ", "./x", "[.x]y", "[-]y", "x/y", "x"}) EXPECT_TRUE(file_name_is_relative(rel)) << rel;
  for (const char* abs : {"/x", "~/x", "a:b", "[x]y", "$X/y", "  /x"}) EXPECT_FALSE(file_name_is_relative(abs)) << abs;
}

TEST(SimplifyPath, RemovesDotAndParentSteps) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./a/./b", "a/b"}, {"a/b/../c", "a/c"}, {"/a/../b", "/b"}, {"a/../../b", "../b"},
      {"/../b", "b"},     {"../a", "../a"},    {"a/b/..", "a/b/.."}, {"a/b/c/../../d", "a/d"},
  };
  for (const auto& [in, expect] : cases) {
    std::string out;
    simplify_path(in, out);
    EXPECT_EQ(out, expect) << in;
  }
  std::string same = "x/./y/../z";
  simplify_path(same, same);
  EXPECT_EQ(same, "x/z");
}

TEST(AppendSubdirectory, JoinsWithOneSlash) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"a/", "/b", "a/b"},
      {"./", "x", "x"},  {".", "x", "x"},    {"", "x", "x"},     {"a", "", "a"},
  };
  for (const auto& [dir, sub, expect] : cases) {
    std::string out;
    bool err = true;
    append_subdirectory(dir, sub, out, err);
    EXPECT_EQ(out, expect) << dir << " + " << sub;
    EXPECT_FALSE(err);
  }
}
