// Axis of a spin rotation and the frame built on it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "vok/layouts/vok_spin_time.hpp"

namespace {

namespace vs = vok::vok_spin;
using vec3 = std::array<double, 3>;

// Rotation by angle t about the unit axis u (Rodrigues).
vs::spin_matrix rotation(const vec3& u, double t) {
  const double c = std::cos(t), s = std::sin(t), k = 1 - c;
  return {{{c + u[0] * u[0] * k, u[0] * u[1] * k - u[2] * s, u[0] * u[2] * k + u[1] * s},
           {u[1] * u[0] * k + u[2] * s, c + u[1] * u[1] * k, u[1] * u[2] * k - u[0] * s},
           {u[2] * u[0] * k - u[1] * s, u[2] * u[1] * k + u[0] * s, c + u[2] * u[2] * k}}};
}

TEST(SpinAxis, RandomRotationsGiveTheirAxis) {
  std::mt19937 gen(7);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> angle(0.05, 3.1);
  for (int trial = 0; trial < 50; ++trial) {
    vec3 u{g(gen), g(gen), g(gen)};
    const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& x : u) x /= l;
    vec3 v{};
    vs::find_n0(rotation(u, angle(gen)), v);
    const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12) << trial;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::fabs(v[i]), std::fabs(u[i]), 1e-12) << trial;
  }
}

TEST(SpinAxis, SignFixedByTheSolvedComponent) {
  vec3 v{};
  vs::find_n0(rotation({0, 0, -1}, 0.7), v);
  EXPECT_EQ(v, (vec3{0, 0, 1}));
  vs::find_n0(rotation({0, -1, 0}, 0.2146681), v);
  EXPECT_NEAR(v[1], 1.0, 1e-15);
  // The identity keeps every direction: the vertical is returned.
  vs::find_n0(rotation({1, 0, 0}, 0.0), v);
  EXPECT_EQ(v, (vec3{0, 1, 0}));
}

TEST(SpinFrame, RightHandedWithTheAxisInColumnTwo) {
  const std::array<vec3, 5> axes{{{0, 0, 1}, {0.3, -0.4, 0.2}, {-2, 0.1, 0.1}, {0.01, 5, -0.02}, {1, 1, 1}}};
  for (const vec3& n : axes) {
    vs::spin_matrix a{}, ai{};
    vs::find_as(n, a, ai);
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i][1], n[i] / l, 1e-15);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double p = 0;
        for (int k = 0; k < 3; ++k) p += a[i][k] * ai[k][j];
        EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-15);
        EXPECT_EQ(ai[i][j], a[j][i]);
      }
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    EXPECT_NEAR(det, 1.0, 1e-15);
    vs::spin_matrix b{}, bi{};
    vs::find_as({5 * n[0], 5 * n[1], 5 * n[2]}, b, bi);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(b[i][j], a[i][j], 1e-15);
  }
  // The vertical axis: columns (1, 0, 0), (0, 0, 1), (0, -1, 0).
  vs::spin_matrix a{}, ai{};
  vs::find_as({0, 0, 1}, a, ai);
  const vs::spin_matrix expect{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
  EXPECT_EQ(a, expect);
}

}  // namespace
