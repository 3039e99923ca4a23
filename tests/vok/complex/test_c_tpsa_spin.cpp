// Spin objects of the complex layer. Inputs are built and results read with
// the engine's own coefficient access (c_dapok / c_dapek), so every expected
// value below is worked out by hand from the algebra, not from the routines
// under test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_permutation.h>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <initializer_list>
#include <utility>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_spin_direction.hpp"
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

// --- spin matrices acting on spinors, differences, transposed linear maps -------------

TEST_F(SpinAlgebra, SpinMatrixActsOnColumnSpinor) {
  // Rows act on the column: s(1, 2) = 1 takes e2 to e1.
  auto& m = smat({{{0, 1, 0}, {0, 0, 0}, {0, 0, 0}}});
  auto& e2 = spinor({terms{}, terms{{ex({}), 1.0}}, terms{}});
  auto& r = spinor();
  equalc_cspinor_cspinor(r, c_spinmatrix_spinor(m, e2));
  expect_series(r.v[1], {{ex({}), 1.0}});
  expect_series(r.v[2], {});
  expect_series(r.v[3], {});

  // A general product by hand: a v with v = (x1, 2, i x2).
  auto& a = smat({{{1, 2, 0}, {0, I, 3}, {4, 0, 1}}});
  auto& v = spinor({terms{{ex({1}), 1.0}}, terms{{ex({}), 2.0}}, terms{{ex({0, 1}), I}}});
  equalc_cspinor_cspinor(r, a * v);
  expect_series(r.v[1], {{ex({1}), 1.0}, {ex({}), 4.0}});
  expect_series(r.v[2], {{ex({}), 2.0 * I}, {ex({0, 1}), 3.0 * I}});
  expect_series(r.v[3], {{ex({1}), 4.0}, {ex({0, 1}), I}});

  // With one extra order carried, the identity drops the order-no terms.
  auto& one = smat();
  c_identityequalspin(one, 1);
  auto& w = spinor({terms{{ex({}), 1.0}, {ex({1, 1, 1}), 5.0}}, terms{{ex({0, 2}), 2.0}}, terms{}});
  const int saved = complex_extra_order;
  complex_extra_order = 1;
  equalc_cspinor_cspinor(r, one * w);
  complex_extra_order = saved;
  expect_series(r.v[1], {{ex({}), 1.0}});
  expect_series(r.v[2], {{ex({0, 2}), 2.0}});
}

TEST_F(SpinAlgebra, SpinMatrixDifferenceNeverCuts) {
  auto& a = smat({{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
  put(a.s[2][1], {{ex({1, 1, 1}), 2.0}});
  auto& b = smat({{{I, 0, 1}, {0, 0, 0}, {-7, 0, 2}}});
  auto& r = smat();
  const int saved = complex_extra_order;
  complex_extra_order = 1;
  equalspinmatrix(r, a - b);
  complex_extra_order = saved;
  expect_series(r.s[1][1], {{ex({}), cplx{1.0, -1.0}}});
  expect_series(r.s[2][1], {{ex({1, 1, 1}), 2.0}});
  expect_series(r.s[3][1], {{ex({}), 14.0}});
  equalspinmatrix(r, a - a);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(r.s[i][j], {});
}

TEST_F(SpinAlgebra, TransposeKeepsOnlyTheTransposedLinearPart) {
  // v1 = 5 + x1 + 2 x2 + x1^2, v2 = 3 x1 - x4, v3 = i x6, rest identity.
  auto& m = map(6, {{1, terms{{ex({}), 5.0}, {ex({1}), 1.0}, {ex({0, 1}), 2.0}, {ex({2}), 1.0}}},
                    {2, terms{{ex({1}), 3.0}, {ex({0, 0, 0, 1}), -1.0}}},
                    {3, terms{{ex({0, 0, 0, 0, 0, 1}), I}}}});
  auto& t = map(6);
  c_equalmap(t, c_transpose(m));
  expect_series(t.v[1], {{ex({1}), 1.0}, {ex({0, 1}), 3.0}});
  expect_series(t.v[2], {{ex({1}), 2.0}});
  expect_series(t.v[3], {});
  expect_series(t.v[4], {{ex({0, 1}), -1.0}, {ex({0, 0, 0, 1}), 1.0}});
  expect_series(t.v[6], {{ex({0, 0, 1}), I}, {ex({0, 0, 0, 0, 0, 1}), 1.0}});

  // Twice: the linear part of m.
  auto& tt = map(6);
  c_equalmap(tt, c_transpose(c_transpose(m)));
  expect_series(tt.v[1], {{ex({1}), 1.0}, {ex({0, 1}), 2.0}});
  expect_series(tt.v[2], {{ex({1}), 3.0}, {ex({0, 0, 0, 1}), -1.0}});
  expect_series(tt.v[3], {{ex({0, 0, 0, 0, 0, 1}), I}});
  expect_series(tt.v[5], {{ex({0, 0, 0, 0, 1}), 1.0}});
}

TEST_F(SpinAlgebra, TransposeOfTooLargeMapReportsAndGivesZero) {
  // nd2 = 4 here, so a map of 6 components would lose rows.
  start(3, 2, 2);
  auto& m = map(6);
  auto& t = map(6);
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  testing::internal::CaptureStdout();
  c_equalmap(t, c_transpose(m));
  const std::string out = testing::internal::GetCapturedStdout();
  sim_utils::global_com.stop_on_error = saved;
  EXPECT_NE(out.find("c_transpose"), std::string::npos);
  for (int i = 1; i <= 6; ++i) expect_series(t.v[i], {});
}

// --- orders ----------------------------------------------------------------------------

TEST_F(SpinAlgebra, SpinorTruncationKeepsOrdersBelowTheCut) {
  auto& s = spinor({terms{{ex({}), 1.0}, {ex({1}), 2.0}, {ex({1, 1}), 3.0}},
                    terms{{ex({0, 1}), I}, {ex({0, 0, 1}), 4.0}}, terms{{ex({}), -2.0}, {ex({0, 0, 3}), 1.0}}});
  auto& r = spinor();
  struct cut_case {
    int k;
    std::array<terms, 3> expected;
  };
  const std::vector<cut_case> cases{
      {1, {terms{{ex({}), 1.0}}, terms{}, terms{{ex({}), -2.0}}}},
      {2, {terms{{ex({}), 1.0}, {ex({1}), 2.0}}, terms{{ex({0, 1}), I}, {ex({0, 0, 1}), 4.0}}, terms{{ex({}), -2.0}}}},
      {0, {terms{}, terms{}, terms{}}},
      {-1, {terms{}, terms{}, terms{}}},
      {9, {terms{{ex({}), 1.0}, {ex({1}), 2.0}, {ex({1, 1}), 3.0}}, terms{{ex({0, 1}), I}, {ex({0, 0, 1}), 4.0}},
           terms{{ex({}), -2.0}, {ex({0, 0, 3}), 1.0}}}},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.k);
    equalc_cspinor_cspinor(r, cutorderspinor(s, c.k));
    for (int i = 1; i <= 3; ++i) expect_series(r.v[i], c.expected[i - 1]);
  }
  // The argument survives being its own target.
  equalc_cspinor_cspinor(s, cutorderspinor(s, 1));
  expect_series(s.v[1], {{ex({}), 1.0}});
}

TEST_F(SpinAlgebra, OrderPartsOfAQuaternionSumBackToIt) {
  auto& q = quat({terms{{ex({}), 0.5}, {ex({1}), 2.0}, {ex({1, 1}), I}, {ex({0, 0, 1, 1}), 3.0}},
                  terms{{ex({0, 1}), -1.0}, {ex({2}), 4.0}}, terms{{ex({}), cplx{1.0, 2.0}}},
                  terms{{ex({0, 0, 1}), 7.0}, {ex({1, 0, 1}), -3.0}}});
  auto& sum = quat();
  auto& part = quat();
  equalq_r(sum, 0.0);
  auto& low = quat();
  for (int k = 0; k <= no; ++k) {
    equalq(part, getorderquaternion(q, k));
    // Nothing below order k, nothing above it.
    equalq(low, cutorderquaternion(part, k));
    for (int c = 0; c < 4; ++c) expect_series(low.x[c], {});
    equalq(low, cutorderquaternion(part, k + 1));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(distance(low.x[c], part.x[c]), 0.0) << k << c;
    equalq(sum, sum + part);
  }
  for (int c = 0; c < 4; ++c) EXPECT_LT(distance(sum.x[c], q.x[c]), 1e-15) << c;

  // Spin matrices: the identity is all order 0.
  auto& one = smat();
  c_identityequalspin(one, 1);
  auto& r = smat();
  equalspinmatrix(r, getorderspinmatrix(one, 0));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(r.s[i][j], i == j ? terms{{ex({}), 1.0}} : terms{});
  equalspinmatrix(r, getorderspinmatrix(one, 1));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(r.s[i][j], {});
}

// --- norms -------------------------------------------------------------------------------

TEST_F(SpinAlgebra, SpinMatrixNormsAndIdentityFlag) {
  struct norm_case {
    const char* name;
    std::array<std::array<cplx, 3>, 3> a;
    double full;
    int k;
  };
  const std::vector<norm_case> cases{
      {"identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 3.0, 1},
      {"zero", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 0.0, 0},
      {"diag(1,-1,-1)", {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, 3.0, -1},
      {"3+4i entry", {{{0, 0, cplx{3.0, 4.0}}, {0, 0, 0}, {0, 0, 0}}}, 5.0, -1},
  };
  for (const norm_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = smat(c.a);
    int k = 7;
    double n = -1;
    c_full_norm_spin(s, k, &n);
    EXPECT_EQ(k, c.k);
    EXPECT_DOUBLE_EQ(n, c.full);
    int k2 = 7;
    c_full_norm_spin(s, k2);
    EXPECT_EQ(k2, c.k);
    c_full_norm_spinmatrix(s, n);
    EXPECT_DOUBLE_EQ(n, c.full);
    c_norm_spinmatrix(s, n);
    EXPECT_DOUBLE_EQ(n, c.full);
  }
  // A first-order term spoils the identity and counts in the full norm only.
  auto& s = smat({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  put(s.s[1][1], {{ex({}), 1.0}, {ex({1}), 0.001}});
  int k = 0;
  double n = 0;
  c_full_norm_spin(s, k, &n);
  EXPECT_EQ(k, -1);
  EXPECT_DOUBLE_EQ(n, 3.001);
  c_norm_spinmatrix(s, n);
  EXPECT_DOUBLE_EQ(n, 3.0);
}

TEST_F(SpinAlgebra, QuaternionSpinorAndMapNorms) {
  struct q_case {
    std::array<terms, 4> x;
    double norm;
    int k;
  };
  const std::vector<q_case> cases{
      {{terms{{ex({}), 1.0}}, terms{}, terms{}, terms{}}, 1.0, 1},
      {{terms{}, terms{{ex({}), 1.0}}, terms{}, terms{}}, 1.0, -1},
      {{terms{{ex({}), -1.0}}, terms{}, terms{}, terms{}}, 1.0, -1},
      {{terms{}, terms{}, terms{}, terms{}}, 0.0, 0},
      {{terms{{ex({}), 1.0}, {ex({1}), 0.001}}, terms{}, terms{}, terms{}}, 1.001, -1},
      {{terms{{ex({1}), cplx{3.0, 4.0}}}, terms{{ex({}), 0.5}}, terms{}, terms{}}, 5.5, -1},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    auto& q = quat(cases[c].x);
    int k = 7;
    double n = -1;
    c_full_norm_quaternion(q, k, n);
    EXPECT_EQ(k, cases[c].k);
    EXPECT_DOUBLE_EQ(n, cases[c].norm);
  }
  auto& v = spinor({terms{{ex({}), cplx{3.0, 4.0}}}, terms{{ex({1}), -2.0}}, terms{{ex({0, 1}), 0.5}}});
  double n = 0;
  c_full_norm_spinor(v, n);
  EXPECT_DOUBLE_EQ(n, 7.5);

  // Map: components, then the live spin part only.
  auto& m = map(6);
  c_identityequalmap(m, 1);
  const bool saved = pc::use_quaternion;
  for (bool quaternion : {false, true}) {
    pc::use_quaternion = quaternion;
    c_full_norm_damap(m, n);
    EXPECT_DOUBLE_EQ(n, quaternion ? 7.0 : 9.0);
    int k = 7;
    c_full_norm_spin_map(m, k, n);
    EXPECT_EQ(k, 1);
    EXPECT_DOUBLE_EQ(n, quaternion ? 1.0 : 3.0);
  }
  pc::use_quaternion = saved;

  cd::c_stable_da = false;
  int k = 7;
  c_full_norm_spin(m.s, k, &n);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(n, 0.0);
  cd::c_stable_da = true;
}

// --- the linear quaternion map ------------------------------------------------------------

using quat4 = std::array<cplx, 4>;

quat4 hamilton(const quat4& a, const quat4& b) {
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

q_linear identity_ql() {
  q_linear s;
  equalql_i(s, 0);
  return s;
}

// mat random and invertible, q_0 a unit quaternion, q_k orthogonal to q_0.
q_linear random_rotation_ql(std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  q_linear s;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) s.mat[i][j] = cplx{u(g), 0.3 * u(g)} + (i == j ? 3.0 : 0.0);
  std::array<double, 4> q0{u(g), u(g), u(g), u(g)};
  double l = 0;
  for (double x : q0) l += x * x;
  for (double& x : q0) x /= std::sqrt(l);
  for (int a = 0; a < 4; ++a) s.q[a][0] = q0[a];
  for (int k = 1; k <= 6; ++k) {
    std::array<double, 4> w{u(g), u(g), u(g), u(g)};
    double d = 0;
    for (int a = 0; a < 4; ++a) d += w[a] * q0[a];
    for (int a = 0; a < 4; ++a) s.q[a][k] = w[a] - d * q0[a];
  }
  return s;
}

double ql_distance(const q_linear& a, const q_linear& b) {
  double d = 0;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) d = std::max(d, std::abs(a.mat[i][j] - b.mat[i][j]));
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k <= 6; ++k) d = std::max(d, std::abs(a.q[c][k] - b.q[c][k]));
  return d;
}

TEST(LinearQuaternionMap, ProductDoesNotCommuteAndHasTheIdentity) {
  q_linear a = identity_ql();
  q_linear b = identity_ql();
  a.q[0][0] = 0.0;
  a.q[1][0] = 1.0;
  b.q[0][0] = 0.0;
  b.q[2][0] = 1.0;
  const q_linear ab = a * b;
  const q_linear ba = b * a;
  EXPECT_EQ((quat4{ab.q[0][0], ab.q[1][0], ab.q[2][0], ab.q[3][0]}), (quat4{0.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ((quat4{ba.q[0][0], ba.q[1][0], ba.q[2][0], ba.q[3][0]}), (quat4{0.0, 0.0, 0.0, -1.0}));

  std::mt19937 g(11);
  const q_linear s = random_rotation_ql(g);
  EXPECT_EQ(ql_distance(s * identity_ql(), s), 0.0);
  EXPECT_EQ(ql_distance(identity_ql() * s, s), 0.0);
  EXPECT_EQ(ql_distance(s + s - s, s), 0.0);
}

TEST(LinearQuaternionMap, ProductIsTheFirstOrderSpinComposition) {
  // Q(z) = Q1(M2 z) Q2(z) to first order, worked out here from the
  // definition: column j of the result is sum_k M2(k, j) p_k r_0 + p_0 r_j.
  std::mt19937 g(5);
  const q_linear s1 = random_rotation_ql(g);
  const q_linear s2 = random_rotation_ql(g);
  const q_linear p = s1 * s2;
  const auto col = [](const q_linear& s, int k) { return quat4{s.q[0][k], s.q[1][k], s.q[2][k], s.q[3][k]}; };
  // Evaluate the exact product of the two first-order quaternion fields at
  // +-t z and take the central difference: the quadratic terms cancel.
  const double t = 1e-3;
  for (int j = 1; j <= 6; ++j) {
    const auto field = [&](double h) {
      quat4 q1 = col(s1, 0);
      quat4 q2 = col(s2, 0);
      for (int k = 1; k <= 6; ++k) {
        const cplx zk = h * s2.mat[k][j];  // (M2 (h e_j))_k
        for (int a = 0; a < 4; ++a) q1[a] += zk * s1.q[a][k];
      }
      for (int a = 0; a < 4; ++a) q2[a] += h * s2.q[a][j];
      return hamilton(q1, q2);
    };
    const quat4 up = field(t);
    const quat4 down = field(-t);
    for (int a = 0; a < 4; ++a) EXPECT_NEAR(std::abs((up[a] - down[a]) / (2 * t) - p.q[a][j]), 0.0, 1e-11) << j << a;
  }
  const quat4 q0 = hamilton(col(s1, 0), col(s2, 0));
  for (int a = 0; a < 4; ++a) EXPECT_NEAR(std::abs(p.q[a][0] - q0[a]), 0.0, 1e-15);
}

TEST(LinearQuaternionMap, PowersInverseAndQuotient) {
  std::mt19937 g(3);
  const q_linear s = random_rotation_ql(g);
  const q_linear s2 = random_rotation_ql(g);
  EXPECT_EQ(ql_distance(powql(s, 0), identity_ql()), 0.0);
  EXPECT_EQ(ql_distance(powql(s, 1), s), 0.0);
  EXPECT_EQ(ql_distance(powql(s, 3), s * s * s), 0.0);
  EXPECT_EQ(ql_distance(powql(s, -1), inv_q_linear(s)), 0.0);
  EXPECT_LT(ql_distance(s * inv_q_linear(s), identity_ql()), 1e-14);
  EXPECT_LT(ql_distance(inv_q_linear(s) * s, identity_ql()), 1e-14);
  EXPECT_LT(ql_distance(powql(s, -2) * powql(s, 2), identity_ql()), 1e-13);
  EXPECT_EQ(ql_distance(s / s2, s * inv_q_linear(s2)), 0.0);

  // mul_ql_m re-expresses the spin part only.
  sim_utils::mat6_t one{};
  for (int i = 0; i < 6; ++i) one[i][i] = 1.0;
  EXPECT_EQ(ql_distance(s * one, s), 0.0);
  sim_utils::mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][(i + 1) % 6] = 2.0;  // z_{i+1} = 2 z'_{i+2}
  const q_linear r = mul_ql_m(s, m);
  EXPECT_EQ(r.mat, s.mat);
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(r.q[a][0], s.q[a][0]);
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(r.q[a][j], 2.0 * s.q[a][(j + 4) % 6 + 1]) << a << j;
  }

  const q_linear sp = qua_ql(s);
  EXPECT_EQ(sp.q, s.q);
  EXPECT_EQ(ql_distance(qua_ql(identity_ql()), identity_ql()), 0.0);
}

TEST(LinearQuaternionMap, SingularMatrixReportsAndGivesNotANumber) {
  q_linear s = identity_ql();
  for (int j = 1; j <= 6; ++j) s.mat[3][j] = 0.0;
  s.q[2][4] = 1.0;
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    testing::internal::CaptureStdout();
    const q_linear r = which == 0 ? inv_q_linear(s) : which == 1 ? powql(s, -2) : mulqdiv(identity_ql(), s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("singular"), std::string::npos);
    EXPECT_TRUE(std::isnan(r.mat[1][1].real()));
    EXPECT_TRUE(std::isnan(r.q[2][4].real()));
  }
  sim_utils::global_com.stop_on_error = saved;
}

TEST(LinearQuaternionMap, RotationMatrixAndDerivativesAtTheClosedOrbit) {
  // q_0 = (cos 0.35, 0, 0, sin 0.35): the rotation by 0.7 about axis 3.
  q_linear s = identity_ql();
  s.q[0][0] = std::cos(0.35);
  s.q[3][0] = std::sin(0.35);
  std::mt19937 g(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 1; k <= 6; ++k)
    for (int a = 0; a < 4; ++a) s.q[a][k] = u(g);
  for (int i = 1; i <= 6; ++i) s.mat[i][7 - i] = 5.0;  // plays no part

  spin_rotation_3x3x7 r;
  q_linear_to_3_by_3_by_6(s, r);
  EXPECT_NEAR(r[0][0][0], 0.7648421872844885, 1e-15);
  EXPECT_NEAR(r[1][0][0], 0.644217687237691, 1e-15);
  EXPECT_NEAR(r[2][0][0], 0.0, 1e-15);
  EXPECT_NEAR(r[0][1][0], -0.644217687237691, 1e-15);
  EXPECT_NEAR(r[2][2][0], 1.0, 1e-15);

  // r(., ., l): central differences of q e_j q* along q_l.
  const auto rotate = [](const quat4& q, int j) {
    quat4 e{};
    e[j] = 1.0;
    return hamilton(hamilton(q, e), quat4{q[0], -q[1], -q[2], -q[3]});
  };
  const double t = 1e-3;
  for (int l = 1; l <= 6; ++l)
    for (int j = 1; j <= 3; ++j) {
      quat4 up, down;
      for (int a = 0; a < 4; ++a) {
        up[a] = s.q[a][0] + t * s.q[a][l];
        down[a] = s.q[a][0] - t * s.q[a][l];
      }
      const quat4 ru = rotate(up, j);
      const quat4 rd = rotate(down, j);
      for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(r[k - 1][j - 1][l], ((ru[k] - rd[k]) / (2 * t)).real(), 1e-12) << k << j << l;
    }

  // i times every quaternion entry flips the sign of every entry.
  q_linear si = s;
  for (auto& row : si.q)
    for (cplx& x : row) x *= I;
  spin_rotation_3x3x7 ri;
  q_linear_to_3_by_3_by_6(si, ri);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l <= 6; ++l) EXPECT_NEAR(ri[k][j][l], -r[k][j][l], 1e-15);
}

TEST_F(SpinAlgebra, SpinMatrixOfTheLinearQuaternionMapAgreesWithTheRealForm) {
  q_linear s = identity_ql();
  s.q[0][0] = std::cos(0.35);
  s.q[3][0] = std::sin(0.35);
  // First-order parts orthogonal to q_0 keep the rotation unit to first order.
  s.q[1][2] = 0.2;
  s.q[2][5] = -0.4;
  s.q[0][1] = -std::sin(0.35) * 0.3;
  s.q[3][1] = std::cos(0.35) * 0.3;
  auto& m = smat();
  q_linear_to_matrix(s, m);
  spin_rotation_3x3x7 r;
  q_linear_to_3_by_3_by_6(s, r);
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_NEAR(std::abs(coef(m.s[k][j], ex({})) - r[k - 1][j - 1][0]), 0.0, 2e-15) << k << j;
      for (int l = 1; l <= 6; ++l) {
        exps e{};
        e[l - 1] = 1;
        EXPECT_NEAR(std::abs(coef(m.s[k][j], e) - r[k - 1][j - 1][l]), 0.0, 2e-15) << k << j << l;
      }
    }
  // The unit quaternion gives the unit matrix of constants.
  q_linear_to_matrix(identity_ql(), m);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(m.s[i][j], i == j ? terms{{ex({}), 1.0}} : terms{});
}

TEST_F(SpinAlgebra, LinearQuaternionMapIntoSeriesAndMaps) {
  std::mt19937 g(21);
  q_linear s = random_rotation_ql(g);
  auto& m = map(6, {{2, terms{{ex({}), 9.0}, {ex({2}), 1.0}}}});
  auto& before = smat();
  equalspinmatrix(before, m.s);
  equalcmap_ql(m, s);
  // Back through the reading assignment: the same 64 numbers.
  q_linear back;
  equalql_cmap(back, m);
  EXPECT_LT(ql_distance(back, s), 1e-15);
  expect_series(m.v[2], [&] {
    terms t;
    for (int k = 1; k <= 6; ++k) {
      exps e{};
      e[k - 1] = 1;
      t.push_back({e, s.mat[2][k]});
    }
    return t;
  }());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(distance(m.s.s[i][j], before.s[i][j]), 0.0);

  // A map larger than the orbital matrix is left alone, with a message.
  c_damap big = map(6);
  big.n = 7;  // never released: the assignment must not touch it
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  testing::internal::CaptureStdout();
  equalcmap_ql(big, s);
  const std::string out = testing::internal::GetCapturedStdout();
  sim_utils::global_com.stop_on_error = saved;
  EXPECT_NE(out.find("equalcmap_ql"), std::string::npos);
  expect_series(big.v[1], {{ex({1}), 1.0}});
  expect_series(big.q.x[0], {{ex({}), 1.0}});
}

TEST_F(SpinAlgebra, LinearQuaternionMapProductMatchesMapComposition) {
  // The spin part of c_concat is Q1(M2 z) Q2(z); its linear part is mulql.
  const bool saved = pc::use_quaternion;
  pc::use_quaternion = true;
  std::mt19937 g(8);
  const q_linear s1 = random_rotation_ql(g);
  const q_linear s2 = random_rotation_ql(g);
  auto& m1 = map(6);
  auto& m2 = map(6);
  auto& m12 = map(6);
  equalcmap_ql(m1, s1);
  equalcmap_ql(m2, s2);
  c_equalmap(m12, c_concat(m1, m2));
  q_linear composed;
  equalql_cmap(composed, m12);
  pc::use_quaternion = saved;
  EXPECT_LT(ql_distance(composed, s1 * s2), 1e-13);
}

TEST_F(SpinAlgebra, LinearQuaternionMapPrintout) {
  start(3, 2, 2);  // nd2 = 4: four matrix columns, five quaternion columns
  q_linear s = identity_ql();
  s.mat[2][3] = cplx{-0.25, 2.0};
  s.q[3][4] = cplx{1.0e-20, -7.0};
  const auto lines = [](const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  // The series form stops at the phase-space dimension too: x5 and x6 are
  // parameters here.
  q_linear t = s;
  for (int a = 0; a <= 3; ++a)
    for (int k = 1; k <= 6; ++k) t.q[a][k] = cplx(a + 1, k);
  auto& qs = quat();
  equalq_ql(qs, t);
  for (int a = 0; a <= 3; ++a) {
    terms want{{ex({}), t.q[a][0]}};
    for (int k = 1; k <= 4; ++k) {
      exps e{};
      e[k - 1] = 1;
      want.push_back({e, t.q[a][k]});
    }
    expect_series(qs.x[a], want);
  }

  testing::internal::CaptureStdout();
  print_ql(s);
  auto v = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0], "  Orbital Matrix ");
  EXPECT_EQ(v[1].size(), 4u * 22u);
  EXPECT_EQ(v[1].substr(0, 22), "   1.0000000000000    ");
  EXPECT_EQ(v[1].substr(22, 22), "   0.0000000000000    ");
  EXPECT_EQ(v[2].substr(44, 22), " -0.25000000000000    ");
  EXPECT_EQ(v[7], "  Quaternion Matrix ");
  EXPECT_EQ(v[8].size(), 5u * 22u);
  EXPECT_EQ(v[11].substr(88, 22), "  0.10000000000000E-19");

  testing::internal::CaptureStdout();
  print_ql(s, false);
  v = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(v.size(), 14u);
  EXPECT_EQ(v[1], " Real part ");
  EXPECT_EQ(v[9], " Real part ");

  testing::internal::CaptureStdout();
  print_ql(s, true);
  v = lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(v.size(), 26u);
  EXPECT_EQ(v[8], " Imaginary part ");
  EXPECT_EQ(v[10].substr(44, 22), "   2.0000000000000    ");
  EXPECT_EQ(v[21], " Imaginary part ");
  EXPECT_EQ(v[25].substr(88, 22), "  -7.0000000000000    ");
}

TEST(SymplecticInverse, TransposeFormInvertsSymplecticMatrices) {
  sim_utils::mat6_t j{};
  for (int p = 0; p < 3; ++p) {
    j[2 * p][2 * p + 1] = 1.0;
    j[2 * p + 1][2 * p] = -1.0;
  }
  // Also with the layer's J unset, as before its start.
  const auto saved_sj = sj;
  for (bool unset : {false, true}) {
    SCOPED_TRACE(unset);
    if (unset) sj = {};
    const sim_utils::mat6_t jinv = inv_symplectic66(j);
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) EXPECT_EQ(jinv[a][b], -j[a][b]);

    // A product of symplectic blocks: a drift, a thin lens, a 2x2 rotation
    // mixed between the planes by a coupling rotation.
    sim_utils::mat6_t m{};
    for (int a = 0; a < 6; ++a) m[a][a] = 1.0;
    const auto mul = [](const sim_utils::mat6_t& x, const sim_utils::mat6_t& y) {
      sim_utils::mat6_t z{};
      for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
          for (int c = 0; c < 6; ++c) z[a][b] += x[a][c] * y[c][b];
      return z;
    };
    sim_utils::mat6_t drift = m, lens = m, coupler{}, rot = m;
    drift[0][1] = drift[2][3] = 2.5;
    drift[4][5] = 0.3;
    lens[1][0] = -0.7;
    lens[3][2] = 0.4;
    lens[1][4] = 0.2;
    lens[5][0] = 0.2;  // keeps the lens symplectic
    const double c = std::cos(0.3), s = std::sin(0.3);
    for (int a = 0; a < 2; ++a) {
      coupler[a][a] = coupler[a + 2][a + 2] = c;
      coupler[a][a + 2] = s;
      coupler[a + 2][a] = -s;
    }
    coupler[4][4] = coupler[5][5] = 1.0;
    rot[4][4] = rot[5][5] = std::cos(1.1);
    rot[4][5] = std::sin(1.1);
    rot[5][4] = -std::sin(1.1);
    m = mul(mul(mul(drift, lens), coupler), rot);
    // The fixture itself: m^T J m = J.
    sim_utils::mat6_t mt{};
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) mt[a][b] = m[b][a];
    const sim_utils::mat6_t mjm = mul(mul(mt, j), m);
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) ASSERT_NEAR(mjm[a][b], j[a][b], 1e-14);

    std::array<double, 36> a;
    for (int r = 0; r < 6; ++r)
      for (int q = 0; q < 6; ++q) a[6 * r + q] = m[r][q];
    gsl_matrix_view av = gsl_matrix_view_array(a.data(), 6, 6);
    gsl_matrix* inv = gsl_matrix_alloc(6, 6);
    gsl_permutation* perm = gsl_permutation_alloc(6);
    int sign = 0;
    gsl_linalg_LU_decomp(&av.matrix, perm, &sign);
    gsl_linalg_LU_invert(&av.matrix, perm, inv);
    const sim_utils::mat6_t mi = inv_symplectic66(m);
    for (int r = 0; r < 6; ++r)
      for (int q = 0; q < 6; ++q) EXPECT_NEAR(mi[r][q], gsl_matrix_get(inv, r, q), 1e-14) << r << q;
    gsl_permutation_free(perm);
    gsl_matrix_free(inv);
  }
  sj = saved_sj;
}

// --- invariant spin direction and spin rotations ----------------------------------------

std::array<std::array<cplx, 3>, 3> rot_y(double a) {
  return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
}

TEST_F(SpinAlgebra, InvariantDirectionOfARotationAboutY) {
  auto& s = smat(rot_y(0.4));
  // A first-order term makes the full direction depend on x1.
  put(s.s[1][2], {{ex({1}), 0.1}});
  auto& n = spinor();
  c_find_n0(s, n, true);
  expect_series(n.v[1], {});
  expect_series(n.v[2], {{ex({}), 1.0}});
  expect_series(n.v[3], {});
  c_find_n0(s, n);
  EXPECT_NEAR(std::abs(coef(n.v[2], ex({})) - 1.0), 0.0, 1e-15);
  // (S - I) n = 0 order by order: check it on the series.
  auto& img = spinor();
  equalc_cspinor_cspinor(img, c_spinmatrix_spinor(s, n));
  for (int i = 1; i <= 3; ++i) EXPECT_LT(distance(img.v[i], n.v[i]), 1e-14) << i;
  double len = 0;
  c_full_norm_spinor(n, len);
  EXPECT_GT(len, 1.0);  // it does carry x1 terms
}

TEST_F(SpinAlgebra, InvariantDirectionOfTheIdentityFailsInTheEngine) {
  auto& s = smat({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  auto& n = spinor();
  int before = 0;
  cd::c_count_da(before);
  c_find_n0(s, n);
  EXPECT_FALSE(cd::c_stable_da);
  cd::c_stable_da = true;
  int after = 0;
  cd::c_count_da(after);
  EXPECT_EQ(after, before);
}

TEST_F(SpinAlgebra, RotationOntoADirection) {
  struct as_case {
    std::array<double, 3> n;
    std::array<std::array<double, 3>, 3> a;  // rows
  };
  const std::vector<as_case> cases{
      {{0, 1, 0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
      {{0, 0, 1}, {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}},
      {{0, -1, 0}, {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}},
      {{0, 0, 2}, {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}},
  };
  for (const as_case& c : cases) {
    SCOPED_TRACE(c.n[2]);
    auto& n = spinor({terms{{ex({}), c.n[0]}}, terms{{ex({}), c.n[1]}}, terms{{ex({}), c.n[2]}}});
    auto& a = smat();
    c_find_as(n, a);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        expect_series(a.s[i][j], c.a[i - 1][j - 1] == 0 ? terms{} : terms{{ex({}), c.a[i - 1][j - 1]}});
  }

  // A general direction: A is a rotation with second column n, and the
  // invariant direction of A D A^-1 (D about y) is +-n.
  const std::array<double, 3> d{0.36, 0.48, 0.8};
  auto& n = spinor({terms{{ex({}), d[0]}}, terms{{ex({}), d[1]}}, terms{{ex({}), d[2]}}});
  auto& a = smat();
  c_find_as(n, a);
  auto& at = smat();
  c_inv_as(a, at);
  auto& p = smat();
  equalspinmatrix(p, a * at);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(std::abs(coef(p.s[i][j], ex({})) - (i == j ? 1.0 : 0.0)), 0.0, 1e-15);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(coef(a.s[i][2], ex({})).real(), d[i - 1], 1e-15);
  auto& rd = smat(rot_y(0.9));
  auto& s = smat();
  equalspinmatrix(s, a * rd * at);
  auto& n0 = spinor();
  c_find_n0(s, n0);
  const double sign = coef(n0.v[3], ex({})).real() > 0 ? 1.0 : -1.0;
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(std::abs(coef(n0.v[i], ex({})) - sign * d[i - 1]), 0.0, 1e-14) << i;
}

TEST_F(SpinAlgebra, GeneratorAndAngleOfARotationAboutY) {
  for (double a : {0.5, -0.3, 0.9}) {
    SCOPED_TRACE(a);
    auto& s = smat(rot_y(a));
    auto& om = spinor();
    c_find_om_da(s, om, 600);
    EXPECT_NEAR(std::abs(coef(om.v[2], ex({})) - a), 0.0, 2e-15);
    expect_series(om.v[1], {}, 1e-15);
    expect_series(om.v[3], {}, 1e-15);
    c_taylor& theta = om.v[1];
    c_find_spin_angle(s, theta);
    EXPECT_NEAR(std::abs(coef(theta, ex({})) - a), 0.0, 1e-15);
    c_find_spin_angle(s, theta, false);
    EXPECT_NEAR(std::abs(coef(theta, ex({})) - a / (2 * std::numbers::pi)), 0.0, 1e-16);
  }
  // The identity: every term zero, the series leaves early and om = 0.
  auto& one = smat({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  auto& om = spinor({terms{{ex({}), 3.0}}, terms{}, terms{}});
  c_find_om_da(one, om, 5);
  for (int i = 1; i <= 3; ++i) expect_series(om.v[i], {});
}

TEST_F(SpinAlgebra, GeneratorWithTooFewTermsStops) {
  auto& one = smat({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  auto& om = spinor();
  EXPECT_EXIT(
      {
        dup2(2, 1);
        c_find_om_da(one, om, 4);
      },
      ::testing::ExitedWithCode(1), "did not converged in c_find_om_da");
}

TEST_F(SpinAlgebra, RotatingComponentsRoundTripInPlace) {
  auto& n = spinor({terms{{ex({}), 0.6}, {ex({1}), I}}, terms{{ex({0, 1}), 2.0}}, terms{{ex({}), 0.8}}});
  auto& keep = spinor();
  equalc_cspinor_cspinor(keep, n);
  c_n0_to_nr(n, n);
  expect_series(n.v[1], {{ex({}), cplx{0.6, -0.8}}, {ex({1}), I}});
  expect_series(n.v[3], {{ex({}), cplx{0.6, 0.8}}, {ex({1}), I}});
  c_nr_to_n0(n, n);
  for (int i = 1; i <= 3; ++i) EXPECT_LT(distance(n.v[i], keep.v[i]), 1e-15) << i;

  auto& a = smat({{{1, 2, 3}, {4, 5, 6}, {7, 8, I}}});
  c_inv_as(a, a);
  expect_series(a.s[1][2], {{ex({}), 4.0}});
  expect_series(a.s[3][1], {{ex({}), 3.0}});
  expect_series(a.s[3][3], {{ex({}), I}});
}

// --- spinor algebra -------------------------------------------------------------------------

TEST_F(SpinAlgebra, SpinorSumsScalingsAndCrossProduct) {
  auto& a = spinor({terms{{ex({}), 1.0}, {ex({1}), 2.0}}, terms{{ex({0, 1}), I}}, terms{{ex({}), -3.0}}});
  auto& b = spinor({terms{{ex({}), 0.5}}, terms{{ex({}), 1.0}, {ex({0, 1}), 1.0}}, terms{{ex({1, 1}), 4.0}}});
  auto& r = spinor();
  equalc_cspinor_cspinor(r, a + b);
  expect_series(r.v[2], {{ex({}), 1.0}, {ex({0, 1}), cplx{1.0, 1.0}}});
  equalc_cspinor_cspinor(r, a - b);
  expect_series(r.v[3], {{ex({}), -3.0}, {ex({1, 1}), -4.0}});
  equalc_cspinor_cspinor(r, -a);
  expect_series(r.v[1], {{ex({}), -1.0}, {ex({1}), -2.0}});
  equalc_cspinor_cspinor(r, I * a);
  expect_series(r.v[2], {{ex({0, 1}), -1.0}});
  equalc_cspinor_cspinor(r, 2.0 * a);
  expect_series(r.v[3], {{ex({}), -6.0}});
  equalc_cspinor_cspinor(r, b.v[1] * a);  // the constant 0.5
  expect_series(r.v[1], {{ex({}), 0.5}, {ex({1}), 1.0}});

  // Unit vectors: e1 x e2 = e3, e2 x e1 = -e3, s x s = 0.
  auto& e1 = spinor({terms{{ex({}), 1.0}}, terms{}, terms{}});
  auto& e2 = spinor({terms{}, terms{{ex({}), 1.0}}, terms{}});
  equalc_cspinor_cspinor(r, e1 * e2);
  expect_series(r.v[1], {});
  expect_series(r.v[2], {});
  expect_series(r.v[3], {{ex({}), 1.0}});
  equalc_cspinor_cspinor(r, e2 * e1);
  expect_series(r.v[3], {{ex({}), -1.0}});
  equalc_cspinor_cspinor(r, a * a);
  for (int i = 1; i <= 3; ++i) expect_series(r.v[i], {});

  // a x b is orthogonal to both: a . (a x b) = 0 order by order.
  equalc_cspinor_cspinor(r, a * b);
  c_taylor d;
  c_allocda(d);
  equal(d, dotc_spinor(a, r));
  expect_series(d, {}, 1e-14);
  c_killda(d);

  // One extra order: the cross product cut at no.
  auto& h = spinor({terms{{ex({1, 1}), 1.0}}, terms{{ex({}), 1.0}}, terms{}});
  auto& g = spinor({terms{}, terms{}, terms{{ex({1}), 1.0}, {ex({}), 1.0}}});
  const int saved = complex_extra_order;
  complex_extra_order = 1;
  equalc_cspinor_cspinor(r, h * g);
  complex_extra_order = saved;
  expect_series(r.v[1], {{ex({1}), 1.0}, {ex({}), 1.0}});
  expect_series(r.v[2], {{ex({1, 1}), -1.0}});  // x1^2 x2 (order 3) dropped
}

TEST_F(SpinAlgebra, DotProductConjugatesNothing) {
  auto& a = spinor({terms{{ex({}), I}}, terms{}, terms{}});
  c_taylor d;
  c_allocda(d);
  equal(d, dotc_spinor(a, a));
  expect_series(d, {{ex({}), -1.0}});
  auto& b = spinor({terms{{ex({}), 2.0}, {ex({1}), 1.0}}, terms{{ex({0, 1}), 3.0}}, terms{{ex({}), I}}});
  auto& c = spinor({terms{{ex({}), 1.0}}, terms{{ex({0, 1}), 1.0}}, terms{{ex({}), I}}});
  equal(d, dotc_spinor(b, c));
  expect_series(d, {{ex({}), 1.0}, {ex({1}), 1.0}, {ex({0, 2}), 3.0}});

  // With the library's flag down nothing is computed and no series is handed out.
  pc::stable_da = false;
  const c_taylor none = dotc_spinor(b, c);
  pc::stable_da = true;
  EXPECT_EQ(none.i, 0);
  c_killda(d);
}

TEST_F(SpinAlgebra, NormalisationGivesUnitLengthToTheTruncationOrder) {
  auto& s = spinor({terms{{ex({}), 3.0}}, terms{}, terms{{ex({}), 4.0}}});
  normalise_spinor(s);
  expect_series(s.v[1], {{ex({}), 0.6}}, 2e-16);
  expect_series(s.v[2], {});
  expect_series(s.v[3], {{ex({}), 0.8}}, 2e-16);

  auto& v = spinor({terms{{ex({}), 1.0}, {ex({1}), 0.3}, {ex({0, 1, 1}), -0.2}},
                    terms{{ex({}), 0.5}, {ex({0, 0, 1}), I}}, terms{{ex({1, 1}), 0.7}, {ex({}), -2.0}}});
  auto& keep = spinor();
  equalc_cspinor_cspinor(keep, v);
  normalise_spinor(v);
  c_taylor d;
  c_allocda(d);
  equal(d, dotc_spinor(v, v));
  expect_series(d, {{ex({}), 1.0}}, 1e-14);
  // And it is parallel to the input: v x keep = 0.
  auto& x = spinor();
  equalc_cspinor_cspinor(x, v * keep);
  for (int i = 1; i <= 3; ++i) expect_series(x.v[i], {}, 1e-14);

  // The zero spinor: the reciprocal fails, the spinor stays, no series leaks.
  auto& z = spinor({terms{}, terms{}, terms{{ex({1}), 1.0}}});
  int before = 0;
  cd::c_count_da(before);
  pc::messagelost.clear();
  normalise_spinor(z);
  int after = 0;
  cd::c_count_da(after);
  EXPECT_FALSE(cd::c_stable_da);
  EXPECT_FALSE(pc::messagelost.empty()) << "the engine records why";
  cd::c_stable_da = true;
  EXPECT_EQ(after, before);
  expect_series(z.v[3], {{ex({1}), 1.0}});
  c_killda(d);
}

TEST_F(SpinAlgebra, OrthogonalisationRebuildsAProperRotation) {
  struct rows_case {
    std::array<std::array<cplx, 3>, 3> in;
    std::array<std::array<double, 3>, 3> out;
  };
  const std::vector<rows_case> cases{
      {{{{2, 0, 0}, {1, 1, 0}, {5, 5, 5}}}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
      {{{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}}, {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}}},
      {{{{0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}}}, {{{0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}}}},
  };
  for (const rows_case& c : cases) {
    auto& s = smat(c.in);
    orthogonalise_spin_matrix(s);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(std::abs(coef(s.s[i][j], ex({})) - c.out[i - 1][j - 1]), 0.0, 1e-15) << i << j;
  }

  // Series rows: the result is orthogonal to the truncation order.
  auto& s = smat({{{1, 0.1, 0}, {0.2, 1, 0.1}, {0, 0, 0}}});
  put(s.s[1][2], {{ex({}), 0.1}, {ex({1}), 0.3}});
  put(s.s[2][3], {{ex({}), 0.1}, {ex({0, 1}), -0.4}});
  orthogonalise_spin_matrix(s);
  auto& st = smat();
  c_inv_as(s, st);
  auto& p = smat();
  equalspinmatrix(p, s * st);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) expect_series(p.s[i][j], i == j ? terms{{ex({}), 1.0}} : terms{}, 1e-14);

  // The library's flag down: s as it was.
  auto& u = smat({{{2, 0, 0}, {1, 1, 0}, {5, 5, 5}}});
  pc::stable_da = false;
  orthogonalise_spin_matrix(u);
  pc::stable_da = true;
  expect_series(u.s[1][1], {{ex({}), 2.0}});
  expect_series(u.s[3][3], {{ex({}), 5.0}});
}

TEST_F(SpinAlgebra, SpinorCompositionAndValueAtARay) {
  // v1 = 5 + 2 x1, v2 = x2 + x3: constants set aside.
  auto& m = map(6, {{1, terms{{ex({}), 5.0}, {ex({1}), 2.0}}}, {2, terms{{ex({0, 1}), 1.0}, {ex({0, 0, 1}), 1.0}}}});
  auto& s = spinor({terms{{ex({1, 1}), 1.0}}, terms{{ex({}), 3.0}}, terms{{ex({0, 0, 0, 0, 1}), I}}});
  auto& r = spinor();
  auto& r2 = spinor();
  equalc_cspinor_cspinor(r, s * m);
  equalc_cspinor_cspinor(r2, c_spinor_cmap_tpsa(s, m));
  expect_series(r.v[1], {{ex({1, 1}), 2.0}, {ex({1, 0, 1}), 2.0}});
  expect_series(r.v[2], {{ex({}), 3.0}});
  expect_series(r.v[3], {{ex({0, 0, 0, 0, 1}), I}});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(distance(r.v[i], r2.v[i]), 0.0);

  c_ray ray;
  ray.x[1] = 0.5;
  ray.x[2] = 2.0;
  ray.x0[2] = 1.0;
  ray.x[5] = 3.0;
  equalc_cspinor_cspinor(r, s * ray);
  expect_series(r.v[1], {{ex({}), 0.5}});
  expect_series(r.v[2], {{ex({}), 3.0}});
  expect_series(r.v[3], {{ex({}), 3.0 * I}});

  cd::c_stable_da = false;
  const c_spinor none = s + s;
  const c_spinor none2 = s * m;
  cd::c_stable_da = true;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(none.v[i].i, 0);
    EXPECT_EQ(none2.v[i].i, 0);
  }
}

}  // namespace
