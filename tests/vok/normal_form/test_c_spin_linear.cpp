// Linear spin normal form: constant spin rotations about tilted axes turned
// onto y, in matrix and quaternion form, and spin written as coordinates.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace {

namespace ct = vok::c_tpsa;
using C = std::complex<double>;
using vec3 = std::array<double, 3>;
constexpr double pi = std::numbers::pi;

// Rotation by angle about the unit axis n (Rodrigues).
std::array<vec3, 3> rotation(const vec3& n, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  std::array<vec3, 3> r{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) r[i][j] = (i == j ? c : 0.0) + (1 - c) * n[i] * n[j];
  r[0][1] -= s * n[2];
  r[1][0] += s * n[2];
  r[0][2] += s * n[1];
  r[2][0] -= s * n[1];
  r[1][2] -= s * n[0];
  r[2][1] += s * n[0];
  return r;
}

class CSpinLinear : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(2, 2, 0);
  }
  ct::c_damap& spin_map(const std::array<vec3, 3>& r) {
    ct::c_damap& m = make();
    ct::c_identityequalmap(m, 1);
    for (std::size_t i = 1; i <= 3; ++i)
      for (std::size_t j = 1; j <= 3; ++j) ct::equal(m.s.s[i][j], ct::c_dputint0r(r[i - 1][j - 1], 0));
    return m;
  }
  ct::c_damap& quaternion_map(const std::array<double, 4>& q) {
    ct::c_damap& m = make();
    ct::c_identityequalmap(m, 1);
    for (std::size_t j = 0; j < 4; ++j) ct::equal(m.q.x[j], ct::c_dputint0r(q[j], 0));
    return m;
  }
  static double c0(const ct::c_taylor& t) { return ct::getintmat(t, 0).real(); }
};

TEST_F(CSpinLinear, TiltedAxisIsTurnedOntoY) {
  struct row {
    double tilt, angle;
  };
  for (const row t : {row{0.0, 0.7}, row{0.3, 0.7}, row{0.3, 2 * pi * 0.0341654836913}, row{-1.1, 2.5}}) {
    const vec3 axis{0.0, std::cos(t.tilt), std::sin(t.tilt)};
    ct::c_damap& m = spin_map(rotation(axis, t.angle));
    ct::c_damap& a = make();
    ct::c_spinor n;
    ct::alloc_c_spinor(n);
    ct::c_normal_spin_linear(m, m, a, n);
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
    const double sign = c0(n.v[2]) < 0 ? -1.0 : 1.0;
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_NEAR(sign * c0(n.v[i]), axis[i - 1], 1e-14) << t.tilt;
    // A's second column is n; m is now a rotation about y by the same angle.
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_NEAR(c0(a.s.s[i][2]), c0(n.v[i]), 1e-14);
    EXPECT_NEAR(c0(m.s.s[2][2]), 1.0, 1e-14);
    EXPECT_NEAR(c0(m.s.s[1][1]), std::cos(t.angle), 1e-14);
    EXPECT_NEAR(c0(m.s.s[3][3]), std::cos(t.angle), 1e-14);
    EXPECT_NEAR(std::abs(c0(m.s.s[1][3])), std::abs(std::sin(t.angle)), 1e-14);
    for (const auto& [i, j] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 3}, std::pair{3, 2}})
      EXPECT_NEAR(c0(m.s.s[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]), 0.0, 1e-14);
    if (t.tilt == 0.0) {
      EXPECT_NEAR(c0(a.s.s[1][1]), 1.0, 1e-15);
    }
    ct::kill_c_spinor(n);
  }
}

TEST_F(CSpinLinear, QuaternionAxisIsTurnedOntoY) {
  vok::precision_constants::use_quaternion = true;
  const double h = 0.35;  // half the rotation angle
  struct row {
    vec3 axis;
    std::array<double, 4> q;  // expected rotation of A
  };
  const double r2 = std::sqrt(0.5);
  for (const row t : {row{{0, 1, 0}, {1, 0, 0, 0}}, row{{0, -1, 0}, {-1, 0, 0, 0}}, row{{1, 0, 0}, {r2, 0, 0, -r2}},
                      row{{0, 0, 0}, {1, 0, 0, 0}}}) {
    const double s = std::sin(h);
    ct::c_damap& m = quaternion_map({std::cos(h), s * t.axis[0], s * t.axis[1], s * t.axis[2]});
    ct::c_damap& a = make();
    double theta = 0;
    ct::c_normal_spin_linear_quaternion(m, m, a, theta);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(c0(a.q.x[j]), t.q[j], 1e-15) << t.axis[0] << ' ' << j;
    // The normalised quaternion turns about y alone.
    EXPECT_NEAR(c0(m.q.x[1]), 0.0, 1e-15);
    EXPECT_NEAR(c0(m.q.x[3]), 0.0, 1e-15);
    const double expected = t.axis == vec3{0, 0, 0} ? 0.0 : (t.axis[1] < 0 ? -2 * h : 2 * h);
    EXPECT_NEAR(theta, expected, 1e-14) << t.axis[0];
  }
}

TEST_F(CSpinLinear, SpinBecomesCoordinates) {
  const double a = 0.4;
  ct::c_damap& m = spin_map(rotation({0, 1, 0}, a));
  ct::c_damap& mr = make();
  ct::c_convert_spin(m, mr);
  // rotation() turns z into x by +a about y: row 1 = (cos a, 0, sin a).
  expect_poly(mr.v[3], {{{0, 0, 1, 0}, C(std::cos(a), 0)}, {{0, 0, 0, 1}, C(std::sin(a), 0)}}, 1e-15);
  expect_poly(mr.v[4], {{{0, 0, 1, 0}, C(-std::sin(a), 0)}, {{0, 0, 0, 1}, C(std::cos(a), 0)}}, 1e-15);
  for (std::size_t i = 1; i <= 3; ++i)
    for (std::size_t j = 1; j <= 3; ++j) EXPECT_EQ(terms(mr.s.s[i][j]), (c_series_test::cpoly{}));
}

}  // namespace
