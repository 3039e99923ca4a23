// The polymorphic real's elementary functions: real paths against the math
// library, series paths against the series functions, knobs both ways.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/taylor/tpsa_bessel.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

constexpr double deg = 0.017453292519943295;

struct fn_row {
  const char* name;
  real_8 (*poly)(const real_8&);
  double (*real)(double);
  tp::taylor (*series)(tp::taylor);
};

const std::array<fn_row, 11> fn_rows{{
    {"dexpt", pt::dexpt, [](double v) { return std::exp(v); }, tp::dexpt},
    {"dlogt", pt::dlogt, [](double v) { return std::log(v); }, tp::dlogt},
    {"dsqrtt", pt::dsqrtt, [](double v) { return std::sqrt(v); }, tp::dsqrtt},
    {"dsint", pt::dsint, [](double v) { return std::sin(v); }, tp::dsint},
    {"dcost", pt::dcost, [](double v) { return std::cos(v); }, tp::dcost},
    {"dtant", pt::dtant, [](double v) { return std::tan(v); }, tp::dtant},
    {"dsindt", pt::dsindt, [](double v) { return std::sin(v * deg); },
     [](tp::taylor t) { return tp::dsint(t * deg); }},
    {"dcosdt", pt::dcosdt, [](double v) { return std::cos(v * deg); },
     [](tp::taylor t) { return tp::dcost(t * deg); }},
    {"dtandt", pt::dtandt, [](double v) { return std::tan(v * deg); },
     [](tp::taylor t) { return tp::dtant(t * deg); }},
    {"unaryadd", pt::unaryadd, [](double v) { return v; }, tp::unaryadd},
    {"unarysub", pt::unarysub, [](double v) { return -v; }, tp::unarysub},
}};

TEST_F(PolyReal, FunctionRealPathsAreTheMathLibrary) {
  real_8 x, y;
  pt::a_opt(x, &y);
  const int live = live_vectors();
  for (const fn_row& f : fn_rows)
    for (double v : {0.3, 1.7, 41.0, 1e-9}) {
      x.r = v;
      const real_8 r = f.poly(x);
      EXPECT_EQ(r.kind, 1) << f.name;
      EXPECT_EQ(r.r, f.real(v)) << f.name << " " << v;  // bit for bit
      // A knob switched off is its value.
      real_8 k = knob(v, 1, 2.0);
      df::knob = false;
      EXPECT_EQ(f.poly(k).r, f.real(v)) << f.name;
      EXPECT_EQ(f.poly(k).kind, 1) << f.name;
      df::knob = true;
    }
  EXPECT_EQ(live_vectors(), live);
  EXPECT_EQ(df::master, 0);
  x.r = 60;
  EXPECT_NEAR(pt::dcosdt(x).r, 0.5, 2.3e-16);  // one rounding of pi/3
  EXPECT_NEAR(pt::absoftdcosdr(60), 0.5, 2.3e-16);  // one rounding of pi/3
  EXPECT_EQ(pt::absoftdsindr(30), std::sin(30 * deg));
  EXPECT_EQ(pt::powr8(x, 0.5).r, std::sqrt(60.0));
  x.r = -2.5;
  EXPECT_EQ(pt::pabs(x).r, 2.5);
  EXPECT_EQ(pt::abst(x), 2.5);
  pt::k_opt(x, &y);
}

TEST_F(PolyReal, FunctionSeriesPathsAreTheSeriesFunctions) {
  real_8 s = series(0.4, 0.3, 1), y;
  real_8 k = knob(0.4, 1, 0.3);
  pt::a_opt(y);
  tp::taylor want, form;
  tp::allocda(want);
  tp::allocda(form);
  tp::equal(form, tp::varf001(0.4, 0.3, df::npara_wuq + 1));
  for (const fn_row& f : fn_rows) {
    tp::equal(want, f.series(s.t));
    pt::equal(y, f.poly(s));
    EXPECT_EQ(df::master, 0) << f.name;
    ASSERT_EQ(y.kind, 2) << f.name;
    for (int n = 0; n <= 3; ++n) EXPECT_EQ(coef(y.t, {n}), coef(want, {n})) << f.name << n;
    // An active knob is its series form r + s x(npara_wuq + 1).
    tp::equal(want, f.series(form));
    pt::equal(y, f.poly(k));
    ASSERT_EQ(y.kind, 2) << f.name;
    for (int n = 0; n <= 3; ++n)
      EXPECT_EQ(coef(y.t, {0, 0, 0, 0, 0, 0, n}), coef(want, {0, 0, 0, 0, 0, 0, n})) << f.name << n;
  }
  // exp(0.4 + 0.3 x) = e^0.4 (1 + 0.3 x + 0.045 x^2 + ...).
  pt::equal(y, pt::dexpt(s));
  EXPECT_NEAR(coef(y.t, {2}), std::exp(0.4) * 0.045, 1e-15);
  pt::equal(y, pt::powr8(s, 2.0));
  EXPECT_NEAR(coef(y.t, {1}), 2 * 0.4 * 0.3, 1e-15);
  tp::killda(want);
  tp::killda(form);
  pt::k_opt(s, &k, &y);
}

TEST_F(PolyReal, AbsoluteValuesOfSeries) {
  real_8 y;
  pt::a_opt(y);
  struct row {
    double c0, sign;
  };
  for (const row& r : {row{-2.0, -1.0}, row{0.0, 1.0}, row{2.0, 1.0}}) {
    real_8 s = series(r.c0, -3.0, 1);
    pt::equal(y, pt::pabs(s));
    EXPECT_EQ(coef(y.t, {}), r.sign * r.c0);
    EXPECT_EQ(coef(y.t, {1}), r.sign * -3.0);
    EXPECT_EQ(pt::abst(s), std::abs(r.c0));
    EXPECT_EQ(pt::full_abst(s), std::abs(r.c0) + 3.0);
    pt::k_opt(s);
  }
  real_8 k = knob(-0.5, 1, 2.0);
  pt::equal(y, pt::pabs(k));
  EXPECT_EQ(coef(y.t, {}), 0.5);
  EXPECT_EQ(coef(y.t, {0, 0, 0, 0, 0, 0, 1}), -2.0);
  pt::k_opt(y, &k);
}

TEST_F(PolyReal, FunctionOfUnsetIsReported) {
  real_8 u;
  pt::k_opt(u);
  struct row {
    real_8 (*f)(const real_8&);
    const char* text;
  };
  const std::array<row, 4> rows{{
      {pt::dexpt, "  trouble in dexpt \n s1%kind   \n"},
      {pt::unarysub, "  trouble in unarySUB \n s1%kind   \n"},
      {pt::unaryadd, " s1%kind   \n"},
      {[](const real_8& x) { return pt::powr8(x, 2.0); }, "  trouble in POWR8 \n s1%kind   \n"},
  }};
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    const real_8 y = r.f(u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
    EXPECT_EQ(y.kind, 0);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(pt::abst(u), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  trouble in abst \n s1%kind   \n");
}

TEST_F(PolyReal, GuardedLogarithmAndRootOfReals) {
  const bool saved = pc::check_stable;
  real_8 x;
  pt::a_opt(x);
  x.r = -1.0;
  EXPECT_EQ(pt::dsqrtt(x).r, 1.0);
  EXPECT_FALSE(pc::check_stable);
  pc::check_stable = true;
  EXPECT_EQ(pt::dlogt(x).r, 0.0);
  EXPECT_FALSE(pc::check_stable);
  pc::check_stable = saved;
}

}  // namespace

namespace {

using namespace poly_test;
using pt::real_8;

TEST_F(PolyReal, FieldFunctionOfTwoArgumentsByKinds) {
  // x: real 0.3 / series 0.3 + x1 / knob 0.3 (number 1); y likewise 0.2 with x2, knob 2.
  real_8 xr, yr, y;
  pt::a_opt(xr, &yr, &y);
  xr.r = 0.3;
  yr.r = 0.2;
  real_8 xs = series(0.3, 1.0, 1), ys = series(0.2, 1.0, 2), xk = knob(0.3, 1, 1.0), yk = knob(0.2, 2, 1.0);
  const std::array<const real_8*, 3> xs_{&xr, &xs, &xk}, ys_{&yr, &ys, &yk};
  const int n = 2;
  for (bool on : {true, false}) {
    df::knob = on;
    for (const real_8* a : xs_)
      for (const real_8* b : ys_) {
        const bool sa = a->kind == 2 || (on && a->kind == 3), sb = b->kind == 2 || (on && b->kind == 3);
        pt::equal(y, pt::nbip(n, *a, *b));
        EXPECT_EQ(df::master, 0);
        const std::string what = std::to_string(a->kind) + std::to_string(b->kind) + std::to_string(on);
        if (!sa && !sb) {
          ASSERT_EQ(y.kind, 1) << what;
          EXPECT_EQ(y.r, tp::nbitreal(n, 0.3, 0.2)) << what;
          continue;
        }
        ASSERT_EQ(y.kind, 2) << what;
        EXPECT_NEAR(coef(y.t, {}), tp::nbitreal(n, 0.3, 0.2), 1e-15) << what;
        // The first-order terms: the variable of each argument standing for a series.
        tp::taylor u, v, want;
        tp::a_opt(u, v, &want);
        tp::equal(u, tp::varf001(0.3, sa ? 1.0 : 0.0, a->kind == 3 ? 7 : 1));
        tp::equal(v, tp::varf001(0.2, sb ? 1.0 : 0.0, b->kind == 3 ? 8 : 2));
        tp::equal(want, tp::nbittaylor(n, u, v));
        for (const auto& e : {mono({1}), mono({0, 1}), mono({0, 0, 0, 0, 0, 0, 1}), mono({0, 0, 0, 0, 0, 0, 0, 1}),
                              mono({1, 1})})
          EXPECT_NEAR(tp::getint(y.t, e), tp::getint(want, e), 1e-14) << what;
        tp::k_opt(u, v, &want);
      }
  }
  df::knob = true;
  real_8 unset;
  pt::k_opt(unset);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pt::nbip(n, unset, xr).kind, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  trouble in nbip \n s1%kind ,s2%kind \n");
  pt::k_opt(xr, &yr, &y, &xs, &ys);
  pt::k_opt(xk, &yk);
}

TEST_F(PolyReal, MapSubstitutedIntoASeries) {
  // x1^2 with the map (1 + 2 x1, x2, ...): the map's constant parts are left out.
  vok::tpsalie::damap m;
  vok::tpsalie::allocmap(m);
  for (int i = 1; i <= 6; ++i) tp::equal(m.component[i], tp::varf001(0.0, 1.0, i));
  tp::equal(m.component[1], tp::varf001(1.0, 2.0, 1));
  real_8 s, y, r;
  pt::a_opt(s, &y, &r);
  pt::equal(s, pt::polymorpht(tp::dputint0(1.0, 1) * tp::dputint0(1.0, 1)));
  pt::equal(y, s * m);
  ASSERT_EQ(y.kind, 2);
  EXPECT_EQ(coef(y.t, {2}), 4.0);
  EXPECT_EQ(coef(y.t, {1}), 0.0);
  EXPECT_EQ(coef(y.t, {}), 0.0);
  r.r = 1.25;
  const real_8 same = pt::dmulmapconcat(r, m);
  EXPECT_EQ(same.kind, 1);
  EXPECT_EQ(same.r, 1.25);
  EXPECT_EQ(df::master, 0);
  vok::tpsalie::killmap(m);
  pt::k_opt(s, &y, &r);
}

}  // namespace
