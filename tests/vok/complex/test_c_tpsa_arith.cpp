// Arithmetic of complex series: operators, scalar operands, assignments,
// norms, coefficient access and monomials.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
using namespace vok::c_tpsa;
using C = std::complex<double>;
using exps = std::vector<int>;

constexpr int order = 4;
constexpr int nvar = 4;

// Every monomial of order <= `order` in `nvar` variables.
std::vector<exps> monomials() {
  std::vector<exps> all;
  exps e(nvar, 0);
  std::function<void(int, int)> walk = [&](int v, int left) {
    if (v == nvar) {
      all.push_back(e);
      return;
    }
    for (int k = 0; k <= left; ++k) {
      e[static_cast<std::size_t>(v)] = k;
      walk(v + 1, left - k);
    }
    e[static_cast<std::size_t>(v)] = 0;
  };
  walk(0, order);
  return all;
}

C coef(int h, exps e) {
  e.resize(100, 0);
  C c{0.0, 0.0};
  cdb::c_dapek(h, e, c);
  return c;
}

int live_vectors() {
  int n = 0;
  cdb::c_count_da(n);
  return n;
}

class CTaylor : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = {cdb::c_stable_da, cdb::c_watch_user, pc::check_da, c_real_warning};
    saved_switches_ = pc::c_;  // c_init aims them
    testing::internal::CaptureStdout();
    c_init(order, nvar / 2, 0);  // two planes: nv = 4
    testing::internal::GetCapturedStdout();
    cdb::c_watch_user = false;
    pc::check_da = true;
    ASSERT_TRUE(cdb::c_stable_da);
    ASSERT_EQ(nv, nvar);
    for (c_taylor* s : {&a, &b, &x}) c_allocda(*s);
    // a = (1 + 2i) + (3 - 4i) x1 + 0.5 x2 x3 - i x4^2, b = 2 - x1 + (1 + i) x2 + 0.25 x1 x4
    cdb::c_dapok(a.i, exps{0, 0, 0, 0}, C{1, 2});
    cdb::c_dapok(a.i, exps{1, 0, 0, 0}, C{3, -4});
    cdb::c_dapok(a.i, exps{0, 1, 1, 0}, C{0.5, 0});
    cdb::c_dapok(a.i, exps{0, 0, 0, 2}, C{0, -1});
    cdb::c_dapok(b.i, exps{0, 0, 0, 0}, C{2, 0});
    cdb::c_dapok(b.i, exps{1, 0, 0, 0}, C{-1, 0});
    cdb::c_dapok(b.i, exps{0, 1, 0, 0}, C{1, 1});
    cdb::c_dapok(b.i, exps{1, 0, 0, 1}, C{0.25, 0});
  }
  void TearDown() override {
    cdb::c_stable_da = true;
    for (c_taylor* s : {&a, &b, &x}) c_killda(*s);
    cdb::c_stable_da = saved_[0];
    cdb::c_watch_user = saved_[1];
    pc::check_da = saved_[2];
    c_real_warning = saved_[3];
    df::c_master = 0;
    pc::c_ = saved_switches_;
  }
  // Same coefficients as engine vector h (within tol).
  static void expect_same(const c_taylor& s, int h, double tol = 0.0) {
    for (const exps& e : monomials()) {
      const C got = coef(s.i, e), want = coef(h, e);
      EXPECT_NEAR(got.real(), want.real(), tol);
      EXPECT_NEAR(got.imag(), want.imag(), tol);
    }
  }
  static int fresh() {
    int h = 0;
    cdb::c_etall1(h);
    return h;
  }

  c_taylor a, b, x;

private:
  std::array<bool, 4> saved_{};
  pc::global_switches saved_switches_{};
};

// --- series with series ----------------------------------------------------------

TEST_F(CTaylor, SeriesOperatorsMatchTheEngine) {
  int w = fresh();
  struct row {
    const char* name;
    std::function<c_taylor()> op;
    std::function<void(int)> twin;
  };
  const std::vector<row> rows = {
      {"a+b", [&] { return a + b; }, [&](int h) { cdb::c_daadd(a.i, b.i, h); }},
      {"a-b", [&] { return a - b; }, [&](int h) { cdb::c_dasub(a.i, b.i, h); }},
      {"b-a", [&] { return b - a; }, [&](int h) { cdb::c_dasub(b.i, a.i, h); }},
      {"a*b", [&] { return a * b; }, [&](int h) { cdb::c_damul(a.i, b.i, h); }},
      {"a/b", [&] { return a / b; }, [&](int h) { cdb::c_dadiv(a.i, b.i, h); }},
      {"b/a", [&] { return b / a; }, [&](int h) { cdb::c_dadiv(b.i, a.i, h); }},
      {"-a", [&] { return -a; }, [&](int h) { cdb::c_dacmu(a.i, C{-1, 0}, h); }},
      {"+a", [&] { return +a; }, [&](int h) { cdb::c_dacop(a.i, h); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    equal(x, r.op());
    r.twin(w);
    expect_same(x, w);
    EXPECT_EQ(df::c_master, 0);
  }
  cdb::c_dadal1(w);
}

TEST_F(CTaylor, SquareOfOnePlusIx1ByHand) {
  // (1 + i x1)^2 = 1 + 2i x1 - x1^2
  equal(x, c_dputint0r(1.0, 0) + c_dputint0(C{0, 1}, 1));
  equal(x, x * x);
  EXPECT_EQ(coef(x.i, {0, 0, 0, 0}), C(1, 0));
  EXPECT_EQ(coef(x.i, {1, 0, 0, 0}), C(0, 2));
  EXPECT_EQ(coef(x.i, {2, 0, 0, 0}), C(-1, 0));
  EXPECT_EQ(full_abst(x), 4.0);
}

TEST_F(CTaylor, QuotientTimesDivisorGivesBackTheDividend) {
  equal(x, (a / b) * b - a);
  EXPECT_LT(full_abst(x), 1e-13);
  equal(x, (1.0 / a) * a);
  EXPECT_NEAR(std::abs(coef(x.i, {0, 0, 0, 0}) - C(1, 0)), 0.0, 1e-14);
  EXPECT_NEAR(full_abst(x), 1.0, 1e-13);
}

TEST_F(CTaylor, TargetMayBeAnOperand) {
  equal(x, a);
  equal(x, x + b);
  int w = fresh();
  cdb::c_daadd(a.i, b.i, w);
  expect_same(x, w);
  cdb::c_dadal1(w);
}

TEST_F(CTaylor, RepeatedStatementAllocatesNothingNew) {
  equal(x, a * b + a);
  const int after_first = live_vectors();
  for (int k = 0; k < 5; ++k) equal(x, a * b + a);
  EXPECT_EQ(live_vectors(), after_first);
}

TEST_F(CTaylor, OperatorAtLevelNineWorksAtTen) {
  df::c_master = 9;
  const c_taylor t = a + b;
  EXPECT_EQ(df::c_master, 9);
  EXPECT_NE(t.i, 0);
  df::c_master = 0;
}

TEST_F(CTaylor, UnstableEngineGivesNullResultsAndLeavesTargets) {
  equal(x, a);
  cdb::c_stable_da = false;
  c_real_warning = true;  // the float operand must not stop the run
  for (const c_taylor t : {a + b, a - b, a * b, a / b, -a, +a, a * 2.0f, 2 - a, C{1, 1} / a}) EXPECT_EQ(t.i, 0);
  EXPECT_EQ(df::c_master, 0);
  equal(x, b);
  dequaldacon(x, 7.0);
  float r = 3.0f;
  requal(r, a);
  EXPECT_EQ(r, 3.0f);
  EXPECT_EQ(daabsequal(a), 0.0);
  EXPECT_EQ(full_abst(a), 0.0);
  cdb::c_stable_da = true;
  expect_same(x, a.i);
}

TEST_F(CTaylor, ZeroConstantDivisorTurnsTheEngineUnstable) {
  equal(x, c_dputint0r(1.0, 1));  // x1: no constant part
  testing::internal::CaptureStdout();
  const c_taylor q = a / x;
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_EQ(coef(q.i, {0, 0, 0, 0}), C(0, 0));
  cdb::c_stable_da = true;
  EXPECT_EQ(full_abst(q), 0.0);
  cdb::c_stable_da = false;
  EXPECT_EQ((a + b).i, 0);
}

// --- scalar operands ----------------------------------------------------------

TEST_F(CTaylor, ScalarOperandsMatchTheEngine) {
  int w = fresh();
  const C z{1.5, -0.5};
  struct row {
    const char* name;
    std::function<c_taylor()> op;
    std::function<void(int)> twin;
  };
  const std::vector<row> rows = {
      {"a*z", [&] { return a * z; }, [&](int h) { cdb::c_dacmu(a.i, z, h); }},
      {"z*a", [&] { return z * a; }, [&](int h) { cdb::c_dacmu(a.i, z, h); }},
      {"a/z", [&] { return a / z; }, [&](int h) { cdb::c_dacdi(a.i, z, h); }},
      {"z/a", [&] { return z / a; }, [&](int h) { cdb::c_dadic(a.i, z, h); }},
      {"a+z", [&] { return a + z; }, [&](int h) { cdb::c_dacad(a.i, z, h); }},
      {"z+a", [&] { return z + a; }, [&](int h) { cdb::c_dacad(a.i, z, h); }},
      {"a-z", [&] { return a - z; }, [&](int h) { cdb::c_dacsu(a.i, z, h); }},
      {"z-a", [&] { return z - a; }, [&](int h) { cdb::c_dasuc(a.i, z, h); }},
      {"a*2.5", [&] { return a * 2.5; }, [&](int h) { cdb::c_dacmu(a.i, C{2.5, 0}, h); }},
      {"2.5*a", [&] { return 2.5 * a; }, [&](int h) { cdb::c_dacmu(a.i, C{2.5, 0}, h); }},
      {"a/2.5", [&] { return a / 2.5; }, [&](int h) { cdb::c_dacdi(a.i, C{2.5, 0}, h); }},
      {"2.5/a", [&] { return 2.5 / a; }, [&](int h) { cdb::c_dadic(a.i, C{2.5, 0}, h); }},
      {"a+2.5", [&] { return a + 2.5; }, [&](int h) { cdb::c_dacad(a.i, C{2.5, 0}, h); }},
      {"2.5+a", [&] { return 2.5 + a; }, [&](int h) { cdb::c_dacad(a.i, C{2.5, 0}, h); }},
      {"a-2.5", [&] { return a - 2.5; }, [&](int h) { cdb::c_dacsu(a.i, C{2.5, 0}, h); }},
      {"2.5-a", [&] { return 2.5 - a; }, [&](int h) { cdb::c_dasuc(a.i, C{2.5, 0}, h); }},
      {"a*3", [&] { return a * 3; }, [&](int h) { cdb::c_dacmu(a.i, C{3, 0}, h); }},
      {"3*a", [&] { return 3 * a; }, [&](int h) { cdb::c_dacmu(a.i, C{3, 0}, h); }},
      {"a/3", [&] { return a / 3; }, [&](int h) { cdb::c_dacdi(a.i, C{3, 0}, h); }},
      {"3/a", [&] { return 3 / a; }, [&](int h) { cdb::c_dadic(a.i, C{3, 0}, h); }},
      {"a+3", [&] { return a + 3; }, [&](int h) { cdb::c_dacad(a.i, C{3, 0}, h); }},
      {"3+a", [&] { return 3 + a; }, [&](int h) { cdb::c_dacad(a.i, C{3, 0}, h); }},
      {"a-3", [&] { return a - 3; }, [&](int h) { cdb::c_dacsu(a.i, C{3, 0}, h); }},
      {"3-a", [&] { return 3 - a; }, [&](int h) { cdb::c_dasuc(a.i, C{3, 0}, h); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    equal(x, r.op());
    r.twin(w);
    expect_same(x, w);
  }
  cdb::c_dadal1(w);
}

TEST_F(CTaylor, ScalarKindsAndSidesByHand) {
  const C a0{1, 2}, a1{3, -4};  // constant and x1 coefficients of a
  equal(x, 2 - a);
  EXPECT_EQ(coef(x.i, {0, 0, 0, 0}), C(2, 0) - a0);
  EXPECT_EQ(coef(x.i, {1, 0, 0, 0}), -a1);
  equal(x, a - 2);
  EXPECT_EQ(coef(x.i, {0, 0, 0, 0}), a0 - C(2, 0));
  EXPECT_EQ(coef(x.i, {1, 0, 0, 0}), a1);
  equal(x, a / 2);
  EXPECT_EQ(coef(x.i, {1, 0, 0, 0}), C(1.5, -2));
  EXPECT_EQ(coef(x.i, {0, 1, 1, 0}), C(0.25, 0));
  equal(x, C{0, 1} * a);
  EXPECT_EQ(coef(x.i, {0, 0, 0, 0}), C(-2, 1));
  EXPECT_EQ(coef(x.i, {0, 0, 0, 2}), C(1, 0));
  // Integer 3 and real 3.0 agree; adding any zero copies.
  int w = fresh();
  cdb::c_dacmu(a.i, C{3, 0}, w);
  equal(x, a * 3.0);
  expect_same(x, w);
  for (const c_taylor t : {a + 0, a + 0.0, a + C{0, 0}}) expect_same(t, a.i);
  cdb::c_dadal1(w);
}

TEST_F(CTaylor, ScalarDivisionByZero) {
  // s / 0 with check_da on: zero series, reason recorded, engine down.
  pc::messagelost.clear();
  const c_taylor q = a / 0;
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_NE(pc::messagelost.find("constant part " "0.0_dp in dacdi"), std::string::npos);
  EXPECT_EQ((a + b).i, 0);
  cdb::c_stable_da = true;
  EXPECT_EQ(full_abst(q), 0.0);
}

TEST_F(CTaylor, ScalarOverSeriesWithoutConstantWithChecksOffReportsTheInverse) {
  // x1 stores no constant part, so the division reaches the inversion, which
  // names the vector and takes the engine down.
  pc::check_da = false;
  c_taylor y;
  c_allocda(y);
  equal(y, c_dputint0r(1.0, 1));
  testing::internal::CaptureStdout();
  equal(x, 5.0 / y);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN DAFUN, INV  DOES NOT EXIST FOR VECTOR"), std::string::npos) << out;
  EXPECT_FALSE(cdb::c_stable_da);
  cdb::c_stable_da = true;
  c_killda(y);
}

TEST_F(CTaylor, FloatOperandsAreAllowedOnlyWithoutTheWarning) {
  c_real_warning = false;
  int w = fresh();
  cdb::c_dacmu(a.i, C{0.5, 0}, w);
  equal(x, a * 0.5f);
  expect_same(x, w);
  equal(x, 0.5f * a);
  expect_same(x, w);
  cdb::c_dadal1(w);
  float r = 0;
  equal(x, c_dputint0r(0.1, 0));
  requal(r, x);
  EXPECT_EQ(r, 0.1f);
}

void float_times_series() {
  dup2(2, 1);
  c_init(2, 1, 0);
  c_taylor s;
  c_allocda(s);
  c_real_warning = true;
  equal(s, s * 2.0f);
}

void float_assignment() {
  dup2(2, 1);
  c_init(2, 1, 0);
  c_taylor s;
  c_allocda(s);
  c_real_warning = true;
  equaldacon(s, 1.0f);
}

TEST(CTaylorDeath, FloatOperandStopsWhileWarningIsOn) {
  const char* msg = "You are using a kind\\(1.0_dp\\).*set c_real_warning to false to permit this";
  EXPECT_EXIT(float_times_series(), da_test::failed, msg);
  EXPECT_EXIT(float_assignment(), da_test::failed, msg);
}

// --- assignments, conversions and norms --------------------------------------------

TEST_F(CTaylor, ConstantTermReadsAndNorm) {
  // s = (1 + 2i) + (3 - 4i) x1
  equal(x, C{1, 2} + C{3, -4} * c_dputint0r(1.0, 1));
  C c;
  double d = 0;
  cdequal(c, x);
  dequal(d, x);
  EXPECT_EQ(c, C(1, 2));
  EXPECT_EQ(d, 1.0);
  EXPECT_DOUBLE_EQ(daabsequal(x), std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(full_abst(x), std::sqrt(5.0) + 5.0);
}

TEST_F(CTaylor, ConstantAssignments) {
  iequaldacon(x, 3);
  EXPECT_EQ(coef(x.i, {0, 0, 0, 0}), C(3, 0));
  EXPECT_EQ(full_abst(x), 3.0);
  dequaldacon(a, 3.0);
  expect_same(x, a.i);
  cdequaldacon(x, C{0.5, -2});
  EXPECT_EQ(coef(x.i, {0, 0, 0, 0}), C(0.5, -2));
  std::array<c_taylor, 3> v{a, b, x};
  dequaldacons(v, 1.0);
  for (const c_taylor& s : v) {
    EXPECT_EQ(coef(s.i, {0, 0, 0, 0}), C(1, 0));
    EXPECT_EQ(full_abst(s), 1.0);
  }
  equal_c_tayls(x, b);
  expect_same(x, b.i);
}

TEST_F(CTaylor, NullTargetsAreReported) {
  da_test::feed_zeros();
  // The first n lines printed by f, leading blanks dropped; the engine's own
  // report follows them.
  const auto first_lines = [](std::size_t n, const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    std::vector<std::string> l = da_test::lines_of(testing::internal::GetCapturedStdout());
    cdb::c_stable_da = true;
    EXPECT_GT(l.size(), n);
    l.resize(n);
    for (std::string& s : l) s.erase(0, s.find_first_not_of(' '));
    return l;
  };
  c_taylor z;
  using L = std::vector<std::string>;
  EXPECT_EQ(first_lines(4, [&] { iequaldacon(z, 1); }),
            (L{"ERROR IN :", "IEQUALDACON 1", "ERROR IN :", "DEQUALDACON 1"}));
  EXPECT_EQ(first_lines(2, [&] { equal(z, a); }), (L{"ERROR IN :", "EQUAL 1 in tpsa"}));
  EXPECT_EQ(first_lines(2, [&] { equal(x, z); }), (L{"ERROR IN :", "EQUAL 2"}));
  std::array<c_taylor, 3> v{z, a, b};
  EXPECT_EQ(first_lines(2, [&] { dequaldacons(v, 1.0); }), (L{"ERROR IN :", "DEQUALDACON 1"}));
}

// --- coefficients and monomials ------------------------------------------------

TEST_F(CTaylor, ConstantTermByEveryEmptyPattern) {
  for (const char* e : {"0", "", "    ", "0000", "oOo"}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(getchar(a, e), C(1, 2));
  }
  EXPECT_EQ(getintmat(a, 0), C(1, 2));
}

TEST_F(CTaylor, CoefficientReadsByStringArrayAndIndex) {
  equal(x, a + 7.0 * dputint(C{0, 1}, std::vector<int>{1, 0, 1, 0}));
  for (const char* e : {"101", "1 0 1", "aOA", "1o1", " 1 0 1 "}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(getchar(x, e), C(0, 7));
  }
  EXPECT_EQ(getchar(x, "1000"), C(3, -4));
  EXPECT_EQ(getchar(x, "00001"), C(0, 0));  // variable 5 of 4
  EXPECT_EQ(getchar(x, "0003"), C(0, 0));   // no such term
  EXPECT_EQ(getchar(x, "00023"), C(0, 0));
  EXPECT_EQ(getchar(x, "41"), C(0, 0));  // order 5 > 4
  EXPECT_EQ(getint(x, std::vector<int>{0, 1, 1}), C(0.5, 0));
  EXPECT_EQ(getint(x, std::vector<int>{0, 0, 0, 2}), C(0, -1));
  EXPECT_EQ(getintmat(x, 1), C(3, -4));
  EXPECT_EQ(getintmat(x, 2), C(0, 0));
  EXPECT_EQ(getintmat(x, nvar + 1), C(0, 0));
  // Patterns that name no monomial read zero, never outside the series.
  EXPECT_EQ(getchar(x, "1?1"), C(0, 0));
  EXPECT_EQ(getint(x, std::vector<int>{2, -1}), C(0, 0));
  EXPECT_EQ(getintmat(x, -1), C(0, 0));
  EXPECT_EQ(getintmat(x, 101), C(0, 0));
  std::vector<int> long_zero(150, 0);
  long_zero[0] = 1;
  EXPECT_EQ(getint(x, long_zero), C(3, -4));
  long_zero[120] = 1;
  EXPECT_EQ(getint(x, long_zero), C(0, 0));
}

TEST_F(CTaylor, MonomialBuilders) {
  const C c{2, -3};
  struct row {
    const char* name;
    c_taylor t;
    exps at;  // where c sits; empty: the zero series
  };
  const std::vector<row> rows = {
      {"1 01", dputchar(c, "1 01"), {1, 0, 0, 1}},
      {"  2  ", dputchar(c, "  2  "), {2, 0, 0, 0}},
      {"array", dputint(c, std::vector<int>{0, 1, 2}), {0, 1, 2, 0}},
      {"empty array", dputint(c, std::vector<int>{}), {0, 0, 0, 0}},
      {"order 5", dputint(c, std::vector<int>{3, 2}), {}},
      {"beyond nv", dputchar(c, "00001"), {}},
      {"bad char", dputchar(c, "1#"), {}},
      {"negative", dputint(c, std::vector<int>{1, -1}), {}},
      {"x3", c_dputint0(c, 3), {0, 0, 1, 0}},
      {"constant", c_dputint0(c, 0), {0, 0, 0, 0}},
      {"x5 of 4", c_dputint0(c, nvar + 1), {}},
      {"x-1", c_dputint0(c, -1), {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.at.empty()) {
      EXPECT_EQ(full_abst(r.t), 0.0);
    } else {
      EXPECT_EQ(coef(r.t.i, r.at), c);
      EXPECT_EQ(full_abst(r.t), std::abs(c));
    }
  }
  equal(x, dputchar(c, "1 01"));
  EXPECT_EQ(getchar(x, "1 01"), C(0, 0));  // the read squeezes blanks: x1 x3
  EXPECT_EQ(getchar(x, "1001"), c);
  EXPECT_EQ(getint(x, std::vector<int>{1, 0, 0, 1}), c);
}

TEST_F(CTaylor, RealCoefficientBuildersMatchComplexTwins) {
  int w = fresh();
  const std::vector<int> e{1, 1};
  cdb::c_dapok(w, std::vector<int>{1, 1, 0, 0}, C{-1.25, 0});
  expect_same(dputintr(-1.25, e), w);
  expect_same(dputcharr(-1.25, "11"), w);
  expect_same(dputint(C{-1.25, 0}, e), w);
  cdb::c_dacon(w, C{1, 0});
  expect_same(c_dputint0r(1.0, 0), w);
  cdb::c_dadal1(w);
}

TEST_F(CTaylor, UnstableEngineReadsZeroAndBuildsNothing) {
  cdb::c_stable_da = false;
  EXPECT_EQ(getchar(a, "0"), C(0, 0));
  EXPECT_EQ(getint(a, std::vector<int>{1}), C(0, 0));
  EXPECT_EQ(getintmat(a, 0), C(0, 0));
  EXPECT_EQ(getintmat(a, 1), C(0, 0));
  for (const c_taylor t : {dputint(C{1, 0}, std::vector<int>{1}), dputintr(1.0, std::vector<int>{1}),
                           dputchar(C{1, 0}, "1"), dputcharr(1.0, "1"), c_dputint0(C{1, 0}, 1), c_dputint0r(1.0, 1)})
    EXPECT_EQ(t.i, 0);
  EXPECT_EQ(df::c_master, 0);
}

}  // namespace
