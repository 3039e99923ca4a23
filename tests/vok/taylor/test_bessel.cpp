// Normalised modified Bessel functions on reals and series, against GSL.

#include <gsl/gsl_sf_bessel.h>
#include <gsl/gsl_sf_gamma.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/taylor/tpsa_bessel.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
using namespace vok::tpsa;
using map_test::coef;

// I_n(r) / r^n from GSL (its limit at r = 0).
double gsl_norm(int n, double r) {
  if (r == 0.0) return 1.0 / (std::pow(2.0, n) * gsl_sf_fact(static_cast<unsigned>(n)));
  return gsl_sf_bessel_In(n, r) / std::pow(r, n);
}

double rel(double a, double b) { return std::abs(a - b) / std::abs(b); }

TEST(Bessel, FunctionsOfOneArgumentMatchGsl) {
  for (double x = -12.0; x <= 12.0; x += 0.25) {
    if (x == 0.0) {
      EXPECT_EQ(bessel_i0(0.0), 1.0);
      EXPECT_EQ(bessel_i1(0.0), 0.0);
      for (int n = 2; n <= 6; ++n) EXPECT_EQ(bessel_i(n, 0.0), 0.0);
      continue;
    }
    EXPECT_LT(rel(bessel_i0(x), gsl_sf_bessel_I0(x)), 6e-7) << x;
    EXPECT_LT(rel(bessel_i1(x), gsl_sf_bessel_I1(x)), 6e-7) << x;
    for (int n = 2; n <= 6; ++n) EXPECT_LT(rel(bessel_i(n, x), gsl_sf_bessel_In(n, x)), 6e-7) << n << " " << x;
  }
}

TEST(Bessel, NormalisedFunctionMatchesGsl) {
  for (int n = 0; n <= 6; ++n)
    for (double r = 0.0; r <= 12.0; r += 0.2) {
      // Split r over both arguments: only x^2 + y^2 matters.
      const double x = 0.6 * r, y = -0.8 * r;
      const double want = gsl_norm(n, r);
      EXPECT_LT(rel(dorvane_bessel_ir(n, x, y), want), 1e-9) << n << " " << r;
      EXPECT_LT(rel(nbitreal(n, x, y), want), 1e-9) << n << " " << r;
      EXPECT_LT(rel(norm_bessel_ir(n, x, y), want), 6e-7) << n << " " << r;
    }
}

TEST(Bessel, NormalisedFunctionAtTheOrigin) {
  for (int n = 0; n <= 30; ++n) {
    const double want = 1.0 / (std::pow(2.0, n) * factorial(n));
    // The series divides by 1..n itself; the table holds 13 digits from 19!.
    EXPECT_LT(rel(dorvane_bessel_ir(n, 0.0, 0.0), gsl_norm(n, 0.0)), 1e-14) << n;
    EXPECT_EQ(norm_bessel_ir(n, 0.0, 0.0), want) << n;
  }
}

TEST(Bessel, FactorialTable) {
  EXPECT_EQ(factorial(0), 1.0);
  EXPECT_EQ(factorial(18), 6402373705728000.0);
  EXPECT_EQ(factorial(19), 1.216451004088e17);
  EXPECT_EQ(factorial(30), 2.652528598122e32);
  EXPECT_LT(rel(factorial(40), gsl_sf_fact(40)), 1e-2);  // Stirling's leading term
}

TEST(Bessel, PolynomialEvaluationBothWays) {
  // 1 + x + ... + x^(k-1) = (x^k - 1) / (x - 1) at x = 2: 2^k - 1.
  for (int k : {1, 3, 7, 8, 9, 16, 40}) {
    std::vector<double> c(static_cast<std::size_t>(k), 1.0);
    EXPECT_EQ(poly_eval(2.0, c), std::pow(2.0, k) - 1.0) << k;
  }
  EXPECT_EQ(poly_eval(2.0, std::span<const double>{}), 0.0);
}

TEST(Bessel, NegativeOrdersStop) {
  auto fails = [](int s) { return da_test::failed(s); };
  EXPECT_EXIT(norm_bessel_ir(-1, 1.0, 0.0), fails, "");
  EXPECT_EXIT(dorvane_bessel_ir(-2, 1.0, 0.0), fails, "");
  EXPECT_EXIT(factorial(-1), fails, "");
}

class BesselSeries : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(3, 1, 0);  // x = variable 1, y = variable 2
    a_opt(x, y, &r);
  }
  void TearDown() override {
    switch_bessel = true;
    k_opt(x, y, &r);
    Package::TearDown();
  }
  taylor x, y, r;
};

// Coefficients of dx, dx^2, dx dy of N_n around (x0, y0): with
// dN_m/du = N_(m+1)/2 and u = x^2 + y^2.
struct expansion {
  double c0, cx, cxx, cxy;
};
expansion analytic(int n, double x0, double y0) {
  const double r = std::hypot(x0, y0);
  const double n1 = gsl_norm(n + 1, r), n2 = gsl_norm(n + 2, r);
  return {gsl_norm(n, r), x0 * n1, 0.5 * (n1 + x0 * x0 * n2), x0 * y0 * n2};
}

TEST_F(BesselSeries, SeriesMembersAreTheTaylorExpansion) {
  const std::array<std::array<double, 2>, 3> points = {{{0.0, 0.0}, {0.7, -0.4}, {3.0, 4.0}}};
  for (int n : {0, 1, 4}) {
    for (const auto& p : points) {
      set(x, {{p[0], {}}, {1.0, {1}}});
      set(y, {{p[1], {}}, {1.0, {0, 1}}});
      const expansion want = analytic(n, p[0], p[1]);
      auto check = [&](const char* who, bool with_y, double tol) {
        EXPECT_NEAR(coef(r, {}), want.c0, tol * want.c0) << who << n;
        EXPECT_NEAR(coef(r, {1}), want.cx, tol * want.c0) << who << n;
        EXPECT_NEAR(coef(r, {2}), want.cxx, tol * want.c0) << who << n;
        EXPECT_NEAR(coef(r, {1, 1}), with_y ? want.cxy : 0.0, tol * want.c0) << who << n;
      };
      equal(r, nbittaylor(n, x, y));
      check("series ", true, 1e-9);
      equal(r, nbittaylortr(n, x, p[1]));
      check("series, y real ", false, 1e-9);
      switch_bessel = false;
      equal(r, nbittaylor(n, x, y));
      check("expansion ", true, 6e-7);
      switch_bessel = true;
    }
  }
  EXPECT_EQ(df::master, 0);
}

TEST_F(BesselSeries, MixedMembersMatchTheSeriesOfBoth) {
  set(x, {{0.3, {}}, {1.0, {1}}});
  set(y, {{-1.2, {}}});
  taylor full, mixed, mixed2;
  a_opt(full, mixed, &mixed2);
  equal(full, dorvane_bessel_it(2, x, y));
  equal(mixed, nbittaylortr(2, x, -1.2));
  EXPECT_LT(full_abst(mixed - full), 1e-15);
  equal(mixed2, nbittaylorrt(2, -1.2, x));
  EXPECT_LT(full_abst(mixed2 - full), 1e-15);
  // The expansion with a real of 0 equals the one with a zero series.
  set(y, {});
  switch_bessel = false;
  equal(full, nbit(3, x, y));
  equal(mixed, nbittaylortr(3, x, 0.0));
  EXPECT_EQ(full_abst(mixed - full), 0.0);
  k_opt(full, mixed, &mixed2);
}

TEST_F(BesselSeries, MinimumTermCountWritesTheCount) {
  testing::internal::CaptureStdout();
  const double v = dorvane_bessel_ir(1, 0.5, 0.0, 20);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, record_io::list_directed_line({22}) + "\n");  // terms to 20, the mark at 21, one more
  EXPECT_LT(rel(v, gsl_norm(1, 0.5)), 1e-15);
  testing::internal::CaptureStdout();
  EXPECT_EQ(nbitreal(1, 0.5, 0.0), dorvane_bessel_ir(1, 0.5, 0.0, 15));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, record_io::list_directed_line({17}) + "\n");  // only the call with m writes
}

}  // namespace
