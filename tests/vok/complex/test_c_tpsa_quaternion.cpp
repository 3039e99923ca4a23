// Quaternions of complex series: product, inverse, powers, bracket and the
// assignments to and from plain quaternions.

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <vector>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
using namespace vok::c_tpsa;
using C = std::complex<double>;
using exps = std::vector<int>;

constexpr int order = 4;
constexpr int nvar = 4;

C coef(const c_taylor& s, exps e) {
  e.resize(100, 0);
  C c{0.0, 0.0};
  cdb::c_dapek(s.i, e, c);
  return c;
}

int live_vectors() {
  int n = 0;
  cdb::c_count_da(n);
  return n;
}

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

class CQuaternion : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = {cdb::c_stable_da, cdb::c_watch_user, pc::stable_da, assume_c_quaternion_normalised};
    saved_switches_ = pc::c_;  // c_init aims them
    testing::internal::CaptureStdout();
    c_init(order, nvar / 2, 0);  // two planes: nv = 4
    testing::internal::GetCapturedStdout();
    cdb::c_watch_user = false;
    pc::stable_da = true;
    ASSERT_TRUE(cdb::c_stable_da);
    for (c_quaternion* q : {&a, &b, &c, &r}) alloc_c_quaternion(*q);
    // a = (1 + x1, 0.5 x2, -0.25 + i x3, 0.1 x1 x4), b = (0.5, 2 - x2, 0.3 i x1, 1 + x4^2)
    set(a, {1 + x(1), 0.5 * x(2), -0.25 + C{0, 1} * x(3), 0.1 * x(1) * x(4)});
    set(b, {c_dputint0r(0.5, 0), 2 - x(2), C{0, 0.3} * x(1), 1 + x(4) * x(4)});
    set(c, {x(2) - 0.7, C{1, -1} + x(3), x(1) * x(2), c_dputint0r(0.2, 0)});
  }
  void TearDown() override {
    cdb::c_stable_da = true;
    for (c_quaternion* q : {&a, &b, &c, &r}) kill_c_quaternion(*q);
    cdb::c_stable_da = saved_[0];
    cdb::c_watch_user = saved_[1];
    pc::stable_da = saved_[2];
    assume_c_quaternion_normalised = saved_[3];
    df::c_master = 0;
    pc::c_ = saved_switches_;
  }
  static c_taylor x(int i) { return c_dputint0r(1.0, i); }
  // Components given as temporaries of one statement.
  static void set(c_quaternion& q, std::array<c_taylor, 4> v) {
    for (int i = 0; i <= 3; ++i) equal(q.x[ux(i)], v[ux(i)]);
  }
  static void copy(c_quaternion& q, const c_quaternion& p) {
    for (int i = 0; i <= 3; ++i) equal(q.x[ux(i)], p.x[ux(i)]);
  }
  // Sum of |coefficient| over all components of p - q.
  static double distance(const c_quaternion& p, const c_quaternion& q) {
    double d = 0;
    for (int i = 0; i <= 3; ++i) d += full_abst(p.x[ux(i)] - q.x[ux(i)]);
    return d;
  }
  // Constant quaternion (w0, w1, w2, w3) exactly, and nothing else.
  static void expect_constant(const c_quaternion& q, std::array<C, 4> w) {
    for (int i = 0; i <= 3; ++i) {
      EXPECT_EQ(coef(q.x[ux(i)], {}), w[ux(i)]) << "component " << i;
      EXPECT_EQ(full_abst(q.x[ux(i)]), std::abs(w[ux(i)])) << "component " << i;
    }
  }

  c_quaternion a, b, c, r;

private:
  std::array<bool, 4> saved_{};
  pc::global_switches saved_switches_{};
};

TEST_F(CQuaternion, UnitsMultiplyByTheHamiltonRule) {
  std::array<c_quaternion, 4> e;
  for (int i = 0; i <= 3; ++i) {
    alloc_c_quaternion(e[ux(i)]);
    equalq_i(e[ux(i)], i);
  }
  expect_constant(e[0], {1, 0, 0, 0});
  // units[p][q] = e_p e_q as (component, sign): i j = k, j k = i, k i = j, squares -1.
  struct entry {
    int comp;
    double sign;
  };
  const entry table[4][4] = {{{0, 1}, {1, 1}, {2, 1}, {3, 1}},
                             {{1, 1}, {0, -1}, {3, 1}, {2, -1}},
                             {{2, 1}, {3, -1}, {0, -1}, {1, 1}},
                             {{3, 1}, {2, 1}, {1, -1}, {0, -1}}};
  for (int p = 0; p <= 3; ++p)
    for (int q = 0; q <= 3; ++q) {
      SCOPED_TRACE(testing::Message() << "e" << p << " e" << q);
      copy(r, e[ux(p)] * e[ux(q)]);
      std::array<C, 4> want{};
      want[ux(table[p][q].comp)] = table[p][q].sign;
      expect_constant(r, want);
    }
  for (c_quaternion& q : e) kill_c_quaternion(q);
}

TEST_F(CQuaternion, ProductOfSeriesByHand) {
  // (1, x1, 0, 0) (0, 0, 1, x2) = (0, 0, 1 - x1 x2, x1 + x2)
  set(a, {c_dputint0r(1.0, 0), x(1), c_dputint0r(0.0, 0), c_dputint0r(0.0, 0)});
  set(b, {c_dputint0r(0.0, 0), c_dputint0r(0.0, 0), c_dputint0r(1.0, 0), x(2)});
  copy(r, a * b);
  EXPECT_EQ(full_abst(r.x[0]) + full_abst(r.x[1]), 0.0);
  EXPECT_EQ(coef(r.x[2], {}), C(1, 0));
  EXPECT_EQ(coef(r.x[2], {1, 1}), C(-1, 0));
  EXPECT_EQ(full_abst(r.x[2]), 2.0);
  EXPECT_EQ(coef(r.x[3], {1}), C(1, 0));
  EXPECT_EQ(coef(r.x[3], {0, 1}), C(1, 0));
  EXPECT_EQ(full_abst(r.x[3]), 2.0);
}

TEST_F(CQuaternion, ProductIsAssociativeAndKeepsTheNorm) {
  EXPECT_LT(distance((a * b) * c, a * (b * c)), 1e-13);
  // N(q) = q0^2 + q1^2 + q2^2 + q3^2 is multiplicative on series too.
  const auto norm = [](const c_quaternion& q) {
    return ((q.x[0] * q.x[0] + q.x[1] * q.x[1]) + q.x[2] * q.x[2]) + q.x[3] * q.x[3];
  };
  copy(r, a * b);
  c_taylor d;
  c_allocda(d);
  equal(d, norm(r) - norm(a) * norm(b));
  EXPECT_LT(full_abst(d), 1e-13);
  c_killda(d);
  EXPECT_EQ(df::c_master, 0);
}

TEST_F(CQuaternion, BracketIsTwiceTheCrossProduct) {
  copy(r, liebraquaternion(a, b));
  EXPECT_EQ(full_abst(r.x[0]), 0.0);
  const auto& u = a.x;
  const auto& v = b.x;
  c_taylor d;
  c_allocda(d);
  equal(d, r.x[1] - 2.0 * (u[2] * v[3] - u[3] * v[2]));
  EXPECT_LT(full_abst(d), 1e-14);
  equal(d, r.x[2] - 2.0 * (u[3] * v[1] - u[1] * v[3]));
  EXPECT_LT(full_abst(d), 1e-14);
  equal(d, r.x[3] - 2.0 * (u[1] * v[2] - u[2] * v[1]));
  EXPECT_LT(full_abst(d), 1e-14);
  c_killda(d);
  copy(r, liebraquaternion(a, a));
  expect_constant(r, {0, 0, 0, 0});
  // Not commutative: a b - b a is the bracket.
  copy(c, liebraquaternion(a, b));
  EXPECT_LT(distance(a * b - b * a, c), 1e-14);
}

TEST_F(CQuaternion, InverseOfAUnitQuaternionSeries) {
  // q = (1 - v.v, 2 v) / (1 + v.v) has N(q) = 1 for any vector v of series.
  set(c, {c_dputint0r(0.0, 0), 0.3 + 0.5 * x(1), C{0.1, 0.2} * x(2) - 0.2, 0.4 * x(3) * x(4) + x(1)});
  c_taylor s;
  c_allocda(s);
  equal(s, (c.x[1] * c.x[1] + c.x[2] * c.x[2]) + c.x[3] * c.x[3]);
  set(a, {(1.0 - s) / (1.0 + s), 2.0 * c.x[1] / (1.0 + s), 2.0 * c.x[2] / (1.0 + s), 2.0 * c.x[3] / (1.0 + s)});
  c_killda(s);
  equalq_i(b, 0);
  EXPECT_LT(distance(a * c_invq(a), b), 1e-14);
  EXPECT_LT(distance(c_invq(a) * a, b), 1e-14);
  // The inverse is the conjugate, and the power -1 is the same.
  copy(r, c_invq(a));
  EXPECT_EQ(distance(r, powq(a, -1)), 0.0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(full_abst(r.x[ux(i)] + a.x[ux(i)]), 0.0);
  EXPECT_EQ(full_abst(r.x[0] - a.x[0]), 0.0);
}

TEST_F(CQuaternion, NormalisedSwitchDecidesTheInverse) {
  equalq_c_r(a, vok::tpsa::quaternion{{2, 0, 0, 0}});
  copy(r, powq(a, -1));
  expect_constant(r, {2, 0, 0, 0});
  assume_c_quaternion_normalised = false;
  copy(r, powq(a, -1));
  expect_constant(r, {0.5, 0, 0, 0});
  equalq_c_r(a, vok::tpsa::quaternion{{1, 1, 0, 0}});
  copy(r, c_invq(a));
  expect_constant(r, {0.5, -0.5, 0, 0});
  EXPECT_LT(distance(b * c_invq(b), powq(b, 0)), 1e-14);
}

TEST_F(CQuaternion, Powers) {
  set(c, {c_dputint0r(0.0, 0), c_dputint0r(0.0, 0), c_dputint0r(0.0, 0), c_dputint0r(0.0, 0)});
  copy(r, powq(c, 0));
  expect_constant(r, {1, 0, 0, 0});
  copy(r, powq(a, 3));
  EXPECT_LT(distance(r, (a * a) * a), 1e-14);
  copy(r, powq(a, 1));
  EXPECT_EQ(distance(r, a), 0.0);
  copy(r, powq(a, -2));
  EXPECT_LT(distance(r, c_invq(a * a)), 1e-14);
}

TEST_F(CQuaternion, NegationAndConversions) {
  copy(r, -a);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(full_abst(r.x[ux(i)] + a.x[ux(i)]), 0.0);

  set(r, {C{3, 4} + x(1), C{-1, 0.5} + 0.0 * x(1), c_dputint0(C{0, 2}, 0), x(2)});
  vok::tpsa::quaternion p{{9, 9, 9, 9}};
  equalq_r_c(p, r);
  EXPECT_EQ(p.x, (std::array<double, 4>{3, -1, 0, 0}));
  vok::tpsa::complex_quaternion z{};
  equal_complex_quaternion_c_quaternion(z, r);
  EXPECT_EQ(z.x, (std::array<C, 4>{C{3, 4}, C{-1, 0.5}, C{0, 2}, 0}));

  const vok::tpsa::quaternion u{{0.5, -1.25, 3, 1e-3}};
  equalq_c_r(r, u);
  expect_constant(r, {0.5, -1.25, 3, 1e-3});
  equalq_r_c(p, r);
  EXPECT_EQ(p.x, u.x);
  const vok::tpsa::complex_quaternion w{{C{1, -1}, C{0, 2}, C{-3, 0}, C{0.5, 0.25}}};
  equal_c_quaternion_complex_quaternion(r, w);
  expect_constant(r, w.x);
  equal_complex_quaternion_c_quaternion(z, r);
  EXPECT_EQ(z.x, w.x);
}

TEST_F(CQuaternion, OperatorsLeakNothing) {
  copy(r, liebraquaternion(a, b) + powq(a, 2) * c_invq(b));
  const int after_first = live_vectors();
  for (int k = 0; k < 3; ++k) copy(r, liebraquaternion(a, b) + powq(a, 2) * c_invq(b));
  EXPECT_EQ(live_vectors(), after_first);
  EXPECT_EQ(df::c_master, 0);
}

TEST_F(CQuaternion, UnstableEngineComputesNothing) {
  cdb::c_stable_da = false;
  EXPECT_EQ(unarysub_q(a).x[0].i, 0);
  EXPECT_EQ(liebraquaternion(a, b).x[1].i, 0);
  cdb::c_stable_da = true;
  pc::stable_da = false;
  for (const c_quaternion& q : {c_invq(a), powq(a, 2)})
    for (const c_taylor& s : q.x) EXPECT_EQ(s.i, 0);
  EXPECT_EQ(df::c_master, 0);
}

}  // namespace
