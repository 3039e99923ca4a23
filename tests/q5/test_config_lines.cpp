// Messages about a bundled example's "input.dat" edited as a user would: each
// names the line on which the item's name stands and the item that is wrong,
// also after a line that ends in a bare logical value, and a word that stands
// where a name should is named itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;

// Runs in the test's scratch directory with messages captured; restores the
// working directory and the shared settings the read stores.
class ConfigLines : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    cwd_ = fs::current_path();
    fs::current_path(test_support::test_temp_dir());
    saved_shared_ = current_shared_items();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    store_shared_items(saved_shared_);
    last_input_file = std::string(input_file_name);
    MessageCapture::TearDown();
  }

 private:
  fs::path cwd_;
  run_shared_items saved_shared_;
};

// examples/q5_ring's "input.dat" (25 lines, "/" on line 25) with line k
// replaced for each {k, text} of `set` and `added` inserted before the "/".
std::string edited_example(const std::vector<std::pair<std::size_t, std::string>>& set,
                           const std::vector<std::string>& added) {
  std::vector<std::string> lines = whole_run::read_lines(whole_run::example_dir() / "input.dat");
  EXPECT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines.back(), "/");
  for (const auto& [k, text] : set) lines.at(k - 1) = text;
  lines.insert(lines.end() - 1, added.begin(), added.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST_F(ConfigLines, MessagesNameTheLineOfTheItemsNameAndTheItem) {
  struct row {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> set;
    std::vector<std::string> added;
    bool read_fails;      // the reader refuses it, else the check after the read
    std::string message;  // expected in the messages
  };
  const std::vector<row> rows = {
      {"range after a logical", {}, {"  SPIN_TRACKING_ON = T", "  TWISS%ALPHAX = 5000"}, false,
       "input.dat, line 26: TWISS%ALPHAX: "},
      {"name after a logical", {{6, "  EPSDISTR = 'gauss'"}}, {}, false, "input.dat, line 6: EPSDISTR: "},
      {"bad value after a logical", {}, {"  SPIN_TRACKING_ON = T", "  NTURNS = 'ten'"}, true,
       "input.dat, line 26: NTURNS: bad integer \"'ten'\""},
      {"no value after a logical", {{3, "  MUON_DECAY_ON = T"}}, {"  MAKE_MOVIE = F", "  NMUONS ="}, true,
       "input.dat, line 26: NMUONS: no value given"},
      {"stray percent sign", {}, {"  % = 1"}, true, "input.dat, line 25: %: not an item name"},
      {"stray parenthesis", {}, {"  ( = 1"}, true, "input.dat, line 25: (: not an item name"},
      {"stray after a logical", {}, {"  MAKE_MOVIE = F", "  %x = 1"}, true,
       "input.dat, line 26: %X: not an item name"},
      {"component name missing", {}, {"  TWISS% = 1"}, true,
       "input.dat, line 25: TWISS%: missing member name after \"%\""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::ofstream(input_file_name.data()) << edited_example(r.set, r.added);
    sim_utils::out_io_buffer_reset();
    run_input_struct in;
    testing::internal::CaptureStdout();
    const bool read = read_input_dat(in);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, !r.read_fails) << captured();
    if (read) {
      EXPECT_FALSE(validate_input_dat(in)) << captured();
    }
    EXPECT_NE(captured().find(r.message), std::string::npos) << captured();
    // The item before the stray words is not the one blamed.
    EXPECT_EQ(captured().find("SEED"), std::string::npos) << captured();
  }
}

// The unedited example passes both, so that each row above fails by its edit.
TEST_F(ConfigLines, TheExampleItselfIsAccepted) {
  std::ofstream(input_file_name.data()) << edited_example({}, {});
  run_input_struct in;
  testing::internal::CaptureStdout();
  const bool read = read_input_dat(in);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read) << captured();
  EXPECT_TRUE(validate_input_dat(in)) << captured();
}

}  // namespace
