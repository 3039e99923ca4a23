// Transfer matrices of branch stretches from stored element maps, matrices
// from Twiss parameters and the Match element's map.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/match_ele_to_mat6.hpp"
#include "kesp/code/transfer_mat_from_twiss.hpp"
#include "kesp/code/transfer_matrix_calc.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;

namespace {

using mat2 = std::array<std::array<double, 2>, 2>;
using vec6 = std::array<double, 6>;

mat6_t unit6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

void put2(mat6_t& m, int r0, int c0, const mat2& b) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) m[r0 + i][c0 + j] = b[i][j];
}

mat2 block(const mat6_t& m, int r0, int c0) { return {{{m[r0][c0], m[r0][c0 + 1]}, {m[r0 + 1][c0], m[r0 + 1][c0 + 1]}}}; }

void expect_block(const mat6_t& m, int r0, int c0, const mat2& want, double tol) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(m[r0 + i][c0 + j], want[i][j], tol) << "(" << r0 + i << "," << c0 + j << ")";
}

void expect_mat(const mat6_t& m, const mat6_t& want, double tol) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(m[i][j], want[i][j], tol) << "(" << i << "," << j << ")";
}

// Thin lens of focal length f in x (-f in y), drift of length len.
mat6_t thin_lens(double f) {
  mat6_t m = unit6();
  m[1][0] = -1 / f;
  m[3][2] = 1 / f;
  return m;
}
mat6_t drift_mat(double len) {
  mat6_t m = unit6();
  m[0][1] = len;
  m[2][3] = len;
  return m;
}

// Ring cell QF (f = 1 m), 1 m drift, QD (f = -1.25 m), 1 m drift: its x and y
// blocks multiplied out by hand below.
void fill_cell(branch_struct& branch) {
  branch.ele[1].mat6 = thin_lens(1);
  branch.ele[2].mat6 = drift_mat(1);
  branch.ele[3].mat6 = thin_lens(-1.25);
  branch.ele[4].mat6 = drift_mat(1);
}

class BranchMatrices : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    kesp_nav_test::make_line(lat, 4);
    kesp_nav_test::add_branch(lat, {1, 1, 1, 1}, "RING");
    fill_cell(lat.branch[0]);
    fill_cell(lat.branch[1]);
    lat.param.geometry = open_k;
    lat.branch[1].param->geometry = closed;
  }
  lat_struct lat;
};

}  // namespace

// ------------------------------------------------------ transfer_matrix_calc

TEST_F(BranchMatrices, FullTurnOfTheRingFromItsStart) {
  mat6_t m;
  transfer_matrix_calc(lat, m, nullptr, std::nullopt, std::nullopt, 1);
  mat6_t want = unit6();
  put2(want, 0, 0, {{{-1, 2.8}, {-1, 1.8}}});
  put2(want, 2, 2, {{{1.4, 1.2}, {-0.6, 0.2}}});
  expect_mat(m, want, 1e-14);
  // cos mu = trace / 2: 0.4 and 0.8 for this cell.
  EXPECT_NEAR((m[0][0] + m[1][1]) / 2, 0.4, 1e-14);
  EXPECT_NEAR((m[2][2] + m[3][3]) / 2, 0.8, 1e-14);
}

TEST_F(BranchMatrices, RingTurnFromAnElementWrapsAroundItsEnd) {
  mat6_t turn_a, turn_b;
  transfer_matrix_calc(lat, turn_a, nullptr, 2, std::nullopt, 1);
  transfer_matrix_calc(lat, turn_b, nullptr, 2, 2, 1, true);
  mat6_t want = unit6();
  put2(want, 0, 0, {{{0.8, 1}, {-1, 0}}});
  put2(want, 2, 2, {{{-0.4, 3}, {-0.6, 2}}});
  expect_mat(turn_a, want, 1e-14);
  expect_mat(turn_a, turn_b, 0);
  // Going backwards across the start: exit of 3 to exit of 1 is elements 4, 1.
  mat6_t back;
  transfer_matrix_calc(lat, back, nullptr, 3, 1, 1);
  expect_block(back, 0, 0, {{{1, 1}, {-1, 0}}}, 1e-14);
}

TEST_F(BranchMatrices, EqualIndicesGiveTheUnitMap) {
  mat6_t m;
  vec6 v = {9, 9, 9, 9, 9, 9};
  transfer_matrix_calc(lat, m, &v, 3, 3, 1);
  expect_mat(m, unit6(), 0);
  EXPECT_EQ(v, vec6{});
  transfer_matrix_calc(lat, m, &v, 0, 0, 0);
  expect_mat(m, unit6(), 0);
}

TEST_F(BranchMatrices, ForwardStretchCarriesTheVector) {
  lat.ele[1].vec0 = {1e-3, 0, 0, 0, 0, 0};
  lat.ele[2].vec0 = {0, 2e-3, -1e-3, 0, 5e-4, 0};
  mat6_t m;
  vec6 v;
  transfer_matrix_calc(lat, m, &v, 0, 2);
  // Drift after lens: x block [[0, 1], [-1, 1]]; the lens's x offset drifts on.
  expect_block(m, 0, 0, {{{0, 1}, {-1, 1}}}, 1e-15);
  const vec6 want = {1e-3, 2e-3, -1e-3, 0, 5e-4, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], want[i], 1e-18) << i;
}

TEST_F(BranchMatrices, BackwardOnAnOpenLineIsTheInverseMap) {
  lat.ele[3].vec0 = {1e-3, -2e-3, 3e-4, 0, 1e-4, 0};
  lat.ele[4].vec0 = {0, 5e-4, 0, -1e-3, 0, 2e-4};
  mat6_t back, fwd;
  vec6 vb, vf;
  transfer_matrix_calc(lat, back, &vb, 4, 2);
  transfer_matrix_calc(lat, fwd, &vf, 2, 4);
  // Forward x block [[1.8, 1], [0.8, 1]], determinant 1.
  expect_block(back, 0, 0, {{{1, -1}, {-0.8, 1.8}}}, 1e-14);
  // back after fwd is the identity map, vector included.
  const vec6 x0 = {1e-3, 2e-4, -3e-4, 1e-4, 2e-3, -1e-3};
  vec6 x1, x2;
  for (int i = 0; i < 6; ++i) {
    x1[i] = vf[i];
    for (int k = 0; k < 6; ++k) x1[i] += fwd[i][k] * x0[k];
  }
  for (int i = 0; i < 6; ++i) {
    x2[i] = vb[i];
    for (int k = 0; k < 6; ++k) x2[i] += back[i][k] * x1[k];
  }
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x2[i], x0[i], 1e-16) << i;
  EXPECT_TRUE(lines().empty());
}

TEST_F(BranchMatrices, SingularBackwardProductGivesZeroMapAndMessage) {
  struct singular_case {
    const char* what;
    int ix_ele;
    mat2 x_block;
  };
  // A zero row in the product, and a singular product without one.
  for (const singular_case& c : {singular_case{"zero row", 4, {{{0, 0}, {1, 1}}}},
                                 singular_case{"equal rows", 3, {{{1, 1}, {1, 1}}}}}) {
    SCOPED_TRACE(c.what);
    sim_utils::out_io_buffer_reset();
    fill_cell(lat.branch[0]);
    put2(lat.ele[c.ix_ele].mat6, 0, 0, c.x_block);
    mat6_t m;
    vec6 v = {1, 1, 1, 1, 1, 1};
    transfer_matrix_calc(lat, m, &v, 4, 1);
    expect_mat(m, mat6_t{}, 0);
    EXPECT_EQ(v, vec6{});
    EXPECT_NE(captured().find("SINGULAR TRANSFER MATRIX"), std::string::npos) << captured();
    EXPECT_EQ(captured().find("SINGULAR MATRIX."), std::string::npos) << captured();
  }
}

TEST_F(BranchMatrices, IndexBeyondTheLastTrackedElementIsFatal) {
  mat6_t m;
  vec6 v = {1, 1, 1, 1, 1, 1};
  transfer_matrix_calc(lat, m, &v, 0, 5);
  expect_mat(m, mat6_t{}, 0);
  EXPECT_EQ(v, vec6{});
  EXPECT_NE(captured().find("ELEMENT INDEXES OUT OF BOUNDS: 0, 5"), std::string::npos) << captured();
  EXPECT_NE(captured().find("FATAL"), std::string::npos);
}

TEST_F(BranchMatrices, ClearingOneTurnMatricesTouchesOnlyTheLatticeRecord) {
  lat.param.t1_with_rf = unit6();
  lat.param.t1_no_rf = unit6();
  lat.branch[1].param->t1_no_rf = unit6();
  clear_lat_1turn_mats(lat);
  EXPECT_EQ(lat.param.t1_with_rf, mat6_t{});
  EXPECT_EQ(lat.param.t1_no_rf, mat6_t{});
  EXPECT_EQ(lat.branch[1].param->t1_no_rf, unit6());
}

// ------------------------------------------------- matrices from Twiss data

namespace {

struct twiss_end {
  double beta, alpha, phi;
};

twiss_struct twiss_of(const twiss_end& t) {
  twiss_struct w;
  w.beta = t.beta;
  w.alpha = t.alpha;
  w.phi = t.phi;
  return w;
}

// A 2x2 map takes the Twiss ellipse (beta, -alpha; -alpha, gamma) of its
// entrance into that of its exit, and advances the phase by
// atan2(m12, beta0 m11 - alpha0 m12).
void expect_maps_twiss(const mat2& m, const twiss_end& t0, const twiss_end& t1, double tol) {
  const double g0 = (1 + t0.alpha * t0.alpha) / t0.beta;
  const double b0[2][2] = {{t0.beta, -t0.alpha}, {-t0.alpha, g0}};
  double b1[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      double sum = 0;
      for (int k = 0; k < 2; ++k)
        for (int l2 = 0; l2 < 2; ++l2) sum += m[i][k] * b0[k][l2] * m[j][l2];
      b1[i][j] = sum;
    }
  EXPECT_NEAR(b1[0][0], t1.beta, tol * t1.beta);
  EXPECT_NEAR(-b1[0][1], t1.alpha, tol);
  const double dphi = std::atan2(m[0][1], t0.beta * m[0][0] - t0.alpha * m[0][1]);
  EXPECT_NEAR(std::remainder(dphi - (t1.phi - t0.phi), 2 * std::numbers::pi), 0, tol);
}

void set_twiss(ele_struct& e, const twiss_end& a, const twiss_end& b) {
  e.a = twiss_of(a);
  e.b = twiss_of(b);
}

}  // namespace

TEST(TransferMatFromTwiss, SymplecticAndCarriesTwissAndDispersion) {
  const twiss_end a0{12.5, 1.3, 0.2}, b0{4.0, -0.6, 1.0}, a1{3.1, -0.4, 2.3}, b1{9.0, 2.2, 1.4};
  ele_struct e0, e1;
  set_twiss(e0, a0, b0);
  set_twiss(e1, a1, b1);
  e0.x = {0.7, 0.05};
  e0.y = {-0.1, 0.02};
  e1.x = {1.9, -0.3};
  e1.y = {0.25, 0.01};
  e0.gamma_c = 0.7;  // no coupling: left alone
  mat6_t m;
  transfer_mat_from_twiss(e0, e1, vec6{}, vec6{}, m);
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
  expect_maps_twiss(block(m, 0, 0), a0, a1, 1e-13);
  expect_maps_twiss(block(m, 2, 2), b0, b1, 1e-13);
  expect_block(m, 0, 2, mat2{}, 0);
  expect_block(m, 2, 0, mat2{}, 0);
  // (eta, etap) of the entrance goes to that of the exit through the map.
  const double eta0[4] = {0.7, 0.05, -0.1, 0.02}, eta1[4] = {1.9, -0.3, 0.25, 0.01};
  for (int i = 0; i < 4; ++i) {
    double out = m[i][5];
    for (int j = 0; j < 4; ++j) out += m[i][j] * eta0[j];
    EXPECT_NEAR(out, eta1[i], 1e-13) << i;
  }
  EXPECT_EQ(m[4][4], 1);
  EXPECT_EQ(m[5][5], 1);
  EXPECT_EQ(e0.gamma_c, 0.7);
}

TEST(TransferMatFromTwiss, QuarterTurnAndModeFlips) {
  const double beta = 4;
  ele_struct e0, e1;
  set_twiss(e0, {beta, 0, 0}, {2 * beta, 0, 0});
  set_twiss(e1, {beta, 0, std::numbers::pi / 2}, {2 * beta, 0, 0});
  mat6_t m;
  transfer_mat_from_twiss(e0, e1, vec6{}, vec6{}, m);
  expect_block(m, 0, 0, {{{0, beta}, {-1 / beta, 0}}}, 1e-15);
  expect_block(m, 2, 2, {{{1, 0}, {0, 1}}}, 1e-15);

  // Entrance not flipped, exit flipped: the a map lands in the y rows.
  e1.mode_flip = true;
  transfer_mat_from_twiss(e0, e1, vec6{}, vec6{}, m);
  expect_block(m, 2, 0, {{{0, beta}, {-1 / beta, 0}}}, 1e-15);
  expect_block(m, 0, 2, {{{1, 0}, {0, 1}}}, 1e-15);
  expect_block(m, 0, 0, mat2{}, 0);
  expect_block(m, 2, 2, mat2{}, 0);
}

TEST(TransferMatFromTwiss, CoupledEndsGoThroughTheCouplingMatrices) {
  // V = [[g I, C], [-C+, g I]], C+ = [[c22, -c12], [-c21, c11]], g^2 + det C = 1.
  ele_struct e0, e1;
  set_twiss(e0, {10, 0.5, 0}, {3, -0.2, 0});
  set_twiss(e1, {6, -1, 0.9}, {5, 0.3, 0.4});
  e0.c_mat = {{{0.1, 0.02}, {-0.03, 0.05}}};
  e1.c_mat = {{{-0.04, 0.2}, {0.01, 0.08}}};
  e0.gamma_c = 5;  // recomputed from c_mat
  mat6_t m;
  transfer_mat_from_twiss(e0, e1, vec6{}, vec6{}, m);
  EXPECT_NEAR(e0.gamma_c, std::sqrt(1 - (0.1 * 0.05 + 0.02 * 0.03)), 1e-15);
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
  auto v_of = [](const ele_struct& e) {
    const auto& c = e.c_mat;
    const double g = e.gamma_c;
    return std::array<std::array<double, 4>, 4>{{{g, 0, c[0][0], c[0][1]},
                                                {0, g, c[1][0], c[1][1]},
                                                {-c[1][1], c[0][1], g, 0},
                                                {c[1][0], -c[0][0], 0, g}}};
  };
  // m V1 = V2 diag(T_a, T_b).
  const auto v1 = v_of(e0), v2 = v_of(e1);
  mat6_t u{};
  mat2 ta, tb;
  transfer_mat2_from_twiss(e0.a, e1.a, ta);
  transfer_mat2_from_twiss(e0.b, e1.b, tb);
  put2(u, 0, 0, ta);
  put2(u, 2, 2, tb);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double lhs = 0, rhs = 0;
      for (int k = 0; k < 4; ++k) {
        lhs += m[i][k] * v1[k][j];
        rhs += v2[i][k] * u[k][j];
      }
      EXPECT_NEAR(lhs, rhs, 1e-13) << i << "," << j;
    }
}

namespace {
class ZeroBeta : public test_support::MessageCapture {};
}  // namespace

TEST_F(ZeroBeta, GivesZeroMatrixAndAbortMessageWhenTheRunGoesOn) {
  ele_struct e0, e1;
  e0.name = "MATCH_IN";
  set_twiss(e0, {5, 0, 0}, {0, 0, 0});
  set_twiss(e1, {5, 0, 1}, {5, 0, 1});
  mat6_t m = unit6();
  transfer_mat_from_twiss(e0, e1, vec6{}, vec6{}, m);
  expect_mat(m, mat6_t{}, 0);
  EXPECT_NE(captured().find("ZERO BETA IN ELEMENT: MATCH_IN"), std::string::npos) << captured();
  EXPECT_NE(captured().find("ABORT"), std::string::npos);
}

// ------------------------------------------------------------ Match element

namespace {

// A Match element with entrance and exit lattice functions and orbits.
ele_struct match_ele() {
  ele_struct e;
  e.key = match;
  e.name = "M1";
  auto& v = e.value;
  v[beta_a0] = 12.5, v[alpha_a0] = 1.3, v[beta_b0] = 4, v[alpha_b0] = -0.6;
  v[beta_a1] = 3.1, v[alpha_a1] = -0.4, v[beta_b1] = 9, v[alpha_b1] = 2.2;
  v[dphi_a] = 2.1, v[dphi_b] = 0.4;
  v[eta_x0] = 0.7, v[etap_x0] = 0.05, v[eta_y0] = -0.1, v[etap_y0] = 0.02;
  v[eta_x1] = 1.9, v[etap_x1] = -0.3, v[eta_y1] = 0.25, v[etap_y1] = 0.01;
  v[p0c] = 3.094349568e9;
  return e;
}

void set_orbits(ele_struct& e, const vec6& o0, const vec6& o1) {
  const int in[6] = {x0, px0, y0_k, py0, z0, pz0}, out[6] = {x1, px1, y1_k, py1, z1, pz1};
  for (int i = 0; i < 6; ++i) {
    e.value[in[i]] = o0[i];
    e.value[out[i]] = o1[i];
  }
}

bool has_taylor(const ele_struct& e) { return e.taylor[0].term.allocated; }

}  // namespace

TEST(MatchElement, MatrixMeetsItsTwissDefinition) {
  ele_struct e = match_ele();
  const vec6 o0 = {1e-3, -2e-4, 5e-4, 1e-4, 2e-3, 0}, o1 = {-1e-3, 3e-4, 0, 2e-4, -1e-3, 0};
  set_orbits(e, o0, o1);
  coord_struct orb;
  bool err = true;
  match_ele_to_mat6(e, orb, e.mat6, e.vec0, err);
  EXPECT_FALSE(err);
  const mat6_t& m = e.mat6;
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
  expect_maps_twiss(block(m, 0, 0), {12.5, 1.3, 0}, {3.1, -0.4, 2.1}, 1e-13);
  expect_maps_twiss(block(m, 2, 2), {4, -0.6, 0}, {9, 2.2, 0.4}, 1e-13);
  // The map takes the entrance orbit to the exit orbit.
  for (int i = 0; i < 6; ++i) {
    double out = e.vec0[i];
    for (int j = 0; j < 6; ++j) out += m[i][j] * o0[j];
    EXPECT_NEAR(out, o1[i], 1e-15) << i;
  }
}

TEST(MatchElement, EqualEndsWithoutPhaseAdvanceAreTheUnitMap) {
  ele_struct e = match_ele();
  auto& v = e.value;
  v[beta_a1] = v[beta_a0], v[alpha_a1] = v[alpha_a0], v[beta_b1] = v[beta_b0], v[alpha_b1] = v[alpha_b0];
  v[dphi_a] = v[dphi_b] = 0;
  v[eta_x1] = v[eta_x0], v[etap_x1] = v[etap_x0], v[eta_y1] = v[eta_y0], v[etap_y1] = v[etap_y0];
  mat6_t m{};
  vec6 v0{};
  bool err = true;
  match_ele_to_mat6(e, coord_struct{}, m, v0, err);
  EXPECT_FALSE(err);
  expect_mat(m, unit6(), 1e-15);
  for (double c : v0) EXPECT_NEAR(c, 0, 1e-16);
}

TEST(MatchElement, PureOrbitMatchShiftsTheOrbit) {
  ele_struct e;
  e.key = match;
  set_orbits(e, {1e-3, 0, 0, 0, 0, 0}, {2e-3, 0, 0, 0, 0, 0});
  taylor_make_unit(e.taylor);
  mat6_t m{};
  vec6 v0{};
  bool err = true;
  match_ele_to_mat6(e, coord_struct{}, m, v0, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(m, unit6());
  EXPECT_EQ(v0, (vec6{1e-3, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(has_taylor(e));
}

TEST(MatchElement, NonPositiveBetasGiveAZeroMatrixAndTheErrorFlag) {
  struct bad_case {
    int slot;
    bool vec_zeroed;
  };
  // An exit beta zeroes the vector too; an entrance beta leaves it.
  for (const bad_case& c : {bad_case{beta_a1, true}, bad_case{beta_b1, true}, bad_case{beta_a0, false},
                            bad_case{beta_b0, false}}) {
    SCOPED_TRACE(c.slot);
    ele_struct e = match_ele();
    e.value[c.slot] = c.slot == beta_b0 ? -1 : 0;
    taylor_make_unit(e.taylor);
    mat6_t m = unit6();
    vec6 v0 = {1, 1, 1, 1, 1, 1};
    bool err = false;
    match_ele_to_mat6(e, coord_struct{}, m, v0, err);
    EXPECT_TRUE(err);
    EXPECT_EQ(m, mat6_t{});
    EXPECT_EQ(v0, c.vec_zeroed ? vec6{} : (vec6{1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(has_taylor(e));
  }
}

TEST(MatchElement, MatchEndTakesTheEntranceFromThePreviousElement) {
  ele_struct prev;
  prev.a.beta = 7, prev.a.alpha = -0.8, prev.b.beta = 2.5, prev.b.alpha = 0.3;
  prev.x = {1.1, 0.04};
  prev.y = {0.2, -0.01};
  ele_struct e = match_ele();
  e.value[match_end] = 1;
  mat6_t m{};
  vec6 v0{};
  bool err = true;
  match_ele_to_mat6(e, coord_struct{}, m, v0, err, &prev);
  EXPECT_FALSE(err);
  EXPECT_EQ(e.value[beta_a0], 7);
  EXPECT_EQ(e.value[alpha_a0], -0.8);
  EXPECT_EQ(e.value[beta_b0], 2.5);
  EXPECT_EQ(e.value[alpha_b0], 0.3);
  EXPECT_EQ(e.value[eta_x0], 1.1);
  EXPECT_EQ(e.value[etap_y0], -0.01);
  EXPECT_EQ(e.value[c11_mat0], 0);
  expect_maps_twiss(block(m, 0, 0), {7, -0.8, 0}, {3.1, -0.4, 2.1}, 1e-13);

  // Before any Twiss is known the element does nothing.
  ele_struct no_twiss;
  taylor_make_unit(e.taylor);
  match_ele_to_mat6(e, coord_struct{}, m, v0, err, &no_twiss);
  EXPECT_FALSE(err);
  EXPECT_EQ(m, unit6());
  EXPECT_EQ(v0, vec6{});
  EXPECT_FALSE(has_taylor(e));
}

TEST(MatchElement, MatchEndDefaultsToTheElementBeforeInTheBranch) {
  lat_struct lat;
  kesp_nav_test::make_line(lat, 2);
  lat.ele[1].a.beta = 6, lat.ele[1].b.beta = 3;
  ele_struct& e = lat.ele[2];
  ele_struct proto = match_ele();
  e.value = proto.value;
  e.key = match;
  e.value[match_end] = 1;
  mat6_t m{};
  vec6 v0{};
  bool err = true;
  match_ele_to_mat6(e, coord_struct{}, m, v0, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(e.value[beta_a0], 6);
  EXPECT_EQ(e.value[beta_b0], 3);
}

TEST(MatchElement, TaylorMapKeptOnlyWhileTheMatrixStands) {
  ele_struct e = match_ele();
  bool err = true;
  match_ele_to_mat6(e, coord_struct{}, e.mat6, e.vec0, err);
  taylor_make_unit(e.taylor);
  match_ele_to_mat6(e, coord_struct{}, e.mat6, e.vec0, err);
  EXPECT_TRUE(has_taylor(e));
  e.value[dphi_a] += 0.1;
  match_ele_to_mat6(e, coord_struct{}, e.mat6, e.vec0, err);
  EXPECT_FALSE(has_taylor(e));
}

TEST(MatchElement, TimeDelayCouplesPathLengthToMomentum) {
  // dz/dpz of a delay dt: z = -beta c dt with beta = pc / E, so
  // dz/dpz = -c dt m^2 P0C / E^3 at E = (1 + pz) P0C / beta.
  lat_struct lat;
  kesp_nav_test::make_line(lat, 1);
  lat.param.particle = sim_utils::antimuon;
  ele_struct& e = lat.ele[1];
  ele_struct proto = match_ele();
  e.value = proto.value;
  e.key = match;
  const double dt = 1e-9, pc = e.value[p0c], mass = sim_utils::mass_of(sim_utils::antimuon);
  e.value[delta_time] = dt;
  coord_struct orb;
  orb.vec[5] = 0;
  orb.beta = pc / std::hypot(pc, mass);
  mat6_t m{}, m_plain{};
  vec6 v0{};
  bool err = true;
  match_ele_to_mat6(e, orb, m, v0, err);
  match_ele_to_mat6(e, orb, m_plain, v0, err, nullptr, false);
  const double e_tot = std::hypot(pc, mass);
  EXPECT_NEAR(m[4][5] - m_plain[4][5], -299792458.0 * dt * mass * mass * pc / (e_tot * e_tot * e_tot), 1e-12);
  for (int i = 0; i < 6; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(m[i][5], m_plain[i][5]) << i;
  }
}
