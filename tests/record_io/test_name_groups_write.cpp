// Writing named groups and reading them back; members that are arrays or
// records themselves; what a failed read reports beside its message.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "record_io/name_groups.hpp"

namespace {

using namespace record_io;

struct plate {
  double inner = 0;
  double top = 0;
  bool operator==(const plate&) const = default;
};

// A record with an array member and an array-of-records member, entries
// 1..3 in slots 1..3 (slot 0 unused).
struct station {
  std::array<double, 4> field{};
  std::array<plate, 4> plates{};
  int id = 0;
  bool operator==(const station&) const = default;
};

struct mode {
  double freq = 0;
  std::string label;
  bool operator==(const mode&) const = default;
};

struct config {
  int n = 0;
  double x = 0;
  bool on = false;
  std::string title;
  std::complex<double> z;
  std::array<double, 3> a{};
  std::array<std::string, 2> names{};
  std::array<mode, 2> modes{};
  station st;

  name_group group() {
    return {"Cfg",
            {group_scalar("n", &n), group_scalar("X", &x), group_scalar("on", &on), group_scalar("title", &title, 12),
             group_scalar("z", &z), group_array("a", std::span(a), 0), group_array("names", std::span(names), 1, 8),
             group_records("modes", std::span(modes), 1,
                           {group_field("freq", &mode::freq), group_field("label", &mode::label)}),
             group_record("st", st,
                          {group_field_array("field", &station::field),
                           group_field_records("plates", &station::plates, 1,
                                               {group_field("inner", &plate::inner), group_field("top", &plate::top)}),
                           group_field("id", &station::id)})}};
  }
  bool operator==(const config&) const = default;
};

std::string joined(const std::vector<std::string>& recs) {
  std::string s;
  for (const auto& r : recs) s += r + "\n";
  return s;
}

TEST(NameGroupsWrite, ReadingTheWrittenGroupGivesTheSameValues) {
  config c;
  c.n = -2147483647 - 1;
  c.x = 1.0 / 3.0;
  c.on = true;
  c.title = "it's \"x\"";
  c.z = {0.1, -1e-300};
  c.a = {std::numeric_limits<double>::denorm_min(), 1e300, -987654.3125};
  c.names = {"", "q1 a"};
  c.modes[0] = {2.0 / 7.0, "left"};
  c.modes[1] = {-0.0, ""};
  c.st.field = {0, 0.1f, -99, 5e-17};
  c.st.plates[1] = {1.5, 2.5};
  c.st.plates[3] = {-3, 0.2};
  c.st.id = 42;
  const auto recs = write_name_group_records(c.group());

  config back;
  back.n = 7;
  back.on = false;
  back.title = "old";
  back.names = {"x", "y"};
  back.st.field[1] = 3;
  back.st.plates[3].top = 9;
  const auto st = read_name_group_string(joined(recs), back.group(), "written");
  ASSERT_EQ(st.iostat, 0) << st.message << "\n" << joined(recs);
  EXPECT_EQ(back, c) << joined(recs);
  EXPECT_TRUE(std::signbit(back.modes[1].freq));
  EXPECT_EQ(st.given, (std::vector<std::string>{"N", "X", "ON", "TITLE", "Z", "A", "NAMES", "MODES", "ST"}));
}

TEST(NameGroupsWrite, RecordsNameEveryMemberInUpperCase) {
  config c;
  c.n = 3;
  c.on = true;
  c.title = "O'Neil";
  c.names = {"ab", ""};
  const auto recs = write_name_group_records(c.group());
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs.front(), "&CFG");
  EXPECT_EQ(recs.back(), "/");
  const std::string all = joined(recs);
  for (const char* want : {"\n N = 3\n", "\n ON = T\n", "\n TITLE = 'O''Neil'\n", "\n NAMES = 'ab', ''\n",
                           "\n MODES(2)%LABEL = ''\n", "\n ST%ID = 0\n", "\n ST%PLATES(3)%TOP = "})
    EXPECT_NE(all.find(want), std::string::npos) << want << " in\n" << all;
  // One record per plain item or member: n, x, on, title, z, a, names,
  // 2 x 2 mode members, st%field, 3 x 2 plate members, st%id.
  EXPECT_EQ(recs.size(), 2u + 7u + 4u + 1u + 6u + 1u);
}

TEST(NameGroupsWrite, MembersThatAreArraysOrRecordsReadByPartsAndAsLists) {
  config c;
  auto st = read_name_group_string(
      "&cfg\n"
      " st%field(2) = 4.5, st%plates(2)%inner = 7\n"
      " St%Plates%top = 1, 2, 3\n"
      " st%plates(3) = 8, 9\n"
      "/\n",
      c.group());
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(c.st.field, (std::array<double, 4>{0, 0, 4.5, 0}));
  EXPECT_EQ(c.st.plates[1], (plate{0, 1}));
  EXPECT_EQ(c.st.plates[2], (plate{7, 2}));
  EXPECT_EQ(c.st.plates[3], (plate{8, 9}));
  EXPECT_EQ(st.record, 5);  // the group's end

  // A whole record takes its members in order, arrays entry by entry.
  config w;
  st = read_name_group_string("&cfg st = 1 2 3, 10 11 20 21 30 31, 6 /", w.group());
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(w.st.field, (std::array<double, 4>{0, 1, 2, 3}));
  EXPECT_EQ(w.st.plates[1], (plate{10, 11}));
  EXPECT_EQ(w.st.plates[3], (plate{30, 31}));
  EXPECT_EQ(w.st.id, 6);
}

TEST(NameGroupsWrite, FailuresGiveLineItemAndReason) {
  struct row {
    const char* text;
    long record;
    const char* item;
    const char* reason;
  };
  const row rows[] = {
      {"&cfg\n n = 1\n nope = 2 /", 3, "nope", "unknown item in group &CFG"},
      {"&cfg\n n = abc /", 2, "n", "bad integer \"abc\""},
      {"&cfg\n\n st%plates(4)%inner = 1 /", 3, "st%plates(4)%inner", "index out of bounds (1:3)"},
      {"&cfg st%plates(1)%side = 1 /", 1, "st%plates(1)%side", "unknown member \"SIDE\""},
      {"&cfg st%field(1)%x = 1 /", 1, "st%field(1)%x", "unknown member \"X\""},
      {"&cfg st%id(1) = 1 /", 1, "st%id(1)", "subscript on a scalar"},
      {"&cfg st%plates(2) = 1 2 3 /", 1, "st%plates(2)", "too many values"},
      {"&cfg\n title = 'abc\n", 2, "title", "missing closing quote"},
  };
  for (const auto& r : rows) {
    config c;
    const auto st = read_name_group_string(r.text, c.group(), "f");
    EXPECT_GT(st.iostat, 0) << r.text;
    EXPECT_EQ(st.record, r.record) << r.text;
    EXPECT_EQ(st.item, r.item) << r.text;
    EXPECT_EQ(st.reason, r.reason) << r.text;
  }
}

TEST(NameGroupsWrite, NullValuesDoNotCountAsGiven) {
  config c;
  const auto st = read_name_group_string("&cfg n = , x = 2 a = 3*, /", c.group());
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(st.given, (std::vector<std::string>{"X"}));
}

}  // namespace
