#include <gtest/gtest.h>

#include <gsl/gsl_integration.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/multiparticle/beam_beam.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

using namespace kesp;

namespace {

constexpr double pi = 3.141592653589793;

struct integrand_params {
  double a, b, c;
  bool along_a;
};

// Field of an elliptical Gaussian (sizes 1 and c <= 1) as an integral over q.
double integrand(double q, void* p) {
  const auto& s = *static_cast<integrand_params*>(p);
  const double e = std::exp(-s.a * s.a / (2 + q) - (s.c * s.b) * (s.c * s.b) / (2 * s.c * s.c + q));
  if (s.along_a) return e * std::pow(2 + q, -1.5) * std::pow(2 * s.c * s.c + q, -0.5);
  return e * std::pow(2 + q, -0.5) * std::pow(2 * s.c * s.c + q, -1.5);
}

double integral(double a, double b, double c, bool along_a) {
  integrand_params p{a, b, c, along_a};
  gsl_function f{&integrand, &p};
  gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
  double result = 0, err = 0;
  gsl_integration_qagiu(&f, 0, 1e-14, 1e-13, 2000, w, &result, &err);
  gsl_integration_workspace_free(w);
  return result;
}

// (ka, kb) for offsets a along the wide plane, b along the narrow one.
std::array<double, 2> kick_by_integral(double a, double b, double c) {
  return {-2 * pi * (1 + c) * 2 * a * integral(a, b, c, true),
          -2 * pi * (1 + c) * 2 * c * b * integral(a, b, c, false)};
}

}  // namespace

// The tolerance is that of the complex error function (about 3e-8 near
// |z| = 3), scaled up by the kick's prefactor.
TEST(BbiKick, FlatBunchAgreesWithTheFieldIntegral) {
  const std::array<double, 7> ratios = {0.2, 0.5, 0.9, 0.997, 1.003, 1.6, 4.0};
  const std::array<std::array<double, 2>, 6> points = {
      {{0.3, 0.2}, {-1.2, 0.7}, {2.5, -3.0}, {-0.05, -4.0}, {9.0, 1.0}, {0.0, 1.5}}};
  for (double r : ratios) {
    for (const auto& pt : points) {
      const double x = pt[0], y = pt[1];
      double kx, ky;
      bbi_kick(x, y, r, kx, ky);
      double ex, ey;
      if (r < 1) {
        const auto k = kick_by_integral(x, y, r);
        ex = k[0], ey = k[1];
      } else {
        const auto k = kick_by_integral(y, x, 1 / r);
        ex = k[1], ey = k[0];
      }
      EXPECT_NEAR(kx, ex, 1e-5 * (1 + std::abs(ex))) << "r " << r << " x " << x << " y " << y;
      EXPECT_NEAR(ky, ey, 1e-5 * (1 + std::abs(ey))) << "r " << r << " x " << x << " y " << y;
    }
  }
}

TEST(BbiKick, RoundBunchClosedForms) {
  double kx, ky;
  bbi_kick(1, 0, 1, kx, ky);
  EXPECT_NEAR(kx, -8 * pi * (1 - std::exp(-0.5)), 1e-12);
  EXPECT_NEAR(kx, -9.888963, 1e-6);
  EXPECT_EQ(ky, 0);

  // Inside the round band, the same field as r = 1.
  double kx1, ky1;
  bbi_kick(0.8, -1.1, 1.001, kx1, ky1);
  bbi_kick(0.8, -1.1, 1.0, kx, ky);
  EXPECT_EQ(kx1, kx);
  EXPECT_EQ(ky1, ky);
  const double rho = (0.64 + 1.21) / 2;
  EXPECT_NEAR(ky, 4 * pi * 1.1 * (1 - std::exp(-rho)) / rho, 1e-12);

  // Far field at rho = 40 and the linear core below rho = 1e-4.
  const double xf = std::sqrt(48.0), yf = std::sqrt(32.0);
  bbi_kick(xf, yf, 0.999, kx, ky);
  EXPECT_DOUBLE_EQ(kx, -4 * pi * xf / 40);
  EXPECT_DOUBLE_EQ(ky, -4 * pi * yf / 40);
  bbi_kick(1e-3, -2e-3, 1, kx, ky);
  EXPECT_DOUBLE_EQ(kx, -4 * pi * 1e-3);
  EXPECT_DOUBLE_EQ(ky, 4 * pi * 2e-3);
}

TEST(BbiKick, OriginAndMirrorSymmetry) {
  for (double r : {1.0, 0.3, 0.997, 1.003, 3.0}) {
    double kx, ky;
    bbi_kick(0, 0, r, kx, ky);
    EXPECT_EQ(kx, 0) << r;
    EXPECT_EQ(ky, 0) << r;
    double mx, my;
    bbi_kick(0.7, 1.3, r, kx, ky);
    bbi_kick(-0.7, 1.3, r, mx, my);
    EXPECT_EQ(mx, -kx) << r;
    EXPECT_EQ(my, ky) << r;
    bbi_kick(0.7, -1.3, r, mx, my);
    EXPECT_EQ(mx, kx) << r;
    EXPECT_EQ(my, -ky) << r;
    // Attractive towards the centre.
    EXPECT_LT(kx, 0) << r;
    EXPECT_LT(ky, 0) << r;
    // Nothing across a plane of symmetry on it.
    bbi_kick(0.7, 0, r, kx, ky);
    EXPECT_EQ(ky, 0) << r;
    bbi_kick(0, -1.3, r, kx, ky);
    EXPECT_EQ(kx, 0) << r;
  }
}

TEST(BbiSliceCalc, EqualProbabilitySlicesOfAGaussian) {
  ele_struct ele;
  ele.value[sig_z] = 0.01;
  std::array<double, 4> z;
  z.fill(7);
  bbi_slice_calc(ele, 2, z);
  EXPECT_NEAR(z[0], -0.006744898, 2e-7);
  EXPECT_NEAR(z[1], 0.006744898, 2e-7);
  EXPECT_EQ(z[2], 0);
  EXPECT_EQ(z[3], 7);

  ele.value[z_offset] = 0.002;
  bbi_slice_calc(ele, 3, z);
  EXPECT_NEAR(z[0], 0.002 - 0.00967422, 2e-7);
  EXPECT_NEAR(z[1], 0.002, 2e-7);
  EXPECT_NEAR(z[2], 0.002 + 0.00967422, 2e-7);
  EXPECT_EQ(z[3], 0);

  z.fill(7);
  bbi_slice_calc(ele, 1, z);
  EXPECT_EQ(z[0], 0.002);
  EXPECT_EQ(z[1], 0);
  EXPECT_EQ(z[2], 7);
}

TEST(BbiSliceCalc, CountBelowOneIsReportedAndNeverWritesBeforeTheArray) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  ele_struct ele;
  ele.value[sig_z] = 0.01;
  std::array<double, 3> z;
  z.fill(7);

  testing::internal::CaptureStdout();
  bbi_slice_calc(ele, 0, z);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN BBI_SLICE_CALC: N_SLICE IS NEGATIVE:"), std::string::npos);
  EXPECT_NE(out.find(" 0"), std::string::npos);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[1], 7);

  z.fill(7);
  testing::internal::CaptureStdout();
  bbi_slice_calc(ele, -2, std::span<double>(z).subspan(1));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("N_SLICE IS NEGATIVE: -2"), std::string::npos);
  EXPECT_EQ(z, (std::array<double, 3>{7, 7, 7}));
  sim_utils::global_com.stop_on_error = saved;
}

TEST(BbiSliceCalcDeath, CountBelowOneStopsWhenAsked) {
  ele_struct ele;
  std::array<double, 2> z{};
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = true;
  EXPECT_DEATH(bbi_slice_calc(ele, 0, z), "");
  sim_utils::global_com.stop_on_error = saved;
}
