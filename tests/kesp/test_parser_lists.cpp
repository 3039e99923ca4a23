#include <gtest/gtest.h>

#include <array>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/parsing/parser_lists.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

// The list readers take their text from bp_com.parse_line; no file is open.
class ParserLists : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = bp_com;
    init_kesp_parser_common();
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
    bp_com.write_digested = true;
    // 1 Q1, 2 Q2, 3 Q3
    kesp_nav_test::make_line(lat, 3);
    const char* names[] = {"BEGINNING", "Q1", "Q2", "Q2"};
    for (int i = 0; i <= 3; ++i) {
      ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
      e.name = names[i];
      if (i > 0) e.key = quadrupole;
    }
  }
  void TearDown() override {
    bp_com = saved_;
    MessageCapture::TearDown();
  }

  static int lines_with(const std::string& piece) {
    int n = 0;
    for (const std::string& l : lines())
      if (l.find(piece) != std::string::npos) ++n;
    return n;
  }

  lat_struct lat;

private:
  bp_common_struct saved_;
};

TEST_F(ParserLists, RealListIntoFixedArrays) {
  bp_com.parse_line = "(1, 2, 3)";
  std::array<double, 3> three{};
  EXPECT_TRUE(parse_real_list(lat, "ERR_STR", three, true));
  EXPECT_EQ(three, (std::array<double, 3>{1, 2, 3}));

  // The place after the items keeps what it held.
  bp_com.parse_line = "(1, 2, 3)";
  std::array<double, 4> four{9, 9, 9, 9};
  EXPECT_TRUE(parse_real_list(lat, "ERR_STR", four, false));
  EXPECT_EQ(four, (std::array<double, 4>{1, 2, 3, 9}));
  EXPECT_TRUE(captured().empty()) << captured();

  bp_com.parse_line = "(1, 2, 3)";
  EXPECT_FALSE(parse_real_list(lat, "ERR_STR", four, true));
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: ERR_STR"), 1) << captured();

  for (bool exact : {false, true}) {
    sim_utils::out_io_buffer_reset();
    bp_com.parse_line = "(1, 2, 3)";
    std::array<double, 2> two{};
    EXPECT_FALSE(parse_real_list(lat, "ERR_STR", two, exact));
    EXPECT_EQ(lines_with("ERROR IN kesp_parser: ERR_STR"), 1) << captured();
  }
}

TEST_F(ParserLists, ListErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A ";" cuts the statement in a file, so "(1; 2)" arrives as "(1".
  const std::vector<Case> cases = {
      {"(1", "BAD SEPARATOR IN: ERR_STR"},
      {"(1: 2)", "BAD SEPARATOR IN: ERR_STR"},
      {"[1, 2]", "BAD OPENING DELIMITER IN: ERR_STR"},
      {"x(1, 2)", "BAD OPENING DELIMITER IN: ERR_STR"},
      {"(1, 1/0)", "BAD REAL NUMBER IN: ERR_STR"},
  };
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    bp_com.parse_line = c.text;
    sim_utils::bounded_array<double> table;
    int n = -1;
    EXPECT_FALSE(parse_real_list2(lat, "ERR_STR", table, n, 3)) << c.text;
    EXPECT_EQ(lines_with(c.message), 1) << c.text << "\n" << captured();
  }
}

TEST_F(ParserLists, ItemsAreExpressions) {
  bp_com.parse_line = "x";
  parser_add_constant("X", lat);
  bp_com.parse_line = "-2";
  parser_add_constant("Y", lat);
  bp_com.parse_line = "(2*x, y+1, atan2(0, -1))";
  std::array<double, 3> v{};
  EXPECT_TRUE(parse_real_list(lat, "E", v, true));
  EXPECT_EQ(v, (std::array<double, 3>{0, -1, std::numbers::pi}));
}

TEST_F(ParserLists, TableDoublesWhenFull) {
  std::string text = "(";
  for (int i = 1; i <= 200; ++i) text += std::to_string(i) + (i < 200 ? ", " : ")");
  bp_com.parse_line = text;
  sim_utils::bounded_array<double> table;
  int n = 0;
  EXPECT_TRUE(parse_real_list2(lat, "E", table, n, 10, '(', ',', ')', -7.5));
  EXPECT_EQ(n, 200);
  // 10 -> 22 -> 46 -> 94 -> 190 -> 382
  ASSERT_EQ(table.size(), 382);
  EXPECT_EQ(table(1), 1);
  EXPECT_EQ(table(200), 200);
  for (int i = 201; i <= 382; ++i) ASSERT_EQ(table(i), -7.5) << i;
}

TEST_F(ParserLists, IntegerLists) {
  std::array<int, 2> v{};
  bp_com.parse_line = "(1, 2.5)";
  EXPECT_FALSE(parse_integer_list("IERR", lat, v, true));
  EXPECT_EQ(lines_with("BAD INTEGER NUMBER IN: IERR"), 1) << captured();

  bp_com.parse_line = "(-4, 2 + 1e-11)";
  EXPECT_TRUE(parse_integer_list("IERR", lat, v, true));
  EXPECT_EQ(v, (std::array<int, 2>{-4, 2}));

  // With no opening delimiter the list starts at once.
  bp_com.parse_line = "1, 2) rest";
  sim_utils::bounded_array<int> table;
  int n = 0;
  EXPECT_TRUE(parse_integer_list2("IERR", lat, table, n, 2, ' '));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(table(2), 2);

  sim_utils::out_io_buffer_reset();
  bp_com.parse_line = "{1, 2}";
  EXPECT_FALSE(parse_integer_list2("IERR", lat, table, n, 2));
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: IERR"), 1) << captured();

  bp_com.parse_line = "(1e12)";
  EXPECT_FALSE(parse_integer_list2("IERR", lat, table, n, 2));
  EXPECT_EQ(lines_with("BAD INTEGER NUMBER IN: IERR"), 1) << captured();
}

TEST_F(ParserLists, ListsOfLists) {
  ele_struct& q1 = lat.ele[1];
  bp_com.parse_line = "{(1, 2), (3, 4), (5, 6)}";
  sim_utils::array2d<double> table;
  EXPECT_TRUE(parse_real_lists(lat, q1, "TERMS", table, 2));
  ASSERT_EQ(table.m, 3);
  ASSERT_EQ(table.n, 2);
  EXPECT_EQ(table(1, 1), 1);
  EXPECT_EQ(table(2, 2), 4);
  EXPECT_EQ(table(3, 1), 5);
  EXPECT_TRUE(captured().empty()) << captured();

  bp_com.parse_line = "{(1, 2), (3)}";
  sim_utils::array2d<double> t2;
  EXPECT_FALSE(parse_real_lists(lat, q1, "TERMS", t2, 2));
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: TERMS"), 1) << captured();

  sim_utils::out_io_buffer_reset();
  bp_com.parse_line = "(1, 2)";
  EXPECT_FALSE(parse_real_lists(lat, q1, "TERMS", t2, 2));
  EXPECT_EQ(lines_with("BAD DELIMITOR"), 1) << captured();
  EXPECT_EQ(lines_with("FOR ELEMENT: Q1"), 1);
}

TEST_F(ParserLists, NameLists) {
  sim_utils::string_array names(40);
  char delim = ' ';
  bool found = false, err = true;

  bp_com.parse_line = "{a, B, c} = 3";
  get_list_of_names("NAMES", names, delim, found, err);
  EXPECT_FALSE(err);
  ASSERT_EQ(names.size(), 3);
  EXPECT_EQ(names(1), "A");
  EXPECT_EQ(names(3), "C");
  EXPECT_EQ(delim, '=');

  bp_com.parse_line = "Q1, rest";
  get_list_of_names("NAMES", names, delim, found, err);
  EXPECT_FALSE(err);
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(names(1), "Q1");
  EXPECT_EQ(delim, ',');

  struct Bad {
    const char* text;
    const char* message;
  };
  for (const Bad& b : std::vector<Bad>{{"{A, B", "MISMATCHED {} BRACES"},
                                       {"A}", "MISMATCHED {} BRACES"},
                                       {"X{A}", "FOUND STUFF BEFORE OPENING \"{\""},
                                       {"{A(B)}", "MALFORMED STATEMENT"}}) {
    sim_utils::out_io_buffer_reset();
    bp_com.parse_line = b.text;
    get_list_of_names("NAMES", names, delim, found, err);
    EXPECT_TRUE(err) << b.text;
    EXPECT_EQ(lines_with("ERROR IN kesp_parser: ERROR PARSING: NAMES"), 1) << b.text << "\n" << captured();
    EXPECT_EQ(lines_with(b.message), 1) << b.text << "\n" << captured();
  }
}

TEST_F(ParserLists, SwitchNames) {
  const std::span<const std::string_view> methods(tracking_method_name.data() + 1, tracking_method_name.size() - 1);
  char delim = ' ';
  bool found = false, err = true;
  int code = 0;

  for (const char* word : {"runge_kutta", "RUNGE_KUTTA", "Runge_Kutta"}) {
    bp_com.parse_line = word;
    get_switch("TRACKING_METHOD", methods, code, err, lat.ele[1], delim, found);
    EXPECT_FALSE(err) << word;
    EXPECT_EQ(code, runge_kutta) << word;
  }

  bp_com.parse_line = "RUNGE, x";
  get_switch("TRACKING_METHOD", methods, code, err, lat.ele[1], delim, found);
  EXPECT_TRUE(err);
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: BAD \"TRACKING_METHOD\" SWITCH FOR: Q1"), 1) << captured();
  EXPECT_EQ(lines_with("I DO NOT UNDERSTAND: RUNGE"), 1);
  // Filler names are not offered.
  EXPECT_EQ(lines_with("POSSIBILITIES ARE: Kesp_Standard, Symp_Lie_VOK, Runge_Kutta, Linear, Symp_Map, Custom"), 1);
  EXPECT_EQ(lines_with("GARBAGE!"), 0);
}

TEST_F(ParserLists, OldFieldCalcNamesWarn) {
  const std::span<const std::string_view> calcs(field_calc_name.data() + 1, field_calc_name.size() - 1);
  char delim = ' ';
  bool found = false, err = true;
  int code = 0;
  bp_com.parse_line = "map";
  get_switch("FIELD_CALC", calcs, code, err, lat.ele[1], delim, found);
  EXPECT_FALSE(err);
  EXPECT_EQ(code, fieldmap);
  EXPECT_EQ(lines_with("WARNING IN kesp_parser: FIELD_CALC = MAP"), 1) << captured();
  EXPECT_EQ(lines_with("HAS BEEN CHANGED TO FIELD_CALC = FIELDMAP"), 1);
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.write_digested);
}

TEST_F(ParserLists, SwitchFromAnotherElement) {
  const std::span<const std::string_view> methods(tracking_method_name.data() + 1, tracking_method_name.size() - 1);
  lat.ele[1].tracking_method = boris;
  char delim = ' ';
  bool found = false, err = true;
  int code = 0;

  bp_com.parse_line = "Q1[TRACKING_METHOD]";
  get_switch("TRACKING_METHOD", methods, code, err, lat.ele[3], delim, found);
  EXPECT_FALSE(err) << captured();
  EXPECT_EQ(code, boris);

  struct Bad {
    const char* text;
    const char* message;
  };
  for (const Bad& b : std::vector<Bad>{{"Q1[MAT6_CALC_METHOD]", "BAD \"TRACKING_METHOD\" SWITCH FOR: Q2"},
                                       {"Q9[TRACKING_METHOD]", "NO ELEMENT FOUND TO EVALUATE: Q9[TRACKING_METHOD]"},
                                       {"Q2[TRACKING_METHOD]",
                                        "MULTIPLE ELEMENTS FOUND FOR EVALUATING: Q2[TRACKING_METHOD]"}}) {
    sim_utils::out_io_buffer_reset();
    bp_com.parse_line = b.text;
    code = -5;
    get_switch("TRACKING_METHOD", methods, code, err, lat.ele[3], delim, found);
    EXPECT_TRUE(err) << b.text;
    EXPECT_EQ(code, -5) << b.text;
    EXPECT_EQ(lines_with(b.message), 1) << b.text << "\n" << captured();
    // The bracketed form's error has no list of possibilities.
    EXPECT_EQ(lines_with("POSSIBILITIES"), 0) << b.text;
  }
}

}  // namespace
