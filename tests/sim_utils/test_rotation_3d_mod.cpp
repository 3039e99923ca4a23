#include "sim_utils/math/rotation_3d_mod.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/mat3_ops.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;

namespace {

constexpr double pi = 3.141592653589793;

using test_support::det;
using test_support::mul;
using test_support::transpose;

constexpr mat3_t unit3 = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Rotation about coordinate axis `code` written out by hand.
mat3_t axis_rotation(int code, double a) {
  const double c = std::cos(a), s = std::sin(a);
  switch (code) {
    case 1: return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    case 2: return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
    default: return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
  }
}

template <std::size_t N>
void expect_near(const std::array<double, N>& a, const std::array<double, N>& b, double tol, const std::string& what) {
  for (std::size_t i = 0; i < N; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " component " << i;
}

void expect_near(const mat3_t& a, const mat3_t& b, double tol, const std::string& what) {
  for (int i = 0; i < 3; ++i) expect_near(a[i], b[i], tol, what + " row " + std::to_string(i));
}

vec3_t scaled(const vec3_t& v, double f) { return {v[0] * f, v[1] * f, v[2] * f}; }

double norm(const vec3_t& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

struct Rng {
  std::mt19937 gen{20240611};
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  vec3_t unit_vector() {
    vec3_t v;
    do v = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    while (norm(v) < 0.1 || norm(v) > 1);
    return scaled(v, 1 / norm(v));
  }
  quat_t quat() { return {uniform(-2, 2), uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)}; }
};

}  // namespace

TEST(Rotation3d, QuarterTurnsAreRightHandedOnEveryRoute) {
  struct Case {
    int code;
    vec3_t from, to;
  };
  const vec3_t ex = {1, 0, 0}, ey = {0, 1, 0}, ez = {0, 0, 1};
  const Case cases[] = {
      {3, ex, ey}, {3, ey, scaled(ex, -1)}, {1, ey, ez}, {1, ez, scaled(ey, -1)}, {2, ez, ex}, {2, ex, scaled(ez, -1)},
  };
  const vec3_t axes[] = {ex, ey, ez};
  for (const Case& c : cases) {
    const vec3_t& axis = axes[c.code - 1];
    const std::string tag = "code " + std::to_string(c.code);
    mat3_t w;
    axis_angle_to_w_mat(axis, pi / 2, w);
    expect_near(mul(w, c.from), c.to, 1e-15, tag + " matrix");
    expect_near(rotate_vec_given_axis_angle(c.from, axis, pi / 2), c.to, 1e-15, tag + " axis-angle");
    expect_near(rotate_vec_given_quat(axis_angle_to_quat(axis, pi / 2), c.from), c.to, 1e-15, tag + " quaternion");
    expect_near(rotate_vec_given_quat(omega_to_quat(scaled(axis, pi / 2)), c.from), c.to, 1e-15, tag + " omega");
    vec3_t v = c.from;
    rotate_vec(v, c.code, pi / 2);
    expect_near(v, c.to, 1e-15, tag + " rotate_vec");
  }
}

TEST(Rotation3d, MatrixToQuaternionRoundTripOnEveryTraceBranch) {
  struct Case {
    vec3_t axis;
    double angle;
  };
  const Case cases[] = {
      {{0.3, -0.5, 0.8}, 1.1},  // trace > 0
      {{1, 0, 0}, pi},          // half turns: trace -1, largest diagonal term 1, 2, 3
      {{0, 1, 0}, pi},
      {{0, 0, 1}, pi},
      {{0.9, 0.2, -0.3}, 2.8},  // trace < 0 with one axis dominant
      {{0.2, -0.9, 0.3}, -2.8},
      {{-0.3, 0.2, 0.9}, 2.8},
      {{1, 1, 0}, pi},  // w(1,1) = w(2,2): the tie falls to the later branch
      {{0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    const std::string tag = "axis (" + std::to_string(c.axis[0]) + ", " + std::to_string(c.axis[1]) + ", " +
                            std::to_string(c.axis[2]) + ") angle " + std::to_string(c.angle);
    const vec3_t n = scaled(c.axis, 1 / norm(c.axis));
    mat3_t w;
    axis_angle_to_w_mat(c.axis, c.angle, w);
    const quat_t q = w_mat_to_quat(w);
    const quat_t expected = {std::cos(c.angle / 2), std::sin(c.angle / 2) * n[0], std::sin(c.angle / 2) * n[1],
                             std::sin(c.angle / 2) * n[2]};
    // q and -q are the same rotation; the trace method fixes no sign.
    const double sign = q[0] * expected[0] + q[1] * expected[1] + q[2] * expected[2] + q[3] * expected[3] < 0 ? -1 : 1;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], sign * expected[i], 1e-14) << tag << " q" << i;
    expect_near(quat_to_w_mat(q), w, 1e-14, tag);
  }
}

TEST(Rotation3d, TraceMethodOnExactHalfTurnsGivesPositiveVectorPart) {
  // Branches 2 to 4 set the dominant component to s/4 > 0.
  const std::vector<std::pair<mat3_t, quat_t>> cases = {
      {{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {0, 1, 0, 0}},
      {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0, 1, 0}},
      {{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, 0, 1}},
  };
  for (const auto& [w, q] : cases) EXPECT_EQ(w_mat_to_quat(w), q);
}

TEST(Rotation3d, MatricesAreProperOrthogonal) {
  Rng rng;
  for (int trial = 0; trial < 50; ++trial) {
    const quat_t q = rng.quat();  // not normalised
    const mat3_t a = quat_to_w_mat(q);
    expect_near(mul(transpose(a), a), unit3, 1e-14, "quat_to_w_mat");
    EXPECT_NEAR(det(a), 1, 1e-14);

    const vec3_t axis = scaled(rng.unit_vector(), rng.uniform(0.01, 10));
    mat3_t b;
    axis_angle_to_w_mat(axis, rng.uniform(-7, 7), b);
    expect_near(mul(transpose(b), b), unit3, 1e-14, "axis_angle_to_w_mat");
    EXPECT_NEAR(det(b), 1, 1e-14);
  }
}

TEST(Rotation3d, AllFormsAgreeOnTheSameRotation) {
  Rng rng;
  for (int trial = 0; trial < 50; ++trial) {
    const vec3_t n = rng.unit_vector();
    const double angle = rng.uniform(-7, 7);
    const vec3_t v = {rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-3, 3)};
    mat3_t w;
    axis_angle_to_w_mat(scaled(n, 3.5), angle, w);  // any axis length
    const quat_t q = axis_angle_to_quat(n, angle);
    expect_near(quat_to_w_mat(q), w, 1e-14, "quaternion matrix");
    const vec3_t wv = mul(w, v);
    expect_near(rotate_vec_given_axis_angle(v, n, angle), wv, 1e-13, "rotate_vec_given_axis_angle");
    const quat_t q_big = {2.5 * q[0], 2.5 * q[1], 2.5 * q[2], 2.5 * q[3]};
    expect_near(rotate_vec_given_quat(q_big, v), wv, 1e-13, "rotate_vec_given_quat");
  }
}

TEST(Rotation3d, AxisAngleAndRotationVectorRoundTrips) {
  Rng rng;
  for (int trial = 0; trial < 50; ++trial) {
    const vec3_t n = rng.unit_vector();
    const double angle = rng.uniform(0.01, pi - 0.01);
    const vec3_t omega = scaled(n, angle);

    vec3_t axis;
    double a;
    quat_to_axis_angle(axis_angle_to_quat(n, angle), axis, a);
    expect_near(axis, n, 1e-14, "quat_to_axis_angle axis");
    EXPECT_NEAR(a, angle, 1e-14);

    expect_near(quat_to_omega(omega_to_quat(omega)), omega, 1e-14, "rotation vector");

    mat3_t w;
    axis_angle_to_w_mat(n, angle, w);
    w_mat_to_axis_angle(w, axis, a);
    EXPECT_NEAR(norm(axis), 1, 1e-15);
    EXPECT_GE(axis[0] + axis[1] + axis[2], 0);
    // With trace > 0 (angle < 2 pi / 3) q0 is positive and the rotation
    // vector comes back; beyond, q0 may be negative and the angle is the
    // complement to 2 pi about the opposite axis: only the matrix is fixed.
    if (angle < 2.0) expect_near(scaled(axis, a), omega, 1e-13, "w_mat_to_axis_angle");
    mat3_t back;
    axis_angle_to_w_mat(axis, a, back);
    expect_near(back, w, 1e-14, "matrix from recovered axis and angle");
  }
}

TEST(Rotation3d, CompositionMatchesMatrixProduct) {
  Rng rng;
  for (int trial = 0; trial < 50; ++trial) {
    const quat_t p = rng.quat(), q = rng.quat();
    const vec3_t v = {rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-3, 3)};
    const quat_t pq = quat_mul(p, q);
    expect_near(quat_to_w_mat(pq), mul(quat_to_w_mat(p), quat_to_w_mat(q)), 1e-14, "product matrix");
    expect_near(rotate_vec_given_quat(pq, v), rotate_vec_given_quat(p, rotate_vec_given_quat(q, v)), 1e-13,
                "q acts first");
    expect_near(quat_mul(q, quat_inverse(q)), quat_t{1, 0, 0, 0}, 1e-15, "q q^-1");
    expect_near(quat_to_w_mat(quat_inverse(q)), transpose(quat_to_w_mat(q)), 1e-14, "inverse matrix");
  }
  EXPECT_EQ(quat_mul({0, 1, 0, 0}, {0, 0, 1, 0}), (quat_t{0, 0, 0, 1}));  // i j = k
  EXPECT_EQ(quat_mul({0, 0, 1, 0}, {0, 1, 0, 0}), (quat_t{0, 0, 0, -1}));
  EXPECT_EQ(quat_inverse({2, 0, 0, 0}), (quat_t{0.5, 0, 0, 0}));
}

TEST(Rotation3d, RotateMatMultipliesByCoordinateRotation) {
  const mat3_t m = {{{1, 2, 3}, {-4, 5, 0.5}, {7, -8, 9}}};
  const double angle = 0.7;
  for (int code = 1; code <= 3; ++code) {
    const std::string tag = "code " + std::to_string(code);
    const mat3_t r = axis_rotation(code, angle);
    mat3_t left = m;
    rotate_mat(left, code, angle);
    expect_near(left, mul(r, m), 1e-14, tag + " left");
    mat3_t right = m;
    rotate_mat(right, code, angle, true);
    expect_near(right, mul(m, r), 1e-14, tag + " right");
    // The row (left) or column (right) of the rotation axis stays as it was.
    EXPECT_EQ(left[code - 1], m[code - 1]) << tag;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(right[i][code - 1], m[i][code - 1]) << tag;

    vec3_t v = {0.3, -1.2, 2.0};
    rotate_vec(v, code, angle);
    expect_near(v, mul(r, vec3_t{0.3, -1.2, 2.0}), 1e-15, tag + " rotate_vec");
  }
  for (const auto& [code, a] : std::vector<std::pair<int, double>>{{0, 0.7}, {4, 0.7}, {2, 0.0}}) {
    mat3_t mm = m;
    rotate_mat(mm, code, a);
    rotate_mat(mm, code, a, true);
    EXPECT_EQ(mm, m) << code;
    vec3_t v = {0.3, -1.2, 2.0};
    rotate_vec(v, code, a);
    EXPECT_EQ(v, (vec3_t{0.3, -1.2, 2.0})) << code;
  }
}

TEST(Rotation3d, AxisAngleOfSpecialMatrices) {
  struct Case {
    const char* what;
    mat3_t w;
    vec3_t axis;
    double angle;
  };
  const double c = std::cos(0.5), s = std::sin(0.5);
  const Case cases[] = {
      {"unit", unit3, {1, 0, 0}, 0},
      // +0.5 about -z: the axis is flipped to a non-negative sum.
      {"about -z", {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}}, {0, 0, 1}, -0.5},
      {"half turn about z", {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, 1}, pi},
  };
  for (const Case& k : cases) {
    vec3_t axis;
    double angle;
    w_mat_to_axis_angle(k.w, axis, angle);
    expect_near(axis, k.axis, 1e-15, k.what);
    EXPECT_NEAR(angle, k.angle, 1e-15) << k.what;
  }
  vec3_t axis;
  double angle;
  quat_to_axis_angle({1, 0, 0, 0}, axis, angle);
  EXPECT_EQ(axis, (vec3_t{0, 0, 1}));
  EXPECT_EQ(angle, 0);
  EXPECT_EQ(quat_to_omega({-3, 0, 0, 0}), (vec3_t{0, 0, 0}));
  // 2 atan2(|v|, q0) v/|v| grouped as written: (angle 0.1)/0.1 is one ulp
  // above angle itself, which angle (0.1/0.1) would give.
  const double a01 = 2 * std::atan2(0.1, 1.0);
  EXPECT_EQ(quat_to_omega({1, 0.1, 0, 0}), (vec3_t{a01 * 0.1 / 0.1, 0, 0}));
  EXPECT_NE(a01 * 0.1 / 0.1, a01);
  EXPECT_EQ(omega_to_quat({0, 0, 0}), (quat_t{1, 0, 0, 0}));
}

TEST(Rotation3d, ZeroAnglesAndScalarQuaternionsLeaveVectorsAlone) {
  const vec3_t v = {0.25, -1.5, 3};
  EXPECT_EQ(rotate_vec_given_quat({2, 0, 0, 0}, v), v);
  EXPECT_EQ(rotate_vec_given_axis_angle(v, {0, 5, 0}, 0), v);
  mat3_t w;
  axis_angle_to_w_mat({0, 0, 2}, pi / 2, w);
  mat3_t w1;
  axis_angle_to_w_mat({0, 0, 1}, pi / 2, w1);
  EXPECT_EQ(w, w1);
}

using Rotation3dErrors = test_support::MessageCapture;

TEST_F(Rotation3dErrors, ZeroAxisIsFatalOnlyWithNonZeroAngle) {
  mat3_t w;
  w[1][2] = 9;
  axis_angle_to_w_mat({0, 0, 0}, 0, w);
  EXPECT_EQ(w, unit3);
  EXPECT_EQ(captured(), "");

  axis_angle_to_w_mat({0, 0, 0}, 0.3, w);
  EXPECT_EQ(w, mat3_t{});
  const std::string out = captured();
  EXPECT_NE(out.find("[FATAL | "), std::string::npos) << out;
  EXPECT_NE(out.find("axis_angle_to_w_mat"), std::string::npos) << out;
  EXPECT_NE(out.find("ZERO AXIS LENGTH WITH NON-ZERO ROTATION!"), std::string::npos) << out;

  global_com.stop_on_error = true;
  EXPECT_EXIT(axis_angle_to_w_mat({0, 0, 0}, 0.3, w), testing::ExitedWithCode(1), "");
}

TEST(SignOf, NegativeGivesMinusOneElseOne) {
  struct Case {
    double x;
    double sign;
  };
  for (const Case& c : {Case{-2.5, -1}, Case{-1e-300, -1}, Case{0.0, 1}, Case{-0.0, 1}, Case{3, 1}}) {
    EXPECT_EQ(sign_of_real(c.x), c.sign) << c.x;
    EXPECT_EQ(sign_of(c.x), c.sign) << c.x;
  }
  EXPECT_EQ(sign_of_int(-7), -1);
  EXPECT_EQ(sign_of_int(0), 1);
  EXPECT_EQ(sign_of(5), 1);
  EXPECT_EQ(sign_of(-1), -1);
}
