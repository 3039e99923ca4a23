#include <gtest/gtest.h>

#include <string>

#include "sim_utils/misc/utilities_mod.hpp"

using namespace sim_utils;

TEST(OptionRoutines, PresentValueWinsEvenWhenZero) {
  EXPECT_EQ(integer_option(7, 0), 0);
  EXPECT_EQ(integer_option(7, std::nullopt), 7);
  EXPECT_FALSE(logic_option(true, false));
  EXPECT_EQ(real_option(1.5, 0.0), 0.0);
  EXPECT_EQ(string_option("abc  ", std::nullopt), "abc  ");
}

TEST(EvalLogical, ReadsFirstWordOfEitherCase) {
  struct Case {
    const char* text;
    bool value;
    bool err;
  };
  const Case cases[] = {
      {"  t", true, false},          {"False", false, false},      {".TRUE.", true, false},
      {"\t.false. rest", false, false}, {".true. anything", true, false}, {"F", false, false},
      {".TRUE", false, true},        {"   ", false, true},          {"", false, true},
      {"TRUTH", false, true},        {"yes", false, true},
  };
  for (const Case& c : cases) {
    bool err = !c.err;
    const bool v = eval_logical(c.text, err);
    EXPECT_EQ(err, c.err) << '"' << c.text << '"';
    if (!c.err) {
      EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(OnOffLogic, GivesEightCharacters) {
  EXPECT_EQ(on_off_logic(true), "ON      ");
  EXPECT_EQ(on_off_logic(false), "OFF     ");
  EXPECT_EQ(on_off_logic(false, "yes", "0123456789"), "01234567");
  EXPECT_EQ(on_off_logic(true, "yes", "no"), "yes     ");
}
