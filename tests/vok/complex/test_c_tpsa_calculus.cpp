// Derivatives, integrals, orders and Poisson brackets of complex series.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/complex/c_tpsa_parts.hpp"

namespace {

using namespace c_series_test;
using namespace vok::c_tpsa;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;

class CCalculus : public CSeries {};

// The antiderivative written term by term from its definition: each term
// c x^j becomes (c / (j_k + 1)) x^j x_k, summed.
cpoly integral_by_definition(const cpoly& f, int k, int no) {
  cpoly r;
  for (const auto& [e0, c] : f) {
    exps e = e0;
    int order = 1;
    for (const int v : e) order += v;
    if (order > no) continue;
    const C a = c / static_cast<double>(e[static_cast<std::size_t>(k - 1)] + 1);
    ++e[static_cast<std::size_t>(k - 1)];
    r[e] += a;
  }
  return r;
}

TEST_F(CCalculus, DerivativesByHand) {
  start(4, 2, 0);
  c_taylor& x = series();
  c_taylor& cube = series({{{3, 0, 0, 0}, C{1, 0}}});
  c_taylor& mixed = series({{{3, 0, 0, 0}, C{1, 0}}, {{0, 1, 0, 0}, C{1, 0}}});
  c_taylor& product = series({{{0, 1, 1, 0}, C{0, 2}}});
  c_taylor& constant = series({{{0, 0, 0, 0}, C{4, -1}}});
  c_taylor& top = series({{{2, 2, 0, 0}, C{1, 0}}});
  struct row {
    const char* name;
    std::function<c_taylor()> op;
    cpoly want;
  };
  const std::vector<row> rows = {
      {"d/dx1 x1^3", [&] { return getdiff(cube, 1); }, {{{2, 0, 0, 0}, C{3, 0}}}},
      {"d/dx3 2i x2 x3", [&] { return getdiff(product, 3); }, {{{0, 1, 0, 0}, C{0, 2}}}},
      {"d/dx1 constant", [&] { return getdiff(constant, 1); }, {}},
      {"datra x1^3 + x2", [&] { return getdatra(mixed, 1); }, {{{2, 0, 0, 0}, C{1, 0}}}},
      {"datra free of x4", [&] { return getdatra(mixed, 4); }, {}},
      {"integral of 1", [&] { return getintegrate(constant, 2); }, {{{0, 1, 0, 0}, C{4, -1}}}},
      {"integral of x2 x3 in x3", [&] { return getintegrate(product, 3); }, {{{0, 1, 2, 0}, C{0, 1}}}},
      {"integral of x1^3 in x2", [&] { return getintegrate(cube, 2); }, {{{3, 1, 0, 0}, C{1, 0}}}},
      {"integral of x1^2 x2^2", [&] { return getintegrate(top, 2); }, {}},  // order 5 > no
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    equal(x, r.op());
    expect_poly(x, r.want);
    EXPECT_EQ(df::c_master, 0);
  }
}

TEST_F(CCalculus, IntegralOfAComplexMultipleOfX1) {
  start(3, 2, 2);
  c_taylor& f = series({{{1, 0, 0, 0, 0, 0}, C{2, 4}}});
  c_taylor& x = series();
  equal(x, getintegrate(f, 1));
  expect_poly(x, {{{2, 0, 0, 0, 0, 0}, C{1, 2}}});
}

// d/dx_k of the antiderivative in x_k gives f back, less its top-order terms.
TEST_F(CCalculus, DerivativeUndoesTheIntegral) {
  start(3, 2, 1);
  const cpoly low = {{{0, 0, 0, 0, 0}, C{2, -1}}, {{1, 0, 0, 0, 1}, C{0.5, 3}}, {{0, 0, 2, 0, 0}, C{-4, 0}},
                     {{0, 1, 0, 1, 0}, C{0, 0.25}}};
  cpoly all = low;
  all[{1, 1, 0, 0, 1}] = C{7, 7};  // order 3 = no: its integral is cut
  c_taylor& f = series(all);
  c_taylor& x = series();
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    equal(x, getdiff(getintegrate(f, k), k));
    expect_poly(x, low, 1e-15);
  }
}

// Written straight into one series, the integral still equals the sum of its
// monomials, cut at the order and at the engine's threshold alike.
TEST_F(CCalculus, IntegralMatchesTheTermByTermSum) {
  start(4, 2, 1);
  // Every monomial of order <= 4 in 5 variables, coefficients spread over
  // several decades.
  cpoly all;
  int m = 0;
  for (int a = 0; a <= 4; ++a)
    for (int b = 0; a + b <= 4; ++b)
      for (int c = 0; a + b + c <= 4; ++c)
        for (int d = 0; a + b + c + d <= 4; ++d)
          for (int e = 0; a + b + c + d + e <= 4; ++e, ++m)
            all[{a, b, c, d, e}] = C{std::sin(1.0 + m), std::cos(3.0 * m)} * std::pow(0.7, m % 9);
  c_taylor& f = series(all);
  const cpoly fp = terms(f);
  ASSERT_GT(fp.size(), 20u);
  c_taylor& x = series();
  c_taylor& y = series();
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    equal(x, getintegrate(f, k));
    expect_poly(x, integral_by_definition(fp, k, no), 0.0);
    // The engine's own sum of products.
    dequaldacon(y, 0.0);
    for (const auto& [e, c] : fp) equal(y, y + dputint(c / static_cast<double>(e[k - 1] + 1), e) * c_dputint0(1.0, k));
    expect_poly(x, terms(y), 0.0);
  }
  // Coefficients falling under the threshold are dropped as the sum drops them.
  cdb::eps = 0.4;
  equal(x, getintegrate(f, 1));
  cpoly big;
  for (const auto& [e, c] : integral_by_definition(fp, 1, no))
    if (std::abs(c) >= 0.4) big[e] = c;
  expect_poly(x, big, 0.0);
}

TEST_F(CCalculus, VariableOutsideTheRangeGivesZero) {
  start(3, 2, 0);
  c_taylor& f = series({{{1, 1, 0, 0}, C{1, 1}}, {{0, 0, 0, 0}, C{2, 0}}});
  c_taylor& x = series({{{0, 0, 0, 0}, C{9, 0}}});
  for (const int k : {0, -1, 5, 101}) {
    SCOPED_TRACE(k);
    for (const c_taylor t : {getdiff(f, k), getdatra(f, k), getintegrate(f, k)}) {
      equal(x, t);
      expect_poly(x, {});
    }
    EXPECT_TRUE(cdb::c_stable_da);
  }
}

TEST_F(CCalculus, OrdersSplitAndCutTheSeries) {
  start(3, 1, 1);
  c_taylor& f = series({{{0, 0, 0}, C{1, 1}},
                        {{1, 0, 0}, C{2, 0}},
                        {{0, 1, 1}, C{0, 3}},
                        {{2, 0, 1}, C{4, 0}},
                        {{0, 0, 2}, C{-1, 0}}});
  c_taylor& x = series();
  c_taylor& sum = series();
  equal(x, getorder(f, 0));
  expect_poly(x, {{{0, 0, 0}, C{1, 1}}});
  for (const int n : {-1, 4}) {
    equal(x, getorder(f, n));
    expect_poly(x, {});
  }
  for (int n = 0; n <= 3; ++n) equal(sum, sum + getorder(f, n));
  expect_poly(sum, terms(f));
  for (const int n : {0, -2}) {
    equal(x, cutorder(f, n));
    expect_poly(x, {});
  }
  equal(x, cutorder(f, 1));
  expect_poly(x, {{{0, 0, 0}, C{1, 1}}});
  equal(x, cutorder(f, 4));
  expect_poly(x, terms(f));
  for (int n = 0; n <= 3; ++n) {
    SCOPED_TRACE(n);
    equal(x, cutorder(f, n) + getorder(f, n) - cutorder(f, n + 1));
    expect_poly(x, {});
  }
}

TEST_F(CCalculus, DeriveStepsTheExponent) {
  struct row {
    int before;
    double c;
    int after;
  };
  for (const row r : {row{3, 3.0, 2}, row{1, 1.0, 0}, row{0, 0.0, -1}}) {
    std::vector<int> j = {5, r.before, 7};
    double c = -9.0;
    derive(j, 2, c);
    EXPECT_EQ(c, r.c);
    EXPECT_EQ(j, (std::vector<int>{5, r.after, 7}));
  }
}

TEST_F(CCalculus, UnstableEngineGivesNullHandles) {
  start(3, 1, 0);
  c_taylor& f = series({{{1, 0}, C{1, 0}}});
  cdb::c_stable_da = false;
  for (const c_taylor t : {getdiff(f, 1), getdatra(f, 1), getintegrate(f, 1), getorder(f, 1), cutorder(f, 2),
                           pbbra(f, f), cpbbra(f, f)})
    EXPECT_EQ(t.i, 0);
  EXPECT_EQ(df::c_master, 0);
}

}  // namespace
