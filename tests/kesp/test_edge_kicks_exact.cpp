// Exact face maps of the "Full" bend fringe, the exact bend edge kick and the
// coordinate conversion between the kesp and vok forms.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "../support/message_capture.hpp"
#include "test_edge_kicks_fixtures.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace {

using namespace kesp;
using edge_test::make_ele;
using edge_test::particle;
using vec6 = std::array<double, 6>;

class ExactFaces : public test_support::MessageCapture {
protected:
  lat_param_struct param = edge_test::muon_param();
};

const vec6 X_test = {0.01, 0.02, -0.015, 0.01, 0.003, 0.002};
constexpr double beta0 = 0.8;

// Central differences of a map of a plain 6-vector.
mat6_t cd_jacobian(const vec6& x0, const std::function<void(vec6&)>& map, double h = 1e-6) {
  mat6_t J{};
  for (int j = 0; j < 6; ++j) {
    vec6 a = x0, b = x0;
    a[j] += h;
    b[j] -= h;
    map(a);
    map(b);
    for (int i = 0; i < 6; ++i) J[i][j] = (a[i] - b[i]) / (2 * h);
  }
  return J;
}

// --- coordinate conversion ---

TEST_F(ExactFaces, ConversionSpecialValuesAndRoundTrip) {
  vec6 out;
  vec_kesp_to_vok({0.1, 0.2, 0.3, 0.4, 0.05, 0}, beta0, out);
  EXPECT_EQ(out[4], 0);
  EXPECT_NEAR(out[5], -0.05 / beta0, 1e-16);
  vec_vok_to_kesp({0.1, 0.2, 0.3, 0.4, 0, 0.05}, beta0, out);
  EXPECT_EQ(out[5], 0);
  EXPECT_NEAR(out[4], -beta0 * 0.05, 1e-16);

  // pt from the energy: E/(p0 c) = sqrt((1 + pz)^2 + 1/beta0^2 - 1).
  const vec6 v = {0.01, -0.02, 0.03, 0.004, 0.02, -0.03};
  vec6 x = v;
  vec_kesp_to_vok(x, beta0, x);  // in place
  const double e = std::sqrt(0.97 * 0.97 + 1 / (beta0 * beta0) - 1);
  EXPECT_NEAR(x[4], e - 1 / beta0, 1e-15);
  EXPECT_NEAR(x[5], -0.02 * e / 0.97, 1e-15);  // -z / beta
  int state = 0;
  vec_vok_to_kesp(x, beta0, x, nullptr, &state);
  EXPECT_EQ(state, alive);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], v[i], 1e-15) << i;
}

TEST_F(ExactFaces, ConversionJacobiansMatchCentralDifferences) {
  for (double b0 : {beta0, 1.0}) {
    SCOPED_TRACE(b0);
    const vec6 v = {0.01, -0.02, 0.03, 0.004, 0.02, -0.03};
    mat6_t J;
    vec6 out;
    vec_kesp_to_vok(v, b0, out, &J);
    tracking_test::expect_mat_near(J, cd_jacobian(v, [&](vec6& a) { vec_kesp_to_vok(a, b0, a); }), 1e-9);
    if (b0 == 1.0) {
      EXPECT_EQ(J[5][5], 0);
    }
    mat6_t K;
    vec6 back;
    vec_vok_to_kesp(out, b0, back, &K);
    tracking_test::expect_mat_near(K, cd_jacobian(out, [&](vec6& a) { vec_vok_to_kesp(a, b0, a); }), 1e-9);
    if (b0 == 1.0) {
      EXPECT_EQ(K[4][4], 0);
    }
    tracking_test::expect_mat_near(edge_test::mul(K, J), tracking_test::unit6(), 1e-14);
  }
}

TEST_F(ExactFaces, ConversionOfTooLittleEnergyLeavesTheVector) {
  // Total energy at the rest energy: 1 + pt^2 + 2 pt / beta0 = 0.
  const double pt = std::sqrt(1 / (beta0 * beta0) - 1) - 1 / beta0 - 0.01;
  vec6 out = {9, 9, 9, 9, 9, 9};
  mat6_t J{};
  int state = 0;
  vec_vok_to_kesp({0, 0, 0, 0, pt, 0.1}, beta0, out, &J, &state);
  EXPECT_EQ(state, lost_z_aperture);
  EXPECT_EQ(out, (vec6{9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(J, mat6_t{});
  vec_vok_to_kesp({0, 0, 0, 0, pt, 0.1}, beta0, out);
  EXPECT_EQ(out, (vec6{9, 9, 9, 9, 9, 9}));
}

TEST_F(ExactFaces, SigmaMatrixConversionIsSSigmaSTransposed) {
  mat6_t sig{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) sig[i][j] = 1.0 / (1 + i + j) + (i == j ? 1 : 0);
  const double a = 1.7;
  mat6_t S{};
  for (int i = 0; i < 4; ++i) S[i][i] = 1;
  S[4][5] = a;
  S[5][4] = 1 / a;
  mat6_t St{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) St[i][j] = S[j][i];
  mat6_t out;
  sigma_mat_vok_to_kesp(sig, a, out);
  tracking_test::expect_mat_near(out, edge_test::mul(edge_test::mul(S, sig), St), 1e-15);
}

// --- face maps ---

TEST_F(ExactFaces, ZeroFieldWedgeIsTheRotation) {
  for (double field : {0.0, -0.0}) {
    vec6 a = X_test, b = X_test;
    mat6_t Ja, Jb;
    bool ea = true, eb = true;
    vok_wedger(0.2, field, beta0, a, ea, &Ja, true);
    vok_rot_xz(0.2, b, beta0, eb, &Jb, true);
    EXPECT_FALSE(ea);
    EXPECT_FALSE(eb);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Ja, Jb);
  }
  vec6 z = X_test;
  bool err = true;
  vok_rot_xz(0, z, beta0, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(z, X_test);
}

TEST_F(ExactFaces, WedgesComposeByAngle) {
  for (double field : {0.0, 0.7, -1.3}) {
    SCOPED_TRACE(field);
    vec6 two = X_test, one = X_test;
    bool err = true;
    vok_wedger(0.12, field, beta0, two, err);
    ASSERT_FALSE(err);
    vok_wedger(-0.05, field, beta0, two, err);
    ASSERT_FALSE(err);
    vok_wedger(0.07, field, beta0, one, err);
    ASSERT_FALSE(err);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(two[i], one[i], 1e-15) << i;
  }
}

TEST_F(ExactFaces, FringeMapSpecialCases) {
  bool err = true;
  vec6 x = X_test;
  vok_fringe_dipoler(x, 0, beta0, 0.5, 0.03, entering_edge, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(x, X_test);
  vec6 y0 = X_test;
  y0[2] = 0;
  x = y0;
  vok_fringe_dipoler(x, 0.8, beta0, 0.5, 0.03, entering_edge, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(x, y0);

  // Leaving is entering with the opposite field.
  vec6 a = X_test, b = X_test;
  vok_fringe_dipoler(a, 0.8, beta0, 0.5, 0.03, leaving_edge, err);
  vok_fringe_dipoler(b, -0.8, beta0, 0.5, 0.03, entering_edge, err);
  EXPECT_EQ(a, b);

  // Without fringe integral: phi = atan(u1 / (1 + u2^2)), still a change.
  vec6 c = X_test;
  vok_fringe_dipoler(c, 0.8, beta0, 0, 0.03, entering_edge, err);
  EXPECT_NE(c[3], X_test[3]);
  EXPECT_EQ(c[1], X_test[1]);
  EXPECT_EQ(c[4], X_test[4]);

  // An unknown edge code is reported and acts as no field.
  vec6 d = X_test;
  vok_fringe_dipoler(d, 0.8, beta0, 0.5, 0.03, in_between, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(d, X_test);
  EXPECT_NE(captured().find("INVALID PARTICLE_AT"), std::string::npos);
}

TEST_F(ExactFaces, FaceMapJacobiansAreExactAndSymplectic) {
  struct Case {
    const char* name;
    std::function<void(vec6&, mat6_t*, bool)> map;
  };
  const Case cases[] = {
      {"rotation", [](vec6& x, mat6_t* J, bool mm) { bool e; vok_rot_xz(0.3, x, beta0, e, J, mm); }},
      {"wedge", [](vec6& x, mat6_t* J, bool mm) { bool e; vok_wedger(-0.25, 0.9, beta0, x, e, J, mm); }},
      {"fringe_in",
       [](vec6& x, mat6_t* J, bool mm) { bool e; vok_fringe_dipoler(x, 0.9, beta0, 0.5, 0.04, entering_edge, e, J, mm); }},
      {"fringe_out",
       [](vec6& x, mat6_t* J, bool mm) { bool e; vok_fringe_dipoler(x, 1.9, beta0, 0.4, 0.05, leaving_edge, e, J, mm); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vec6 x = X_test;
    mat6_t J;
    c.map(x, &J, true);
    vec6 plain = X_test;
    c.map(plain, nullptr, false);
    EXPECT_EQ(x, plain);
    EXPECT_NE(x, X_test);
    tracking_test::expect_mat_near(J, cd_jacobian(X_test, [&](vec6& a) { c.map(a, nullptr, false); }), 1e-9);
    edge_test::expect_symplectic(J, 1e-13);
  }
}

TEST_F(ExactFaces, MapsThatCannotCarryTheParticleLeaveIt) {
  // Moving along the rotated face: pz = 0 makes the crossing point infinite.
  vec6 x = {0.01, 1, 0.02, 0, 0, 0.01};
  const vec6 x0 = x;
  bool err = false;
  mat6_t J{};
  J[0][0] = 7;
  vok_rot_xz(0.1, x, 1.0, err, &J, true);
  EXPECT_TRUE(err);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(J[0][0], 7);
  EXPECT_EQ(J[1][1], 0);

  // Outgoing longitudinal momentum below the floor although the incoming one is not.
  // px' = sin(asin(px) + a) - b x sin(a) > 1.
  vec6 w = {-0.01, 0.9, 0, 0, 0, 0};
  const vec6 w0 = w;
  vok_wedger(0.5, 1.0, 1.0, w, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(w, w0);

  // Fringe discriminant negative.
  vec6 f = {0, 0.3, 5, 0.2, 0, 0};
  const vec6 f0 = f;
  vok_fringe_dipoler(f, 50, 1.0, 0.5, 0.5, entering_edge, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(f, f0);
}

// --- the exact bend edge kick ---

ele_struct full_bend() {
  ele_struct b = make_ele(sbend, 2);
  b.value[g] = 0.3;
  b.value[g_err] = 0.05;
  b.value[e1] = 0.1;
  b.value[e2] = 0.2;
  b.value[fint] = 0.5;
  b.value[fintx] = 0.4;
  b.value[hgap] = 0.03;
  b.value[hgapx] = 0.02;
  return b;
}

const std::array<double, 6> v_kesp = {0.01, 0.002, -0.02, 0.003, 0.001, 0.01};

TEST_F(ExactFaces, ExactBendEdgeJacobianAndTime) {
  const ele_struct b = full_bend();
  for (int at : {entering_edge, leaving_edge}) {
    SCOPED_TRACE(at);
    const coord_struct start = particle(v_kesp);
    coord_struct o = start;
    const mat6_t m0 = edge_test::random_like_mat();
    mat6_t m = m0;
    exact_bend_edge_kick(b, param, at, o, &m, true);
    ASSERT_EQ(o.state, alive);
    coord_struct plain = start;
    exact_bend_edge_kick(b, param, at, plain);
    EXPECT_EQ(plain.vec, o.vec);
    const mat6_t J = tracking_test::jacobian(start, [&](coord_struct& p) { exact_bend_edge_kick(b, param, at, p); });
    tracking_test::expect_mat_near(m, edge_test::mul(J, m0), 1e-9);
    mat6_t Ju = tracking_test::unit6();
    coord_struct u = start;
    exact_bend_edge_kick(b, param, at, u, &Ju, true);
    edge_test::expect_symplectic(Ju, 1e-13);

    // t follows the vok time coordinate.
    const double beta_ref = b.value[p0c] / b.value[e_tot];
    vec6 x0, x1;
    vec_kesp_to_vok(start.vec, beta_ref, x0);
    vec_kesp_to_vok(o.vec, beta_ref, x1);
    EXPECT_NEAR(o.t - start.t, (x1[5] - x0[5]) / sim_utils::c_light, 1e-24);
  }
}

TEST_F(ExactFaces, SwitchedOffBendFaceIsRotationAndBack) {
  ele_struct b = full_bend();
  b.is_on = false;
  coord_struct o = particle(v_kesp);
  o.t = 1e-6;
  exact_bend_edge_kick(b, param, entering_edge, o);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.vec[i], v_kesp[i], 1e-15) << i;
  EXPECT_NEAR(o.t, 1e-6, 1e-21);
}

TEST_F(ExactFaces, BackwardParticleMeetsExitFaceWithReversedField) {
  const ele_struct b = full_bend();
  coord_struct o = particle(v_kesp, -1);
  exact_bend_edge_kick(b, param, entering_edge, o);
  // The field is seen with the particle's direction: k0 = -(G + G_ERR).
  const double beta_ref = b.value[p0c] / b.value[e_tot];
  const double k0 = -(0.3 + 0.05);
  vec6 X;
  vec_kesp_to_vok(v_kesp, beta_ref, X);
  bool err;
  vok_wedger(0.2, 0, beta_ref, X, err);
  vok_fringe_dipoler(X, k0, beta_ref, 0.4, 0.02, entering_edge, err);
  vok_wedger(-0.2, k0, beta_ref, X, err);
  vec6 expect;
  vec_vok_to_kesp(X, beta_ref, expect);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.vec[i], expect[i], 1e-17) << i;

  // A reversed element gives the same for a forward particle.
  ele_struct r = full_bend();
  r.orientation = -1;
  coord_struct f = particle(v_kesp);
  exact_bend_edge_kick(r, param, entering_edge, f);
  EXPECT_EQ(f.vec, o.vec);
}

TEST_F(ExactFaces, FailingFaceLosesTheParticleUnchanged) {
  const ele_struct b = full_bend();
  coord_struct o = particle({0.01, 1.5, 0, 0, 0, 0});
  o.t = 2e-6;
  const coord_struct start = o;
  mat6_t m = tracking_test::unit6();
  exact_bend_edge_kick(b, param, entering_edge, o, &m, true);
  EXPECT_EQ(o.state, lost_z_aperture);
  EXPECT_EQ(o.vec, start.vec);
  EXPECT_EQ(o.t, start.t);

  // Neither edge: only the two conversions (stop_on_error off).
  coord_struct n = particle(v_kesp);
  exact_bend_edge_kick(b, param, in_between, n);
  EXPECT_EQ(n.t, 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(n.vec[i], v_kesp[i], 1e-17) << i;
}

}  // namespace
