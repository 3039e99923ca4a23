// Periodic Twiss parameters of rings built from analytic element matrices,
// their propagation along a branch, and Twiss with orbit between positions.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_between.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "lattice_fixtures_edit.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/determinant.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double magic_p0c = 3.0943497e9;

using mat2 = std::array<std::array<double, 2>, 2>;

mat2 thin(double k) { return {{{1, 0}, {-k, 1}}}; }
mat2 drift2(double len) { return {{{1, len}, {0, 1}}}; }

// Element matrix from its x and y blocks and dispersion column; the z row
// makes it symplectic.
void set_mat(ele_struct& e, const mat2& mx, const mat2& my, double d0 = 0, double d1 = 0) {
  mat6_t m = tracking_test::unit6();
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      m[i][j] = mx[i][j];
      m[i + 2][j + 2] = my[i][j];
    }
  m[0][5] = d0;
  m[1][5] = d1;
  for (int j = 0; j < 2; ++j) m[4][j] = -d1 * mx[0][j] + d0 * mx[1][j];
  e.mat6 = m;
  // Differences of linear tracking give back the matrix.
  e.mat6_calc_method = tracking;
  e.tracking_method = linear;
}

// A thin lens of strength k (focusing in x for k > 0), or a drift.
void set_lens(ele_struct& e, double k) { set_mat(e, thin(k), thin(-k)); }
void set_drift(ele_struct& e) { set_mat(e, drift2(e.value[l]), drift2(e.value[l])); }

class TwissTest : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    kesp_test::make_edit_line(lat, {{"D0", drift, 1}});
  }
  void TearDown() override {
    kesp_com = saved_kesp_com_;
    MessageCapture::TearDown();
  }
  // Thin FODO from the QF centre: half QF, 1 m, QD, 1 m, half QF.
  int add_fodo(double f_f, double f_d, int geometry) {
    const int ib = kesp_test::add_edit_branch(lat,
                                              {{"QF1", quadrupole, 0},
                                               {"D1", drift, 1},
                                               {"QD", quadrupole, 0},
                                               {"D2", drift, 1},
                                               {"QF2", quadrupole, 0}},
                                              geometry);
    branch_struct& b = lat.branch[ib];
    set_lens(b.ele[1], 0.5 / f_f);
    set_drift(b.ele[2]);
    set_lens(b.ele[3], -1 / f_d);
    set_drift(b.ele[4]);
    set_lens(b.ele[5], 0.5 / f_f);
    return ib;
  }
  void set_energies(branch_struct& b) {
    double e = 0;
    convert_pc_to(magic_p0c, sim_utils::antimuon, &e);
    b.param->particle = sim_utils::antimuon;
    for (int i = 0; i <= *b.n_ele_max; ++i) {
      ele_struct& el = b.ele[i];
      el.value[p0c] = el.value[p0c_start] = magic_p0c;
      el.value[e_tot] = el.value[e_tot_start] = e;
    }
  }

  lat_struct lat;

private:
  kesp_common_struct saved_kesp_com_;
};

}  // namespace

// f_F = 1, f_D = 1.25 m: cos mu_x = 0.4, cos mu_y = 0.8 (radian tunes).
TEST_F(TwissTest, UnequalFodoRingAtStartAndAround) {
  const int ib = add_fodo(1, 1.25, closed);
  branch_struct& b = lat.branch[ib];
  int status = 0;
  twiss_at_start(lat, &status, ib);
  ASSERT_EQ(status, ok);
  EXPECT_NEAR(lat.a.tune, 1.159279, 1e-6);
  EXPECT_NEAR(lat.b.tune, 0.643501, 1e-6);
  EXPECT_NEAR(std::cos(lat.a.tune), 0.4, 1e-14);
  EXPECT_NEAR(std::cos(lat.b.tune), 0.8, 1e-14);
  EXPECT_TRUE(lat.a.stable && lat.b.stable && b.param->stable);
  EXPECT_EQ(b.param->unstable_factor, 0);
  const ele_struct& e0 = b.ele[0];
  EXPECT_NEAR(e0.a.beta, 3.055050, 1e-6);
  EXPECT_NEAR(e0.b.beta, 2.000000, 1e-6);
  EXPECT_NEAR(e0.a.alpha, 0, 1e-14);
  EXPECT_EQ(e0.a.phi, 0);
  EXPECT_EQ(e0.gamma_c, 1);
  EXPECT_NEAR(b.param->t1_no_rf[0][0], 0.4, 1e-14);  // symmetric cell: M11 = cos mu
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(b.param->t1_no_rf)), 1e-13);

  bool err = true;
  twiss_propagate_all(lat, ib, &err);
  ASSERT_FALSE(err);
  // The QD centre is a symmetry point: alpha changes sign across the lens.
  EXPECT_NEAR(b.ele[3].a.alpha, -b.ele[2].a.alpha, 1e-13);
  EXPECT_NEAR(b.ele[3].b.alpha, -b.ele[2].b.alpha, 1e-13);
  EXPECT_NEAR(b.ele[3].a.beta, b.ele[2].a.beta, 1e-13);
  const ele_struct& end = b.ele[5];
  EXPECT_NEAR(end.a.beta, e0.a.beta, 1e-13);
  EXPECT_NEAR(end.b.beta, e0.b.beta, 1e-13);
  EXPECT_NEAR(end.a.phi, lat.a.tune, 1e-13);
  EXPECT_NEAR(end.b.phi, lat.b.tune, 1e-13);
  EXPECT_FALSE(end.mode_flip);
}

// No tracked elements: the unit one-turn matrix is in the stop band, and the
// tunes are the element's old phases.
TEST_F(TwissTest, EmptyRingIsInTheStopBand) {
  const int ib = kesp_test::add_edit_branch(lat, {}, closed);
  branch_struct& b = lat.branch[ib];
  b.ele[0].a.phi = 0.7;
  b.param->stable = true;
  int status = 0;
  twiss_at_start(lat, &status, ib);
  EXPECT_EQ(status, in_stop_band);
  EXPECT_EQ(lat.a.tune, 0.7);
  EXPECT_EQ(b.ele[0].a.phi, 0);
  EXPECT_FALSE(lat.a.stable || lat.b.stable || b.param->stable);
  EXPECT_EQ(b.param->t1_no_rf, tracking_test::unit6());
  EXPECT_NE(captured().find("BAD 1-TURN MATRIX: IN_STOP_BAND"), std::string::npos);
}

// f = 1 m both: mu = pi/3, beta 2 sqrt 3 / (2 / sqrt 3) at the QF / QD centres.
TEST_F(TwissTest, FodoCellPropagatesToQdCentre) {
  const int ib = add_fodo(1, 1, open_k);
  branch_struct& b = lat.branch[ib];
  const double b_max = 2 * std::sqrt(3.0), b_min = 2 / std::sqrt(3.0);
  b.ele[0].a.beta = b_max;
  b.ele[0].b.beta = b_min;
  bool err = true;
  twiss_propagate_all(lat, ib, &err);
  ASSERT_FALSE(err);
  const ele_struct& qd = b.ele[3];
  EXPECT_NEAR(qd.a.beta, b_min, 1e-13);
  EXPECT_NEAR(qd.b.beta, b_max, 1e-13);
  EXPECT_NEAR(qd.a.alpha, -b.ele[2].a.alpha, 1e-13);
  EXPECT_NEAR(qd.a.phi, pi / 6, 1e-13);
  EXPECT_NEAR(qd.b.phi, pi / 6, 1e-13);
  EXPECT_NEAR(qd.a.gamma, (1 + qd.a.alpha * qd.a.alpha) / b_min, 1e-13);
  EXPECT_NEAR(b.ele[5].a.beta, b_max, 1e-13);
  EXPECT_NEAR(b.ele[5].a.phi, pi / 3, 1e-13);
  EXPECT_NEAR(b.ele[5].b.phi, pi / 3, 1e-13);
}

TEST_F(TwissTest, SuperLordGetsTheTwissOfItsLastSlave) {
  kesp_test::make_edit_line(lat, {{"D1", drift, 1}, {"S1", drift, 0.5}, {"S2", drift, 1.5}});
  for (int i = 1; i <= 3; ++i) set_drift(lat.ele[i]);
  const int ix_lord = kesp_test::add_super_lord(lat, "Q", quadrupole, {2, 3});
  lat.ele[0].a.beta = lat.ele[0].b.beta = 2;
  bool err = true;
  twiss_propagate_all(lat, 0, &err);
  ASSERT_FALSE(err);
  EXPECT_NEAR(lat.ele[3].a.beta, 2 + 9 / 2.0, 1e-13);  // beta0 + s^2 / beta0 at s = 3
  EXPECT_EQ(lat.ele[ix_lord].a, lat.ele[3].a);
  EXPECT_EQ(lat.ele[ix_lord].b, lat.ele[3].b);
}

// Sector bends G = 1/R, K1 = -n G^2: beta R/sqrt(1-n) and R/sqrt(n),
// eta R/(1-n), tunes 2 pi sqrt(1-n) and 2 pi sqrt(n).
TEST_F(TwissTest, WeakFocusingRing) {
  const double r = 7.112, n_idx = 0.108, len = 2 * pi * r / 16;
  std::vector<kesp_test::ele_spec> bends;
  for (int i = 0; i < 16; ++i) bends.push_back({"B", sbend, len});
  const int ib = kesp_test::add_edit_branch(lat, bends, closed);
  branch_struct& b = lat.branch[ib];
  const double kx = (1 - n_idx) / (r * r), ky = n_idx / (r * r);
  const double sx = std::sqrt(kx), sy = std::sqrt(ky);
  for (int i = 1; i <= 16; ++i) {
    const mat2 mx = {{{std::cos(sx * len), std::sin(sx * len) / sx}, {-sx * std::sin(sx * len), std::cos(sx * len)}}};
    const mat2 my = {{{std::cos(sy * len), std::sin(sy * len) / sy}, {-sy * std::sin(sy * len), std::cos(sy * len)}}};
    set_mat(b.ele[i], mx, my, (1 - std::cos(sx * len)) / (r * kx), std::sin(sx * len) / (r * sx));
  }
  int status = 0;
  twiss_at_start(lat, &status, ib);
  ASSERT_EQ(status, ok);
  EXPECT_NEAR(lat.a.tune, 2 * pi * 0.944458, 1e-5);
  EXPECT_NEAR(lat.a.tune, 2 * pi * std::sqrt(1 - n_idx), 1e-12);
  EXPECT_NEAR(lat.b.tune, 2 * pi * std::sqrt(n_idx), 1e-12);

  bool err = true;
  twiss_propagate_all(lat, ib, &err);
  ASSERT_FALSE(err);
  for (int i : {0, 7, 16}) {
    const ele_struct& e = b.ele[i];
    EXPECT_NEAR(e.a.beta, 7.530249, 1e-6) << i;
    EXPECT_NEAR(e.b.beta, 21.641127, 1e-6) << i;
    EXPECT_NEAR(e.x.eta, 7.973094, 1e-6) << i;
    EXPECT_NEAR(e.a.eta, e.x.eta, 1e-12) << i;
    EXPECT_NEAR(e.x.etap, 0, 1e-12) << i;
    EXPECT_NEAR(e.a.alpha, 0, 1e-12) << i;
    EXPECT_NEAR(e.b.alpha, 0, 1e-12) << i;
  }
  EXPECT_NEAR(b.ele[16].a.phi, 2 * pi * std::sqrt(1 - n_idx), 1e-12);
  EXPECT_NEAR(b.ele[16].b.phi, 2 * pi * std::sqrt(n_idx), 1e-12);
}

// A skew lens couples the unequal FODO ring: the normal-mode tunes are
// eigen-tunes of the one-turn matrix and the propagated Twiss is periodic.
TEST_F(TwissTest, CoupledRingIsPeriodic) {
  const int ib = add_fodo(1, 1.25, closed);
  branch_struct& b = lat.branch[ib];
  mat6_t skew = tracking_test::unit6();
  skew[1][2] = skew[3][0] = -0.15;
  mat6_t d = b.ele[2].mat6, m{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) m[i][j] += d[i][k] * skew[k][j];
  b.ele[2].mat6 = m;
  ASSERT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-15);

  int status = 0;
  twiss_at_start(lat, &status, ib);
  ASSERT_EQ(status, ok);
  const ele_struct& e0 = b.ele[0];
  EXPECT_LT(e0.gamma_c, 1);
  mat4_t t{}, tc{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = b.param->t1_no_rf[i][j];
  {
    mat6_t conj = sim_utils::mat_symp_conj(b.param->t1_no_rf);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) tc[i][j] = t[i][j] + conj[i][j];
  }
  for (double tune : {lat.a.tune, lat.b.tune}) {
    mat4_t p = tc;
    for (int i = 0; i < 4; ++i) p[i][i] -= 2 * std::cos(tune);
    EXPECT_NEAR(sim_utils::determinant(sim_utils::mview(std::as_const(p))), 0, 1e-12) << tune;
  }

  bool err = true;
  twiss_propagate_all(lat, ib, &err);
  ASSERT_FALSE(err);
  const ele_struct& end = b.ele[5];
  EXPECT_EQ(end.mode_flip, e0.mode_flip);
  EXPECT_NEAR(end.a.beta, e0.a.beta, 1e-12);
  EXPECT_NEAR(end.b.beta, e0.b.beta, 1e-12);
  EXPECT_NEAR(end.a.alpha, e0.a.alpha, 1e-12);
  EXPECT_NEAR(end.gamma_c, e0.gamma_c, 1e-12);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(end.c_mat[i][j], e0.c_mat[i][j], 1e-12);
  EXPECT_NEAR(end.a.phi, lat.a.tune, 1e-12);
  EXPECT_NEAR(end.b.phi, lat.b.tune, 1e-12);
}

TEST_F(TwissTest, ClearsOutsideTheRange) {
  std::vector<kesp_test::ele_spec> drifts(20, {"D", drift, 1});
  const int ib = kesp_test::add_edit_branch(lat, drifts);
  branch_struct& b = lat.branch[ib];
  for (int i = 0; i <= 20; ++i) {
    if (i > 0) set_drift(b.ele[i]);
    b.ele[i].a.beta = b.ele[i].b.beta = 3;
    b.ele[i].x.eta = 0.5;
    b.ele[i].z.eta = 0.25;
  }
  bool err = true;
  twiss_propagate_all(lat, ib, &err, 5, 10);
  ASSERT_FALSE(err);
  for (int i = 0; i <= 20; ++i) {
    const bool in = i >= 5 && i <= 10;
    EXPECT_EQ(b.ele[i].a.beta != 0, in) << i;
    EXPECT_EQ(b.ele[i].x.eta != 0, in) << i;
    EXPECT_EQ(b.ele[i].z.eta, 0.25) << i;
  }
  EXPECT_NEAR(b.ele[10].a.beta, 3 + 25 / 3.0, 1e-13);
}

// A singular or orientation-reversing element stops the propagation with the
// flag set and no not-a-number values; a marker copies the Twiss.
TEST_F(TwissTest, BadElementMatricesSetTheFlag) {
  struct item {
    double m33;
    const char* what;
  };
  for (const item c : {item{0, "singular"}, item{-1, "negative determinant"}}) {
    const int ib = add_fodo(1, 1.25, open_k);
    branch_struct& b = lat.branch[ib];
    b.ele[0].a.beta = 3;
    b.ele[0].b.beta = 2;
    b.ele[2].mat6[3][3] = c.m33;
    bool err = false;
    twiss_propagate_all(lat, ib, &err);
    EXPECT_TRUE(err) << c.what;
    for (int i = 0; i <= 5; ++i) {
      const ele_struct& e = b.ele[i];
      EXPECT_FALSE(std::isnan(e.a.beta) || std::isnan(e.b.beta) || std::isnan(e.gamma_c) ||
                   std::isnan(e.c_mat[0][0]))
          << c.what << " " << i;
    }
  }
}

TEST_F(TwissTest, MarkerCopiesAndZeroBetaIsReported) {
  const int ib = add_fodo(1, 1.25, open_k);
  branch_struct& b = lat.branch[ib];
  b.ele[0].a = {.beta = 3, .alpha = 0.4, .gamma = 0, .phi = 0.1, .eta = 0, .etap = 0, .extra = {}};
  b.ele[0].b.beta = 2;
  b.ele[0].x.eta = 0.3;
  b.ele[1].key = marker;
  bool err = true;
  twiss_propagate1(b.ele[0], b.ele[1], &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(b.ele[1].a, b.ele[0].a);
  EXPECT_EQ(b.ele[1].x, b.ele[0].x);

  b.ele[2].name = "D1";
  b.ele[2].b.beta = 0;
  twiss_propagate1(b.ele[2], b.ele[3], &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("ZERO BETA DETECTED AT: D1"), std::string::npos);
  EXPECT_NE(captured().find("ELEMENT # 2"), std::string::npos);
}

TEST_F(TwissTest, PhotonBranchIsLeftAlone) {
  const int ib = add_fodo(1, 1.25, open_k);
  branch_struct& b = lat.branch[ib];
  b.param->particle = sim_utils::photon;
  b.ele[0].a.beta = 3;
  b.ele[0].b.beta = 2;
  b.ele[3].a.beta = 7;
  bool err = true;
  twiss_propagate_all(lat, ib, &err);
  EXPECT_TRUE(err);
  EXPECT_EQ(b.ele[3].a.beta, 7);
}

// A full turn from the start of the ring: the map of the whole way is the
// one-turn matrix, the orbit its image and the Twiss back at the start.
TEST_F(TwissTest, FullTurnFromSToSIsTheOneTurnMatrix) {
  const int ib = add_fodo(1, 1.25, closed);
  branch_struct& b = lat.branch[ib];
  set_energies(b);
  b.ele[2].mat6[0][5] = 0.2;  // a dispersion column, to see it carried
  b.ele[2].mat6[4][1] = -0.2;
  int status = 0;
  twiss_at_start(lat, &status, ib);
  ASSERT_EQ(status, ok);

  const std::array<double, 6> v0 = {1e-3, -2e-4, 5e-4, 1e-4, 0, 1e-3};
  coord_struct start = tracking_test::make_particle(sim_utils::antimuon, magic_p0c, v0);
  start.ix_ele = 0;
  start.location = downstream_end;
  coord_struct end;
  ele_struct ele_end;
  bool err = true;
  twiss_and_track_from_s_to_s(b, start, 0, end, &b.ele[0], &ele_end, &err);
  ASSERT_FALSE(err) << captured();
  const mat6_t& t1 = b.param->t1_no_rf;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(ele_end.mat6[i][j], t1[i][j], 1e-13) << i << j;
    EXPECT_NEAR(ele_end.mat6[i][5], t1[i][5], 1e-13) << i;
    double x = 0;
    for (int j = 0; j < 6; ++j) x += t1[i][j] * v0[j];
    EXPECT_NEAR(end.vec[i], x, 1e-15) << i;
  }
  // About the orbit the periodic Twiss were made for, they come back.
  start.vec = {};
  twiss_and_track_from_s_to_s(b, start, 0, end, &b.ele[0], &ele_end, &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(ele_end.a.beta, b.ele[0].a.beta, 1e-12);
  EXPECT_NEAR(ele_end.b.beta, b.ele[0].b.beta, 1e-12);
  EXPECT_NEAR(ele_end.a.phi, lat.a.tune, 1e-12);
  EXPECT_NEAR(ele_end.x.eta, b.ele[0].x.eta, 1e-12);
}

// Half a drift at a time: the orbit moves by px L/2 and beta as a drift.
TEST_F(TwissTest, IntraElementHalfDrift) {
  const int ib = add_fodo(1, 1.25, open_k);
  branch_struct& b = lat.branch[ib];
  set_energies(b);
  b.ele[1].a.beta = b.ele[1].b.beta = 2;
  ele_struct& d1 = b.ele[2];
  d1.tracking_method = d1.mat6_calc_method = kesp_standard;
  coord_struct start = tracking_test::make_particle(sim_utils::antimuon, magic_p0c, {1e-3, 2e-3, 0, 0, 0, 0});
  start.s = d1.s_start;
  coord_struct end;
  ele_struct ele_end;
  bool err = true;
  twiss_and_track_intra_ele(d1, *b.param, 0, 0.5, true, true, &start, &end, &b.ele[1], &ele_end, &err);
  ASSERT_FALSE(err) << captured();
  // Exact drift: x' = px / ps with ps = sqrt(1 - px^2 - py^2), so that
  // dx/dpx = L / ps^3 and dy/dpy = L / ps at py = 0.
  const double ps = std::sqrt(1 - 4e-6), m12 = 0.5 / (ps * ps * ps), m34 = 0.5 / ps;
  EXPECT_NEAR(end.vec[0], 1e-3 + 0.5 * 2e-3 / ps, 1e-15);
  EXPECT_EQ(end.location, inside);
  EXPECT_EQ(end.ix_ele, 2);
  EXPECT_NEAR(ele_end.a.beta, 2 + m12 * m12 / 2, 1e-12);
  EXPECT_NEAR(ele_end.a.alpha, -m12 / 2, 1e-12);
  EXPECT_NEAR(ele_end.b.beta, 2 + m34 * m34 / 2, 1e-12);
}

TEST_F(TwissTest, MissingStartsAndBackwardOpenRangeSetTheFlag) {
  const int ib = add_fodo(1, 1.25, open_k);
  branch_struct& b = lat.branch[ib];
  set_energies(b);
  coord_struct start = tracking_test::make_particle(sim_utils::antimuon, magic_p0c);
  coord_struct end;
  ele_struct ele_end;
  bool err = false;
  twiss_and_track_intra_ele(b.ele[2], *b.param, 0, 0.5, true, true, nullptr, &end, nullptr, nullptr, &err);
  EXPECT_TRUE(err);
  err = false;
  twiss_and_track_intra_ele(b.ele[2], *b.param, 0, 0.5, true, true, &start, nullptr, nullptr, &ele_end, &err);
  EXPECT_TRUE(err);

  start.s = 1.5;
  start.ix_ele = 2;
  start.location = inside;
  err = false;
  twiss_and_track_from_s_to_s(b, start, 0.5, end, nullptr, nullptr, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("S_END < S_START WITH AN OPEN LATTICE."), std::string::npos);
}

// A super lord hands each slave its part of the interval: 0.25 to 1.75 m of
// a lord over slaves of 0.5 and 1.5 m is 1.5 m of drift in two slices.
TEST_F(TwissTest, SuperLordWalksItsSlaves) {
  kesp_test::make_edit_line(lat, {{"D1", drift, 1}, {"S1", drift, 0.5}, {"S2", drift, 1.5}, {"D2", drift, 1}});
  const int ix_lord = kesp_test::add_super_lord(lat, "Q", drift, {2, 3});
  set_energies(lat.branch[0]);
  ele_struct start_ele;
  start_ele.a.beta = start_ele.b.beta = 2;
  coord_struct start = tracking_test::make_particle(sim_utils::antimuon, magic_p0c, {1e-3, 2e-3, 0, 0, 0, 0});
  start.s = 1.25;
  start.location = inside;
  coord_struct end;
  ele_struct ele_end;
  bool err = true;
  twiss_and_track_intra_ele(lat.ele[ix_lord], lat.param, 0.25, 1.75, true, true, &start, &end, &start_ele, &ele_end,
                            &err);
  ASSERT_FALSE(err) << captured();
  const double ps = std::sqrt(1 - 4e-6), m12 = 1.5 / (ps * ps * ps), m34 = 1.5 / ps;
  EXPECT_NEAR(end.vec[0], 1e-3 + 1.5 * 2e-3 / ps, 1e-15);
  EXPECT_EQ(end.location, inside);
  EXPECT_EQ(end.ix_ele, 3);
  EXPECT_NEAR(ele_end.a.beta, 2 + m12 * m12 / 2, 1e-12);
  EXPECT_NEAR(ele_end.b.beta, 2 + m34 * m34 / 2, 1e-12);
  EXPECT_NEAR(ele_end.b.alpha, -m34 / 2, 1e-12);
}
