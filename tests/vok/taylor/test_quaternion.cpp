// Quaternion algebra checked against closed forms: for a unit quaternion
// q = (cos t, sin t n) with |n| = 1, q^m = (cos mt, sin mt n), log q = (0, t n)
// and exp(0, t n) = q.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "tests/support/message_capture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace {

using namespace vok::tpsa;
using cplx = std::complex<double>;
namespace pc = vok::precision_constants;

class Quaternion : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_stable_ = pc::stable_da;
    saved_c_stable_ = vok::c_dabnew::c_stable_da;
    pc::stable_da = true;
    vok::c_dabnew::c_stable_da = true;
  }
  void TearDown() override {
    pc::stable_da = saved_stable_;
    vok::c_dabnew::c_stable_da = saved_c_stable_;
    MessageCapture::TearDown();
  }

private:
  bool saved_stable_ = true;
  bool saved_c_stable_ = false;
};

quaternion q4(double a, double b, double c, double d) { return quaternion{{a, b, c, d}}; }

// (cos t, sin t n) with n = (1, 2, 2)/3.
quaternion rotation(double t) {
  const double s = std::sin(t);
  return q4(std::cos(t), s / 3.0, 2.0 * s / 3.0, 2.0 * s / 3.0);
}

complex_quaternion to_c(const quaternion& q) {
  complex_quaternion c;
  for (int k = 0; k < 4; ++k) c.x[k] = q.x[k];
  return c;
}

void expect_near(const quaternion& a, const quaternion& b, double tol) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.x[k], b.x[k], tol) << "component " << k;
}

void expect_near(const complex_quaternion& a, const complex_quaternion& b, double tol) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(a.x[k].real(), b.x[k].real(), tol) << "component " << k;
    EXPECT_NEAR(a.x[k].imag(), b.x[k].imag(), tol) << "component " << k;
  }
}

TEST_F(Quaternion, UnitProductsFollowHamilton) {
  quaternion one, i, j, k;
  equalqi(one, 0);
  equalqi(i, 1);
  equalqi(j, 2);
  equalqi(k, 3);
  expect_near(i * j, k, 0);
  expect_near(j * k, i, 0);
  expect_near(k * i, j, 0);
  expect_near(j * i, -k, 0);
  expect_near(i * i, -one, 0);
  // The complex product uses the same table.
  complex_quaternion ci, cj, ck;
  cequalqi(ci, 1);
  cequalqi(cj, 2);
  cequalqi(ck, 3);
  expect_near(cj * ci, -ck, 0);
}

TEST_F(Quaternion, GeneralProductMatchesVectorForm) {
  // (a0, a)(b0, b) = (a0 b0 - a.b, a0 b + b0 a + a x b), worked by hand.
  const quaternion a = q4(1, 2, 3, 4), b = q4(5, 6, 7, 8);
  // a.b = 65; a x b = (3*8-4*7, 4*6-2*8, 2*7-3*6) = (-4, 8, -4)
  expect_near(a * b, q4(5 - 65, 6 + 10 - 4, 7 + 15 + 8, 8 + 20 - 4), 0);
}

TEST_F(Quaternion, InverseAndNorms) {
  const quaternion q = q4(1, 1, 1, 1);
  expect_near(invq(q), q4(0.25, -0.25, -0.25, -0.25), 1e-16);
  expect_near(q * invq(q), q4(1, 0, 0, 0), 1e-15);
  EXPECT_DOUBLE_EQ(absq2(q), 4.0);
  EXPECT_DOUBLE_EQ(absq(q), 2.0);
  const quaternion p = q4(0.3, -1.2, 2.5, 0.7), r = q4(-2.0, 0.4, 1.1, -0.9);
  EXPECT_NEAR(absq(p * r), absq(p) * absq(r), 1e-14);
  expect_near(p / r * r, p, 1e-14);
}

TEST_F(Quaternion, ComplexInverseUsesModuli) {
  // q = e^{i phi} (1, 1, 1, 1): the product q cinvq(q) is (sum x_k^2)/(sum |x_k|^2) = e^{2 i phi}.
  const cplx ph = std::polar(1.0, 0.3);
  complex_quaternion q;
  for (cplx& c : q.x) c = ph;
  const complex_quaternion r = q * cinvq(q);
  complex_quaternion want;
  want.x[0] = std::polar(1.0, 0.6);
  expect_near(r, want, 1e-15);
  EXPECT_NEAR(cabsq2(q).real(), 4.0, 1e-15);
  EXPECT_EQ(cabsq(q).imag(), 0.0);
  EXPECT_NEAR(cabsq(q).real(), 2.0, 1e-15);
  // Real components: a true inverse.
  const complex_quaternion p = to_c(q4(0.3, -1.2, 2.5, 0.7));
  expect_near(p / p, to_c(q4(1, 0, 0, 0)), 1e-15);
}

TEST_F(Quaternion, PowersOfARotation) {
  const double t = 0.37;
  const quaternion q = rotation(t);
  expect_near(powq(q, 0), q4(1, 0, 0, 0), 0);
  expect_near(powq(q, 3), rotation(3 * t), 1e-15);
  expect_near(powq(q, -1), invq(q), 0);
  expect_near(powq(q, -2), rotation(-2 * t), 1e-15);
  // A non-unit operand: |q^n| = |q|^n.
  const quaternion p = q4(0.3, -1.2, 2.5, 0.7);
  EXPECT_NEAR(absq(powq(p, -3)), std::pow(absq(p), -3), 1e-15);
  expect_near(cpowq(to_c(q), 3), to_c(rotation(3 * t)), 1e-15);
  expect_near(cpowq(to_c(q), -1), to_c(invq(q)), 1e-15);
}

TEST_F(Quaternion, RealComplexRoundTrip) {
  const quaternion p = q4(0.3, -1.2, 2.5, 0.7);
  complex_quaternion c;
  for (cplx& z : c.x) z = cplx(9, 9);
  equalcq_q(c, p);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(c.x[k], cplx(p.x[k], 0.0));
  quaternion back;
  equalq_cq(back, c);
  expect_near(back, p, 0);
  equalqr(back, 2.5);
  expect_near(back, q4(2.5, 0, 0, 0), 0);
  cequalqr(c, -1.5);
  expect_near(c, to_c(q4(-1.5, 0, 0, 0)), 0);
}

TEST_F(Quaternion, ScalarProducts) {
  const complex_quaternion p = to_c(q4(1, 2, 3, 4));
  const cplx c(0, 2);
  expect_near(p * c, c * p, 0);
  complex_quaternion want;
  for (int k = 0; k < 4; ++k) want.x[k] = cplx(0, 2.0 * (k + 1));
  expect_near(p * c, want, 0);
  expect_near(0.5 * p, to_c(q4(0.5, 1, 1.5, 2)), 0);
  expect_near(p * 0.5, to_c(q4(0.5, 1, 1.5, 2)), 0);
}

TEST_F(Quaternion, LogOfRotationClosedFormAndSeries) {
  struct Case {
    double t;
    double tol;
  };
  for (const Case c : {Case{0.5, 1e-15}, Case{0.0005, 1e-10}}) {
    complex_quaternion q, l;
    q.x[0] = std::cos(c.t);
    q.x[1] = std::sin(c.t);
    log_complex_quaternion(q, l);
    expect_near(l, to_c(q4(0, c.t, 0, 0)), c.tol);
  }
  EXPECT_TRUE(captured().empty());
}

TEST_F(Quaternion, ExpInvertsLog) {
  for (const double t : {0.8, 0.3, 0.0004}) {
    const complex_quaternion q = to_c(rotation(t));
    complex_quaternion l;
    log_complex_quaternion(q, l);
    expect_near(l, to_c(q4(0, t / 3, 2 * t / 3, 2 * t / 3)), 1e-10);
    expect_near(c_exp_quaternion(l), q, 1e-10);
  }
}

TEST_F(Quaternion, ExpClosedFormAndRightFactor) {
  complex_quaternion h;
  h.x[1] = 0.5;
  expect_near(c_exp_quaternion(h), to_c(q4(std::cos(0.5), std::sin(0.5), 0, 0)), 1e-14);
  // exp(h) q with q = j: (cos, sin, 0, 0) j = (0, 0, cos, sin).
  complex_quaternion j;
  cequalqi(j, 2);
  expect_near(c_exp_quaternion(h, j), to_c(q4(0, 0, std::cos(0.5), std::sin(0.5))), 1e-14);
  testing::internal::CaptureStdout();
  const complex_quaternion one = c_exp_quaternion(complex_quaternion{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  expect_near(one, to_c(q4(1, 0, 0, 0)), 0);
}

TEST_F(Quaternion, UnstableFlagGivesZeroAndKeepsTargets) {
  const quaternion p = q4(1, 2, 3, 4);
  pc::stable_da = false;
  quaternion t = p;
  equalqr(t, 7.0);
  equalqi(t, 0);
  expect_near(t, p, 0);
  expect_near(p * p, quaternion{}, 0);
  expect_near(powq(p, 0), quaternion{}, 0);
  EXPECT_EQ(absq(p), 0.0);
  complex_quaternion l;
  l.x[0] = 5;
  log_complex_quaternion(to_c(p), l);
  expect_near(l, complex_quaternion{}, 0);
  pc::stable_da = true;
  vok::c_dabnew::c_stable_da = false;
  expect_near(c_exp_quaternion(to_c(p)), complex_quaternion{}, 0);
}

TEST_F(Quaternion, UnitIndexOutsideRangeIsRefused) {
  for (const int i : {-1, 4}) {
    quaternion t = q4(1, 2, 3, 4);
    equalqi(t, i);
    expect_near(t, quaternion{}, 0);
    complex_quaternion c = to_c(q4(1, 2, 3, 4));
    cequalqi(c, i);
    expect_near(c, complex_quaternion{}, 0);
  }
  EXPECT_NE(captured().find("unit index outside 0 to 3"), std::string::npos);
}

}  // namespace
