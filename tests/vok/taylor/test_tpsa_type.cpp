// The taylor type: allocation, scratch levels and arithmetic operators.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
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

constexpr int order = 4;
constexpr int nvar = 3;

double coef(const taylor& t, std::vector<int> e) {
  e.resize(100, 0);
  double r = 0;
  da::dapek(t.i, e, r);
  return r;
}

double coef1(const taylor& t, int k) { return coef(t, {k, 0, 0}); }

int live_vectors() {
  int n = 0;
  da::count_da(n);
  return n;
}

// Coefficients of z1^0..z1^4 of a series in z1 alone.
std::array<double, 5> in_z1(const taylor& t) {
  std::array<double, 5> c{};
  for (int k = 0; k <= order; ++k) c[static_cast<std::size_t>(k)] = coef1(t, k);
  return c;
}

class Taylor : public da_test::Store {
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
    allocda(x);
    allocda(y);
    allocda(r);
    da::davar(x.i, 1.0, 1);  // x = 1 + z1
    da::davar(y.i, 0.0, 1);  // y = z1
  }
  void TearDown() override {
    killda(x);
    killda(y);
    killda(r);
    EXPECT_EQ(live_vectors() - scratch_nodes(), base_) << "vectors leaked";
    deassign();
    real_warning = saved_warning_;
    df::master = 0;
    Store::TearDown();
  }
  static int scratch_nodes() {
    int n = 0, ns = 0, ne = 0;
    count_taylor(n, ns, ne);
    return ns;
  }
  taylor x, y, r;

private:
  int base_ = 0;
  bool saved_warning_ = true;
};

TEST_F(Taylor, FirstOperatorRingsOneNode) {
  EXPECT_EQ(scratch_nodes(), 0);
  equal(r, x + y);
  const dalevel& L = scratchda[1];
  EXPECT_EQ(L.n, 1);
  EXPECT_TRUE(L.closed);
  EXPECT_EQ(L.start, L.end);
  EXPECT_EQ(L.start->next, L.start);
  EXPECT_EQ(L.start->previous, L.start);
  EXPECT_EQ(scratch_nodes(), 1);
  EXPECT_EQ(df::iass0user[1], 0);
  EXPECT_EQ(df::master, 0);
}

TEST_F(Taylor, LevelGrowsToTheStatementAndThenRecycles) {
  equal(r, x * y + x);  // two temporaries
  EXPECT_EQ(scratchda[1].n, 2);
  const int after_two = live_vectors();
  equal(r, x * y + x * x);  // three
  EXPECT_EQ(scratchda[1].n, 3);
  EXPECT_EQ(live_vectors(), after_two + 1);
  for (int k = 0; k < 3; ++k) equal(r, x * y + x * x);
  EXPECT_EQ(live_vectors(), after_two + 1);
  // The ring stays whole: walking next from start reaches end in n steps and
  // comes back.
  const dalevel& L = scratchda[1];
  const dascratch* p = L.start;
  for (int k = 1; k < L.n; ++k) p = p->next;
  EXPECT_EQ(p, L.end);
  EXPECT_EQ(p->next, L.start);
  // A grown level hands out distinct vectors within one statement.
  const taylor a = x * y, b = x * x, c = a + b;
  EXPECT_NE(a.i, b.i);
  EXPECT_NE(a.i, c.i);
  EXPECT_NE(b.i, c.i);
  EXPECT_EQ(df::iass0user[1], 3);
  equal(r, c);
  EXPECT_EQ(df::iass0user[1], 0);
  // (1 + z1) z1 + (1 + z1)^2 = 1 + 3 z1 + 2 z1^2
  EXPECT_EQ(in_z1(r), (std::array<double, 5>{1, 3, 2, 0, 0}));
}

TEST_F(Taylor, InsertedNodeKeepsTheRingWhole) {
  // Four nodes, then a reset and a walk that runs past present into a
  // mid-ring insertion.
  equal(r, (x + x) * (y + y));
  equal(r, x + y);
  const int grown = scratchda[1].n;
  equal(r, ((x + x) * (y + y)) - (x * y));
  const dalevel& L = scratchda[1];
  EXPECT_EQ(grown, 3);
  EXPECT_EQ(L.n, 5);  // two nodes inserted inside the ring
  const dascratch* p = L.start;
  for (int k = 1; k < L.n; ++k) {
    EXPECT_EQ(p->next->previous, p);
    p = p->next;
  }
  EXPECT_EQ(p, L.end);
  EXPECT_EQ(L.start->previous, L.end);
  // 4 (1 + z1) z1 - (1 + z1) z1 = 3 z1 + 3 z1^2
  EXPECT_EQ(in_z1(r), (std::array<double, 5>{0, 3, 3, 0, 0}));
}

TEST_F(Taylor, UnstableOperatorsReturnNoHandle) {
  equal(r, x + y);
  const int n0 = live_vectors();
  pc::stable_da = false;
  EXPECT_EQ((x + y).i, 0);
  EXPECT_EQ((x * 2.0).i, 0);
  EXPECT_EQ(pow(x, 2).i, 0);
  EXPECT_EQ((-x).i, 0);
  EXPECT_EQ(df::iass0user[1], 0);
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(live_vectors(), n0);
  real_warning = true;  // no warning while unstable: this would wait on input
  EXPECT_EQ((x * 0.5f).i, 0);
  pc::stable_da = true;
}

TEST_F(Taylor, LevelNineUsesTenAndTenStops) {
  df::master = 9;
  const taylor t = x + y;
  EXPECT_EQ(df::master, 9);
  EXPECT_EQ(scratchda[10].n, 1);
  EXPECT_EQ(t.i, scratchda[10].present->t);
  df::master = 10;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        (void)(x + y);
      },
      da_test::failed, "cannot indent anymore +10");
  df::master = -1;
  EXPECT_EXIT(
      {
        da_test::feed_zeros();
        dup2(2, 1);
        taylor q;
        ass0(q);
      },
      da_test::failed, "more scratch level needed +-1 +10");
  df::master = 0;
}

TEST_F(Taylor, AllocationForms) {
  const int n0 = live_vectors();
  std::array<taylor, 3> a{};
  allocdas(a, 0);
  EXPECT_EQ(live_vectors(), n0);
  allocdas(std::span<taylor>());
  EXPECT_EQ(live_vectors(), n0);
  allocdas(a, 2);
  EXPECT_EQ(live_vectors(), n0 + 2);
  EXPECT_EQ(a[2].i, 0);
  killdas(a, 2);
  EXPECT_EQ(live_vectors(), n0);
  taylor s;
  allocda(s);
  const taylor first = s;
  allocda(s);  // takes a second vector; the first stays allocated
  EXPECT_NE(s.i, first.i);
  EXPECT_EQ(live_vectors(), n0 + 2);
  taylor f = first;
  k_opt(s, f);
  EXPECT_EQ(live_vectors(), n0);
  taylor p, q, u;
  a_opt(p, q, &u);
  EXPECT_EQ(live_vectors(), n0 + 3);
  k_opt(p, q, &u);
  EXPECT_EQ(s.i, 0);
  EXPECT_EQ(u.i, 0);
  EXPECT_EQ(live_vectors(), n0);
}

TEST_F(Taylor, AssignmentToUnallocatedTargetReports) {
  taylor none;
  da_test::feed_zeros();  // the engine then refuses handle 0 with a pause
  testing::internal::CaptureStdout();
  equal(none, x);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  pc::stable_da = true;
  EXPECT_NE(out.find("ERROR IN :"), std::string::npos);
  EXPECT_NE(out.find("EQUAL 1 in tpsa"), std::string::npos);
}

// Closed forms in z1 to order 4 of functions of x = 1 + z1.
TEST_F(Taylor, PowersMatchBinomialSeries) {
  // Each case assigned before the next statement reuses its temporary.
  std::vector<std::pair<std::string, std::array<double, 5>>> got;
  auto keep = [&](const char* w, taylor t) {
    equal(r, t);
    got.emplace_back(w, in_z1(r));
  };
  keep("x^0", pow(x, 0));
  keep("y^0", pow(y, 0));  // zero constant part
  keep("x^1", pow(x, 1));
  keep("x^3", pow(x, 3));
  keep("x^-1", pow(x, -1));
  keep("x^-2", pow(x, -2));
  keep("x^0.5", powr8(x, 0.5));
  keep("x^2.0", powr8(x, 2.0));
  keep("x^0.0", powr8(x, 0.0));
  keep("1/x", dscdiv(1.0, x));
  keep("2/x", iscdiv(2, x));
  const std::array<std::array<double, 5>, 11> expect = {{
      {1, 0, 0, 0, 0},
      {1, 0, 0, 0, 0},
      {1, 1, 0, 0, 0},
      {1, 3, 3, 1, 0},
      {1, -1, 1, -1, 1},
      {1, -2, 3, -4, 5},
      {1, 0.5, -0.125, 0.0625, -0.0390625},
      {1, 2, 1, 0, 0},
      {1, 0, 0, 0, 0},
      {1, -1, 1, -1, 1},
      {2, -2, 2, -2, 2},
  }};
  for (std::size_t k = 0; k < got.size(); ++k)
    for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(got[k].second[j], expect[k][j], 1e-14) << got[k].first << " z^" << j;
  const taylor one = pow(x, 1);
  EXPECT_NE(one.i, x.i);
}

TEST_F(Taylor, ScalarSidesAndKinds) {
  struct scase {
    const char* what;
    taylor (*op)(taylor);
    double c0, c1;  // constant and z1 coefficient
  };
  // x = 1 + z1
  const scase cases[] = {
      {"x + 2.5", [](taylor t) { return t + 2.5; }, 3.5, 1},
      {"2.5 + x", [](taylor t) { return 2.5 + t; }, 3.5, 1},
      {"x + 2", [](taylor t) { return t + 2; }, 3, 1},
      {"3 + x", [](taylor t) { return 3 + t; }, 4, 1},
      {"x - 3.0", [](taylor t) { return t - 3.0; }, -2, 1},
      {"3.0 - x", [](taylor t) { return 3.0 - t; }, 2, -1},
      {"x - 3", [](taylor t) { return t - 3; }, -2, 1},
      {"3 - x", [](taylor t) { return 3 - t; }, 2, -1},
      {"x * -2.0", [](taylor t) { return t * -2.0; }, -2, -2},
      {"5 * x", [](taylor t) { return 5 * t; }, 5, 5},
      {"x / 4.0", [](taylor t) { return t / 4.0; }, 0.25, 0.25},
      {"x / 2", [](taylor t) { return t / 2; }, 0.5, 0.5},
      {"4.0 / x", [](taylor t) { return 4.0 / t; }, 4, -4},
      {"-x", [](taylor t) { return -t; }, -1, -1},
      {"+x", [](taylor t) { return +t; }, 1, 1},
      {"x + 0.5f", [](taylor t) { return t + 0.5f; }, 1.5, 1},
      {"0.5f - x", [](taylor t) { return 0.5f - t; }, -0.5, -1},
      {"x / 0.5f", [](taylor t) { return t / 0.5f; }, 2, 2},
      {"0.5f / x", [](taylor t) { return 0.5f / t; }, 0.5, -0.5},
  };
  for (const auto& c : cases) {
    equal(r, c.op(x));
    EXPECT_DOUBLE_EQ(coef1(r, 0), c.c0) << c.what;
    EXPECT_DOUBLE_EQ(coef1(r, 1), c.c1) << c.what;
  }
  equal(r, scmul(0.1f, x));
  EXPECT_EQ(coef1(r, 0), 0.10000000149011612);
  equal(r, powr(x, 2.0f));
  EXPECT_NEAR(coef1(r, 1), 2.0, 1e-14);
}

TEST_F(Taylor, UnarySignsAndQuotientsAgainstTheEngine) {
  // A three-variable series against the engine called by hand.
  taylor z;
  allocda(z);
  da::davar(z.i, 0.7, 2);
  da::dapok(z.i, std::vector<int>{1, 0, 1}, -0.3);
  da::dapok(z.i, std::vector<int>{0, 2, 1}, 1.25);
  equal(r, (x * z - z / x) * 1.5 + pow(z, 2) - 0.25 / z);
  int a = 0, b = 0, c = 0, d = 0;
  for (int* h : {&a, &b, &c, &d}) vok::lielib_kolp_vimo::etall1(*h);
  da::damul(x.i, z.i, a);
  da::dadiv(z.i, x.i, b);
  da::dasub(a, b, a);
  da::dacmu(a, 1.5, a);
  da::damul(z.i, z.i, c);
  da::daadd(a, c, a);
  da::dadic(z.i, 0.25, d);
  da::dasub(a, d, a);
  da::dasub(a, r.i, a);
  double diff = -1;
  da::daabs(a, diff);
  EXPECT_LE(diff, 1e-14);
  const taylor plus = +z;
  EXPECT_NE(plus.i, z.i);
  equal(r, plus - z);
  da::daabs(r.i, diff);
  EXPECT_EQ(diff, 0.0);
  equal(r, -z + z);
  da::daabs(r.i, diff);
  EXPECT_EQ(diff, 0.0);
  for (int* h : {&d, &c, &b, &a}) da::dadal1(*h);
  killda(z);
}

TEST_F(Taylor, SumOfProductsTakesThreeTemporaries) {
  const taylor e = x * y + x * x;
  EXPECT_EQ(df::iass0user[1], 3);
  EXPECT_EQ(scratchda[1].n, 3);
  equal(r, e);
  EXPECT_EQ(df::iass0user[1], 0);
}

TEST_F(Taylor, ZeroConstantPartIsRefused) {
  // The refusal leaves the result on its temporary and the level restored.
  const taylor inv = pow(y, -1);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_NE(inv.i, 0);
  EXPECT_EQ(df::master, 0);
  pc::stable_da = true;
  (void)powr8(pow(y, 1) - 1.0, 2.0);  // negative constant: logarithm refused
  EXPECT_FALSE(pc::stable_da);
  pc::stable_da = true;
  equal(r, pow(y - 1.0, 2));
  EXPECT_EQ(in_z1(r), (std::array<double, 5>{1, -2, 1, 0, 0}));
}

TEST_F(Taylor, SinglePrecisionWarningAsksOnce) {
  real_warning = true;
  da_test::feed_stdin("1\n");
  testing::internal::CaptureStdout();
  equal(r, x * 2.0f);
  equal(r, r * 2.0f);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "  You are using a kind(1.0_dp) \n  set real_warning to false to permit this \n"
            "  write 1 to continue or -1 for a crash \n");
  EXPECT_FALSE(real_warning);
  EXPECT_EQ(coef1(r, 1), 4.0);
}

void answer_no_to_the_warning() {
  dup2(2, 1);
  vok::tpsa::real_warning = true;
  da_test::feed_stdin("0\n");
  taylor t;
  allocda(t);
  (void)(t * 2.0f);
}

TEST_F(Taylor, SinglePrecisionWarningAnsweredOtherwiseStops) {
  EXPECT_EXIT(answer_no_to_the_warning(), da_test::failed, "write 1 to continue");
}

}  // namespace
