// Assignments of the polymorphic real to and from numbers, taylor series and
// arrays.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

TEST_F(PolyReal, ReadsTakeTheConstantPart) {
  real_8 a = series(2.5, 7.0, 1);
  real_8 k = knob(3.0, 1, 2.0);
  real_8 x;
  pt::a_opt(x);
  x.r = 1.5;
  for (const bool kn : {true, false}) {
    df::knob = kn;
    double d = 0;
    pt::realequal(d, a);
    EXPECT_EQ(d, 2.5);
    pt::realequal(d, k);
    EXPECT_EQ(d, 3.0);
    float f = 0;
    pt::singleequal(f, k);
    EXPECT_EQ(f, 3.0f);
    std::complex<double> c;
    pt::complexreal_8(c, x);
    EXPECT_EQ(c, std::complex<double>(1.5, 0.0));
    pt::complexreal_8(c, a);
    EXPECT_EQ(c, std::complex<double>(2.5, 0.0));
  }
  pt::k_opt(a, &k, &x);
}

TEST_F(PolyReal, ReadingAnUnsetValueLeavesTheTarget) {
  real_8 u;
  pt::k_opt(u);
  u.r = 5.0;
  double d = -1.0;
  std::complex<double> c(-1.0, -2.0);
  testing::internal::CaptureStdout();
  pt::realequal(d, u);
  pt::complexreal_8(c, u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d, -1.0);
  EXPECT_EQ(c, std::complex<double>(-1.0, -2.0));
  EXPECT_EQ(out, "  trouble in realEQUAL \n s1%kind   \n  trouble in complexreal_8 \n s1%kind   \n");
}

TEST_F(PolyReal, KnobIntoTaylorFollowsTheKnobSwitch) {
  real_8 k = knob(0.1, 1, 2.0);
  tp::taylor t;
  tp::allocda(t);
  pt::taylorequal(t, k);
  EXPECT_EQ(coef(t, {}), 0.1);
  EXPECT_EQ(coef(t, {0, 0, 0, 0, 0, 0, 1}), 2.0);  // npara_wuq + 1 = 7
  df::knob = false;
  pt::taylorequal(t, k);
  EXPECT_EQ(coef(t, {}), 0.1);
  EXPECT_EQ(coef(t, {0, 0, 0, 0, 0, 0, 1}), 0.0);
  real_8 x;
  pt::a_opt(x);
  x.r = -3.0;
  pt::taylorequal(t, x);
  EXPECT_EQ(coef(t, {}), -3.0);
  real_8 a = series(0.0, 4.0, 5);
  pt::taylorequal(t, a);
  EXPECT_EQ(coef(t, {0, 0, 0, 0, 1}), 4.0);
  EXPECT_NE(t.i, a.t.i);
  tp::killda(t);
  pt::k_opt(k, &x, &a);
}

TEST_F(PolyReal, NumberIntoEachKind) {
  real_8 a = series(1.0, 1.0, 1);
  const int handle = a.t.i;
  pt::dequaldacon(a, 0.5);
  EXPECT_EQ(a.kind, 1);
  EXPECT_EQ(a.r, 0.5);
  EXPECT_TRUE(a.alloc);
  EXPECT_EQ(a.t.i, handle);

  std::array<real_8, 3> k{knob(1.0, 1, 1.0), knob(2.0, 2, 1.0), knob(3.0, 3, 1.0)};
  pt::mequaldacon(k, 0.0);
  for (const real_8& x : k) {
    EXPECT_EQ(x.kind, 3);
    EXPECT_EQ(x.r, 0.0);
  }
  real_8 n;
  pt::a_opt(n);
  pt::iequaldacon(n, -7);
  EXPECT_EQ(n.r, -7.0);
  EXPECT_EQ(n.kind, 1);
  tp::real_warning = false;
  pt::equaldacon(n, 0.25f);
  EXPECT_EQ(n.r, 0.25);
  pt::k_opt(a, &n);
}

TEST_F(PolyReal, NumberIntoAKnobIsReportedWithoutSetknob) {
  da_test::feed_zeros();
  real_8 k = knob(1.0, 1, 1.0);
  df::setknob = false;
  testing::internal::CaptureStdout();
  pt::dequaldacon(k, 4.0);
  pt::iequaldacon(k, 5);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Forbidden in Dequaldacon: s2 is a knob\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Forbidden in iequaldacon: s2 is a knob\n"), std::string::npos);
  EXPECT_EQ(k.kind, 3);
  EXPECT_EQ(k.r, 5.0);
}

TEST_F(PolyReal, VariablesToBeGiveTheIdentityAroundAnOrbit) {
  std::array<real_8, 8> v;
  pt::allocpolyn(v);
  v[6].r = 9.0;
  v[0] = series(1.0, 1.0, 1);  // a held vector is given back
  const int live = live_vectors() - scratch_nodes();
  pt::iequaldaconn(v, 6);
  EXPECT_EQ(live_vectors() - scratch_nodes(), live - 1);
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(v[j].kind, 0);
    EXPECT_EQ(v[j].i, j + 1);
    EXPECT_FALSE(v[j].alloc);
  }
  EXPECT_EQ(v[6].kind, 1);
  EXPECT_EQ(v[6].r, 9.0);
  EXPECT_EQ(v[7].i, 0);

  const std::array<double, 6> orbit{0.1, -0.2, 0.0, 0.3, 0.0, 0.01};
  for (std::size_t j = 0; j < 6; ++j) pt::dequaldacon(v[j], orbit[j]);
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_EQ(v[j].kind, 2);
    std::vector<int> e(nvar, 0);
    EXPECT_EQ(tp::getint(v[j].t, e), orbit[j]);
    for (std::size_t m = 0; m < 6; ++m) {
      e.assign(nvar, 0);
      e[m] = 1;
      EXPECT_EQ(tp::getint(v[j].t, e), m == j ? 1.0 : 0.0) << j << " " << m;
    }
  }
  pt::resetpolyn0(v);
  EXPECT_EQ(live_vectors() - scratch_nodes(), live - 1);
}

TEST_F(PolyReal, VariableToBeOutsideTheVariables) {
  real_8 x;
  pt::k_opt(x);
  x.i = nvar + 1;
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  pt::dequaldacon(x, 2.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("trouble in Dequaldacon in Real_polymorph"), std::string::npos);
  EXPECT_EQ(x.kind, 0);
  EXPECT_FALSE(x.alloc);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pt::iequaldacon(x, 2);
      },
      da_test::failed, "STOP 776");
  tp::real_warning = false;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pt::equaldacon(x, 2.0f);
      },
      da_test::failed, "STOP 779");
}

TEST_F(PolyReal, TaylorIntoEachKind) {
  tp::taylor t;
  tp::allocda(t);
  tp::equal(t, tp::varf001(0.75, 5.0, 3));
  real_8 u;
  pt::k_opt(u);
  u.i = 2;  // not made a variable here
  pt::equaltaylor(u, t);
  EXPECT_EQ(u.kind, 2);
  EXPECT_EQ(coef(u.t, {0, 0, 1}), 5.0);
  EXPECT_EQ(coef(u.t, {0, 1}), 0.0);
  EXPECT_EQ(coef(u.t, {}), 0.75);
  real_8 k = knob(1.0, 1, 1.0);
  pt::equaltaylor(k, t);
  EXPECT_EQ(k.kind, 3);
  EXPECT_EQ(k.r, 0.75);
  tp::killda(t);
  pt::k_opt(u, &k);
}

TEST_F(PolyReal, ArraysAssignElementByElement) {
  std::array<real_8, 3> src, dst;
  pt::allocpolyn(src);
  pt::allocpolyn(dst);
  src[0].r = 1.0;
  src[1] = series(2.0, 1.0, 2);
  src[2] = knob(3.0, 1, 1.0);
  df::knob = false;
  pt::equal1d(dst, src);
  EXPECT_EQ((std::array<int, 3>{dst[0].kind, dst[1].kind, dst[2].kind}), (std::array<int, 3>{1, 2, 1}));
  EXPECT_EQ(coef(dst[1].t, {0, 1}), 1.0);
  EXPECT_EQ(dst[2].r, 3.0);

  std::array<std::array<real_8, 2>, 2> m1, m2;
  for (auto* m : {&m1, &m2})
    for (auto& row : *m) pt::allocpolyn(row);
  m2[1][0].r = 6.0;
  m2[0][1] = series(0.0, 2.0, 4);
  pt::equal2d(m1, m2);
  EXPECT_EQ(m1[1][0].r, 6.0);
  EXPECT_EQ(m1[0][1].kind, 2);
  EXPECT_EQ(coef(m1[0][1].t, {0, 0, 0, 1}), 2.0);
  pt::resetpolyn0(src);
  pt::resetpolyn0(dst);
  for (auto* m : {&m1, &m2})
    for (auto& row : *m) pt::resetpolyn0(row);
}

}  // namespace
