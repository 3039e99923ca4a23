// The complex pair series' arithmetic, powers, logarithm, exponential and
// trigonometric functions against std::complex formulas and exact series.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>

#include "tests/vok/polymorphic/test_complex_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace ct = vok::complex_taylor;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace tp = vok::tpsa;
using complex_test::cplx;
using complex_test::expect_near;
using ct::complextaylor;

class PairArith : public complex_test::Started {
protected:
  PairArith() : Started(4, 2) {}
  void SetUp() override {
    Started::SetUp();
    ct::a_opt(a, b, &r);
    tp::allocda(t);
    linear(a, {1.5, -0.5}, {2.0, 1.0}, {0.0, 3.0});
    linear(b, {-0.75, 2.0}, {0.5, -1.0}, {1.0, 0.0});
    tp::equal(t, tp::dscadd(0.25, tp::dscmul(-3.0, tp::dputint0(1.0, 1))));  // 0.25 - 3 x1
  }
  void TearDown() override {
    ct::k_opt(a, b, &r);
    tp::killda(t);
    Started::TearDown();
  }
  // Constant and x1 coefficients of r.
  void expect_linear(cplx z0, cplx z1, double tol = 1e-15) {
    expect_near(c1(r, 0), z0, tol);
    expect_near(c1(r, 1), z1, tol);
  }
  complextaylor a, b, r;
  tp::taylor t;
};

// (a0 + a1 x)(b0 + b1 x) and friends at first order, the scalar c = 2 - 3i,
// the real d = 1.25, float 0.5f, integer 3 and the taylor 0.25 - 3 x1.
TEST_F(PairArith, OperatorsAgreeWithComplexFormulasToFirstOrder) {
  const cplx a0{1.5, -0.5}, a1{2.0, 1.0}, b0{-0.75, 2.0}, b1{0.5, -1.0}, c{2.0, -3.0};
  const cplx t0{0.25, 0.0}, t1{-3.0, 0.0};
  const double d = 1.25;
  struct Case {
    const char* name;
    std::function<complextaylor()> op;
    cplx z0, z1;
  };
  const Case cases[] = {
      {"add", [&] { return a + b; }, a0 + b0, a1 + b1},
      {"subs", [&] { return a - b; }, a0 - b0, a1 - b1},
      {"mul", [&] { return a * b; }, a0 * b0, a0 * b1 + a1 * b0},
      {"div", [&] { return a / b; }, a0 / b0, (a1 * b0 - a0 * b1) / (b0 * b0)},
      {"unarysub", [&] { return -a; }, -a0, -a1},
      {"unaryadd", [&] { return +a; }, a0, a1},
      {"tadd", [&] { return ct::tadd(t, a); }, t0 + a0, t1 + a1},
      {"addt", [&] { return ct::addt(a, t); }, t0 + a0, t1 + a1},
      {"tsub", [&] { return ct::tsub(t, a); }, t0 - a0, t1 - a1},
      {"subt", [&] { return ct::subt(a, t); }, a0 - t0, a1 - t1},
      {"tmul", [&] { return ct::tmul(t, a); }, t0 * a0, t0 * a1 + t1 * a0},
      {"mult", [&] { return ct::mult(a, t); }, t0 * a0, t0 * a1 + t1 * a0},
      {"tdiv", [&] { return ct::tdiv(t, a); }, t0 / a0, (t1 * a0 - t0 * a1) / (a0 * a0)},
      {"divt", [&] { return ct::divt(a, t); }, a0 / t0, (a1 * t0 - a0 * t1) / (t0 * t0)},
      {"cscadd", [&] { return ct::cscadd(c, a); }, c + a0, a1},
      {"caddsc", [&] { return ct::caddsc(a, c); }, c + a0, a1},
      {"caddt", [&] { return ct::caddt(c, t); }, c + t0, t1},
      {"ctadd", [&] { return ct::ctadd(t, c); }, c + t0, t1},
      {"cscsub", [&] { return ct::cscsub(c, a); }, c - a0, -a1},
      {"csubsc", [&] { return ct::csubsc(a, c); }, a0 - c, a1},
      {"csubt", [&] { return ct::csubt(c, t); }, c - t0, -t1},
      {"ctsub", [&] { return ct::ctsub(t, c); }, t0 - c, t1},
      {"cscmul", [&] { return ct::cscmul(c, a); }, c * a0, c * a1},
      {"cmulsc", [&] { return ct::cmulsc(a, c); }, c * a0, c * a1},
      {"cmult", [&] { return ct::cmult(c, t); }, c * t0, c * t1},
      {"ctmul", [&] { return ct::ctmul(t, c); }, c * t0, c * t1},
      {"cscdiv", [&] { return ct::cscdiv(c, a); }, c / a0, -c * a1 / (a0 * a0)},
      {"cdivsc", [&] { return ct::cdivsc(a, c); }, a0 / c, a1 / c},
      {"cdivt", [&] { return ct::cdivt(c, t); }, c / t0, -c * t1 / (t0 * t0)},
      {"ctdiv", [&] { return ct::ctdiv(t, c); }, t0 / c, t1 / c},
      {"dscadd", [&] { return ct::dscadd(d, a); }, d + a0, a1},
      {"daddsc", [&] { return ct::daddsc(a, d); }, d + a0, a1},
      {"dscsub", [&] { return ct::dscsub(d, a); }, d - a0, -a1},
      {"dsubsc", [&] { return ct::dsubsc(a, d); }, a0 - d, a1},
      {"dscmul", [&] { return ct::dscmul(d, a); }, d * a0, d * a1},
      {"dmulsc", [&] { return ct::dmulsc(a, d); }, d * a0, d * a1},
      {"dscdiv", [&] { return ct::dscdiv(d, a); }, d / a0, -d * a1 / (a0 * a0)},
      {"ddivsc", [&] { return ct::ddivsc(a, d); }, a0 / d, a1 / d},
      {"scadd", [&] { return ct::scadd(0.5f, a); }, 0.5 + a0, a1},
      {"addsc", [&] { return ct::addsc(a, 0.5f); }, 0.5 + a0, a1},
      {"scsub", [&] { return ct::scsub(0.5f, a); }, 0.5 - a0, -a1},
      {"subsc", [&] { return ct::subsc(a, 0.5f); }, a0 - 0.5, a1},
      {"scmul", [&] { return ct::scmul(0.5f, a); }, 0.5 * a0, 0.5 * a1},
      {"mulsc", [&] { return ct::mulsc(a, 0.5f); }, 0.5 * a0, 0.5 * a1},
      {"scdiv", [&] { return ct::scdiv(0.5f, a); }, 0.5 / a0, -0.5 * a1 / (a0 * a0)},
      {"divsc", [&] { return ct::divsc(a, 0.5f); }, a0 / 0.5, a1 / 0.5},
      {"iscadd", [&] { return ct::iscadd(3, a); }, 3.0 + a0, a1},
      {"iaddsc", [&] { return ct::iaddsc(a, 3); }, 3.0 + a0, a1},
      {"iscsub", [&] { return ct::iscsub(3, a); }, 3.0 - a0, -a1},
      {"isubsc", [&] { return ct::isubsc(a, 3); }, a0 - 3.0, a1},
      {"iscmul", [&] { return ct::iscmul(3, a); }, 3.0 * a0, 3.0 * a1},
      {"imulsc", [&] { return ct::imulsc(a, 3); }, 3.0 * a0, 3.0 * a1},
      {"iscdiv", [&] { return ct::iscdiv(3, a); }, 3.0 / a0, -3.0 * a1 / (a0 * a0)},
      {"idivsc", [&] { return ct::idivsc(a, 3); }, a0 / 3.0, a1 / 3.0},
      {"conjgt", [&] { return ct::conjgt(a); }, std::conj(a0), std::conj(a1)},
      {"dcmplxt", [&] { return ct::dcmplxt(t, t); }, t0 + cplx(0, 1) * t0, t1 + cplx(0, 1) * t1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ct::equal(r, k.op());
    expect_linear(k.z0, k.z1, 1e-14);
    EXPECT_EQ(df::master, 0);
  }
}

TEST_F(PairArith, ConstantImaginaryPartsOfTaylorAndComplexDifferences) {
  ct::equal(r, ct::ctsub(t, cplx(1.0, 2.0)));
  EXPECT_EQ(c1(r, 0).imag(), -2.0);
  ct::equal(r, ct::csubt(cplx(1.0, 2.0), t));
  EXPECT_EQ(c1(r, 0).imag(), 2.0);
}

TEST_F(PairArith, ScalarDivisionsMultiplyByTheDoubleReciprocal) {
  ct::equal(r, ct::idivsc(a, 3));
  EXPECT_EQ(c1(r, 0).real(), (1.0 / 3.0) * 1.5);
  ct::equal(r, ct::divsc(a, 3.0f));
  EXPECT_EQ(c1(r, 1).real(), (1.0 / 3.0) * 2.0);
}

TEST_F(PairArith, NormsReadTheConstantPartOrEveryCoefficient) {
  linear(r, {3.0, 4.0}, {7.0, 0.0});
  EXPECT_EQ(ct::abstpsat(r), 5.0);
  EXPECT_EQ(ct::full_abstpsat(r), 3.0 + 4.0 + 7.0);
  ct::equal(r, ct::conjgt(ct::conjgt(a)));
  expect_linear({1.5, -0.5}, {2.0, 1.0}, 0.0);
}

TEST_F(PairArith, SinglePrecisionOperandsAskOnce) {
  tp::real_warning = true;
  da_test::feed_stdin("1\n");
  testing::internal::CaptureStdout();
  ct::equal(r, ct::scmul(0.5f, a));
  ct::equal(r, ct::addsc(a, 0.5f));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(tp::real_warning);
  EXPECT_NE(out.find("kind(1.0_dp)"), std::string::npos) << out;
  EXPECT_EQ(out.find("kind(1.0_dp)"), out.rfind("kind(1.0_dp)")) << out;
}

// 1/(1 + i + x1) = 1/z0 - x1/z0^2 + x1^2/z0^3 - x1^3/z0^4 + x1^4/z0^5.
TEST_F(PairArith, ReciprocalOfALinearPairIsItsGeometricSeries) {
  linear(a, {1.0, 1.0}, {1.0, 0.0});
  ct::inv(a, r);
  const cplx want[] = {{0.5, -0.5}, {0.0, 0.5}, {-0.25, -0.25}, {0.25, 0.0}, {-0.125, 0.125}};
  for (int k = 0; k <= 4; ++k) expect_near(c1(r, k), want[k], 1e-16);
  EXPECT_EQ(df::master, 0);
}

TEST_F(PairArith, ReciprocalTimesThePairIsOne) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    // A full random pair of order 4 in two variables.
    for (int p = 0; p <= 4; ++p)
      for (int q = 0; p + q <= 4; ++q) ct::pokc(a, e({p, q}), cplx(u(gen), u(gen)));
    ct::pokc(a, e({0, 0}), cplx(1.0 + u(gen), u(gen)));
    ct::inv(a, b);
    ct::equal(r, a * b);
    for (int p = 0; p <= 4; ++p)
      for (int q = 0; p + q <= 4; ++q) expect_near(ct::getint(r, e({p, q})), p + q == 0 ? 1.0 : 0.0, 1e-12);
  }
}

TEST_F(PairArith, ZeroConstantPartIsADomainError) {
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* text;
  };
  const Case cases[] = {
      {"inv", [&] { ct::inv(a, r); }, "inv"},
      {"logtpsa", [&] { ct::logtpsa(a, r); }, "logtpsa"},
      {"pow -2", [&] { ct::equal(r, ct::pow(a, -2)); }, "inv"},
      {"dscdiv", [&] { ct::equal(r, ct::dscdiv(1.0, a)); }, "inv"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pc::stable_da = true;
    pc::check_stable = true;
    linear(a, 0.0, {1.0, 0.0});
    linear(r, {7.0, 0.0}, 0.0);
    k.op();
    EXPECT_FALSE(pc::stable_da);
    EXPECT_FALSE(pc::check_stable);
    EXPECT_NE(pc::messagelost.find(k.text), std::string::npos) << pc::messagelost;
    EXPECT_EQ(df::master, 0);
    pc::stable_da = true;
    pc::check_stable = true;
    for (int p = 0; p <= 4; ++p) {
      const cplx v = c1(r, p);
      EXPECT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag()));
    }
  }
}

// f(z0 + x1) to third order against f, f', f''/2, f'''/6 from std::complex.
TEST_F(PairArith, FunctionsOfAShiftedVariableMatchTheirDerivatives) {
  using F = std::function<complextaylor(const complextaylor&)>;
  using D = std::function<cplx(cplx)>;
  const cplx z0{0.3, -0.4};
  struct Case {
    const char* name;
    F f;
    D d0, d1, d2, d3;
  };
  const auto sq = [](cplx z) { return z * z; };
  const Case cases[] = {
      {"exptpsat", ct::exptpsat, [](cplx z) { return std::exp(z); }, [](cplx z) { return std::exp(z); },
       [](cplx z) { return std::exp(z); }, [](cplx z) { return std::exp(z); }},
      {"logtpsat", ct::logtpsat, [](cplx z) { return std::log(z); }, [](cplx z) { return 1.0 / z; },
       [](cplx z) { return -1.0 / (z * z); }, [](cplx z) { return 2.0 / (z * z * z); }},
      {"dsqrtt", ct::dsqrtt, [](cplx z) { return std::sqrt(z); }, [](cplx z) { return 0.5 / std::sqrt(z); },
       [](cplx z) { return -0.25 / (z * std::sqrt(z)); }, [](cplx z) { return 0.375 / (z * z * std::sqrt(z)); }},
      {"dcost", ct::dcost, [](cplx z) { return std::cos(z); }, [](cplx z) { return -std::sin(z); },
       [](cplx z) { return -std::cos(z); }, [](cplx z) { return std::sin(z); }},
      {"dsint", ct::dsint, [](cplx z) { return std::sin(z); }, [](cplx z) { return std::cos(z); },
       [](cplx z) { return -std::sin(z); }, [](cplx z) { return -std::cos(z); }},
      {"dcosht", ct::dcosht, [](cplx z) { return std::cosh(z); }, [](cplx z) { return std::sinh(z); },
       [](cplx z) { return std::cosh(z); }, [](cplx z) { return std::sinh(z); }},
      {"dsinht", ct::dsinht, [](cplx z) { return std::sinh(z); }, [](cplx z) { return std::cosh(z); },
       [](cplx z) { return std::sinh(z); }, [](cplx z) { return std::cosh(z); }},
      {"tant", ct::tant, [](cplx z) { return std::tan(z); }, [&](cplx z) { return 1.0 / sq(std::cos(z)); },
       [&](cplx z) { return 2.0 * std::tan(z) / sq(std::cos(z)); },
       [&](cplx z) { return (2.0 + 6.0 * sq(std::tan(z))) / sq(std::cos(z)); }},
      {"dtanht", ct::dtanht, [](cplx z) { return std::tanh(z); }, [&](cplx z) { return 1.0 / sq(std::cosh(z)); },
       [&](cplx z) { return -2.0 * std::tanh(z) / sq(std::cosh(z)); },
       [&](cplx z) { return (6.0 * sq(std::tanh(z)) - 2.0) / sq(std::cosh(z)); }},
      {"datant", ct::datant, [](cplx z) { return std::atan(z); }, [](cplx z) { return 1.0 / (1.0 + z * z); },
       [](cplx z) { return -2.0 * z / ((1.0 + z * z) * (1.0 + z * z)); },
       [](cplx z) { return (6.0 * z * z - 2.0) / ((1.0 + z * z) * (1.0 + z * z) * (1.0 + z * z)); }},
      {"dasint", ct::dasint, [](cplx z) { return std::asin(z); },
       [](cplx z) { return 1.0 / std::sqrt(1.0 - z * z); },
       [](cplx z) { return z / ((1.0 - z * z) * std::sqrt(1.0 - z * z)); },
       [](cplx z) { return (1.0 + 2.0 * z * z) / ((1.0 - z * z) * (1.0 - z * z) * std::sqrt(1.0 - z * z)); }},
      {"dacost", ct::dacost, [](cplx z) { return std::acos(z); },
       [](cplx z) { return -1.0 / std::sqrt(1.0 - z * z); },
       [](cplx z) { return -z / ((1.0 - z * z) * std::sqrt(1.0 - z * z)); },
       [](cplx z) { return -(1.0 + 2.0 * z * z) / ((1.0 - z * z) * (1.0 - z * z) * std::sqrt(1.0 - z * z)); }},
      {"pow 3", [](const complextaylor& s) { return ct::pow(s, 3); }, [](cplx z) { return z * z * z; },
       [](cplx z) { return 3.0 * z * z; }, [](cplx z) { return 6.0 * z; }, [](cplx) { return cplx(6.0); }},
      {"pow -2", [](const complextaylor& s) { return ct::pow(s, -2); }, [](cplx z) { return 1.0 / (z * z); },
       [](cplx z) { return -2.0 / (z * z * z); }, [](cplx z) { return 6.0 / (z * z * z * z); },
       [](cplx z) { return -24.0 / (z * z * z * z * z); }},
      {"powr8 1.5", [](const complextaylor& s) { return ct::powr8(s, 1.5); },
       [](cplx z) { return std::pow(z, 1.5); }, [](cplx z) { return 1.5 * std::pow(z, 0.5); },
       [](cplx z) { return 0.75 * std::pow(z, -0.5); }, [](cplx z) { return -0.375 * std::pow(z, -1.5); }},
  };
  linear(a, z0, 1.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ct::equal(r, k.f(a));
    EXPECT_EQ(df::master, 0);
    EXPECT_TRUE(pc::stable_da);
    expect_near(c1(r, 0), k.d0(z0), 1e-14);
    expect_near(c1(r, 1), k.d1(z0), 1e-13);
    expect_near(c1(r, 2), k.d2(z0) / 2.0, 1e-12);
    expect_near(c1(r, 3), k.d3(z0) / 6.0, 1e-12);
  }
}

TEST_F(PairArith, PowerEdges) {
  linear(a, 0.0, 0.0);
  ct::equal(r, ct::pow(a, 0));
  expect_linear(1.0, 0.0, 0.0);
  // Real negative constant: the principal logarithm has imaginary part pi and
  // the square root lies on the positive imaginary axis.
  linear(a, -4.0, {1.0, 0.0});
  ct::equal(r, ct::logtpsat(a));
  expect_near(c1(r, 0), {std::log(4.0), std::numbers::pi}, 1e-15);
  ct::equal(r, ct::dsqrtt(a));
  expect_near(c1(r, 0), {0.0, 2.0}, 1e-15);
  // exp of a pair without constant part multiplies by exactly (1, 0).
  linear(a, 0.0, {0.5, 0.25});
  ct::equal(r, ct::exptpsat(a));
  EXPECT_EQ(c1(r, 1), cplx(0.5, 0.25));
}

class PairLogExp : public complex_test::Started {
protected:
  PairLogExp() : Started(6, 3) {}
};

TEST_F(PairLogExp, LogarithmAndExponentialAreInverse) {
  complextaylor s, r;
  ct::a_opt(s, r);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    for (int p = 0; p <= 6; ++p)
      for (int q = 0; p + q <= 6; ++q)
        for (int w = 0; p + q + w <= 6; ++w) ct::pokc(s, e({p, q, w}), cplx(u(gen), u(gen)));
    ct::pokc(s, e({}), cplx(0.8 + u(gen), u(gen)));
    ct::equal(r, ct::logtpsat(ct::exptpsat(s)));
    for (int p = 0; p <= 6; ++p)
      for (int q = 0; p + q <= 6; ++q)
        for (int w = 0; p + q + w <= 6; ++w)
          expect_near(ct::getint(r, e({p, q, w})), ct::getint(s, e({p, q, w})), 1e-12);
    ct::equal(r, ct::exptpsat(ct::logtpsat(s)));
    for (int p = 0; p <= 6; ++p)
      for (int q = 0; p + q <= 6; ++q)
        for (int w = 0; p + q + w <= 6; ++w)
          expect_near(ct::getint(r, e({p, q, w})), ct::getint(s, e({p, q, w})), 1e-12);
  }
  EXPECT_EQ(df::master, 0);
  ct::k_opt(s, r);
}

TEST_F(PairLogExp, ArctangentOfTheVariableIsItsOddSeries) {
  tp::taylor x, y;
  tp::allocda(x);
  tp::allocda(y);
  tp::equal(x, tp::dputint0(1.0, 1));
  tp::equal(y, ct::datantt(x));
  const double want[] = {0.0, 1.0, 0.0, -1.0 / 3.0, 0.0, 0.2, 0.0};
  for (int k = 0; k <= 6; ++k) EXPECT_NEAR(tp::getint(y, e({k})), want[k], 1e-15) << k;
  tp::dequaldacon(x, 0.0);
  tp::equal(y, ct::dacostt(x));
  EXPECT_NEAR(tp::getint(y, e({})), std::numbers::pi / 2, 1e-15);
  // arcsine of x1: x + x^3/6 + 3 x^5/40.
  tp::equal(x, tp::dputint0(1.0, 1));
  tp::equal(y, ct::dasintt(x));
  const double as[] = {0.0, 1.0, 0.0, 1.0 / 6.0, 0.0, 3.0 / 40.0, 0.0};
  for (int k = 0; k <= 6; ++k) EXPECT_NEAR(tp::getint(y, e({k})), as[k], 1e-15) << k;
  EXPECT_EQ(df::master, 0);
  tp::killda(x);
  tp::killda(y);
}

TEST_F(PairLogExp, ArcsineAndArccosineRefuseConstantsBeyondOne) {
  tp::taylor x;
  tp::allocda(x);
  for (const char* name : {"dasintt", "dacostt"}) {
    SCOPED_TRACE(name);
    pc::stable_da = true;
    pc::check_stable = true;
    tp::equal(x, tp::dscadd(1.5, tp::dputint0(1.0, 1)));
    const int m0 = df::master;
    const tp::taylor y = std::string(name) == "dasintt" ? ct::dasintt(x) : ct::dacostt(x);
    EXPECT_EQ(y.i, 0);
    EXPECT_FALSE(pc::stable_da);
    EXPECT_FALSE(pc::check_stable);
    EXPECT_NE(pc::messagelost.find(std::string("Not defined in ") + name), std::string::npos) << pc::messagelost;
    EXPECT_EQ(df::master, m0);
  }
  pc::stable_da = true;
  pc::check_stable = true;
  tp::killda(x);
}

}  // namespace
