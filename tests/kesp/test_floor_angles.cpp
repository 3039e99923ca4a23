#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kesp/modules/geometry_mod.hpp"
#include "tests/support/mat3_ops.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;

using test_support::det;
using test_support::mul;
using test_support::transpose;

void expect_mat_near(const mat3_t& a, const mat3_t& b, double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << "(" << i << "," << j << ")";
}

const mat3_t unit = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

struct angles {
  double theta, phi, psi;
};

const angles samples[] = {{0.3, -0.4, 1.1}, {-2.9, 1.2, -0.7}, {3.0, 0.2, 0.1}, {1.0, -1.5, 3.1}, {-0.01, 0.0, -2.5}};

}  // namespace

TEST(FloorAnglesToWMat, IsTheProductOfPitchesAndTiltAndARotation) {
  for (const angles& a : samples) {
    mat3_t w, w_inv;
    floor_angles_to_w_mat(a.theta, a.phi, a.psi, &w, &w_inv);
    const mat3_t prod =
        mul(mul(w_mat_for_x_pitch(a.theta), w_mat_for_y_pitch(a.phi)), w_mat_for_tilt(a.psi));
    expect_mat_near(w, prod, 1e-15);
    expect_mat_near(mul(transpose(w), w), unit, 1e-15);
    EXPECT_NEAR(det(w), 1.0, 1e-15);
    EXPECT_EQ(w_inv, transpose(w));
  }
}

TEST(FloorAnglesToWMat, ColumnsAreTheLocalAxesInTheFloorFrame) {
  // Azimuth pi/2 turns the beam (local z) onto floor +x; elevation pi/2 onto +y.
  mat3_t w;
  floor_angles_to_w_mat(pi / 2, 0, 0, &w);
  EXPECT_NEAR(w[0][2], 1, 1e-15);
  EXPECT_NEAR(w[2][0], -1, 1e-15);  // local x then points to floor -z
  floor_angles_to_w_mat(0, pi / 2, 0, &w);
  EXPECT_NEAR(w[1][2], 1, 1e-15);
  EXPECT_NEAR(w[2][1], -1, 1e-15);
  // A roll of pi/2 turns local x onto floor +y.
  floor_angles_to_w_mat(0, 0, pi / 2, &w);
  EXPECT_NEAR(w[1][0], 1, 1e-15);
  floor_angles_to_w_mat(0, 0, 0, &w);
  EXPECT_EQ(w, unit);
  // The outputs are optional.
  floor_angles_to_w_mat(0.1, 0.2, 0.3);
}

TEST(FloorWMatToAngles, RoundTripsForElevationBelowAQuarterTurn) {
  for (double theta : {-3.1, -1.0, 0.0, 0.5, 3.1}) {
    for (double phi : {-1.5, -0.3, 0.0, 0.7, 1.5}) {
      for (double psi : {-3.0, -0.2, 0.0, 1.3, 3.0}) {
        mat3_t w;
        floor_angles_to_w_mat(theta, phi, psi, &w);
        double t, p, s;
        floor_w_mat_to_angles(w, t, p, s);
        EXPECT_NEAR(t, theta, 1e-12);
        EXPECT_NEAR(p, phi, 1e-12);
        EXPECT_NEAR(s, psi, 1e-12);
      }
    }
  }
  double t = 9, p = 9, s = 9;
  floor_w_mat_to_angles(unit, t, p, s);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(s, 0);
}

TEST(FloorWMatToAngles, StaysNearTheReferenceAngles) {
  mat3_t w;
  floor_angles_to_w_mat(3, 0.2, 0.1, &w);
  floor_position_struct ref;
  ref.theta = 3 - 2 * pi;
  ref.phi = 0.2;
  ref.psi = 0.1;
  double t, p, s;
  floor_w_mat_to_angles(w, t, p, s, &ref);
  EXPECT_NEAR(t, 3 - 2 * pi, 1e-12);
  EXPECT_NEAR(p, 0.2, 1e-12);
  EXPECT_NEAR(s, 0.1, 1e-12);

  // Without a reference theta is brought into [-pi, pi].
  floor_angles_to_w_mat(3 + 2 * pi, 0.2, 0.1, &w);
  floor_w_mat_to_angles(w, t, p, s);
  EXPECT_NEAR(t, 3, 1e-12);

  // (theta + pi, pi - phi, psi + pi) is the same orientation; a reference
  // near it selects it.
  floor_angles_to_w_mat(0.5, 0.2, 0.1, &w);
  ref.theta = 0.5 + pi + 0.01;
  ref.phi = pi - 0.2 - 0.01;
  ref.psi = 0.1 + pi;
  floor_w_mat_to_angles(w, t, p, s, &ref);
  EXPECT_NEAR(t, 0.5 + pi, 1e-12);
  EXPECT_NEAR(p, pi - 0.2, 1e-12);
  EXPECT_NEAR(s, 0.1 + pi, 1e-12);
  mat3_t back;
  floor_angles_to_w_mat(t, p, s, &back);
  expect_mat_near(back, w, 1e-14);
}

TEST(FloorWMatToAngles, VerticalBeamTakesThetaFromTheReference) {
  for (double phi : {pi / 2, -pi / 2}) {
    mat3_t w;
    floor_angles_to_w_mat(0.4, phi, 0.3, &w);
    double t, p, s;
    floor_w_mat_to_angles(w, t, p, s);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(p, phi);
    mat3_t back;
    floor_angles_to_w_mat(t, p, s, &back);
    expect_mat_near(back, w, 1e-14);

    floor_position_struct ref;
    ref.theta = 1.2;
    floor_w_mat_to_angles(w, t, p, s, &ref);
    EXPECT_EQ(t, 1.2);
    EXPECT_EQ(p, phi);
    floor_angles_to_w_mat(t, p, s, &back);
    expect_mat_near(back, w, 1e-14);
  }
}

TEST(UpdateFloorAngles, SetsTheAnglesFromTheMatrix) {
  floor_position_struct f;
  floor_angles_to_w_mat(-1.0, 0.25, 2.0, &f.w);
  update_floor_angles(f);
  EXPECT_NEAR(f.theta, -1.0, 1e-12);
  EXPECT_NEAR(f.phi, 0.25, 1e-12);
  EXPECT_NEAR(f.psi, 2.0, 1e-12);
}

TEST(ElementaryRotations, InvertedIsTheRotationBack) {
  for (double a : {0.0, 0.3, -2.0}) {
    expect_mat_near(w_mat_for_tilt(a, true), w_mat_for_tilt(-a), 1e-16);
    expect_mat_near(w_mat_for_x_pitch(a, true), w_mat_for_x_pitch(-a), 1e-16);
    expect_mat_near(w_mat_for_y_pitch(a, true), w_mat_for_y_pitch(-a), 1e-16);
    expect_mat_near(mul(w_mat_for_y_pitch(a), w_mat_for_y_pitch(a, true)), unit, 1e-15);
  }
  // A positive y pitch raises the beam: local z gains a +y component.
  const vec3_t z = mul(w_mat_for_y_pitch(0.1), vec3_t{0, 0, 1});
  EXPECT_NEAR(z[1], std::sin(0.1), 1e-16);
  // A positive x pitch turns the beam towards +x.
  EXPECT_NEAR(mul(w_mat_for_x_pitch(0.1), vec3_t{0, 0, 1})[0], std::sin(0.1), 1e-16);
}

TEST(WMatForBendAngle, BendsTowardsMinusXTurnedByTheReferenceTilt) {
  const double a = 0.3;
  const vec3_t z = mul(w_mat_for_bend_angle(a, 0), vec3_t{0, 0, 1});
  EXPECT_NEAR(z[0], -std::sin(a), 1e-16);
  EXPECT_NEAR(z[2], std::cos(a), 1e-16);

  // With the bend plane tilted by pi/2 the orbit turns towards -y, and the
  // turned vector follows the tilt.
  vec3_t v = {1, 0, 0};
  const mat3_t m = w_mat_for_bend_angle(a, pi / 2, &v);
  const vec3_t zt = mul(m, vec3_t{0, 0, 1});
  EXPECT_NEAR(zt[0], 0, 1e-15);
  EXPECT_NEAR(zt[1], -std::sin(a), 1e-15);
  EXPECT_NEAR(v[0], 0, 1e-15);
  EXPECT_NEAR(v[1], 1, 1e-15);
  EXPECT_NEAR(det(m), 1, 1e-15);

  vec3_t untouched = {1, 2, 3};
  w_mat_for_bend_angle(a, 0, &untouched);
  EXPECT_EQ(untouched, (vec3_t{1, 2, 3}));
}

TEST(BendShift, StraightShiftOnlyLowersZ) {
  floor_position_struct p;
  p.r = {0.1, 0.2, 0.3};
  floor_angles_to_w_mat(0.2, 0.1, 0.4, &p.w);
  p.theta = 0.2;
  for (const auto& [g, ds] : {std::pair{0.0, 1.5}, std::pair{0.7, 0.0}}) {
    mat3_t w = {};
    const floor_position_struct q = bend_shift(p, g, ds, &w);
    EXPECT_EQ(q.r[0], 0.1);
    EXPECT_EQ(q.r[1], 0.2);
    EXPECT_EQ(q.r[2], 0.3 - ds);
    EXPECT_EQ(q.w, p.w);
    EXPECT_EQ(q.theta, 0.2);
    EXPECT_EQ(w, unit);
  }
}

TEST(BendShift, ShiftsComposeAlongTheArcAndUndo) {
  // Seen from further along the arc, the entrance point lies one chord back.
  const double g = 0.25, ds = 2.0;
  floor_position_struct origin;
  const floor_position_struct q = bend_shift(origin, g, ds);
  const double chord = 2 * std::sin(g * ds / 2) / g;
  EXPECT_NEAR(std::hypot(q.r[0], q.r[1], q.r[2]), chord, 1e-14);
  EXPECT_LT(q.r[2], 0);

  for (double ref_tilt : {0.0, 0.6}) {
    floor_position_struct p;
    p.r = {0.01, -0.02, 0.5};
    floor_angles_to_w_mat(0.1, -0.2, 0.3, &p.w);
    const floor_position_struct once = bend_shift(p, g, 1.7, nullptr, ref_tilt);
    const floor_position_struct twice = bend_shift(bend_shift(p, g, 0.5, nullptr, ref_tilt), g, 1.2, nullptr, ref_tilt);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(once.r[i], twice.r[i], 1e-14);
    expect_mat_near(once.w, twice.w, 1e-14);

    mat3_t s_mat;
    const floor_position_struct back = bend_shift(bend_shift(p, g, 1.7, &s_mat, ref_tilt), g, -1.7, nullptr, ref_tilt);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.r[i], p.r[i], 1e-14);
    expect_mat_near(back.w, p.w, 1e-14);
    expect_mat_near(mul(s_mat, p.w), once.w, 1e-15);
  }
}

TEST(PatchFlipsPropagationDirection, WhenThePitchesTurnTheBeamAround) {
  EXPECT_TRUE(patch_flips_propagation_direction(pi, 0));
  EXPECT_FALSE(patch_flips_propagation_direction(pi, pi));
  EXPECT_FALSE(patch_flips_propagation_direction(0, 0));
  EXPECT_TRUE(patch_flips_propagation_direction(0, pi / 2 + 0.1));
  EXPECT_FALSE(patch_flips_propagation_direction(pi / 2 - 0.1, 0));
}
