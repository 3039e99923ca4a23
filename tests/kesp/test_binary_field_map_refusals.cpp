// A binary field-map file the system refuses is the caller's to handle: the
// writer reports it and returns its error flag, even in a program whose
// handler stops on a refused result file.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "kesp/code/binary_field_maps.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "record_io/units.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace kesp;

namespace {

std::vector<std::string> handled;
void note_failure(const std::string& message) { handled.push_back(message); }

class BinaryFieldMapRefusals : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    handled.clear();
    old_ = record_io::set_io_failure_handler(note_failure);
    wig.key = wiggler;
    wig.name = "W1";
  }
  void TearDown() override {
    record_io::set_io_failure_handler(old_);
    MessageCapture::TearDown();
  }
  std::string last_line() const {
    const auto l = lines();
    return l.empty() ? std::string{} : l.back();
  }
  record_io::io_failure_handler old_ = nullptr;
  ele_struct wig;
};

TEST_F(BinaryFieldMapRefusals, AFileThatCannotBeOpenedOrWrittenIsReportedAndReturned) {
  grid_field_struct g;
  bool err = false;
  const std::string missing = test_support::temp_path("no_such_dir/g.bin");
  write_binary_grid_field(missing, wig, g, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("    CANNOT OPEN FILE: " + missing + "\n    cannot open a temporary file for"), std::string::npos)
      << captured();
  EXPECT_TRUE(handled.empty()) << handled.front();

  // A file-size limit far below the grid's 768 kB refuses its records.
  const std::string big = test_support::temp_path("g.bin");
  g.ptr.reset(new grid_field_pt_struct{});
  g.ptr->pt.resize({1, 1, 1}, {20, 20, 20});
  IN_CHILD({
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool e = false;
    write_binary_grid_field(big, wig, g, e);
    EXPECT_TRUE(e);
    EXPECT_EQ(last_line(), "    ERROR WRITING FIELDMAP STRUCTURE. FILE: " + big) << captured();
    EXPECT_TRUE(handled.empty()) << handled.front();
  });
  EXPECT_FALSE(std::filesystem::exists(big));
  delete g.ptr.get();
}

}  // namespace
