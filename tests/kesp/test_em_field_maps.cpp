#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "test_em_field_fixtures.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/em_field_mod.hpp"
#include "../support/message_capture.hpp"

using namespace kesp;
using namespace em_field_test;

namespace {

constexpr double pi = std::numbers::pi;
using cplx = std::complex<double>;

// An element whose field comes from its maps; the maps' shared records are
// released with it.
struct map_ele {
  ele_struct e;
  explicit map_ele(int key = wiggler, double len = 1) : e(make_ele(key, len)) { e.field_calc = fieldmap; }
  ~map_ele() { unlink_fieldmap(&e.cartesian_map, &e.cylindrical_map, &e.taylor_field, &e.grid_field); }
  map_ele(const map_ele&) = delete;
  map_ele& operator=(const map_ele&) = delete;

  cartesian_map_struct& add_cartesian(const std::vector<cartesian_map_term1_struct>& terms, int type = magnetic) {
    e.cartesian_map.allocated = true;
    e.cartesian_map.v.emplace_back();
    auto& cm = e.cartesian_map.v.back();
    cm.field_type = type;
    cm.ptr.reset(new cartesian_map_term_struct);
    cm.ptr->term.allocated = true;
    cm.ptr->term.v = terms;
    return cm;
  }
  cylindrical_map_struct& add_cylindrical(int m, double dz, const std::vector<cylindrical_map_term1_struct>& terms) {
    e.cylindrical_map.allocated = true;
    e.cylindrical_map.v.emplace_back();
    auto& cm = e.cylindrical_map.v.back();
    cm.m = m;
    cm.dz = dz;
    cm.ptr.reset(new cylindrical_map_term_struct);
    cm.ptr->term.allocated = true;
    cm.ptr->term.v = terms;
    return cm;
  }
  // Nodes lb..ub per axis, each given its field by fill(i, j, k).
  template <class Fill>
  grid_field_struct& add_grid(int geometry, std::array<double, 3> dr, std::array<int, 3> lb, std::array<int, 3> ub,
                              Fill fill) {
    e.grid_field.allocated = true;
    e.grid_field.v.emplace_back();
    auto& gf = e.grid_field.v.back();
    gf.geometry = geometry;
    gf.dr = dr;
    gf.ptr.reset(new grid_field_pt_struct);
    gf.ptr->pt.resize(lb, ub);
    for (int i = lb[0]; i <= ub[0]; ++i)
      for (int j = lb[1]; j <= ub[1]; ++j)
        for (int k = lb[2]; k <= ub[2]; ++k) gf.ptr->pt(i, j, k) = fill(i, j, k);
    return gf;
  }
};

cartesian_map_term1_struct term(int family, int form, double coef = 0.7) {
  cartesian_map_term1_struct t;
  t.family = family;
  t.form = form;
  t.coef = coef;
  t.x0 = 0.001;
  t.y0 = -0.002;
  t.phi_z = 0.3;
  // Wave numbers meeting each form's relation.
  if (form == hyper_y) t.kx = 3, t.kz = 4, t.ky = 5;
  if (form == hyper_xy) t.kx = 3, t.ky = 4, t.kz = 5;
  if (form == hyper_x) t.ky = 3, t.kz = 4, t.kx = 5;
  return t;
}

em_field_struct field_pot(ele_struct& e, double s, double x, double y) {
  em_field_struct f;
  em_field_calc(e, muon_param(), s, at(x, y), true, f, false, nullptr, true);
  return f;
}

// Every family and form: a vacuum field whose analytic derivatives match
// differences, whose vector potential has it as curl (magnetic) and whose
// scalar potential has it as gradient (electric).
TEST(CartesianMap, EveryFamilyAndFormIsAVacuumFieldWithItsPotential) {
  const double s = 0.23, x = 0.013, y = -0.017, h = 1e-5;
  for (int family : {family_y, family_x, family_qu, family_sq}) {
    for (int form : {hyper_y, hyper_xy, hyper_x}) {
      const std::string what = std::string(cartesian_map_family_name[static_cast<std::size_t>(family)]) + " " +
                               std::string(cartesian_map_form_name[static_cast<std::size_t>(form)]);
      map_ele mag;
      mag.add_cartesian({term(family, form)});
      const jacobian j = numeric_jacobian(mag.e, s, x, y, std::nullopt, h);
      expect_static_vacuum(j.dB, 1e-7, what.c_str());
      expect_mat_near(field_at(mag.e, s, x, y, std::nullopt, true).dB, j.dB, 1e-7, what.c_str());

      const em_field_struct f = field_pot(mag.e, s, x, y);
      std::array<std::array<double, 3>, 3> dA{};  // dA_i / dx_j
      for (int col = 0; col < 3; ++col) {
        std::array<double, 3> lo = {x, y, s}, hi = lo;
        lo[static_cast<std::size_t>(col)] -= h;
        hi[static_cast<std::size_t>(col)] += h;
        const auto a0 = field_pot(mag.e, lo[2], lo[0], lo[1]).A, a1 = field_pot(mag.e, hi[2], hi[0], hi[1]).A;
        for (std::size_t i = 0; i < 3; ++i) dA[i][static_cast<std::size_t>(col)] = (a1[i] - a0[i]) / (2 * h);
      }
      const auto c = curl(dA);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(c[i], f.B[i], 1e-7) << what << " curl A " << i;

      map_ele ele;
      ele.add_cartesian({term(family, form)}, electric);
      const em_field_struct fe = field_pot(ele.e, s, x, y);
      for (int col = 0; col < 3; ++col) {
        std::array<double, 3> lo = {x, y, s}, hi = lo;
        lo[static_cast<std::size_t>(col)] -= h;
        hi[static_cast<std::size_t>(col)] += h;
        const double dphi = (field_pot(ele.e, hi[2], hi[0], hi[1]).phi - field_pot(ele.e, lo[2], lo[0], lo[1]).phi) / (2 * h);
        EXPECT_NEAR(dphi, fe.E[static_cast<std::size_t>(col)], 1e-7) << what << " grad phi " << col;
      }
    }
  }
}

TEST(CartesianMap, HandValuesAndScale) {
  cartesian_map_term1_struct t;
  t.family = family_y;
  t.form = hyper_y;
  t.coef = 1;
  t.ky = t.kz = 1;
  map_ele m;
  auto& cm = m.add_cartesian({t});
  auto f = field_at(m.e, 0, 0, 0);
  EXPECT_NEAR(f.B[0], 0, 1e-15);
  EXPECT_NEAR(f.B[1], 1, 1e-15);
  EXPECT_NEAR(f.B[2], 0, 1e-15);
  f = field_at(m.e, pi / 2, 0, 0.2);
  EXPECT_NEAR(f.B[2], -std::sinh(0.2), 1e-14);

  // Hyper_X SQ keeps the plus sign along z; the other forms take the minus.
  cartesian_map_term1_struct sq = term(family_sq, hyper_x, 1);
  sq.x0 = sq.y0 = 0;
  sq.phi_z = 0;
  map_ele m2;
  m2.add_cartesian({sq});
  const double z = 0.1, xx = 0.02, yy = 0.01;
  const double expect = (1 / sq.kx) * sq.kz * std::cosh(sq.kx * xx) * std::cos(sq.ky * yy) * std::sin(sq.kz * z);
  EXPECT_NEAR(field_at(m2.e, z, xx, yy).B[2], expect, 1e-14);

  // field_scale scales the field, not the potentials.
  const double b1 = field_at(m.e, 0.4, 0.01, 0.02).B[1];
  const double a1 = field_pot(m.e, 0.4, 0.01, 0.02).A[1];
  cm.field_scale = 2;
  EXPECT_NEAR(field_at(m.e, 0.4, 0.01, 0.02).B[1], 2 * b1, 1e-14);
  EXPECT_NEAR(field_pot(m.e, 0.4, 0.01, 0.02).A[1], a1, 1e-16);
}

// In a bend the map's derivatives turn with its field: the x and y columns in
// the curved frame are M D M^T of the straight frame's.
TEST(CartesianMap, BendMapDerivativesFollowTheCurvedFrame) {
  map_ele m(sbend, 2);
  m.e.value[g] = 0.5;
  m.e.value[rho] = 2;
  m.e.value[angle] = 1;
  m.add_cartesian({term(family_qu, hyper_xy), term(family_x, hyper_y, 0.3)});
  const double s = 1, x = 0.01, y = -0.02;
  const jacobian j = numeric_jacobian(m.e, s, x, y, std::nullopt, 1e-6);
  const auto f = field_at(m.e, s, x, y, std::nullopt, true);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(f.dB[i][k], j.dB[i][k], 1e-6) << i << "," << k;
}

TEST(CylindricalMap, WaveNumbersAndUniformOrders) {
  // N = 2: terms at k = 0 and -pi/dz. A k = 0 order-0 term is a uniform
  // longitudinal field Re(i coef), with potential -E_z z.
  map_ele m;
  auto& cm = m.add_cylindrical(0, 0.5, {{cplx{0.3, -2}, cplx{0.1, 0.25}}, {}});
  auto f = field_pot(m.e, 0.3, 0.01, 0.02);
  EXPECT_NEAR(f.E[2], 2, 1e-14);
  EXPECT_NEAR(f.B[2], -0.25, 1e-14);
  EXPECT_NEAR(f.E[0], 0, 1e-14);
  EXPECT_NEAR(f.phi, -2 * 0.3, 1e-14);

  // Order 1 at k = 0: uniform transverse Re(coef)/2 along theta0.
  cm.m = 1;
  cm.theta0_azimuth = 0.4;
  f = field_at(m.e, 0.3, 0.01, 0.02);
  EXPECT_NEAR(f.E[0], 0.15 * std::cos(0.4), 1e-14);
  EXPECT_NEAR(f.E[1], 0.15 * std::sin(0.4), 1e-14);
  EXPECT_NEAR(f.B[0], 0.05 * std::cos(0.4), 1e-14);

  // N = 1: the one term has k = -2 pi/dz, seen in the z dependence of E_z.
  map_ele one;
  one.add_cylindrical(0, 0.5, {{cplx{0, 1}, cplx{}}});
  const double k = -2 * pi / 0.5;
  EXPECT_NEAR(field_at(one.e, 0.1, 0, 0).E[2], -std::cos(k * 0.1), 1e-13);
}

TEST(CylindricalMap, StaticTermsAreVacuumFields) {
  for (int m_order : {0, 1, 2, 3}) {
    map_ele m;
    auto& cm = m.add_cylindrical(m_order, 0.4, {{cplx{0.2, 0.1}, cplx{0.3, -0.4}}, {cplx{1, 0.5}, cplx{-0.7, 0.2}},
                                                 {cplx{0.1, 0.3}, cplx{0.6, 0.1}}});
    cm.theta0_azimuth = 0.2;
    const jacobian j = numeric_jacobian(m.e, 0.31, 0.021, -0.013, std::nullopt, 1e-5);
    const std::string what = "order " + std::to_string(m_order);
    expect_static_vacuum(j.dB, 1e-6, what.c_str());
    expect_static_vacuum(j.dE, 1e-6, what.c_str());
    // Derivatives asked for come from differences.
    expect_mat_near(field_at(m.e, 0.31, 0.021, -0.013, std::nullopt, true).dB, j.dB, 1e-5, what.c_str());
  }
}

// A travelling RF term with k_n^2 >= (omega/c)^2 satisfies Maxwell's
// equations in vacuum for every azimuthal order.
TEST(CylindricalMap, RfTermsSatisfyMaxwell) {
  for (int m_order : {0, 1, 2, 3}) {
    map_ele m(em_field, 1);
    m.e.value[field_autoscale] = 1;
    m.e.value[rf_frequency] = 5e8;
    auto& cm = m.add_cylindrical(m_order, 0.1, {{cplx{2e6, 1e6}, cplx{3e6, -2e6}}});
    cm.harmonic = 1;
    const double t = 0.3e-9;
    const jacobian j = numeric_jacobian(m.e, 0.43, 0.011, -0.007, t, 1e-6, 1e-13);
    const auto ce = curl(j.dE), cb = curl(j.dB);
    double scale_e = 0, scale_b = 0;
    for (int i = 0; i < 3; ++i) {
      scale_e = std::max(scale_e, std::abs(j.dB_dt[static_cast<std::size_t>(i)]));
      scale_b = std::max(scale_b, std::abs(j.dE_dt[static_cast<std::size_t>(i)]) / (c_light * c_light));
    }
    const std::string what = "order " + std::to_string(m_order);
    ASSERT_GT(scale_e, 0) << what;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(ce[i], -j.dB_dt[i], 1e-5 * scale_e) << what << " Faraday " << i;
      EXPECT_NEAR(cb[i], j.dE_dt[i] / (c_light * c_light), 1e-5 * scale_b) << what << " Ampere " << i;
    }
    double e_grad = 0, b_grad = 0;
    for (const auto& row : j.dE)
      for (double d : row) e_grad = std::max(e_grad, std::abs(d));
    for (const auto& row : j.dB)
      for (double d : row) b_grad = std::max(b_grad, std::abs(d));
    EXPECT_NEAR(div(j.dE), 0, 1e-6 * e_grad) << what;
    EXPECT_NEAR(div(j.dB), 0, 1e-6 * b_grad) << what;
  }
}

grid_field_pt1_struct linear_xyz(double x, double y, double z) {
  grid_field_pt1_struct p;
  p.b = {cplx{0.1 + 2 * x - y, 0}, cplx{-0.3 + 5 * z, 0}, cplx{x + y + z, 0}};
  p.e = {cplx{1e3 * y, 0}, cplx{0, 0}, cplx{2e4 * z - 3e3 * x, 0}};
  return p;
}

TEST(GridField, XyzGridReproducesALinearField) {
  const double d = 0.01;
  map_ele m;
  m.add_grid(xyz, {d, d, d}, {0, 0, 0}, {3, 4, 5}, [&](int i, int j, int k) { return linear_xyz(i * d, j * d, k * d); });
  for (const auto& p : std::vector<std::array<double, 3>>{{0.013, 0.021, 0.034}, {-0.3 * d, 0.04, 0.01},
                                                            {0.0349, -0.004, 0.0}}) {
    const auto f = field_at(m.e, p[2], p[0], p[1]);
    const auto ex = linear_xyz(p[0], p[1], p[2]);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(f.B[i], ex.b[i].real(), 1e-12);
      EXPECT_NEAR(f.E[i], ex.e[i].real(), 1e-8);
    }
  }
}

TEST(GridField, RzGridReproducesFieldsQuadraticInR) {
  const double dr = 0.01, dz = 0.05;
  const auto bz = [](double r, double z) { return 0.2 + 30 * r * r + z; };
  const auto br = [](double r, double z) { return -15 * r * (1 + z); };
  map_ele m;
  m.add_grid(rotationally_symmetric_rz, {dr, dz, 0}, {0, 0, 1}, {5, 6, 1}, [&](int i, int j, int) {
    grid_field_pt1_struct p;
    p.b = {cplx{br(i * dr, j * dz), 0}, cplx{}, cplx{bz(i * dr, j * dz), 0}};
    return p;
  });
  const double x = 0.013, y = -0.021, z = 0.1;  // on a z plane, so B_r is linear along r
  const double r = std::hypot(x, y);
  const auto f = field_at(m.e, z, x, y);
  EXPECT_NEAR(f.B[2], bz(r, z), 1e-13);
  EXPECT_NEAR(f.B[0], br(r, z) * x / r, 1e-13);
  EXPECT_NEAR(f.B[1], br(r, z) * y / r, 1e-13);
  // Next to the axis the z weight is fr^2 (0.25 at half a cell), the r weight fr.
  const auto g = field_at(m.e, z, 0.5 * dr, 0);
  EXPECT_NEAR(g.B[2], 0.75 * bz(0, z) + 0.25 * bz(dr, z), 1e-13);
  EXPECT_NEAR(g.B[0], 0.5 * br(dr, z), 1e-13);
  // On the axis: only the longitudinal parts.
  const auto a = field_at(m.e, z, 0, 0);
  EXPECT_EQ(a.B[0], 0);
  EXPECT_NEAR(a.B[2], bz(0, z), 1e-13);
}

TEST(GridField, RzPotentialHasTheLongitudinalFieldAsCurl) {
  map_ele m;
  m.add_grid(rotationally_symmetric_rz, {0.01, 0.05, 0}, {0, 0, 1}, {5, 6, 1}, [&](int i, int, int) {
    grid_field_pt1_struct p;
    p.b[2] = 0.5 + 20 * (i * 0.01) * (i * 0.01);
    return p;
  });
  // A_phi = (1/r) int_0^r r' Bz dr' = 0.25 r + 5 r^3.
  const double x = 0.012, y = 0.016, r = 0.02;
  const auto f = field_pot(m.e, 0.1, x, y);
  const double a_phi = 0.25 * r + 5 * r * r * r;
  EXPECT_NEAR(f.A[0], -a_phi * y / r, 1e-9);
  EXPECT_NEAR(f.A[1], a_phi * x / r, 1e-9);
}

TEST(GridField, RfGridOfACavityStartsAQuarterPeriodLate) {
  map_ele m(rfcavity, 1);
  m.e.value[rf_frequency] = 1e9;
  m.e.value[field_autoscale] = 1;
  auto& gf = m.add_grid(xyz, {0.1, 0.1, 0.1}, {0, 0, 0}, {2, 2, 2}, [](int, int, int) {
    grid_field_pt1_struct p;
    p.e[2] = cplx{0.5, 2};
    return p;
  });
  gf.harmonic = 1;
  // Factor e^{-i pi/2} = -i: Re(-i (0.5 + 2i)) = 2.
  EXPECT_NEAR(field_at(m.e, 0.1, 0.1, 0.1, 0.0).E[2], 2, 1e-12);
}

// A grid with a single node across x has no second node to interpolate
// with: the missing node counts as zero and nothing outside the array is read.
TEST(GridField, OneNodeAxisReadsNothingOutsideTheGrid) {
  map_ele m;
  m.add_grid(xyz, {0.01, 0.01, 0.01}, {0, 0, 0}, {0, 2, 2}, [](int, int, int) {
    grid_field_pt1_struct p;
    p.b[1] = 1;
    return p;
  });
  EXPECT_NEAR(field_at(m.e, 0.01, 0, 0.01).B[1], 1, 1e-15);
  EXPECT_NEAR(field_at(m.e, 0.01, 0.002, 0.01).B[1], 1.2, 1e-13);
  EXPECT_NEAR(field_at(m.e, 0.01, -0.002, 0.01).B[1], 1.2, 1e-13);
}

class GridFieldErrors : public test_support::MessageCapture {};

TEST_F(GridFieldErrors, PointsBeyondTheGrid) {
  map_ele m;
  m.add_grid(xyz, {0.01, 0.01, 0.1}, {0, 0, 0}, {3, 3, 10}, [](int, int, int) {
    grid_field_pt1_struct p;
    p.b[1] = 1;
    return p;
  });
  bool err = false;
  em_field_struct f;
  const auto eval = [&](double s, double x, bool allow = false, bool print = true) {
    em_field_calc(m.e, muon_param(), s, at(x, 0.01), true, f, false, &err, false, true, allow, std::nullopt, nullptr,
                  print);
    return f.B[1];
  };
  EXPECT_NEAR(eval(1.05, 0.01), 0.5, 1e-13);  // half a cell past the last plane
  EXPECT_FALSE(err);
  EXPECT_EQ(eval(1.15, 0.01), 0);  // within a grid length of the centre
  EXPECT_FALSE(err);
  EXPECT_EQ(lines().size(), 0u);

  EXPECT_EQ(eval(2.1, 0.01), 0);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("3D GRID_FIELD INTERPOLATION INDEX OUT OF BOUNDS: I3 = 21"), std::string::npos);
  EXPECT_NE(captured().find("SETTING FIELD TO ZERO"), std::string::npos);

  EXPECT_EQ(eval(2.1, 0.01, true), 0);
  EXPECT_FALSE(err);

  // Transversely: half a cell of extrapolation, then an error.
  EXPECT_NEAR(eval(0.5, -0.003), 1, 1e-13);
  EXPECT_FALSE(err);
  const std::size_t n = lines().size();
  eval(0.5, -0.006, false, false);
  EXPECT_TRUE(err);
  EXPECT_EQ(lines().size(), n);  // quiet without print_err
}

TEST_F(GridFieldErrors, MapErrorsAndMissingMaps) {
  bool err = false;
  em_field_struct f;
  map_ele none;
  em_field_calc(none.e, muon_param(), 0.5, at(0, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("No associated fieldmap (cartesican_map, grid_field, etc) FOR: E1"), std::string::npos);

  map_ele bad;
  bad.add_grid(7, {0.1, 0.1, 0.1}, {0, 0, 0}, {1, 1, 1}, [](int, int, int) { return grid_field_pt1_struct{}; });
  em_field_calc(bad.e, muon_param(), 0.05, at(0, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("UNKNOWN GRID GEOMETRY: 7"), std::string::npos);

  map_ele cyl;
  cyl.add_cylindrical(0, 0.5, {{cplx{1, 0}, cplx{}}}).harmonic = 1;
  em_field_calc(cyl.e, muon_param(), 0.05, at(0, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("Element frequency is zero but cylindrical_map harmonic is not in: E1"),
            std::string::npos);
}

TEST_F(GridFieldErrors, TaylorFieldOutOfBoundsSetsTheErrorFlag) {
  map_ele m;
  m.e.taylor_field.allocated = true;
  m.e.taylor_field.v.emplace_back();
  auto& tf = m.e.taylor_field.v.back();
  tf.dz = 0.1;
  tf.ptr.reset(new taylor_field_plane_struct);
  tf.ptr->plane.allocated = true;
  tf.ptr->plane.lb = 0;
  tf.ptr->plane.v.resize(11);
  for (auto& p : tf.ptr->plane.v) {
    p.field[1].term.allocated = true;
    p.field[1].term.v = {em_taylor_term_struct{0.4, {0, 0}}};
  }
  bool err = true;
  em_field_struct f;
  em_field_calc(m.e, muon_param(), 0.55, at(0, 0), true, f, false, &err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(f.B[1], 0.4, 1e-14);
  em_field_calc(m.e, muon_param(), 1.25, at(0, 0), true, f, false, &err);  // within bounds, beyond the planes
  EXPECT_FALSE(err);
  EXPECT_EQ(f.B[1], 0);
  em_field_calc(m.e, muon_param(), 1.6, at(0, 0), true, f, false, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("FOR TAYLOR_FIELD IN ELEMENT: E1"), std::string::npos);
}

// A Cartesian map gives its derivatives analytically, a grid does not: asked
// for derivatives, the sum of both takes differences of the whole field.
TEST(FieldMaps, MixedMapsGiveTheDerivativesOfTheirSum) {
  const double d = 0.01;
  map_ele m;
  m.add_cartesian({term(family_qu, hyper_xy)});
  m.add_grid(xyz, {d, d, d}, {-3, -3, 0}, {3, 3, 40}, [&](int i, int j, int k) { return linear_xyz(i * d, j * d, k * d); });
  const auto f = field_at(m.e, 0.2, 0.011, -0.013, std::nullopt, true);
  const jacobian j = numeric_jacobian(m.e, 0.2, 0.011, -0.013);
  expect_mat_near(f.dB, j.dB, 1e-6, "sum");
}

}  // namespace
