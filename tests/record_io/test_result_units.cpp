// A result file takes numbers only: the formatted writer refuses a real that
// is not finite on a result unit (a default file is one), naming the file and
// the quantity to the program's handler, and writes nothing of the line; an
// item marked exempt passes, and any other file takes what it is given.

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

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

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.insert(e.path().filename().string());
  return v;
}

class ResultUnits : public ::testing::Test {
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

TEST_F(ResultUnits, ANonNumberIsRefusedNamingTheFileAndTheQuantity) {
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
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"result.dat"}) << r.name;
  }
}

TEST_F(ResultUnits, ExemptItemsDefaultFilesAndOtherFiles) {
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
