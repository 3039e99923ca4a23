// Constants, measures and elementary functions of taylor.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace da = vok::dabnew;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
using da_test::poly;
using namespace vok::tpsa;

constexpr int order = 5;
constexpr int nvar = 2;

int live_vectors() {
  int n = 0;
  da::count_da(n);
  return n;
}

int scratch_nodes() {
  int n = 0, ns = 0, ne = 0;
  count_taylor(n, ns, ne);
  return ns;
}

// Stored terms of t, exponents of z1, z2.
poly terms(const taylor& t) {
  poly p;
  int n = 0;
  double c = 0;
  da::dacycle(t.i, 0, c, n);
  std::vector<int> e(100);
  for (int k = 1; k <= n; ++k) {
    da::dacycle(t.i, k, c, n, e);
    p[{e[0], e[1]}] = c;
  }
  return p;
}

void expect_series(const taylor& t, const poly& want, double tol) {
  poly got = terms(t);
  for (const auto& [e, c] : want) {
    EXPECT_NEAR(got[e], c, tol) << "z1^" << e[0] << " z2^" << e[1];
    got.erase(e);
  }
  for (const auto& [e, c] : got) EXPECT_NEAR(c, 0.0, tol) << "extra z1^" << e[0] << " z2^" << e[1];
}

class TaylorFunctions : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_warning_ = real_warning;
    real_warning = false;
    vok::lielib_kolp_vimo::lieinit(order, nvar, 0, 0);
    set_in_tpsa(order, 0, 0, nvar, 0, nvar, 0);
    df::master = 0;
    assign();
    base_ = live_vectors();
    allocda(r);
    allocda(a);
    make(a, {{{0, 0}, 0.3}, {{1, 0}, 0.7}, {{0, 1}, -0.2}, {{1, 1}, 0.1}, {{2, 0}, 0.05}});
  }
  void TearDown() override {
    killda(r);
    killda(a);
    EXPECT_EQ(live_vectors() - scratch_nodes(), base_) << "vectors leaked";
    deassign();
    real_warning = saved_warning_;
    df::master = 0;
    Store::TearDown();
  }
  static void make(taylor& t, const poly& p) {
    da::dacon(t.i, 0.0);
    for (const auto& [e, c] : p) {
      std::vector<int> j = e;
      j.resize(100, 0);
      da::dapok(t.i, j, c);
    }
  }
  // c + z1, held in a fresh vector the test releases.
  taylor shifted(double c) {
    taylor t;
    allocda(t);
    da::davar(t.i, c, 1);
    return t;
  }
  taylor r, a;

private:
  int base_ = 0;
  bool saved_warning_ = true;
};

// f(c + z1) to order 5 from the k-th derivatives of f at c.
TEST_F(TaylorFunctions, MatchClosedFormSeries) {
  using std::numbers::pi;
  struct fn_case {
    const char* name;
    taylor (*f)(taylor);
    double at;
    std::function<double(int, double)> coef;  // k, c -> f^(k)(c)/k!
  };
  auto fact = [](int k) { return std::tgamma(k + 1.0); };
  auto binom_half = [](int k) {  // C(1/2, k)
    double b = 1;
    for (int j = 0; j < k; ++j) b *= (0.5 - j) / (j + 1);
    return b;
  };
  const std::vector<fn_case> cases = {
      {"exp", dexpt, 0.5, [&](int k, double c) { return std::exp(c) / fact(k); }},
      {"log", dlogt, 2.0,
       [](int k, double c) { return k == 0 ? std::log(c) : std::pow(-1.0, k + 1) / (k * std::pow(c, k)); }},
      {"sqrt", dsqrtt, 4.0, [&](int k, double c) { return std::sqrt(c) * binom_half(k) / std::pow(c, k); }},
      {"sin", dsint, 0.3, [&](int k, double c) { return std::sin(c + k * pi / 2) / fact(k); }},
      {"cos", dcost, 0.3, [&](int k, double c) { return std::cos(c + k * pi / 2) / fact(k); }},
      {"sinh", dsinht, 0.2, [&](int k, double c) { return (k % 2 ? std::cosh(c) : std::sinh(c)) / fact(k); }},
      {"cosh", dcosht, 0.2, [&](int k, double c) { return (k % 2 ? std::sinh(c) : std::cosh(c)) / fact(k); }},
      {"tan", dtant, 0.0, [](int k, double) { return std::vector<double>{0, 1, 0, 1.0 / 3, 0, 2.0 / 15}[k]; }},
      {"tanh", dtanht, 0.0, [](int k, double) { return std::vector<double>{0, 1, 0, -1.0 / 3, 0, 2.0 / 15}[k]; }},
      {"atanh", datanht, 0.0, [](int k, double) { return k % 2 ? 1.0 / k : 0.0; }},
  };
  for (const fn_case& c : cases) {
    SCOPED_TRACE(c.name);
    taylor x = shifted(c.at);
    equal(r, c.f(x));
    poly want;
    for (int k = 0; k <= order; ++k) want[{k, 0}] = c.coef(k, c.at);
    expect_series(r, want, 1e-14);
    EXPECT_EQ(df::master, 0);
    killda(x);
  }
}

TEST_F(TaylorFunctions, IdentitiesHoldOnAMultivariateSeries) {
  const poly one = {{{0, 0}, 1.0}};
  const poly a_terms = terms(a);
  equal(r, dexpt(dlogt(a)));
  expect_series(r, a_terms, 1e-13);
  equal(r, dsint(a) * dsint(a) + dcost(a) * dcost(a));
  expect_series(r, one, 1e-14);
  equal(r, dcosht(a) * dcosht(a) - dsinht(a) * dsinht(a));
  expect_series(r, one, 1e-14);
  equal(r, datanht(dtanht(a)));
  expect_series(r, a_terms, 1e-13);
  equal(r, dsqrtt(a) * dsqrtt(a));
  expect_series(r, a_terms, 1e-13);
  equal(r, dtant(a) - dsint(a) / dcost(a));
  expect_series(r, {}, 1e-13);
  equal(r, dtanht(a) - dsinht(a) / dcosht(a));
  expect_series(r, {}, 1e-13);
}

TEST_F(TaylorFunctions, CompositeFunctionsWorkOneLevelDeeperAndReset) {
  equal(r, dtanht(a) + datanht(a));
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(df::iass0user[1], 0);
  EXPECT_EQ(df::iass0user[2], 0);  // reset by their own closing assignment
  EXPECT_GE(scratchda[2].n, 3);
  const int n0 = live_vectors();
  for (int k = 0; k < 3; ++k) equal(r, dtanht(a) + datanht(a));
  EXPECT_EQ(live_vectors(), n0);
}

TEST_F(TaylorFunctions, EdgeCases) {
  taylor zero;
  allocda(zero);
  equal(r, dtant(zero));
  expect_series(r, {}, 0.0);
  killda(zero);

  taylor x = shifted(0.5);
  equal(r, datanht(x));
  const poly got = terms(r);
  EXPECT_NEAR(got.at({0, 0}), 0.5 * std::log(3.0), 1e-15);
  EXPECT_NEAR(got.at({1, 0}), 1.0 / (1.0 - 0.25), 1e-15);
  killda(x);

  double d = -1;
  make(r, {{{1, 0}, 1.0}});
  dequal(d, r);
  EXPECT_EQ(d, 0.0);
  make(r, {{{0, 0}, 3.0}, {{1, 0}, 1.0}});
  dequal(d, r);
  EXPECT_EQ(d, 3.0);

  make(r, {{{0, 0}, -2.0}, {{1, 0}, 1.0}});
  EXPECT_EQ(daabsequal(r), 2.0);
  make(r, {{{0, 0}, -2.0}, {{0, 1}, 3.0}});
  EXPECT_EQ(full_abst(r), 5.0);

  make(r, {{{0, 0}, 0.1}});
  float f = 0;
  requal(f, r);
  EXPECT_EQ(f, 0.1f);

  dequaldacon(r, -4.25);
  expect_series(r, {{{0, 0}, -4.25}}, 0.0);
  equaldacon(r, 0.1f);
  expect_series(r, {{{0, 0}, static_cast<double>(0.1f)}}, 0.0);
  iequaldacon(r, 7);
  expect_series(r, {{{0, 0}, 7.0}}, 0.0);
}

TEST_F(TaylorFunctions, SinglePrecisionFormsAskOnce) {
  real_warning = true;
  da_test::feed_stdin("1\n");
  testing::internal::CaptureStdout();
  float f = 0;
  equaldacon(r, 2.5f);
  requal(f, r);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(da_test::lines_of(out).size(), 3u);
  EXPECT_NE(out.find("write 1 to continue or -1 for a crash"), std::string::npos);
  EXPECT_EQ(f, 2.5f);
}

// The integer and single-precision forms report their own tag, then the
// real-constant assignment reports its tag too.
TEST_F(TaylorFunctions, ZeroTargetIsReported) {
  struct row {
    void (*assign)(taylor&);
    const char* tag;
  };
  const row rows[] = {{[](taylor& t) { equaldacon(t, 1.0f); }, " EQUALDACON 1"},
                      {[](taylor& t) { iequaldacon(t, 1); }, " IEQUALDACON 1"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.tag);
    taylor none;
    da_test::feed_zeros();  // the engine then refuses handle 0 with a pause
    testing::internal::CaptureStdout();
    r.assign(none);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    pc::stable_da = true;
    const auto lines = da_test::lines_of(out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], " ERROR IN :");
    EXPECT_EQ(lines[1], r.tag);
    EXPECT_EQ(lines[2], " ERROR IN :");
    EXPECT_EQ(lines[3], " DEQUALDACON 1");
  }
}

TEST_F(TaylorFunctions, NothingHappensWhileUnstable) {
  make(r, {{{0, 0}, 3.0}, {{1, 0}, -1.0}});
  const int n0 = live_vectors();
  pc::stable_da = false;
  for (auto f : {dexpt, dlogt, dsqrtt, dsint, dcost, dsinht, dcosht, dtant, dtanht, datanht})
    EXPECT_EQ(f(a).i, 0);
  double d = -1;
  dequal(d, r);
  EXPECT_EQ(d, -1.0);
  dequaldacon(r, 9.0);
  EXPECT_EQ(daabsequal(r), 0.0);
  EXPECT_EQ(full_abst(r), 0.0);
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(df::iass0user[1], 0);
  EXPECT_EQ(live_vectors(), n0);
  pc::stable_da = true;
  expect_series(r, {{{0, 0}, 3.0}, {{1, 0}, -1.0}}, 0.0);
}

TEST_F(TaylorFunctions, DomainErrorsClearTheFlag) {
  taylor x = shifted(-1.0);
  for (auto f : {dlogt, dsqrtt}) {
    const taylor t = f(x);
    EXPECT_NE(t.i, 0);
    EXPECT_FALSE(pc::stable_da);
    EXPECT_EQ(df::master, 0);
    pc::stable_da = true;
    equal(r, t);  // resets the level's count
  }
  taylor one = shifted(1.0);
  (void)datanht(one);  // 1 - x has no constant part
  EXPECT_FALSE(pc::stable_da);
  EXPECT_EQ(df::master, 0);
  pc::stable_da = true;
  df::iass0user.fill(0);
  killda(x);
  killda(one);
}

}  // namespace
