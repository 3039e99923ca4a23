#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "kesp/modules/expression_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

using vars_t = std::map<std::string, double>;

// Variables of the text get their values by name, as the parser would set them.
void set_vars(expression_stack_t& stack, const vars_t& vars) {
  for (expression_atom_struct& atom : stack.v) {
    if (atom.type != expr_variable) continue;
    const auto it = vars.find(atom.name);
    if (it != vars.end()) atom.value = it->second;
  }
}

struct outcome {
  bool err = true;
  double value = 0;
  std::string err_str;
  int n_atom = 0;
};

outcome run(const std::string& text, const vars_t& vars = {}, expression_stack_t* keep = nullptr) {
  expression_stack_t local;
  expression_stack_t& stack = keep ? *keep : local;
  outcome o;
  expression_string_to_stack(text, stack, o.n_atom, o.err, o.err_str);
  if (o.err) return o;
  set_vars(stack, vars);
  evaluate_expression_stack(stack, o.value, o.err, o.err_str);
  return o;
}

// ------------------------------------------------------------- independent evaluator
// Recursive descent over the text: "+ -" below "* /" below unary signs below
// "^" (left to right) below function calls; a minus sign written directly
// before a number belongs to the number.

struct oracle {
  std::string s;
  std::size_t p = 0;
  const vars_t& vars;
  bool err = false;

  void skip() {
    while (p < s.size() && s[p] == ' ') ++p;
  }
  char peek() {
    skip();
    return p < s.size() ? s[p] : '\0';
  }
  bool number_follows() {
    skip();
    return p < s.size() && (std::isdigit(static_cast<unsigned char>(s[p])) || s[p] == '.');
  }
  double number() {
    skip();
    std::string t;
    while (p < s.size() && (std::isdigit(static_cast<unsigned char>(s[p])) || s[p] == '.')) t += s[p++];
    if (p < s.size() && std::strchr("eEdD", s[p])) {
      t += 'e';
      ++p;
      if (s[p] == '+' || s[p] == '-') t += s[p++];
      while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) t += s[p++];
    }
    return std::strtod(t.c_str(), nullptr);
  }
  std::string ident() {
    skip();
    std::string t;
    while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '_' || s[p] == '[' ||
                            s[p] == ']'))
      t += s[p++];
    return t;
  }
  void expect(char c) {
    if (peek() != c) err = true;
    ++p;
  }

  double expr() {
    double v = term();
    for (;;) {
      const char c = peek();
      if (c == '+') { ++p; v = v + term(); }
      else if (c == '-') { ++p; v = v - term(); }
      else return v;
    }
  }
  double term() {
    double v = factor();
    for (;;) {
      const char c = peek();
      if (c == '*') { ++p; v = v * factor(); }
      else if (c == '/') {
        ++p;
        const double d = factor();
        if (d == 0) err = true;
        v = v / d;
      } else return v;
    }
  }
  // A sign directly before a number is part of that number.
  std::optional<double> signed_number() {
    const std::size_t save = p;
    if (peek() == '-') {
      ++p;
      if (number_follows()) return -number();
    }
    p = save;
    return std::nullopt;
  }
  double factor() {
    if (auto n = signed_number()) return power(*n);
    const char c = peek();
    if (c == '-') { ++p; return -factor(); }
    if (c == '+') { ++p; return +factor(); }
    return power(primary());
  }
  double power(double v) {
    while (peek() == '^') {
      ++p;
      if (auto n = signed_number()) { v = std::pow(v, *n); continue; }
      const char c = peek();
      if (c == '-') { ++p; v = std::pow(v, -factor()); }
      else if (c == '+') { ++p; v = std::pow(v, factor()); }
      else v = std::pow(v, primary());
    }
    return v;
  }
  double primary() {
    if (number_follows()) return number();
    if (peek() == '(') {
      ++p;
      const double v = expr();
      expect(')');
      return v;
    }
    const std::string name = ident();
    if (peek() != '(') {
      const auto it = vars.find(name);
      return it == vars.end() ? 0 : it->second;
    }
    ++p;
    const double x = expr();
    double v = 0;
    if (name == "atan2") {
      expect(',');
      v = std::atan2(x, expr());
    } else if (name == "sin") v = std::sin(x);
    else if (name == "cos") v = std::cos(x);
    else if (name == "atan") v = std::atan(x);
    else if (name == "abs") v = std::abs(x);
    else if (name == "exp") v = std::exp(x);
    else if (name == "sqrt") {
      if (x < 0) err = true;
      v = std::sqrt(x);
    } else err = true;
    expect(')');
    return v;
  }
};

// ------------------------------------------------------------- random texts

struct text_maker {
  std::mt19937 rng;
  explicit text_maker(unsigned seed) : rng(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string gap() { return pick(4) == 0 ? " " : ""; }
  std::string maybe_parens(const std::string& t) { return pick(2) == 0 ? "(" + t + ")" : t; }

  std::string leaf() {
    static const std::vector<std::string> leaves = {"2", "3", "0.5", "1.5e-1", "25D-2", "1.5E+1", "4.",
                                                    "a", "b", "c", "q1[k1]", ".75"};
    return leaves[static_cast<std::size_t>(pick(static_cast<int>(leaves.size())))];
  }

  std::string make(int depth) {
    if (depth == 0 || pick(5) == 0) return leaf();
    static const std::vector<std::string> ops = {"+", "-", "*", "/", "^"};
    static const std::vector<std::string> f = {"sin", "cos", "atan", "abs", "exp", "sqrt"};
    std::string t;
    switch (pick(6)) {
      case 0:
        t = "-";
        t += gap();
        t += maybe_parens(make(depth - 1));
        break;
      case 1:
        t = "+";
        t += maybe_parens(make(depth - 1));
        break;
      case 2:
        t = f[static_cast<std::size_t>(pick(6))];
        t += '(';
        t += make(depth - 1);
        t += ')';
        break;
      case 3:
        t = "atan2(";
        t += make(depth - 1);
        t += ',';
        t += gap();
        t += make(depth - 1);
        t += ')';
        break;
      default:
        t = maybe_parens(make(depth - 1));
        t += gap();
        t += ops[static_cast<std::size_t>(pick(5))];
        t += gap();
        t += maybe_parens(make(depth - 1));
        break;
    }
    return t;
  }
};

const vars_t random_vars = {{"a", 1.25}, {"b", -0.75}, {"c", 2.0}, {"q1[k1]", 0.375}};

bool same_value(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return x == y;
}

// The listing drops the parentheses of a+(b+c) and a*(b*c), which changes
// only the rounding.
bool near_value(double x, double y) {
  if (std::isnan(x) || std::isnan(y) || std::isinf(x) || std::isinf(y)) return same_value(x, y);
  return std::abs(x - y) <= 1e-9 * std::max({1.0, std::abs(x), std::abs(y)});
}

class Expression : public test_support::MessageCapture {};

}  // namespace

// ------------------------------------------------------------- values

TEST_F(Expression, EvaluatesTheLanguageRules) {
  const double pi = std::numbers::pi;
  struct value_case {
    const char* text;
    double value;
  };
  const value_case cases[] = {
      {"-2^2", 4},                 // the sign belongs to the number
      {"-a^2", -9},                // a = 3: the sign applies to the power
      {"2^3^2", 64},               // left to right
      {"1 + 2*3 - 4/8", 6.5},
      {"(1+2)*3", 9},
      {"1e-3*a", 3e-3},
      {"1.5D2 + 2d-1", 150.2},     // D exponents
      {"2^-1", 0.5},
      {"a - -2", 5},
      {"- -2", 2},
      {"+a", 3},
      {"q1[k1]*2", 10},            // q1[k1] = 5
      {"atan2(y+1, x)", pi / 4},   // y = 0, x = 1
      {"a, b", 3},                 // the rest after a top-level comma is not read
      {"a}junk", 3},
      {"a : b", 3},
      {"sin(0) + cos(0) + tan(0)", 1},
      {"asin(1)", pi / 2},
      {"acos(-1)", pi},
      {"atan(1)", pi / 4},
      {"abs(-3)", 3},
      {"sqrt(0) + sqrt(16)", 4},
      {"log(exp(2))", 2},
      {"factorial(5)", 120},
      {"factorial(4.6)", 120},     // nearest integer
      {"int(-2.7)", -2},
      {"nint(2.5)", 3},
      {"nint(-2.5)", -3},
      {"floor(-2.5)", -3},
      {"ceiling(-2.5)", -2},
      {"sinc(0)", 1},
      {"sin(a)^2 + cos(a)^2", 1},
      {"charge_of(Antimuon)", 1},
      {"charge_of(muon) * 2", -2},
      {"mass_of(electron)", 510998.9461},
      {"anomalous_moment_of(Antimuon)", 0.0011659208},
      {"species(positron)", 1},
      {"SIN(0)", 0},               // keywords in either case
  };
  const vars_t vars = {{"a", 3}, {"x", 1}, {"y", 0}, {"q1[k1]", 5}};
  for (const value_case& c : cases) {
    const outcome o = run(c.text, vars);
    EXPECT_FALSE(o.err) << c.text << ": " << o.err_str;
    EXPECT_NEAR(o.value, c.value, 1e-12 * std::max(1.0, std::abs(c.value))) << c.text;
  }
}

TEST_F(Expression, LogOfZeroIsMinusInfinity) {
  const outcome o = run("log(0)");
  EXPECT_FALSE(o.err);
  EXPECT_TRUE(std::isinf(o.value) && o.value < 0);
}

TEST_F(Expression, BuildsTheStackAtomByAtom) {
  expression_stack_t stack;
  int n = 0;
  bool err = true;
  std::string err_str;
  expression_string_to_stack("-2^2 - 1e-3*q1[k1]", stack, n, err, err_str);
  ASSERT_FALSE(err) << err_str;
  ASSERT_EQ(n, 7);
  const int types[] = {expr_numeric, expr_numeric, expr_power, expr_numeric, expr_variable, expr_times};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(stack(i + 1).type, types[i]) << i;
  EXPECT_EQ(stack(1).name, "-2");
  EXPECT_EQ(stack(1).value, -2);
  EXPECT_EQ(stack(4).name, "1e-3");
  EXPECT_EQ(stack(5).name, "q1[k1]");
  // The binary minus comes last.
  EXPECT_EQ(stack(7).type, expr_minus);
  EXPECT_EQ(expression_stack_to_string(stack, true), "?!+Numeric, ?!+Numeric, ^, ?!+Numeric, ?!+Variable, *, -");
}

TEST_F(Expression, StackGrowsByTenAndResetsOldEntries) {
  expression_stack_t stack;
  int n = 0;
  bool err = true;
  std::string err_str;
  std::string text = "1";
  for (int i = 2; i <= 12; ++i) {  // 12 numbers, 11 operators
    text += '+';
    text += std::to_string(i);
  }
  expression_string_to_stack(text, stack, n, err, err_str);
  ASSERT_FALSE(err);
  EXPECT_EQ(n, 23);
  EXPECT_EQ(stack.size(), 30);
  double v = 0;
  evaluate_expression_stack(stack, v, err, err_str);
  EXPECT_EQ(v, 78);

  expression_string_to_stack("a", stack, n, err, err_str);
  ASSERT_FALSE(err);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(stack.size(), 30);
  for (int i = 2; i <= 30; ++i) EXPECT_EQ(stack(i).type, expr_end_stack) << i;
}

TEST_F(Expression, LongTextsAndDeepNestingAreNotCut) {
  // Beyond 200 characters, 200 pending operators and 20 pending values.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "(1+";
  text += "1";
  for (int i = 0; i < 300; ++i) text += ")";
  outcome o = run(text);
  ASSERT_FALSE(o.err) << o.err_str;
  EXPECT_EQ(o.value, 301);

  std::string right = "1";
  for (int i = 0; i < 40; ++i) right = "2*(1+" + right + ")";
  expression_stack_t stack;
  o = run(right, {}, &stack);
  ASSERT_FALSE(o.err) << o.err_str;
  double expected = 1;
  for (int i = 0; i < 40; ++i) expected = 2 * (1 + expected);
  EXPECT_EQ(o.value, expected);
  // Back to text and again to the same value, with no partial text lost.
  EXPECT_EQ(run(expression_stack_to_string(stack)).value, expected);
}

TEST_F(Expression, SpeciesNamesKeepTheirSigns) {
  expression_stack_t stack;
  const outcome o = run("mass_of(He+)", {}, &stack);
  ASSERT_FALSE(o.err) << o.err_str;
  EXPECT_EQ(stack(1).type, expr_species_const);
  EXPECT_EQ(stack(1).name, "He+");
  EXPECT_GT(o.value, 3.7e9);  // about 4 u
  EXPECT_LT(o.value, 3.8e9);

  expression_stack_t unknown;
  int n = 0;
  bool err = true;
  std::string err_str;
  expression_string_to_stack("mass_of(xyz)", unknown, n, err, err_str);
  ASSERT_FALSE(err);
  EXPECT_EQ(unknown(1).type, expr_variable);
  EXPECT_EQ(unknown(1).name, "xyz");
}

TEST_F(Expression, RandomNumbersTakeNoArgument) {
  for (const char* text : {"ran()", "ran_gauss()", "2*ran() - 1"}) {
    const outcome o = run(text);
    EXPECT_FALSE(o.err) << text << ": " << o.err_str;
  }
  const outcome u = run("ran()");
  EXPECT_GT(u.value, 0);
  EXPECT_LT(u.value, 1);
}

// ------------------------------------------------------------- errors

TEST_F(Expression, RefusedTextsSayWhy) {
  struct error_case {
    const char* text;
    const char* err_str;
  };
  const error_case cases[] = {
      {"a**2", "EXPONENTIATION \"**\" NEEDS TO BE REPLACED BY \"^\""},
      {"ran(1)", "RAN AND RAN_GAUSS DO NOT TAKE AN ARGUMENT"},
      {"ran_gauss(a)", "RAN AND RAN_GAUSS DO NOT TAKE AN ARGUMENT"},
      {"q1[k1*2", "No \"]\" found to match \"[\""},
      {"foo(a)", "UNEXPECTED CHARACTERS ON RHS BEFORE \"(\": foo"},
      {"2*()", "CONSTANT OR VARIABLE MISSING BEFORE \")\""},
      {"sin()", "CONSTANT OR VARIABLE MISSING BEFORE \")\""},
      {"a)", "UNMATCHED \")\" ON RHS"},
      {"(a) b", "UNEXPECTED CHARACTERS ON RHS AFTER \")\""},
      {"(a)(b)", "\")(\" CONSTRUCT DOES NOT MAKE SENSE"},
      {"a+", "CONSTANT OR VARIABLE MISSING"},
      {"a*/b", "CONSTANT OR VARIABLE MISSING"},
      {"", "CONSTANT OR VARIABLE MISSING"},
      {"   ", "CONSTANT OR VARIABLE MISSING"},
      {"a b", "MALFORMED EXPRESSION"},
      {"a]", "MALFORMED EXPRESSION"},
      {"(a+b", "UNMATCHED \"(\""},
      {"sin(a, b)", "UNMATCHED \"(\""},
      {"atan2(a)", "MALFORMED EXPRESSION"},         // would leave a stack that cannot be evaluated
      {"atan2(a, b, c)", "MALFORMED EXPRESSION"},
  };
  for (const error_case& c : cases) {
    expression_stack_t stack;
    int n = 0;
    bool err = false;
    std::string err_str;
    expression_string_to_stack(c.text, stack, n, err, err_str);
    EXPECT_TRUE(err) << c.text;
    EXPECT_EQ(err_str, c.err_str) << c.text;
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(Expression, RefusedArgumentsSayWhyAndPrintNothing) {
  struct error_case {
    const char* text;
    const char* err_str;
  };
  const error_case cases[] = {
      {"1/(a-a)", "DIVIDE BY 0 ON RHS"},
      {"sqrt(-1)", "SQRT ARGUMENT IS NEGATIVE"},
      {"log(-1e-300)", "LOG ARGUMENT IS NEGATIVE"},
      {"asin(1.0000001)", "ASIN ARGUMENT HAS MAGNITUDE GREATER THAN 1"},
      {"acos(-2)", "ACOS ARGUMENT HAS MAGNITUDE GREATER THAN 1"},
      {"factorial(-1)", "FACTORIAL PROBLEM"},
      {"factorial(171)", "FACTORIAL PROBLEM"},
      {"factorial(1e300)", "FACTORIAL PROBLEM"},
  };
  // Even with the error stop on, a refused argument only sets the flag.
  sim_utils::global_com.stop_on_error = true;
  for (const error_case& c : cases) {
    const outcome o = run(c.text, {{"a", 2}});
    EXPECT_TRUE(o.err) << c.text;
    EXPECT_EQ(o.err_str, c.err_str) << c.text;
  }
  sim_utils::global_com.stop_on_error = false;
  EXPECT_TRUE(lines().empty());
}

TEST_F(Expression, OverflowingNumbersAreRefused) {
  const std::pair<const char*, const char*> cases[] = {{"2*1e99999", "BAD NUMERIC: 1e99999"},
                                                       {"2*-1D400", "BAD NUMERIC: 1D400"}};
  for (const auto& [text, msg] : cases) {
    expression_stack_t stack;
    int n = 0;
    bool err = false;
    std::string err_str;
    expression_string_to_stack(text, stack, n, err, err_str);
    EXPECT_TRUE(err) << text;
    EXPECT_EQ(err_str, msg) << text;
  }
}

TEST_F(Expression, ControllerVariablesComeFromTheList) {
  expression_stack_t stack;
  int n = 0;
  bool err = true;
  std::string err_str;
  expression_string_to_stack("k1 - 2*k2", stack, n, err, err_str);
  ASSERT_FALSE(err);
  stack(1).type = expr_var_offset + 1;
  stack(3).type = expr_var_offset + 2;

  sim_utils::bounded_array<controller_var1_struct> var;
  var.allocated = true;
  var.v = {{"K1", 5, 1}, {"K2", 1.5, 0.25}};
  double v = 0;
  evaluate_expression_stack(stack, v, err, err_str, &var);
  EXPECT_FALSE(err);
  EXPECT_EQ(v, 2);
  evaluate_expression_stack(stack, v, err, err_str, &var, true);
  EXPECT_FALSE(err);
  EXPECT_EQ(v, 0.5);

  evaluate_expression_stack(stack, v, err, err_str);
  EXPECT_TRUE(err);
  EXPECT_EQ(err_str, "VAR ARGUMENT NOT PRESENT! GET HELP!");

  // A variable number past the list is refused, not read.
  stack(3).type = expr_var_offset + 3;
  evaluate_expression_stack(stack, v, err, err_str, &var);
  EXPECT_TRUE(err);
  EXPECT_EQ(err_str, "VAR ARGUMENT NOT PRESENT! GET HELP!");

  // Listings show the names (or, without a name, the value).
  stack(3).type = expr_var_offset + 2;
  EXPECT_EQ(expression_stack_to_string(stack), "k1-2*k2");
  stack(1).name.clear();
  stack(1).value = 0.5;
  const outcome listed = run(expression_stack_to_string(stack), {{"k2", 1.5}});
  EXPECT_FALSE(listed.err) << listed.err_str;
  EXPECT_EQ(listed.value, -2.5);
}

TEST_F(Expression, MalformedStacksAreInternalErrors) {
  double v = 0;
  bool err = false;
  std::string err_str;
  expression_stack_t empty;
  evaluate_expression_stack(empty, v, err, err_str);
  EXPECT_TRUE(err);
  EXPECT_EQ(err_str, "INTERNAL ERROR #03: GET HELP");

  expression_stack_t bad_code;
  bad_code.allocated = true;
  bad_code.v = {{"", expr_numeric, 1}, {"", expr_l_parens, 0}};
  evaluate_expression_stack(bad_code, v, err, err_str);
  EXPECT_TRUE(err);
  EXPECT_EQ(err_str, "INTERNAL ERROR #02: GET HELP");

  expression_stack_t two_left;
  two_left.allocated = true;
  two_left.v = {{"1", expr_numeric, 1}, {"2", expr_numeric, 2}};
  evaluate_expression_stack(two_left, v, err, err_str);
  EXPECT_TRUE(err);
  EXPECT_EQ(err_str, "INTERNAL ERROR #03: GET HELP");

  expression_stack_t too_few;
  too_few.allocated = true;
  too_few.v = {{"1", expr_numeric, 1}, {"", expr_times, 0}};
  evaluate_expression_stack(too_few, v, err, err_str);
  EXPECT_TRUE(err);
  EXPECT_EQ(err_str, "INTERNAL ERROR #03: GET HELP");
  EXPECT_EQ(expression_stack_to_string(too_few), "!MALFORMED EXPRESSION");
  EXPECT_TRUE(lines().empty());
}

TEST(ExpressionDeath, InternalErrorStopsWithTheErrorStopOn) {
  expression_stack_t two_left;
  two_left.allocated = true;
  two_left.v = {{"1", expr_numeric, 1}, {"2", expr_numeric, 2}};
  EXPECT_DEATH(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        double v = 0;
        bool err = false;
        std::string err_str;
        evaluate_expression_stack(two_left, v, err, err_str);
      },
      "INTERNAL ERROR #03: GET HELP");
}

// ------------------------------------------------------------- back to text

TEST_F(Expression, InfixTextsKeepOnlyNeededParentheses) {
  struct text_case {
    const char* in;
    const char* out;
  };
  const text_case cases[] = {
      {"(a+b)*c", "(a+b)*c"},
      {"a-(b-c)", "a-(b-c)"},
      {"a+(b+c)", "a+b+c"},
      {"a/(b*c)", "a/(b*c)"},
      {"-(a+b)", "-(a+b)"},
      {"factorial(n)", "(n)!"},
      {"atan2(y+1, x)", "atan2(y+1,x)"},
      {"sin(a)^2", "sin(a)^2"},
      {"2^3^2", "2^3^2"},
      {"a^(b^c)", "a^(b^c)"},   // "^" reads left to right
      {"(-a)^2", "(-a)^2"},     // not -a^2
      {"-(2^2)", "-(2^2)"},     // not the number -2 squared
      {"-a^2", "-a^2"},
      {"-2^2", "-2^2"},
      {"ran() + ran_gauss()", "ran()+ran_gauss()"},
      {"mass_of(He+)", "mass_of(He+)"},
      {"1e-3*q1[k1]", "1e-3*q1[k1]"},
  };
  for (const text_case& c : cases) {
    expression_stack_t stack;
    int n = 0;
    bool err = true;
    std::string err_str;
    expression_string_to_stack(c.in, stack, n, err, err_str);
    ASSERT_FALSE(err) << c.in << ": " << err_str;
    EXPECT_EQ(expression_stack_to_string(stack), c.out) << c.in;
  }
  expression_stack_t empty;
  EXPECT_EQ(expression_stack_to_string(empty), "");
  EXPECT_EQ(expression_stack_to_string(empty, true), "");
}

TEST_F(Expression, RandomTextsAgreeWithAnIndependentEvaluator) {
  text_maker maker(20261217);
  int n_checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = maker.make(5);
    oracle ref{text, 0, random_vars};
    const double expected = ref.expr();
    ref.skip();
    ASSERT_EQ(ref.p, text.size()) << text;

    expression_stack_t stack;
    const outcome o = run(text, random_vars, &stack);
    if (ref.err) {
      EXPECT_TRUE(o.err) << text;
      continue;
    }
    ASSERT_FALSE(o.err) << text << ": " << o.err_str;
    EXPECT_TRUE(same_value(o.value, expected)) << text << " = " << o.value << ", expected " << expected;

    // stack -> text -> stack -> value
    const std::string back = expression_stack_to_string(stack);
    const outcome again = run(back, random_vars);
    ASSERT_FALSE(again.err) << text << " -> " << back << ": " << again.err_str;
    EXPECT_TRUE(near_value(again.value, o.value)) << text << " -> " << back;
    ++n_checked;
  }
  EXPECT_GT(n_checked, 2000);
}

TEST_F(Expression, AnyTextGivesAnEvaluableStackOrAReason) {
  const std::vector<std::string> pieces = {"a",  "2",   "1e",  "-",     "+",       "*",  "/",   "^",    "(",
                                           ")",  ",",   "[",   "]",     ":",       "}",  " ",   "sin", "atan2(",
                                           "ran", "mass_of(", "He+", "**", ".5", "d", "factorial(", "species("};
  std::mt19937 rng(5103);
  int n_ok = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int n = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int j = 0; j < n; ++j) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    }
    expression_stack_t stack;
    int n_atom = 0;
    bool err = false;
    std::string err_str;
    expression_string_to_stack(text, stack, n_atom, err, err_str);
    if (err) {
      EXPECT_FALSE(err_str.empty()) << text;
      continue;
    }
    ++n_ok;
    ASSERT_GE(n_atom, 1) << text;
    double v = 0;
    evaluate_expression_stack(stack, v, err, err_str);
    EXPECT_EQ(err_str.find("INTERNAL"), std::string::npos) << text;
    EXPECT_NE(expression_stack_to_string(stack), "!MALFORMED EXPRESSION") << text;
  }
  EXPECT_GT(n_ok, 500);
}

// ------------------------------------------------------------- linear coefficient

TEST_F(Expression, LinearCoefficientOfOneVariable) {
  struct coef_case {
    const char* text;
    bool ok;
    double c;
  };
  const coef_case cases[] = {
      {"k", true, 1},
      {"k*(2+3)", true, 5},
      {"2^3*k", true, 8},
      {"k/4", false, 0},
      {"k+1", false, 0},
      {"2*3", false, 0},
      {"2*k*k", false, 0},   // the second variable is not given
      {"k^2*3", false, 0},   // starts with the variable, yet is no product with it
      {"k/2*3", false, 0},
      {"sin(k)*2", false, 0},
      {"2*k^2", false, 0},
  };
  // Not linear is an answer, not an internal error, even with the error stop on.
  sim_utils::global_com.stop_on_error = true;
  for (const coef_case& c : cases) {
    expression_stack_t stack;
    int n = 0;
    bool err = true;
    std::string err_str;
    expression_string_to_stack(c.text, stack, n, err, err_str);
    ASSERT_FALSE(err) << c.text;
    for (int i = 1; i <= n; ++i) {
      if (stack(i).name == "k") stack(i).type = expr_var_offset + 1;
    }
    bool coef_err = false;
    const double coef = linear_coef(stack, coef_err);
    EXPECT_EQ(!coef_err, c.ok) << c.text;
    EXPECT_EQ(coef, c.c) << c.text;
  }
  sim_utils::global_com.stop_on_error = false;
  EXPECT_TRUE(lines().empty());
}
