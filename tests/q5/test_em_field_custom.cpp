#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <string>

#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "q-5/code/ring/em_field_custom.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/ring/ring_field_errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

class EmFieldCustom : public ::testing::Test {
protected:
  void SetUp() override {
    saved_radial = q5::b_radial;
    saved_files = q5::field_file;
    q5::b_radial = 2e-5;
    q5::kicker_state = {};
    q5::injection_grid_state = {};
    q5::cyl_exp_state = {};
    ring.name = "ARC1";
    ring.key = kesp::sbend;
    ring.field_calc = 7;
    ring.value[kesp::b_field] = 1.45;
    ring.value[kesp::rho] = 7.112;
    ring.value[kesp::l] = 2.0;
    param.total_length = 44.7;
  }
  void TearDown() override {
    q5::b_radial = saved_radial;
    q5::field_file = saved_files;
    q5::kicker_state = {};
    q5::injection_grid_state = {};
    q5::cyl_exp_state = {};
  }
  kesp::em_field_struct call(kesp::ele_struct& ele, double x, double y, bool local = true) {
    kesp::coord_struct orb;
    orb.vec[0] = x;
    orb.vec[2] = y;
    orb.t = 1e-6;
    kesp::em_field_struct f;
    q5::em_field_custom(ele, param, 0.5, orb, local, f, false, nullptr, false, true, false, std::nullopt, nullptr);
    return f;
  }
  kesp::ele_struct ring;
  kesp::lat_param_struct param;
  double saved_radial = 0;
  std::array<q5::field_file_struct, 3> saved_files;
};

TEST_F(EmFieldCustom, StorageRegionEdgeSelectsUniformOrRingField) {
  const double edge = 0.069f;
  const struct {
    double x;
    bool inside;
  } cases[] = {{edge, false}, {-edge, false}, {0.1, false}, {0.06899, true}, {-0.06899, true}, {0.0, true}};
  for (const auto& c : cases) {
    const kesp::em_field_struct f = call(ring, c.x, 0.01);
    EXPECT_EQ(f.B, (std::array<double, 3>{c.inside ? 2e-5 : 0.0, 1.45, 0.0})) << c.x;
    EXPECT_EQ(f.E, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(ring.field_calc, 7);
  }
}

TEST_F(EmFieldCustom, InstalledHookServesTheLibraryFieldRoutine) {
  kesp::kesp_hooks.em_field_custom = &q5::em_field_custom;
  kesp::coord_struct orb;
  orb.vec[0] = 0.01;
  kesp::em_field_struct f;
  f.E = {5, 5, 5};  // cleared by the library before the hook
  kesp::em_field_calc(ring, param, 0.5, orb, true, f);
  kesp::kesp_hooks = kesp::kesp_hooks_struct{};
  EXPECT_EQ(f.B, (std::array<double, 3>{2e-5, 1.45, 0.0}));
  EXPECT_EQ(f.E, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(ring.field_calc, 7);
}

TEST_F(EmFieldCustom, OtherKeysGetTheInjectionModelWhateverTheirName) {
  q5::field_file[1] = {"none", 0.5, 0.0, 2, 0};
  q5::field_file[2] = {"none", 0.5, 0.0, 2, 0};
  kesp::ele_struct inj;
  inj.key = kesp::quadrupole;
  inj.field_calc = 7;
  inj.value[kesp::b_field] = 1.45;
  inj.name = "KICKER_FOCUS_ELE";
  const kesp::em_field_struct f = call(inj, 0.01, 0.01);
  EXPECT_EQ(f.B, (std::array<double, 3>{0, 0, 0}));
}

TEST_F(EmFieldCustom, ErrorFieldsAreAddedOnlyWhenSwitchedOn) {
  const std::string fz = test_support::temp_path("bz.dat"), fr = test_support::temp_path("br.dat");
  std::ofstream(fz) << "p0 = 2\np1 = 1.5\np4 = -0.5\n";
  std::ofstream(fr) << "p0 = 0.3\np3 = 0.7\n";
  kesp::em_field_struct e0;
  q5::generalize_cyl_exp(fz, fr, 7.112, 0.0, 0.0, e0);  // the expansion comes from these files
  for (double x : {0.01, 0.08}) {
    param.user_flag = 0;
    const kesp::em_field_struct plain = call(ring, x, 0.02);
    param.user_flag = 1;
    const kesp::em_field_struct with = call(ring, x, 0.02);
    kesp::coord_struct orb;
    orb.vec[0] = x;
    orb.vec[2] = 0.02;
    kesp::em_field_struct err;
    q5::field_errors(ring, param, 0.5, orb, err);
    ASSERT_NE(err.B[1], 0.0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(with.B[c], plain.B[c] + err.B[c]) << x;
  }
  param.user_flag = 0;
}

TEST_F(EmFieldCustom, ElectricMultipolesUseTheCallersFrameAndRestoreCustom) {
  ring.b_pole_elec = kesp::pole_array{};
  ring.a_pole_elec = kesp::pole_array{};
  (*ring.b_pole_elec)[1] = 2.0e5;
  ring.value[kesp::x_offset] = 0.003;  // a misaligned section
  ring.value[kesp::x_offset_tot] = 0.003;
  const double x = 0.012, y = -0.007;
  const kesp::em_field_struct f = call(ring, x, y, true);
  EXPECT_EQ(ring.field_calc, 7);
  // the library's electric multipole field at the particle as given (body frame)
  int ix_max = -1;
  kesp::multipole_array_t a, b;
  kesp::multipole_ele_to_ab(ring, true, ix_max, a, b, kesp::electric_pole);
  kesp::coord_struct orb;
  orb.vec[0] = x;
  orb.vec[2] = y;
  double ex = 0, ey = 0;
  kesp::elec_multipole_field(a[1], b[1], 1, orb, ex, ey, nullptr, false);
  ASSERT_NE(ex, 0.0);
  EXPECT_NEAR(f.E[0], ex, 1e-9 * std::abs(ex));
  EXPECT_NEAR(f.E[1], ey, 1e-9 * std::abs(ey));
}

// A uniform magnetic xyz grid over the element; its shared record is
// released with the guard.
struct uniform_grid {
  kesp::ele_struct& e;
  uniform_grid(kesp::ele_struct& ele, std::array<double, 3> b) : e(ele) {
    e.grid_field.allocated = true;
    e.grid_field.v.emplace_back();
    auto& gf = e.grid_field.v.back();
    gf.geometry = kesp::xyz;
    gf.dr = {0.05, 0.05, 0.5};
    gf.ptr.reset(new kesp::grid_field_pt_struct);
    gf.ptr->pt.resize({-2, -2, 0}, {2, 2, 4});
    for (auto& p : gf.ptr->pt.v) p.b = {std::complex<double>{b[0], 0}, {b[1], 0}, {b[2], 0}};
  }
  ~uniform_grid() { kesp::unlink_fieldmap(nullptr, nullptr, nullptr, &e.grid_field); }
};

TEST_F(EmFieldCustom, GridsGoThroughTheLibraryAndCustomIsRestored) {
  const uniform_grid g(ring, {0.01, 0.02, 0.03});
  kesp::em_field_struct f = call(ring, 0.01, 0.005);
  EXPECT_EQ(ring.field_calc, 7);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(f.B[c], 0.01 * (c + 1), 1e-12);
  EXPECT_EQ(f.E, (std::array<double, 3>{0, 0, 0}));
  // grids and electric multipoles: both fields
  ring.a_pole_elec = kesp::pole_array{};
  ring.b_pole_elec = kesp::pole_array{};
  (*ring.b_pole_elec)[1] = 1.0e5;
  f = call(ring, 0.01, 0.005);
  EXPECT_EQ(ring.field_calc, 7);
  EXPECT_NEAR(f.B[1], 0.02, 1e-12);
  EXPECT_NE(f.E[0], 0.0);
  EXPECT_NEAR(f.E[1] / f.E[0], -0.005 / 0.01, 1e-12);  // a normal electric quadrupole
  // the injection line's grid elements too
  kesp::ele_struct inj;
  inj.key = kesp::drift;
  inj.field_calc = 7;
  inj.value[kesp::l] = 2.0;
  const uniform_grid gi(inj, {-0.5, 0.25, 0.0});
  f = call(inj, 0.01, 0.005);
  EXPECT_EQ(inj.field_calc, 7);
  EXPECT_NEAR(f.B[0], -0.5, 1e-12);
  EXPECT_NEAR(f.B[1], 0.25, 1e-12);
}

TEST_F(EmFieldCustom, Quad2LongComputesTheModulationButChangesNothing) {
  ring.name = "QUAD2_LONG";
  ring.b_pole_elec = kesp::pole_array{};
  (*ring.b_pole_elec)[1] = 1.0e5;
  const auto saved_rf = q5::rf_quad;
  const auto saved_qp = q5::quad_params;
  q5::rf_quad[2] = {1e7, 2e7, 0.1, 0.05, 0.3, 0.2, 1.0};
  q5::quad_params.short_quad_field_index[2] = 0.123;
  (void)call(ring, 0.01, 0.0);
  EXPECT_EQ(q5::quad_params.short_quad_field_index[2], 0.123);
  EXPECT_EQ(ring.field_calc, 7);
  q5::rf_quad = saved_rf;
  q5::quad_params = saved_qp;
}

TEST_F(EmFieldCustom, Quad2ShortFollowsTheModulationUntilTmax) {
  if (kesp::attribute_index2(kesp::sbend, "FIELD_INDEX", nullptr, false) == 0) {
    bool err = true;
    kesp::set_custom_attribute_name("SBEND::FIELD_INDEX", err);
    ASSERT_FALSE(err);
  }
  ring.name = "QUAD2_SHORT";
  ring.b_pole_elec = kesp::pole_array{};
  (*ring.b_pole_elec)[1] = 1.0e5;
  const auto saved_rf = q5::rf_quad;
  const auto saved_qp = q5::quad_params;
  const auto saved_qp0 = q5::quad_params_0;
  q5::quad_params_0.short_quad_field_index[2] = 0.2;
  q5::rf_quad[2] = {1e6, 2e6, 0.1, 0.05, 0.0, 0.0, 2e-6};
  (void)call(ring, 0.01, 0.0);  // t = 1e-6
  const double v = 0.1 * std::sin(1.0) + 0.05 * std::sin(2.0);
  EXPECT_DOUBLE_EQ(q5::quad_params.short_quad_field_index[2], (1 + v) * 0.2);
  EXPECT_DOUBLE_EQ(kesp::value_of_attribute(ring, "FIELD_INDEX"), (1 + v) * 0.2);
  EXPECT_EQ(ring.field_calc, 7);
  q5::rf_quad[2].t_max = 1e-6;  // from t_max on the last value stays
  (void)call(ring, 0.01, 0.0);
  EXPECT_DOUBLE_EQ(q5::quad_params.short_quad_field_index[2], (1 + v) * 0.2);
  q5::rf_quad = saved_rf;
  q5::quad_params = saved_qp;
  q5::quad_params_0 = saved_qp0;
}

}  // namespace
