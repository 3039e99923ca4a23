// Arctangents, arcsine, arccosine, hyperbolic sine and cosine and the
// two-argument arctangent of the polymorphic real.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/complex_taylor.hpp"

namespace {

using namespace poly_test;
using pt::real_8;
namespace ct = vok::complex_taylor;

constexpr double pi = std::numbers::pi;
constexpr double deg = 57.29577951308232;
constexpr double edge = 1.1707963267948966;

// The pair layer reads the package sizes as the start chain would.
using PolyInverse = PolyRealPairs;

real_8 real(double v) {
  real_8 x;
  pt::a_opt(x);
  x.r = v;
  return x;
}

// Coefficients of 1, u, u^2, u^3 of the series r in variable i.
std::vector<double> along(const real_8& r, int i) {
  std::vector<double> c;
  for (int k = 0; k <= 3; ++k) {
    std::vector<int> e(nvar, 0);
    if (k > 0) e[static_cast<std::size_t>(i - 1)] = k;
    c.push_back(pt::getint(r, e));
  }
  return c;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], tol * std::max(1.0, std::abs(want[k]))) << what << " coefficient " << k;
}

TEST_F(PolyInverse, InverseAndHyperbolicValuesAreTheMathLibrary) {
  struct row {
    const char* name;
    real_8 (*f)(const real_8&);
    double (*want)(double);
  };
  const std::vector<row> rows{
      {"datant", pt::datant, [](double v) { return std::atan(v); }},
      {"datandt", pt::datandt, [](double v) { return std::atan(v) * deg; }},
      {"dsinht", pt::dsinht, [](double v) { return std::sinh(v); }},
      {"dcosht", pt::dcosht, [](double v) { return std::cosh(v); }},
      {"dasint", pt::dasint, [](double v) { return std::asin(v); }},
      {"dacost", pt::dacost, [](double v) { return std::acos(v); }},
  };
  for (const double v : {0.5, -0.25, 1e-9, 0.999, -1.0, 0.0}) {
    real_8 x = real(v), k = knob(v, 1, 2.0);
    for (const row& r : rows) {
      for (const bool off : {false, true}) {
        df::knob = !off;
        const real_8& a = off ? k : x;
        const int m0 = df::master;
        const real_8 got = r.f(a);
        EXPECT_EQ(df::master, m0);
        EXPECT_EQ(got.kind, 1) << r.name;
        EXPECT_EQ(got.r, r.want(v)) << r.name << " of " << v << (off ? " (knob)" : "");
      }
    }
    pt::k_opt(x, &k);
  }
  df::knob = true;
  EXPECT_EQ(pt::datandt(real(1.0)).r, pt::absoftdatandr(1.0));
}

TEST_F(PolyInverse, AngleOfTwoValuesIsAtan2) {
  struct row {
    double y, x;
  };
  for (const row& r : std::vector<row>{{-1, -1}, {1, 0}, {0, -1}, {-0.0, -1}, {3, 4}, {-2, 0.5}}) {
    real_8 y = real(r.y), x = real(r.x), ky = knob(r.y, 1, 1.0), kx = knob(r.x, 2, 1.0);
    df::knob = false;
    for (const auto& [a, b] : std::vector<std::pair<real_8*, real_8*>>{{&y, &x}, {&ky, &kx}, {&y, &kx}}) {
      const real_8 t = pt::datan2t(*a, *b);
      EXPECT_EQ(t.kind, 1);
      EXPECT_EQ(t.r, std::atan2(r.y, r.x));
      EXPECT_EQ(pt::datan2dt(*a, *b).r, std::atan2(r.y, r.x) * deg);
    }
    df::knob = true;
    pt::k_opt(y, &x, &ky, &kx);
  }
  EXPECT_DOUBLE_EQ(pt::datan2t(real(-1), real(-1)).r, -3 * pi / 4);
  EXPECT_EQ(pt::datan2t(real(1), real(0)).r, pi / 2);
  EXPECT_EQ(pt::datan2dt(real(1), real(1)).r, 45.0);
}

// Taylor coefficients of atan2(y0 + u, x0) and atan2(y0, x0 + u) to order 3,
// from the derivatives x/R, -2xy/R^2, x(6y^2 - 2x^2)/R^3 (R = x^2 + y^2) and
// their counterparts in x.
std::vector<double> along_y(double y, double x) {
  const double R = x * x + y * y;
  return {std::atan2(y, x), x / R, -x * y / (R * R), x * (6 * y * y - 2 * x * x) / (6 * R * R * R)};
}
std::vector<double> along_x(double y, double x) {
  const double R = x * x + y * y;
  return {std::atan2(y, x), -y / R, x * y / (R * R), y * (2 * y * y - 6 * x * x) / (6 * R * R * R)};
}

TEST_F(PolyInverse, AngleOfSeriesInEveryQuadrantAndInTheBand) {
  // (1, 1) and (1, -1) give pi/4 + u/2 - u^2/4 + u^3/12 and
  // 3pi/4 - u/2 + u^2/4 - u^3/12; (+-1, 0.01) lie in the band around +-pi/2.
  EXPECT_EQ(along_y(1, 1)[1], 0.5);
  EXPECT_EQ(along_y(1, 1)[2], -0.25);
  EXPECT_DOUBLE_EQ(along_y(1, -1)[3], -1.0 / 12);
  struct row {
    double y0, x0;
  };
  const std::vector<row> rows{{1, 1},     {1, -1},  {-1, -1}, {-1, 1},   {1, 0.01}, {-1, 0.01},
                              {1, -0.01}, {0.3, 2}, {-2, -0.1}, {0.5, -3}, {2, 0}};
  real_8 r;
  pt::a_opt(r);
  for (const row& w : rows) {
    const std::string at = "(" + std::to_string(w.y0) + ", " + std::to_string(w.x0) + ")";
    real_8 ys = series(w.y0, 1.0, 1), xs = series(w.x0, 1.0, 2), yr = real(w.y0), xr = real(w.x0);
    const int m0 = df::master;
    pt::equal(r, pt::datan2t(ys, xr));
    EXPECT_EQ(df::master, m0);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(pt::getint(r, mono({})), std::atan2(w.y0, w.x0)) << at;
    expect_near(along(r, 1), along_y(w.y0, w.x0), 1e-13, "y series " + at);
    pt::equal(r, pt::datan2t(yr, xs));
    expect_near(along(r, 2), along_x(w.y0, w.x0), 1e-13, "x series " + at);
    pt::equal(r, pt::datan2t(ys, xs));
    expect_near(along(r, 1), along_y(w.y0, w.x0), 1e-13, "both, along y " + at);
    expect_near(along(r, 2), along_x(w.y0, w.x0), 1e-13, "both, along x " + at);
    const double R = w.x0 * w.x0 + w.y0 * w.y0;
    EXPECT_NEAR(pt::getint(r, mono({1, 1})), (w.y0 * w.y0 - w.x0 * w.x0) / (R * R), 1e-13) << at;
    pt::equal(r, pt::datan2dt(ys, xr));
    expect_near(along(r, 1), [&] {
      std::vector<double> c = along_y(w.y0, w.x0);
      for (double& v : c) v *= deg;
      return c;
    }(), 1e-13, "degrees " + at);
    EXPECT_EQ(df::master, m0);
    pt::k_opt(ys, &xs, &yr, &xr);
  }
  pt::k_opt(r);
}

TEST_F(PolyInverse, AngleOfActiveKnobsIsASeriesInTheKnobVariables) {
  // y = 1 + 2 k1 and x = -1 + 3 k2 (variables 7 and 8).
  real_8 ky = knob(1.0, 1, 2.0), kx = knob(-1.0, 2, 3.0), r;
  pt::a_opt(r);
  pt::equal(r, pt::datan2t(ky, kx));
  EXPECT_EQ(r.kind, 2);
  EXPECT_NEAR(pt::getint(r, mono({})), 3 * pi / 4, 1e-15);
  EXPECT_NEAR(pt::getint(r, mono({0, 0, 0, 0, 0, 0, 1})), 2 * -0.5, 1e-15);
  EXPECT_NEAR(pt::getint(r, mono({0, 0, 0, 0, 0, 0, 0, 1})), 3 * -0.5, 1e-15);
  EXPECT_NEAR(pt::getint(r, mono({0, 0, 0, 0, 0, 0, 2})), 4 * 0.25, 1e-15);
  pt::k_opt(ky, &kx, &r);
}

// y0 with atan2(y0, cos a) exactly a.
double ordinate_for(double a) {
  double y = std::sin(a);
  const double x = std::cos(a);
  for (int k = 0; k < 64 && std::atan2(y, x) != a; ++k) y = std::nextafter(y, std::atan2(y, x) < a ? 2.0 : -2.0);
  return y;
}

TEST_F(PolyInverse, BandEdgeTakesTheArccosine) {
  // The two methods agree to rounding; the edge must give the arccosine's
  // rounding, the angle just below it the arctangent's.
  for (const double a : {edge, std::nextafter(edge, 0.0)}) {
    const double y0 = ordinate_for(a), x0 = std::cos(a);
    ASSERT_EQ(std::atan2(y0, x0), a);
    real_8 y = series(y0, 1.0, 1), r;
    pt::a_opt(r);
    pt::equal(r, pt::datan2t(y, real(x0)));
    tp::taylor by_acos, by_atan, q;
    tp::allocda(by_acos);
    tp::allocda(by_atan);
    tp::allocda(q);
    tp::equal(q, tp::dscdiv(x0, tp::dsqrtt(tp::daddsc(tp::pow(y.t, 2), x0 * x0))));
    tp::equal(by_acos, ct::dacostt(q));
    tp::equal(by_acos, tp::daddsc(tp::dsubsc(by_acos, tp::getchar(by_acos, "0")), a));
    tp::equal(q, tp::ddivsc(y.t, x0));
    tp::equal(by_atan, ct::datantt(q));
    tp::equal(by_atan, tp::daddsc(tp::dsubsc(by_atan, tp::getchar(by_atan, "0")), a));
    bool differ = false;
    for (int k = 1; k <= 3; ++k) differ |= coef(by_acos, {k}) != coef(by_atan, {k});
    ASSERT_TRUE(differ) << "the methods must be told apart";
    const tp::taylor& want = a == edge ? by_acos : by_atan;
    for (int k = 0; k <= 3; ++k) EXPECT_EQ(coef(r.t, {k}), coef(want, {k})) << "at " << a << " order " << k;
    tp::killda(by_acos);
    tp::killda(by_atan);
    tp::killda(q);
    pt::k_opt(y, &r);
  }
}

TEST_F(PolyInverse, AngleOfTwoTaylorSeries) {
  tp::taylor y, x, r;
  tp::allocda(y);
  tp::allocda(x);
  tp::allocda(r);
  tp::equal(y, tp::varf001(1.0, 1.0, 1));
  tp::equal(x, tp::varf001(-1.0, 0.0, 1));
  const int m0 = df::master;
  tp::equal(r, pt::datan2tt(y, x));
  EXPECT_EQ(df::master, m0);
  const std::vector<double> want{3 * pi / 4, -0.5, 0.25, -1.0 / 12};
  for (int k = 0; k <= 3; ++k) EXPECT_NEAR(coef(r, {k}), want[static_cast<std::size_t>(k)], 1e-15) << k;
  tp::killda(y);
  tp::killda(x);
  tp::killda(r);
}

TEST_F(PolyInverse, InverseAndHyperbolicSeries) {
  // Around 0 in x1 and around 0.5 in x2 (derivatives of each function there).
  const double s = std::sinh(0.5), c = std::cosh(0.5);
  const double q = 1 - 0.25, asin2 = 0.5 / std::pow(q, 1.5) / 2, asin3 = (1 + 2 * 0.25) / std::pow(q, 2.5) / 6;
  struct row {
    const char* name;
    real_8 (*f)(const real_8&);
    std::vector<double> at0, at_half;
  };
  const std::vector<row> rows{
      {"datant", pt::datant, {0, 1, 0, -1.0 / 3}, {std::atan(0.5), 1 / 1.25, -0.5 / (1.25 * 1.25), (3 * 0.25 - 1) / (3 * std::pow(1.25, 3))}},
      {"datandt", pt::datandt, {0, deg, 0, -deg / 3}, {std::atan(0.5) * deg, deg / 1.25, -0.5 * deg / (1.25 * 1.25), deg * (3 * 0.25 - 1) / (3 * std::pow(1.25, 3))}},
      {"dsinht", pt::dsinht, {0, 1, 0, 1.0 / 6}, {s, c, s / 2, c / 6}},
      {"dcosht", pt::dcosht, {1, 0, 0.5, 0}, {c, s, c / 2, s / 6}},
      {"dasint", pt::dasint, {0, 1, 0, 1.0 / 6}, {std::asin(0.5), 1 / std::sqrt(q), asin2, asin3}},
      {"dacost", pt::dacost, {pi / 2, -1, 0, -1.0 / 6}, {std::acos(0.5), -1 / std::sqrt(q), -asin2, -asin3}},
  };
  real_8 a = series(0.0, 1.0, 1), b = series(0.5, 1.0, 2), k = knob(0.5, 2, 1.0), r;
  pt::a_opt(r);
  for (const row& w : rows) {
    const int m0 = df::master;
    pt::equal(r, w.f(a));
    EXPECT_EQ(df::master, m0);
    expect_near(along(r, 1), w.at0, 1e-14, w.name);
    pt::equal(r, w.f(b));
    expect_near(along(r, 2), w.at_half, 1e-14, w.name);
    pt::equal(r, w.f(k));  // an active knob: its series form in variable 8
    EXPECT_EQ(r.kind, 2);
    expect_near(along(r, 8), w.at_half, 1e-14, std::string(w.name) + " of a knob");
  }
  pt::k_opt(a, &b, &k, &r);
}

TEST_F(PolyInverse, ArcsineOutsideItsDomain) {
  // A real goes through the guarded form, a knob while knobs are off does not.
  pc::check_stable = true;
  pc::messagelost.clear();
  real_8 x = real(2.0), k = knob(2.0, 1, 1.0);
  EXPECT_EQ(pt::dasint(x).r, 0.0);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("arcsin"), std::string::npos) << pc::messagelost;
  pc::check_stable = true;
  df::knob = false;
  EXPECT_TRUE(std::isnan(pt::dasint(k).r));
  EXPECT_TRUE(std::isnan(pt::dacost(k).r));
  EXPECT_TRUE(pc::check_stable);
  df::knob = true;
  // A series refuses a constant part beyond 1; the caller's level stays.
  real_8 s = series(1.5, 1.0, 1);
  const int m0 = df::master;
  (void)pt::dasint(s);
  EXPECT_EQ(df::master, m0);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_FALSE(pc::stable_da);
  pc::stable_da = true;
  pc::check_stable = true;
  pc::messagelost.clear();
  pt::k_opt(x, &k, &s);
}

TEST_F(PolyInverse, InverseAndHyperbolicOfUnsetAreReported) {
  real_8 u;
  pt::k_opt(u);
  testing::internal::CaptureStdout();
  const real_8 a = pt::dasint(u);
  const std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(quiet, "");
  struct row {
    real_8 (*f)(const real_8&);
    const char* text;
  };
  for (const row& r : std::vector<row>{{pt::dacost, "  trouble in dacost \n s1%kind   \n"},
                                       {pt::datant, "  trouble in datant \n s1%kind   \n"},
                                       {pt::datandt, "  trouble in datanDt \n s1%kind   \n"},
                                       {pt::dsinht, "  trouble in dsinht \n s1%kind   \n"},
                                       {pt::dcosht, "  trouble in dcosht \n s1%kind   \n"}}) {
    testing::internal::CaptureStdout();
    const real_8 b = r.f(u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
    EXPECT_EQ(b.kind, 0);
  }
  real_8 one = real(1.0);
  da_test::feed_stdin("0\n0\n");
  testing::internal::CaptureStdout();
  const real_8 t = pt::datan2t(u, one);
  const real_8 d = pt::datan2dt(one, u);
  const std::vector<std::string> got = da_test::lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(t.kind, 0);
  EXPECT_EQ(d.kind, 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "  Problems in datan2t");
  EXPECT_EQ(got[2], "  Problems in datand2t");
  pt::k_opt(one);
}

}  // namespace
