// The polymorphic real's series operators on a first-order engine write their
// scratch result straight from the engine's dense kernels; the series layer's
// own operators still go through the work vector. Both must give the same
// bits on random order-1 series, for every operator and operand order, and
// leave the scratch levels and the engine's vectors as they were.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

namespace pt = vok::polymorphic_taylor;
namespace tp = vok::tpsa;
namespace df = vok::definition;
namespace da = vok::dabnew;
using pt::real_8;

constexpr int nvar = 6;

int live_vectors() {
  int n = 0;
  da::count_da(n);
  return n;
}

// Coefficients 1 (constant) .. 7 (x6) of a series.
std::array<double, nvar + 1> coefficients(const tp::taylor& t) {
  std::array<double, nvar + 1> c{};
  for (int k = 0; k <= nvar; ++k) {
    std::array<int, nvar> j{};
    if (k > 0) j[static_cast<std::size_t>(k - 1)] = 1;
    da::dapek(t.i, j, c[static_cast<std::size_t>(k)]);
  }
  return c;
}

class FirstOrder : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    vok::tpsalie_analysis::init_map(1, 3, 0, 0, true);
    pt::set_in_polyp(true);
    ASSERT_EQ(pt::nv, nvar);
    base_ = live_vectors();
  }
  void TearDown() override {
    EXPECT_EQ(df::master, 0);
    int n = 0, ns = 0, ne = 0;
    tp::count_taylor(n, ns, ne);
    EXPECT_EQ(n - ns, base_) << "vectors leaked";
    vok::tpsalie_analysis::kill_wuq();
    df::master = 0;
    Store::TearDown();
  }
  // A series of its own with random coefficients (the constant nonzero).
  real_8 random_series(std::mt19937_64& g) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    tp::taylor t;
    tp::allocda(t);
    for (int k = 0; k <= nvar; ++k) {
      std::array<int, nvar> j{};
      if (k > 0) j[static_cast<std::size_t>(k - 1)] = 1;
      double c = u(g);
      if (k == 0) c += c < 0 ? -0.5 : 0.5;
      da::dapok(t.i, j, c);
    }
    real_8 x;
    pt::a_opt(x);
    pt::equaltaylor(x, t);
    tp::killda(t);
    return x;
  }
  int base_ = 0;
};

// The real_8 result kept in a series of its own (a scratch result lives until
// the next assignment).
std::array<double, nvar + 1> kept(const real_8& r) {
  EXPECT_EQ(r.kind, 2);
  return coefficients(r.t);
}

std::array<double, nvar + 1> kept(const tp::taylor& t) { return coefficients(t); }

TEST_F(FirstOrder, SeriesOperatorsGiveTheBitsOfTheSeriesLayer) {
  std::mt19937_64 g(57);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int trial = 0; trial < 20; ++trial) {
    real_8 a = random_series(g), b = random_series(g);
    const double x = u(g) + 0.25;
    real_8 xr;
    pt::a_opt(xr);
    pt::dequaldacon(xr, x);
    ASSERT_EQ(xr.kind, 1);
    const tp::taylor ta = a.t, tb = b.t;
    // Each pair: the operator of the polymorphic real, the series layer's.
    const auto same = [&](const real_8& got, const tp::taylor& want, const std::string& what) {
      EXPECT_EQ(kept(got), kept(want)) << what << " trial " << trial;
    };
    same(a + b, tp::add(ta, tb), "a + b");
    same(a - b, tp::subs(ta, tb), "a - b");
    same(a * b, tp::mul(ta, tb), "a * b");
    same(a / b, tp::div(ta, tb), "a / b");
    same(a * a, tp::mul(ta, ta), "a * a");
    same(a + x, tp::daddsc(ta, x), "a + x");
    same(a - x, tp::dsubsc(ta, x), "a - x");
    same(a * x, tp::dmulsc(ta, x), "a * x");
    same(a / x, tp::ddivsc(ta, x), "a / x");
    same(x + a, tp::dscadd(x, ta), "x + a");
    same(x - a, tp::dscsub(x, ta), "x - a");
    same(x * a, tp::dscmul(x, ta), "x * a");
    same(x / a, tp::dscdiv(x, ta), "x / a");
    // A real_8 real against a series takes the same routines.
    same(a + xr, tp::daddsc(ta, x), "a + real");
    same(xr - a, tp::dscsub(x, ta), "real - a");
    same(xr / a, tp::dscdiv(x, ta), "real / a");
    same(a / xr, tp::ddivsc(ta, x), "a / real");
    // A chain of temporaries in one statement.
    real_8 c;
    pt::a_opt(c);
    pt::equal(c, (a * b + x) / (b - a * x));
    tp::taylor want;
    tp::allocda(want);
    tp::equal(want, tp::div(tp::daddsc(tp::mul(ta, tb), x), tp::subs(tb, tp::dmulsc(ta, x))));
    EXPECT_EQ(kept(c), kept(want)) << "chain, trial " << trial;
    tp::killda(want);
    pt::k_opt(a, &b, &xr, &c);
  }
}

// Whatever kernel writes it, the dense product is the textbook one: checked
// against hand-formed coefficients.
TEST_F(FirstOrder, ProductAndQuotientHaveTheirFirstOrderCoefficients) {
  std::mt19937_64 g(3);
  real_8 a = random_series(g), b = random_series(g);
  const auto ca = kept(a), cb = kept(b);
  const auto p = kept(a * b);
  const auto q = kept(a / b);
  EXPECT_EQ(p[0], ca[0] * cb[0]);
  EXPECT_DOUBLE_EQ(q[0], ca[0] / cb[0]);
  for (std::size_t k = 1; k <= nvar; ++k) {
    EXPECT_NEAR(p[k], ca[0] * cb[k] + ca[k] * cb[0], 1e-14);
    EXPECT_NEAR(q[k], (ca[k] * cb[0] - ca[0] * cb[k]) / (cb[0] * cb[0]), 1e-13);
  }
  pt::k_opt(a, &b);
}

}  // namespace
