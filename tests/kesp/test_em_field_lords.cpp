#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "lattice_fixtures_nav.hpp"
#include "test_em_field_fixtures.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/em_field_mod.hpp"

using namespace kesp;
using namespace em_field_test;

namespace {

constexpr double pi = std::numbers::pi;

void set_energy(ele_struct& e) {
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  e.value[p0c] = p0c_magic;
  e.value[e_tot] = std::sqrt(p0c_magic * p0c_magic + m * m);
}

// E1 (0 < s < 1, a grid map with a linear field) overlapped by a quadrupole
// turned by psi about the beam axis and running from s = -0.2 to 1.2.
struct OverlapLine : ::testing::Test {
  lat_struct lat;
  const double psi = 0.3, k1_q = 0.8;
  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
  int ix_q = 0;

  void SetUp() override {
    init_attribute_name_array();
    kesp_nav_test::make_line(lat, 2);
    ix_q = kesp_nav_test::add_lord(lat, "Q", quadrupole, overlay_lord, {kesp_nav_test::at(1)}, 0);
    ele_struct& q = E(ix_q);
    E(1).n_lord = 0;
    E(1).n_lord_overlap = 1;
    q.n_slave = 0;
    q.n_slave_overlap = 1;
    q.value[l] = 1.4;
    q.value[k1] = k1_q;
    set_energy(q);
    q.floor.r = {0, 0, 1.2};
    q.floor.w = {{{std::cos(psi), -std::sin(psi), 0}, {std::sin(psi), std::cos(psi), 0}, {0, 0, 1}}};
    E(1).floor.r = {0, 0, 1};
    E(2).floor.r = {0, 0, 2};

    ele_struct& e = E(1);
    e.key = wiggler;
    e.field_calc = fieldmap;
    set_energy(e);
    e.grid_field.allocated = true;
    e.grid_field.v.resize(1);
    auto& gf = e.grid_field(1);
    gf.geometry = xyz;
    gf.dr = {0.01, 0.01, 0.05};
    gf.ptr.reset(new grid_field_pt_struct);
    gf.ptr->pt.resize({-4, -4, 0}, {4, 4, 20});
    for (int i = -4; i <= 4; ++i)
      for (int j = -4; j <= 4; ++j)
        for (int k = 0; k <= 20; ++k) gf.ptr->pt(i, j, k).b = {0.2 * j * 0.01, 3 + 0.2 * i * 0.01, 5 * k * 0.05};
  }
  void TearDown() override { unlink_fieldmap(nullptr, nullptr, nullptr, &E(1).grid_field); }

  // The quadrupole's field at element point (x, y), in the element's frame.
  std::array<double, 3> quad_field(double x, double y) const {
    const double c = std::cos(psi), s = std::sin(psi), f = p0c_magic / c_light;
    const double xl = c * x + s * y, yl = -s * x + c * y;
    const double bx = f * k1_q * yl, by = f * k1_q * xl;
    return {c * bx - s * by, s * bx + c * by, 0};
  }
};

TEST_F(OverlapLine, OverlappingFieldIsAddedInTheElementFrame) {
  const double x = 0.012, y = -0.007, s = 0.5;
  const auto qf = quad_field(x, y);
  const auto f = field_at(E(1), s, x, y);
  EXPECT_NEAR(f.B[0], 0.2 * y + qf[0], 1e-12);
  EXPECT_NEAR(f.B[1], 3 + 0.2 * x + qf[1], 1e-12);
  EXPECT_NEAR(f.B[2], 5 * s, 1e-12);

  em_field_struct own;
  em_field_calc(E(1), muon_param(), s, em_field_test::at(x, y), true, own, false, nullptr, false, false);
  EXPECT_NEAR(own.B[0], 0.2 * y, 1e-12);
}

// The grid gives no derivatives of its own: the sum still gets them whole.
TEST_F(OverlapLine, DerivativesOfTheSumIncludeTheElementsOwnField) {
  const double x = 0.012, y = -0.007, s = 0.5;
  const auto f = field_at(E(1), s, x, y, std::nullopt, true);
  const jacobian j = numeric_jacobian(E(1), s, x, y);
  expect_mat_near(f.dB, j.dB, 1e-6, "overlap sum");
  EXPECT_NEAR(f.dB[2][2], 5, 1e-6);
}

TEST_F(OverlapLine, UsedListKeepsTheOverlappingElementOnce) {
  std::vector<ele_pointer_struct> used;
  em_field_struct f;
  em_field_calc(E(1), muon_param(), 0.5, em_field_test::at(0.01, 0), true, f, false, nullptr, false, true, false, std::nullopt,
                &used);
  ASSERT_GE(used.size(), 2u);
  EXPECT_EQ(used[0].ele, &E(1));
  EXPECT_EQ(used[1].ele, &E(ix_q));
}

// E2 takes its field from its lord W, a planar wiggler over 0 < s < 2 that
// it shares with E1; W is linked to E2 twice and counted once.
TEST(LordSum, FieldOfTheLordAtTheMatchingPositionCountedOnce) {
  init_attribute_name_array();
  lat_struct lat;
  kesp_nav_test::make_line(lat, 2);
  const int ix_w = kesp_nav_test::add_lord(lat, "W", wiggler, super_lord, {kesp_nav_test::at(1), kesp_nav_test::at(2), kesp_nav_test::at(2)}, super_slave);
  ele_struct& w = lat.ele[static_cast<std::size_t>(ix_w)];
  w.field_calc = planar_model;
  w.value[l] = 2;
  w.value[n_pole] = 4;
  w.value[b_max] = 1.1;
  set_energy(w);
  ele_struct& e2 = lat.ele[2];
  e2.field_calc = refer_to_lords;
  set_energy(e2);
  ASSERT_EQ(e2.n_lord, 2);

  const double kz = pi * 4 / 2, y = 0.01;
  const auto f = field_at(e2, 0.3, 0, y);
  EXPECT_NEAR(f.B[1], 1.1 * std::cosh(kz * y) * std::cos(kz * (1.3 - 1)), 1e-12);
  EXPECT_NEAR(f.B[2], -1.1 * std::sinh(kz * y) * std::sin(kz * (1.3 - 1)), 1e-12);

  std::vector<ele_pointer_struct> used(1);
  used[0].ele = &w;
  em_field_struct g;
  em_field_calc(e2, muon_param(), 0.3, em_field_test::at(0, y), true, g, false, nullptr, false, true, false, std::nullopt, &used);
  EXPECT_EQ(g.B[1], 0);
}

// A Sad_Mult is its solenoid part plus its multipole part; with a used list
// the second part is not mistaken for the first.
TEST(SadMult, SolenoidAndMultipolePartsBothCount) {
  ele_struct sm = make_ele(sad_mult, 1);
  sm.value[ks] = 0.2;
  sm.scale_multipoles = false;
  sm.a_pole = pole_array{};
  sm.b_pole = pole_array{};
  (*sm.b_pole)[1] = 0.5;  // an integrated quadrupole
  const double f = p0c_magic / c_light;
  for (bool with_list : {false, true}) {
    std::vector<ele_pointer_struct> used;
    em_field_struct fld;
    em_field_calc(sm, muon_param(), 0.5, em_field_test::at(0.01, 0), true, fld, false, nullptr, false, true, false, std::nullopt,
                  with_list ? &used : nullptr);
    EXPECT_NEAR(fld.B[2], 0.2 * f, 1e-12) << with_list;
    EXPECT_NEAR(std::abs(fld.B[1]), 0.5 * 0.01 * f, 1e-12) << with_list;
    if (with_list) {
      EXPECT_EQ(used[0].ele, &sm);
      EXPECT_EQ(used[1].ele, nullptr);
    }
  }
}

}  // namespace
