// The polymorphic quaternion: products, powers, inverse and norms on reals
// (against the plain quaternion) and on series.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"

namespace {

using namespace poly_test;
using pt::quaternion_8;
using pt::real_8;
using q4 = std::array<double, 4>;

quaternion_8 of_reals(q4 v) {
  quaternion_8 q;
  pt::allocquaternion(q);
  for (int k = 0; k < 4; ++k) q.x[k].r = v[k];
  return q;
}

q4 values(const quaternion_8& q) {
  tp::quaternion p;
  pt::equalq_r_8(p, q);
  return p.x;
}

void expect_near(const q4& got, const q4& want, double tol, const std::string& what) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " component " << k;
}

TEST_F(PolyReal, UnitQuaternionProducts) {
  const quaternion_8 one = of_reals({1, 0, 0, 0}), i = of_reals({0, 1, 0, 0}), j = of_reals({0, 0, 1, 0}),
                     k = of_reals({0, 0, 0, 1});
  struct row {
    const quaternion_8 *a, *b;
    q4 want;
  };
  const std::array<row, 6> rows{{{&i, &j, {0, 0, 0, 1}},
                                 {&j, &i, {0, 0, 0, -1}},
                                 {&i, &i, {-1, 0, 0, 0}},
                                 {&j, &k, {0, 1, 0, 0}},
                                 {&k, &i, {0, 0, 1, 0}},
                                 {&one, &k, {0, 0, 0, 1}}}};
  const int live = live_vectors();
  for (const row& r : rows) {
    const quaternion_8 p = pt::mulq(*r.a, *r.b);
    for (const real_8& c : p.x) EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(values(p), r.want);
  }
  EXPECT_EQ(live_vectors(), live);
  EXPECT_EQ(df::master, 0);
}

TEST_F(PolyReal, QuaternionProductsPowersAndInverseOfReals) {
  const q4 av{0.3, -1.2, 0.7, 2.1}, bv{-0.4, 0.9, 1.6, -0.2};
  const quaternion_8 a = of_reals(av), b = of_reals(bv);
  const tp::quaternion pa{av}, pb{bv};
  const double eps = 1e-15;
  expect_near(values(pt::mulq(a, b)), tp::mulq(pa, pb).x, eps, "mulq");
  expect_near(values(pt::addq(a, b)), tp::addq(pa, pb).x, 0, "addq");
  expect_near(values(pt::subq(a, b)), tp::subq(pa, pb).x, 0, "subq");
  expect_near(values(pt::powq(a, 0)), {1, 0, 0, 0}, 0, "powq 0");
  expect_near(values(pt::powq(a, 2)), values(pt::mulq(a, a)), 0, "powq 2");
  expect_near(values(pt::powq(a, -1)), values(pt::invq(a)), eps, "powq -1");
  expect_near(values(pt::powq(a, -3)), tp::powq(pa, -3).x, 1e-16, "powq -3");
  expect_near(values(pt::mulq(a, pt::invq(a))), {1, 0, 0, 0}, eps, "a a^-1");
  expect_near(values(pt::invq(of_reals({2, 0, 0, 0}))), {0.5, 0, 0, 0}, 0, "invq 2");
  expect_near(values(pt::invq(of_reals({0, 1, 0, 0}))), {0, -1, 0, 0}, 0, "invq i");
  EXPECT_EQ(pt::absq(of_reals({1, 2, 2, 0})), 3.0);
  EXPECT_EQ(pt::absq2(of_reals({1, 2, 2, 0})), 9.0);
  quaternion_8 q;
  pt::allocquaternion(q);
  pt::equalq_r(q, 1.0);
  EXPECT_EQ(values(q), (q4{1, 0, 0, 0}));
  pt::equalq_r(q, 0.0);
  EXPECT_EQ(values(q), (q4{0, 0, 0, 0}));
  EXPECT_EQ(df::master, 0);
}

TEST_F(PolyReal, InverseOfTheZeroQuaternionIsZeroAndFlagsALoss) {
  const bool saved = pc::check_stable;
  const quaternion_8 r = pt::invq(of_reals({0, 0, 0, 0}));
  for (const real_8& c : r.x) {
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.r, 0.0);
  }
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("invq"), std::string::npos);
  pc::check_stable = saved;
}

TEST_F(PolyReal, QuaternionOfSeries) {
  // a = (c + x1, 0.5, -x2, 0.25): products and inverse keep the series.
  quaternion_8 a, y, z;
  pt::a_opt_quaternion(a, &y, &z);
  pt::equal(a.x[0], pt::polymorpht(tp::varf001(0.8, 1.0, 1)));
  a.x[1].r = 0.5;
  pt::equal(a.x[2], pt::polymorpht(tp::varf001(0.0, -1.0, 2)));
  a.x[3].r = 0.25;
  pt::equalq(y, pt::mulq(a, pt::invq(a)));
  EXPECT_EQ(df::master, 0);
  for (int k = 0; k < 4; ++k) {
    const double c = k == 0 ? 1.0 : 0.0;
    EXPECT_NEAR(pt::getint(y.x[k], mono({})), c, 1e-15) << k;
    for (int v = 1; v <= 2; ++v)
      for (int w = v; w <= 2; ++w) {
        std::vector<int> e = mono({});
        e[v - 1] += 1;
        EXPECT_NEAR(pt::getint(y.x[k], e), 0.0, 1e-15) << k << v;
        e[w - 1] += 1;
        EXPECT_NEAR(pt::getint(y.x[k], e), 0.0, 1e-14) << k << v << w;
      }
  }
  // The x1 coefficient of a^2: d/dx1 of (a0^2 - |v|^2, 2 a0 v) at x = 0.
  pt::equalq(z, pt::powq(a, 2));
  EXPECT_NEAR(pt::getint(z.x[0], mono({1})), 2 * 0.8, 1e-15);
  EXPECT_NEAR(pt::getint(z.x[1], mono({1})), 2 * 0.5, 1e-15);
  EXPECT_NEAR(pt::getint(z.x[3], mono({1})), 2 * 0.25, 1e-15);
  EXPECT_NEAR(pt::getint(z.x[2], mono({1, 1})), -2.0, 1e-15);
  // Norms read only the constant parts.
  EXPECT_NEAR(pt::absq2(a), 0.64 + 0.25 + 0.0625, 2e-16);
  // Nested products: operands that are scratch results stay intact.
  pt::equalq(y, pt::mulq(pt::mulq(a, a), a));
  pt::equalq(z, pt::powq(a, 3));
  for (int k = 0; k < 4; ++k)
    for (const auto& e : {mono({}), mono({1}), mono({0, 1}), mono({1, 1})})
      EXPECT_NEAR(pt::getint(y.x[k], e), pt::getint(z.x[k], e), 1e-15) << k;
  pt::k_opt_quaternion(a, &y, &z);
}

}  // namespace

namespace {

using namespace poly_test;
using pt::quaternion_8;
using pt::real_8;

TEST_F(PolyReal, UnsetComponentGivesUnsetResultComponents) {
  quaternion_8 a, b;
  pt::a_opt_quaternion(a, &b);
  for (int k = 0; k < 4; ++k) {
    a.x[k].r = k + 1.0;
    b.x[k].r = 0.5 * k;
  }
  pt::k_opt(a.x[2]);
  testing::internal::CaptureStdout();
  const quaternion_8 sum = pt::addq(a, b);
  const quaternion_8 product = pt::mulq(a, b);
  const quaternion_8 inverse = pt::invq(a);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" trouble in add "), std::string::npos) << out;
  EXPECT_NE(out.find(" trouble in mul "), std::string::npos) << out;
  EXPECT_EQ(out.find("You are putting"), std::string::npos) << out;  // no pause
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(sum.x[k].kind, k == 2 ? 0 : 1) << k;
    EXPECT_EQ(product.x[k].kind, 0) << k;
    EXPECT_EQ(inverse.x[k].kind, 0) << k;
  }
  EXPECT_EQ(sum.x[3].r, 5.5);
  EXPECT_EQ(df::master, 0);
}

}  // namespace
