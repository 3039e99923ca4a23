#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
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
using da_test::ux;

// The draws of the random fill, formed here from its definition.
std::vector<double> draws(int n) {
  std::vector<double> r;
  double x = 0.0;
  for (int i = 0; i < n; ++i) {
    x += 10.0;
    const double s = 10.0 * std::abs(std::sin(x));
    r.push_back(s - std::floor(s));
  }
  return r;
}

class DaAccess : public da_test::Store {
protected:
  void TearDown() override {
    pc::stable_da = true;
    da_test::Store::TearDown();
  }
  int init(int no, int nv) {
    db::daini(no, nv, 0);
    int h = 0;
    db::daall1(h, "acc       ", no, nv);
    return h;
  }
  int slot(int h, int i) const { return da::idapo[ux(h)] + i; }
};

TEST_F(DaAccess, CycleWalksTheTermsInMonomialOrder) {
  const int a = init(3, 2);
  // Written out of order; numbered by the power of x2 first, then of x1.
  db::dapok(a, exps{1, 1}, 5.0);
  db::dapok(a, exps{0, 1}, 4.0);
  db::dapok(a, exps{2, 0}, 3.0);
  db::dapok(a, exps{0, 0}, 1.0);
  db::dapok(a, exps{1, 0}, 2.0);
  double value = -1.0;
  int count = -1;
  db::dacycle(a, 999, value, count);  // without exponents k is not looked at
  EXPECT_EQ(count, 5);
  EXPECT_EQ(value, -1.0);
  const std::vector<std::pair<exps, double>> expected = {
      {{0, 0}, 1.0}, {{1, 0}, 2.0}, {{2, 0}, 3.0}, {{0, 1}, 4.0}, {{1, 1}, 5.0}};
  for (int k = 1; k <= count; ++k) {
    std::vector<int> e(5, 7);  // longer than nv: the rest is zeroed
    db::dacycle(a, k, value, count, e);
    const auto& [ex, c] = expected[ux(k - 1)];
    EXPECT_EQ(value, c) << k;
    EXPECT_EQ(e, (exps{ex[0], ex[1], 0, 0, 0})) << k;
  }
}

TEST_F(DaAccess, EverySingleCoefficientComesBackThroughTheCycle) {
  const int a = init(3, 3);
  for (int i = 0; i <= 3; ++i)
    for (int j = 0; i + j <= 3; ++j)
      for (int k = 0; i + j + k <= 3; ++k) {
        const exps e = {i, j, k};
        const double c = 1.0 + i + 10.0 * j + 100.0 * k;
        db::dacon(a, 0.0);
        db::dapok(a, e, c);
        double value = 0;
        int count = 0;
        std::vector<int> got(3, -1);
        db::dacycle(a, 1, value, count, got);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(got, e);
        EXPECT_EQ(value, c);
      }
}

TEST_F(DaAccess, CycleInFirstOrderEngine) {
  const int a = init(1, 3);
  db::dapok(a, exps{0, 1, 0}, 6.0);
  double value = 0;
  int count = 0;
  std::vector<int> e(3, 9);
  db::dacycle(a, 3, value, count, e);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(value, 6.0);
  EXPECT_EQ(e, (exps{0, 1, 0}));
  db::dacycle(a, 1, value, count, e);
  EXPECT_EQ(e, (exps{0, 0, 0}));
}

void cycle_beyond_count() {
  dup2(2, 1);
  db::daini(2, 2, 0);
  int h = 0;
  db::daall0(h);
  db::dapok(h, std::vector<int>{1, 0}, 1.0);
  double v = 0;
  int n = 0;
  std::vector<int> e(2);
  db::dacycle(h, 2, v, n, e);
}

void cycle_bad_handle() {
  da_test::feed_zeros();
  dup2(2, 1);
  db::daini(2, 2, 0);
  double v = 0;
  int n = 0;
  db::dacycle(500, 1, v, n);
}

void clean_bad_handle() {
  da_test::feed_zeros();
  dup2(2, 1);
  db::daini(2, 2, 0);
  db::daclean(0, 1.0);
}

using DaAccessDeath = DaAccess;

TEST_F(DaAccessDeath, CycleAndCleanStopOnBadArguments) {
  EXPECT_EXIT(cycle_beyond_count(), da_test::failed, "2 +1.*error in dacycle.*STOP 101");
  EXPECT_EXIT(cycle_bad_handle(), da_test::failed, "ERROR IN dacycle, INA =      500");
  EXPECT_EXIT(clean_bad_handle(), da_test::failed, "ERROR IN dacycle, INA =        0");
}

TEST_F(DaAccess, CleanZeroesSmallCoefficientsButKeepsTheTerms) {
  const int a = init(2, 2);
  db::dapok(a, exps{0, 0}, 1.0);
  db::dapok(a, exps{1, 0}, 1e-12);
  db::dapok(a, exps{0, 1}, -3e-11);
  db::dapok(a, exps{1, 1}, 1e-10);  // equal to the bound: stays
  db::daclean(a, 1e-10);
  EXPECT_EQ(da::idall[ux(a)], 4);
  EXPECT_EQ(da::cc[slot(a, 0)], 1.0);
  EXPECT_EQ(da::cc[slot(a, 1)], 0.0);
  EXPECT_EQ(da::cc[slot(a, 2)], 0.0);
  EXPECT_EQ(da::cc[slot(a, 3)], 1e-10);
}

TEST_F(DaAccess, RandomFillOfDenseVector) {
  const std::vector<double> r = draws(3);
  struct fill_case {
    double cm;
    std::vector<double> expected;
  };
  const std::vector<fill_case> cases = {
      {1.0, {r[0], r[1], r[2]}},
      {0.5, {r[0] <= 0.5 ? r[0] : 0.0, r[1] <= 0.5 ? r[1] : 0.0, r[2] <= 0.5 ? r[2] : 0.0}},
      // Integers 1..10 of the draws, kept when at most 5.
      {-0.5,
       {std::trunc(10 * r[0] + 1) <= 5 ? std::trunc(10 * r[0] + 1) : 0.0,
        std::trunc(10 * r[1] + 1) <= 5 ? std::trunc(10 * r[1] + 1) : 0.0,
        std::trunc(10 * r[2] + 1) <= 5 ? std::trunc(10 * r[2] + 1) : 0.0}},
      {0.0, {8.0, 9.0, 10.0}},
  };
  // The draws themselves: frac(10 |sin 10k|).
  EXPECT_NEAR(r[0], 0.440211108893698, 1e-14);
  EXPECT_GT(r[2], 0.5);
  const int a = init(1, 2);
  for (const fill_case& c : cases) {
    SCOPED_TRACE(c.cm);
    for (int i = 0; i < 3; ++i) da::cc[slot(a, i)] = 8.0 + i;
    double x = 0.0;
    db::daran(a, c.cm, x);
    EXPECT_EQ(x, c.cm == 0.0 ? 0.0 : 30.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(da::cc[slot(a, i)], c.expected[ux(i)]) << i;
    EXPECT_EQ(da::idall[ux(a)], 3);
  }
}

TEST_F(DaAccess, RandomFillGivesMonomialNumberIItsDrawI) {
  const int a = init(2, 2);
  const std::vector<double> r = draws(6);
  double x = 0.0;
  db::daran(a, 1.0, x);
  EXPECT_TRUE(pc::stable_da);
  // Monomials by number: 1, x1, x1^2, x2, x1 x2, x2^2.
  const std::vector<exps> by_number = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}};
  for (std::size_t i = 0; i < 6; ++i) {
    double c = -1;
    db::dapek(a, by_number[i], c);
    EXPECT_EQ(c, r[i]) << i;
  }
  EXPECT_EQ(da::idall[ux(a)], 6);
}

TEST_F(DaAccess, RandomFillWithoutDensityFailsForEveryMonomial) {
  const int a = init(2, 2);
  db::dapok(a, exps{1, 0}, 2.0);
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  double x = 5.0;
  db::daran(a, 0.0, x);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pc::stable_da);
  std::size_t n = 0;
  for (std::size_t p = out.find("ERROR IN ROUTINE DARAN"); p != std::string::npos;
       p = out.find("ERROR IN ROUTINE DARAN", p + 1))
    ++n;
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(x, 5.0);
  // The packing still runs on the cleared work vector.
  EXPECT_EQ(da::idall[ux(a)], 0);
}

TEST_F(DaAccess, RandomFillLeavesEverythingWhileUnstable) {
  const int a = init(2, 2);
  db::dapok(a, exps{1, 0}, 2.0);
  pc::stable_da = false;
  double x = 0.0;
  db::daran(a, 1.0, x);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(da::idall[ux(a)], 1);
  EXPECT_EQ(da::cc[slot(a, 0)], 2.0);
}

}  // namespace
