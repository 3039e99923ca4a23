// Comparisons of the polymorphic real: by constant part, IEEE rules, and the
// reports of an unset operand.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

// The six relations of a against b, in the order >=, >, <, <=, ==, !=.
template <class A, class B>
std::array<bool, 6> relations(const A& a, const B& b) {
  return {a >= b, a > b, a < b, a <= b, a == b, a != b};
}
std::array<bool, 6> of_doubles(double a, double b) { return {a >= b, a > b, a < b, a <= b, a == b, a != b}; }

TEST_F(PolyReal, ComparisonsUseTheConstantPartForEveryOperandPair) {
  real_8 s1 = series(1.0, 5.0, 2), s3 = series(3.0, -7.0, 1), k3 = knob(3.0, 1, 1.0), r;
  pt::a_opt(r);
  r.r = 1.5;
  tp::real_warning = false;
  struct row {
    const real_8* x;
    double value;
  };
  const std::array<row, 4> rows{{{&s1, 1.0}, {&s3, 3.0}, {&k3, 3.0}, {&r, 1.5}}};
  for (bool on : {true, false}) {
    df::knob = on;
    for (const row& a : rows) {
      for (const row& b : rows) EXPECT_EQ(relations(*a.x, *b.x), of_doubles(a.value, b.value));
      for (double c : {0.5, 1.0, 1.5, 3.0, 4.0}) {
        EXPECT_EQ(relations(*a.x, c), of_doubles(a.value, c));
        EXPECT_EQ(relations(c, *a.x), of_doubles(c, a.value));
        EXPECT_EQ(relations(*a.x, static_cast<float>(c)), of_doubles(a.value, c));
        EXPECT_EQ(relations(static_cast<float>(c), *a.x), of_doubles(c, a.value));
      }
      for (int n : {0, 1, 3, 4}) {
        EXPECT_EQ(relations(*a.x, n), of_doubles(a.value, n));
        EXPECT_EQ(relations(n, *a.x), of_doubles(n, a.value));
      }
    }
  }
  df::knob = true;
  EXPECT_EQ(df::master, 0);
  pt::k_opt(s1, &s3, &k3, &r);
}

TEST_F(PolyReal, NaNComparesUnequalToEverything) {
  real_8 x;
  pt::a_opt(x);
  x.r = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(pt::dneqsc(x, 1.0));
  EXPECT_FALSE(pt::deqsc(x, 1.0));
  EXPECT_EQ(relations(x, x), (std::array<bool, 6>{false, false, false, false, false, true}));
}

TEST_F(PolyReal, UnsetOperandIsReportedAndFalse) {
  real_8 u, a;
  pt::k_opt(u);
  pt::a_opt(a);
  struct row {
    bool (*f)(const real_8&, const real_8&);
    const char* text;
  };
  const std::array<row, 8> rows{{
      {[](const real_8& x, const real_8& y) { return pt::greatereq(y, x); },
       "  trouble in greatereq \n s1%kind ,s2%kind            1           0\n"},
      {[](const real_8& x, const real_8& y) { return pt::greaterthan(x, y); },
       " s1%kind ,s2%kind            0           1\n"},
      {[](const real_8& x, const real_8& y) { return pt::neq(x, y); }, "  trouble in neq \n s1%kind ,s2%kind \n"},
      {[](const real_8& x, const real_8&) { return pt::dgreatereqsc(x, 1.0); },
       "  trouble in dgreatereqsc \n s1%kind            0\n"},
      {[](const real_8& x, const real_8&) { return pt::dlessthansc(x, 1.0); },
       "  trouble in dlessthansc \n s1%kind              0\n"},
      {[](const real_8& x, const real_8&) { return pt::ilessthansc(x, 4); },
       "  trouble in ilessthansc \n s1%kind ,s2             0           4\n"},
      {[](const real_8& x, const real_8&) { return pt::isceq(2, x); }, "  trouble in isceq \n s1%kind   \n"},
      {[](const real_8& x, const real_8&) { return pt::dscneq(2.0, x); }, "  trouble in dscneq \n s1%kind   \n"},
  }};
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    const bool b = r.f(u, a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
    EXPECT_FALSE(b);
  }
}

}  // namespace
