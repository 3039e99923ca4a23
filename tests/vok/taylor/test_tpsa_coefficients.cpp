// Coefficient access, monomials, truncation, derivatives, brackets and the
// parameter extractions of taylor.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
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

class TaylorCoefficients : public da_test::Store {
protected:
  // Order, variables, canonical pairs.
  void start(int order, int nvar, int pairs) {
    nv_ = nvar;
    vok::lielib_kolp_vimo::lieinit(order, nvar, 0, 0);
    set_in_tpsa(order, pairs, 2 * pairs, nvar - 2 * pairs, 0, nvar, 0);
    df::master = 0;
    assign();
    base_ = live_vectors();
    allocda(f);
    allocda(r);
    started_ = true;
  }
  void SetUp() override {
    Store::SetUp();
    saved_warning_ = real_warning;
    real_warning = false;
  }
  void TearDown() override {
    if (started_) {
      killda(f);
      killda(r);
      EXPECT_EQ(live_vectors() - scratch_nodes(), base_) << "vectors leaked";
      deassign();
    }
    real_warning = saved_warning_;
    df::master = 0;
    Store::TearDown();
  }
  void make(taylor& t, const poly& p) const {
    da::dacon(t.i, 0.0);
    for (const auto& [e, c] : p) {
      std::vector<int> j = e;
      j.resize(100, 0);
      da::dapok(t.i, j, c);
    }
  }
  // Stored terms, exponents of variables 1..nv.
  poly terms(const taylor& t) const {
    poly p;
    int n = 0;
    double c = 0;
    da::dacycle(t.i, 0, c, n);
    std::vector<int> e(100);
    for (int k = 1; k <= n; ++k) {
      da::dacycle(t.i, k, c, n, e);
      p[std::vector<int>(e.begin(), e.begin() + nv_)] = c;
    }
    return p;
  }
  // The series assigned out of its temporary.
  poly value(taylor t) {
    equal(r, t);
    return terms(r);
  }
  taylor f, r;
  int nv_ = 0;

private:
  int base_ = 0;
  bool saved_warning_ = true;
  bool started_ = false;
};

TEST(TaylorCharint, DecodesItsTable) {
  const std::vector<std::pair<char, int>> cases = {
      {'0', 0}, {'7', 7}, {'9', 9}, {'a', 1}, {'c', 3}, {'i', 9}, {'C', 3}, {'I', 9},
      {' ', 0}, {'o', 0}, {'O', 0}, {'j', -1}, {'J', -1}, {'-', -1}, {'\xff', -1}, {'\0', -1}};
  for (const auto& [c, e] : cases) {
    int got = 99;
    charint(c, got);
    EXPECT_EQ(got, e) << "character code " << static_cast<int>(c);
  }
}

TEST_F(TaylorCoefficients, ReadsCoefficientsByStringAndArray) {
  start(4, 4, 2);
  make(f, {{{0, 0, 0, 0}, 5.0}, {{1, 0, 0, 0}, 1.0}, {{1, 1, 0, 0}, 2.0}, {{0, 0, 2, 1}, -3.0}});
  const std::vector<std::pair<std::string, double>> strings = {
      {"0", 5.0},    {"1", 1.0},    {"10", 1.0},     {"1 0", 1.0},    {"11", 2.0},       {"aa", 2.0},
      {"AA", 2.0},   {"1 1", 2.0},  {"0021", -3.0},  {"oobA", -3.0},  {"1000000", 1.0},  {"00001", 0.0},
      {"2", 0.0},    {"", 5.0},     {"1j", 0.0},     {"j", 0.0},      {"1-", 0.0},       {"\xff", 0.0},
      {std::string(150, '0'), 5.0},  {std::string(120, '0') + "1", 0.0}};
  for (const auto& [s, c] : strings) EXPECT_EQ(getchar(f, s), c) << '"' << s << '"';
  EXPECT_EQ(nd2par, 100);  // the length of the last string, at most 100

  const std::vector<std::pair<std::vector<int>, double>> arrays = {
      {{1, 1}, 2.0}, {{1}, 1.0}, {{}, 5.0}, {{0, 0, 2, 1}, -3.0}, {{0, 0, 0, 0, 1}, 0.0},
      {std::vector<int>(120, 0), 5.0}, {{-1, 1}, 0.0}};
  for (const auto& [p, c] : arrays) EXPECT_EQ(getint(f, p), c);
}

TEST_F(TaylorCoefficients, OrdersAndTruncation) {
  start(4, 2, 1);
  const poly o0 = {{{0, 0}, 1.0}};
  const poly o1 = {{{1, 0}, 2.0}};
  const poly o2 = {{{1, 1}, 3.0}};
  const poly o3 = {{{2, 1}, 4.0}};
  const poly o4 = {{{4, 0}, 6.0}, {{0, 4}, -7.0}};
  poly all;
  for (const poly* p : {&o0, &o1, &o2, &o3, &o4}) all.insert(p->begin(), p->end());
  make(f, all);
  EXPECT_EQ(value(getorder(f, 0)), o0);
  EXPECT_EQ(value(getorder(f, 2)), o2);
  EXPECT_EQ(value(getorder(f, 4)), o4);
  EXPECT_EQ(value(getorder(f, 5)), poly{});
  EXPECT_EQ(value(cutorder(f, 0)), poly{});
  EXPECT_EQ(value(cutorder(f, 1)), o0);
  poly below3 = o0;
  below3.insert(o1.begin(), o1.end());
  below3.insert(o2.begin(), o2.end());
  EXPECT_EQ(value(cutorder(f, 3)), below3);
  EXPECT_EQ(value(cutorder(f, 5)), all);
}

TEST_F(TaylorCoefficients, DerivativesAndPseudoDerivatives) {
  start(4, 2, 1);
  make(f, {{{2, 1}, 1.0}});
  EXPECT_EQ(value(getdiff(f, 1)), (poly{{{1, 1}, 2.0}}));
  EXPECT_EQ(value(getdatra(f, 1)), (poly{{{1, 1}, 1.0}}));
  EXPECT_EQ(value(getdiff(f, 2)), (poly{{{2, 0}, 1.0}}));
  make(f, {{{0, 0}, 4.0}, {{3, 0}, 2.0}, {{1, 2}, -3.0}});
  EXPECT_EQ(value(getdiff(f, 1)), (poly{{{2, 0}, 6.0}, {{0, 2}, -3.0}}));
  EXPECT_EQ(value(getdatra(f, 1)), (poly{{{2, 0}, 2.0}, {{0, 2}, -3.0}}));
  EXPECT_EQ(value(getdiff(f, 2)), (poly{{{1, 1}, -6.0}}));
  EXPECT_EQ(value(getdatra(f, 2)), (poly{{{1, 1}, -3.0}}));
}

TEST_F(TaylorCoefficients, IntegralIsThePrimitiveWithinTheOrder) {
  start(3, 2, 1);
  make(f, {{{1, 1}, 3.0}});
  EXPECT_EQ(value(getintegrate(f, 2)), (poly{{{1, 2}, 1.5}}));
  // Differentiating the primitive gives back f less its top-order terms.
  make(f, {{{0, 0}, 2.0}, {{1, 0}, -1.0}, {{0, 2}, 4.0}, {{2, 1}, 5.0}, {{0, 3}, 1.0}});
  for (int i = 1; i <= 2; ++i) {
    taylor p;
    allocda(p);
    equal(p, getintegrate(f, i));
    EXPECT_EQ(value(getdiff(p, i)), (poly{{{0, 0}, 2.0}, {{1, 0}, -1.0}, {{0, 2}, 4.0}})) << "variable " << i;
    killda(p);
  }
  EXPECT_EQ(df::master, 0);
}

// The antiderivative equals, to the last bit, the sum of its monomials c/(j_i
// + 1) x^j x_i formed with the series operators, also where the engine's
// threshold drops some of them.
TEST_F(TaylorCoefficients, IntegralEqualsTheSumOfItsMonomials) {
  start(4, 5, 2);
  poly p;
  int m = 0;
  for (int a = 0; a <= 4; ++a)
    for (int b = 0; a + b <= 4; ++b)
      for (int c = 0; a + b + c <= 4; ++c)
        for (int e = 0; a + b + c + e <= 4; ++e, ++m) p[{a, b, c, e, m % 2}] = std::sin(1.0 + m) * std::pow(0.6, m % 11);
  make(f, p);
  const double saved = pc::eps;
  for (const double eps : {1e-38, 1e-3}) {
    pc::eps = eps;
    for (int i = 1; i <= 5; ++i) {
      SCOPED_TRACE(i);
      taylor sum;
      allocda(sum);
      da::dacon(sum.i, 0.0);
      for (const auto& [e, c] : terms(f)) equal(sum, dputint(c / (e[static_cast<std::size_t>(i - 1)] + 1), e) * dputint0(1.0, i) + sum);
      EXPECT_EQ(value(getintegrate(f, i)), terms(sum));
      killda(sum);
    }
  }
  pc::eps = saved;
}

TEST_F(TaylorCoefficients, IntegralAtTheOrderIsZero) {
  start(2, 2, 1);
  make(f, {{{1, 1}, 3.0}});
  EXPECT_EQ(value(getintegrate(f, 2)), poly{});
}

TEST_F(TaylorCoefficients, PoissonBrackets) {
  start(4, 5, 2);  // two pairs and one parameter
  auto var = [](int i, double c = 1.0) {
    std::vector<int> e(5, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    return poly{{e, c}};
  };
  struct bracket_case {
    poly a, b, want;
  };
  const std::vector<bracket_case> cases = {
      {var(1), var(2), {{{0, 0, 0, 0, 0}, 1.0}}},
      {var(2), var(1), {{{0, 0, 0, 0, 0}, -1.0}}},
      {var(3), var(4), {{{0, 0, 0, 0, 0}, 1.0}}},
      {var(1), var(3), {}},
      {var(5), var(1), {}},
      {{{{0, 0, 0, 0, 2}, 1.0}, {{0, 0, 0, 0, 1}, 3.0}}, var(2), {}},
      // {x1^2, x2^2} = 2 x1 * 2 x2; {x3 x4, x3} = -x3 (d/dx4 (x3 x4) = x3)
      {{{{2, 0, 0, 0, 0}, 1.0}}, {{{0, 2, 0, 0, 0}, 1.0}}, {{{1, 1, 0, 0, 0}, 4.0}}},
      {{{{0, 0, 1, 1, 0}, 1.0}}, var(3), {{{0, 0, 1, 0, 0}, -1.0}}},
  };
  taylor g;
  allocda(g);
  for (const bracket_case& c : cases) {
    make(f, c.a);
    make(g, c.b);
    EXPECT_EQ(value(pbbra(f, g)), c.want);
  }
  killda(g);
}

TEST_F(TaylorCoefficients, MonomialMakers) {
  start(4, 4, 2);
  const std::vector<std::pair<std::string, poly>> strings = {
      {"  01 ", {{{0, 1, 0, 0}, 2.5}}}, {"1 1", {{{1, 0, 1, 0}, 2.5}}}, {"   ", {{{0, 0, 0, 0}, 2.5}}},
      {"0011", {{{0, 0, 1, 1}, 2.5}}},  {"00001", {}},                  {"5", {}},
      {"1j", {}},                       {"b-", {}}};
  for (const auto& [s, want] : strings) EXPECT_EQ(value(dputchar(2.5, s)), want) << '"' << s << '"';

  EXPECT_EQ(value(dputint0(2.0, 0)), (poly{{{0, 0, 0, 0}, 2.0}}));
  EXPECT_EQ(value(dputint0(2.0, 5)), (poly{{{0, 0, 0, 0}, 2.0}}));
  EXPECT_EQ(value(dputint0(2.0, 3)), (poly{{{0, 0, 1, 0}, 2.0}}));

  EXPECT_EQ(value(dputint(2.5, std::vector<int>{2, 1, 0, 1})), (poly{{{2, 1, 0, 1}, 2.5}}));
  EXPECT_EQ(value(dputint(2.5, std::vector<int>{2, 1, 1, 1})), poly{});
  EXPECT_EQ(value(dputint(2.5, std::vector<int>{0, 0, 0, 0, 1})), poly{});
}

TEST_F(TaylorCoefficients, MonomialAboveASmallOrderIsZero) {
  start(2, 2, 1);
  EXPECT_EQ(value(dputchar(1.0, "3")), poly{});
}

TEST_F(TaylorCoefficients, ParameterExtractions) {
  start(4, 3, 1);  // x1, x2 phase space, x3 a parameter
  make(f, {{{1, 0, 0}, 1.0}, {{1, 0, 1}, 3.0}, {{0, 1, 1}, 5.0}});
  const poly one_3x3 = {{{0, 0, 0}, 1.0}, {{0, 0, 1}, 3.0}};
  EXPECT_EQ(value(getcharnd2(f, "10")), one_3x3);
  EXPECT_EQ(value(getcharnd2s(f, "10")), (poly{{{0, 0, 0}, 1.0}, {{1, 0, 0}, 3.0}}));
  EXPECT_EQ(value(getcharnd2(f, "1")), one_3x3);
  EXPECT_EQ(value(getcharnd2s(f, "1")), (poly{{{0, 0, 0}, 1.0}, {{0, 1, 0}, 3.0}}));
  EXPECT_EQ(value(getcharnd2(f, "01")), (poly{{{0, 0, 1}, 5.0}}));
  EXPECT_EQ(value(getcharnd2(f, "10 ")), poly{});  // read as " 10"
  EXPECT_EQ(value(getcharnd2(f, "  ")), terms(f));
  EXPECT_EQ(value(getcharnd2(f, "1j")), poly{});
  EXPECT_EQ(value(getintnd2(f, std::vector<int>{1, 0})), one_3x3);
  EXPECT_EQ(value(getintnd2s(f, std::vector<int>{1, 0})), (poly{{{0, 0, 0}, 1.0}, {{1, 0, 0}, 3.0}}));
  EXPECT_EQ(value(getintnd2(f, std::vector<int>{})), terms(f));
  // The pattern of the last extraction stays.
  EXPECT_EQ(nd2par, 0);

  const int n0 = live_vectors();
  EXPECT_EQ(value(getcharnd2(f, "0001")), poly{});
  EXPECT_EQ(value(getintnd2s(f, std::vector<int>{0, 0, 0, 2})), poly{});
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(live_vectors(), n0);
}

TEST_F(TaylorCoefficients, ShiftRenamesVariables) {
  start(4, 4, 2);
  make(f, {{{0, 0, 1, 0}, 1.0}, {{0, 0, 1, 2}, 2.0}, {{0, 0, 0, 0}, -1.0}});
  EXPECT_EQ(value(getintk(f, 2)), (poly{{{1, 0, 0, 0}, 1.0}, {{1, 2, 0, 0}, 2.0}, {{0, 0, 0, 0}, -1.0}}));
  EXPECT_EQ(value(getintk(f, 0)), terms(f));
  make(f, {{{1, 0, 1, 0}, 1.0}});
  EXPECT_EXIT(
      {
        dup2(2, 1);
        (void)getintk(f, 2);
      },
      da_test::failed, "trouble in dashift[^S]*STOP 888");
}

TEST_F(TaylorCoefficients, GuardedCallsReportAZeroTarget) {
  start(3, 2, 1);
  make(f, {{{1, 0}, 1.0}});
  taylor none;
  da_test::feed_zeros();  // the engine then refuses handle 0 with a pause
  testing::internal::CaptureStdout();
  pok000(none, std::vector<int>{1, 0}, 1.0);
  pc::stable_da = true;
  cfu000(f, filter, none);
  pc::stable_da = true;
  shift000(f, none, 0);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  pc::stable_da = true;
  for (const char* tag : {"pok000 1", "CFU000  1", "shift000  1"})
    EXPECT_NE(out.find(std::string(" ERROR IN :\n ") + tag + "\n"), std::string::npos) << tag;
  // A coefficient the series cannot hold is dropped without a word.
  testing::internal::CaptureStdout();
  pok000(none, std::vector<int>{2, 2}, 1.0);
  pok000(none, std::vector<int>{0, 0, 1}, 1.0);
  pok000(none, std::vector<int>{1, 0, -1}, 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TaylorCoefficients, NothingHappensWhileUnstable) {
  start(3, 2, 1);
  make(f, {{{0, 0}, 2.0}, {{1, 0}, 1.0}});
  const int n0 = live_vectors();
  pc::stable_da = false;
  EXPECT_EQ(getchar(f, "0"), 0.0);
  EXPECT_EQ(getint(f, std::vector<int>{}), 0.0);
  const std::vector<int> p = {1, 0};
  for (const taylor t : {getorder(f, 1), cutorder(f, 1), getdiff(f, 1), getdatra(f, 1), getintegrate(f, 1),
                         getintk(f, 0), pbbra(f, f), dputchar(1.0, "1"), dputint0(1.0, 1), dputint(1.0, p),
                         getcharnd2(f, "1"), getintnd2(f, p), getcharnd2s(f, "1"), getintnd2s(f, p)})
    EXPECT_EQ(t.i, 0);
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(df::iass0user[1], 0);
  EXPECT_EQ(live_vectors(), n0);
  pc::stable_da = true;
}

}  // namespace
