// The polymorphic complex complex_8: value paths against the textbook
// formulas, the kind dispatch with knobs, the assignment transitions, the
// mixing with real_8, powers and elementary functions.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>

#include "tests/vok/polymorphic/test_complex_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace ct = vok::complex_taylor;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
namespace tp = vok::tpsa;
using namespace vok::polymorphic_complextaylor;
using complex_test::expect_near;

// Textbook forms, written out here on their own.
cplx tmul(cplx x, cplx y) {
  return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}
cplx tdiv(cplx x, cplx y) {
  const double d = y.real() * y.real() + y.imag() * y.imag();
  return {(x.real() * y.real() + x.imag() * y.imag()) / d, (x.imag() * y.real() - x.real() * y.imag()) / d};
}

complex_8 value(cplx v) {
  complex_8 x;
  allocpoly(x);
  x.r = v;
  return x;
}

real_8 real_value(double v) {
  real_8 x;
  pt::allocpoly(x);
  x.r = v;
  return x;
}

class Complex8 : public complex_test::Started {
protected:
  Complex8() : Started(3, 4) {}
  void SetUp() override {
    Started::SetUp();
    df::npara_wuq = 2;  // knob 1 is x3, knob 2 is x4
    df::knob = false;
    df::setknob = false;
    a_opt(z, &w, &out);
    ct::alloccomplex(p);
    ct::alloccomplex(q);
  }
  void TearDown() override {
    k_opt(z, &w, &out);
    ct::killcomplex(p);
    ct::killcomplex(q);
    Started::TearDown();
  }
  // z as the series (1 + 2i) + x1 + i x2.
  void make_series(complex_8& s) {
    linear(p, {1.0, 2.0}, 1.0, {0.0, 1.0});
    equalcomplext(s, p);
  }
  // The coefficient of exponents e of out's series.
  cplx coef(std::vector<int> lead) const { return getint(out, e(std::move(lead))); }

  complex_8 z, w, out;
  ct::complextaylor p, q;
};

TEST_F(Complex8, ValuePathsFollowTheTextbookFormulas) {
  const cplx a{1.5, -0.5}, b{-0.75, 2.0}, c{2.0, -3.0};
  const double x = 1.25;
  const float f = 0.5f;
  const int n = 3;
  const complex_8 A = value(a), B = value(b);
  struct Case {
    const char* name;
    std::function<complex_8()> op;
    cplx want;
  };
  const Case cases[] = {
      {"add", [&] { return A + B; }, {a.real() + b.real(), a.imag() + b.imag()}},
      {"subs", [&] { return A - B; }, {a.real() - b.real(), a.imag() - b.imag()}},
      {"mul", [&] { return A * B; }, tmul(a, b)},
      {"div", [&] { return A / B; }, tdiv(a, b)},
      {"unaryadd", [&] { return +A; }, a},
      {"unarysub", [&] { return -A; }, {-a.real(), -a.imag()}},
      {"caddsc", [&] { return A + c; }, {a.real() + c.real(), a.imag() + c.imag()}},
      {"cscadd", [&] { return c + A; }, {a.real() + c.real(), a.imag() + c.imag()}},
      {"daddsc", [&] { return A + x; }, {a.real() + x, a.imag()}},
      {"dscadd", [&] { return x + A; }, {a.real() + x, a.imag()}},
      {"addsc", [&] { return A + f; }, {a.real() + 0.5, a.imag()}},
      {"scadd", [&] { return f + A; }, {a.real() + 0.5, a.imag()}},
      {"iaddsc", [&] { return A + n; }, {a.real() + 3.0, a.imag()}},
      {"iscadd", [&] { return n + A; }, {a.real() + 3.0, a.imag()}},
      {"csubsc", [&] { return A - c; }, {a.real() - c.real(), a.imag() - c.imag()}},
      {"cscsub", [&] { return c - A; }, {c.real() - a.real(), c.imag() - a.imag()}},
      {"dsubsc", [&] { return A - x; }, {a.real() - x, a.imag()}},
      {"dscsub", [&] { return x - A; }, {x - a.real(), -a.imag()}},
      {"subsc", [&] { return A - f; }, {a.real() - 0.5, a.imag()}},
      {"scsub", [&] { return f - A; }, {0.5 - a.real(), -a.imag()}},
      {"isubsc", [&] { return A - n; }, {a.real() - 3.0, a.imag()}},
      {"iscsub", [&] { return n - A; }, {3.0 - a.real(), -a.imag()}},
      {"cmulsc", [&] { return A * c; }, tmul(a, c)},
      {"cscmul", [&] { return c * A; }, tmul(c, a)},
      {"dmulsc", [&] { return A * x; }, {x * a.real(), x * a.imag()}},
      {"dscmul", [&] { return x * A; }, {x * a.real(), x * a.imag()}},
      {"mulsc", [&] { return A * f; }, {0.5 * a.real(), 0.5 * a.imag()}},
      {"scmul", [&] { return f * A; }, {0.5 * a.real(), 0.5 * a.imag()}},
      {"imulsc", [&] { return A * n; }, {3.0 * a.real(), 3.0 * a.imag()}},
      {"iscmul", [&] { return n * A; }, {3.0 * a.real(), 3.0 * a.imag()}},
      {"cdivsc", [&] { return A / c; }, tdiv(a, c)},
      {"cscdiv", [&] { return c / A; }, tdiv(c, a)},
      {"ddivsc", [&] { return A / x; }, {a.real() / x, a.imag() / x}},
      {"dscdiv", [&] { return x / A; }, tdiv({x, 0.0}, a)},
      {"divsc", [&] { return A / f; }, {a.real() / 0.5, a.imag() / 0.5}},
      {"scdiv", [&] { return f / A; }, tdiv({0.5, 0.0}, a)},
      {"idivsc", [&] { return A / n; }, {a.real() / 3.0, a.imag() / 3.0}},
      {"iscdiv", [&] { return n / A; }, tdiv({3.0, 0.0}, a)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const complex_8 r = k.op();
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.r, k.want);  // bit for bit
    EXPECT_FALSE(r.alloc);
    EXPECT_EQ(r.t.r.i, 0);
    EXPECT_EQ(df::master, 0);
  }
}

TEST_F(Complex8, QuotientIsTheTextbookFormulaNotTheLibrarys) {
  // Where a scaled division rounds differently, the textbook one must win.
  const cplx a{1.0, 3.0}, b{3.0, 7.0};
  EXPECT_EQ((value(a) / value(b)).r, tdiv(a, b));
  EXPECT_EQ(unarysub(value(0.0)).r.imag(), -0.0);
  EXPECT_TRUE(std::signbit(unarysub(value(0.0)).r.real()));
}

// add over the key table: (left kind, right kind, knob switch).
TEST_F(Complex8, KnobsExpandOnlyWhileSwitchedOn) {
  complex_8 k1 = value({0.5, 0.25}), k2 = value({2.0, -1.0});
  make_it_knobc(k1, 1, 2, cplx(2.0, 0.0));  // 0.5 + .25i + 2 (x3 + i x4)
  make_it_knobc(k2, 2, 1);                  // 2 - i + (x4 + i x3)
  const complex_8 v = value({1.0, 1.0});
  make_series(z);                           // (1 + 2i) + x1 + i x2
  struct Case {
    const char* name;
    bool knob;
    std::function<complex_8()> op;
    int kind;
    cplx c0, cx1, cx3, cx4;
  };
  const Case cases[] = {
      {"knob+value off", false, [&] { return k1 + v; }, 1, {1.5, 1.25}, 0.0, 0.0, 0.0},
      {"value+knob off", false, [&] { return v + k1; }, 1, {1.5, 1.25}, 0.0, 0.0, 0.0},
      {"knob+knob off", false, [&] { return k1 + k2; }, 1, {2.5, -0.75}, 0.0, 0.0, 0.0},
      {"knob+taylor off", false, [&] { return k1 + z; }, 2, {1.5, 2.25}, 1.0, 0.0, 0.0},
      {"taylor+knob off", false, [&] { return z + k1; }, 2, {1.5, 2.25}, 1.0, 0.0, 0.0},
      {"knob+value on", true, [&] { return k1 + v; }, 2, {1.5, 1.25}, 0.0, 2.0, {0.0, 2.0}},
      {"value+knob on", true, [&] { return v + k1; }, 2, {1.5, 1.25}, 0.0, 2.0, {0.0, 2.0}},
      {"knob+knob on", true, [&] { return k1 + k2; }, 2, {2.5, -0.75}, 0.0, {2.0, 1.0}, {1.0, 2.0}},
      {"knob+taylor on", true, [&] { return k1 + z; }, 2, {1.5, 2.25}, 1.0, 2.0, {0.0, 2.0}},
      {"taylor+knob on", true, [&] { return z + k1; }, 2, {1.5, 2.25}, 1.0, 2.0, {0.0, 2.0}},
      {"knob*value on", true, [&] { return k1 * v; }, 2, tmul({0.5, 0.25}, {1.0, 1.0}), 0.0, {2.0, 2.0}, {-2.0, 2.0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    df::knob = k.knob;
    equal(out, k.op());
    EXPECT_EQ(df::master, 0);
    ASSERT_EQ(out.kind, k.kind);
    if (k.kind == 1) {
      EXPECT_EQ(out.r, k.c0);
      continue;
    }
    expect_near(coef({}), k.c0, 1e-15);
    expect_near(coef({1}), k.cx1, 1e-15);
    expect_near(coef({0, 0, 1}), k.cx3, 1e-15);
    expect_near(coef({0, 0, 0, 1}), k.cx4, 1e-15);
  }
  // Two knobs: the left one in varc1, the right one in varc2.
  df::knob = true;
  equal(out, k1 + k2);
  EXPECT_EQ(ct::getint(df::varc1, e({0, 0, 1})), cplx(2.0, 0.0));
  EXPECT_EQ(ct::getint(df::varc2, e({0, 0, 1})), cplx(0.0, 1.0));
}

TEST_F(Complex8, AKnobWithOneIndexZeroCarriesNoVariableForThatPart) {
  complex_8 k = value({1.0, 0.0});
  make_it_knobc(k, 1, 0);
  df::knob = true;
  varck1(k);
  EXPECT_EQ(ct::getint(df::varc1, e({0, 0, 1})), cplx(1.0, 0.0));
  // Nothing on x(npara_wuq) = x2, nor anywhere else at first order.
  EXPECT_EQ(ct::getint(df::varc1, e({0, 1})), cplx(0.0, 0.0));
  EXPECT_EQ(ct::getint(df::varc1, e({0, 0, 0, 1})), cplx(0.0, 0.0));
  EXPECT_EQ(ct::getint(df::varc1, e({})), cplx(1.0, 0.0));
}

TEST_F(Complex8, TimesTheIntegerZeroTakesNoScratch) {
  make_series(z);
  const int m0 = df::master;
  for (const complex_8& r : {imulsc(z, 0), iscmul(0, z)}) {
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.r, cplx(0.0, 0.0));
    EXPECT_EQ(r.t.r.i, 0);
    EXPECT_FALSE(r.alloc);
  }
  EXPECT_EQ(df::master, m0);
  EXPECT_EQ(imulsc(z, 1).kind, 2);
}

TEST_F(Complex8, UnsetOperandsPrintTheirTwoLines) {
  complex_8 u;
  struct Case {
    const char* name;
    std::function<complex_8()> op;
    const char* lines;
  };
  const Case cases[] = {
      {"add", [&] { return u + z; }, "  trouble in add \n s1%kind ,s2%kind \n"},
      {"cscdiv", [&] { return cplx(1.0) / u; }, "  trouble in \n s1%kind cscdiv\n"},
      {"cmulsc", [&] { return u * cplx(1.0); }, "  trouble in cmulsc\n s1%kind \n"},
      {"dsint", [&] { return dsint(u); }, "  trouble in \n s1%kind dsint\n"},
      {"mulp", [&] { return mulp(u, real_value(1.0)); }, "  trouble in mulp \n s1%kind ,s2%kind \n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::internal::CaptureStdout();
    const complex_8 r = k.op();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.lines);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(df::master, 0);
  }
}

// The transitions of complex_8 = complex_8 for targets of kind 1..3.
TEST_F(Complex8, AssignmentTransitions) {
  da_test::feed_zeros();
  complex_8 knobsrc = value({3.0, 4.0});
  make_it_knobc(knobsrc, 1, 2);
  struct Case {
    const char* name;
    int target_kind;
    int source_kind;
    bool knob;
    int want_kind;
    cplx want_value;  // value, or constant part of the series
  };
  const Case cases[] = {
      {"value<-value", 1, 1, false, 1, {5.0, 6.0}},
      {"value<-taylor", 1, 2, false, 2, {1.0, 2.0}},
      {"value<-knob off", 1, 3, false, 1, {3.0, 4.0}},
      {"value<-knob on", 1, 3, true, 2, {3.0, 4.0}},
      {"taylor<-value", 2, 1, false, 1, {5.0, 6.0}},
      {"taylor<-taylor", 2, 2, false, 2, {1.0, 2.0}},
      {"taylor<-knob on", 2, 3, true, 2, {3.0, 4.0}},
      {"knob<-value", 3, 1, false, 3, {5.0, 6.0}},
      {"knob<-taylor", 3, 2, false, 3, {1.0, 2.0}},
      {"knob<-knob", 3, 3, true, 3, {3.0, 4.0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    df::knob = k.knob;
    df::setknob = true;
    complex_8 t;
    allocpoly(t);
    if (k.target_kind == 2) make_series(t);
    if (k.target_kind == 3) make_it_knobc(t, 2, 1, cplx(0.5, 0.0));
    complex_8 s = value({5.0, 6.0});
    if (k.source_kind == 2) make_series(s);
    if (k.source_kind == 3) s = knobsrc;
    equal(t, s);
    EXPECT_EQ(t.kind, k.want_kind);
    cplx got;
    complexequal(got, t);
    EXPECT_EQ(got, k.want_value);
    if (k.target_kind == 3) {
      EXPECT_EQ(t.i, 2);  // a knob keeps its own indices and scale
      EXPECT_EQ(t.s, cplx(0.5, 0.0));
    }
    if (k.want_kind == 2 && k.source_kind == 3) {
      EXPECT_EQ(getint(t, e({0, 0, 1})), cplx(1.0, 0.0));
    }
    k_opt(t, &s);
  }
}

TEST_F(Complex8, UnsetTargetsBecomeValuesOrVariables) {
  complex_8 t;
  resetpoly0(t);
  t.j = 5;  // not looked at while i is 0
  equal(t, value({1.0, 2.0}));
  EXPECT_EQ(t.kind, 1);
  EXPECT_EQ(t.r, cplx(1.0, 2.0));
  resetpoly0(t);
  t.i = 2;
  t.j = 3;
  equal(t, value({1.0, 2.0}));
  ASSERT_EQ(t.kind, 2);
  EXPECT_TRUE(t.alloc);
  EXPECT_EQ(getint(t, e({})), cplx(1.0, 2.0));
  EXPECT_EQ(getint(t, e({0, 1})), cplx(1.0, 0.0));
  EXPECT_EQ(getint(t, e({0, 0, 1})), cplx(0.0, 1.0));
  resetpoly0(t);
  make_series(z);
  testing::internal::CaptureStdout();
  equal(t, z);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  You are putting kind=    2 (TPSA) in a kind=0\n  We do not allow that anymore for safety reasons\n");
  EXPECT_EQ(t.kind, 0);
  resetpoly0(t);
}

TEST_F(Complex8, VariableIndexOutOfRangeStops777AfterNamingIt) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        complex_8 t;
        t.i = 2;
        t.j = 0;
        cequaldacon(t, cplx(1.0, 2.0));
      },
      da_test::failed, "out of range.*2 +0 +4\\s+.*STOP 777");
}

TEST_F(Complex8, ScalarIntoAKnobNeedsSetknob) {
  da_test::feed_zeros();
  complex_8 k = value({1.0, 0.0});
  make_it_knobc(k, 1, 1);
  df::setknob = true;
  dequaldacon(k, 2.0);
  EXPECT_EQ(k.kind, 3);
  EXPECT_EQ(k.r, cplx(2.0, 0.0));
  df::setknob = false;
  testing::internal::CaptureStdout();
  dequaldacon(k, 3.0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Forbidden in Dequaldacon: s2 is a knob"), std::string::npos) << printed;
  EXPECT_EQ(k.kind, 1);
  EXPECT_EQ(k.r, cplx(3.0, 0.0));
}

TEST_F(Complex8, ConversionsWithRealParts) {
  real_8 x;
  pt::allocpoly(x);
  rpequal(x, value({3.0, 4.0}));
  EXPECT_EQ(x.r, 3.0);
  EXPECT_EQ(dimagt(value({3.0, 4.0})).r, 4.0);
  EXPECT_EQ(drealt(value({3.0, 4.0})).r, 3.0);
  const complex_8 c = dcmplxt(real_value(1.5), real_value(-2.0));
  EXPECT_EQ(c.kind, 1);
  EXPECT_EQ(c.r, cplx(1.5, -2.0));
  // Series parts back and forth.
  make_series(z);
  pt::equal(x, drealt(z));
  real_8 y;
  pt::allocpoly(y);
  pt::equal(y, dimagt(z));
  equal(out, dcmplxt(x, y));
  EXPECT_EQ(coef({}), cplx(1.0, 2.0));
  EXPECT_EQ(coef({1}), cplx(1.0, 0.0));
  EXPECT_EQ(coef({0, 1}), cplx(0.0, 1.0));
  // A knob and a series with knobs off: the knob's value as a constant part.
  real_8 k = real_value(7.0);
  pt::make_it_knobr(k, 1);
  equal(out, dcmplxt(k, y));
  EXPECT_EQ(out.kind, 2);
  EXPECT_EQ(coef({}), cplx(7.0, 2.0));
  pt::k_opt(x, &y);
}

TEST_F(Complex8, TruncationAndCleaning) {
  EXPECT_EQ(cutorder(value({2.0, 3.0}), 0).r, cplx(0.0, 0.0));
  EXPECT_EQ(cutorder(value({2.0, 3.0}), 1).r, cplx(2.0, 3.0));
  EXPECT_EQ(df::master, 0);
  make_series(z);
  equal(out, cutorder(z, 1));
  EXPECT_EQ(coef({}), cplx(1.0, 2.0));
  EXPECT_EQ(coef({1}), cplx(0.0, 0.0));
  linear(p, {1.0, 1e-12}, {1e-13, 2.0});
  equalcomplext(z, p);
  clean_complex_8(z, out, 1e-10);
  EXPECT_EQ(coef({}), cplx(1.0, 0.0));
  EXPECT_EQ(coef({1}), cplx(0.0, 2.0));
  clean_complex_8(value({1e-12, 0.0}), w, 1e-10);
  EXPECT_EQ(w.r, cplx(0.0, 0.0));
}

TEST_F(Complex8, CoefficientsAndNorm) {
  EXPECT_EQ(getchar(z, "0"), cplx(0.0, 0.0));
  z.r = {2.0, 3.0};
  EXPECT_EQ(getchar(z, "0"), cplx(2.0, 3.0));
  EXPECT_EQ(getchar(z, "01"), cplx(0.0, 0.0));
  EXPECT_EQ(getorder(z, 0).r, cplx(2.0, 3.0));
  EXPECT_EQ(getorder(z, 1).r, cplx(0.0, 0.0));
  make_it_knobc(z, 1, 1);
  EXPECT_EQ(getchar(z, "0"), cplx(0.0, 0.0));
  z.r = {3.0, 4.0};
  EXPECT_EQ(abst(z), 5.0);
  kill_knobc(z);
  EXPECT_EQ(z.kind, 1);
  EXPECT_EQ(z.r, cplx(3.0, 4.0));
}

TEST_F(Complex8, PrintedKnobHasNoBlanks) {
  complex_8 k = value({1.0, 2.0});
  make_it_knobc(k, 1, 2, cplx(0.5, 0.0));
  testing::internal::CaptureStdout();
  printpoly(k);
  const auto lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  printing a complex polymorph (complex_8)");
  EXPECT_EQ(lines[1].find(' '), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("(x_1+i*x_2)"), std::string::npos) << lines[1];
  EXPECT_LT(lines[1].find("0.5"), lines[1].find("x_1"));
}

TEST_F(Complex8, MixedWithPolymorphicReals) {
  const real_8 one = real_value(1.0), two = real_value(2.0);
  struct Case {
    const char* name;
    std::function<complex_8()> op;
    cplx want;
  };
  const Case cases[] = {
      {"pmul", [&] { return pmul(two, value({1.0, 3.0})); }, {2.0, 6.0}},
      {"mulp", [&] { return mulp(value({1.0, 3.0}), two); }, {2.0, 6.0}},
      {"padd", [&] { return padd(one, value({0.0, 1.0})); }, {1.0, 1.0}},
      {"addp", [&] { return addp(value({0.0, 1.0}), one); }, {1.0, 1.0}},
      {"psub", [&] { return psub(one, value({0.0, 1.0})); }, {1.0, -1.0}},
      {"subp", [&] { return subp(value({0.0, 1.0}), one); }, {-1.0, 1.0}},
      {"pdiv", [&] { return pdiv(one, value({0.0, 1.0})); }, {0.0, -1.0}},
      {"divp", [&] { return divp(value({4.0, 2.0}), two); }, {2.0, 1.0}},
      {"cpscadd", [&] { return cpscadd({1.0, 1.0}, two); }, {3.0, 1.0}},
      {"cpaddsc", [&] { return cpaddsc(two, {1.0, 1.0}); }, {3.0, 1.0}},
      {"cpscsub", [&] { return cpscsub({1.0, 1.0}, two); }, {-1.0, 1.0}},
      {"cpsubsc", [&] { return cpsubsc(two, {1.0, 1.0}); }, {1.0, -1.0}},
      {"cpscdiv", [&] { return cpscdiv({2.0, 2.0}, two); }, {1.0, 1.0}},
      {"cpdivsc", [&] { return cpdivsc(two, {0.0, 2.0}); }, {0.0, -1.0}},
      {"cpmulsc", [&] { return cpmulsc(two, {0.0, 1.0}); }, {0.0, 2.0}},
      {"cpscmul", [&] { return cpscmul({0.0, 1.0}, two); }, {0.0, 2.0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const complex_8 r = k.op();
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.r, k.want);
    EXPECT_EQ(df::master, 0);
  }
  // A Taylor real_8 times i: real series 0, imaginary series the operand's.
  real_8 x;
  pt::allocpoly(x);
  pt::equal(x, pt::dscadd(0.5, df::dz_8[1]));
  equal(out, cpmulsc(x, {0.0, 1.0}));
  EXPECT_EQ(coef({}), cplx(0.0, 0.5));
  EXPECT_EQ(coef({1}), cplx(0.0, 1.0));
  // z = x + i y from two reals, as the beam-beam kick forms it.
  equal(out, padd(x, cpscmul({0.0, 1.0}, x)));
  EXPECT_EQ(coef({1}), cplx(1.0, 1.0));
  // Knobs: a real_8 knob into varf1, a complex_8 knob into varc2.
  df::knob = true;
  real_8 rk = real_value(2.0);
  pt::make_it_knobr(rk, 1);
  complex_8 ck = value({0.0, 1.0});
  make_it_knobc(ck, 2, 2);
  equal(out, pmul(rk, ck));
  // (2 + x3)(i + (1 + i) x4)
  expect_near(coef({}), {0.0, 2.0}, 0.0);
  expect_near(coef({0, 0, 1}), {0.0, 1.0}, 0.0);
  expect_near(coef({0, 0, 0, 1}), {2.0, 2.0}, 0.0);
  expect_near(coef({0, 0, 1, 1}), {1.0, 1.0}, 0.0);
  pt::k_opt(x, &rk);
}

TEST_F(Complex8, PowersAndFunctionsOfValues) {
  struct Case {
    const char* name;
    std::function<complex_8()> op;
    cplx want;
    double tol;
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {"(0,1)^2", [] { return pow(value({0.0, 1.0}), 2); }, {-1.0, 0.0}, 0.0},
      {"(0,1)^0", [] { return pow(value({0.0, 1.0}), 0); }, {1.0, 0.0}, 0.0},
      {"(0,1)^-1", [] { return pow(value({0.0, 1.0}), -1); }, {0.0, -1.0}, 0.0},
      {"(4,0)^0.5", [] { return powr8(value({4.0, 0.0}), 0.5); }, {2.0, 0.0}, 1e-15},
      {"(-1,0)^0.5", [] { return powr8(value({-1.0, 0.0}), 0.5); }, {0.0, 1.0}, 1e-15},
      {"(-1,0)^0.5f", [] { return powr(value({-1.0, 0.0}), 0.5f); }, {0.0, 1.0}, 1e-15},
      {"conjg", [] { return conjgt(value({1.0, 2.0})); }, {1.0, -2.0}, 0.0},
      {"exp(i pi)", [&] { return dexpt(value({0.0, pi})); }, {-1.0, 0.0}, 1e-15},
      {"log(-1)", [] { return dlogt(value({-1.0, 0.0})); }, {0.0, pi}, 0.0},
      {"sqrt(-4)", [] { return dsqrtt(value({-4.0, 0.0})); }, {0.0, 2.0}, 0.0},
      {"cos", [] { return dcost(value({0.3, -0.2})); }, std::cos(cplx(0.3, -0.2)), 1e-16},
      {"sin", [] { return dsint(value({0.3, -0.2})); }, std::sin(cplx(0.3, -0.2)), 1e-16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const complex_8 r = k.op();
    EXPECT_EQ(r.kind, 1);
    expect_near(r.r, k.want, k.tol);
  }
}

TEST_F(Complex8, FunctionsOfSeriesAndKnobs) {
  make_series(z);  // (1 + 2i) + x1 + i x2
  const cplx z0{1.0, 2.0};
  struct Case {
    const char* name;
    std::function<complex_8(const complex_8&)> f;
    cplx d0, d1;  // value and derivative at z0
  };
  const Case cases[] = {
      {"dexpt", [](const complex_8& s) { return dexpt(s); }, std::exp(z0), std::exp(z0)},
      {"dlogt", [](const complex_8& s) { return dlogt(s); }, std::log(z0), 1.0 / z0},
      {"dsqrtt", [](const complex_8& s) { return dsqrtt(s); }, std::sqrt(z0), 0.5 / std::sqrt(z0)},
      {"dcost", [](const complex_8& s) { return dcost(s); }, std::cos(z0), -std::sin(z0)},
      {"dsint", [](const complex_8& s) { return dsint(s); }, std::sin(z0), std::cos(z0)},
      {"pow 3", [](const complex_8& s) { return pow(s, 3); }, z0 * z0 * z0, 3.0 * z0 * z0},
      {"powr8 0.5", [](const complex_8& s) { return powr8(s, 0.5); }, std::sqrt(z0), 0.5 / std::sqrt(z0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    equal(out, k.f(z));
    EXPECT_EQ(df::master, 0);
    ASSERT_EQ(out.kind, 2);
    expect_near(coef({}), k.d0, 1e-13);
    expect_near(coef({1}), k.d1, 1e-13);
    expect_near(coef({0, 1}), cplx(0.0, 1.0) * k.d1, 1e-13);
  }
  equal(out, conjgt(z));
  EXPECT_EQ(coef({0, 1}), cplx(0.0, -1.0));
  // An active knob is the function of its variable form.
  complex_8 k = value(z0);
  make_it_knobc(k, 1, 2);
  df::knob = true;
  equal(out, dexpt(k));
  expect_near(coef({0, 0, 1}), std::exp(z0), 1e-13);
  expect_near(coef({0, 0, 0, 1}), cplx(0.0, 1.0) * std::exp(z0), 1e-13);
  df::knob = false;
  equal(out, dexpt(k));
  EXPECT_EQ(out.kind, 1);
  EXPECT_EQ(out.r, std::exp(z0));
}

}  // namespace

namespace {

TEST_F(Complex8, ResetFamilyLeavesTheDocumentedFields) {
  struct Case {
    const char* name;
    std::function<void(complex_8&)> reset;
    int kind;
    bool keeps_indices;
  };
  const Case cases[] = {
      {"resetpoly", [](complex_8& s) { resetpoly(s); }, 0, true},
      {"resetpoly0", [](complex_8& s) { resetpoly0(s); }, 0, false},
      {"k_opt", [](complex_8& s) { k_opt(s); }, 0, false},
      {"resetpoly_r keep", [](complex_8& s) { resetpoly_r(s, true); }, 1, true},
      {"resetpoly_r", [](complex_8& s) { resetpoly_r(s, false); }, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    complex_8 s;
    allocpoly(s);
    make_series(s);
    s.i = 2;
    s.j = 3;
    s.s = {0.5, 0.5};
    k.reset(s);
    EXPECT_EQ(s.kind, k.kind);
    EXPECT_FALSE(s.alloc);
    EXPECT_EQ(s.r, cplx(0.0, 0.0));
    EXPECT_EQ(s.i, k.keeps_indices ? 2 : 0);
    EXPECT_EQ(s.s, k.keeps_indices ? cplx(0.5, 0.5) : cplx(1.0, 0.0));
  }
}

// At the top level the scratch step warns and pauses, stays at 10 and still
// hands out its two temporaries.
TEST_F(Complex8, ScratchStepAtTheTopWarnsAndPauses) {
  da_test::feed_zeros();
  df::master = 10;
  testing::internal::CaptureStdout();
  complex_8 r;
  asscp(r);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("cannot indent anymore"), std::string::npos) << printed;
  EXPECT_EQ(df::master, 10);
  EXPECT_EQ(r.kind, 2);
  EXPECT_TRUE(r.alloc);
  EXPECT_NE(r.t.r.i, r.t.i.i);
  df::master = 0;
}

TEST_F(Complex8, SinglePrecisionScalarsAskOnce) {
  tp::real_warning = true;
  da_test::feed_stdin("1\n");
  testing::internal::CaptureStdout();
  const complex_8 a = value({1.0, 1.0}) + 0.5f;
  const complex_8 b = 0.5f * value({1.0, 1.0});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("kind(1.0_dp)"), printed.rfind("kind(1.0_dp)")) << printed;
  EXPECT_NE(printed.find("kind(1.0_dp)"), std::string::npos) << printed;
  EXPECT_FALSE(tp::real_warning);
  EXPECT_EQ(a.r, cplx(1.5, 1.0));
  EXPECT_EQ(b.r, cplx(0.5, 0.5));
}

TEST_F(Complex8, PairsAndRealsInAndOut) {
  linear(p, {1.0, 2.0}, {3.0, 0.0});
  equal(out, polymorpht(p));
  EXPECT_EQ(out.kind, 2);
  EXPECT_EQ(coef({1}), cplx(3.0, 0.0));
  complextequal(q, out);
  EXPECT_EQ(ct::getint(q, e({1})), cplx(3.0, 0.0));
  // A knob: its variable form with knobs on, its value with knobs off.
  complex_8 k = value({1.0, 2.0});
  make_it_knobc(k, 1, 2);
  df::knob = true;
  complextequal(q, k);
  EXPECT_EQ(ct::getint(q, e({0, 0, 1})), cplx(1.0, 0.0));
  cplx v;
  complexequal(v, k);
  EXPECT_EQ(v, cplx(1.0, 2.0));
  df::knob = false;
  complextequal(q, k);
  EXPECT_EQ(ct::getint(q, e({0, 0, 1})), cplx(0.0, 0.0));
  // real_8 series into complex_8 and back.
  real_8 x;
  pt::allocpoly(x);
  pt::equal(x, pt::dscadd(0.5, df::dz_8[2]));
  equalrp(out, x);
  EXPECT_EQ(out.kind, 2);
  EXPECT_EQ(coef({}), cplx(0.5, 0.0));
  EXPECT_EQ(coef({0, 1}), cplx(1.0, 0.0));
  real_8 y;
  pt::allocpoly(y);
  rpequal(y, out * cplx(0.0, 1.0) + 3.0);
  EXPECT_EQ(y.kind, 2);
  EXPECT_EQ(tp::getint(y.t, e({})), 3.0);
  EXPECT_EQ(tp::getint(y.t, e({0, 1})), 0.0);
  // Coefficient of x1 as a series in the rest: getcharnd2 of a value is 0.
  equal(out, getcharnd2(value({1.0, 1.0}), "1"));
  EXPECT_EQ(out.kind, 2);
  EXPECT_EQ(coef({}), cplx(0.0, 0.0));
  EXPECT_EQ(df::master, 0);
  pt::k_opt(x, &y);
}

}  // namespace

namespace {

TEST_F(Complex8, CleaningAKnobStops601) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        complex_8 k = value({1.0, 0.0});
        make_it_knobc(k, 1, 1);
        complex_8 t;
        allocpoly(t);
        clean_complex_8(k, t, 1e-10);
      },
      da_test::failed, "cannot clean a knob.*STOP 601");
}

TEST_F(Complex8, RealKnobsAndUnsetRealsMeetComplexTargets) {
  real_8 k = real_value(2.0);
  pt::make_it_knobr(k, 1, 3.0);
  df::knob = true;
  equalrp(out, k);  // 2 + 3 x3, imaginary part 0
  ASSERT_EQ(out.kind, 2);
  EXPECT_EQ(coef({}), cplx(2.0, 0.0));
  EXPECT_EQ(coef({0, 0, 1}), cplx(3.0, 0.0));
  df::knob = false;
  equalrp(out, k);
  EXPECT_EQ(out.kind, 1);
  EXPECT_EQ(out.r, cplx(2.0, 0.0));
  real_8 u;
  testing::internal::CaptureStdout();
  const complex_8 r = dcmplxt(u, real_value(1.0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  trouble in dcmplxt \n s1%kind ,s2%kind \n");
  EXPECT_EQ(r.kind, 0);
  // cpscmul alone shows the kind and waits for an answer.
  da_test::feed_stdin("0\n");
  testing::internal::CaptureStdout();
  const complex_8 q = cpscmul({0.0, 1.0}, u);
  const auto lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  trouble in cpscmul");
  EXPECT_NE(lines[1].find("s1%kind"), std::string::npos);
  EXPECT_NE(lines[1].find('0'), std::string::npos);
  EXPECT_EQ(q.kind, 0);
}

}  // namespace
