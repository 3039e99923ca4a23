// The unit table: formatted and unformatted sequential files, record
// numbers, closing ranges of units, and failures that name file and reason.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"

namespace {

namespace fs = std::filesystem;
using namespace record_io;

class Units : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    close_units(0, 1000);
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write_file(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir_;
};

std::vector<std::byte> bytes_of(const std::string& s) {
  std::vector<std::byte> b(s.size());
  for (std::size_t j = 0; j < s.size(); ++j) b[j] = static_cast<std::byte>(s[j]);
  return b;
}

// The 4-byte little-endian length marker, written out by hand.
std::string marker(unsigned n) {
  return std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                     static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
}

TEST_F(Units, FormattedRecordsRoundTripWithRecordNumbers) {
  const std::string p = path("text.dat");
  ASSERT_EQ(open_unit(31, p, {file_status::replace}), 0) << last_error();
  EXPECT_TRUE(unit_is_open(31));
  EXPECT_EQ(unit_path(31), p);
  for (const char* r : {"first", "  second with blanks  ", ""}) ASSERT_EQ(write_record(31, r), 0);
  EXPECT_EQ(record_number(31), 3);
  rewind_unit(31);
  EXPECT_EQ(record_number(31), 0);
  std::string r;
  ASSERT_EQ(read_record(31, r), 0);
  EXPECT_EQ(r, "first");
  EXPECT_EQ(record_number(31), 1);
  ASSERT_EQ(read_record(31, r), 0);
  EXPECT_EQ(r, "  second with blanks  ");
  ASSERT_EQ(read_record(31, r), 0);
  EXPECT_EQ(r, "");
  EXPECT_EQ(record_number(31), 3);
  EXPECT_EQ(read_record(31, r), -1);
  close_unit(31);
  EXPECT_FALSE(unit_is_open(31));
  EXPECT_EQ(contents(p), "first\n  second with blanks  \n\n");
}

// A line is read whole at any length; with a limit, one whose text runs past
// it is refused, whatever blanks stand before its last item, and still handed
// back whole; trailing blanks are no text. The next line follows as usual.
TEST_F(Units, ALineIsReadWholeOrRefusedNeverCut) {
  constexpr std::size_t limit = 100;
  const std::string item = ", K1 = 0.5";
  struct row {
    std::size_t length;  // of the line, the item at its end
    bool refused;
  };
  const row rows[] = {{limit - 1, false}, {limit, false}, {limit + 1, true},
                      {1030, true},       {1500, true},   {5000, true}};
  for (const row& r : rows) {
    const std::string p = path("long.txt");
    const std::string line = "Q: QUADRUPOLE, L = 1" + std::string(r.length - 20 - item.size(), ' ') + item;
    ASSERT_EQ(line.size(), r.length);
    write_file(p, line + "\n" + "Q: QUADRUPOLE" + std::string(5000, ' ') + "\nnext\n");
    ASSERT_EQ(open_unit(31, p, {file_status::old, file_action::read}), 0) << last_error();
    std::string got;
    const int ios = read_record(31, got, limit);
    EXPECT_EQ(ios, r.refused ? record_too_long : 0) << r.length;
    EXPECT_EQ(got, line) << r.length;
    if (r.refused) {
      EXPECT_NE(last_error().find(p + "\", line 1: the line has " + std::to_string(r.length) + " characters"),
                std::string::npos)
          << last_error();
      EXPECT_NE(last_error().find("more than the 100"), std::string::npos) << last_error();
    }
    EXPECT_EQ(read_record(31, got, limit), 0) << "trailing blanks are no text";
    EXPECT_EQ(got.size(), 5013u);
    ASSERT_EQ(read_record(31, got, limit), 0);
    EXPECT_EQ(got, "next");
    EXPECT_EQ(record_number(31), 3);
    rewind_unit(31);
    ASSERT_EQ(read_record(31, got), 0) << "without a limit any length is taken";
    EXPECT_EQ(got, line);
    close_unit(31);
  }
}

// The tap is handed every byte a read takes, line ends ("\r\n" and a last
// line without one) included, so that the bytes seen are the file; the
// status is the open file's, whatever stands under the name later.
TEST_F(Units, ReadTapSeesTheVeryBytesAndStatusIsTheOpenFiles) {
  const std::string p = path("lattice.txt");
  const std::string bytes = "first\r\n\n  third  \nlast, no end";
  write_file(p, bytes);
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  ASSERT_EQ(open_unit(33, p, {file_status::old, file_action::read}), 0) << last_error();
  std::string seen;
  set_read_tap(33, [&](std::span<const char> b) { seen.append(b.data(), b.size()); });
  fs::remove(p);
  write_file(p, "another file\n");
  open_file_status st;
  ASSERT_TRUE(unit_file_status(33, st));
  EXPECT_EQ(st.inode, static_cast<std::uint64_t>(before.st_ino));
  EXPECT_EQ(st.size, static_cast<long long>(bytes.size()));
  EXPECT_EQ(st.mtime, static_cast<long long>(before.st_mtime));
  std::string r;
  std::vector<std::string> records;
  while (read_record(33, r) == 0) records.push_back(r);
  EXPECT_EQ(records, (std::vector<std::string>{"first", "", "  third  ", "last, no end"}));
  EXPECT_EQ(seen, bytes);
  close_unit(33);
  EXPECT_FALSE(unit_file_status(33, st));
}

TEST_F(Units, ASequentialFileEndsAfterTheLastRecordWritten) {
  const std::string p = path("old.dat");
  write_file(p, "one\ntwo\nthree\n");
  ASSERT_EQ(open_unit(32, p), 0) << last_error();
  ASSERT_EQ(write_record(32, "new"), 0);
  std::string r;
  EXPECT_EQ(read_record(32, r), -1);  // nothing follows a record just written
  close_unit(32);
  EXPECT_EQ(contents(p), "new\n");

  ASSERT_EQ(open_unit(32, p, {file_status::old, file_action::readwrite, file_form::formatted,
                              file_position::append}),
            0);
  ASSERT_EQ(write_record(32, "more"), 0);
  close_unit(32);
  EXPECT_EQ(contents(p), "new\nmore\n");
}

TEST_F(Units, UnformattedRecordsAreFramedByLengthMarkers) {
  const std::string p = path("bin.dat");
  const open_options unf{file_status::replace, file_action::readwrite, file_form::unformatted};
  ASSERT_EQ(open_unit(33, p, unf), 0) << last_error();
  const std::vector<std::string> recs = {"hello", "", std::string(1000, 'x') + std::string("\0\n", 2)};
  for (const auto& r : recs) ASSERT_EQ(write_unformatted(33, bytes_of(r)), 0) << last_error();
  rewind_unit(33);
  std::vector<std::byte> got;
  for (const auto& r : recs) {
    ASSERT_EQ(read_unformatted(33, got), 0) << last_error();
    EXPECT_EQ(got, bytes_of(r));
  }
  EXPECT_EQ(read_unformatted(33, got), -1);
  EXPECT_EQ(record_number(33), 3);
  close_unit(33);
  std::string want;
  for (const auto& r : recs) want += marker(static_cast<unsigned>(r.size())) + r + marker(static_cast<unsigned>(r.size()));
  EXPECT_EQ(contents(p), want);
}

TEST_F(Units, DamagedUnformattedRecordsAreErrorsNotOverreads) {
  const open_options unf{file_status::old, file_action::read, file_form::unformatted};
  struct row {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const row rows[] = {
      {"truncated.dat", marker(3) + "abc" + marker(3) + marker(100) + std::string(20, 'z'), "truncated"},
      {"tail.dat", marker(3) + "abc" + marker(3) + marker(2) + "ab" + marker(7), "differ"},
      {"short_marker.dat", marker(3) + "abc" + marker(3) + std::string("\x05\x00", 2), "truncated"},
      {"negative.dat", marker(3) + "abc" + marker(3) + marker(0xfffffff0u) + std::string(16, 'q'), "length"},
  };
  for (const row& r : rows) {
    const std::string p = path(r.name);
    write_file(p, r.bytes);
    ASSERT_EQ(open_unit(34, p, unf), 0) << last_error();
    std::vector<std::byte> got;
    ASSERT_EQ(read_unformatted(34, got), 0) << r.name << ": " << last_error();
    EXPECT_EQ(got, bytes_of("abc"));
    EXPECT_GT(read_unformatted(34, got), 0) << r.name;
    EXPECT_NE(last_error().find(p), std::string::npos) << last_error();
    EXPECT_NE(last_error().find("record 2"), std::string::npos) << last_error();
    EXPECT_NE(last_error().find(r.why), std::string::npos) << last_error();
    close_unit(34);
  }
}

TEST_F(Units, FormsAndActionsAreEnforced) {
  ASSERT_EQ(open_unit(35, path("f.dat"), {file_status::replace}), 0);
  EXPECT_GT(write_unformatted(35, bytes_of("x")), 0);
  EXPECT_NE(last_error().find("formatted"), std::string::npos);
  ASSERT_EQ(open_unit(36, path("f.dat") + "2", {file_status::replace, file_action::read}), 0);
  EXPECT_GT(write_record(36, "x"), 0);
  EXPECT_GT(write_record(37, "x"), 0);  // not open
  EXPECT_NE(last_error().find("unit 37"), std::string::npos);
}

TEST_F(Units, CloseUnitsClosesOnlyItsRange) {
  for (int u = 40; u <= 45; ++u) ASSERT_EQ(open_unit(u, path(std::to_string(u) + ".dat")), 0) << last_error();
  close_units(41, 44);
  EXPECT_TRUE(unit_is_open(40));
  for (int u = 41; u <= 44; ++u) EXPECT_FALSE(unit_is_open(u)) << u;
  EXPECT_TRUE(unit_is_open(45));
  close_units(0, 100);
  EXPECT_TRUE(unit_is_open(stdin_unit));
  EXPECT_TRUE(unit_is_open(stdout_unit));
  EXPECT_FALSE(unit_is_open(40));
}

TEST_F(Units, CloseWithoutKeepDeletesTheFile) {
  const std::string p = path("gone.dat");
  ASSERT_EQ(open_unit(46, p), 0);
  ASSERT_EQ(write_record(46, "x"), 0);
  close_unit(46, false);
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(Units, OpenFailuresNameThePathAndTheReason) {
  const std::string missing = path("missing.dat");
  EXPECT_GT(open_unit(50, missing, {file_status::old}), 0);
  EXPECT_NE(last_error().find(missing), std::string::npos);
  EXPECT_NE(last_error().find("No such file"), std::string::npos) << last_error();
  EXPECT_FALSE(unit_is_open(50));

  EXPECT_GT(open_unit(50, path("no_dir/x.dat")), 0);
  EXPECT_NE(last_error().find("no_dir/x.dat"), std::string::npos);

  const std::string a = path("a.dat");
  ASSERT_EQ(open_unit(51, a, {file_status::new_file}), 0);
  EXPECT_EQ(open_unit(51, a), 0);  // the same file again: nothing changes
  EXPECT_GT(open_unit(51, path("b.dat")), 0);
  EXPECT_NE(last_error().find("already open"), std::string::npos);
  EXPECT_EQ(unit_path(51), a);
  EXPECT_GT(open_unit(52, a), 0);  // one file, one unit
  EXPECT_NE(last_error().find("unit 51"), std::string::npos);
  EXPECT_GT(open_unit(53, a, {file_status::new_file}), 0);
  EXPECT_GT(open_unit(54, dir_.string()), 0);
  EXPECT_GT(open_unit(stdout_unit, path("c.dat")), 0);
  EXPECT_EQ(unit_path(stdout_unit), "stdout");
}

TEST_F(Units, StandardOutputIsCStdout) {
  ::testing::internal::CaptureStdout();
  std::printf("before ");
  ASSERT_EQ(write_record(stdout_unit, "record"), 0);
  std::printf("after\n");
  flush_unit(stdout_unit);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "before record\nafter\n");
  close_unit(stdout_unit);
  EXPECT_TRUE(unit_is_open(stdout_unit));
}

TEST_F(Units, ListReadFromAUnitNamesFileAndRecord) {
  const std::string p = path("values.dat");
  write_file(p, "1 2\n3 x\n");
  ASSERT_EQ(open_unit(55, p, {file_status::old, file_action::read}), 0);
  int v[2] = {};
  const read_target t[] = {&v[0], &v[1]};
  ASSERT_EQ(list_read_unit(55, t).iostat, 0);
  const read_status st = list_read_unit(55, t);
  EXPECT_GT(st.iostat, 0);
  EXPECT_EQ(v[0], 3);
  EXPECT_NE(st.message.find(p), std::string::npos) << st.message;
  EXPECT_NE(st.message.find("record 2"), std::string::npos) << st.message;
  EXPECT_NE(st.message.find("\"x\""), std::string::npos) << st.message;
  EXPECT_EQ(list_read_unit(55, t).iostat, -1);
}

}  // namespace
