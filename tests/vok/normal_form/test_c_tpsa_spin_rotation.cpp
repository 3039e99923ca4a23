// Removal of the spin rotation about y and the phase filters.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace {

using namespace vok::c_tpsa;
using C = std::complex<double>;
using c_series_test::cpoly;
using c_series_test::exps;

class SpinRotation : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    saved_shift_ = remove_tune_shift;
    saved_qphase_ = qphase;
  }
  void TearDown() override {
    remove_tune_shift = saved_shift_;
    qphase = saved_qphase_;
    CMapForms::TearDown();
  }
  void begin(int order, int planes, std::optional<int> delta) {
    testing::internal::CaptureStdout();
    c_init(order, planes, 0, delta);
    testing::internal::GetCapturedStdout();
    vok::c_dabnew::c_watch_user = false;
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
  }

private:
  bool saved_shift_ = false;
  bool saved_qphase_ = true;
};

TEST_F(SpinRotation, PhaseFilterKeepsPhaseShiftingTerms) {
  struct row {
    std::optional<int> delta;
    bool remove;
    std::vector<int> e;
    double want;
  };
  const row rows[] = {
      {std::nullopt, false, {1, 1, 0, 0, 0, 0}, 1.0}, {std::nullopt, false, {2, 0, 0, 0, 0, 0}, 0.0},
      {std::nullopt, true, {1, 1, 0, 0, 0, 0}, 0.0},  {std::nullopt, true, {2, 0, 0, 0, 0, 0}, 0.0},
      {std::nullopt, true, {0, 0, 0, 0, 0, 0}, 1.0},  {std::nullopt, false, {0, 0, 0, 0, 3, 0}, 0.0},
      {5, false, {0, 0, 0, 0, 3, 0}, 1.0},             {5, false, {1, 1, 2, 2, 0, 1}, 1.0},
      {5, false, {1, 0, 0, 0, 1, 0}, 0.0},             {5, true, {0, 0, 0, 0, 2, 5}, 1.0},
  };
  for (const row& r : rows) {
    begin(2, 3, r.delta);
    remove_tune_shift = r.remove;
    EXPECT_EQ(c_phase_shift(r.e), C(r.want)) << r.e[0] << r.e[1] << r.e[4] << r.e[5];
  }
}

TEST_F(SpinRotation, ZerothKeepsTermsFreeOfTransverseVariables) {
  begin(2, 3, 5);
  EXPECT_EQ(c_zeroth(std::vector<int>{0, 0, 0, 0, 2, 1}), C(1.0));
  EXPECT_EQ(c_zeroth(std::vector<int>{0, 0, 0, 1, 2, 1}), C(0.0));
  vok::precision_constants::stable_da = false;
  EXPECT_EQ(c_zeroth(std::vector<int>{0, 0, 0, 0, 0, 0}), C(0.0));
  EXPECT_EQ(c_phase_shift(std::vector<int>{0, 0, 0, 0, 0, 0}), C(0.0));
  vok::precision_constants::stable_da = true;
}

// Orbit the identity plus a small nonlinear term; spin a rotation about y by
// phi + mu (x1^2 + x2^2) carried as the quaternion (cos, 0, sin, 0) of half
// that angle.
TEST_F(SpinRotation, RotationAboutYLeavesWithItsTune) {
  begin(3, 2, std::nullopt);
  for (const double phi : {0.4, -1.2}) {
    vok::precision_constants::use_quaternion = true;
    c_damap& in = make();
    c_identityequalmap(in, 1);
    set(in.v[1], {{{1, 0, 0, 0}, 1.0}, {{0, 2, 0, 0}, 0.01}});
    c_taylor& half = series({{{0, 0, 0, 0}, phi / 2}, {{2, 0, 0, 0}, 0.01}, {{0, 2, 0, 0}, 0.01}});
    equal(in.q.x[0], cos(half));
    equal(in.q.x[2], sin(half));
    c_damap& a = make();
    c_damap& rot = make();
    c_taylor& tune = series();
    c_equalmap(a, in);
    c_remove_y_rot(a, &rot, &tune);
    EXPECT_NEAR(coef(tune, {0, 0, 0, 0}).real(), phi, 1e-14);
    EXPECT_LT(distance(a.q.x[0], series({{{0, 0, 0, 0}, 1.0}})), 1e-12);
    for (int i = 1; i <= 3; ++i) EXPECT_LT(distance(a.q.x[i], series()), 1e-12) << i;
    for (int i = 1; i <= 4; ++i) EXPECT_LT(distance(a.v[i], in.v[i]), 1e-14) << i;
    c_damap& back = make();
    c_equalmap(back, c_concat(a, rot));
    for (int i = 0; i <= 3; ++i) EXPECT_LT(distance(back.q.x[i], in.q.x[i]), 1e-12) << i;
    vok::precision_constants::use_quaternion = false;
  }
}

TEST_F(SpinRotation, IdentitySpinIsLeftAlone) {
  begin(3, 2, std::nullopt);
  for (const bool quaternion : {false, true}) {
    vok::precision_constants::use_quaternion = quaternion;
    c_damap& in = random_map(4);
    equalq_r(in.q, 1.0);
    c_identityequalspin(in.s, 1);
    c_damap& a = make();
    c_damap& rot = make();
    c_taylor& tune = series();
    c_equalmap(a, in);
    testing::internal::CaptureStdout();
    c_remove_y_rot(a, &rot, &tune);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LT(distance(tune, series()), 1e-15);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_LT(distance(a.v[i], in.v[i]), 1e-14) << i;
      exps e(4, 0);
      e[static_cast<std::size_t>(i - 1)] = 1;
      EXPECT_LT(distance(rot.v[i], series({{e, 1.0}})), 1e-15) << i;
    }
    vok::precision_constants::use_quaternion = false;
  }
}

TEST_F(SpinRotation, SpinFieldAtARayGivesItsRotation) {
  begin(2, 2, std::nullopt);
  for (const double theta : {0.0, 0.8}) {
    c_spinor n;
    alloc_c_spinor(n);
    set(n.v[2], {{{0, 0, 0, 0}, theta}, {{1, 0, 0, 0}, 2.0}});
    c_ray ray;
    ray.x[1] = 0.1;  // the ray's reference is 0: the field adds 0.2
    c_spinmatrix m;
    alloc_c_spinmatrix(m);
    produce_orthogonal(n, ray, m);
    const double a = theta + 0.2;
    const double want[3][3] = {{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(std::abs(coef(m.s[i][j], {0, 0, 0, 0}) - want[i - 1][j - 1]), 0.0, 1e-14);
    kill_c_spinmatrix(m);
    kill_c_spinor(n);
  }
}

TEST_F(SpinRotation, RayTriadMadeOrthonormalRightHanded) {
  begin(2, 2, std::nullopt);
  struct row {
    std::array<C, 4> s1, s2, s3;
    std::array<C, 4> w1, w2, w3;
  };
  const double c = std::cos(0.3), s = std::sin(0.3);
  const row rows[] = {
      // orthonormal right-handed: unchanged
      {{0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}},
      // left-handed: the third turns
      {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, -1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
      // scaled and skewed
      {{0, 2, 0, 0}, {0, 3, 4, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
      // a zero first direction stays zero, without NaN
      {{0, 0, 0, 0}, {0, 0, 5, 0}, {0, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    c_ray ray;
    ray.s1 = r.s1;
    ray.s2 = r.s2;
    ray.s3 = r.s3;
    orthogonalise_ray(ray);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_LT(std::abs(ray.s1[i] - r.w1[i]), 1e-15) << i;
      EXPECT_LT(std::abs(ray.s2[i] - r.w2[i]), 1e-15) << i;
      EXPECT_LT(std::abs(ray.s3[i] - r.w3[i]), 1e-15) << i;
    }
  }
}

}  // namespace
