#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace {
std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string left(const std::string& s, std::size_t w) { return s + blanks(w - s.size()); }
std::string right(const std::string& s, std::size_t w) { return blanks(w - s.size()) + s; }
}  // namespace

TEST(DateAndTimeStamp, HasTheFixedLayoutInLocalTime) {
  const std::time_t before = std::time(nullptr);
  const std::string stamp = date_and_time_stamp();
  const std::string numeric = date_and_time_stamp(true);
  std::tm t{};
  localtime_r(&before, &t);

  const std::regex named("(\\d{4})-(JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC)-\\d\\d \\d\\d:\\d\\d:\\d\\d");
  EXPECT_TRUE(std::regex_match(stamp, named)) << stamp;
  EXPECT_TRUE(std::regex_match(numeric, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))) << numeric;
  // The year and the month agree with the platform's clock (barring a new
  // year between the two reads).
  static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (t.tm_mon != 11 || t.tm_mday != 31) {
    EXPECT_EQ(stamp.substr(0, 4), std::to_string(t.tm_year + 1900));
    EXPECT_EQ(stamp.substr(5, 3), months[t.tm_mon]);
    EXPECT_EQ(std::stoi(numeric.substr(5, 2)), t.tm_mon + 1);
  }
}

TEST(DateAndTimeStamp, IsCutOrPaddedToTheGivenWidth) {
  const std::string wide = date_and_time_stamp(false, 30);
  ASSERT_EQ(wide.size(), 30u);
  EXPECT_EQ(wide.substr(20), blanks(10));
  EXPECT_NE(wide[19], ' ');
  const std::string narrow = date_and_time_stamp(false, 10);
  ASSERT_EQ(narrow.size(), 10u);
  EXPECT_EQ(narrow[4], '-');
  EXPECT_EQ(narrow[8], '-');
}

TEST(CaseConversion, ChangesOnlyTheAsciiLetters) {
  const std::string mixed = "aZ09_{`@[\xE9x";
  EXPECT_EQ(upcase(mixed), "AZ09_{`@[\xE9X");
  EXPECT_EQ(downcase(mixed), "az09_{`@[\xE9x");
  std::string s = "Hello World";
  str_upcase(s, s);
  EXPECT_EQ(s, "HELLO WORLD");
  str_downcase(s, s);
  EXPECT_EQ(s, "hello world");
  std::string d = "previous";
  str_upcase(d, "ab ");
  EXPECT_EQ(d, "AB ");
  upcase_string(s);
  EXPECT_EQ(s, "HELLO WORLD");
  downcase_string(s);
  EXPECT_EQ(s, "hello world");
}

TEST(BlankFields, PaddedCutsOrPadsAndTrimBlanksDropsOnlyOuterBlanks) {
  EXPECT_EQ(padded("abc", 5), "abc  ");
  EXPECT_EQ(padded("abcdef", 4), "abcd");
  EXPECT_EQ(padded("", 2), "  ");
  EXPECT_EQ(padded(" a ", 3), " a ");
  EXPECT_EQ(trim_blanks("  a b  "), "a b");
  EXPECT_EQ(trim_blanks("\ta "), "\ta");
  EXPECT_EQ(trim_blanks("    "), "");
  EXPECT_EQ(trim_blanks(""), "");
}

TEST(IsInteger, RecognisesSignedDigitsUpToABlank) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"  -12  ", true}, {"+7", true},  {"12 ab", true}, {"-", false},   {"1.0", false},
      {"\t12", false},   {"", false},   {"   ", false},  {"12a", false}, {"- 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_integer(c.text), c.expected) << '"' << c.text << '"';
}

TEST(IsReal, RecognisesFixedAndExponentForms) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"1.", true},     {".5", true},   {"+.5e-3", true}, {"1D5", true},   {"7", true},
      {"  3E5  ", true}, {"3E5", true},  {".", false},     {"E5", false},   {"1.5E", false},
      {"1..2", false},  {"3E", false},  {"3E+", false},   {"1e5x", false}, {"1.5 x", false},
      {"", false},      {"  ", false},  {"-", false},     {"1,5", false},  {"1e 5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_real(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_TRUE(is_real("1.5 x", true));
  EXPECT_TRUE(is_real("2e3 junk", true));
  EXPECT_FALSE(is_real("2e x", true));
}

TEST(MatchWild, StarAndPercent) {
  struct Case {
    const char* text;
    const char* pat;
    bool expected;
  };
  const Case cases[] = {
      {"abc", "a*c", true},   {"abc", "a%c", true},     {"abc", "a%%c", false}, {"abc", "ABC", false},
      {"ab", "ab*", true},    {"a", "a*%", false},      {"abc", "*", true},     {"xxaybz", "*a*b%", true},
      {"xxaybz", "*a*c", false}, {"abc  ", "a*c ", true}, {"", " ", true},      {"ab", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(match_wild(c.text, c.pat), c.expected) << c.text << " ~ " << c.pat;
  // Without the trimming a trailing blank is a character to match.
  EXPECT_FALSE(str_match_wild("abc ", "a*c"));
  EXPECT_TRUE(str_match_wild("abc ", "a*%"));
}

TEST(MatchWord, AbbreviationsAndAmbiguity) {
  const std::vector<std::string> quads = {"QUAD", "QUADRUPOLE"};
  std::string name = "old";
  int ix = 99;
  match_word("qu", quads, ix, std::nullopt, std::nullopt, &name);
  EXPECT_EQ(ix, -1);
  EXPECT_EQ(name, "");
  match_word("  quad  rest", quads, ix, std::nullopt, std::nullopt, &name);
  EXPECT_EQ(ix, 1);
  EXPECT_EQ(name, "QUAD");
  match_word("quadr", quads, ix, std::nullopt, std::nullopt, &name);
  EXPECT_EQ(ix, 2);
  EXPECT_EQ(name, "QUADRUPOLE");
  match_word("qu", quads, ix, std::nullopt, false);
  EXPECT_EQ(ix, 0);
  match_word("sext", quads, ix);
  EXPECT_EQ(ix, 0);

  // An exact match wins over abbreviations before it.
  const std::vector<std::string> later = {"QUADRUPOLE", " ", "  quad"};
  match_word("QUAD", later, ix, std::nullopt, std::nullopt, &name);
  EXPECT_EQ(ix, 3);
  EXPECT_EQ(name, "  quad");

  // Three abbreviations: minus the first.
  const std::vector<std::string> qs = {"XX", "QA", "QB", "QC"};
  match_word("q", qs, ix);
  EXPECT_EQ(ix, -2);
}

TEST(MatchWord, SecondExactMatchStopsWithoutWritingName) {
  const std::vector<std::string> names = {"QUAD", "SEXT", "QUAD"};
  std::string name = "untouched";
  int ix = 0;
  match_word("quad", names, ix, std::nullopt, std::nullopt, &name);
  EXPECT_EQ(ix, -1);
  EXPECT_EQ(name, "untouched");
}

TEST(MatchWord, ExactCaseAndBlankWord) {
  const std::vector<std::string> names = {"QUAD", "Quad"};
  int ix = 0;
  match_word("Quad", names, ix, true);
  EXPECT_EQ(ix, 2);
  match_word("quad", names, ix, true);
  EXPECT_EQ(ix, 0);

  std::string name = "old";
  match_word("   ", names, ix, std::nullopt, std::nullopt, &name);
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(name, "");
}

TEST(MatchWord, ComparesOnlySixtyCharacters) {
  // Both names agree with the word in their first 60 characters, so both
  // are exact matches.
  const std::vector<std::string> names = {std::string(65, 'A'), std::string(61, 'A')};
  int ix = 0;
  match_word(std::string(70, 'a'), names, ix);
  EXPECT_EQ(ix, -1);
}

TEST(StringTrim, DropsLeadingBlanksAndTabsAndMeasuresFirstWord) {
  std::string out;
  int ix = -1;
  string_trim("\t  AB CD", out, ix, 10);
  EXPECT_EQ(out, "AB CD" + blanks(5));
  EXPECT_EQ(ix, 2);
  string_trim("\t  AB CD", out, ix);
  EXPECT_EQ(out, "AB CD");
  EXPECT_EQ(ix, 2);
  string_trim("  ABCDEFGHIJKL", out, ix, 10);
  EXPECT_EQ(out, "ABCDEFGHIJ");
  EXPECT_EQ(ix, 10);
  string_trim(" \t ", out, ix, 4);
  EXPECT_EQ(out, blanks(4));
  EXPECT_EQ(ix, 0);
}

namespace {
struct WordReadResult {
  std::string word;
  int ix = -1;
  std::string delim = "?";
  bool found = false;
  std::string rest = "?";
};
WordReadResult read_word(std::string_view in, std::string_view delims, std::optional<bool> interior = {}) {
  WordReadResult r;
  word_read(in, delims, r.word, r.ix, r.delim, r.found, r.rest, interior);
  return r;
}
}  // namespace

TEST(WordRead, CommaDelimitedKeepsLeadingBlanksOfRest) {
  WordReadResult r = read_word("a, b c", ",");
  EXPECT_EQ(r.word, "a");
  EXPECT_EQ(r.ix, 1);
  EXPECT_EQ(r.delim, ",");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.rest, " b c");

  // Without blank delimiting interior blanks belong to the word.
  r = read_word(" A B,", ",");
  EXPECT_EQ(r.word, "A B");
  EXPECT_EQ(r.ix, 3);
  EXPECT_EQ(r.rest, "");

  // A delimiter before any word leaves the word blank.
  r = read_word(" ,x", ",");
  EXPECT_EQ(r.word, "");
  EXPECT_EQ(r.ix, 0);
  EXPECT_EQ(r.delim, ",");
  EXPECT_EQ(r.rest, "x");
}

TEST(WordRead, BracketsHideDelimitersWithIgnoreInterior) {
  WordReadResult r = read_word("x = f(a, b), y", ",", true);
  EXPECT_EQ(r.word, "x = f(a, b)");
  EXPECT_EQ(r.ix, 11);
  EXPECT_EQ(r.rest, " y");
  r = read_word("x = f(a, b), y", ",");
  EXPECT_EQ(r.word, "x = f(a");
  EXPECT_EQ(r.rest, " b), y");
  // A bracket that is itself a delimiter ends the word before it counts.
  r = read_word("f(x, y)", "(,", true);
  EXPECT_EQ(r.word, "f");
  EXPECT_EQ(r.delim, "(");
  EXPECT_EQ(r.rest, "x, y)");
  // Blanks inside brackets do not end the word.
  r = read_word("a[1 2] b", " ", true);
  EXPECT_EQ(r.word, "a[1 2]");
  EXPECT_EQ(r.rest, "b");
}

TEST(WordRead, BlankDelimiting) {
  WordReadResult r = read_word("alpha   beta", " =");
  EXPECT_EQ(r.word, "alpha");
  EXPECT_EQ(r.ix, 5);
  EXPECT_EQ(r.delim, "");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.rest, "beta");

  r = read_word("alpha = 1", " =");
  EXPECT_EQ(r.word, "alpha");
  EXPECT_EQ(r.delim, "=");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.rest, " 1");

  r = read_word("  alpha   ", "\t");
  EXPECT_EQ(r.word, "alpha");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.rest, "");
}

TEST(WordRead, EndOfInputWithoutDelimiter) {
  WordReadResult r = read_word("   ", ",");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.ix, 0);
  EXPECT_EQ(r.delim, "");
  EXPECT_EQ(r.rest, "");

  r = read_word(" abc ", ",");
  EXPECT_EQ(r.word, "abc");
  EXPECT_EQ(r.ix, 3);
  EXPECT_FALSE(r.found);

  r = read_word("", ",");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.ix, 0);
  EXPECT_EQ(r.word, "");
}

TEST(WordRead, RestMayBeTheInput) {
  std::string line = "a, b c";
  std::string word, delim;
  int ix = 0;
  bool found = false;
  word_read(line, ",", word, ix, delim, found, line);
  EXPECT_EQ(word, "a");
  EXPECT_EQ(line, " b c");
}

TEST(RemoveQuotes, StripsOneMatchingPairKeepingLength) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"  'abc'  ", "  abc    "}, {"'abc\"", "'abc\""}, {"  '   ", "      "}, {"\"x y\"", "x y  "},
      {"abc", "abc"},              {"   ", "   "},        {"", ""},           {"'a'b'", "a'b  "},
  };
  for (const Case& c : cases) EXPECT_EQ(remove_quotes(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StrFindFirstNotInSet, ScansTrailingBlanksToo) {
  EXPECT_EQ(str_find_first_not_in_set("abc  ", "abc"), 4);
  EXPECT_EQ(str_find_first_not_in_set("abc  ", "abc "), 0);
  EXPECT_EQ(str_find_first_not_in_set("xa", "a"), 1);
  EXPECT_EQ(str_find_first_not_in_set("", "a"), 0);
}

TEST(StrSubstitute, DefaultTurnsTabsIntoBlanks) {
  std::string s = "a\tb\t\tc\t";
  str_substitute(s);
  EXPECT_EQ(s, "a b  c ");
}

TEST(StrSubstitute, WorksFromTheRightKeepingLength) {
  std::string s = "aab";
  str_substitute(s, "ab", "ba");
  EXPECT_EQ(s, "aba");

  s = "a-b-c    ";
  str_substitute(s, "-", "--");
  EXPECT_EQ(s, "a--b--c  ");

  s = "a-b-c";
  str_substitute(s, "-", "--");
  EXPECT_EQ(s, "a--b-");
}

TEST(StrSubstitute, TrimFirstAndDefaultReplacementStep) {
  std::string s = "xb b ";
  str_substitute(s, "b ", "Y");
  EXPECT_EQ(s, "xYY  ");
  s = "xb b ";
  str_substitute(s, "b ", "Y", true);
  EXPECT_EQ(s, "xYb  ");

  // After a default blank the next position tried is one to the left, so the
  // new blank can take part in the next match.
  s = "aa b";
  str_substitute(s, "a ");
  EXPECT_EQ(s, " b  ");
  s = "aa b";
  str_substitute(s, "a ", " ");
  EXPECT_EQ(s, "a b ");
}

TEST(RealToString, ShortestFormAtTwentyAndFourteen) {
  struct Case {
    double x;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0"},
      {0.5, "0.5"},
      {100.0, "100"},
      {1000.0, "1E3"},
      {1.0e-5, "1E-5"},
      {123456789.0, "1.23456789E8"},
      {-0.25, "-0.25"},
      {2.5e-10, "2.5E-10"},
      {-9.999999999999998, "-10"},
      {1.0e21, "1E21"},
      {1500.0, "1500"},
      {1234567.0, "1234567"},
      {12345678.0, "1.2345678E7"},
      {-2.25e-5, "-2.25E-5"},
      {3.0e100, "3E100"},
      // Rounds up to 10^7 at 14 digits, so it takes the exponent 7.
      {9999999.99999999, "1E7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(real_to_string(c.x, 20, 14), left(c.expected, 20)) << c.x;
  }
}

TEST(RealToString, ShortestFormLimits) {
  // Integer form once the digits reach S: halves go away from zero.
  EXPECT_EQ(real_to_string(1234.5, 20, 3), left("1235", 20));
  EXPECT_EQ(real_to_string(-1234.5, 20, 3), left("-1235", 20));
  EXPECT_EQ(real_to_string(123456789.0, 5, 14), "X****");
  EXPECT_EQ(real_to_string(0.1234, 3, 14), "X**");
  EXPECT_EQ(real_to_string(0.1234, 6, 14), "0.1234");
  // Significant digits above 17 are taken as 17.
  // (At 17 digits 0.1 shows its binary tail in fixed form: 0.10000000000000001.)
  EXPECT_EQ(real_to_string(0.1, 20, 25), left("1E-1", 20));
}

TEST(RealToString, GivenDecimals) {
  EXPECT_EQ(real_to_string(3.14159, 6, std::nullopt, 2), "  3.14");
  EXPECT_EQ(real_to_string(-3.14159, 6, std::nullopt, 2), " -3.14");
  EXPECT_EQ(real_to_string(3.14159, 3, std::nullopt, 2), "X**");
  EXPECT_EQ(real_to_string(0.05, 4, std::nullopt, 2), "0.05");
  EXPECT_EQ(real_to_string(0.0, 8, 14, 3), "   0.000");
  EXPECT_EQ(real_to_string(0.0, 4, 14, 3), "X***");
}

TEST(RealToString, NoDecimalsKeepsThePointWhenItFits) {
  EXPECT_EQ(real_to_string(123.4, 10, std::nullopt, 0), right("123.", 10));
  EXPECT_EQ(real_to_string(123.4, 3, 3, 0), "123");
  EXPECT_EQ(real_to_string(-123.6, 8, std::nullopt, 0), right("-124.", 8));
  // The point falls off the end of the 30-character scratch text.
  EXPECT_EQ(real_to_string(123.4, 29, std::nullopt, 0), right("123", 29));
  // Too many digits for the width: the exponent fallback, here too narrow.
  EXPECT_EQ(real_to_string(123456.0, 5, 3, 0), "X****");
}

TEST(RealToString, ScientificFallback) {
  EXPECT_EQ(real_to_string(1.5e20, 20, 5, 2), right("1.5000E+20", 20));
  EXPECT_EQ(real_to_string(-1.5e-20, 20, 5, -2), right("-1.5000E-20", 20));
  EXPECT_EQ(real_to_string(1.5e150, 20, 5, 2), right("1.5000E+150", 20));
  EXPECT_EQ(real_to_string(-2.5e-120, 20, 3, -2), right("-2.50-120", 20));
  EXPECT_EQ(real_to_string(4.0, 10, 1, -2), right("4.E+00", 10));
  // A field too narrow for its number is all asterisks.
  EXPECT_EQ(real_to_string(4.0, 5, 1, -2), "*****");
}

TEST(RealToString, ErrorForTooFewSignificantDigits) {
  EXPECT_EQ(real_to_string(1.0, 20, 0), left("ERROR!", 20));
  EXPECT_EQ(real_to_string(1.0, 4, -3), "ERRO");
}
