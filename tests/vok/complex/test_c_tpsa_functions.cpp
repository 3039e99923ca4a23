// Elementary functions and integer powers of complex series.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"

namespace {

using namespace c_series_test;
using namespace vok::c_tpsa;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

class CFunctions : public CSeries {};

double fact(int k) { return std::tgamma(k + 1.0); }

// f(c + x1) has the x1^k coefficient f^(k)(c)/k!, from the closed forms of
// the derivatives.
TEST_F(CFunctions, CoefficientsAreTheTaylorExpansionAboutAComplexPoint) {
  start(6, 1, 0);
  const C c{0.7, -0.4};
  c_taylor& x = series();
  c_taylor& s = series({{{0, 0}, c}, {{1, 0}, C{1, 0}}});
  const double pi = std::numbers::pi;
  struct row {
    const char* name;
    std::function<c_taylor(c_taylor)> f;
    std::function<C(int)> coefficient;
  };
  const std::vector<row> rows = {
      {"exp", [](c_taylor t) { return exp(t); }, [&](int k) { return std::exp(c) / fact(k); }},
      {"sin", [](c_taylor t) { return sin(t); }, [&](int k) { return std::sin(c + k * pi / 2) / fact(k); }},
      {"cos", [](c_taylor t) { return cos(t); }, [&](int k) { return std::cos(c + k * pi / 2) / fact(k); }},
      {"log", [](c_taylor t) { return log(t); },
       [&](int k) { return k == 0 ? std::log(c) : C{k % 2 ? 1.0 : -1.0, 0.0} / (double(k) * std::pow(c, k)); }},
      {"sqrt", [](c_taylor t) { return sqrt(t); },
       [&](int k) {
         C b{1.0, 0.0};  // binomial(1/2, k)
         for (int m = 0; m < k; ++m) b *= (0.5 - m) / (m + 1);
         return std::sqrt(c) * b / std::pow(c, k);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    equal(x, r.f(s));
    EXPECT_EQ(df::c_master, 0);
    for (int k = 0; k <= 6; ++k) {
      const C want = r.coefficient(k);
      EXPECT_NEAR(std::abs(coef(x, {k, 0}) - want), 0.0, 1e-14 * std::max(1.0, std::abs(want))) << k;
    }
  }
}

TEST_F(CFunctions, TangentIsTheQuotientOfSineAndCosine) {
  start(5, 1, 0);
  c_taylor& s = series({{{0, 0}, C{0.3, 0.2}}, {{1, 0}, C{1, -1}}, {{1, 1}, C{0.5, 0}}});
  c_taylor& x = series();
  c_taylor& y = series();
  equal(x, tan(s));
  equal(y, sin(s) / cos(s));
  expect_poly(x, terms(y), 0.0);
  // Identity check independent of the engine's quotient: tan * cos = sin.
  equal(y, tan(s) * cos(s) - sin(s));
  expect_poly(y, {}, 1e-14);
}

TEST_F(CFunctions, ExponentialStopsAtTheHyperbolicAperture) {
  start(3, 1, 0);
  c_taylor& x = series();
  struct row {
    C constant;
    bool computed;
  };
  for (const row r : {row{C{10, 0}, true}, row{C{11, 0}, false}, row{C{8, 8}, false}}) {
    SCOPED_TRACE(r.constant.real());
    cdb::c_stable_da = true;
    c_taylor& s = series({{{0, 0}, r.constant}, {{1, 0}, C{1, 0}}});
    const c_taylor e = exp(s);
    EXPECT_EQ(cdb::c_stable_da, r.computed);
    if (r.computed) {
      equal(x, e);
      EXPECT_NEAR(std::abs(coef(x, {1, 0}) - std::exp(r.constant)), 0.0, 1e-14 * std::exp(10.0));
    } else {
      cdb::c_stable_da = true;
      expect_poly(e, {});
    }
  }
}

TEST_F(CFunctions, IntegerPowers) {
  start(4, 2, 0);
  c_taylor& s = series({{{0, 0, 0, 0}, C{1, 1}}, {{1, 0, 0, 0}, C{2, 0}}, {{0, 1, 1, 0}, C{0, -1}}});
  c_taylor& x = series();
  c_taylor& y = series();
  c_taylor& zero = series();
  equal(x, pow(s, 0));
  expect_poly(x, {{{0, 0, 0, 0}, C{1, 0}}});
  equal(x, pow(zero, 0));
  expect_poly(x, {{{0, 0, 0, 0}, C{1, 0}}});
  equal(x, pow(s, 1));
  expect_poly(x, terms(s));
  equal(x, pow(s, 3));
  equal(y, (s * s) * s);
  expect_poly(x, terms(y));
  equal(x, pow(s, -2) * (s * s));
  expect_poly(x, {{{0, 0, 0, 0}, C{1, 0}}}, 1e-14);
  EXPECT_EQ(df::c_master, 0);
}

TEST_F(CFunctions, ReciprocalOfOnePlusX1AtOrderTwo) {
  start(2, 1, 0);
  c_taylor& x = series();
  equal(x, pow(c_dputint0r(1.0, 0) + c_dputint0r(1.0, 1), -1));
  expect_poly(x, {{{0, 0}, C{1, 0}}, {{1, 0}, C{-1, 0}}, {{2, 0}, C{1, 0}}});
}

// x1^-2 has no reciprocal: with check_da on the engine goes down; with it off
// the result is the zero series (not x1^2) and the engine stays up.
TEST_F(CFunctions, NegativePowerOfSeriesWithoutConstantTerm) {
  start(3, 1, 0);
  c_taylor& x1 = series({{{1, 0}, C{1, 0}}});
  for (const bool check : {true, false}) {
    SCOPED_TRACE(check);
    cdb::c_stable_da = true;
    pc::check_da = check;
    const c_taylor p = pow(x1, -2);
    EXPECT_EQ(cdb::c_stable_da, !check);
    if (check) {
      EXPECT_EQ((x1 + x1).i, 0);
    }
    cdb::c_stable_da = true;
    expect_poly(p, {});
    EXPECT_EQ(df::c_master, 0);
  }
}

TEST_F(CFunctions, UnstableEngineGivesNullHandlesAtTheSameLevel) {
  start(3, 1, 0);
  c_taylor& s = series({{{0, 0}, C{1, 0}}});
  cdb::c_stable_da = false;
  for (const c_taylor t : {exp(s), log(s), sin(s), cos(s), tan(s), sqrt(s), pow(s, 2), pow(s, -1)})
    EXPECT_EQ(t.i, 0);
  EXPECT_EQ(df::c_master, 0);
}

}  // namespace
