// sin(x)/x, sinh(x)/x and the rotation-angle functions on doubles and real_8.

#include <gsl/gsl_sf_trig.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

TEST(SinxOverX, RealFormsAtAndNearZero) {
  EXPECT_EQ(pt::sin_hr(0.0), 1.0);
  EXPECT_EQ(pt::sinh_hr(0.0), 1.0);
  EXPECT_EQ(pt::sin_hr(1e-5), 0.9999999999833333);
  EXPECT_EQ(pt::sin_hr(1e-4), std::sin(1e-4) / 1e-4);  // the threshold is not below itself
  for (double x : {1e-7, 3e-5, 9e-5, 0.01, 0.7, 2.5, 11.0}) {
    EXPECT_EQ(pt::sinh_hr(-x), pt::sinh_hr(x)) << x;
    // GSL's sinc is sin(pi y)/(pi y).
    EXPECT_NEAR(pt::sin_hr(x), gsl_sf_sinc(x / std::numbers::pi), 2e-16) << x;
    EXPECT_NEAR(pt::sinh_hr(x), x < 1e-4 ? 1 + x * x / 6 : std::sinh(x) / x, 2e-16 * std::sinh(x) / x) << x;
  }
}

TEST(SinxOverX, RotationAngleFunctionsOfReals) {
  struct row {
    double x, s, c, tol;
  };
  const std::array<row, 4> rows{{
      {0.0, 1.0, 1.0, 0.0},
      {0.25, 0.958851077208406, 0.8775825618903728, 2e-16},
      {0.05, 0.9916874752156282, 0.9751039932104794, 1e-15},
      {-1.0, 1.1752011936438014, 1.5430806348152437, 3e-16},
  }};
  for (const row& r : rows) {
    EXPECT_NEAR(pt::sin_quaternionr(r.x), r.s, r.tol) << r.x;
    EXPECT_NEAR(pt::cos_quaternionr(r.x), r.c, r.tol) << r.x;
  }
  // Finite on both sides of the switch-over below zero.
  for (double x : {-0.0999, -0.1, -0.1001, -25.0}) {
    EXPECT_NEAR(pt::sin_quaternionr(x), std::sinh(std::sqrt(-x)) / std::sqrt(-x), 1e-15 * std::cosh(5.0)) << x;
    EXPECT_NEAR(pt::cos_quaternionr(x), std::cosh(std::sqrt(-x)), 1e-15 * std::cosh(5.0)) << x;
  }
}

TEST(SinxOverX, AnswerAtTheNonConvergencePromptSetsTheBound) {
  const int saved = pt::nmax_pol;
  pt::nmax_pol = 1;
  struct row {
    const char* answer;
    int bound;
  };
  for (const row& r : {row{"0\n", 1}, row{"2\n", 1}, row{"7\n", 7}}) {
    pt::nmax_pol = 1;
    da_test::feed_stdin(r.answer);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pt::sin_hr(1e-5), 1.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NO CONVERGENCE IN SINH_HR"), std::string::npos) << out;
    EXPECT_EQ(pt::nmax_pol, r.bound);
  }
  pt::nmax_pol = saved;
}

TEST_F(PolyReal, SinxOverXOfRealsKnobsAndSeries) {
  real_8 x, y, k = knob(2.0, 1, 1.0);
  pt::a_opt(x, &y);
  x.r = 2.0;
  EXPECT_EQ(pt::sinx_xt(x).r, std::sin(2.0) / 2.0);
  df::knob = false;
  EXPECT_EQ(pt::sinx_xt(k).kind, 1);
  EXPECT_EQ(pt::sinx_xt(k).r, std::sin(2.0) / 2.0);
  EXPECT_EQ(pt::sin_quaternionp(k).r, pt::sin_quaternionr(2.0));
  df::knob = true;
  // Both sides of the series threshold: f(c + x) = f + f' x + f''/2 x^2.
  for (double c : {0.5, 1.0}) {
    real_8 s = series(c, 1.0, 1);
    pt::equal(y, pt::sinx_xt(s));
    ASSERT_EQ(y.kind, 2);
    const double f = std::sin(c) / c, f1 = (c * std::cos(c) - std::sin(c)) / (c * c);
    const double f2 = -f - 2 * f1 / c;  // from (x f)'' = -x f
    EXPECT_NEAR(coef(y.t, {}), f, 1e-15) << c;
    EXPECT_NEAR(coef(y.t, {1}), f1, 1e-15) << c;
    EXPECT_NEAR(coef(y.t, {2}), f2 / 2, 1e-15) << c;
    pt::k_opt(s);
  }
  // An active knob gives the series of its series form.
  real_8 form = series(0.5, 1.0, 7), a = knob(0.5, 1, 1.0), z;
  pt::a_opt(z);
  pt::equal(y, pt::sinhx_xt(a));
  pt::equal(z, pt::sinhx_xt(form));
  for (int n = 0; n <= 3; ++n) EXPECT_EQ(coef(y.t, {0, 0, 0, 0, 0, 0, n}), coef(z.t, {0, 0, 0, 0, 0, 0, n}));
  EXPECT_EQ(df::master, 0);
  pt::k_opt(x, &y, &k, &form);
  pt::k_opt(a, &z);
}

TEST_F(PolyReal, RotationAngleSeriesDerivatives) {
  real_8 y;
  pt::a_opt(y);
  // d/dx cos(sqrt x) = -sin(sqrt x)/(2 sqrt x), on the series and the closed side.
  for (double x0 : {0.05, 0.25, -0.05, -1.0}) {
    real_8 s = series(x0, 1.0, 1);
    pt::equal(y, pt::cos_quaternionp(s));
    EXPECT_NEAR(coef(y.t, {}), pt::cos_quaternionr(x0), 1e-15) << x0;
    EXPECT_NEAR(coef(y.t, {1}), -0.5 * pt::sin_quaternionr(x0), 1e-15) << x0;
    pt::equal(y, pt::sin_quaternionp(s));
    EXPECT_NEAR(coef(y.t, {}), pt::sin_quaternionr(x0), 1e-15) << x0;
    pt::k_opt(s);
  }
  pt::k_opt(y);
}

TEST_F(PolyReal, SinxOverXOfUnsetIsReported) {
  real_8 u;
  pt::k_opt(u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pt::sinhx_xt(u).kind, 0);
  EXPECT_EQ(pt::cos_quaternionp(u).kind, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  trouble in sinHX_Xt \n s1%kind   \n  trouble in sinX_XT \n s1%kind   \n");
}

// A package of order 6 in one plane, to see the series' higher terms.
class PolyHighOrder : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_last_ = pc::last_tpsa;
    vok::tpsalie_analysis::init_map(6, 1, 0, 0, true);
    pt::set_in_polyp(true);
  }
  void TearDown() override {
    vok::tpsalie_analysis::kill_wuq();
    pc::last_tpsa = saved_last_;
    df::master = 0;
    Store::TearDown();
  }

private:
  int saved_last_ = 0;
};

TEST_F(PolyHighOrder, SinhxOverXOfTheVariable) {
  real_8 s, y;
  pt::a_opt(s, &y);
  pt::equal(s, pt::polymorpht(tp::varf001(0.0, 1.0, 1)));
  pt::equal(y, pt::sinhx_xt(s));
  const std::array<double, 7> want{1.0, 0.0, 1.0 / 6, 0.0, 1.0 / 120, 0.0, 1.0 / 5040};
  for (int n = 0; n <= 6; ++n) EXPECT_NEAR(tp::getint(y.t, std::vector<int>{n, 0}), want[n], 1e-17) << n;
  pt::equal(y, pt::sinx_xt(s));
  EXPECT_NEAR(tp::getint(y.t, std::vector<int>{4, 0}), 1.0 / 120, 1e-17);
  EXPECT_NEAR(tp::getint(y.t, std::vector<int>{2, 0}), -1.0 / 6, 1e-17);
  pt::k_opt(s, &y);
}

}  // namespace
