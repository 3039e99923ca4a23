#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

// The value readers take their text from bp_com.parse_line; no file is open,
// so messages carry no location.
class ParserValues : public test_support::MessageCapture {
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
    bp_com.fatal_error_flag = false;
    bp_com.write_digested = true;
    // 1 D1, 2 QF, 3 D2, 4 QF, 5 M1
    kesp_nav_test::make_line(lat, 5);
    const char* names[] = {"BEGINNING", "D1", "QF", "D2", "QF", "M1"};
    for (int i = 0; i <= 5; ++i) lat.ele[static_cast<std::size_t>(i)].name = names[i];
    lat.ele[2].key = quadrupole;
    lat.ele[4].key = quadrupole;
    lat.ele[5].key = marker;
  }
  void TearDown() override {
    bp_com = saved_;
    MessageCapture::TearDown();
  }

  struct result {
    double value = -1;
    bool err = false;
    char delim = '?';
    bool delim_found = false;
  };

  // Reads one value of `text`; `value` starts at -1 so that a failure that
  // stores nothing shows.
  result eval(const std::string& text, std::optional<std::string_view> end_delims = std::nullopt) {
    bp_com.parse_line = text;
    result r;
    parse_evaluate_value("TEST", r.value, lat, r.delim, r.delim_found, r.err, end_delims);
    return r;
  }

  void define(const std::string& name, const std::string& rhs) {
    bp_com.parse_line = rhs;
    parser_add_constant(name, lat);
  }

  double var(const std::string& name) {
    const int ix = find_parser_constant(name);
    EXPECT_GT(ix, 0) << name;
    return ix > 0 ? bp_com.const_k(ix).value : -1;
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

TEST_F(ParserValues, PredefinedConstantsHaveTheirValues) {
  struct Case {
    const char* text;
    double want;
  };
  const double r_p = 2.8179403227e-15 * 510998.9461 / 938272081.3;
  const std::vector<Case> cases = {
      {"twopi", 6.283185307179586},
      {"DEGRAD", 57.29577951308232},
      {"degrad", 180 / std::numbers::pi},
      {"DEGREES", std::numbers::pi / 180},
      {"raddeg", std::numbers::pi / 180},
      {"R_P", 1.5346982647904073e-18},
      {"r_p", r_p},
      {"E_LOG", 2.718281828459},
      {"pmass", 938272081.3 * 1e-9},
      {"anom_moment_deuteron", -0.1429872724},
  };
  for (const Case& c : cases) {
    const result r = eval(c.text);
    EXPECT_FALSE(r.err) << c.text;
    EXPECT_EQ(r.value, c.want) << c.text;
  }
  // Not the full-precision e.
  EXPECT_NE(eval("e_log").value, std::numbers::e);
  EXPECT_EQ(bp_com.num_const, 28);
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(ParserValues, DefinitionEvaluatesAndIsListedWithTheLattice) {
  define("A", "2*pi");
  EXPECT_EQ(var("A"), 6.283185307179586);
  // Its own name on the right reads the new entry's 0.
  define("B", "b + 3");
  EXPECT_EQ(var("B"), 3);
  EXPECT_EQ(eval("a*b/2").value, 3 * 6.283185307179586 / 2);

  ASSERT_EQ(lat.constant.size(), 2);
  EXPECT_EQ(lat.constant(1).name, "A");
  EXPECT_EQ(lat.constant(1).value, 6.283185307179586);
  EXPECT_EQ(lat.constant(2).name, "B");
  EXPECT_EQ(bp_com.num_const, 30);
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_TRUE(bp_com.write_digested);
}

TEST_F(ParserValues, RedefinitionWarnsWhenEqualAndErrsOtherwise) {
  define("A", "1.5");
  define("A", "3/2");
  EXPECT_EQ(lines_with("WARNING IN kesp_parser: CONSTANTS ARE NOT ALLOWED TO BE REDEFINED: A"), 1) << captured();
  EXPECT_EQ(lines_with("BUT SINCE OLD_VALUE = NEW_VALUE THIS IS ONLY A WARNING..."), 1);
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.write_digested);

  define("A", "2");
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: CONSTANTS ARE NOT ALLOWED TO BE REDEFINED: A"), 1) << captured();
  EXPECT_TRUE(bp_com.error_flag);
  EXPECT_EQ(var("A"), 2);
  // Redefinitions do not add to the lattice's list.
  EXPECT_EQ(lat.constant.size(), 1);

  bp_com.error_flag = false;
  define("PI", "3.141592653589793");
  EXPECT_FALSE(bp_com.error_flag);
  define("pi", "3");
  EXPECT_TRUE(bp_com.error_flag);
}

TEST_F(ParserValues, UndefinedNameWarnsOnceAndReadsZero) {
  EXPECT_EQ(eval("u + 1").value, 1);
  EXPECT_EQ(eval("2*U").value, 0);
  EXPECT_EQ(lines_with("VARIABLE USED BUT NOT YET DEFINED: U"), 1) << captured();
  EXPECT_EQ(lines_with("WILL TREAT AS ZERO."), 1);
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.write_digested);

  // It now exists: a later definition with 0 only warns, with another value errs.
  define("U", "0");
  EXPECT_FALSE(bp_com.error_flag);
  define("U", "5");
  EXPECT_TRUE(bp_com.error_flag);
}

TEST_F(ParserValues, OldConstantNamesWarnAndGiveTheValue) {
  const result r = eval("ANOM_MAG_MUON");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, 0.0011659208);
  EXPECT_EQ(lines_with("DEPRECATED OLD STYLE PHYSICAL CONSTANT: anom_mag_muon"), 1) << captured();
  EXPECT_EQ(lines_with("PLEASE REPLACE WITH: anom_moment_muon"), 1);
  EXPECT_EQ(find_parser_constant("ANOM_MAG_MUON"), 0);
}

TEST_F(ParserValues, FailedEvaluationStoresNothingAndFails) {
  const result r = eval("1/0");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: DIVIDE BY 0 ON RHS"), 1) << captured();
  EXPECT_EQ(lines_with("FOR: TEST"), 1);
  EXPECT_TRUE(bp_com.error_flag);

  // A new variable keeps its 0; an old one its value, with no redefinition message.
  define("C", "sqrt(-4)");
  EXPECT_EQ(var("C"), 0);
  ASSERT_EQ(lat.constant.size(), 1);
  EXPECT_EQ(lat.constant(1).value, 0);
  define("D", "7");
  define("D", "log(-1)");
  EXPECT_EQ(var("D"), 7);
  EXPECT_EQ(lines_with("REDEFINED"), 0) << captured();
}

TEST_F(ParserValues, ValueEndsAtTopLevelDelimiters) {
  struct Case {
    const char* text;
    double want;
    char delim;
    const char* rest;
  };
  const std::vector<Case> cases = {
      {"3, 4", 3, ',', " 4"},
      {"1 + 2) x", 3, ')', " x"},
      {"atan2(1, 1)}", std::atan2(1.0, 1.0), '}', ""},
      {"(1 - 3)*(2 + 2): y", -8, ':', " y"},
      {"1.5e-3 | z", 1.5e-3, '|', " z"},
  };
  for (const Case& c : cases) {
    const result r = eval(c.text);
    EXPECT_FALSE(r.err) << c.text;
    EXPECT_EQ(r.value, c.want) << c.text;
    EXPECT_TRUE(r.delim_found) << c.text;
    EXPECT_EQ(r.delim, c.delim) << c.text;
    EXPECT_EQ(bp_com.parse_line, c.rest) << c.text;
  }
  const result end = eval("2^10");
  EXPECT_EQ(end.value, 1024);
  EXPECT_FALSE(end.delim_found);
}

TEST_F(ParserValues, EndDelimitersTextOutAndTextIn) {
  const result bad = eval("1 : 2", ",");
  EXPECT_TRUE(bad.err);
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: BAD DELIMITOR AFTER VALUE"), 1) << captured();
  EXPECT_EQ(eval("7,", ",").value, 7);
  // A value ending the statement has no delimiter, so it fails a required one.
  EXPECT_TRUE(eval("7", ",").err);

  bp_com.parse_line = "a + b*(c, d) , rest";
  std::string text;
  double value = -1;
  char delim = ' ';
  bool found = false, err = true;
  parse_evaluate_value("T", value, lat, delim, found, err, std::nullopt, &text);
  EXPECT_FALSE(err);
  EXPECT_EQ(text, "a+b*(c,d)");
  EXPECT_EQ(value, -1);

  // Text given directly leaves the parse line alone.
  bp_com.parse_line = "untouched";
  parse_evaluate_value("T", value, lat, delim, found, err, std::nullopt, nullptr, std::string_view("3*4"));
  EXPECT_FALSE(err);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(bp_com.parse_line, "untouched");
}

TEST_F(ParserValues, MalformedExpressionDropsTheStatement) {
  const result r = eval("1 2, more, text");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(lines_with("MALFORMED EXPRESSION"), 1) << captured();
  EXPECT_TRUE(bp_com.parse_line.empty());
}

TEST_F(ParserValues, ExtraCharactersAfterADefinition) {
  define("A", "1, 2");
  EXPECT_EQ(lines_with("ERROR IN kesp_parser: EXTRA CHARACTERS ON RHS: 2"), 1) << captured();
  EXPECT_EQ(lines_with("FOR CONSTANT: A"), 1);
  EXPECT_EQ(var("A"), 1);
}

TEST_F(ParserValues, RandomFunctionsAreRecorded) {
  bp_com.digest_info.ran_status = 0;
  bp_com.digest_info.ran_used_unseeded = false;
  const result r = eval("ran()");
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(bp_com.digest_info.ran_used_unseeded);
}

TEST_F(ParserValues, ElementAttributesAsValues) {
  lat.ele[2].value[k1] = 0.5;
  lat.ele[4].value[k1] = 0.5;
  EXPECT_EQ(eval("2*QF[K1]").value, 1.0);
  EXPECT_TRUE(captured().empty()) << captured();

  lat.ele[4].value[k1] = 0.25;
  EXPECT_TRUE(eval("qf[k1]").err);
  EXPECT_EQ(lines_with("MULTIPLE ELEMENTS OF THE SAME NAME BUT WITH DIFFERENT ATTRIBUTE VALUES REFERENCED IN: QF[K1]"), 1)
      << captured();

  EXPECT_TRUE(eval("D1[NO_SUCH]").err);
  EXPECT_EQ(lines_with("BAD ATTRIBUTE: D1[NO_SUCH]"), 1) << captured();

  // Positions and dependent values exist only after expansion.
  EXPECT_TRUE(eval("D1[S]").err);
  EXPECT_EQ(lines_with("\"S\" ATTRIBUTE CAN ONLY BE USED WITH KESP_PARSER2"), 1) << captured();
  EXPECT_TRUE(eval("M1[L]").err);
  EXPECT_EQ(lines_with("DEPENDENT ATTRIBUTE IS NOT CALCULATED BEFORE LATTICE EXPANSION AND"), 1) << captured();

  bp_com.parser_name = "kesp_parser2";
  EXPECT_EQ(eval("D2[S]").value, 3.0);
  EXPECT_EQ(eval("M1[L]").value, 1.0);
}

TEST_F(ParserValues, ApertureLimitsMustAgree) {
  ele_struct& d1 = lat.ele[1];
  d1.value[x1_limit] = 0.02;
  d1.value[x2_limit] = 0.02;
  d1.value[y1_limit] = 0.01;
  d1.value[y2_limit] = 0.01;
  EXPECT_EQ(eval("D1[X_LIMIT]").value, 0.02);
  EXPECT_EQ(eval("D1[Y_LIMIT]").value, 0.01);
  // Unequal pairs fail without a message.
  EXPECT_TRUE(eval("D1[APERTURE]").err);
  d1.value[y2_limit] = 0.03;
  EXPECT_TRUE(eval("D1[Y_LIMIT]").err);
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(ParserValues, SmallReaders) {
  struct Logical {
    const char* word;
    bool value;
    int iostat;
  };
  const std::vector<Logical> logicals = {
      {"T", true, 0},     {".true.", true, 0},  {"True", true, 0},    {"f", false, 0},
      {".FALSE.", false, 0}, {"YES", false, -1}, {"", false, -1},     {"TRUEX", false, -1},
  };
  for (const Logical& c : logicals) {
    int iostat = 99;
    EXPECT_EQ(evaluate_logical(c.word, iostat), c.value) << c.word;
    EXPECT_EQ(iostat, c.iostat) << c.word;
  }

  std::string word;
  int ix = 0, n = 0;
  char delim = ' ';
  bool found = false, err = true;
  bp_com.parse_line = "-12, next";
  parser_get_integer(n, word, ix, delim, found, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(n, -12);
  EXPECT_EQ(delim, ',');

  for (const char* bad : {"1.5", "99999999999"}) {
    bp_com.parse_line = bad;
    parser_get_integer(n, word, ix, delim, found, err);
    EXPECT_TRUE(err) << bad;
    EXPECT_EQ(lines_with(std::string("INTEGER EXPECTED, I DO NOT UNDERSTAND: ") + bad), 1) << captured();
  }

  bool logic = false;
  bp_com.parse_line = "maybe";
  parser_get_logical(lat.ele[2], "IS_ON", logic, word, ix, delim, found, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(lines_with("BAD \"IS_ON\" SWITCH FOR: QF"), 1) << captured();
  EXPECT_EQ(lines_with("I DO NOT UNDERSTAND: MAYBE"), 1);
  bp_com.parse_line = "t, x";
  parser_get_logical(lat.ele[2], "IS_ON", logic, word, ix, delim, found, err);
  EXPECT_FALSE(err);
  EXPECT_TRUE(logic);

  std::string word2;
  char delim2 = ' ';
  bp_com.parse_line = "3) = 0.5";
  EXPECT_EQ(evaluate_array_index(err, ")", word2, "=", delim2), 3);
  EXPECT_FALSE(err);
  EXPECT_EQ(delim2, '=');
  EXPECT_EQ(bp_com.parse_line, " 0.5");
  bp_com.parse_line = "X) = 1";
  EXPECT_EQ(evaluate_array_index(err, ")", word2, "=", delim2), -1);
  EXPECT_TRUE(err);
}

TEST_F(ParserValues, TableGrowsInStepsAndStaysSorted) {
  // Defined out of order, past one growth step of 100.
  // Appending to a named string keeps g++ 12 free of a false -Wrestrict report.
  const auto v_name = [](int k) {
    std::string name = "V";
    name += std::to_string(k);
    return name;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    const int k = (i * 37) % 150;
    names.push_back(v_name(k));
    define(names.back(), std::to_string(k));
  }
  EXPECT_EQ(bp_com.num_const, 178);
  EXPECT_EQ(bp_com.const_k.size(), 228);
  for (int k = 0; k < 150; ++k) EXPECT_EQ(var(v_name(k)), k);
  for (int pos = 2; pos <= bp_com.num_const; ++pos) {
    EXPECT_LT(bp_com.const_k(bp_com.const_k(pos - 1).indexx).name, bp_com.const_k(bp_com.const_k(pos).indexx).name);
  }
  EXPECT_EQ(var("PI"), std::numbers::pi);
  EXPECT_FALSE(bp_com.error_flag);
}

}  // namespace
