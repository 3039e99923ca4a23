// Two-angle Fourier series of complex quaternions: grid round trips, the
// transform of the constant, pointwise products and the alignment of a
// rotation axis with y.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <string>

#include "vok/normal_form/c_quaternion_fourier.hpp"

namespace {

namespace ct = vok::c_tpsa;
using C = std::complex<double>;
using cq = vok::tpsa::complex_quaternion;
constexpr double twopi = 2 * std::numbers::pi;

ct::c_quaternion_fourier grid(int nh, int ns) {
  ct::c_quaternion_fourier f;
  f.ns = {ns, ns};
  f.nh = {nh, nh};
  f.on_grid = true;
  f.dphi = {twopi / ns, twopi / ns};
  ct::alloc_c_quaternion_fourier(f, 0);
  return f;
}

TEST(CQuaternionFourier, AllocatedSeriesAreTheUnit) {
  ct::c_quaternion_fourier f = grid(2, 7);
  cq q;
  ct::evaluate_fourier_c_quaternion(f, f.q_m, q, std::array<double, 2>{0.3, -1.1}, {0, 0});
  EXPECT_EQ(q.x[0], C(1, 0));
  for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(q.x[k], C(0, 0));
}

TEST(CQuaternionFourier, GridRoundTripAndConstant) {
  struct row {
    int nh, ns;
  };
  for (const row t : {row{1, 3}, row{2, 5}, row{2, 8}}) {
    ct::c_quaternion_fourier f = grid(t.nh, t.ns);
    // A series with every harmonic in range, sampled and transformed back.
    ct::cq_series c;
    c.resize(-t.nh, t.nh, -t.nh, t.nh);
    for (int i = -t.nh; i <= t.nh; ++i)
      for (int j = -t.nh; j <= t.nh; ++j)
        for (std::size_t k = 0; k < 4; ++k) c(i, j).x[k] = C(0.1 * i + 0.01 * k, 0.2 * j - 0.03 * k);
    ct::cq_series s;
    s.resize(0, t.ns, 0, t.ns);
    for (int k1 = 0; k1 <= t.ns; ++k1)
      for (int k2 = 0; k2 <= t.ns; ++k2) ct::evaluate_fourier_c_quaternion(f, c, s(k1, k2), std::nullopt, {k1, k2});
    ct::cq_series back;
    ct::fourier_c_quaternion(f, s, back);
    for (int i = -t.nh; i <= t.nh; ++i)
      for (int j = -t.nh; j <= t.nh; ++j)
        for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(std::abs(back(i, j).x[k] - c(i, j).x[k]), 1e-14);
    ct::cq_series one;
    ct::fourier_c_quaternion_test(f, s, one);
    for (int i = -t.nh; i <= t.nh; ++i)
      for (int j = -t.nh; j <= t.nh; ++j) EXPECT_LT(std::abs(one(i, j).x[0] - C(i == 0 && j == 0 ? 1.0 : 0.0, 0)), 1e-14);
  }
}

TEST(CQuaternionFourier, ProductInPlace) {
  ct::c_quaternion_fourier f = grid(1, 6);
  ct::cq_series a = f.q_m, b = f.q_m;
  const double h = 0.2;
  a(0, 0) = cq{{C(std::cos(h), 0), C(0, 0), C(std::sin(h), 0), C(0, 0)}};
  a(1, 0).x[1] = C(0.01, 0);
  b(0, 0) = cq{{C(std::cos(0.1), 0), C(std::sin(0.1), 0), C(0, 0), C(0, 0)}};
  ct::cq_series c;
  ct::mul_fourier_c_quaternion(f, a, b, c);
  ct::mul_fourier_c_quaternion(f, a, b, a);
  for (std::size_t k = 0; k < a.a.size(); ++k)
    for (std::size_t m = 0; m < 4; ++m) EXPECT_LT(std::abs(a.a[k].x[m] - c.a[k].x[m]), 1e-15);
}

TEST(CQuaternionFourier, AxisAlignedWithY) {
  struct row {
    double ax, ay, az, a0;  // axis and the expected scalar part of a
  };
  const double h = 0.3;
  for (const row t : {row{0, 1, 0, 1.0}, row{0, -1, 0, -1.0}, row{1, 0, 0, std::cos(std::numbers::pi / 4)}}) {
    const cq m{{C(std::cos(h), 0), C(std::sin(h) * t.ax, 0), C(std::sin(h) * t.ay, 0), C(std::sin(h) * t.az, 0)}};
    cq out, a;
    ct::c_linear_quaternion_fourier(m, out, a);
    EXPECT_NEAR(a.x[0].real(), t.a0, 1e-15) << t.ax;
    // The aligned rotation turns about y alone.
    EXPECT_LT(std::abs(out.x[1]), 1e-15);
    EXPECT_LT(std::abs(out.x[3]), 1e-15);
    EXPECT_NEAR(std::abs(out.x[2].real()), std::sin(h), 1e-15);
  }
}

TEST(CQuaternionFourier, LeakagePlotWithoutAdvance) {
  ct::c_quaternion_fourier f;
  f.ns = {2, 2};
  f.nh = {1, 2};
  f.on_grid = false;
  f.mu = {0, 0};
  ct::alloc_c_quaternion_fourier(f, 0);
  testing::internal::CaptureStdout();
  ct::fourier_c_quaternion_test_plot(f);
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::string line;
  int lines = 0, k = -1;
  double s = 0;
  while (std::getline(out, line)) {
    std::istringstream in(line);
    in >> k >> s;
    EXPECT_NEAR(s, 15.0, 1e-12);
    ++lines;
  }
  EXPECT_EQ(lines, 6);
  EXPECT_EQ(k, 0);
}

TEST(CQuaternionFourier, NormalStepRemovesTheModulation) {
  ct::c_quaternion_fourier f = grid(1, 8);
  f.mu = {0.7, 1.3};
  const double half = std::numbers::pi * 0.0341654836913;
  f.q_m(0, 0) = cq{{C(std::cos(half), 0), C(0, 0), C(std::sin(half), 0), C(0, 0)}};
  f.q_m(1, 0).x[1] = C(1e-3, 0);
  f.q_m(-1, 0).x[1] = C(1e-3, 0);
  f.q_m(0, 1).x[3] = C(0, 5e-4);
  f.q_m(0, -1).x[3] = C(0, -5e-4);
  ct::normal_fourier_c_quaternion(f);
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) {
      if (i == 0 && j == 0) continue;
      for (std::size_t k = 0; k < 4; ++k) EXPECT_LT(std::abs(f.q_m(i, j).x[k]), 2e-5) << i << ' ' << j << ' ' << k;
    }
  // The constant rotation stays about y by the same angle.
  EXPECT_NEAR(std::abs(f.q_m(0, 0).x[2]), std::sin(half), 1e-5);
  EXPECT_LT(std::abs(f.q_m(0, 0).x[1]), 1e-5);
}

}  // namespace
