#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "test_em_field_fixtures.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/em_field_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "../support/message_capture.hpp"

using namespace kesp;
using namespace em_field_test;

namespace {

constexpr double pi = std::numbers::pi;
const double f_magic = p0c_magic / c_light;  // P0C / (c q), T m

TEST(EmFieldStandard, MagicMuonQuadrupole) {
  ele_struct q = make_ele(quadrupole, 0.5);
  q.value[k1] = 1;
  em_field_struct f;
  const coord_struct o = at(0.01, 0);
  em_field_calc(q, muon_param(), 0.2, o, true, f, true, nullptr, true);
  EXPECT_NEAR(f.B[1], 0.10321639, 1e-8);
  EXPECT_EQ(f.B[0], 0);
  EXPECT_EQ(f.B[2], 0);
  EXPECT_NEAR(f.dB[0][1], f_magic, 1e-12);
  EXPECT_NEAR(f.dB[1][0], f_magic, 1e-12);
  EXPECT_NEAR(f.A[2], -0.01 * f.B[1] / 2, 1e-15);
}

// Each model at an off-axis point: its field is free of divergence and curl,
// and its analytic derivatives match central differences.
TEST(EmFieldStandard, MagnetsAndWigglersAreVacuumFieldsWithExactDerivatives) {
  struct model {
    const char* name;
    int key;
    int field_calc;
    int slot;
    double strength;
  };
  const model models[] = {
      {"quadrupole", quadrupole, kesp_standard, k1, 0.7},      {"sextupole", sextupole, kesp_standard, k2, -3.0},
      {"octupole", octupole, kesp_standard, k3, 40.0},         {"sol_quad", sol_quad, kesp_standard, k1, 0.4},
      {"planar wiggler", wiggler, planar_model, b_max, 1.2},   {"helical wiggler", wiggler, helical_model, b_max, 0.9},
  };
  for (const auto& m : models) {
    ele_struct e = make_ele(m.key, 1.6);
    e.field_calc = m.field_calc;
    e.value[m.slot] = m.strength;
    if (m.key == sol_quad) e.value[ks] = 0.3;
    if (m.key == wiggler) e.value[n_pole] = 8;
    const double s = 0.37, x = 0.012, y = -0.021;
    const jacobian j = numeric_jacobian(e, s, x, y, std::nullopt, 1e-5);
    const double scale = std::abs(field_at(e, s, x, y).B[1]) + std::abs(field_at(e, s, x, y).B[0]) + 1e-3;
    expect_static_vacuum(j.dB, 1e-6 * scale / 0.02, m.name);
    const em_field_struct f = field_at(e, s, x, y, std::nullopt, true);
    expect_mat_near(f.dB, j.dB, 1e-6 * scale / 0.02, m.name);
  }
}

TEST(EmFieldStandard, KickersDivideByLength) {
  ele_struct h = make_ele(hkicker, 0.5);
  h.value[kick] = 1e-3;
  EXPECT_NEAR(field_at(h, 0.1, 0, 0).B[1], -2e-3 * f_magic, 1e-15);

  ele_struct k = make_ele(kicker, 2);
  k.value[hkick] = 1e-3;
  k.value[vkick] = -4e-3;
  const auto f = field_at(k, 1, 0.01, 0.01);
  EXPECT_NEAR(f.B[0], -2e-3 * f_magic, 1e-15);
  EXPECT_NEAR(f.B[1], -0.5e-3 * f_magic, 1e-15);

  ele_struct sep = make_ele(elseparator, 2);
  sep.value[hkick] = 1e-4;
  EXPECT_NEAR(field_at(sep, 1, 0, 0).E[0], 1e-4 * p0c_magic / 2, 1e-6);
}

// A quadrupole's steering kicks in the untilted frame (offset_particle
// steers before it tilts): in its tilted body frame the field turns with the
// tilt, and turned out of the body into the reference frame it is the plain
// kick. It was turned by the tilt there once more.
TEST(EmFieldStandard, SteeringOfATiltedQuadrupole) {
  ele_struct q = make_ele(quadrupole, 0.5);
  q.value[hkick] = 2e-4;
  q.value[tilt_tot] = pi / 2;
  const auto f = field_at(q, 0.2, 0, 0);
  EXPECT_NEAR(f.B[0], -f_magic * 2e-4 / 0.5, 1e-14);
  EXPECT_NEAR(f.B[1], 0, 1e-14);

  em_field_struct lab;
  em_field_calc(q, muon_param(), 0.2, at(0, 0), false, lab);
  const auto w = w_mat_for_tilt(pi / 2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(lab.B[i], w[i][0] * f.B[0] + w[i][1] * f.B[1], 1e-14) << i;
  const double by = -f_magic * 2e-4 / 0.5;
  EXPECT_NEAR(lab.B[0], 0, 1e-14);
  EXPECT_NEAR(lab.B[1], by, 1e-14);
}

// A bend's steering comes in once, with its multipoles.
TEST(EmFieldStandard, BendSteeringCountedOnce) {
  ele_struct b = make_ele(sbend, 2);
  b.value[exact_multipoles] = off;
  b.value[hkick] = 1e-3;
  EXPECT_NEAR(field_at(b, 1, 0, 0).B[1], -f_magic * 1e-3 / 2, 1e-14);
  b.value[g] = 0.01;
  b.value[g_err] = 0.002;
  EXPECT_NEAR(field_at(b, 1, 0, 0).B[1], 0.012 * f_magic - f_magic * 1e-3 / 2, 1e-13);
}

TEST(EmFieldStandard, NoFieldOutsideTheElementOrWithoutCharge) {
  ele_struct q = make_ele(quadrupole, 0.5);
  q.value[k1] = 2;
  const double sl = kesp_com.significant_length;
  EXPECT_EQ(field_at(q, -0.2 * sl, 0.01, 0).B[1], 0);
  EXPECT_EQ(field_at(q, 0.5 + 0.2 * sl, 0.01, 0).B[1], 0);
  EXPECT_NE(field_at(q, -0.05 * sl, 0.01, 0).B[1], 0);

  lat_param_struct photons;
  photons.particle = sim_utils::photon;
  em_field_struct f;
  em_field_calc(q, photons, 0.2, at(0.01, 0), true, f);
  EXPECT_EQ(f.B[1], 0);
}

TEST(EmFieldStandard, SolenoidPotentialHasTheFieldAsCurl) {
  ele_struct s = make_ele(solenoid, 1);
  s.value[ks] = 0.1;
  em_field_struct f;
  em_field_calc(s, muon_param(), 0.5, at(0.02, -0.01), true, f, false, nullptr, true);
  const double bz = 0.1 * f_magic;
  EXPECT_NEAR(f.B[2], bz, 1e-14);
  // A = (Bz/2)(-y, x, 0): dAy/dx - dAx/dy = Bz.
  EXPECT_NEAR(f.A[0], -bz / 2 * -0.01, 1e-15);
  EXPECT_NEAR(f.A[1], bz / 2 * 0.02, 1e-15);
}

// Standing and travelling waves: Maxwell's equations hold to first order in
// the distance from the axis, and the phase goes to the particle.
TEST(EmFieldStandard, RfCavityFieldsNearTheAxis) {
  for (double type : {1.0, 2.0}) {
    ele_struct cav = make_ele(rfcavity, 1.2);
    cav.value[rf_frequency] = 1.3e9;
    cav.value[gradient] = 2e7;
    cav.value[field_autoscale] = 1;
    cav.value[cavity_type] = type;
    cav.value[phi0] = 0.1;
    const double t = 0.2e-9, x = 1e-4, y = -2e-4, s = 0.37;
    const jacobian j = numeric_jacobian(cav, s, x, y, t, 1e-6, 1e-13);
    const auto ce = curl(j.dE), cb = curl(j.dB);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(ce[i], -j.dB_dt[i], 1e-3 * std::abs(j.dB_dt[2]) + 1e-3) << type << " Faraday " << i;
      EXPECT_NEAR(cb[i], j.dE_dt[i] / (c_light * c_light), 1e-3 * std::abs(j.dE_dt[2]) / (c_light * c_light))
          << type << " Ampere " << i;
    }
    EXPECT_NEAR(div(j.dE), 0, 1e-6 * std::abs(j.dE[2][2]) + 1e-3) << type;
    coord_struct o = at(x, y);
    em_field_struct f;
    em_field_calc(cav, muon_param(), s, o, true, f, false, nullptr, false, true, false, t);
    EXPECT_NEAR(o.phase[0], pi / 2 - 2 * pi * 0.1, 1e-15);
  }
}

TEST(EmFieldEntry, SwitchedOffAndUsedElementsGiveNothing) {
  ele_struct q = make_ele(quadrupole, 0.5);
  q.value[k1] = 2;
  std::vector<ele_pointer_struct> used;
  em_field_struct f;
  q.is_on = false;
  em_field_calc(q, muon_param(), 0.2, at(0.01, 0), true, f, false, nullptr, false, true, false, std::nullopt, &used);
  EXPECT_EQ(f.B[1], 0);
  EXPECT_TRUE(used.empty());

  q.is_on = true;
  em_field_calc(q, muon_param(), 0.2, at(0.01, 0), true, f, false, nullptr, false, true, false, std::nullopt, &used);
  EXPECT_NE(f.B[1], 0);
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0].ele, &q);
  EXPECT_EQ(used[1].ele, nullptr);

  em_field_calc(q, muon_param(), 0.2, at(0.01, 0), true, f, false, nullptr, false, true, false, std::nullopt, &used);
  EXPECT_EQ(f.B[1], 0);
}

TEST(EmFieldEntry, FullUsedListGrowsToTwiceOnePlusItsLength) {
  ele_struct a = make_ele(drift, 1), b = make_ele(drift, 1), c = make_ele(drift, 1), d = make_ele(drift, 1);
  std::vector<ele_pointer_struct> used(3);
  used[0].ele = &a;
  used[1].ele = &b;
  used[2].ele = &c;
  em_field_struct f;
  em_field_calc(d, muon_param(), 0.5, at(0, 0), true, f, false, nullptr, false, true, false, std::nullopt, &used);
  ASSERT_EQ(used.size(), 8u);
  EXPECT_EQ(used[2].ele, &c);
  EXPECT_EQ(used[3].ele, &d);
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(used[i].ele, nullptr);
  EXPECT_EQ(used[4].loc.ix_ele, -1);
  EXPECT_EQ(used[4].id, -1);
}

// The lab-frame field of a misaligned quadrupole is its body field turned
// by the tilt; its derivatives turn as a tensor.
TEST(EmFieldEntry, ReferenceFrameOfATiltedQuadrupole) {
  ele_struct q = make_ele(quadrupole, 0.5);
  q.value[k1] = 1.5;
  q.value[tilt_tot] = 0.3;
  em_field_struct body, lab;
  em_field_calc(q, muon_param(), 0.25, at(0.01, 0.02), false, lab, true);
  coord_struct b = at(0.01, 0.02);
  const double c = std::cos(0.3), s = std::sin(0.3);
  b.vec[0] = c * 0.01 + s * 0.02;
  b.vec[2] = -s * 0.01 + c * 0.02;
  em_field_calc(q, muon_param(), 0.25, b, true, body, true);
  EXPECT_NEAR(lab.B[0], c * body.B[0] - s * body.B[1], 1e-14);
  EXPECT_NEAR(lab.B[1], s * body.B[0] + c * body.B[1], 1e-14);
  // A tilted normal quadrupole is a skew-mixed one with the same gradient.
  EXPECT_NEAR(lab.dB[0][0], -std::sin(0.6) * 1.5 * f_magic, 1e-11);
  EXPECT_NEAR(lab.dB[0][1], std::cos(0.6) * 1.5 * f_magic, 1e-11);
}

class EmFieldErrors : public test_support::MessageCapture {};

TEST_F(EmFieldErrors, KeysWithoutAStandardFieldAndBadSwitches) {
  bool err = false;
  em_field_struct f;
  ele_struct w = make_ele(wiggler, 1);
  em_field_calc(w, muon_param(), 0.5, at(0, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("BOOKKEEPING ERROR. PLEASE GET HELP. FOR: E1"), std::string::npos);

  ele_struct t = make_ele(taylor, 1);
  em_field_calc(t, muon_param(), 0.5, at(0, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("EM FIELD NOT YET CODED FOR ELEMENT OF TYPE: Taylor"), std::string::npos);
  EXPECT_NE(captured().find("PERHAPS \"FIELD_CALC\" NEEDS TO BE SET FOR THIS ELEMENT?"), std::string::npos);

  ele_struct d = make_ele(drift, 1);
  d.field_calc = 9;
  em_field_calc(d, muon_param(), 0.5, at(0, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("BAD FIELD_CALC METHOD FOR ELEMENT: E1"), std::string::npos);

  ele_struct ok = make_ele(drift, 1);
  em_field_calc(ok, muon_param(), 0.5, at(0, 0), true, f, false, &err);
  EXPECT_FALSE(err);
}

TEST_F(EmFieldErrors, ZeroLengthWithMultipolesOrKicksIsAnErrorNeverInfinity) {
  bool err = false;
  em_field_struct f;
  ele_struct s = make_ele(sextupole, 0);
  s.value[k2] = 3;
  s.scale_multipoles = false;
  em_field_calc(s, muon_param(), 0, at(0.01, 0), true, f, false, &err);
  EXPECT_FALSE(err);
  s.b_pole = pole_array{};
  s.a_pole = pole_array{};
  (*s.b_pole)[3] = 0.1;
  em_field_calc(s, muon_param(), 0, at(0.01, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("CANNOT COMPUTE FIELD OF ZERO LENGTH ELEMENT WITH MULTIPOLES. FOR: E1"),
            std::string::npos);

  for (int key : {kicker, hkicker, vkicker, elseparator, quadrupole}) {
    ele_struct k = make_ele(key, 0);
    k.value[kick] = 1e-3;
    k.value[hkick] = 1e-3;
    err = false;
    em_field_calc(k, muon_param(), 0, at(0, 0), true, f, false, &err);
    EXPECT_TRUE(err) << key;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(std::isfinite(f.B[i])) << key;
      EXPECT_TRUE(std::isfinite(f.E[i])) << key;
    }
  }
}

// A Custom field is the hook's, as it gives it: no frame change even with a
// tilt and no overlaps.
TEST(EmFieldEntry, CustomFieldIsTheHooksAsItStands) {
  ele_struct c = make_ele(drift, 1);
  c.field_calc = custom;
  c.value[tilt_tot] = 0.5;
  kesp_hooks.em_field_custom = [](ele_struct&, const lat_param_struct&, double s_pos, const coord_struct& orbit,
                                  bool, em_field_struct& field, bool, bool* err_flag, bool, bool, bool,
                                  std::optional<double>, std::vector<ele_pointer_struct>*) {
    field.B = {orbit.vec[0], 0, s_pos};
    if (err_flag) *err_flag = false;
  };
  em_field_struct f;
  em_field_calc(c, muon_param(), 0.5, at(0.01, 0), false, f);
  kesp_hooks = kesp_hooks_struct{};
  EXPECT_EQ(f.B[0], 0.01);
  EXPECT_EQ(f.B[1], 0);
  EXPECT_EQ(f.B[2], 0.5);
}

// ------------------------------------------------------------------ frames

TEST(FieldMapFrames, AnchorsAndTheBendFrame) {
  ele_struct e = make_ele(quadrupole, 2);
  double x, y, z, ca = 7, sa = 7;
  bool err = true;
  to_field_map_coords(e, at(0.01, 0.02), 1.3, anchor_center, {0.001, 0.002, 0.1}, false, x, y, z, ca, sa, err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(z, 0.3 - 0.1, 1e-15);
  EXPECT_NEAR(x, 0.009, 1e-15);
  EXPECT_NEAR(y, 0.018, 1e-15);
  EXPECT_EQ(ca, 7);  // not a bend: untouched

  ele_struct b = make_ele(sbend, 2);
  b.value[g] = 0.1;
  b.value[rho] = 10;
  to_field_map_coords(b, at(0.01, 0), 1, anchor_beginning, {0, 0, 0}, false, x, y, z, ca, sa, err);
  EXPECT_NEAR(x, std::cos(0.1) * 10.01 - 10, 1e-13);
  EXPECT_NEAR(z, std::sin(0.1) * 10.01, 1e-13);
  std::array<double, 3> v = {1, 0, 0};
  restore_curvilinear_field(b, ca, sa, v);
  EXPECT_NEAR(v[0], std::cos(0.1), 1e-15);
  EXPECT_NEAR(v[2], -std::sin(0.1), 1e-15);

  // A map laid out in the curved frame is not straightened.
  to_field_map_coords(b, at(0.01, 0), 1, anchor_beginning, {0, 0, 0}, true, x, y, z, ca, sa, err);
  EXPECT_NEAR(x, 0.01, 1e-15);
  EXPECT_NEAR(z, 1, 1e-15);
}

TEST_F(EmFieldErrors, BadAnchor) {
  ele_struct e = make_ele(quadrupole, 2);
  double x = 5, y, z, ca, sa;
  bool err = false;
  to_field_map_coords(e, at(0.01, 0), 1, 4, {0, 0, 0}, false, x, y, z, ca, sa, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(x, 5);
  EXPECT_NE(captured().find("BAD ELE_ANCHOR_PT FOR FIELD GRID IN ELEMENT: E1"), std::string::npos);
}

TEST(FieldTransforms, BodyToReferenceAndBackIsTheIdentity) {
  for (int key : {quadrupole, sbend}) {
    ele_struct e = make_ele(key, 2);
    auto& v = e.value;
    v[x_pitch_tot] = v[x_pitch] = 0.01;
    v[y_pitch_tot] = v[y_pitch] = -0.02;
    v[tilt_tot] = v[tilt] = 0.3;
    v[g] = 0.05;
    v[angle] = 0.1;
    v[ref_tilt_tot] = 0.2;
    em_field_struct f;
    f.E = {1, 2, 3};
    f.B = {-0.5, 0.25, 2};
    f.A = {0.1, 0.2, 0.3};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) f.dB[i][j] = i + 2 * j - 1;
    em_field_struct g2 = f;
    convert_field_ele_to_lab(e, 0.7, true, g2, true, true);
    EXPECT_GT(std::abs(g2.B[0] - f.B[0]), 1e-4);
    convert_field_ele_to_lab(e, 0.7, false, g2, true, true);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(g2.E[i], f.E[i], 1e-14);
      EXPECT_NEAR(g2.B[i], f.B[i], 1e-14);
      EXPECT_NEAR(g2.A[i], f.A[i], 1e-14);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(g2.dB[i][j], f.dB[i][j], 1e-13);
    }
  }
}

// With a reference tilt and no misalignment the bend's rotation is W_R, not 1.
TEST(FieldTransforms, BendReferenceTiltAloneTurnsTheField) {
  ele_struct b = make_ele(sbend, 2);
  b.value[g] = 0.05;
  b.value[angle] = 0.1;
  b.value[ref_tilt_tot] = 0.4;
  em_field_struct f;
  f.B = {1, 0, 0};
  convert_field_ele_to_lab(b, 0.3, true, f);
  const auto wr = w_mat_for_tilt(0.4);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.B[i], wr[i][0], 1e-14);
}

TEST(FieldTransforms, DerivativesByDifferencesAreOneSidedAtTheEntrance) {
  ele_struct q = make_ele(quadrupole, 0.5);
  q.value[k1] = 0.8;
  em_field_struct f;
  em_field_derivatives(q, muon_param(), 0, at(0.01, 0.02), true, f);
  EXPECT_NEAR(f.dB[0][1], 0.8 * f_magic, 1e-6);
  EXPECT_NEAR(f.dB[1][0], 0.8 * f_magic, 1e-6);
  EXPECT_NEAR(f.dB[1][2], 0, 1e-9);

  ele_struct m = make_ele(marker, 0);
  f = em_field_struct{};
  f.dB[0][2] = 5;
  em_field_derivatives(m, muon_param(), 0, at(0.01, 0.02), true, f);
  EXPECT_EQ(f.dB[0][2], 5);  // no length: the s column is left alone
}

TEST(FieldTransforms, TricubicInterpolationIsExactForQuadratics) {
  bounded_array3d<double> mesh;
  mesh.resize({0, 0, 0}, {5, 5, 5});
  const auto q = [](double x, double y, double z) { return 1 + 2 * x - y * y + 0.5 * x * z + 3 * z * z; };
  const std::array<double, 3> d = {0.1, 0.2, 0.05};
  for (int i = 0; i <= 5; ++i)
    for (int j = 0; j <= 5; ++j)
      for (int k = 0; k <= 5; ++k) mesh(i, j, k) = q(i * d[0], j * d[1], k * d[2]);
  EXPECT_NEAR(field_interpolate_3d({0.23, 0.51, 0.12}, mesh, d), q(0.23, 0.51, 0.12), 1e-12);
  EXPECT_NEAR(field_interpolate_3d({0.33, 0.61, 0.13}, mesh, d, std::array<double, 3>{0.1, 0.1, 0.01}),
              q(0.23, 0.51, 0.12), 1e-12);
}

TEST(FieldTransforms, PathCurvatureInAUniformField) {
  // Along z in B_y: radius p / (q c B).
  coord_struct o = at(0, 0);
  o.direction = 1;
  const auto gv = g_bend_from_em_field({0, 1.4513, 0}, {0, 0, 0}, o);
  EXPECT_NEAR(gv[0], o.beta * c_light * 1.4513 / p0c_magic, 1e-12);
  EXPECT_NEAR(gv[1], 0, 1e-15);
  EXPECT_NEAR(gv[2], 0, 1e-15);
}

}  // namespace
