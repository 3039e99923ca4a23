#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/parallel_mod.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sim_utils;

namespace {

// Captures every printed line, without terminal output and without the NUL.
class OutIo : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = out_io_com;
    out_io_com = output_mod_com_struct{};
    out_io_print_and_capture_setup(false, "BUFFERED", false);
  }
  void TearDown() override { out_io_com = saved_; }

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    for (int i = 1; i <= out_io_buffer_num_lines(); ++i) v.push_back(out_io_buffer_get_line(i));
    return v;
  }
  output_mod_com_struct saved_;
};

}  // namespace

TEST_F(OutIo, HeadersAndIndentByLevel) {
  const std::regex stamp(R"(\d{4}-(JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC)-\d\d \d\d:\d\d:\d\d)");
  struct Case {
    int level;
    std::string head_re;  // empty: no header line
    std::string body;
  };
  const std::vector<Case> cases = {
      {-1, "", "text"},
      {0, R"(\[INFO\] my_routine:)", "    text"},
      {1, R"(\[INFO STAMP\] my_routine:)", "    text"},
      {2, R"(\[SUCCESS\] my_routine:)", "    text"},
      {3, R"(\[WARNING\] my_routine:)", "    text"},
      {4, "", "    text"},
      {5, R"(\[WARNING \| STAMP\] my_routine:)", "    text"},
      {6, "", "    text"},
      {7, R"(\[ERROR \| STAMP\] my_routine:)", "    text"},
      {8, R"(\[FATAL \| STAMP\] my_routine:)", "    text"},
      {9, R"(\[ABORT \| STAMP\] my_routine:)", "    text"},
      {10, R"(\[ABORT \| STAMP\] my_routine:)", "    text"},
  };
  for (const auto& c : cases) {
    out_io_buffer_reset();
    out_io(c.level, "my_routine   ", "text   ");
    auto got = lines();
    SCOPED_TRACE(c.level);
    if (c.head_re.empty()) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], c.body);
    } else {
      ASSERT_EQ(got.size(), 2u);
      std::string re = std::regex_replace(c.head_re, std::regex("STAMP"), "(.{20})");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(got[0], m, std::regex(re))) << got[0];
      if (m.size() > 1) {
        EXPECT_TRUE(std::regex_match(m[1].str(), stamp)) << m[1];
      }
      EXPECT_EQ(got[1], c.body);
    }
  }
}

TEST_F(OutIo, FillsNumbersAcrossLinesInOrder) {
  out_io(s_info, "r", {"A = \\i0\\", "B = \\i0\\"}, {.i_array = std::vector<int>{3, 4}});
  EXPECT_EQ(lines(), (std::vector<std::string>{"[INFO] r:", "    A = 3", "    B = 4"}));
}

TEST_F(OutIo, PlaceholderForms) {
  struct Case {
    std::string line;
    out_io_nums nums;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"\\3i5\\", {.i_array = std::vector<int>{1, 2, 3}}, "    1    2    3"},
      {"x\\es10.2\\y", {.r_array = std::vector<double>{12345.678}}, "x  1.23E+04y"},
      {"\\F10.1\\|\\2F6.2\\", {.r_array = std::vector<double>{-2.26, 1.0, 0.126}}, "      -2.3|  1.00  0.13"},
      {"\\\\i0\\", {.i_array = std::vector<int>{7}}, "\\7"},
      {"\\r\\ x = \\i0\\", {.i_array = std::vector<int>{-12}}, "\\r\\ x = -12"},
      {"\\3\\ \\.\\ \\4d\\ \\k\\ \\i0\\", {.i_array = std::vector<int>{5}}, "\\3\\ \\.\\ \\4d\\ \\k\\ 5"},
      {"on: \\l1\\ \\L2\\", {.l_array = std::vector<bool>{true, false}}, "on: T  F"},
      {"n=\\i0\\ x=\\f4.1\\ b=\\l1\\",
       {.r_array = std::vector<double>{2.5}, .i_array = std::vector<int>{9}, .l_array = std::vector<bool>{false}},
       "n=9 x= 2.5 b=F"},
      // More numbers asked for than given: the placeholder stays.
      {"\\99999999999i0\\", {.i_array = std::vector<int>{1}}, "\\99999999999i0\\"},
      // No arrays at all: written as it stands.
      {"value \\i0\\", {}, "value \\i0\\"},
  };
  for (const auto& c : cases) {
    out_io_buffer_reset();
    out_io(s_blank, "r", c.line, c.nums);
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expect) << c.line;
  }
}

TEST_F(OutIo, SingleNumberFormsFillOnlyTheFirstPlaceholder) {
  out_io(s_blank, "r", "\\i0\\ and \\i0\\", 42);
  out_io(s_blank, "r", "x=\\f6.3\\ \\f6.3\\", 1.5);
  out_io(s_blank, "r", "\\l1\\\\l1\\", true);
  EXPECT_EQ(lines(), (std::vector<std::string>{"42 and \\i0\\", "x= 1.500 \\f6.3\\", "T\\l1\\"}));
}

// One value fills one repeat of the first placeholder; the other repeats
// write nothing, as in formatted output when the values run out.
TEST_F(OutIo, SingleNumberFormsFillOneRepeat) {
  struct Case {
    std::function<void()> call;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {[] { out_io(s_blank, "r", "a=\\3i3\\", 5); }, "a=  5"},
      {[] { out_io(s_blank, "r", "x=\\2f6.2\\ y", 1.5); }, "x=  1.50 y"},
      {[] { out_io(s_blank, "r", "\\3l2\\|\\l1\\", true); }, " T|\\l1\\"},
      {[] { out_io(s_blank, "r", "\\i0\\ \\2i4\\", 7); }, "7 \\2i4\\"},
      {[] { out_io(s_blank, "r", "\\1i4\\.", -12); }, " -12."},
  };
  for (const auto& c : cases) {
    out_io_buffer_reset();
    c.call();
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expect);
  }
}

TEST_F(OutIo, WithoutHeaderNoHeaderNoIndent) {
  out_io(s_warn, "r", {"a", "b"}, {}, false);
  EXPECT_EQ(lines(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(OutIo, FindFormatReportsPositions) {
  auto ff = find_format("ab\\2ES10.2\\cd");
  ASSERT_TRUE(ff.found);
  EXPECT_EQ(ff.format, "2ES10.2");
  EXPECT_EQ(ff.repeat, 2);
  EXPECT_EQ(ff.letter, 'E');
  EXPECT_EQ(ff.ix_before, 2u);
  EXPECT_EQ(ff.ix_after, 11u);
  EXPECT_TRUE(find_format("\\i\\").found);
  EXPECT_FALSE(find_format("x\\i").found);
  EXPECT_FALSE(find_format("\\e").found);
  EXPECT_FALSE(find_format("\\G1S2\\").found);  // only digits and points after the second character
}

TEST_F(OutIo, BufferGrowsByDoublingAndCutsLongLines) {
  for (int i = 1; i <= 20; ++i) out_io(s_blank, "r", "line \\i0\\", i);
  EXPECT_EQ(out_io_com.capture_lines.size() - 1, 20u);
  out_io(s_blank, "r", std::string(400, 'x'));
  EXPECT_EQ(out_io_com.capture_lines.size() - 1, 42u);
  EXPECT_EQ(out_io_buffer_num_lines(), 21);
  EXPECT_EQ(out_io_buffer_get_line(21), std::string(300, 'x'));
  EXPECT_EQ(out_io_buffer_get_line(20), "line 20");
  for (int bad : {0, -1, 22}) EXPECT_EQ(out_io_buffer_get_line(bad), "Garbage!");
  out_io_buffer_reset();
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
  EXPECT_EQ(out_io_com.capture_lines.size() - 1, 42u);  // storage is kept
}

TEST_F(OutIo, NullTerminatesCapturedLines) {
  out_io_print_and_capture_setup(std::nullopt, std::nullopt, true);
  out_io(s_blank, "r", "abc  ");
  EXPECT_EQ(out_io_buffer_get_line(1), std::string("abc\0", 4));
}

TEST_F(OutIo, PrintFlagOffStillWritesTheFileUnit) {
  const std::string path = test_support::temp_path("out_io_unit.txt");
  ASSERT_EQ(record_io::open_unit(45, path, {.status = record_io::file_status::replace}), 0);
  output_direct(45, false, s_warn, s_warn);
  EXPECT_FALSE(out_io_com.print_flag[s_warn]);
  EXPECT_TRUE(out_io_com.print_flag[s_info]);
  EXPECT_EQ(out_io_com.output_unit[s_info], -1);
  out_io(s_warn, "rr", "to file");
  out_io(s_info, "rr", "to buffer");
  record_io::close_unit(45);
  EXPECT_EQ(lines(), (std::vector<std::string>{"[INFO] rr:", "    to buffer"}));
  std::ifstream f(path);
  std::string a, b;
  std::getline(f, a);
  std::getline(f, b);
  EXPECT_EQ(a, "[WARNING] rr:");
  EXPECT_EQ(b, "    to file");
  std::remove(path.c_str());
}

TEST_F(OutIo, OutputDirectWithMinAboveMaxChangesNothing) {
  output_direct(33, false, 5, 2);
  for (int lev = -1; lev <= 10; ++lev) {
    EXPECT_TRUE(out_io_com.print_flag[lev]);
    EXPECT_EQ(out_io_com.output_unit[lev], -1);
  }
}

TEST_F(OutIo, BadCaptureModeKeepsModeWhenNotStopping) {
  global_com.stop_on_error = false;
  testing::internal::CaptureStdout();
  out_io_print_and_capture_setup(std::nullopt, "SOMETIMES");
  std::string out = testing::internal::GetCapturedStdout();
  global_com.stop_on_error = true;
  EXPECT_EQ(out, " OUT_IO_PRINT_AND_CAPTURE_SETUP: SHOULD NOT BE HERE!\n");
  EXPECT_EQ(out_io_com.capture_mode, "BUFFERED");
}

TEST(OutIoDeath, BadCaptureModeStopsWhenStopOnError) {
  EXPECT_EXIT(out_io_print_and_capture_setup(std::nullopt, "off"), testing::ExitedWithCode(1),
              "");
}

TEST_F(OutIo, NothingPrintedWhileRankIsNonZero) {
  global_rank = 1;
  out_io(s_error, "r", "hidden");
  global_rank = 0;
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(OutIo, TerminalOutputDropsTrailingBlanks) {
  out_io_print_and_capture_setup(true, "OFF");
  testing::internal::CaptureStdout();
  out_io(s_info, "r", "x = \\i3\\   ", 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] r:\n    x =   5\n");
}

// A host's hook records what the message system hands over in UNBUFFERED mode.
namespace {
std::vector<std::string> g_hook_calls;
}
namespace sim_utils {
void out_io_called(int level, std::string_view routine_name) {
  g_hook_calls.push_back("called " + std::to_string(level) + " " + std::string(routine_name));
}
void out_io_line(std::string_view line) { g_hook_calls.push_back("line " + std::string(line)); }
void out_io_end() { g_hook_calls.push_back("end"); }
}  // namespace sim_utils

TEST_F(OutIo, UnbufferedModeCallsTheHooks) {
  g_hook_calls.clear();
  out_io_print_and_capture_setup(false, "UNBUFFERED", true);
  out_io(s_warn, "rt  ", "a \\i0\\", 1, false);
  out_io(s_warn, "rt", "b");
  const std::string nul(1, '\0');
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"called 3 rt" + nul, "line a 1" + nul, "end",
                                                     "called 3 rt" + nul, "line [WARNING] rt:" + nul,
                                                     "line     b" + nul, "end"}));
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}
