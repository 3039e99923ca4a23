// The polymorphic real's arithmetic: the kind rules of every operator against
// the same series expressions, the real paths, and one tracking body written
// once for doubles and real_8.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

// The series an operand stands for, built in a vector of its own.
tp::taylor form_of(const real_8& x) {
  tp::taylor t;
  tp::allocda(t);
  if (x.kind == 2)
    tp::equal(t, x.t);
  else if (x.kind == 3 && df::knob)
    tp::equal(t, tp::varf001(x.r, x.s, df::npara_wuq + x.i));
  else
    tp::dequaldacon(t, x.r);
  return t;
}

const std::vector<std::vector<int>> probes = {mono({}), mono({1}), mono({0, 0, 0, 0, 0, 0, 1}),
                                               mono({1, 0, 0, 0, 0, 0, 1}), mono({2}),
                                               mono({0, 0, 0, 0, 0, 0, 2}), mono({3})};

void expect_same_series(const tp::taylor& got, const tp::taylor& want, const std::string& what) {
  for (const auto& e : probes) {
    const double w = tp::getint(want, e), g = tp::getint(got, e);
    EXPECT_NEAR(g, w, 1e-15 * (1 + std::abs(w))) << what;
  }
}

enum class op { add, sub, mul, div };

// One operation on doubles, series or real_8 through their own operators.
template <class T>
T apply(op o, const T& a, const T& b) {
  switch (o) {
    case op::add: return a + b;
    case op::sub: return a - b;
    case op::mul: return a * b;
    case op::div: break;
  }
  return a / b;
}

TEST_F(PolyReal, EveryKindPairMatchesTheSeriesExpression) {
  // Operands of kinds 1, 2, 3: a real, a series with constant part, a knob.
  std::array<real_8, 3> first{}, second{};
  pt::a_opt(first[0], &first[1], &second[0], &second[1]);
  first[0].r = 1.5;
  second[0].r = -0.625;
  pt::equal(first[1], pt::polymorpht(tp::varf001(0.5, 2.0, 1)));
  pt::equal(second[1], pt::polymorpht(tp::varf001(1.25, -0.75, 1)));
  first[2] = knob(0.7, 1, 1.3);
  second[2] = knob(-1.1, 2, 0.4);
  for (bool on : {true, false}) {
    df::knob = on;
    for (op o : {op::add, op::sub, op::mul, op::div})
      for (const real_8& a : first)
        for (const real_8& b : second) {
          const std::string what = "key " + std::to_string(a.kind + 4 * b.kind) + " op " +
                                   std::to_string(static_cast<int>(o)) + " knob " + std::to_string(on);
          const bool series = a.kind == 2 || b.kind == 2 || (on && (a.kind == 3 || b.kind == 3));
          real_8 y;
          pt::a_opt(y);
          pt::equal(y, apply(o, a, b));
          EXPECT_EQ(df::master, 0) << what;
          ASSERT_EQ(y.kind, series ? 2 : 1) << what;
          if (series) {
            tp::taylor fa = form_of(a), fb = form_of(b), want;
            tp::allocda(want);
            tp::equal(want, apply(o, fa, fb));
            expect_same_series(y.t, want, what);
            tp::killda(fa);
            tp::killda(fb);
            tp::killda(want);
          } else {
            EXPECT_EQ(y.r, apply(o, a.r, b.r)) << what;
          }
          pt::k_opt(y);
        }
  }
  df::knob = true;
  pt::k_opt(first[0], &first[1], &first[2], &second[0], &second[1], &second[2]);
}

TEST_F(PolyReal, ScalarFormsMatchTheSeriesExpression) {
  real_8 s = series(0.5, 2.0, 1), k = knob(2.0, 1, 1.0), y;
  pt::a_opt(y);
  struct row {
    real_8 (*f)(const real_8&);
    double c0, c1;  // constant and x1 coefficient for s = 0.5 + 2 x1
  };
  const std::array<row, 12> rows{{
      {[](const real_8& x) { return x + 3.0; }, 3.5, 2.0},
      {[](const real_8& x) { return 3.0 + x; }, 3.5, 2.0},
      {[](const real_8& x) { return x - 3.0; }, -2.5, 2.0},
      {[](const real_8& x) { return 3.0 - x; }, 2.5, -2.0},
      {[](const real_8& x) { return x * 3.0; }, 1.5, 6.0},
      {[](const real_8& x) { return 3.0 * x; }, 1.5, 6.0},
      {[](const real_8& x) { return x / 4.0; }, 0.125, 0.5},
      {[](const real_8& x) { return 1.0 / x; }, 2.0, -8.0},
      {[](const real_8& x) { return x + 3; }, 3.5, 2.0},
      {[](const real_8& x) { return 3 - x; }, 2.5, -2.0},
      {[](const real_8& x) { return x / 4; }, 0.125, 0.5},
      {[](const real_8& x) { return 1 / x; }, 2.0, -8.0},
  }};
  for (std::size_t n = 0; n < rows.size(); ++n) {
    pt::equal(y, rows[n].f(s));
    ASSERT_EQ(y.kind, 2) << n;
    EXPECT_EQ(coef(y.t, {}), rows[n].c0) << n;
    EXPECT_EQ(coef(y.t, {1}), rows[n].c1) << n;
  }
  // A knob of value 2, number 1, scale 1 plus 1: 3, or 3 + x7 while knobs are on.
  df::knob = false;
  pt::equal(y, k + 1);
  EXPECT_EQ(y.kind, 1);
  EXPECT_EQ(y.r, 3.0);
  df::knob = true;
  pt::equal(y, k + 1);
  ASSERT_EQ(y.kind, 2);
  EXPECT_EQ(coef(y.t, {}), 3.0);
  EXPECT_EQ(coef(y.t, {0, 0, 0, 0, 0, 0, 1}), 1.0);
  pt::k_opt(s, &k, &y);
}

TEST_F(PolyReal, RealPathsTakeNoLevelAndNoVector) {
  real_8 a, b;
  pt::a_opt(a, &b);
  a.r = 2;
  b.r = 3;
  const int live = live_vectors();
  const real_8 c = a + b;
  EXPECT_EQ(c.kind, 1);
  EXPECT_EQ(c.r, 5.0);
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(live_vectors(), live);
  const real_8 p = pt::pow(a, -2);
  EXPECT_EQ(p.kind, 1);
  EXPECT_EQ(p.r, 0.25);
  pt::k_opt(a, &b);
}

TEST_F(PolyReal, IntegerZeroTimesSeriesIsTheRealZero) {
  real_8 s = series(0.5, 2.0, 1), y, k = knob(2.0, 1, 1.0);
  pt::a_opt(y);
  for (const real_8& r : {pt::iscmul(0, s), pt::imulsc(s, 0)}) {
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.r, 0.0);
  }
  EXPECT_EQ(df::master, 0);
  // A double zero keeps the series, and an active knob times 0 is a series.
  pt::equal(y, pt::dscmul(0.0, s));
  ASSERT_EQ(y.kind, 2);
  EXPECT_EQ(coef(y.t, {1}), 0.0);
  pt::equal(y, pt::iscmul(0, k));
  EXPECT_EQ(y.kind, 2);
  pt::k_opt(s, &y, &k);
}

TEST_F(PolyReal, SeriesPowersAndInverse) {
  real_8 s = series(2.0, 1.0, 1), y;
  pt::a_opt(y);
  pt::equal(y, pt::pow(s, -1));
  ASSERT_EQ(y.kind, 2);
  // 1/(2 + x) = 1/2 - x/4 + x^2/8 - x^3/16.
  EXPECT_EQ(coef(y.t, {}), 0.5);
  EXPECT_EQ(coef(y.t, {1}), -0.25);
  EXPECT_EQ(coef(y.t, {2}), 0.125);
  EXPECT_EQ(coef(y.t, {3}), -0.0625);
  pt::equal(y, pt::pow(s, 3));
  EXPECT_EQ(coef(y.t, {2}), 6.0);
  pt::k_opt(s, &y);
}

TEST_F(PolyReal, UnsetOperandGivesAnUnsetResultAndReports) {
  real_8 u, a;
  pt::k_opt(u);
  pt::a_opt(a);
  struct row {
    real_8 (*f)(const real_8&, const real_8&);
    const char* text;
  };
  const std::array<row, 6> rows{{
      {[](const real_8& x, const real_8& y) { return x + y; }, "  trouble in add \n s1%kind ,s2%kind \n"},
      {[](const real_8& x, const real_8& y) { return y / x; }, "  trouble in div \n s1%kind ,s2%kind \n"},
      {[](const real_8& x, const real_8&) { return x * 2.0; }, "  trouble in dmulsc \n s1%kind   \n"},
      {[](const real_8& x, const real_8&) { return 2.0 * x; }, "  trouble in dscmul \n s1%kind   \n"},
      {[](const real_8& x, const real_8&) { return 2.0 / x; }, "  trouble in ddivsc \n s1%kind   \n"},
      {[](const real_8& x, const real_8&) { return pt::pow(x, 2); }, "  trouble in POW \n s1%kind   \n"},
  }};
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    const real_8 y = r.f(u, a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
    EXPECT_EQ(y.kind, 0);
  }
  pt::k_opt(a);
}

TEST_F(PolyReal, SinglePrecisionOperandIsReportedOnce) {
  real_8 a;
  pt::a_opt(a);
  a.r = 1.0;
  struct row {
    double (*f)(const real_8&);  // its value after the report
    double want;
  };
  const std::array<row, 3> rows{{
      {[](const real_8& x) { return (x * 2.0f).r; }, 2.0},
      {[](const real_8& x) { return (2.0f + x).r; }, 3.0},
      {[](const real_8& x) { return pt::greatereqsc(x, 0.5f) ? 1.0 : 0.0; }, 1.0},
  }};
  for (const row& r : rows) {
    tp::real_warning = true;
    da_test::feed_stdin("1\n");
    testing::internal::CaptureStdout();
    const double v = r.f(a);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty());
    EXPECT_FALSE(tp::real_warning);
    EXPECT_EQ(v, r.want);
    // Reported once: the next one runs without asking.
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.f(a), r.want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  pt::k_opt(a);
}

// One drift-kick-drift of length L and focusing k, written once.
inline void assign(double& t, double v) { t = v; }
inline void assign(real_8& t, const real_8& v) { pt::equal(t, v); }

template <class T>
void drift_kick_drift(T& x, T& px, double L, double k) {
  assign(x, x + px * (L / 2));
  assign(px, px - k * x);
  assign(x, x + px * (L / 2));
}

TEST_F(PolyReal, DriftKickDriftRunsOnDoublesRealsAndSeries) {
  const double L = 0.7, k = 1.9;
  double xd = 1e-3, pd = -2e-4;
  real_8 x, px;
  pt::a_opt(x, &px);
  x.r = xd;
  px.r = pd;
  for (int n = 0; n < 5; ++n) {
    drift_kick_drift(xd, pd, L, k);
    drift_kick_drift(x, px, L, k);
    ASSERT_EQ(x.kind, 1);
    EXPECT_EQ(x.r, xd);
    EXPECT_EQ(px.r, pd);
  }
  // Identity series: the linear map of the thin-lens cell.
  pt::equal(x, pt::polymorpht(tp::varf001(0.0, 1.0, 1)));
  pt::equal(px, pt::polymorpht(tp::varf001(0.0, 1.0, 2)));
  drift_kick_drift(x, px, L, k);
  EXPECT_NEAR(coef(x.t, {1}), 1 - k * L / 2, 1e-15);
  EXPECT_NEAR(coef(x.t, {0, 1}), L - k * L * L / 4, 1e-15);
  EXPECT_NEAR(coef(px.t, {1}), -k, 1e-15);
  EXPECT_NEAR(coef(px.t, {0, 1}), 1 - k * L / 2, 1e-15);
  pt::k_opt(x, &px);
}

}  // namespace
