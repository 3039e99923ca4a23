// Removal of the spin rotation about y and the phase filters.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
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

// Spin: a rotation about y by phi + 0.05 x1 after a constant one about x by
// beta. The y-rotation taken off the left leaves a rest with no y angle.
TEST_F(SpinRotation, YRotationFactoredOffTheLeft) {
  begin(3, 2, std::nullopt);
  vok::precision_constants::use_quaternion = false;
  const double phi = 0.7, beta = 0.3;
  c_damap& in = make();
  c_identityequalmap(in, 1);
  set(in.v[2], {{{0, 1, 0, 0}, 1.0}, {{1, 0, 0, 0}, -0.2}, {{2, 0, 0, 0}, 0.03}});
  c_taylor& ang = series({{{0, 0, 0, 0}, phi}, {{1, 0, 0, 0}, 0.05}});
  c_spinmatrix ry, rx;
  alloc_c_spinmatrix(ry);
  alloc_c_spinmatrix(rx);
  c_identityequalspin(ry, 1);
  c_identityequalspin(rx, 1);
  equal(ry.s[1][1], cos(ang));
  equal(ry.s[3][3], cos(ang));
  equal(ry.s[1][3], sin(ang));
  equal(ry.s[3][1], -sin(ang));
  dequaldacon(rx.s[2][2], std::cos(beta));
  dequaldacon(rx.s[3][3], std::cos(beta));
  dequaldacon(rx.s[2][3], -std::sin(beta));
  dequaldacon(rx.s[3][2], std::sin(beta));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      c_taylor& e = series();
      for (int k = 1; k <= 3; ++k) equal(e, e + ry.s[i][k] * rx.s[k][j]);
      equal(in.s.s[i][j], e);
    }
  kill_c_spinmatrix(ry);
  kill_c_spinmatrix(rx);
  c_damap& rest = make();
  c_damap& ely = make();
  c_spinor tune, n_rest;
  alloc_c_spinor(tune);
  alloc_c_spinor(n_rest);
  factor_ely_rest(in, rest, ely, tune, n_rest);
  c_damap& back = make();
  c_equalmap(back, c_concat(ely, rest));
  for (int i = 1; i <= 4; ++i) EXPECT_LT(distance(back.v[i], in.v[i]), 1e-13) << i;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_LT(distance(back.s.s[i][j], in.s.s[i][j]), 1e-12) << i << j;
  EXPECT_LT(distance(n_rest.v[2], series()), 1e-9);
  EXPECT_GT(std::abs(coef(n_rest.v[1], {0, 0, 0, 0})), 0.1);
  EXPECT_LT(distance(tune.v[1], series()), 1e-15);
  EXPECT_LT(distance(tune.v[3], series()), 1e-15);
  // ely turns about y only: its spin matrix keeps the y axis.
  EXPECT_LT(distance(ely.s.s[2][2], series({{{0, 0, 0, 0}, 1.0}})), 1e-12);
  kill_c_spinor(tune);
  kill_c_spinor(n_rest);
}

// Orbit in normal form: plane 1 turns by mu1 + c (x1^2 + x2^2), plane 2 by
// mu2. The linear factor is the rotation by (mu1, mu2), whose field
// exponentiates back to it and vanishes once the tunes are taken out.
TEST_F(SpinRotation, NormalisedMapSplitIntoLinearFieldAndRest) {
  begin(3, 2, std::nullopt);
  const double mu1 = 0.9, mu2 = -0.4, c = 0.2;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  c_taylor& a1 = series({{{0, 0, 0, 0}, mu1}, {{2, 0, 0, 0}, c}, {{0, 2, 0, 0}, c}});
  c_taylor& x1 = series({{{1, 0, 0, 0}, 1.0}});
  c_taylor& x2 = series({{{0, 1, 0, 0}, 1.0}});
  equal(m.v[1], x1 * cos(a1) + x2 * sin(a1));
  equal(m.v[2], x2 * cos(a1) - x1 * sin(a1));
  set(m.v[3], {{{0, 0, 1, 0}, std::cos(mu2)}, {{0, 0, 0, 1}, std::sin(mu2)}});
  set(m.v[4], {{{0, 0, 0, 1}, std::cos(mu2)}, {{0, 0, 1, 0}, -std::sin(mu2)}});
  c_damap& lin = make();
  c_identityequalmap(lin, 1);
  set(lin.v[1], {{{1, 0, 0, 0}, std::cos(mu1)}, {{0, 1, 0, 0}, std::sin(mu1)}});
  set(lin.v[2], {{{0, 1, 0, 0}, std::cos(mu1)}, {{1, 0, 0, 0}, -std::sin(mu1)}});
  equal(lin.v[3], m.v[3]);
  equal(lin.v[4], m.v[4]);

  const double two_pi = 6.283185307179586;
  for (const bool take_tunes : {false, true}) {
    // The phasor variable x1 + i x2 turns by exp(-i mu) under these blocks.
    const std::vector<double> tunes = take_tunes ? std::vector<double>{-mu1 / two_pi, -mu2 / two_pi}
                                                 : std::vector<double>{0.0, 0.0};
    c_damap& rest = make();
    c_damap& mlin = make();
    c_vector_field flin, frest;
    alloc_c_vector_field(flin);
    alloc_c_vector_field(frest);
    c_identityequalvec(flin, 0);
    extract_linear_from_normalised(m, rest, mlin, flin, frest, tunes);
    c_damap& f = make();
    c_damap& fi = make();
    c_equalmap(f, from_phasor(-1));
    c_equalmap(fi, from_phasor());
    c_damap& back = make();
    c_equalmap(back, c_concat(c_concat(fi, c_concat(rest, mlin)), f));
    for (int i = 1; i <= 4; ++i) EXPECT_LT(distance(back.v[i], m.v[i]), 1e-13) << i;
    c_damap& e = make();
    c_equalmap(e, c_expflo_map(frest));
    c_damap& r = make();
    c_equalmap(r, c_concat(c_concat(fi, rest), f));
    for (int i = 1; i <= 4; ++i) EXPECT_LT(distance(e.v[i], r.v[i]), 1e-12) << i;
    c_equalmap(e, c_expflo_map(flin));
    for (int i = 1; i <= 4; ++i) {
      if (take_tunes) {
        EXPECT_LT(distance(flin.v[i], series()), 1e-14) << i;
      } else {
        EXPECT_LT(distance(e.v[i], lin.v[i]), 1e-13) << i;
      }
    }
    kill_c_vector_field(flin);
    kill_c_vector_field(frest);
  }
}

}  // namespace
