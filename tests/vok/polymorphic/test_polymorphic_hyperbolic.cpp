// Hyperbolic tangent and its inverse on the polymorphic real, and the
// arctangents of doubles in degrees.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

TEST_F(PolyReal, HyperbolicTangentsOfRealsAreTheMathLibrary) {
  for (const double v : {0.5, -0.25, 1e-9, 0.999, -3.0}) {
    real_8 x, k;
    pt::a_opt(x);
    x.r = v;
    k = knob(v, 1, 2.0);
    for (const bool kn : {true, false}) {
      df::knob = kn;
      for (const real_8* a : {&x, &k}) {
        if (a == &k && kn) continue;  // an active knob is a series
        const real_8 h = pt::dtanht(*a);
        EXPECT_EQ(h.kind, 1);
        EXPECT_EQ(h.r, std::tanh(v));
        if (std::abs(v) < 1) {
          const real_8 i = pt::datanht(*a);
          EXPECT_EQ(i.kind, 1);
          EXPECT_NEAR(i.r, std::atanh(v), 4e-16 * std::max(1.0, std::abs(std::atanh(v))));
        }
      }
    }
    pt::k_opt(x, &k);
  }
  real_8 h;
  pt::a_opt(h);
  h.r = 0.5;
  EXPECT_EQ(pt::datanht(h).r, 0.5 * std::log(3.0));
  h.r = 1.0;  // the formula's division by zero
  EXPECT_EQ(pt::datanht(h).r, std::numeric_limits<double>::infinity());
  pt::k_opt(h);
  EXPECT_EQ(pt::absoftdatandr(1.0), 45.0);
  EXPECT_EQ(pt::absoftdatan2dr(-1.0, -1.0), -135.0);
  EXPECT_EQ(pt::absoftdatan2dr(1.0, 0.0), 90.0);
}

TEST_F(PolyReal, HyperbolicTangentsOfSeries) {
  // tanh(x1) = x1 - x1^3/3 and atanh(x1) = x1 + x1^3/3 to order 3; around
  // 0.5 the first derivatives are 1 - tanh^2 and 1/(1 - 0.25).
  real_8 a = series(0.0, 1.0, 1), b = series(0.5, 1.0, 2), r;
  pt::a_opt(r);
  const int m0 = df::master;
  pt::equal(r, pt::dtanht(a));
  EXPECT_EQ(df::master, m0);
  EXPECT_NEAR(pt::getint(r, mono({1})), 1.0, 1e-15);
  EXPECT_NEAR(pt::getint(r, mono({3})), -1.0 / 3.0, 1e-15);
  pt::equal(r, pt::datanht(a));
  EXPECT_NEAR(pt::getint(r, mono({3})), 1.0 / 3.0, 1e-15);
  pt::equal(r, pt::datanht(b));
  EXPECT_NEAR(pt::getint(r, mono({})), std::atanh(0.5), 1e-15);
  EXPECT_NEAR(pt::getint(r, mono({0, 1})), 1.0 / 0.75, 1e-15);
  pt::equal(r, pt::dtanht(b));
  EXPECT_NEAR(pt::getint(r, mono({0, 1})), 1.0 - std::tanh(0.5) * std::tanh(0.5), 1e-15);
  // An active knob goes through its series form.
  real_8 k = knob(0.0, 1, 2.0);
  pt::equal(r, pt::datanht(k));
  EXPECT_NEAR(pt::getint(r, mono({0, 0, 0, 0, 0, 0, 1})), 2.0, 1e-15);
  EXPECT_NEAR(pt::getint(r, mono({0, 0, 0, 0, 0, 0, 3})), 8.0 / 3.0, 1e-14);
  pt::k_opt(a, &b, &r, &k);
}

TEST_F(PolyReal, HyperbolicTangentsOfUnsetAreReported) {
  real_8 u;
  pt::k_opt(u);
  testing::internal::CaptureStdout();
  const real_8 a = pt::datanht(u);
  const real_8 b = pt::dtanht(u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(b.kind, 0);
  EXPECT_EQ(out, "  trouble in datant \n s1%kind   \n  trouble in dtanht \n s1%kind   \n");
}

}  // namespace
