// Normal-mode decoupling, Twiss of 2x2 and one-turn matrices, single-mode
// propagation and the mode flip.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../support/message_capture.hpp"
#include "kesp/code/c_to_cbar.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "sim_utils/matrix/determinant.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;

mat2_t rot(double beta, double alpha, double mu) {
  const double c = std::cos(mu), s = std::sin(mu), g = (1 + alpha * alpha) / beta;
  return {{{c + alpha * s, beta * s}, {-g * s, c - alpha * s}}};
}

mat2_t mul(const mat2_t& a, const mat2_t& b) {
  mat2_t c{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j];
  return c;
}

mat4_t mul4(const mat4_t& a, const mat4_t& b) {
  mat4_t c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

mat4_t diag_blocks(const mat2_t& a, const mat2_t& b) {
  mat4_t t{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      t[i][j] = a[i][j];
      t[i + 2][j + 2] = b[i][j];
    }
  return t;
}

// V and V^-1 of the coupled form, from C and gamma.
void v_mats(const mat2_t& c, double g, mat4_t& v, mat4_t& v_inv) {
  const mat2_t cc = {{{c[1][1], -c[0][1]}, {-c[1][0], c[0][0]}}};
  v = v_inv = mat4_t{};
  for (int i = 0; i < 4; ++i) v[i][i] = v_inv[i][i] = g;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      v[i][j + 2] = c[i][j];
      v[i + 2][j] = -cc[i][j];
      v_inv[i][j + 2] = -c[i][j];
      v_inv[i + 2][j] = cc[i][j];
    }
}

sim_utils::mat6_t embed(const mat4_t& t) {
  sim_utils::mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = t[i][j];
  return m;
}

}  // namespace

// Thin FODO, lenses 1 m apart, f = 1 m, from the QF centre: cos mu = 1 - L^2/(2 f^2).
TEST(TwissFromMat2, ThinFodoCell) {
  const mat2_t drift = {{{1, 1}, {0, 1}}};
  auto lens = [](double k) { return mat2_t{{{1, 0}, {-k, 1}}}; };
  struct plane {
    double k_first;
    double beta;
  };
  for (const plane p : {plane{1, 3.464102}, plane{-1, 1.154701}}) {
    const mat2_t m = mul(lens(p.k_first / 2), mul(drift, mul(lens(-p.k_first), mul(drift, lens(p.k_first / 2)))));
    twiss_struct tw;
    int status = 0;
    twiss_from_mat2(m, tw, status, true);
    EXPECT_EQ(status, ok);
    EXPECT_NEAR(tw.phi, pi / 3, 1e-14);
    EXPECT_NEAR(tw.beta, p.beta, 1e-6);
    EXPECT_NEAR(tw.alpha, 0, 1e-14);
    EXPECT_NEAR(tw.gamma, 1 / p.beta, 1e-6);
  }
}

// A phase advance above pi stays above pi (radians in [0, 2 pi), never folded).
TEST(TwissFromMat2, RoundTripKeepsPhaseAbovePi) {
  const double mu = 2 * pi * 0.944458;
  twiss_struct tw;
  int status = 0;
  twiss_from_mat2(rot(7.53, 0.3, mu), tw, status, false);
  EXPECT_EQ(status, ok);
  EXPECT_NEAR(tw.phi, mu, 1e-12);
  EXPECT_NEAR(tw.beta, 7.53, 1e-11);
  EXPECT_NEAR(tw.alpha, 0.3, 1e-12);
}

TEST(TwissFromMat2, DeterminantTwoIsScaledByItself) {
  twiss_struct tw;
  int status = 0;
  twiss_from_mat2(mat2_t{{{1, 1}, {-1, 1}}}, tw, status, false);
  EXPECT_EQ(status, ok);
  EXPECT_NEAR(tw.phi, pi / 3, 1e-14);
  EXPECT_NEAR(tw.beta, 1, 1e-14);
}

class TwissFromMat2Fails : public test_support::MessageCapture {};

TEST_F(TwissFromMat2Fails, StatusWithoutNotANumber) {
  struct item {
    mat2_t m;
    int status;
    const char* text;
  };
  const item cases[] = {
      {{{{2, 1}, {1, 1}}}, unstable, "UNSTABLE MATRIX"},
      {{{{1, 1}, {1, 1}}}, non_symplectic, "NON-SYMPLECTIC MATRIX"},    // singular
      {{{{0.5, 1}, {1, -0.5}}}, non_symplectic, "NON-SYMPLECTIC MATRIX"},  // det < 0
  };
  for (const item& c : cases) {
    sim_utils::out_io_buffer_reset();
    twiss_struct tw;
    tw.beta = 4;
    int status = 0;
    twiss_from_mat2(c.m, tw, status, true);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(tw.beta, 4);
    EXPECT_FALSE(std::isnan(tw.alpha) || std::isnan(tw.phi));
    EXPECT_NE(captured().find(c.text), std::string::npos);
  }
}

// T = V diag(R_a, R_b) V^-1 with det C < 0.5 gives back gamma, C, both
// modes, and normalised blocks that are pure rotations.
TEST(MatSympDecouple, RecoversCoupledForm) {
  const mat2_t c = {{{0.3, 0.1}, {-0.2, 0.4}}};
  const double g = std::sqrt(1 - 0.14);
  mat4_t v, v_inv;
  v_mats(c, g, v, v_inv);
  const double mu_a = 1.1, mu_b = 2.3;
  const mat4_t t = mul4(v, mul4(diag_blocks(rot(5, 0.5, mu_a), rot(2, -0.3, mu_b)), v_inv));

  int status = 0;
  mat4_t u, vo, ubar, vbar, gm;
  twiss_struct ta, tb;
  double gamma = 0;
  mat_symp_decouple(t, status, u, vo, ubar, vbar, gm, ta, tb, gamma, true);
  ASSERT_EQ(status, ok);
  EXPECT_NEAR(gamma, g, 1e-13);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(vo[i][j + 2], c[i][j], 1e-13);
  EXPECT_NEAR(ta.beta, 5, 1e-12);
  EXPECT_NEAR(ta.alpha, 0.5, 1e-12);
  EXPECT_NEAR(ta.phi, mu_a, 1e-12);
  EXPECT_NEAR(tb.beta, 2, 1e-12);
  EXPECT_NEAR(tb.alpha, -0.3, 1e-12);
  EXPECT_NEAR(tb.phi, mu_b, 1e-12);
  EXPECT_NEAR(ubar[0][0], std::cos(mu_a), 1e-12);
  EXPECT_NEAR(ubar[0][1], std::sin(mu_a), 1e-12);
  EXPECT_NEAR(ubar[2][3], std::sin(mu_b), 1e-12);
  EXPECT_NEAR(ubar[0][2], 0, 1e-12);
}

TEST(MatSympDecouple, UncoupledWithUnequalTraces) {
  const mat4_t t = diag_blocks(rot(3, 0.2, 1.0), rot(1.5, 0, 2.0));
  int status = 0;
  mat4_t u, v, ubar, vbar, g;
  twiss_struct ta, tb;
  double gamma = 0;
  mat_symp_decouple(t, status, u, v, ubar, vbar, g, ta, tb, gamma, false);
  ASSERT_EQ(status, ok);
  EXPECT_EQ(gamma, 1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(v[i][j], i == j ? 1 : 0);
      EXPECT_NEAR(u[i][j], t[i][j], 1e-15);
    }
}

// A symmetric uncoupled FODO has equal block traces: zero discriminant.
TEST(MatSympDecouple, EqualTracesAreInTheStopBand) {
  const mat4_t t = diag_blocks(rot(3.464102, 0, pi / 3), rot(1.154701, 0, pi / 3));
  int status = 0;
  mat4_t u{}, v, ubar, vbar, g;
  twiss_struct ta, tb;
  double gamma = -1;
  mat_symp_decouple(t, status, u, v, ubar, vbar, g, ta, tb, gamma, false);
  EXPECT_EQ(status, in_stop_band);
  EXPECT_EQ(gamma, -1);
  EXPECT_EQ(u[0][0], 1);
  EXPECT_EQ(u[1][1], 1);
}

class TwissFromMat6 : public test_support::MessageCapture {};

// The stop-band growth rate must not read the b block of an earlier matrix.
TEST_F(TwissFromMat6, StopBandGrowthRateIgnoresEarlierMatrix) {
  ele_struct ele;
  bool stable = true;
  double growth = -1;
  int status = 0;
  // b block of trace 3: growth sqrt(3 - 2) = 1.
  twiss_from_mat6(embed(diag_blocks(rot(3, 0, 1.0), mat2_t{{{2, 1}, {1, 1}}})), {}, ele, stable, growth, status,
                  false);
  EXPECT_EQ(status, unstable_b);
  EXPECT_NEAR(growth, 1, 1e-14);
  EXPECT_FALSE(stable);

  twiss_from_mat6(embed(diag_blocks(rot(3, 0, 1.0), rot(2, 0, 1.0))), {}, ele, stable, growth, status, true);
  EXPECT_EQ(status, in_stop_band);
  EXPECT_EQ(growth, 0);
  EXPECT_FALSE(stable);
  EXPECT_NE(captured().find("BAD 1-TURN MATRIX: IN_STOP_BAND"), std::string::npos);
}

TEST_F(TwissFromMat6, BadMatricesLeaveEverythingAlone) {
  struct item {
    double entry;
    int status;
    const char* text;
  };
  // An entry of exactly 1e10 is not "unstable"; it is far from symplectic.
  for (const item& c : {item{1e10, non_symplectic, "NON_SYMPLECTIC WITH SYMPLECTIC ERROR OF:"},
                        item{1.0000001e10, unstable, "BAD 1-TURN MATRIX: UNSTABLE."},
                        item{10, non_symplectic, "NON_SYMPLECTIC WITH SYMPLECTIC ERROR OF:"}}) {
    sim_utils::out_io_buffer_reset();
    sim_utils::mat6_t m = embed(diag_blocks(rot(3, 0, 1.0), rot(2, 0, 2.0)));
    m[0][1] = c.entry;
    ele_struct ele;
    ele.a.beta = 9;
    bool stable = true;
    double growth = -1;
    int status = 0;
    twiss_from_mat6(m, {}, ele, stable, growth, status, true);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ele.a.beta, 9);
    EXPECT_TRUE(stable);
    EXPECT_EQ(growth, -1);
    EXPECT_NE(captured().find(c.text), std::string::npos);
  }
}

// Periodic dispersion of an uncoupled matrix with a dispersion column: the
// fixed point of eta -> T eta + d.
TEST(TwissFromMat6Dispersion, FixedPointOfTheOneTurnMap) {
  sim_utils::mat6_t m = embed(diag_blocks(rot(3, 0.4, 1.3), rot(2, 0, 2.0)));
  m[0][5] = 0.5;
  m[1][5] = 0.2;
  ele_struct ele;
  bool stable = false;
  double growth = -1;
  int status = 0;
  twiss_from_mat6(m, {}, ele, stable, growth, status, false);
  ASSERT_EQ(status, ok);
  EXPECT_TRUE(stable);
  EXPECT_EQ(growth, 0);
  const double e0 = ele.x.eta, e1 = ele.x.etap;
  EXPECT_NEAR(m[0][0] * e0 + m[0][1] * e1 + 0.5, e0, 1e-13);
  EXPECT_NEAR(m[1][0] * e0 + m[1][1] * e1 + 0.2, e1, 1e-13);
  EXPECT_EQ(ele.a.eta, e0);  // uncoupled: the a mode is x
  EXPECT_EQ(ele.z.etap, 1);

  // Made about an off-momentum orbit the slope is divided by 1 + pz.
  twiss_from_mat6(m, {0, 0, 0, 0, 0, 0.01}, ele, stable, growth, status, false);
  EXPECT_NEAR(ele.x.etap, e1 / 1.01, 1e-15);
  EXPECT_EQ(ele.x.eta, e0);
}

TEST(Twiss1Propagate, PhaseAdvanceRules) {
  struct item {
    mat2_t m;
    int key;
    double length;
    double beta, alpha, dphi;
  };
  const double c = std::cos(0.5), s = std::sin(0.5);
  const item cases[] = {
      {{{{1, 2}, {0, 1}}}, drift, 2, 5, -2, std::atan2(2.0, 1.0)},
      {{{{c, -s}, {s, c}}}, quadrupole, 1, 1, 0, 2 * pi - 0.5},  // negative advance, positive length
      {{{{c, -s}, {s, c}}}, patch, 1, 1, 0, -0.5},             // a patch keeps it
      {{{{1, -0.05}, {0, 1}}}, quadrupole, 0, 1.0025, 0.05, std::atan2(-0.05, 1.0)},  // small: kept
  };
  for (const item& it : cases) {
    twiss_struct t1;
    t1.beta = 1;
    t1.phi = 0.25;
    twiss_struct t2;
    bool err = true;
    twiss1_propagate(t1, it.m, it.key, it.length, t2, err);
    EXPECT_FALSE(err);
    EXPECT_NEAR(t2.beta, it.beta, 1e-14);
    EXPECT_NEAR(t2.alpha, it.alpha, 1e-14);
    EXPECT_NEAR(t2.gamma, (1 + it.alpha * it.alpha) / it.beta, 1e-14);
    EXPECT_NEAR(t2.phi, 0.25 + it.dphi, 1e-14);
  }
  twiss_struct t1, t2;
  t1.beta = 1;
  bool err = false;
  twiss1_propagate(t1, mat2_t{{{1, 1}, {1, 1}}}, drift, 1, t2, err);
  EXPECT_TRUE(err);
}

class DoModeFlip : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    ele.a = {.beta = 4, .alpha = 0.5, .gamma = 1.25 / 4, .phi = 0.3};
    ele.b = {.beta = 2, .alpha = -0.2, .gamma = 1.04 / 2, .phi = 0.7};
    ele.c_mat = {{{0.6, 0.5}, {-0.56, 0.6}}};  // det 0.64
    ele.gamma_c = 0.6;
  }
  ele_struct ele;
};

TEST_F(DoModeFlip, FlipScalesCouplingAndTwiceIsIdentity) {
  bool err = true;
  do_mode_flip(ele, &err);
  ASSERT_FALSE(err);
  EXPECT_TRUE(ele.mode_flip);
  EXPECT_NEAR(ele.gamma_c, 0.8, 1e-15);
  EXPECT_NEAR(ele.c_mat[0][1], -0.75 * 0.5, 1e-15);
  EXPECT_NEAR(ele.c_mat[1][0], -0.75 * -0.56, 1e-15);
  do_mode_flip(ele, &err);
  ASSERT_FALSE(err);
  EXPECT_FALSE(ele.mode_flip);
  EXPECT_NEAR(ele.gamma_c, 0.6, 1e-15);
  EXPECT_NEAR(ele.c_mat[0][0], 0.6, 1e-15);
  EXPECT_NEAR(ele.c_mat[1][0], -0.56, 1e-15);
  EXPECT_NEAR(ele.a.beta, 4, 1e-13);
  EXPECT_NEAR(ele.a.alpha, 0.5, 1e-13);
  EXPECT_NEAR(ele.a.phi, 0.3, 1e-13);
  EXPECT_NEAR(ele.b.beta, 2, 1e-13);
  EXPECT_NEAR(ele.b.alpha, -0.2, 1e-13);
  EXPECT_NEAR(ele.b.phi, 0.7, 1e-13);
}

TEST_F(DoModeFlip, UncoupledElementCannotFlip) {
  ele.gamma_c = 1;
  ele.c_mat = {};
  bool err = false;
  do_mode_flip(ele, &err);
  EXPECT_TRUE(err);
  EXPECT_FALSE(ele.mode_flip);
  EXPECT_EQ(ele.a.beta, 4);
  EXPECT_NE(captured().find("CANNOT MODE FLIP ELEMENT"), std::string::npos);
}

TEST(MakeVMats, InverseOfEachOther) {
  ele_struct ele;
  ele.c_mat = {{{0.3, 0.1}, {-0.2, 0.4}}};
  ele.gamma_c = std::sqrt(1 - 0.14);
  mat4_t v, v_inv;
  make_v_mats(ele, &v, &v_inv);
  const mat4_t p = mul4(v, v_inv);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(p[i][j], i == j ? 1 : 0, 1e-15);
  EXPECT_NEAR(sim_utils::determinant(sim_utils::mview(std::as_const(v))), 1, 1e-15);
}

TEST(CToCbar, NormalisedCouplingAndModeFlip) {
  kesp::ele_struct ele;
  ele.a.beta = 4;
  ele.a.alpha = 1;
  ele.b.beta = 1;
  ele.b.alpha = -2;
  ele.c_mat = {{{1, 2}, {3, 4}}};
  // G_a = [[1/2, 0], [1/2, 2]], G_b^-1 = [[1, 0], [2, 1]]: G_a C = [[0.5, 1], [6.5, 9]].
  std::array<std::array<double, 2>, 2> cbar{};
  kesp::c_to_cbar(ele, cbar);
  EXPECT_DOUBLE_EQ(cbar[0][0], 2.5);
  EXPECT_DOUBLE_EQ(cbar[0][1], 1);
  EXPECT_DOUBLE_EQ(cbar[1][0], 24.5);
  EXPECT_DOUBLE_EQ(cbar[1][1], 9);
  // Flipped modes exchange the two normalisations: G_a = [[1, 0], [-2, 1]],
  // G_b^-1 = [[2, 0], [-1/2, 1/2]]: G_a C = [[1, 2], [1, 0]].
  ele.mode_flip = true;
  kesp::c_to_cbar(ele, cbar);
  EXPECT_DOUBLE_EQ(cbar[0][0], 1);
  EXPECT_DOUBLE_EQ(cbar[0][1], 1);
  EXPECT_DOUBLE_EQ(cbar[1][0], 2);
  EXPECT_DOUBLE_EQ(cbar[1][1], 0);
  // No Twiss yet: a zero matrix, not infinities.
  ele.b.beta = 0;
  kesp::c_to_cbar(ele, cbar);
  EXPECT_EQ(cbar, (std::array<std::array<double, 2>, 2>{}));
}
