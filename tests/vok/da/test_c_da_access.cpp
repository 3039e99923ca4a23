#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"

namespace cda = vok::c_da_arrays;
namespace cdb = vok::c_dabnew;
namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;

namespace {

using C = std::complex<double>;
using da_test::exps;
using da_test::poly;
using da_test::ux;
using cpoly = std::map<exps, C>;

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

// Both engines side by side: the real one through da_test::Engine, the
// complex one of the same order and variables beside it.
class CAccess : public da_test::Engine {
protected:
  void SetUp() override {
    da_test::Engine::SetUp();
    saved_ = {cdb::c_stable_da, cdb::c_watch_user};
    saved_eps_ = {cdb::eps, cdb::epsprint};
    cdb::c_stable_da = true;
    cdb::c_watch_user = false;
  }
  void TearDown() override {
    cdb::c_stable_da = saved_[0];
    cdb::c_watch_user = saved_[1];
    cdb::eps = saved_eps_[0];
    cdb::epsprint = saved_eps_[1];
    da_test::Engine::TearDown();
  }
  void both(int no, int nv) {
    init(no, nv);
    testing::internal::CaptureStdout();
    cdb::c_daini(no, nv, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cdb::c_stable_da);
  }
  int cfresh(int nv = -1) {
    int h = 0;
    cdb::daall1(h, "cvec      ", no_, nv < 0 ? nv_ : nv);
    return h;
  }
  cpoly cread(int h) const {
    cpoly r;
    const int p = cda::c_idapo[ux(h)];
    if (no_ == 1) {
      for (int v = 0; v <= nv_; ++v) {
        exps e(ux(nv_), 0);
        if (v > 0) e[ux(v - 1)] = 1;
        if (cda::c_cc[p + v] != C{}) r[e] = cda::c_cc[p + v];
      }
      return r;
    }
    for (int i = p; i < p + cda::c_idall[ux(h)]; ++i) r[decode(cda::c_i_1[i], cda::c_i_2[i])] = cda::c_cc[i];
    return r;
  }
  void cwrite(int h, const cpoly& p) {
    cdb::c_dacon(h, C{});
    for (const auto& [e, c] : p) cdb::c_dapok(h, e, c);
  }
  static int ccount() {
    int n = 0;
    cdb::c_count_da(n);
    return n;
  }
  // About n random terms of order at most no with random complex values.
  cpoly crandom(int n, unsigned seed, bool real_only = false, int lowest = 0) const {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::uniform_int_distribution<int> var(0, nv_ - 1);
    std::uniform_int_distribution<int> ord(lowest, no_);
    cpoly p;
    for (int k = 0; k < n; ++k) {
      exps e(ux(nv_), 0);
      for (int o = ord(gen); o > 0; --o) ++e[ux(var(gen))];
      const double re = val(gen);
      const double im = val(gen);
      p[e] = C{re, real_only ? 0.0 : im};
    }
    return p;
  }
  static poly real_of(const cpoly& p) {
    poly r;
    for (const auto& [e, c] : p) r[e] = c.real();
    return r;
  }
  static cpoly complex_of(const poly& p) {
    cpoly r;
    for (const auto& [e, c] : p) r[e] = C{c, 0.0};
    return r;
  }

private:
  std::array<bool, 2> saved_{};
  std::array<double, 2> saved_eps_{};
};

TEST_F(CAccess, CycleWalksEveryTermInStorageOrder) {
  both(3, 2);
  const int a = cfresh();
  const cpoly p = {{{0, 0}, {1, -1}}, {{2, 0}, {0, 3}}, {{1, 1}, {5, 0.5}}, {{0, 3}, {-2, 7}}, {{1, 0}, {2, 2}}};
  cwrite(a, p);
  C value{-1, -1};
  int count = -1;
  cdb::c_dacycle(a, 99, value, count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(value, C(-1, -1));  // without exponents only the count
  cpoly seen;
  std::vector<int> e(4, 9);
  for (int k = 1; k <= count; ++k) {
    cdb::c_dacycle(a, k, value, count, e);
    EXPECT_EQ(e[2], 0);  // every element written
    EXPECT_EQ(e[3], 0);
    EXPECT_TRUE(seen.emplace(exps{e[0], e[1]}, value).second);
    EXPECT_EQ(cda::c_cc[cda::c_idapo[ux(a)] + k - 1], value) << k;
  }
  EXPECT_EQ(seen, p);
  // The constant comes first.
  cdb::c_dacycle(a, 1, value, count, e);
  EXPECT_EQ(value, C(1, -1));
}

TEST_F(CAccess, CycleInFirstOrderEngine) {
  both(1, 3);
  const int a = cfresh();
  cwrite(a, {{{0, 0, 0}, {4, 1}}, {{0, 1, 0}, {0, -2}}});
  C value;
  int count = 0;
  std::vector<int> e(3, 7);
  cdb::c_dacycle(a, 3, value, count, e);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(value, C(0, -2));
  EXPECT_EQ(e, (std::vector<int>{0, 1, 0}));
  cdb::c_dacycle(a, 1, value, count, e);
  EXPECT_EQ(value, C(4, 1));
  EXPECT_EQ(e, (std::vector<int>{0, 0, 0}));
}

void cycle_beyond_count() {
  da_test::feed_stdin("0\n");
  dup2(2, 1);
  cdb::c_stable_da = true;
  cdb::c_daini(2, 2, 0);
  int a = 0;
  cdb::c_daall0(a);
  cdb::c_dapok(a, std::vector<int>{1, 0}, C{1, 0});
  C value;
  int count = 0;
  std::vector<int> e(2);
  cdb::c_dacycle(a, 2, value, count, e);
}

void cycle_bad_handle() {
  da_test::feed_zeros();
  dup2(2, 1);
  cdb::c_stable_da = true;
  cdb::c_daini(2, 2, 0);
  C value;
  int count = 0;
  cdb::c_dacycle(7777, 1, value, count);
}

using CAccessDeath = CAccess;

TEST_F(CAccessDeath, CycleStopsOnBadArguments) {
  EXPECT_EXIT(cycle_beyond_count(), da_test::failed, "2 +1.*error in dacycle.*STOP 101");
  // The handle is written once more after the pause.
  EXPECT_EXIT(cycle_bad_handle(), da_test::failed, "ERROR IN dacycle, INA =     7777.*mypause.*7777");
}

TEST_F(CAccess, RandomFillOfDenseVector) {
  const std::vector<double> r = draws(6);
  const auto kept = [](double v, double bound) { return v <= bound ? v : 0.0; };
  const auto ten = [](double v) { return std::trunc(10 * v + 1); };
  struct fill_case {
    double cm;
    double x_after;
    std::vector<C> expected;
  };
  const std::vector<fill_case> cases = {
      // Two draws a coefficient, the first one deciding.
      {1.0, 60.0, {{r[0], r[1]}, {r[2], r[3]}, {r[4], r[5]}}},
      {0.5,
       60.0,
       {r[0] <= 0.5 ? C{r[0], r[1]} : C{}, r[2] <= 0.5 ? C{r[2], r[3]} : C{}, r[4] <= 0.5 ? C{r[4], r[5]} : C{}}},
      {-0.5, 30.0, {{kept(ten(r[0]), 5), 0}, {kept(ten(r[1]), 5), 0}, {kept(ten(r[2]), 5), 0}}},
      {0.0, 0.0, {{8, 1}, {9, 1}, {10, 1}}},
  };
  EXPECT_LE(r[0], 0.5);  // so the density case keeps one and drops one
  EXPECT_GT(r[2], 0.5);
  both(1, 2);
  const int a = cfresh();
  const int p0 = cda::c_idapo[ux(a)];
  for (const fill_case& c : cases) {
    SCOPED_TRACE(c.cm);
    for (int i = 0; i < 3; ++i) cda::c_cc[p0 + i] = C{8.0 + i, 1.0};
    double x = 0.0;
    cdb::c_daran(a, c.cm, x);
    EXPECT_EQ(x, c.x_after);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cda::c_cc[p0 + i], c.expected[ux(i)]) << i;
    EXPECT_EQ(cda::c_idall[ux(a)], 3);
  }
}

TEST_F(CAccess, RandomFillOfFullVectorIsADensity) {
  both(2, 2);
  const int a = cfresh();
  const std::vector<double> r = draws(12);
  // Monomials by number: 1, x1, x1^2, x2, x1 x2, x2^2.
  const std::vector<exps> by_number = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}};
  for (double cm : {1.0, 0.5}) {
    SCOPED_TRACE(cm);
    double x = 0.0;
    cdb::c_daran(a, cm, x);
    EXPECT_TRUE(cdb::c_stable_da);
    cpoly expected;
    for (std::size_t i = 0; i < 6; ++i)
      if (r[2 * i] <= cm) expected[by_number[i]] = C{r[2 * i], r[2 * i + 1]};
    EXPECT_EQ(cread(a), expected);
    if (cm < 1.0) {
      EXPECT_LT(expected.size(), 6u);
    }
  }
}

TEST_F(CAccess, CleanComplexZeroesPartsBelowPrintThreshold) {
  cdb::epsprint = 1e-38;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(cdb::c_clean_complex({1e-40, 2}), C(0, 2));
  EXPECT_EQ(cdb::c_clean_complex({1e-38, -1e-39}), C(1e-38, 0));
  const C n = cdb::c_clean_complex({nan, 1e-50});
  EXPECT_TRUE(std::isnan(n.real()));
  EXPECT_EQ(n.imag(), 0.0);
}

// d/dx1, d/dx2 and the pseudo-derivative of every monomial of order 3 in 2
// variables with a complex coefficient, each against the power rule.
TEST_F(CAccess, DerivativesFollowThePowerRule) {
  both(3, 2);
  const int a = cfresh();
  const int c = cfresh();
  const C k{1.5, -2.0};
  for (int e1 = 0; e1 <= 3; ++e1) {
    for (int e2 = 0; e1 + e2 <= 3; ++e2) {
      SCOPED_TRACE(testing::Message() << e1 << " " << e2);
      cwrite(a, {{{e1, e2}, k}});
      cdb::c_dader(1, a, c);
      EXPECT_EQ(cread(c), (e1 == 0 ? cpoly{} : cpoly{{{e1 - 1, e2}, static_cast<double>(e1) * k}}));
      cdb::c_dader(2, a, c);
      EXPECT_EQ(cread(c), (e2 == 0 ? cpoly{} : cpoly{{{e1, e2 - 1}, static_cast<double>(e2) * k}}));
      cdb::c_datra(1, a, c);
      EXPECT_EQ(cread(c), (e1 == 0 ? cpoly{} : cpoly{{{e1 - 1, e2}, k}}));
    }
  }
  // 4i x1^2 x2: derivative 8i x1 x2, pseudo-derivative 4i x1 x2, both in place.
  cwrite(a, {{{2, 1}, {0, 4}}, {{0, 1}, {3, 0}}});
  cdb::c_dader(1, a, a);
  EXPECT_EQ(cread(a), (cpoly{{{1, 1}, {0, 8}}}));
  cwrite(a, {{{2, 1}, {0, 4}}, {{0, 1}, {3, 0}}});
  cdb::c_datra(1, a, a);
  EXPECT_EQ(cread(a), (cpoly{{{1, 1}, {0, 4}}}));
}

TEST_F(CAccess, DerivativesInFirstOrderEngine) {
  both(1, 2);
  const int a = cfresh();
  const int c = cfresh();
  cwrite(a, {{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}, {{0, 1}, {5, -1}}});
  cdb::c_dader(2, a, c);
  EXPECT_EQ(cread(c), (cpoly{{{0, 0}, {5, -1}}}));
  cdb::c_datra(2, a, c);
  EXPECT_EQ(cread(c), (cpoly{{{0, 0}, {5, -1}}}));
}

// Weight i^(e1) (1 + e2): the Taylor layer's phase and order factors.
C phase_weight(std::span<const int> e) {
  C w{1.0 + e[1], 0.0};
  for (int k = 0; k < e[0]; ++k) w *= C{0, 1};
  return w;
}
C zero_weight(std::span<const int>) { return {}; }
C unit_weight(std::span<const int>) { return {1, 0}; }

TEST_F(CAccess, CoefficientFunctionsWeighEveryTerm) {
  both(4, 2);
  const int a = cfresh();
  const int c = cfresh();
  const cpoly p = crandom(12, 5u);
  cwrite(a, p);
  cdb::c_dacfu(a, phase_weight, c);
  cpoly expected;
  for (const auto& [e, v] : p) {
    C w{1.0 + e[1], 0.0};
    for (int k = 0; k < e[0]; ++k) w = C{-w.imag(), w.real()};  // times i
    expected[e] = v * w;
  }
  EXPECT_EQ(cread(c), expected);
  cdb::c_dacfu(a, phase_weight, a);
  EXPECT_EQ(cread(a), expected);
  cdb::c_dacfu(a, zero_weight, c);
  EXPECT_TRUE(cread(c).empty());
  // A term below the cut: the weight drops it, the derivative keeps it.
  cwrite(a, {{{2, 0}, {1e-21, 1e-22}}, {{1, 0}, {1, 0}}});
  cdb::eps = 1e-20;
  cdb::c_dacfu(a, unit_weight, c);
  EXPECT_EQ(cread(c), (cpoly{{{1, 0}, {1, 0}}}));
  cdb::c_dader(1, a, c);
  EXPECT_EQ(cread(c), (cpoly{{{1, 0}, {2e-21, 2e-22}}, {{0, 0}, {1, 0}}}));
}

TEST_F(CAccess, ShiftMovesVariablesDown) {
  both(3, 4);
  const int a = cfresh();
  const int c = cfresh();
  cwrite(a, {{{0, 0, 0, 0}, {1, 1}}, {{0, 0, 1, 2}, {0, -3}}, {{0, 0, 2, 0}, {2, 0}}});
  cdb::c_dashift(a, c, 2);
  EXPECT_EQ(cread(c), (cpoly{{{0, 0, 0, 0}, {1, 1}}, {{1, 2, 0, 0}, {0, -3}}, {{2, 0, 0, 0}, {2, 0}}}));
  cdb::c_dashift(a, a, 2);
  EXPECT_EQ(cread(a), cread(c));
}

void shift_drops_a_variable() {
  dup2(2, 1);
  cdb::c_stable_da = true;
  cdb::c_daini(2, 2, 0);
  int a = 0;
  cdb::c_daall0(a);
  cdb::c_dapok(a, std::vector<int>{1, 1}, C{1, 0});
  cdb::c_dashift(a, a, 1);
}

TEST_F(CAccessDeath, ShiftOfAVariableInUseStops) {
  EXPECT_EXIT(shift_drops_a_variable(), da_test::failed, "trouble in dashift.*STOP 888");
}

double real_weight(std::span<const int> e) { return 0.5 + e[0] - 2.0 * e[2]; }
C complex_weight(std::span<const int> e) { return {real_weight(e), 0.0}; }

// Real data through both engines: the same terms and the same values.
TEST_F(CAccess, TwinOfRealEngineOnRealData) {
  for (const auto& [no, nv] : {std::pair{5, 3}, std::pair{1, 3}}) {
    SCOPED_TRACE(no);
    both(no, nv);
    const int a = fresh();
    const int r = fresh();
    const int ca = cfresh();
    const int cr = cfresh();
    const cpoly p = crandom(30, 11u, true);
    write(a, real_of(p));
    cwrite(ca, p);
    for (int v = 1; v <= nv; ++v) {
      db::dader(v, a, r);
      cdb::c_dader(v, ca, cr);
      EXPECT_EQ(cread(cr), complex_of(read(r))) << v;
      db::datra(v, a, r);
      cdb::c_datra(v, ca, cr);
      EXPECT_EQ(cread(cr), complex_of(read(r))) << v;
    }
    db::dacfu(a, real_weight, r);
    cdb::c_dacfu(ca, complex_weight, cr);
    EXPECT_EQ(cread(cr), complex_of(read(r)));
    if (no > 1) {
      db::dashift(a, r, 0);
      cdb::c_dashift(ca, cr, 0);
      EXPECT_EQ(cread(cr), complex_of(read(r)));
    }
    // The random fill with cm < 0 draws alike: the integers 1..10 of one
    // draw each, as real parts.
    double x = 0.0;
    double cx = 0.0;
    db::daran(r, -0.5, x);
    cdb::c_daran(cr, -0.5, cx);
    EXPECT_EQ(cx, x);
    EXPECT_EQ(cread(cr), complex_of(read(r)));
    EXPECT_FALSE(read(r).empty());
    double value = 0;
    C cvalue;
    int count = 0;
    int ccount_ = 0;
    std::vector<int> e(ux(nv)), ce(ux(nv));
    db::dacycle(a, 1, value, count);
    cdb::c_dacycle(ca, 1, cvalue, ccount_);
    ASSERT_EQ(ccount_, count);
    for (int k = 1; k <= count; ++k) {
      db::dacycle(a, k, value, count, e);
      cdb::c_dacycle(ca, k, cvalue, ccount_, ce);
      EXPECT_EQ(cvalue, C(value, 0.0));
      EXPECT_EQ(ce, e);
    }
  }
}

// While the flag is down nothing is written; no call, failing or not, leaves
// a vector behind.
TEST_F(CAccess, ClearedFlagLeavesOutputsAloneAndNoVectorIsLeft) {
  both(3, 2);
  const int a = cfresh();
  const int c = cfresh();
  const cpoly pa = {{{1, 1}, {2, 1}}, {{0, 1}, {1, 0}}};
  const cpoly pc_ = {{{2, 0}, {0, 9}}};
  cwrite(a, pa);
  cwrite(c, pc_);
  const int before = ccount();
  cdb::c_stable_da = false;
  double x = 0.0;
  cdb::c_dader(1, a, c);
  cdb::c_dader(1, a, a);
  cdb::c_datra(1, a, c);
  cdb::c_dacfu(a, unit_weight, c);
  cdb::c_dacfu(a, unit_weight, a);
  cdb::c_dashift(a, c, 0);
  cdb::c_daran(c, 1.0, x);
  EXPECT_EQ(cread(a), pa);
  EXPECT_EQ(cread(c), pc_);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(ccount(), before);
  // Failures: a bad handle, a variable outside the engine.
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  for (int k = 0; k < 4; ++k) {
    cdb::c_stable_da = true;
    switch (k) {
      case 0: cdb::c_dader(1, a, 999); break;
      case 1: cdb::c_dader(3, a, c); break;
      case 2: cdb::c_dacfu(999, unit_weight, c); break;
      case 3: cdb::c_dashift(999, c, 1); break;
    }
    EXPECT_FALSE(cdb::c_stable_da) << k;
    EXPECT_EQ(cread(c), pc_) << k;
    EXPECT_EQ(ccount(), before) << k;
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
