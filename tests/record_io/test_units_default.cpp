// Default files of units written without an open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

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
