// Variables, single terms, the term walk, window extraction, the engine gates
// and the upkeep of the scratch levels.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace da = vok::dabnew;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
using namespace vok::tpsa;
using da_test::poly;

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

// An engine of order no in nv variables (nd planes), with three series.
class TaylorVariables : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_warning_ = real_warning;
    real_warning = false;
  }
  void start(int order, int nvar, int ndof = 0) {
    no_ = order;
    nv_ = nvar;
    vok::lielib_kolp_vimo::lieinit(order, nvar, ndof, 0);
    set_in_tpsa(order, ndof, 2 * ndof, nvar - 2 * ndof, 0, nvar, 0);
    df::master = 0;
    assign();
    base_ = live_vectors();
    a_opt(f, g, &r);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      k_opt(f, g, &r);
      EXPECT_EQ(live_vectors() - scratch_nodes(), base_) << "vectors leaked";
      deassign();
    }
    real_warning = saved_warning_;
    df::master = 0;
    Store::TearDown();
  }
  std::vector<int> ex(std::vector<int> e) const {
    e.resize(100, 0);
    return e;
  }
  void make(taylor& t, const poly& p) {
    da::dacon(t.i, 0.0);
    for (const auto& [e, c] : p) da::dapok(t.i, ex(e), c);
  }
  // Every coefficient of t by exponents of variables 1..nv.
  poly value(const taylor& t) {
    equal(r, t);
    poly p;
    int size = 0;
    taylor_cycle(r, &size);
    std::vector<int> e(100, 0);
    std::span<int> es(e);
    for (int k = 1; k <= size; ++k) {
      double c = 0;
      taylor_cycle(r, nullptr, k, &c, &es);
      if (c != 0.0) p[std::vector<int>(e.begin(), e.begin() + nv_)] = c;
    }
    return p;
  }

  taylor f, g, r;
  int no_ = 0;
  int nv_ = 0;

private:
  int base_ = 0;
  bool started_ = false;
  bool saved_warning_ = true;
};

TEST_F(TaylorVariables, VariablesWithConstantParts) {
  start(4, 3);
  struct Case {
    double r0, r1;
    int i;
    poly want;
  };
  const std::vector<Case> cases = {
      {3.0, 1.0, 2, {{{0, 0, 0}, 3.0}, {{0, 1, 0}, 1.0}}},
      {3.0, 1.0, 4, {{{0, 0, 0}, 4.0}}},  // beyond nv: the coefficient is a constant
      {1.5, 2.0, 4, {{{0, 0, 0}, 3.5}}},
      {1.5, 2.0, 1, {{{0, 0, 0}, 1.5}, {{1, 0, 0}, 2.0}}},
      {0.0, 1.0, 3, {{{0, 0, 1}, 1.0}}},
  };
  for (const Case& c : cases) {
    equal(f, c.r1 == 1.0 ? varf(c.r0, c.i) : varf001(c.r0, c.r1, c.i));
    EXPECT_EQ(value(f), c.want) << c.r0 << " " << c.r1 << " " << c.i;
    EXPECT_EQ(df::master, 0);
  }
  // The result comes from level 1, its inner values from level 2, and the
  // inner assignment closed level 2.
  EXPECT_GE(scratchda[2].n, 1);
  EXPECT_EQ(df::iass0user[2], 0);
  // Inside a sum both variables are live temporaries of level 1.
  equal(f, varf(1.0, 1) * varf(-1.0, 1));
  EXPECT_EQ(value(f), (poly{{{0, 0, 0}, -1.0}, {{2, 0, 0}, 1.0}}));
}

TEST_F(TaylorVariables, CheckJNamesTheFault) {
  start(4, 3);
  struct Case {
    std::vector<int> j;
    int want;
  };
  const std::vector<Case> cases = {
      {{1, 1, 0}, 0},
      {{0, 0, 4}, 0},
      {{3, 2, 0}, 5},           // order above no: the order
      {{0, 0, 0, 1, 0, 1}, -6},  // beyond nv: the last such variable
      {{0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(check_j(c.j), c.want);
  pc::stable_da = false;
  EXPECT_EQ(check_j(std::vector<int>{3, 2, 0}), 0);
  pc::stable_da = true;
}

TEST_F(TaylorVariables, PeekAndPokeSingleTerms) {
  start(4, 3);
  make(f, {{{1, 0, 2}, 7.0}});
  double c = -1;
  pek000(f, std::vector<int>{1, 0, 2}, c);
  EXPECT_EQ(c, 7.0);
  pek000(f, std::vector<int>{1, 0, 2, 1}, c);
  EXPECT_EQ(c, 0.0);
  pok000(f, std::vector<int>{0, 1, 0}, 2.0);
  pok000(f, std::vector<int>{2, 3, 0}, 9.0);     // order 5 > 4: dropped
  pok000(f, std::vector<int>{0, 0, 0, 1}, 9.0);  // beyond nv: dropped
  EXPECT_EQ(value(f), (poly{{{1, 0, 2}, 7.0}, {{0, 1, 0}, 2.0}}));
}

TEST_F(TaylorVariables, CycleGivesSizeOrOneTerm) {
  start(4, 3);
  const poly p = {{{0, 0, 0}, 5.0}, {{1, 0, 0}, 2.0}, {{0, 0, 2}, 7.0}, {{1, 0, 1}, 11.0}};
  make(f, p);
  int size = -1;
  double c = -3.0;
  std::vector<int> e(100, 42);
  std::span<int> es(e);
  taylor_cycle(f, &size, std::nullopt, &c, &es);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(c, -3.0);
  EXPECT_EQ(e[0], 42);
  size = -1;
  poly seen;
  for (int k = 1; k <= 4; ++k) {
    taylor_cycle(f, &size, k, &c, &es);
    seen[std::vector<int>(e.begin(), e.begin() + 3)] = c;
  }
  EXPECT_EQ(size, -1);
  EXPECT_EQ(seen, p);
}

TEST_F(TaylorVariables, CycleWithNothingToGiveStops) {
  start(2, 2);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        taylor_cycle(f);
      },
      da_test::failed, "error in taylor_cycle[^S]*STOP 888");
}

TEST_F(TaylorVariables, WindowExtractionKeepsMatchingTerms) {
  start(4, 3);
  const poly p = {{{0, 0, 0}, 5.0}, {{1, 0, 0}, 2.0}, {{0, 0, 2}, 7.0}, {{1, 0, 1}, 11.0}, {{1, 2, 1}, 3.0}};
  make(f, p);
  part_selector s;
  s.first = 1;
  s.last = 1;
  s.exponents[0] = 1;
  EXPECT_EQ(value(getintnd2t(f, s)), (poly{{{1, 0, 0}, 2.0}, {{1, 0, 1}, 11.0}, {{1, 2, 1}, 3.0}}));
  s.first = 2;
  s.last = 3;
  s.exponents = {};
  s.exponents[2] = 1;  // y^0 z^1, any power of x
  EXPECT_EQ(value(getintnd2t(f, s)), (poly{{{1, 0, 1}, 11.0}}));
  s.first = 3;
  s.last = 2;  // an empty window accepts every term
  EXPECT_EQ(value(getintnd2t(f, s)), p);
  s.first = 1;
  s.last = 4;
  s.exponents = {};
  s.exponents[3] = 1;  // beyond nv
  EXPECT_EQ(value(getintnd2t(f, s)), poly{});
  EXPECT_EQ(df::master, 0);
}

TEST_F(TaylorVariables, EngineCutIsReadOrSet) {
  start(2, 2);
  pc::eps = 1e-30;
  double r = -1.0;
  taylor_eps(r);
  EXPECT_EQ(r, 1e-30);
  EXPECT_EQ(pc::eps, 1e-30);
  r = 1e-12;
  taylor_eps(r);
  EXPECT_EQ(pc::eps, 1e-12);
}

TEST_F(TaylorVariables, FieldOfAHamiltonianAndBack) {
  start(3, 4, 2);
  // h = x1 p1 + x2^2: field with e = -1 is (-dh/dp_i, dh/dx_i) per plane.
  make(f, {{{1, 1, 0, 0}, 1.0}, {{0, 0, 2, 0}, 1.0}});
  std::array<taylor, 4> v{};
  allocdas(v);
  difd_taylor(f, v, -1.0);
  EXPECT_EQ(value(v[0]), (poly{{{1, 0, 0, 0}, -1.0}}));
  EXPECT_EQ(value(v[1]), (poly{{{0, 1, 0, 0}, 1.0}}));
  EXPECT_EQ(value(v[2]), poly{});
  EXPECT_EQ(value(v[3]), (poly{{{0, 0, 1, 0}, 2.0}}));
  intd_taylor(v, g, -1.0);
  EXPECT_EQ(value(g), value(f));
  killdas(v);
}

TEST_F(TaylorVariables, ComplexCoefficientFunctions) {
  start(3, 2);
  make(f, {{{1, 0}, 2.0}, {{0, 2}, 3.0}});
  // Real part: the order; imaginary part: the exponent of variable 2.
  auto fun = [](std::span<const int> e) { return std::complex<double>(e[0] + e[1], e[1]); };
  cfur(f, fun, g);
  EXPECT_EQ(value(g), (poly{{{1, 0}, 2.0}, {{0, 2}, 6.0}}));
  cfui(f, fun, g);
  EXPECT_EQ(value(g), (poly{{{0, 2}, 6.0}}));
}

TEST_F(TaylorVariables, RandomFillIsDrawnFromTheState) {
  start(3, 2);
  double s1 = 0.3, s2 = 0.3;
  taylor_ran(f, 1.0, s1);
  taylor_ran(g, 1.0, s2);
  EXPECT_NE(s1, 0.3);  // the state moves on
  EXPECT_EQ(value(f), value(g));
  EXPECT_FALSE(value(f).empty());
}

TEST_F(TaylorVariables, ReportLevelListsEveryLevel) {
  start(3, 2);
  make(f, {{{1, 0}, 1.0}});
  equal(g, f * f + f);
  testing::internal::CaptureStdout();
  report_level();
  std::fflush(stdout);
  const auto lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Level     1 has     2 Taylors");
  EXPECT_EQ(lines[9], "Level    10 has     0 Taylors");
}

TEST_F(TaylorVariables, KillLevelGivesBackEveryNode) {
  start(3, 2);
  make(f, {{{1, 0}, 1.0}});
  equal(g, f * f + f);  // two temporaries on level 1
  ASSERT_EQ(scratchda[1].n, 2);
  const int before = live_vectors();
  kill_dalevel(scratchda[1]);
  EXPECT_EQ(live_vectors(), before - 2);
  EXPECT_EQ(scratchda[1].n, 0);
  EXPECT_FALSE(scratchda[1].closed);
  EXPECT_EQ(scratchda[1].start, nullptr);
  EXPECT_EQ(scratchda[1].present, nullptr);
  // The level grows again from nothing.
  equal(g, f + f);
  EXPECT_EQ(scratchda[1].n, 1);
  EXPECT_EQ(scratchda[1].start->next, scratchda[1].start);
}

TEST_F(TaylorVariables, ErrorReportAndBrokenLevelPrompt) {
  start(2, 2);
  testing::internal::CaptureStdout();
  crap1("EQUAL 1 in tpsa");
  da_test::feed_zeros();
  ndum_warning_user();  // answer 0 goes on
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" ERROR IN :\n EQUAL 1 in tpsa\n", 0), 0u);
  EXPECT_NE(out.find("Should never be here in New Linked List Scheme"), std::string::npos);
  da_test::feed_stdin("1\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ndum_warning_user();
      },
      da_test::failed, "New Linked List");
}

TEST_F(TaylorVariables, DefaultPackageIsChosenOnlyBeforeAStart) {
  start(2, 2);
  const int saved_last = pc::last_tpsa;
  const bool saved_default = pc::default_tpsa;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        change_default_tpsa(1);
      },
      da_test::failed, "You could not change default TPSA here.*\\n.*VOK_END[^S]*STOP 666");
  pc::last_tpsa = 0;
  testing::internal::CaptureStdout();
  change_default_tpsa(1);  // switch was false: no line
  const bool after_one = pc::tobrean_kolp;
  change_default_tpsa(2);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(after_one);
  EXPECT_FALSE(pc::tobrean_kolp);
  EXPECT_FALSE(pc::default_tpsa);
  EXPECT_EQ(out.find(" Default TPSA is "), out.rfind(" Default TPSA is "));  // one line only
  EXPECT_NE(out.find(" Default TPSA is "), std::string::npos);
  pc::last_tpsa = saved_last;
  pc::default_tpsa = saved_default;
}

TEST_F(TaylorVariables, NothingHappensWhileUnstable) {
  start(3, 2);
  make(f, {{{1, 0}, 2.0}});
  const int live = live_vectors();
  pc::stable_da = false;
  EXPECT_EQ(varf(1.0, 1).i, 0);
  EXPECT_EQ(varf001(1.0, 2.0, 1).i, 0);
  EXPECT_EQ(getintnd2t(f, part_selector{}).i, 0);
  double c = -1.0;
  pek000(f, std::vector<int>{1, 0}, c);
  double e = 0.5;
  taylor_eps(e);
  int size = -1;
  taylor_cycle(f, &size);
  pc::stable_da = true;
  EXPECT_EQ(c, -1.0);
  EXPECT_EQ(e, 0.5);
  EXPECT_NE(pc::eps, 0.5);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(live_vectors(), live);
}

}  // namespace
