// List-directed reading: separators, repeats, null values, "/", texts,
// continuation over records, and the errors.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"

namespace {

using record_io::list_read_string;
using record_io::read_target;

TEST(ListRead, ValuesAreSeparatedByCommasBlanksAndRecordEnds) {
  int a = 0, b = 0, c = 0, d = 0, e = 0;
  const read_target t[] = {&a, &b, &c, &d, &e};
  const auto st = list_read_string("1, 2 3 ,4\n\n   5", t);
  EXPECT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(st.n_read, 5);
  EXPECT_EQ(std::vector<int>({a, b, c, d, e}), std::vector<int>({1, 2, 3, 4, 5}));
}

TEST(ListRead, NullValuesLeaveTargetsUnchanged) {
  struct row {
    const char* text;
    std::vector<int> want;
    int n_read;
  };
  const row rows[] = {
      {"5,,7", {5, -1, 7}, 2},
      {",8,9", {-1, 8, 9}, 2},
      {"2*,9", {-1, -1, 9}, 1},
      {"1 2* 3", {1, -1, -1}, 1},
      {"1,\n,2", {1, -1, 2}, 2},  // the comma on the next record is a second one
      {"1 \n , 2 3", {1, 2, 3}, 3},  // record end and blanks around one comma
  };
  for (const row& r : rows) {
    std::vector<int> v(3, -1);
    const read_target t[] = {&v[0], &v[1], &v[2]};
    const auto st = list_read_string(r.text, t);
    EXPECT_EQ(st.iostat, 0) << r.text << ": " << st.message;
    EXPECT_EQ(v, r.want) << r.text;
    EXPECT_EQ(st.n_read, r.n_read) << r.text;
  }
}

TEST(ListRead, RepeatCountsCopyValuesAcrossTargets) {
  int i[3] = {};
  double x[2] = {};
  std::string s[2];
  const read_target t[] = {&i[0], &i[1], &i[2], &x[0], &x[1], &s[0], &s[1]};
  const auto st = list_read_string("3*7 2*1.5 2*'ab c'", t);
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(i[0], 7);
  EXPECT_EQ(i[2], 7);
  EXPECT_EQ(x[0], 1.5);
  EXPECT_EQ(x[1], 1.5);
  EXPECT_EQ(s[0], "ab c");
  EXPECT_EQ(s[1], "ab c");
}

TEST(ListRead, SlashEndsTheStatement) {
  int v[4] = {-1, -1, -1, -1};
  const read_target t[] = {&v[0], &v[1], &v[2], &v[3]};
  const auto st = list_read_string("1 2 / 3\n4", t);
  EXPECT_EQ(st.iostat, 0);
  EXPECT_EQ(st.n_read, 2);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], -1);
  EXPECT_EQ(v[3], -1);
}

TEST(ListRead, TextsQuotedOrNot) {
  std::string s[5];
  const read_target t[] = {&s[0], &s[1], &s[2], &s[3], &s[4]};
  const auto st = list_read_string("'it''s' \"a, b\" plain,'' 'to be\ncontinued'", t);
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(s[0], "it's");
  EXPECT_EQ(s[1], "a, b");
  EXPECT_EQ(s[2], "plain");
  EXPECT_EQ(s[3], "");
  EXPECT_EQ(s[4], "to becontinued");  // a text goes on at the start of the next record
}

TEST(ListRead, LogicalsInEveryForm) {
  bool v[7] = {false, true, false, true, false, true, true};
  const read_target t[] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]};
  const auto st = list_read_string("T F .true. .FALSE. tx f .t", t);
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_TRUE(v[0]);
  EXPECT_FALSE(v[1]);
  EXPECT_TRUE(v[2]);
  EXPECT_FALSE(v[3]);
  EXPECT_TRUE(v[4]);
  EXPECT_FALSE(v[5]);
  EXPECT_TRUE(v[6]);
}

TEST(ListRead, RealsInEveryFortranForm) {
  const char* text = "1.5 1.5d3 1.5E-3 .5 5. +1 -2.5D+2 1.5+3 1d0 -7 0.1 1e-400 -0.0 2.5q-1 -1e999 inf NaN";
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> want = {1.5, 1500.0, 1.5e-3, 0.5, 5.0, 1.0, -250.0, 1500.0, 1.0,
                                    -7.0, 0.1, 0.0, -0.0, 0.25, -inf, inf};
  std::vector<double> v(want.size() + 1, 99.0);
  std::vector<read_target> t;
  for (double& x : v) t.emplace_back(&x);
  const auto st = list_read_string(text, t);
  ASSERT_EQ(st.iostat, 0) << st.message;
  for (std::size_t j = 0; j < want.size(); ++j) EXPECT_EQ(v[j], want[j]) << "value " << j + 1;
  EXPECT_TRUE(std::signbit(v[12]));
  EXPECT_TRUE(std::isnan(v.back()));
}

TEST(ListRead, ComplexValuesInParentheses) {
  std::complex<double> z[2];
  const read_target t[] = {&z[0], &z[1]};
  const auto st = list_read_string("(1.5, -2) ( 3 ,\n 4.0d0 )", t);
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(z[0], std::complex<double>(1.5, -2.0));
  EXPECT_EQ(z[1], std::complex<double>(3.0, 4.0));
}

TEST(ListRead, BadValuesNameTheRecordAndTheText) {
  struct row {
    const char* text;
    read_target target;
    const char* bad;
    const char* record;
  };
  int i = 0;
  double x = 0;
  bool l = false;
  std::complex<double> z;
  const row rows[] = {
      {"\n1.5", &i, "\"1.5\"", "record 2"},  // a real-looking value for an integer
      {"1e3", &i, "\"1e3\"", "record 1"},
      {"99999999999", &i, "\"99999999999\"", "record 1"},
      {"+-5", &i, "\"+-5\"", "record 1"},
      {"1.2.3", &x, "\"1.2.3\"", "record 1"},
      {"\n\nabc", &x, "\"abc\"", "record 3"},
      {"'1.5'", &x, "1.5", "record 1"},
      {"yes", &l, "\"yes\"", "record 1"},
      {"1.5", &z, "\"1.5\"", "record 1"},
      {"(1.5 2)", &z, "(1.5", "record 1"},
      {"0*3", &i, "0*", "record 1"},
  };
  for (const row& r : rows) {
    const read_target t[] = {r.target};
    const auto st = list_read_string(r.text, t);
    EXPECT_GT(st.iostat, 0) << r.text;
    EXPECT_NE(st.message.find(r.bad), std::string::npos) << r.text << ": " << st.message;
    EXPECT_NE(st.message.find(r.record), std::string::npos) << r.text << ": " << st.message;
  }
}

TEST(ListRead, EndOfInputBeforeAllTargetsIsEndOfFile) {
  int v[3] = {};
  const read_target t[] = {&v[0], &v[1], &v[2]};
  auto st = list_read_string("1 2\n", t);
  EXPECT_EQ(st.iostat, -1);
  EXPECT_EQ(st.n_read, 2);
  st = list_read_string("", t);
  EXPECT_EQ(st.iostat, -1);
  std::string s;
  const read_target ts[] = {&s};
  st = list_read_string("'never closed", ts);
  EXPECT_EQ(st.iostat, -1);
}

TEST(ListRead, EachStatementStartsOnANewRecord) {
  const std::vector<std::string> records = {"1 2 3", "4 5", "6"};
  std::size_t next = 0;
  const record_io::record_source src = [&](std::string& r) {
    if (next >= records.size()) return false;
    r = records[next++];
    return true;
  };
  int a = 0, b = 0;
  const read_target ta[] = {&a};
  ASSERT_EQ(record_io::list_read(src, ta).iostat, 0);
  EXPECT_EQ(a, 1);
  const read_target tb[] = {&a, &b};
  ASSERT_EQ(record_io::list_read(src, tb).iostat, 0);  // the rest of "1 2 3" is skipped
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 5);
  ASSERT_EQ(record_io::list_read(src, ta).iostat, 0);
  EXPECT_EQ(a, 6);
  EXPECT_EQ(record_io::list_read(src, ta).iostat, -1);
}

}  // namespace
