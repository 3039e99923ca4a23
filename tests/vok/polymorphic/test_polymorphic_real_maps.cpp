// The polymorphic real against the exchange form and maps: round trips,
// normal forms of an array of reals, cleaning and the variable exchange.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/taylor/tpsa_universal.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace {

using namespace poly_test;
using pt::real_8;
namespace tl = vok::tpsalie;
namespace ta = vok::tpsalie_analysis;

using coords = std::array<real_8, 6>;

void set_up(coords& x) {
  for (real_8& v : x) pt::a_opt(v);
}
void release(coords& x) {
  for (real_8& v : x) pt::k_opt(v);
}

// Rotations by 2 pi (0.21, 0.33, 0.07) in the three planes, then the kick
// p_x -= 0.1 x^3: tunes as given, x-plane detuning 0.075 / (4 pi).
void ring_map(coords& y) {
  coords x;
  set_up(x);
  pt::iequaldaconn(x, 6);
  for (real_8& v : x) pt::dequaldacon(v, 0.0);
  const std::array<double, 3> tune{0.21, 0.33, 0.07};
  for (int p = 0; p < 3; ++p) {
    const double c = std::cos(2 * std::numbers::pi * tune[p]);
    const double s = std::sin(2 * std::numbers::pi * tune[p]);
    pt::equal(y[2 * p], c * x[2 * p] + s * x[2 * p + 1]);
    pt::equal(y[2 * p + 1], -s * x[2 * p] + c * x[2 * p + 1]);
  }
  pt::equal(y[1], y[1] - 0.1 * pt::pow(y[0], 3));
  release(x);
}

TEST_F(PolyReal, ExchangeFormRoundTrips) {
  real_8 a = series(1.25, -3.0, 2);
  pt::equal(a, a * a + pt::dexpt(a) * 0.5);
  real_8 k = knob(0.1, 1, 2.0);
  real_8 r;
  pt::a_opt(r);
  r.r = -4.5;
  struct row {
    const real_8* source;
    bool knobs;
    std::vector<std::vector<int>> monomials;
  };
  const std::vector<row> rows = {
      {&a, true, {{}, {0, 1}, {0, 2}, {0, 3}}},
      {&k, true, {{}, {0, 0, 0, 0, 0, 0, 1}}},
      {&k, false, {{}, {0, 0, 0, 0, 0, 0, 1}}},
      {&r, true, {{}, {1}}},
  };
  for (const row& w : rows) {
    df::knob = w.knobs;
    tp::universal_taylor u;
    pt::univreal_8(u, *w.source);
    ASSERT_TRUE(u.present());
    real_8 back;
    pt::a_opt(back);
    pt::real_8univ(back, u);
    EXPECT_EQ(back.kind, 2);
    tp::taylor expect;
    tp::allocda(expect);
    pt::taylorequal(expect, *w.source);
    for (const auto& m : w.monomials) {
      std::vector<int> e = m;
      e.resize(nvar, 0);
      EXPECT_EQ(tp::getint(back.t, e), tp::getint(expect, e));
    }
    tp::killda(expect);
    pt::k_opt(back);
  }
  // The knob's series form only while knobs are on.
  df::knob = false;
  tp::universal_taylor u;
  pt::univreal_8(u, k);
  EXPECT_EQ(*u.n, 1);
  EXPECT_EQ(u.c(1), 0.1);
  df::knob = true;
  pt::univreal_8(u, k);
  EXPECT_EQ(*u.n, 2);
  // Into a knob: the message, then a series.
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  pt::real_8univ(k, u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Forbidden in real_8univ: s2 is a knob"), std::string::npos);
  EXPECT_EQ(k.kind, 2);
  EXPECT_EQ(coef(k.t, {0, 0, 0, 0, 0, 0, 1}), 2.0);
  pt::k_opt(a, &k, &r);
}

TEST_F(PolyReal, MapRoundTripsAndNormalForm) {
  coords y;
  set_up(y);
  ring_map(y);
  tl::damap m;
  tl::allocmap(m);
  pt::mapreal_8(m, y);
  coords z;
  set_up(z);
  pt::real_8map(z, m);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(z[k].kind, 2);
    for (int j = 0; j < 6; ++j) {
      std::vector<int> e(nvar, 0);
      e[j] = 1;
      EXPECT_EQ(tp::getint(z[k].t, e), tp::getint(y[k].t, e)) << k << " " << j;
    }
  }
  EXPECT_EQ(coef(z[1].t, {3}), -0.1 * std::pow(std::cos(2 * std::numbers::pi * 0.21), 3));

  ta::normalform a, b;
  ta::allocnormal(a);
  ta::allocnormal(b);
  pt::normal_p(a, y);
  ta::normalmap(b, m);
  const std::array<double, 3> tune{0.21, 0.33, 0.07};
  for (int p = 1; p <= 3; ++p) {
    EXPECT_NEAR(a.tune[p], tune[p - 1], 1e-13);
    EXPECT_EQ(a.tune[p], b.tune[p]);
  }
  const double detuning = 0.075 / (4.0 * std::numbers::pi);
  EXPECT_NEAR(coef(a.dhdj.component[1], {2}), detuning, 1e-13);
  EXPECT_NEAR(coef(a.dhdj.component[1], {0, 2}), detuning, 1e-13);
  ta::killnormal(a);
  ta::killnormal(b);
  tl::killmap(m);
  release(y);
  release(z);
}

TEST_F(PolyReal, MapFromFourComponentsLeavesTheRest) {
  coords y;
  set_up(y);
  ring_map(y);
  tl::damap m;
  tl::allocmap(m);
  const int saved = pt::nd2;
  pt::nd2 = 4;
  pt::mapreal_8(m, y);
  pt::nd2 = saved;
  EXPECT_NE(coef(m.component[4], {0, 0, 0, 1}), 0.0);
  for (int k = 5; k <= 6; ++k)
    for (int j = 0; j < 6; ++j) {
      std::vector<int> e(nvar, 0);
      e[j] = 1;
      EXPECT_EQ(tp::getint(m.component[k], e), 0.0);
    }
  tl::killmap(m);
  release(y);
}

TEST_F(PolyReal, CleaningDropsWhatIsBelowThePrecision) {
  struct row {
    double value;
    double expect;
  };
  for (const row& w : {row{1e-12, 0.0}, row{1e-10, 1e-10}, row{-3e-11, 0.0}, row{2.0, 2.0}}) {
    real_8 x, y;
    pt::a_opt(x, &y);
    x.r = w.value;
    pt::clean_real_8(x, y, 1e-10);
    EXPECT_EQ(y.kind, 1);
    EXPECT_EQ(y.r, w.expect) << w.value;
    pt::k_opt(x, &y);
  }
  real_8 s = series(1.0, 1e-12, 1), a = series(0.0, 2.0, 2), b = series(0.0, -5e-11, 3);
  pt::equal(s, s + a + b);
  pt::k_opt(a, &b);
  real_8 y;
  pt::a_opt(y);
  pt::clean_real_8(s, y, 1e-10);
  EXPECT_EQ(y.kind, 2);
  EXPECT_EQ(coef(y.t, {}), 1.0);
  EXPECT_EQ(coef(y.t, {1}), 0.0);
  EXPECT_EQ(coef(y.t, {0, 1}), 2.0);
  EXPECT_EQ(coef(y.t, {0, 0, 1}), 0.0);
  EXPECT_EQ(coef(s.t, {1}), 1e-12);  // the source keeps its terms
  pt::k_opt(s, &y);
}

TEST_F(PolyReal, CleaningAnUnsetOrKnobValue) {
  real_8 u, y;
  pt::a_opt(y);
  pt::k_opt(u);
  u.r = 7.0;
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  pt::clean_real_8(u, y, 1e-10);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" trouble in clean_real_8 \n s1%kind   \n"), std::string::npos);
  EXPECT_EQ(y.kind, 1);
  EXPECT_EQ(y.r, 7.0);
  real_8 k = knob(1e-12, 1, 1.0);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pt::clean_real_8(k, y, 1e-10);
      },
      da_test::failed, "cannot clean a knob(.|\n)*STOP 601");
  pt::k_opt(y, &k);
}

TEST_F(PolyReal, FlipTouchesSeriesOnly) {
  real_8 r, y;
  pt::a_opt(r, &y);
  r.r = 3.0;
  y.r = -1.0;
  pt::flip_real_8(r, y, 1);
  EXPECT_EQ(y.kind, 1);
  EXPECT_EQ(y.r, -1.0);
  real_8 s = series(0.5, 2.0, 5), a = series(0.0, 3.0, 6), b = series(0.0, 1.0, 1);
  pt::equal(s, s + a * b);
  pt::flip_real_8(s, y, 1);
  ASSERT_EQ(y.kind, 2);
  // Without a time-like plane to exchange the series comes over as it is.
  const std::vector<std::pair<std::vector<int>, double>> terms = {
      {mono({}), 0.5}, {mono({0, 0, 0, 0, 1}), 2.0}, {mono({1, 0, 0, 0, 0, 1}), 3.0}, {mono({0, 0, 0, 0, 0, 1}), 0.0}};
  for (const auto& [e, c] : terms) EXPECT_EQ(tp::getint(y.t, e), c);
  EXPECT_NE(y.t.i, s.t.i);
  pt::k_opt(a, &b);
  pt::k_opt(r, &y, &s);
}

}  // namespace
