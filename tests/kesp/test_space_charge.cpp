// Ultra-relativistic space charge: beam sizes and tilt from the optics, the
// kick strength against the line density of a round beam, the kick and its
// matrix against each other, and set-ups that would give infinite kicks.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/multiparticle/space_charge.hpp"
#include "lattice_fixtures.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

using namespace kesp;

namespace {

constexpr double p0c_ref = 5e9;
constexpr double n_part = 2e10;
constexpr double pi = 3.141592653589793;

class SpaceCharge : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_on_ = kesp_com.space_charge_on;
  }
  void TearDown() override {
    kesp_com.space_charge_on = saved_on_;
    MessageCapture::TearDown();
  }

  // Positron line of elements with the given lengths and equal optics:
  // beta 10 m in both modes, no dispersion, no coupling.
  void make_line(const std::vector<double>& lengths) {
    kesp_test::make_main_line(lat, static_cast<int>(lengths.size()));
    lat.param.particle = sim_utils::positron;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      auto& e = lat.ele[i + 1];
      e.name = std::array<const char*, 3>{"E1", "E2", "E3"}.at(i);
      e.value[l] = lengths[i];
      e.value[p0c] = p0c_ref;
      for (twiss_struct* t : {&e.a, &e.b}) {
        t->beta = 10;
        t->alpha = 0;
        t->gamma = 0.1;
      }
    }
  }

  static normal_modes_struct round_modes() {
    normal_modes_struct m;
    m.a.emittance = 1e-9;
    m.b.emittance = 1e-9;
    m.sig_e = 1e-3;
    m.sig_z = 2e-3;
    return m;
  }

  lat_struct lat;
  bool saved_on_ = false;
};

// A coordinate record at an offset from the origin.
coord_struct at(double x, double y, double z = 0) {
  coord_struct c;
  c.vec = {x, 0, y, 0, z, 0};
  c.state = alive;
  c.species = sim_utils::positron;
  return c;
}

mat6_t unit6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

mat6_t times(const mat6_t& a, const mat6_t& b) {
  mat6_t c{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// The line density form of the linear kick of a round beam of size sigma:
// r_c lambda L / (sigma^2 (beta gamma)^3), lambda = N / (sqrt(2 pi) sig_z),
// r_c = e^2/(4 pi eps0 m c^2).
double round_beam_k21(double sigma, double len, double sig_z) {
  const double r_c = 1.439964416e-9 / sim_utils::m_electron;
  const double lambda = n_part / (std::sqrt(2 * pi) * sig_z);
  const double bg = p0c_ref / sim_utils::m_electron;
  return r_c * lambda * len / (sigma * sigma * bg * bg * bg);
}

TEST_F(SpaceCharge, RoundBeamSizesAndKickLengths) {
  make_line({1, 2, 3});
  lat.ele[2].space_charge = std::make_unique<space_charge_struct>();
  lat.ele[2].space_charge->closed_orb.vec = {1, 1, 1, 1, 1, 1};
  lat.ele[2].space_charge->closed_orb.t = 7;  // not part of the reset
  const auto modes = round_modes();
  setup_ultra_rel_space_charge_calc(true, lat, n_part, modes);
  EXPECT_TRUE(kesp_com.space_charge_on);

  // Each kick stands for half of its element and half of the next; the
  // first takes all of element 1. Together: the line's 6 m.
  const std::array<double, 3> kick_len = {2, 2.5, 1.5};
  const double sigma = std::sqrt(1e-9 * 10);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const auto& sc = *lat.ele[static_cast<std::size_t>(i)].space_charge;
    EXPECT_EQ(sc.phi, 0);
    EXPECT_EQ(sc.cos_phi, 1);
    EXPECT_NEAR(sc.sig_x, sigma, 1e-15);
    EXPECT_NEAR(sc.sig_y, sigma, 1e-15);
    EXPECT_EQ(sc.sig_z, modes.sig_z);
    EXPECT_EQ(sc.closed_orb.vec, (std::array<double, 6>{}));
    const double k21 = 4 * pi * sc.kick_const / sc.sig_x;
    EXPECT_NEAR(k21 / round_beam_k21(sigma, kick_len[static_cast<std::size_t>(i - 1)], modes.sig_z), 1, 1e-12);
  }
  EXPECT_EQ(lat.ele[2].space_charge->closed_orb.t, 7);

  setup_ultra_rel_space_charge_calc(false, lat, n_part, modes);
  EXPECT_FALSE(kesp_com.space_charge_on);

  // A line of one element: half its length.
  make_line({4});
  setup_ultra_rel_space_charge_calc(true, lat, n_part, modes);
  const auto& sc = *lat.ele[1].space_charge;
  EXPECT_NEAR(4 * pi * sc.kick_const / sc.sig_x / round_beam_k21(sigma, 2, modes.sig_z), 1, 1e-12);
  EXPECT_TRUE(captured().empty()) << captured();
}

// Coupling, dispersion and alphas: the beam is built from its normal modes
// as (x, px, y, py) = V (a, a', b, b') plus dispersion times the energy
// deviation, V = [[g I, C], [-C+, g I]], C+ the symplectic conjugate. The
// sizes are the square roots of the eigenvalues of the x-y covariance and
// phi the angle of the larger one's eigenvector.
TEST_F(SpaceCharge, TiltedBeamFromCouplingAndDispersion) {
  make_line({1});
  auto& e = lat.ele[1];
  e.a = {.beta = 12, .alpha = 0.7, .gamma = (1 + 0.49) / 12};
  e.b = {.beta = 5, .alpha = -1.2, .gamma = (1 + 1.44) / 5};
  e.x.eta = 1.5;
  e.y.eta = 0.2;
  e.c_mat = {{{0.3, 0.8}, {-0.1, 0.4}}};
  const double c11 = 0.3, c12 = 0.8, c21 = -0.1, c22 = 0.4;
  e.gamma_c = std::sqrt(1 - (c11 * c22 - c12 * c21));
  normal_modes_struct modes;
  modes.a.emittance = 3e-9;
  modes.b.emittance = 1e-9;
  modes.sig_e = 1e-3;
  modes.sig_z = 1e-3;
  setup_ultra_rel_space_charge_calc(true, lat, n_part, modes);

  const double g = e.gamma_c;
  const double v[4][4] = {{g, 0, c11, c12}, {0, g, c21, c22}, {-c22, c12, g, 0}, {c21, -c11, 0, g}};
  double s_n[4][4] = {};
  const auto fill = [&](int k, const twiss_struct& t, double eps) {
    s_n[k][k] = eps * t.beta;
    s_n[k][k + 1] = s_n[k + 1][k] = -eps * t.alpha;
    s_n[k + 1][k + 1] = eps * t.gamma;
  };
  fill(0, e.a, modes.a.emittance);
  fill(2, e.b, modes.b.emittance);
  const auto cov = [&](int i, int j) {
    double sum = 0;
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) sum += v[i][p] * s_n[p][q] * v[j][q];
    return sum;
  };
  const double eta[4] = {e.x.eta, 0, e.y.eta, 0};
  const double xx = cov(0, 0) + eta[0] * eta[0] * 1e-6;
  const double yy = cov(2, 2) + eta[2] * eta[2] * 1e-6;
  const double xy = cov(0, 2) + eta[0] * eta[2] * 1e-6;
  ASSERT_GT(std::abs(xy), 1e-9);

  const double mid = (xx + yy) / 2, half = std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
  const auto& sc = *e.space_charge;
  EXPECT_NEAR(sc.sig_x * sc.sig_x / (mid + half), 1, 1e-12);
  EXPECT_NEAR(sc.sig_y * sc.sig_y / (mid - half), 1, 1e-12);
  // (cos phi, sin phi) is the eigenvector of the larger eigenvalue.
  EXPECT_NEAR((xx * sc.cos_phi + xy * sc.sin_phi) / (mid + half), sc.cos_phi, 1e-12);
  EXPECT_NEAR((xy * sc.cos_phi + yy * sc.sin_phi) / (mid + half), sc.sin_phi, 1e-12);
  EXPECT_EQ(sc.sin_phi, std::sin(sc.phi));
}

// On the beam centre nothing; a small horizontal offset of an untilted round
// beam gives +4 pi kick_const dx / sig_x, weighted by the Gaussian in z, and
// that is the matrix's K(2,1).
TEST_F(SpaceCharge, KickOfRoundBeamAndItsMatrixElement) {
  make_line({1, 1});
  std::vector<coord_struct> orbit(3);
  orbit[1].vec = {2e-4, 1e-5, -1e-4, 0, 0, 0};
  setup_ultra_rel_space_charge_calc(true, lat, n_part, round_modes(), &orbit);
  const auto& ele = lat.ele[1];
  const auto& sc = *ele.space_charge;
  EXPECT_EQ(sc.closed_orb, orbit[1]);
  lat_param_struct param;

  coord_struct centre = at(2e-4, -1e-4, 0.5e-3);
  track1_ultra_rel_space_charge(ele, param, centre);
  EXPECT_EQ(centre.vec[1], 0);
  EXPECT_EQ(centre.vec[3], 0);

  const double dx = 1e-9;
  const double expected = 4 * pi * sc.kick_const * dx / sc.sig_x;
  coord_struct off = at(2e-4 + dx, -1e-4);
  track1_ultra_rel_space_charge(ele, param, off);
  EXPECT_NEAR(off.vec[1] / expected, 1, 1e-6);
  EXPECT_GT(off.vec[1], 0);  // the beam pushes its particles out
  EXPECT_NEAR(off.vec[3], 0, 1e-12 * expected);

  coord_struct at_sig_z = at(2e-4 + dx, -1e-4, sc.sig_z);
  track1_ultra_rel_space_charge(ele, param, at_sig_z);
  EXPECT_NEAR(at_sig_z.vec[1] / (expected * std::exp(-0.5)), 1, 1e-6);

  ele_struct& e1 = lat.ele[1];
  e1.mat6 = unit6();
  make_mat6_ultra_rel_space_charge(e1, param);
  EXPECT_NEAR(e1.mat6[1][0] * dx / expected, 1, 1e-12);
  EXPECT_NEAR(e1.mat6[3][2] * dx / expected, 1, 1e-12);
}

// A tilted flat beam: the matrix is K M with K the derivatives of the kick
// (by central differences), and stays symplectic.
TEST_F(SpaceCharge, MatrixIsLinearPartOfTiltedKick) {
  make_line({1});
  auto& e = lat.ele[1];
  e.x.eta = 2;
  e.y.eta = 1;
  normal_modes_struct modes = round_modes();
  modes.a.emittance = 4e-9;
  modes.b.emittance = 0.5e-9;
  setup_ultra_rel_space_charge_calc(true, lat, n_part, modes);
  const auto& sc = *e.space_charge;
  ASSERT_GT(std::abs(sc.phi), 0.05);
  ASSERT_LT(sc.sig_y / sc.sig_x, 0.9);

  lat_param_struct param;
  const double h = 1e-9;
  mat6_t k = unit6();
  for (std::size_t j : {0, 2}) {
    coord_struct plus = at(0, 0), minus = at(0, 0);
    plus.vec[j] = h;
    minus.vec[j] = -h;
    track1_ultra_rel_space_charge(e, param, plus);
    track1_ultra_rel_space_charge(e, param, minus);
    for (std::size_t i : {1, 3}) k[i][j] = (plus.vec[i] - minus.vec[i]) / (2 * h);
  }
  ASSERT_GT(std::abs(k[1][2]), 1e-3 * std::abs(k[1][0]));

  mat6_t m = unit6();
  m[0][1] = 2;  // a 2 m drift before the kick
  m[2][3] = 2;
  m[4][5] = 0.01;
  e.mat6 = m;
  make_mat6_ultra_rel_space_charge(e, param);
  const mat6_t want = times(k, m);
  const double scale = std::abs(k[1][0]);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(e.mat6[i][j], want[i][j], 1e-6 * scale) << i << "," << j;

  // M^T J M = J
  mat6_t jm{};
  for (int p = 0; p < 6; p += 2) {
    jm[p][p + 1] = 1;
    jm[p + 1][p] = -1;
  }
  mat6_t mt{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) mt[i][j] = e.mat6[j][i];
  const mat6_t s = times(times(mt, jm), e.mat6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(s[i][j], jm[i][j], 1e-13) << i << "," << j;
}

// An element copy carries the data, and the equality sees every field.
TEST_F(SpaceCharge, DataIsCopiedAndCompared) {
  make_line({1});
  setup_ultra_rel_space_charge_calc(true, lat, n_part, round_modes());
  const auto& orig = *lat.ele[1].space_charge;
  ele_struct copy;
  ele_equal_ele(copy, lat.ele[1]);
  ASSERT_TRUE(copy.space_charge);
  EXPECT_NE(copy.space_charge.get(), &orig);
  EXPECT_TRUE(eq_space_charge(*copy.space_charge, orig));
  copy.space_charge->closed_orb.vec[3] = 1e-6;
  EXPECT_FALSE(eq_space_charge(*copy.space_charge, orig));
  ele_equal_ele(copy, lat.ele[1]);
  copy.space_charge->sig_z *= 2;
  EXPECT_FALSE(eq_space_charge(*copy.space_charge, orig));
}

TEST_F(SpaceCharge, ElementWithoutDataIsLeftAlone) {
  ele_struct ele;
  ele.mat6 = unit6();
  ele.mat6[0][1] = 3;
  const mat6_t before = ele.mat6;
  lat_param_struct param;
  coord_struct orb = at(1e-3, -2e-3);
  const coord_struct orb0 = orb;
  track1_ultra_rel_space_charge(ele, param, orb);
  make_mat6_ultra_rel_space_charge(ele, param);
  EXPECT_EQ(orb, orb0);
  EXPECT_EQ(ele.mat6, before);
}

// A zero beam size or bunch length would make the kick and the matrix
// infinite: the set-up reports it and leaves kick_const 0, and neither the
// kick nor the matrix then changes anything (no NaN).
TEST_F(SpaceCharge, ZeroSizeOrLengthGivesNoKick) {
  struct zero_case {
    const char* what;
    double emit_b;
    double sig_z;
  };
  for (const zero_case& c : {zero_case{"flat beam", 0, 2e-3}, zero_case{"zero bunch length", 1e-9, 0}}) {
    SCOPED_TRACE(c.what);
    sim_utils::out_io_buffer_reset();
    make_line({1, 1});
    normal_modes_struct modes = round_modes();
    modes.b.emittance = c.emit_b;
    modes.sig_z = c.sig_z;
    setup_ultra_rel_space_charge_calc(true, lat, n_part, modes);
    EXPECT_NE(captured().find("[ERROR"), std::string::npos) << captured();
    EXPECT_NE(captured().find("E1"), std::string::npos) << captured();
    auto& e = lat.ele[1];
    EXPECT_EQ(e.space_charge->kick_const, 0);

    lat_param_struct param;
    coord_struct orb = at(1e-4, 1e-4, 1e-3);
    const coord_struct orb0 = orb;
    track1_ultra_rel_space_charge(e, param, orb);
    EXPECT_EQ(orb, orb0);
    e.mat6 = unit6();
    make_mat6_ultra_rel_space_charge(e, param);
    EXPECT_EQ(e.mat6, unit6());
  }
}

// A beam whose x and y are fully correlated has a zero second size; the
// rounding of the moments must not make it NaN.
TEST_F(SpaceCharge, FullyCorrelatedBeamHasNoNaNSize) {
  make_line({1});
  auto& e = lat.ele[1];
  e.x.eta = 3;
  e.y.eta = 7;
  normal_modes_struct modes = round_modes();
  modes.a.emittance = 0;
  modes.b.emittance = 0;
  setup_ultra_rel_space_charge_calc(true, lat, n_part, modes);
  const auto& sc = *e.space_charge;
  EXPECT_FALSE(std::isnan(sc.sig_y));
  EXPECT_NEAR(sc.sig_y, 0, 1e-9);
  EXPECT_NEAR(sc.sig_x, std::sqrt(9e-6 + 49e-6), 1e-15);
  EXPECT_TRUE(std::isfinite(sc.kick_const));
}

TEST_F(SpaceCharge, ShortOrbitArrayIsAnError) {
  make_line({1, 1, 1});
  kesp_com.space_charge_on = false;
  std::vector<coord_struct> orbit(3);  // elements 0..2 of 0..3
  setup_ultra_rel_space_charge_calc(true, lat, n_part, round_modes(), &orbit);
  EXPECT_NE(captured().find("[ERROR"), std::string::npos) << captured();
  EXPECT_FALSE(lat.ele[1].space_charge);
  EXPECT_FALSE(kesp_com.space_charge_on);
}

}  // namespace
