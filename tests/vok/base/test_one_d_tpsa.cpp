#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "vok/base/my_own_1d_tpsa.hpp"

namespace t1 = vok::my_own_1d_tpsa;
using t1::my_1d_taylor;

namespace {

// Series from its first coefficients.
my_1d_taylor series(std::initializer_list<double> c) {
  my_1d_taylor s;
  std::size_t k = 0;
  for (const double v : c) s.a[k++] = v;
  return s;
}

my_1d_taylor variable() { return series({0, 1}); }

double factorial(int k) {
  double f = 1;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

// Every test starts and ends at the full order.
class OneDTpsa : public ::testing::Test {
protected:
  void SetUp() override { t1::no_my_1d_taylor = 31; }
  void TearDown() override { t1::no_my_1d_taylor = 31; }
};

void expect_coefficients(const my_1d_taylor& s, const std::vector<double>& c, double tol = 1e-15) {
  for (std::size_t k = 0; k < s.a.size(); ++k)
    EXPECT_NEAR(s.a[k], k < c.size() ? c[k] : 0.0, tol) << "coefficient " << k;
}

}  // namespace

TEST_F(OneDTpsa, ElementaryFunctionsMatchTheirSeriesToOrder31) {
  const my_1d_taylor t = variable();
  const my_1d_taylor one_plus_t = 1.0 + t;
  struct c {
    const char* name;
    my_1d_taylor value;
    std::function<double(int)> coefficient;
  };
  const c cases[] = {
      {"exp(t)", exp(t), [](int k) { return 1 / factorial(k); }},
      {"log(1+t)", log(one_plus_t), [](int k) { return k == 0 ? 0.0 : (k % 2 == 1 ? 1.0 : -1.0) / k; }},
      {"sqrt(1+t)", sqrt(one_plus_t),
       [](int k) {  // binomial(1/2, k)
         double b = 1;
         for (int i = 0; i < k; ++i) b *= (0.5 - i) / (i + 1);
         return b;
       }},
      {"1/(1+t)", t1::inv(one_plus_t), [](int k) { return k % 2 == 0 ? 1.0 : -1.0; }},
      {"sin(t)", sin(t), [](int k) { return k % 2 == 0 ? 0.0 : (k % 4 == 1 ? 1.0 : -1.0) / factorial(k); }},
      {"cos(t)", cos(t), [](int k) { return k % 2 == 1 ? 0.0 : (k % 4 == 0 ? 1.0 : -1.0) / factorial(k); }},
      // Around a point: the k-th derivative of sin and cos over k!.
      {"sin(0.7+t)", sin(0.7 + t),
       [](int k) { return std::sin(0.7 + k * std::numbers::pi / 2) / factorial(k); }},
      {"cos(0.7+t)", cos(0.7 + t),
       [](int k) { return std::cos(0.7 + k * std::numbers::pi / 2) / factorial(k); }},
  };
  for (const c& x : cases) {
    SCOPED_TRACE(x.name);
    for (int k = 0; k <= 31; ++k) {
      const double want = x.coefficient(k);
      EXPECT_NEAR(x.value.a[static_cast<std::size_t>(k)], want, 1e-14 * std::max(1.0, std::abs(want))) << k;
    }
  }
}

TEST_F(OneDTpsa, RoundTripsAreExactToRounding) {
  const my_1d_taylor a = series({2, 1, 0.3, -0.25, 0.125});
  expect_coefficients(exp(log(a)), {2, 1, 0.3, -0.25, 0.125}, 1e-13);
  expect_coefficients(a * t1::inv(a), {1}, 1e-13);
  expect_coefficients(a / a, {1}, 1e-13);
  expect_coefficients(sqrt(a) * sqrt(a), {2, 1, 0.3, -0.25, 0.125}, 1e-13);
  const my_1d_taylor s = sin(a), c = cos(a);
  expect_coefficients(s * s + c * c, {1}, 1e-12);
  expect_coefficients(3.0 / a - 3.0 * t1::inv(a), {}, 1e-13);
}

TEST_F(OneDTpsa, LowOrderCasesAreTruncatedAtTheOrder) {
  const my_1d_taylor t = variable();
  t1::no_my_1d_taylor = 3;
  expect_coefficients((1.0 + t) * (1.0 + t), {1, 2, 1});
  expect_coefficients(t1::pow(1.0 + t, 4), {1, 4, 6, 4});
  t1::no_my_1d_taylor = 4;
  expect_coefficients(t1::inv(1.0 + t), {1, -1, 1, -1, 1});
  expect_coefficients(t1::inv(2.0 + 2.0 * t), {0.5, -0.5, 0.5, -0.5, 0.5});
  expect_coefficients(exp(t), {1, 1, 0.5, 1.0 / 6, 1.0 / 24});
  expect_coefficients(log(1.0 + t), {0, 1, -0.5, 1.0 / 3, -0.25});
  t1::no_my_1d_taylor = 2;
  expect_coefficients(sqrt(4.0 + 4.0 * t), {2, 1, -0.25});
  t1::no_my_1d_taylor = 5;
  expect_coefficients(sin(t), {0, 1, 0, -1.0 / 6, 0, 1.0 / 120});
}

TEST_F(OneDTpsa, IntegerPowers) {
  const my_1d_taylor zero;
  expect_coefficients(t1::pow(zero, 0), {1});
  // (2 + t)^-2 = sum (k + 1) (-1/2)^k / 4 t^k
  std::vector<double> want;
  for (int k = 0; k <= 31; ++k) want.push_back((k + 1) * std::pow(-0.5, k) / 4);
  expect_coefficients(t1::pow(series({2, 1}), -2), want, 1e-15);
  const my_1d_taylor bad = t1::pow(variable(), -1);  // constant part 0
  EXPECT_FALSE(std::isfinite(bad.a[0]));
}

TEST_F(OneDTpsa, ScalarOperationsAndConversions) {
  const my_1d_taylor a = series({1, 2, 3});
  expect_coefficients(a + 1.5, {2.5, 2, 3});
  expect_coefficients(1.5 + a, {2.5, 2, 3});
  expect_coefficients(a - 1.5, {-0.5, 2, 3});
  expect_coefficients(1.5 - a, {0.5, -2, -3});
  expect_coefficients(-a, {-1, -2, -3});
  expect_coefficients(+a, {1, 2, 3});
  expect_coefficients(a * 2.0, {2, 4, 6});
  expect_coefficients(2.0 * a, {2, 4, 6});
  expect_coefficients(a / 2.0, {0.5, 1, 1.5});
  expect_coefficients(a / 2, {0.5, 1, 1.5});
  expect_coefficients(a - a, {});
  my_1d_taylor b = a;
  b = 4.0;
  expect_coefficients(b, {4});
  double s = 0;
  t1::input_my_1d_taylor_in_real(s, a);
  EXPECT_EQ(s, 1.0);
}

TEST_F(OneDTpsa, OnlyProductsClearCoefficientsAboveTheOrder) {
  t1::no_my_1d_taylor = 3;
  const my_1d_taylor high = series({1, 0, 0, 0, 0, 7});
  EXPECT_EQ((high + high).a[5], 14.0);
  EXPECT_EQ((high * 3.0).a[5], 21.0);
  EXPECT_EQ((high * series({1})).a[5], 0.0);
  // The inverse keeps the argument's high part in its first term.
  EXPECT_EQ(t1::inv(high).a[5], -7.0);
}

TEST_F(OneDTpsa, SetOrderClampsAboveThirtyOneWithAWarning) {
  testing::internal::CaptureStdout();
  t1::set_my_taylor_no(31);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(t1::no_my_1d_taylor, 31);
  t1::set_my_taylor_no(7);
  EXPECT_EQ(t1::no_my_1d_taylor, 7);
  testing::internal::CaptureStdout();
  t1::set_my_taylor_no(40);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t1::no_my_1d_taylor, 31);
  EXPECT_NE(out.find(" warning NO too big in set_my_taylor_no: recompile WUQ if needed"), std::string::npos);
  t1::set_my_taylor_no(-1);  // taken as it comes: every product is 0
  EXPECT_EQ((series({2}) * series({3})).a[0], 0.0);
}
