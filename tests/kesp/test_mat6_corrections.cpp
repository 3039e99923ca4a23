// Lab-frame corrections of element matrices (tilt, pitch, offsets), thin
// multipole kick matrices and the path curvature from the local field.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/g_bending_strength_from_em_field.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/mat6_corrections.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;

namespace {

using vec6 = std::array<double, 6>;
using mat4 = std::array<std::array<double, 4>, 4>;

mat6_t unit6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// A symplectic matrix with every block filled: a thick quadrupole-like x
// block, a drift-like y block, dispersion and a coupling rotation.
mat6_t general_symplectic() {
  mat6_t m = unit6();
  const double c = std::cos(0.7), s = std::sin(0.7);
  m[0][0] = c, m[0][1] = s / 2, m[1][0] = -2 * s, m[1][1] = c;
  m[2][3] = 3;
  m[0][5] = 0.4, m[1][5] = 0.1;
  // Path-length row that keeps it symplectic.
  for (int j = 0; j < 4; ++j) m[4][j] = m[1][j] * m[0][5] - m[0][j] * m[1][5];
  tilt_mat6(m, 0.3);
  return m;
}

void expect_mat(const mat6_t& m, const mat6_t& want, double tol) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(m[i][j], want[i][j], tol) << "(" << i << "," << j << ")";
}

}  // namespace

// ------------------------------------------------------------- tilt, pitch

TEST(TiltMat6, TiltThenUntiltIsTheIdentity) {
  mat6_t m = general_symplectic();
  const mat6_t start = m;
  tilt_mat6(m, 0.83);
  EXPECT_GT(std::abs(m[2][0] - start[2][0]), 1e-3);
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-14);
  tilt_mat6(m, -0.83);
  expect_mat(m, start, 1e-15);
}

TEST(TiltMat6, QuarterTurnMovesFocusingToTheOtherPlane) {
  mat6_t m = unit6();
  m[1][0] = -2.5;  // focusing in x only
  tilt_mat6(m, std::numbers::pi / 2);
  mat6_t want = unit6();
  want[3][2] = -2.5;
  expect_mat(m, want, 1e-15);
}

TEST(TiltMat6, ZeroTiltAndPitchLeaveTheMatrixUntouched) {
  mat6_t m = general_symplectic();
  m[5][0] = std::nextafter(1.0, 2.0);  // would not survive a multiply by cos(0)
  const mat6_t start = m;
  tilt_mat6(m, 0);
  mat6_add_pitch(0, 0, 1, m);
  EXPECT_EQ(m, start);
}

TEST(Mat6AddPitch, DriftGetsTheFirstOrderPitchTerms) {
  // Map: px -= a pz, z += a x at the entrance; px += a pz, z -= a x at the
  // exit. Around a drift of length L this gives x += -a L pz and
  // z += -a L px + a^2 L pz.
  const double a = 2e-3, len = 1.7;
  for (int orientation : {1, -1}) {
    SCOPED_TRACE(orientation);
    const double ao = a * orientation;
    mat6_t m = unit6();
    m[0][1] = len;
    mat6_add_pitch(a, 0, orientation, m);
    mat6_t want = unit6();
    want[0][1] = len;
    want[0][5] = -ao * len;
    want[4][1] = -ao * len;
    want[4][5] = ao * ao * len;
    expect_mat(m, want, 1e-18);

    mat6_t u = unit6();
    mat6_add_pitch(a, 0, orientation, u);
    EXPECT_EQ(u, unit6());
  }
}

TEST(Mat6AddPitch, KeepsAMatrixSymplectic) {
  mat6_t m = general_symplectic();
  mat6_add_pitch(1e-2, -3e-2, 1, m);
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-14);
}

TEST(Mat6AddOffsets, OffsetAndTiltedThinQuadrupole) {
  // A thin quadrupole of strength k displaced by dx kicks a centred particle
  // by k dx; turned by pi/2 it defocuses in x and kicks by -k dx.
  const double k = 0.8, dx = 1e-3;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  for (double tilt : {0.0, std::numbers::pi / 2}) {
    SCOPED_TRACE(tilt);
    ele_struct q;
    q.key = quadrupole;
    q.value[x_offset_tot] = dx;
    q.value[tilt_tot] = tilt;
    q.mat6 = unit6();
    q.mat6[1][0] = -k;
    q.mat6[3][2] = k;
    mat6_add_offsets(q, param);
    const double sign = tilt == 0 ? 1 : -1;
    EXPECT_NEAR(q.vec0[0], 0, 1e-18);
    EXPECT_NEAR(q.vec0[1], sign * k * dx, 1e-17);
    EXPECT_NEAR(q.vec0[2], 0, 1e-18);
    EXPECT_NEAR(q.vec0[3], 0, 1e-17);
    EXPECT_NEAR(q.mat6[1][0], -sign * k, 1e-15);
    EXPECT_NEAR(q.mat6[3][2], sign * k, 1e-15);
    // The body-frame reference orbits on the magnet's axis are dx off in the lab.
    EXPECT_NEAR(q.mat6_orb_in.vec[0], dx, 1e-18);
    EXPECT_NEAR(q.mat6_orb_out.vec[0], dx, 1e-18);
  }
}

// ------------------------------------------------------- multipole kicks

namespace {

// Kick of a sextupole of strength k2 turned by tilt, at (x, y): in its own
// frame dpx = -k2 (x^2 - y^2) / 2, dpy = k2 x y.
std::array<double, 2> sextupole_kick(double k2, double tilt, double x, double y) {
  const double c = std::cos(tilt), s = std::sin(tilt);
  const double xm = c * x + s * y, ym = -s * x + c * y;
  const double kx = -k2 * (xm * xm - ym * ym) / 2, ky = k2 * xm * ym;
  return {c * kx - s * ky, s * kx + c * ky};
}

coord_struct at_xy(double x, double y, int species = sim_utils::antimuon) {
  coord_struct orb;
  orb.vec[0] = x;
  orb.vec[2] = y;
  orb.species = species;
  return orb;
}

}  // namespace

TEST(MultipoleKickMat, SextupoleMatchesFiniteDifferencesOfItsKick) {
  const double k2 = 3.7, h = 1e-6;
  const double pts[3][2] = {{2e-3, -1e-3}, {-5e-3, 4e-3}, {1e-3, 0}};
  for (double tilt : {0.0, 0.4}) {
    for (const auto& p : pts) {
      SCOPED_TRACE(testing::Message() << "tilt " << tilt << " at " << p[0] << ", " << p[1]);
      multipole_array_t knl{}, tn{};
      knl[2] = k2;
      tn[2] = tilt;
      ele_struct ele;
      mat6_t m = unit6();
      m[0][0] = 5;  // entries other than the four kick terms stay
      multipole_kick_mat(knl, tn, sim_utils::antimuon, ele, at_xy(p[0], p[1]), 1.0, m);
      const auto kxp = sextupole_kick(k2, tilt, p[0] + h, p[1]), kxm = sextupole_kick(k2, tilt, p[0] - h, p[1]);
      const auto kyp = sextupole_kick(k2, tilt, p[0], p[1] + h), kym = sextupole_kick(k2, tilt, p[0], p[1] - h);
      EXPECT_NEAR(m[1][0], (kxp[0] - kxm[0]) / (2 * h), 1e-9);
      EXPECT_NEAR(m[3][0], (kxp[1] - kxm[1]) / (2 * h), 1e-9);
      EXPECT_NEAR(m[1][2], (kyp[0] - kym[0]) / (2 * h), 1e-9);
      EXPECT_NEAR(m[3][2], (kyp[1] - kym[1]) / (2 * h), 1e-9);
      EXPECT_EQ(m[0][0], 5);
      EXPECT_EQ(m[5][5], 1);
    }
  }
}

TEST(Mat4Multipole, QuadrupoleUprightAndSkewAndSextupoleOnAxis) {
  const double k = 1.3;
  mat4 km;
  mat4_multipole(k, 0, 1, at_xy(0, 0), km);
  EXPECT_DOUBLE_EQ(km[1][0], -k);
  EXPECT_DOUBLE_EQ(km[3][2], k);
  EXPECT_EQ(km[1][2], 0);
  EXPECT_EQ(km[3][0], 0);

  // Turned by pi/4 the kick is (-k y, -k x).
  mat4_multipole(k, std::numbers::pi / 4, 1, at_xy(1e-3, 2e-3), km);
  EXPECT_NEAR(km[1][0], 0, 1e-15);
  EXPECT_NEAR(km[3][2], 0, 1e-15);
  EXPECT_NEAR(km[1][2], -k, 1e-15);
  EXPECT_NEAR(km[3][0], -k, 1e-15);

  mat4_multipole(5.0, 0.2, 2, at_xy(0, 0), km);
  mat4 unit{};
  for (int i = 0; i < 4; ++i) unit[i][i] = 1;
  EXPECT_EQ(km, unit);
}

TEST(MultipoleKickMat, SpeciesDirectionOrientationAndFactorScaleTheKick) {
  // Reference positron; the kick follows charge over mass, the direction of
  // flight and the element's orientation.
  struct scale_case {
    int species, direction, orientation;
    double factor, sign;
  };
  const double k = 0.9;
  for (const scale_case& c : {scale_case{sim_utils::positron, 1, 1, 1, 1}, scale_case{sim_utils::electron, 1, 1, 1, -1},
                              scale_case{sim_utils::positron, -1, 1, 1, -1},
                              scale_case{sim_utils::positron, 1, -1, 0.5, -0.5}}) {
    SCOPED_TRACE(testing::Message() << c.species << " " << c.direction << " " << c.orientation);
    multipole_array_t knl{}, tn{};
    knl[1] = k;
    ele_struct ele;
    ele.orientation = c.orientation;
    coord_struct orb = at_xy(1e-3, 0, c.species);
    orb.direction = c.direction;
    mat6_t m = unit6();
    multipole_kick_mat(knl, tn, sim_utils::positron, ele, orb, c.factor, m);
    EXPECT_NEAR(m[1][0], -c.sign * k, 1e-15);
    EXPECT_NEAR(m[3][2], c.sign * k, 1e-15);
  }
}

TEST(MultipoleKickMat, OnAxisWithoutQuadrupoleClearsTheKickTerms) {
  multipole_array_t knl{}, tn{};
  knl[2] = 4;
  ele_struct ele;
  mat6_t m = unit6();
  m[1][0] = m[3][2] = 7;
  multipole_kick_mat(knl, tn, sim_utils::positron, ele, at_xy(0, 0, sim_utils::positron), 1.0, m);
  EXPECT_EQ(m, unit6());
}

// ----------------------------------------------------- bending from fields

namespace {

// Field of the custom hook: fixed E, B and their derivatives.
em_field_struct hook_field;

class BendingFromField : public testing::Test {
protected:
  void SetUp() override {
    kesp_hooks.em_field_custom = [](ele_struct&, const lat_param_struct&, double, const coord_struct&, bool,
                                    em_field_struct& field, bool calc_dfield, bool* err_flag, bool, bool, bool,
                                    std::optional<double>, std::vector<ele_pointer_struct>*) {
      field = hook_field;
      if (!calc_dfield) field.dB = field.dE = {};
      if (err_flag) *err_flag = false;
    };
    hook_field = em_field_struct{};
    ele.key = drift;
    ele.field_calc = custom;
    ele.value[p0c] = p0;
    param.particle = sim_utils::antimuon;
    orb.species = sim_utils::antimuon;
    orb.beta = 1;
  }
  void TearDown() override { kesp_hooks = kesp_hooks_struct{}; }

  static constexpr double p0 = 3.094349568e9;
  static constexpr double c_light = 299792458.0;
  ele_struct ele;
  lat_param_struct param;
  coord_struct orb;
};

}  // namespace

TEST_F(BendingFromField, StorageRingDipoleGivesItsRadius) {
  hook_field.B = {0, 1.451299, 0};
  std::array<double, 3> g{};
  g_bending_strength_from_em_field(ele, param, 0.5, orb, true, g);
  EXPECT_NEAR(g[0], 1 / 7.112, 1e-6 / 7.112);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(g[2], 0);
}

TEST_F(BendingFromField, SlowParticleInElectricFieldBendsByForceOverPV) {
  // Curvature F / (p v): for a force qE this is q E / (P0C (1 + pz) beta).
  const double ex = 2e6, beta = 0.6, pz = 0.01;
  hook_field.E = {ex, 0, 5e5};  // the part along the path does not bend
  orb.beta = beta;
  orb.vec[5] = pz;
  std::array<double, 3> g{};
  g_bending_strength_from_em_field(ele, param, 0, orb, true, g);
  EXPECT_NEAR(g[0], -ex / (p0 * (1 + pz) * beta), 1e-18);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(g[2], 0);
}

TEST_F(BendingFromField, MagneticBendingIsAcrossTheVelocityWhateverBeta) {
  // v = (sin t, 0, cos t): |g| = c B / (P0C (1 + pz)), direction (cos t, 0, -sin t).
  const double by = 1.2, pz = -0.02, t = 0.05;
  hook_field.B = {0, by, 0};
  orb.beta = 0.3;
  orb.vec[5] = pz;
  orb.vec[1] = std::sin(t) * (1 + pz);
  std::array<double, 3> g{};
  g_bending_strength_from_em_field(ele, param, 0, orb, true, g);
  const double g0 = c_light * by / (p0 * (1 + pz));
  EXPECT_NEAR(g[0], g0 * std::cos(t), 1e-15);
  EXPECT_NEAR(g[1], 0, 1e-18);
  EXPECT_NEAR(g[2], -g0 * std::sin(t), 1e-15);
}

TEST_F(BendingFromField, GradientGivesTheCurvatureDerivative) {
  // B_y = G x: dg_x/dx = c G / P0C; a zero field gives zero throughout.
  const double grad = 0.7;
  hook_field.dB[1][0] = grad;
  std::array<double, 3> g{};
  std::array<std::array<double, 3>, 3> dg{};
  dg[2][2] = 9;
  g_bending_strength_from_em_field(ele, param, 0, orb, true, g, &dg);
  EXPECT_EQ(g, (std::array<double, 3>{}));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(dg[i][j], i == 0 && j == 0 ? c_light * grad / p0 : 0, 1e-18) << i << j;

  hook_field = em_field_struct{};
  g_bending_strength_from_em_field(ele, param, 0, orb, true, g, &dg);
  EXPECT_EQ(g, (std::array<double, 3>{}));
  EXPECT_EQ(dg, (std::array<std::array<double, 3>, 3>{}));
}
