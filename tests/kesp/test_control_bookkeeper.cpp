#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_lattices.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "tests/support/message_capture.hpp"
#include "vok/base/precision_constants.hpp"

using namespace kesp;
using k12_test::add_control;
using k12_test::add_controller;
using k12_test::set_all_flags;
using k12_test::var_over_zero;
using k12_test::var_times;
using kesp_test::add_edit_branch;
using kesp_test::make_edit_line;

namespace {

class Bookkeepers : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_auto_ = kesp_com.auto_bookkeeper;
  }
  void TearDown() override {
    kesp_com.auto_bookkeeper = saved_auto_;
    MessageCapture::TearDown();
  }

  // Main line Q1 D2 Q3 (Q3 off), branch 1 with Q4 (off); all flags ok.
  void make_quads() {
    make_edit_line(lat, {{"Q1", quadrupole, 1}, {"D2", drift, 1}, {"Q3", quadrupole, 1}});
    add_edit_branch(lat, {{"Q4", quadrupole, 1}});
    E(3).is_on = false;
    lat.branch[1].ele[1].is_on = false;
    set_all_flags(lat, ok_status);
  }

  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
  bool contains(const std::string& text) const { return captured().find(text) != std::string::npos; }

  lat_struct lat;

 private:
  bool saved_auto_ = true;
};

// --------------------------------------------------------------- set_on_off

TEST_F(Bookkeepers, SaveStoresEachMatchingElementsValueInVisitOrderAndChangesNothing) {
  make_quads();
  sim_utils::bounded_array<double> saved;

  set_on_off(quadrupole, lat, save_switch, nullptr, false, std::nullopt, &saved);

  ASSERT_TRUE(saved.allocated);
  ASSERT_GE(saved.size(), 3);
  EXPECT_EQ(saved(1), 1);
  EXPECT_EQ(saved(2), 0);
  EXPECT_EQ(saved(3), 0);
  EXPECT_TRUE(E(1).is_on);
  EXPECT_FALSE(E(3).is_on);
  EXPECT_EQ(E(1).bookkeeping_state.mat6, ok_status);

  // One branch only: its quadrupole is the first visited.
  sim_utils::bounded_array<double> saved1;
  sim_utils::re_allocate_real(saved1, 1, true, 7.0);
  set_on_off(quadrupole, lat, save_switch, nullptr, false, 1, &saved1);
  EXPECT_EQ(saved1(1), 0);
}

TEST_F(Bookkeepers, RestoreBeforeAnySaveIsRefusedAndChangesNothing) {
  make_quads();
  sim_utils::bounded_array<double> never_set;

  set_on_off(quadrupole, lat, restore_switch, nullptr, false, std::nullopt, &never_set);

  EXPECT_TRUE(contains("SAVED_VALUES IS BEING USED BEFORE BEING SET!"));
  EXPECT_TRUE(E(1).is_on);
  EXPECT_FALSE(E(3).is_on);
  EXPECT_FALSE(lat.branch[1].ele[1].is_on);
  // Nothing was stored either, so a second attempt is refused the same way.
  EXPECT_FALSE(never_set.allocated);

  // Two values kept for three elements: also refused, by the on switch too.
  sim_utils::bounded_array<double> too_few;
  sim_utils::re_allocate_real(too_few, 2, true, 0.0);
  sim_utils::out_io_buffer_reset();
  set_on_off(quadrupole, lat, on_switch, nullptr, false, std::nullopt, &too_few);
  EXPECT_TRUE(contains("SAVED_VALUES IS BEING USED BEFORE BEING SET!"));
  EXPECT_TRUE(E(1).is_on);
}

TEST_F(Bookkeepers, SwitchingToTheValueAlreadyHeldMarksAndRemakesNothing) {
  make_quads();
  E(1).is_on = false;

  // A remade matrix would stop the run here: the matrix code is not built.
  set_on_off(quadrupole, lat, off_switch, nullptr);

  EXPECT_FALSE(E(1).is_on);
  for (int i = 0; i <= 3; ++i) {
    EXPECT_EQ(E(i).bookkeeping_state.attributes, ok_status) << i;
    EXPECT_EQ(E(i).bookkeeping_state.mat6, ok_status) << i;
  }
  EXPECT_TRUE(captured().empty());
}

TEST_F(Bookkeepers, SwitchingCavitiesClearsTheOneTurnMatricesEvenWithoutChange) {
  make_edit_line(lat, {{"RF1", rfcavity, 1}, {"D2", drift, 1}});
  E(1).is_on = false;
  lat.param.t1_with_rf[0][0] = 2;
  lat.param.t1_no_rf[5][4] = 3;

  set_on_off(rfcavity, lat, off_switch, nullptr);

  EXPECT_EQ(lat.param.t1_with_rf, mat6_t{});
  EXPECT_EQ(lat.param.t1_no_rf, mat6_t{});
}

TEST_F(Bookkeepers, SaveWithoutSavedValuesOrWithABadSwitchIsReported) {
  make_quads();

  set_on_off(quadrupole, lat, save_and_off_switch, nullptr);
  EXPECT_TRUE(contains("SAVED_VALUES ARGUMENT NOT PRESENT."));
  EXPECT_TRUE(E(1).is_on);

  set_on_off(quadrupole, lat, 6, nullptr);
  EXPECT_TRUE(contains("BAD SWITCH: 6"));
  EXPECT_TRUE(E(1).is_on);
  EXPECT_FALSE(E(3).is_on);
}

TEST_F(Bookkeepers, SaveOffAndRestoreGiveBackTheValuesExactly) {
  make_quads();
  sim_utils::bounded_array<double> saved;

  set_on_off(quadrupole, lat, save_and_off_switch, nullptr, false, std::nullopt, &saved);
  EXPECT_FALSE(E(1).is_on);
  EXPECT_EQ(E(1).bookkeeping_state.mat6, ok_status);  // remade

  set_on_off(quadrupole, lat, restore_switch, nullptr, false, std::nullopt, &saved);
  EXPECT_TRUE(E(1).is_on);
  EXPECT_FALSE(E(3).is_on);
  EXPECT_FALSE(lat.branch[1].ele[1].is_on);
}

// ------------------------------------------------------- aperture_bookkeeper

TEST_F(Bookkeepers, MaskWithOnlyOpaqueSectionsKeepsTheClosedLimits) {
  ele_struct ele;
  ele.key = mask;
  wall3d_list walls(1);
  walls[0].section.allocated = true;
  walls[0].section.v.resize(2);
  for (wall3d_section_struct& sec : walls[0].section.v) sec.type = opaque;
  ele.wall3d = link_ptr<wall3d_list>(&walls);

  aperture_bookkeeper(ele);

  for (int s = x1_limit; s <= y2_limit; ++s) EXPECT_EQ(ele.value[static_cast<std::size_t>(s)], -100) << s;
}

TEST_F(Bookkeepers, MaskLimitsEncloseItsCircularSectionWithAMargin) {
  ele_struct ele;
  ele.key = mask;
  wall3d_list walls(1);
  walls[0].section.allocated = true;
  walls[0].section.v.resize(1);
  wall3d_section_struct& sec = walls[0].section.v[0];
  sec.r0 = {0.01, -0.02};
  sec.v.allocated = true;
  sec.v.v.resize(1);
  sec.v.v[0].radius_x = 0.05;  // a circle of 5 cm
  ele.wall3d = link_ptr<wall3d_list>(&walls);

  aperture_bookkeeper(ele);

  // The angles k 2 pi / 100 include 0, pi/2, pi and 3 pi/2.
  const double r = static_cast<double>(1.001f) * 0.05;
  EXPECT_NEAR(ele.value[x2_limit], r + 0.01, 1e-15);
  EXPECT_NEAR(ele.value[x1_limit], r - 0.01, 1e-15);
  EXPECT_NEAR(ele.value[y2_limit], r - 0.02, 1e-15);
  EXPECT_NEAR(ele.value[y1_limit], r + 0.02, 1e-15);
}

TEST_F(Bookkeepers, SurfaceLimitsReachHalfACellBeyondTheOuterGridPoints) {
  ele_struct ele;
  ele.key = mirror;
  ele.photon = std::make_unique<photon_element_struct>();
  surface_grid_struct& grid = ele.photon->surface.grid;
  grid.dr = {0.01, 0.02};
  grid.r0 = {0.001, 0};
  grid.pt.resize(0, 4, -2, 2);

  aperture_bookkeeper(ele);

  // x points at 0.001 + 0.01 i (i = 0..4), y points at 0.02 j (j = -2..2).
  EXPECT_NEAR(ele.value[x1_limit], 0.004, 1e-16);
  EXPECT_NEAR(ele.value[x2_limit], 0.046, 1e-16);
  EXPECT_NEAR(ele.value[y1_limit], 0.05, 1e-16);
  EXPECT_NEAR(ele.value[y2_limit], 0.05, 1e-16);
}

TEST_F(Bookkeepers, SurfaceLimitsWithoutASurfaceAreReportedAndLeftAlone) {
  ele_struct ele;
  ele.name = "MIR";
  ele.key = mirror;
  ele.value[x1_limit] = 0.3;

  aperture_bookkeeper(ele);
  EXPECT_TRUE(contains("ELEMENT APERTURE TYPE SET TO \"SURFACE\" BUT"));
  EXPECT_TRUE(contains("THERE IS NOT A SURFACE ASSOCIATED WITH ELEMENT: MIR"));

  ele.photon = std::make_unique<photon_element_struct>();
  aperture_bookkeeper(ele);
  EXPECT_TRUE(contains("NO SURFACE GRID IS DEFINED: MIR"));
  EXPECT_EQ(ele.value[x1_limit], 0.3);
}

// -------------------------------------------------------- control_bookkeeper

TEST_F(Bookkeepers, WithoutAutoBookkeeperOnlyStaleElementsAreBookedAndFlagsSettle) {
  make_quads();
  kesp_com.auto_bookkeeper = false;
  E(1).value[k1] = 0.5;
  E(1).bookkeeping_state.attributes = stale_status;
  E(3).value[k1] = 0.7;  // changed, but nobody said so
  lat.param.bookkeeping_state.attributes = stale_status;
  lat.lord_state.control = stale_status;

  bool err = true;
  control_bookkeeper(lat, nullptr, &err);

  EXPECT_FALSE(err);
  EXPECT_EQ(E(1).old_value[k1], 0.5);
  EXPECT_EQ(E(3).old_value[k1], 0);
  EXPECT_EQ(E(1).bookkeeping_state.control, ok_status);
  EXPECT_EQ(lat.param.bookkeeping_state.attributes, ok_status);
  EXPECT_EQ(lat.param.bookkeeping_state.control, ok_status);
  EXPECT_EQ(lat.lord_state.control, ok_status);
  // Branch 1 was not stale and is left alone.
  EXPECT_EQ(lat.branch[1].param->bookkeeping_state.attributes, ok_status);
}

TEST_F(Bookkeepers, OverlaysReachTheirSlavesThroughTheWholeLatticePass) {
  make_quads();
  const int o1 = add_controller(lat, "O1", overlay, {0.02});
  add_control(lat, o1, 1, "X_LIMIT", x_limit, var_times(1));
  add_control(lat, o1, 3, "X_LIMIT", x_limit, var_times(2));

  bool err = true;
  control_bookkeeper(lat, nullptr, &err);

  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(E(1).value[x2_limit], 0.02);
  EXPECT_DOUBLE_EQ(E(3).value[x2_limit], 0.04);
  EXPECT_EQ(E(o1).bookkeeping_state.control, ok_status);
}

TEST_F(Bookkeepers, FlagsLeftStaleByAPassAreReportedAndReset) {
  make_quads();
  kesp_com.auto_bookkeeper = false;
  // Stale where no bookkeeper looks: the branch summaries say all is well.
  E(2).bookkeeping_state.ref_energy = stale_status;
  E(2).bookkeeping_state.mat6 = stale_status;
  E(3).key = null_ele;
  E(3).bookkeeping_state.s_position = stale_status;
  lat.branch[1].param->bookkeeping_state.control = 0;

  bool err = true;
  lattice_bookkeeper(lat, &err);

  EXPECT_FALSE(err);
  EXPECT_TRUE(contains("Stale bookkeeping status flags detected at element: D2 (0>>2)."));
  EXPECT_TRUE(contains("Please contact VKT!"));
  EXPECT_TRUE(contains("Status:      1     1     1     1     2"));
  EXPECT_FALSE(contains("at element: Q3"));
  EXPECT_FALSE(contains("at branch"));
  EXPECT_FALSE(contains("lord_status flags"));
  EXPECT_EQ(E(2).bookkeeping_state.ref_energy, ok_status);
  // Only the five flags checked are reset; an unset one stays unset.
  EXPECT_EQ(E(2).bookkeeping_state.mat6, stale_status);
  EXPECT_EQ(E(3).bookkeeping_state.s_position, stale_status);
  EXPECT_EQ(lat.branch[1].param->bookkeeping_state.control, 0);
  EXPECT_FALSE(kesp_com.auto_bookkeeper);
}

TEST_F(Bookkeepers, LatticePassThatFailsStillRestoresAutoBookkeeper) {
  make_quads();
  const int o1 = add_controller(lat, "O1", overlay, {0.02});
  add_control(lat, o1, 1, "X_LIMIT", x_limit, var_over_zero());
  kesp_com.auto_bookkeeper = true;
  kesp_com.electric_dipole_moment = 1.5e-19;

  bool err = false;
  lattice_bookkeeper(lat, &err);

  EXPECT_TRUE(err);
  EXPECT_TRUE(kesp_com.auto_bookkeeper);
  EXPECT_EQ(vok::precision_constants::e_muon, 1.5e-19);
  kesp_com.electric_dipole_moment = 0;
  vok::precision_constants::e_muon = 0;
}

}  // namespace
