// Spin objects of the complex layer. Inputs are built and results read with
// the engine's own coefficient access (c_dapok / c_dapek), so every expected
// value below is worked out by hand from the algebra, not from the routines
// under test.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace {

using namespace vok::c_tpsa;
namespace cd = vok::c_dabnew;
namespace pc = vok::precision_constants;
using exps = std::array<int, 100>;

constexpr cplx I{0.0, 1.0};

// Exponents of variables 1, 2, ... in order.
exps ex(std::initializer_list<int> e) {
  exps r{};
  int k = 0;
  for (int v : e) r[k++] = v;
  return r;
}

using terms = std::vector<std::pair<exps, cplx>>;

void put(const c_taylor& t, const terms& ts) {
  cd::c_dacon(t.i, cplx{0.0, 0.0});
  for (const auto& [e, c] : ts) cd::c_dapok(t.i, e, c);
}

cplx coef(const c_taylor& t, const exps& e) {
  cplx c{};
  cd::c_dapek(t.i, e, c);
  return c;
}

// Sum of the moduli of the coefficients of a - b.
double distance(const c_taylor& a, const c_taylor& b) {
  int d = 0;
  cd::c_etall1(d);
  cd::c_dasub(a.i, b.i, d);
  double n = 0;
  cd::c_daabs(d, n);
  cd::c_dadal1(d);
  return n;
}

class SpinAlgebra : public ::testing::Test {
protected:
  void SetUp() override {
    saved_switches_ = pc::c_;
    start(3, 3, 0);
  }
  void TearDown() override {
    pc::c_ = saved_switches_;
    cd::c_stable_da = true;
    for (auto* q : quats_) kill_c_quaternion(*q);
    for (auto* s : mats_) kill_c_spinmatrix(*s);
    for (auto* s : spinors_) kill_c_spinor(*s);
    for (auto* m : maps_) kill_c_damap(*m);
  }
  void start(int order, int planes, int params) {
    testing::internal::CaptureStdout();
    c_init(order, planes, params);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cd::c_stable_da);
  }

  c_quaternion& quat(const std::array<terms, 4>& x = {}) {
    auto& q = store_q_.emplace_back();
    alloc_c_quaternion(q);
    quats_.push_back(&q);
    for (int k = 0; k < 4; ++k) put(q.x[k], x[k]);
    return q;
  }
  c_spinmatrix& smat() {
    auto& s = store_s_.emplace_back();
    alloc_c_spinmatrix(s);
    mats_.push_back(&s);
    return s;
  }
  // A spin matrix of constants, row by row.
  c_spinmatrix& smat(const std::array<std::array<cplx, 3>, 3>& a) {
    auto& s = smat();
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) cd::c_dacon(s.s[i][j].i, a[i - 1][j - 1]);
    return s;
  }
  c_spinor& spinor(const std::array<terms, 3>& v = {}) {
    auto& s = store_v_.emplace_back();
    alloc_c_spinor(s);
    spinors_.push_back(&s);
    for (int k = 1; k <= 3; ++k) put(s.v[k], v[k - 1]);
    return s;
  }
  // Identity orbit in components 1..n unless given.
  c_damap& map(int n, const std::vector<std::pair<int, terms>>& comps = {}) {
    auto& m = store_m_.emplace_back();
    m.n = n;
    alloc_c_damap(m);
    maps_.push_back(&m);
    for (int k = 1; k <= n; ++k) {
      exps e{};
      e[k - 1] = 1;
      put(m.v[k], {{e, cplx{1.0, 0.0}}});
    }
    for (const auto& [k, ts] : comps) put(m.v[k], ts);
    return m;
  }

  // Storage that keeps addresses stable.
  pc::global_switches saved_switches_{};
  std::vector<c_quaternion*> quats_;
  std::vector<c_spinmatrix*> mats_;
  std::vector<c_spinor*> spinors_;
  std::vector<c_damap*> maps_;

private:
  std::deque<c_quaternion> store_q_;
  std::deque<c_spinmatrix> store_s_;
  std::deque<c_spinor> store_v_;
  std::deque<c_damap> store_m_;
};

void expect_series(const c_taylor& t, const terms& expected, double tol = 1e-15) {
  // Every expected term, and nothing else: the total modulus matches.
  double total = 0;
  for (const auto& [e, c] : expected) {
    EXPECT_NEAR(std::abs(coef(t, e) - c), 0.0, tol) << "exponent of x1 " << e[0];
    total += std::abs(c);
  }
  double n = 0;
  cd::c_daabs(t.i, n);
  EXPECT_NEAR(n, total, tol * (1 + expected.size()));
}

// --- quaternions and spinors ---------------------------------------------------

TEST_F(SpinAlgebra, QuaternionSumDifferenceAndComplexMultipleActPerComponent) {
  auto& a = quat({terms{{ex({}), 1.0}, {ex({1}), 2.0}}, terms{{ex({0, 1}), I}}, terms{},
                  terms{{ex({1, 1}), -3.0}}});
  auto& b = quat({terms{{ex({}), 0.5}}, terms{{ex({0, 1}), 1.0}}, terms{{ex({0, 0, 2}), 4.0}}, terms{}});
  auto& r = quat();

  equalq(r, addq(a, b));
  expect_series(r.x[0], {{ex({}), 1.5}, {ex({1}), 2.0}});
  expect_series(r.x[1], {{ex({0, 1}), cplx{1.0, 1.0}}});
  expect_series(r.x[2], {{ex({0, 0, 2}), 4.0}});
  expect_series(r.x[3], {{ex({1, 1}), -3.0}});

  auto& back = quat();
  equalq(back, subq(r, b));
  for (int k = 0; k < 4; ++k) EXPECT_LT(distance(back.x[k], a.x[k]), 1e-15) << k;

  equalq(r, mulcq(I, a));
  expect_series(r.x[0], {{ex({}), I}, {ex({1}), 2.0 * I}});
  expect_series(r.x[1], {{ex({0, 1}), -1.0}});
  expect_series(r.x[3], {{ex({1, 1}), -3.0 * I}});

  equalq(r, mulcq(cplx{0.0, 0.0}, a));
  for (int k = 0; k < 4; ++k) expect_series(r.x[k], {});
}

TEST_F(SpinAlgebra, QuaternionProductIsAssociativeAndDistributesOverSum) {
  auto& a = quat({terms{{ex({}), 0.8}, {ex({1}), 0.3}}, terms{{ex({}), 0.6}, {ex({0, 1}), -0.2}},
                  terms{{ex({0, 0, 1}), I}}, terms{{ex({}), 0.1}}});
  auto& b = quat({terms{{ex({}), 0.5}}, terms{{ex({1}), 1.5}}, terms{{ex({}), -0.7}, {ex({0, 1}), 0.4}},
                  terms{{ex({}), 0.2}, {ex({0, 0, 0, 1}), 2.0}}});
  auto& c = quat({terms{{ex({0, 1}), 0.9}}, terms{{ex({}), 0.3}}, terms{{ex({}), 0.4}, {ex({1}), -1.0}},
                  terms{{ex({}), cplx{0.0, 0.5}}}});
  auto& l = quat();
  auto& r = quat();
  auto& t = quat();

  equalq(t, mulq(a, b));
  equalq(l, mulq(t, c));
  equalq(t, mulq(b, c));
  equalq(r, mulq(a, t));
  for (int k = 0; k < 4; ++k) EXPECT_LT(distance(l.x[k], r.x[k]), 1e-14) << k;

  equalq(l, mulq(addq(a, b), c));
  equalq(r, addq(mulq(a, c), mulq(b, c)));
  for (int k = 0; k < 4; ++k) EXPECT_LT(distance(l.x[k], r.x[k]), 1e-14) << k;

  // q (0, v) q^-1 of a unit quaternion keeps the scalar part zero: the
  // conjugate of a unit quaternion is its inverse.
  const double h = 0.35;
  auto& u = quat({terms{{ex({}), std::cos(h)}}, terms{}, terms{}, terms{{ex({}), std::sin(h)}}});
  auto& conj = quat();
  equalq(conj, mulcq(cplx{-1.0, 0.0}, u));
  cd::c_dacon(conj.x[0].i, std::cos(h));
  auto& v = quat({terms{}, terms{{ex({}), 1.0}}, terms{}, terms{}});
  equalq(r, mulq(mulq(u, v), conj));
  expect_series(r.x[0], {}, 1e-15);
  expect_series(r.x[1], {{ex({}), std::cos(2 * h)}}, 1e-15);
  expect_series(r.x[2], {{ex({}), std::sin(2 * h)}}, 1e-15);
  expect_series(r.x[3], {}, 1e-15);
}

TEST_F(SpinAlgebra, QuaternionAssignmentsFromRealAndSpinor) {
  auto& q = quat({terms{{ex({1}), 7.0}}, terms{{ex({}), 1.0}}, terms{{ex({0, 2}), 2.0}}, terms{{ex({}), I}}});
  equalq_r(q, 2.5);
  expect_series(q.x[0], {{ex({}), 2.5}});
  for (int k = 1; k < 4; ++k) expect_series(q.x[k], {});

  // The scalar part is cleared even when the target held one.
  auto& s = spinor({terms{{ex({1}), 1.0}}, terms{{ex({}), 2.0}}, terms{{ex({0, 1}), I}}});
  equalq_r(q, 3.0);
  equalc_quaternion_c_spinor(q, s);
  expect_series(q.x[0], {});
  expect_series(q.x[1], {{ex({1}), 1.0}});
  expect_series(q.x[3], {{ex({0, 1}), I}});

  // Quaternions that differ only in the scalar part give the same spinor.
  auto& t = spinor();
  equalc_spinor_c_quaternion(t, q);
  cd::c_dacon(q.x[0].i, cplx{9.0, 0.0});
  auto& t2 = spinor();
  equalc_spinor_c_quaternion(t2, q);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_LT(distance(t.v[k], s.v[k]), 1e-15) << k;
    EXPECT_LT(distance(t2.v[k], s.v[k]), 1e-15) << k;
  }

  auto& u = spinor();
  equalc_cspinor_cspinor(u, s);
  for (int k = 1; k <= 3; ++k) EXPECT_LT(distance(u.v[k], s.v[k]), 1e-15) << k;

  struct axis_case {
    int i;
    std::array<double, 3> v;
  };
  for (const axis_case& c : {axis_case{2, {0, 1, 0}}, axis_case{1, {1, 0, 0}}, axis_case{3, {0, 0, 1}},
                             axis_case{0, {0, 0, 0}}, axis_case{4, {0, 0, 0}}, axis_case{-1, {0, 0, 0}}}) {
    c_identityequalspinor(u, c.i);
    for (int k = 1; k <= 3; ++k) {
      if (c.v[k - 1] == 0)
        expect_series(u.v[k], {});
      else
        expect_series(u.v[k], {{ex({}), 1.0}});
    }
  }
}

TEST_F(SpinAlgebra, AssignmentsLeaveTargetsWhileEngineUnstable) {
  auto& q = quat({terms{{ex({1}), 7.0}}, terms{{ex({}), 1.0}}, terms{}, terms{}});
  auto& src = quat({terms{{ex({}), 5.0}}, terms{}, terms{}, terms{}});
  auto& s = spinor({terms{{ex({}), 2.0}}, terms{}, terms{}});
  auto& m = smat({{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
  auto& a = smat({{{9, 8, 7}, {6, 5, 4}, {3, 2, 1}}});
  auto& id = map(6);

  cd::c_stable_da = false;
  equalq(q, src);
  equalq_r(q, 3.0);
  c_identityequalspinor(s, 2);
  equalspinmatrix(m, a);
  c_identityequalspin(m, 1);
  const c_spinmatrix p = c_spinmatrix_spinmatrix(m, a);
  const c_spinmatrix t = c_trxspinmatrix(m, id);
  cd::c_stable_da = true;

  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(p.s[i][j].i, 0);
      EXPECT_EQ(t.s[i][j].i, 0);
    }
  expect_series(q.x[0], {{ex({1}), 7.0}});
  expect_series(q.x[1], {{ex({}), 1.0}});
  expect_series(s.v[1], {{ex({}), 2.0}});
  expect_series(m.s[1][1], {{ex({}), 1.0}});
  expect_series(m.s[2][3], {{ex({}), 6.0}});
}

// --- spin matrices ----------------------------------------------------------------

TEST_F(SpinAlgebra, SpinMatrixProductFollowsRowByColumnRule) {
  auto& a = smat({{{1, 2, 0}, {0, 1, 3}, {4, 0, 1}}});
  auto& b = smat({{{0, 1, 0}, {I, 0, 2}, {1, 1, 1}}});
  auto& r = smat();

  equalspinmatrix(r, c_spinmatrix_spinmatrix(a, b));
  // a b by hand.
  const std::array<std::array<cplx, 3>, 3> ab{{{2.0 * I, 1.0, 4.0}, {I + 3.0, 3.0, 5.0}, {1.0, 5.0, 1.0}}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(r.s[i][j], terms{{ex({}), ab[i - 1][j - 1]}});

  equalspinmatrix(r, c_spinmatrix_spinmatrix(b, a));
  // b a by hand: not a b.
  const std::array<std::array<cplx, 3>, 3> ba{{{0.0, 1.0, 3.0}, {I + 8.0, 2.0 * I, 2.0}, {5.0, 3.0, 4.0}}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(r.s[i][j], terms{{ex({}), ba[i - 1][j - 1]}});

  // Series entries against the identity, on both sides.
  auto& s = smat();
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      exps e{};
      e[i - 1] += 1;
      e[j + 2] += 1;
      put(s.s[i][j], {{ex({}), cplx(i, j)}, {e, cplx(j, -i)}});
    }
  auto& one = smat();
  c_identityequalspin(one, 1);
  for (int side = 0; side < 2; ++side) {
    equalspinmatrix(r, side == 0 ? c_spinmatrix_spinmatrix(one, s) : c_spinmatrix_spinmatrix(s, one));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_LT(distance(r.s[i][j], s.s[i][j]), 1e-15) << side << i << j;
  }
}

TEST_F(SpinAlgebra, SpinMatrixSumScalingAndIntegerAssignment) {
  auto& a = smat({{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
  auto& b = smat({{{I, 0, 1}, {0, 0, 0}, {-7, 0, 2}}});
  auto& r = smat();

  equalspinmatrix(r, c_spinmatrix_add_spinmatrix(a, b));
  expect_series(r.s[1][1], {{ex({}), cplx{1.0, 1.0}}});
  expect_series(r.s[1][3], {{ex({}), 4.0}});
  expect_series(r.s[3][1], {});
  expect_series(r.s[2][2], {{ex({}), 5.0}});

  for (const cplx c : {cplx{1.0, 0.0}, cplx{0.0, 0.0}, cplx{0.0, 2.0}}) {
    equalspinmatrix(r, c_complex_spinmatrix(c, a));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        const cplx e = c * static_cast<double>(3 * (i - 1) + j);
        expect_series(r.s[i][j], e == cplx{} ? terms{} : terms{{ex({}), e}});
      }
  }

  // Anything but 0 and 1 leaves the target as it was.
  for (int i : {2, -1}) {
    c_identityequalspin(a, i);
    expect_series(a.s[3][2], {{ex({}), 8.0}});
    expect_series(a.s[1][1], {{ex({}), 1.0}});
  }
  c_identityequalspin(a, 0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(a.s[i][j], {});
  c_identityequalspin(a, 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(a.s[i][j], i == j ? terms{{ex({}), 1.0}} : terms{});
}

TEST_F(SpinAlgebra, SpinMatrixProductCutAtOrderInExtraOrderMode) {
  GTEST_SKIP() << "waits for cutorderspin";
  const int saved = complex_extra_order;
  complex_extra_order = 1;
  // The engine keeps x1^2 x2 (order no = 3) of the product; the extra cut
  // keeps orders below no only.
  auto& a = smat();
  auto& b = smat();
  c_identityequalspin(a, 1);
  c_identityequalspin(b, 1);
  put(a.s[1][1], {{ex({}), 1.0}, {ex({2}), 1.0}});
  put(b.s[1][1], {{ex({}), 1.0}, {ex({0, 1}), 1.0}, {ex({0, 2}), 1.0}});
  auto& r = smat();
  equalspinmatrix(r, c_spinmatrix_spinmatrix(a, b));
  complex_extra_order = saved;
  // (1 + x1^2)(1 + x2 + x2^2) below order 3.
  expect_series(r.s[1][1], {{ex({}), 1.0}, {ex({0, 1}), 1.0}, {ex({0, 2}), 1.0}, {ex({2}), 1.0}});
}

// --- linear quaternion maps ---------------------------------------------------------

void expect_identity_mat(const q_linear& a) {
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(a.mat[i][j], (i == j ? cplx{1.0, 0.0} : cplx{})) << i << j;
}

TEST(LinearQuaternionMap, IntegerAndRealAssignments) {
  q_linear a;
  for (auto& row : a.q) row.fill(cplx{5.0, 5.0});
  equalql_i(a, 0);
  expect_identity_mat(a);
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 6; ++j) EXPECT_EQ(a.q[k][j], (k == 0 && j == 0 ? cplx{1.0} : cplx{})) << k << j;

  equalql_i(a, 1);
  EXPECT_EQ(a.q[1][0], cplx{1.0});
  EXPECT_EQ(a.q[0][0], cplx{});
  equalql_r(a, 0.0);
  expect_identity_mat(a);
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 6; ++j) EXPECT_EQ(a.q[k][j], cplx{}) << k << j;

  a.mat[2][5] = cplx{3.0, -1.0};
  a.q[3][4] = 7.0;
  equalql_r(a, 2.0);
  EXPECT_EQ(a.mat[2][5], (cplx{3.0, -1.0}));
  EXPECT_EQ(a.q[0][0], cplx{2.0});
  EXPECT_EQ(a.q[3][4], cplx{});

  q_linear b;
  equalql_ql(b, a);
  EXPECT_EQ(b.mat, a.mat);
  EXPECT_EQ(b.q, a.q);
}

TEST_F(SpinAlgebra, LinearQuaternionMapReadsExactlyTheLinearCoefficients) {
  // Orbit: v_i = sum_j (10 i + j) x_j + constant + a second-order term.
  std::vector<std::pair<int, terms>> comps;
  for (int i = 1; i <= 6; ++i) {
    terms t{{ex({}), 100.0}, {ex({1, 1}), 0.5}};
    for (int j = 1; j <= 6; ++j) {
      exps e{};
      e[j - 1] = 1;
      t.push_back({e, cplx(10.0 * i + j, 0.25 * j)});
    }
    comps.push_back({i, t});
  }
  auto& m = map(6, comps);
  // Quaternion: q_k = (k + 1) + sum_j (k - j i) x_j + x3^2.
  for (int k = 0; k <= 3; ++k) {
    terms t{{ex({}), k + 1.0}, {ex({0, 0, 2}), 9.0}};
    for (int j = 1; j <= 6; ++j) {
      exps e{};
      e[j - 1] = 1;
      t.push_back({e, cplx(k, -j)});
    }
    put(m.q.x[k], t);
  }

  q_linear a;
  equalql_cmap(a, m);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(a.mat[i][j], cplx(10.0 * i + j, 0.25 * j)) << i << j;
  for (int k = 0; k <= 3; ++k) {
    EXPECT_EQ(a.q[k][0], cplx(k + 1.0, 0.0));
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(a.q[k][j], cplx(k, -j)) << k << j;
  }

  // A map of four components fills only mat(1..4, 1..4).
  auto& m4 = map(4, {{2, terms{{ex({0, 0, 0, 1}), 3.0}, {ex({0, 0, 0, 0, 0, 1}), 8.0}}}});
  q_linear b;
  for (auto& row : b.mat) row.fill(cplx{-1.0, -1.0});
  equalql_cmap(b, m4);
  EXPECT_EQ(b.mat[2][4], cplx{3.0});
  EXPECT_EQ(b.mat[1][1], cplx{1.0});
  EXPECT_EQ(b.mat[2][2], cplx{});
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(b.mat[5][k], (cplx{-1.0, -1.0})) << k;
    EXPECT_EQ(b.mat[k][6], (cplx{-1.0, -1.0})) << k;
  }
}

TEST_F(SpinAlgebra, LinearQuaternionMapStopsAtPhaseSpaceDimension) {
  // Two planes and two parameters: x5, x6 are parameters, outside the
  // quaternion's linear columns.
  start(3, 2, 2);
  ASSERT_EQ(nd2, 4);
  ASSERT_EQ(nv, 6);
  auto& q = quat({terms{{ex({}), 1.0}, {ex({0, 0, 0, 0, 1}), 2.0}, {ex({0, 0, 0, 1}), 3.0}},
                  terms{{ex({0, 0, 0, 0, 0, 1}), 4.0}}, terms{{ex({1}), 5.0}}, terms{}});
  q_linear a;
  for (auto& row : a.q) row.fill(cplx{8.0});
  equalql_q(a, q);
  EXPECT_EQ(a.q[0][0], cplx{1.0});
  EXPECT_EQ(a.q[0][4], cplx{3.0});
  EXPECT_EQ(a.q[2][1], cplx{5.0});
  for (int k = 0; k <= 3; ++k) {
    EXPECT_EQ(a.q[k][5], cplx{}) << k;
    EXPECT_EQ(a.q[k][6], cplx{}) << k;
  }
}

TEST(LinearQuaternionMap, MulQlCmComposesTheQuaternionWithACoordinateChange) {
  q_linear a;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) a.mat[i][j] = cplx(i, j);
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 6; ++j) a.q[k][j] = cplx(k + j, k - j);

  // c: x1 -> x1 + 2 x2 (column 2 gets 2 times row 1), x3 <-> x4, x6 -> i x6.
  c_mat6 c{};
  for (int i = 0; i < 6; ++i) c[i][i] = 1.0;
  c[0][1] = 2.0;
  c[2][2] = c[3][3] = 0.0;
  c[2][3] = c[3][2] = 1.0;
  c[5][5] = I;

  const q_linear r = mul_ql_cm(a, c);
  EXPECT_EQ(r.mat, a.mat);
  for (int k = 0; k <= 3; ++k) {
    EXPECT_EQ(r.q[k][0], a.q[k][0]);
    EXPECT_EQ(r.q[k][1], a.q[k][1]);
    EXPECT_EQ(r.q[k][2], 2.0 * a.q[k][1] + a.q[k][2]);
    EXPECT_EQ(r.q[k][3], a.q[k][4]);
    EXPECT_EQ(r.q[k][4], a.q[k][3]);
    EXPECT_EQ(r.q[k][5], a.q[k][5]);
    EXPECT_EQ(r.q[k][6], I * a.q[k][6]);
  }

  // Undo with the inverse: x1 -> x1 - 2 x2, the swap, x6 -> -i x6.
  c_mat6 ci = c;
  ci[0][1] = -2.0;
  ci[5][5] = -I;
  const q_linear back = mul_ql_cm(r, ci);
  EXPECT_EQ(back.q, a.q);

  c_mat6 one{};
  for (int i = 0; i < 6; ++i) one[i][i] = 1.0;
  EXPECT_EQ(mul_ql_cm(a, one).q, a.q);
}

// --- composition with maps and evaluation at rays ----------------------------------

TEST_F(SpinAlgebra, CompositionWithIdentityMapIsIdentity) {
  auto& id = map(6);
  auto& s = smat();
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      exps xi{}, xjx3{};
      xi[i - 1] = 1;
      xjx3[j - 1] += 1;
      xjx3[2] += 1;
      put(s.s[i][j], {{ex({}), cplx(i, -j)}, {xi, 2.0}, {xjx3, cplx(0.0, i * j)}});
    }
  auto& q = quat({terms{{ex({}), 0.6}, {ex({0, 0, 0, 0, 2}), 1.0}}, terms{{ex({1, 1, 1}), I}}, terms{},
                  terms{{ex({0, 0, 0, 0, 0, 1}), -2.0}}});
  auto& rs = smat();
  auto& rq = quat();
  equalspinmatrix(rs, c_trxspinmatrix(s, id));
  equalq(rq, c_trxquaternion(q, id));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_LT(distance(rs.s[i][j], s.s[i][j]), 1e-15) << i << j;
  for (int k = 0; k < 4; ++k) EXPECT_LT(distance(rq.x[k], q.x[k]), 1e-15) << k;
}

TEST_F(SpinAlgebra, CompositionSetsMapConstantsAsideAndKeepsLaterVariables) {
  // v1 = 5 + 2 x1, v2 = 1 + x2 + x3, v3 = 3 x3, v4 = x4; n = 4 of nv = 6.
  auto& m = map(4, {{1, terms{{ex({}), 5.0}, {ex({1}), 2.0}}},
                    {2, terms{{ex({}), 1.0}, {ex({0, 1}), 1.0}, {ex({0, 0, 1}), 1.0}}},
                    {3, terms{{ex({0, 0, 1}), 3.0}}}});
  auto& s = smat({{{1, 2, 3}, {4, 5, 6}, {7, 8, I}}});
  put(s.s[1][1], {{ex({1}), 1.0}});
  put(s.s[2][2], {{ex({1, 1}), 1.0}});
  put(s.s[3][3], {{ex({0, 0, 0, 0, 0, 1}), 1.0}, {ex({}), 4.0}});
  auto& r = smat();
  equalspinmatrix(r, c_trxspinmatrix(s, m));
  expect_series(r.s[1][1], {{ex({1}), 2.0}});
  // x1 x2 -> 2 x1 (x2 + x3).
  expect_series(r.s[2][2], {{ex({1, 1}), 2.0}, {ex({1, 0, 1}), 2.0}});
  expect_series(r.s[3][3], {{ex({0, 0, 0, 0, 0, 1}), 1.0}, {ex({}), 4.0}});
  expect_series(r.s[1][2], {{ex({}), 2.0}});
  expect_series(r.s[3][2], {{ex({}), 8.0}});

  auto& q = quat({terms{{ex({0, 0, 2}), 1.0}}, terms{{ex({}), 0.5}}, terms{{ex({0, 0, 0, 0, 1}), -1.0}}, terms{}});
  auto& rq = quat();
  equalq(rq, c_trxquaternion(q, m));
  expect_series(rq.x[0], {{ex({0, 0, 2}), 9.0}});
  expect_series(rq.x[1], {{ex({}), 0.5}});
  expect_series(rq.x[2], {{ex({0, 0, 0, 0, 1}), -1.0}});
  expect_series(rq.x[3], {});
}

c_ray ray_at(std::initializer_list<cplx> x, std::initializer_list<cplx> x0 = {}) {
  c_ray r;
  int k = 1;
  for (cplx v : x) r.x[k++] = v;
  r.n = k - 1;
  k = 1;
  for (cplx v : x0) r.x0[k++] = v;
  r.s1 = {0.0, 1.0, 0.0, 0.0};
  r.s2 = {0.0, 0.0, 1.0, 0.0};
  r.s3 = {0.0, 0.0, 0.0, 1.0};
  return r;
}

TEST_F(SpinAlgebra, ValueAtRayOfKnownPolynomialUsesDisplacement) {
  const c_ray r = ray_at({0.3, 0.5, 2.0, 0.0, 0.0, 0.0}, {0.1, 0.0, 1.0});
  // At d = x - x0 = (0.2, 0.5, 1, 0, 0, 0).
  auto& s = smat({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  put(s.s[1][1], {{ex({}), 1.0}, {ex({1}), 1.0}});                                  // 1.2
  put(s.s[2][3], {{ex({}), 2.0}, {ex({1, 1}), 3.0}, {ex({0, 0, 2}), -I}});          // 2.3 - i
  put(s.s[3][1], {{ex({0, 2, 1}), 4.0}, {ex({0, 0, 0, 1}), 7.0}});                  // 1
  auto& r1 = smat();
  equalspinmatrix(r1, c_concat_spinmatrix_ray(s, r));
  expect_series(r1.s[1][1], {{ex({}), 1.2}}, 1e-15);
  expect_series(r1.s[2][3], {{ex({}), cplx{2.3, -1.0}}}, 1e-15);
  expect_series(r1.s[3][1], {{ex({}), 1.0}}, 1e-15);
  expect_series(r1.s[2][2], {{ex({}), 1.0}}, 1e-15);

  auto& q = quat({terms{{ex({}), 1.0}, {ex({1}), 1.0}}, terms{{ex({0, 1, 1}), I}}, terms{}, terms{{ex({0, 0, 3}), 2.0}}});
  auto& rq = quat();
  equalq(rq, c_concat_quaternion_ray(q, r));
  expect_series(rq.x[0], {{ex({}), 1.2}}, 1e-15);
  expect_series(rq.x[1], {{ex({}), 0.5 * I}}, 1e-15);
  expect_series(rq.x[2], {}, 1e-15);
  expect_series(rq.x[3], {{ex({}), 2.0}}, 1e-15);
}

TEST_F(SpinAlgebra, SpinMatrixTurnsSpinDirectionsOfRay) {
  c_ray r = ray_at({0.3, 0.0, 0.1, 0.0, 0.0, 0.0});
  r.q.x = {0.5, 0.5, 0.5, 0.5};

  auto& one = smat({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  const c_ray same = c_spinmatrix_mul_cray(one, r);
  EXPECT_EQ(same.s1, r.s1);
  EXPECT_EQ(same.s2, r.s2);
  EXPECT_EQ(same.s3, r.s3);
  EXPECT_EQ(same.x, r.x);
  EXPECT_EQ(same.q.x, r.q.x);

  // 90 degrees about the third axis, the angle carried by an x1 term that
  // vanishes at the ray only through x0.
  r.x0[1] = 0.3;
  auto& rot = smat({{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}});
  put(rot.s[1][2], {{ex({}), -1.0}, {ex({1}), 5.0}});
  const c_ray t = c_spinmatrix_mul_cray(rot, r);
  EXPECT_EQ(t.s1, (std::array<cplx, 4>{0.0, 0.0, 1.0, 0.0}));
  EXPECT_EQ(t.s2, (std::array<cplx, 4>{0.0, -1.0, 0.0, 0.0}));
  EXPECT_EQ(t.s3, (std::array<cplx, 4>{0.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(t.q.x, r.q.x);
  EXPECT_EQ(t.x, r.x);
  EXPECT_EQ(t.x0, r.x0);
}

TEST_F(SpinAlgebra, QuaternionRotatesSpinLikeMatchingSpinMatrix) {
  c_ray r = ray_at({0.4, -0.2, 0.0, 0.0, 0.0, 0.0}, {0.4});
  // Directions not along the axes.
  r.s1 = {0.0, 0.6, 0.8, 0.0};
  r.s2 = {0.0, 0.0, 0.6, -0.8};
  r.s3 = {0.0, 1.0, 0.0, 0.0};
  r.q.x = {0.0, 0.0, 1.0, 0.0};

  // Rotation by t about n = (1, 2, 2)/3: q = (cos t/2, sin t/2 n), and
  // R = cos t I + sin t [n]x + (1 - cos t) n n^T.
  const double t = 0.7;
  const std::array<double, 3> n{1.0 / 3, 2.0 / 3, 2.0 / 3};
  const double c = std::cos(t), s = std::sin(t);
  std::array<std::array<cplx, 3>, 3> R{};
  const std::array<std::array<double, 3>, 3> nx{{{0, -n[2], n[1]}, {n[2], 0, -n[0]}, {-n[1], n[0], 0}}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i][j] = (i == j ? c : 0.0) + s * nx[i][j] + (1 - c) * n[i] * n[j];

  // x1 - x0(1) = 0 at the ray, so the x1 terms do not enter.
  auto& q = quat({terms{{ex({}), std::cos(t / 2)}, {ex({1}), 3.0}},
                  terms{{ex({}), std::sin(t / 2) * n[0]}},
                  terms{{ex({}), std::sin(t / 2) * n[1]}, {ex({1, 0, 0, 1}), 1.0}},
                  terms{{ex({}), std::sin(t / 2) * n[2]}}});
  auto& m = smat(R);

  const c_ray byq = c_quaternion_mul_cray(q, r);
  const c_ray bym = c_spinmatrix_mul_cray(m, r);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(std::abs(byq.s1[i] - bym.s1[i]), 0.0, 2e-15) << i;
    EXPECT_NEAR(std::abs(byq.s2[i] - bym.s2[i]), 0.0, 2e-15) << i;
    EXPECT_NEAR(std::abs(byq.s3[i] - bym.s3[i]), 0.0, 2e-15) << i;
  }
  // s3 = e1 goes to the first column of R.
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(std::abs(bym.s3[i] - R[i - 1][0]), 0.0, 1e-15) << i;
  // The ray's quaternion is replaced by the value of q, not combined with it.
  EXPECT_NEAR(std::abs(byq.q.x[0] - std::cos(t / 2)), 0.0, 1e-16);
  EXPECT_NEAR(std::abs(byq.q.x[2] - std::sin(t / 2) * n[1]), 0.0, 1e-16);
  EXPECT_EQ(byq.x, r.x);

  // The work series of both are released again (the pool has grown already).
  int before = 0, after = 0;
  cd::c_count_da(before);
  c_quaternion_mul_cray(q, r);
  c_spinmatrix_mul_cray(m, r);
  cd::c_count_da(after);
  EXPECT_EQ(after, before);

  // The unit quaternion: directions kept, q = (1, 0, 0, 0).
  auto& u = quat({terms{{ex({}), 1.0}}, terms{}, terms{}, terms{}});
  const c_ray k = c_quaternion_mul_cray(u, r);
  EXPECT_EQ(k.q.x, (std::array<cplx, 4>{1.0, 0.0, 0.0, 0.0}));
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(std::abs(k.s1[i] - r.s1[i]), 0.0, 1e-16) << i;
}

}  // namespace
