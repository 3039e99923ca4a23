#include <gtest/gtest.h>
#include <unistd.h>

#include <complex>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"

namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;

namespace {

using da_test::exps;
using da_test::poly;
using da_test::ux;

class DaDeriv : public da_test::Engine {
protected:
  void TearDown() override {
    pc::stable_da = true;
    da_test::Engine::TearDown();
  }
  int fresh() { return da_test::Engine::fresh("der       "); }
  // Stored terms in ascending monomial number, as every result must be.
  bool sorted(int h) const {
    const int p = da::idapo[ux(h)];
    for (int i = p + 1; i < p + da::idall[ux(h)]; ++i)
      if (da::ia1[ux(da::i_1[i - 1])] + da::ia2[ux(da::i_2[i - 1])] >=
          da::ia1[ux(da::i_1[i])] + da::ia2[ux(da::i_2[i])])
        return false;
    return true;
  }
  int handles() const {
    int n = 0;
    db::count_da(n);
    return n;
  }
};

// The derivative formed term by term in the test.
poly derivative(const poly& p, int v, bool multiply) {
  poly r;
  for (const auto& [e, c] : p) {
    const int k = e[ux(v - 1)];
    if (k == 0) continue;
    exps lowered = e;
    --lowered[ux(v - 1)];
    r[lowered] = multiply ? k * c : c;
  }
  return r;
}

TEST_F(DaDeriv, EveryMonomialAtOrderSixInTwoVariables) {
  init(6, 2);
  const int a = fresh();
  const int c = fresh();
  for (int i = 0; i <= 6; ++i) {
    for (int j = 0; i + j <= 6; ++j) {
      const double coef = 1.25 + i - 0.5 * j;
      write(a, poly{{{i, j}, coef}});
      db::dader(1, a, c);
      EXPECT_EQ(read(c), i == 0 ? poly{} : (poly{{{i - 1, j}, i * coef}})) << i << " " << j;
      db::dader(2, a, c);
      EXPECT_EQ(read(c), j == 0 ? poly{} : (poly{{{i, j - 1}, j * coef}})) << i << " " << j;
    }
  }
}

TEST_F(DaDeriv, RandomSeriesInEveryVariableAndInPlace) {
  init(4, 5);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> val(-2.0, 2.0);
  std::uniform_int_distribution<int> var(0, 4);
  std::uniform_int_distribution<int> ord(0, 4);
  poly p;
  for (int k = 0; k < 60; ++k) {
    exps e(5, 0);
    for (int o = ord(gen); o > 0; --o) ++e[ux(var(gen))];
    p[e] = val(gen);
  }
  const int a = fresh();
  const int c = fresh();
  const int before = handles();
  for (int v = 1; v <= 5; ++v) {
    SCOPED_TRACE(v);
    for (bool multiply : {true, false}) {
      write(a, p);
      if (multiply)
        db::dader(v, a, c);
      else
        db::datra(v, a, c);
      EXPECT_EQ(read(c), derivative(p, v, multiply));
      EXPECT_TRUE(sorted(c));
      // The same vector as input and output gives the same result.
      if (multiply)
        db::dader(v, a, a);
      else
        db::datra(v, a, a);
      EXPECT_EQ(read(a), derivative(p, v, multiply));
    }
  }
  EXPECT_EQ(handles(), before);
}

TEST_F(DaDeriv, PseudoDerivativeAndEdgeCases) {
  init(3, 2);
  const int a = fresh();
  const int c = fresh();
  write(a, poly{{{2, 1}, 4.0}});
  db::dader(1, a, c);
  EXPECT_EQ(read(c), (poly{{{1, 1}, 8.0}}));
  db::datra(1, a, c);
  EXPECT_EQ(read(c), (poly{{{1, 1}, 4.0}}));
  write(a, poly{{{3, 0}, 5.0}, {{0, 2}, 1.0}});
  db::datra(1, a, c);
  EXPECT_EQ(read(c), (poly{{{2, 0}, 5.0}}));
  write(a, poly{{{0, 0}, 3.0}, {{1, 0}, 1.0}});
  db::dader(2, a, c);
  EXPECT_TRUE(read(c).empty());
  // No cut in the derivative: a term far below eps stays.
  write(a, poly{{{2, 0}, 1e-30}});
  double e = 1e-20;
  db::daeps(e);
  db::dader(1, a, c);
  EXPECT_EQ(read(c), (poly{{{1, 0}, 2e-30}}));
}

TEST_F(DaDeriv, FirstOrderEngine) {
  init(1, 2);
  const int a = fresh();
  const int c = fresh();
  write(a, poly{{{0, 0}, 1.0}, {{1, 0}, 2.0}, {{0, 1}, 5.0}});
  db::dader(2, a, c);
  EXPECT_EQ(read(c), (poly{{{0, 0}, 5.0}}));
  db::datra(2, a, c);
  EXPECT_EQ(read(c), (poly{{{0, 0}, 5.0}}));
  db::dader(1, a, a);
  EXPECT_EQ(read(a), (poly{{{0, 0}, 2.0}}));
}

double only_x1(std::span<const int> e) {
  for (std::size_t i = 0; i < e.size(); ++i)
    if (e[i] != (i == 0 ? 1 : 0)) return 0.0;
  return 1.0;
}
double order_weight(std::span<const int> e) {
  int o = 0;
  for (int k : e) o += k;
  return 0.5 * o;
}
double one(std::span<const int>) { return 1.0; }
std::complex<double> two_three(std::span<const int>) { return {2.0, 3.0}; }
std::complex<double> two(std::span<const int>) { return {2.0, 0.0}; }
double one_plus_x1(std::span<const int> e) { return 1.0 + e[0]; }

TEST_F(DaDeriv, CoefficientFunctions) {
  init(3, 2);
  const int a = fresh();
  const int c = fresh();
  const poly p = {{{0, 0}, 1.0}, {{1, 0}, -2.0}, {{0, 1}, 3.0}, {{2, 1}, 0.75}};
  write(a, p);
  db::dacfu(a, only_x1, c);
  EXPECT_EQ(read(c), (poly{{{1, 0}, -2.0}}));
  db::dacfu(a, [](std::span<const int>) { return 0.0; }, c);
  EXPECT_TRUE(read(c).empty());
  poly weighted;
  for (const auto& [e, v] : p)
    if (e[0] + e[1] > 0) weighted[e] = v * 0.5 * (e[0] + e[1]);
  db::dacfu(a, order_weight, c);
  EXPECT_EQ(read(c), weighted);
  EXPECT_TRUE(sorted(c));
  poly doubled, tripled;
  for (const auto& [e, v] : p) doubled[e] = 2 * v, tripled[e] = 3 * v;
  db::dacfur(a, two_three, c);
  EXPECT_EQ(read(c), doubled);
  db::dacfui(a, two_three, c);
  EXPECT_EQ(read(c), tripled);
  db::dacfui(a, two, c);
  EXPECT_TRUE(read(c).empty());
  const int before = handles();
  db::dacfu(a, order_weight, a);
  EXPECT_EQ(read(a), weighted);
  EXPECT_EQ(handles(), before);
  // The cut applies to the coefficient and to the product.
  write(a, poly{{{1, 0}, 1e-30}, {{0, 1}, 1.0}});
  double e = 1e-20;
  db::daeps(e);
  db::dacfu(a, one, c);
  EXPECT_EQ(read(c), (poly{{{0, 1}, 1.0}}));
  db::dacfu(a, [](std::span<const int>) { return 1e-25; }, c);
  EXPECT_TRUE(read(c).empty());
}

TEST_F(DaDeriv, CoefficientFunctionInFirstOrderEngine) {
  init(1, 2);
  const int a = fresh();
  const int c = fresh();
  write(a, poly{{{0, 0}, 1.0}, {{1, 0}, 2.0}, {{0, 1}, 5.0}});
  db::dacfu(a, one_plus_x1, c);
  EXPECT_EQ(read(c), (poly{{{0, 0}, 1.0}, {{1, 0}, 4.0}, {{0, 1}, 5.0}}));
}

TEST_F(DaDeriv, ShiftMovesVariablesDown) {
  init(4, 4);
  const int a = fresh();
  const int c = fresh();
  write(a, poly{{{0, 0, 0, 0}, 1.0}, {{0, 1, 0, 0}, 2.0}, {{0, 2, 0, 1}, -3.0}});
  db::dashift(a, c, 1);
  EXPECT_EQ(read(c), (poly{{{0, 0, 0, 0}, 1.0}, {{1, 0, 0, 0}, 2.0}, {{2, 0, 1, 0}, -3.0}}));
  EXPECT_TRUE(sorted(c));
  write(a, poly{{{0, 0, 1, 0}, 2.0}, {{0, 0, 1, 2}, 0.5}, {{0, 0, 0, 4}, 7.0}});
  db::dashift(a, a, 2);
  EXPECT_EQ(read(a), (poly{{{1, 0, 0, 0}, 2.0}, {{1, 2, 0, 0}, 0.5}, {{0, 4, 0, 0}, 7.0}}));
  // A shift by 0 copies, without terms at eps or above the cut order.
  write(a, poly{{{1, 0, 0, 0}, 1.0}, {{0, 1, 0, 0}, 1e-38}, {{1, 1, 1, 0}, 4.0}});
  db::danot(2);
  db::dashift(a, c, 0);
  db::danot(4);
  EXPECT_EQ(read(c), (poly{{{1, 0, 0, 0}, 1.0}}));
}

TEST_F(DaDeriv, ShiftInFirstOrderEngine) {
  init(1, 3);
  const int a = fresh();
  const int c = fresh();
  write(a, poly{{{0, 0, 0}, 1.5}, {{0, 0, 1}, 2.0}});
  db::dashift(a, c, 2);
  EXPECT_EQ(read(c), (poly{{{0, 0, 0}, 1.5}, {{1, 0, 0}, 2.0}}));
}

void shift_drops_a_variable() {
  dup2(2, 1);
  db::daini(3, 2, 0);
  int a = 0;
  db::daall0(a);
  db::dapok(a, std::vector<int>{1, 1}, 1.0);
  db::dashift(a, a, 1);
}

using DaDerivDeath = DaDeriv;

TEST_F(DaDerivDeath, ShiftOfAVariableInUseStops) {
  EXPECT_EXIT(shift_drops_a_variable(), da_test::failed, "trouble in dashift.*STOP 888");
}

TEST_F(DaDeriv, FailuresAndClearedFlagLeaveTheOutputAlone) {
  init(3, 2);
  const int a = fresh();
  const int c = fresh();
  write(a, poly{{{1, 1}, 2.0}});
  write(c, poly{{{0, 0}, 9.0}});
  const poly kept = read(c);
  const int before = handles();
  pc::stable_da = false;
  db::dader(1, a, c);
  db::datra(1, a, c);
  db::dacfu(a, one, c);
  db::dacfur(a, two, c);
  db::dashift(a, c, 0);
  db::dader(1, a, a);
  EXPECT_EQ(read(c), kept);
  EXPECT_EQ(read(a), (poly{{{1, 1}, 2.0}}));
  EXPECT_EQ(handles(), before);

  // A bad handle to the shift only composes its text.
  pc::stable_da = true;
  testing::internal::CaptureStdout();
  db::dashift(77, c, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(db::line.substr(0, 30), "ERROR IN dashift, INA       77");
  EXPECT_FALSE(pc::stable_da);
  // A variable the engine does not have is refused.
  for (int idif : {0, 3}) {
    pc::stable_da = true;
    db::dader(idif, a, c);
    EXPECT_FALSE(pc::stable_da) << idif;
    pc::stable_da = true;
    db::datra(idif, a, c);
    EXPECT_FALSE(pc::stable_da) << idif;
    EXPECT_EQ(read(c), kept);
  }
  pc::stable_da = true;
  db::dashift(a, c, 101);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_EQ(read(c), kept);
  EXPECT_EQ(handles(), before);
}

}  // namespace
