// The library's default hook bodies and the one hook record.

#include <gtest/gtest.h>
#include <unistd.h>

#include "../support/message_capture.hpp"
#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

const char* const dummy_text = "THIS DUMMY ROUTINE SHOULD NOT HAVE BEEN CALLED IN THE FIRST PLACE.";

class DefaultHooks : public test_support::MessageCapture {
 protected:
  void TearDown() override {
    kesp_hooks = kesp_hooks_struct{};
    MessageCapture::TearDown();
  }
  coord_struct particle() const {
    return tracking_test::make_particle(sim_utils::antimuon, 3e9, {0.01, 0, 0, 0, 0, 0});
  }
};

bool geometry_hook_called = false;
void placing_geometry_hook(const floor_position_struct&, ele_struct&, floor_position_struct&, bool& finished, double) {
  geometry_hook_called = true;
  finished = false;
}

}  // namespace

TEST_F(DefaultHooks, CustomApertureReportsAndLeavesTheParticleAlive) {
  ele_struct ele;
  ele.aperture_type = custom_aperture;
  lat_param_struct param;
  coord_struct orb = particle();
  bool err = false;
  kesp_hooks.check_aperture_limit_custom(orb, ele, 11, param, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(orb.state, alive);
  EXPECT_NE(captured().find(dummy_text), std::string::npos);
  EXPECT_NE(captured().find("check_aperture_limit_custom"), std::string::npos);

  sim_utils::out_io_buffer_reset();
  orb = particle();
  check_aperture_limit(orb, ele, 11, param);
  EXPECT_EQ(orb.state, alive);
  EXPECT_NE(captured().find(dummy_text), std::string::npos);
}

TEST_F(DefaultHooks, CustomApertureDistanceIsAMarkedValue) {
  ele_struct ele;
  ele.aperture_type = custom_aperture;
  bool no_aperture = true;
  EXPECT_EQ(distance_to_aperture(particle(), 11, ele, no_aperture), -987654.3125);
  EXPECT_TRUE(no_aperture);
  EXPECT_NE(captured().find(dummy_text), std::string::npos);
}

TEST(DefaultHooksDeath, CustomApertureDistanceStopsUnderStopOnError) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        ele_struct ele;
        ele.aperture_type = custom_aperture;
        const coord_struct o = tracking_test::make_particle(sim_utils::antimuon, 3e9);
        bool no_aperture = true;
        distance_to_aperture(o, 11, ele, no_aperture);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "distance_to_aperture_custom");
}

TEST_F(DefaultHooks, PassThroughHooksLetTheCallerWork) {
  coord_struct orb = particle();
  const coord_struct before = orb;
  ele_struct ele;
  lat_param_struct param;
  fringe_edge_info_struct info;
  bool finished = true;
  kesp_hooks.apply_element_edge_kick_hook(orb, info, ele, param, finished, nullptr, false, std::nullopt);
  EXPECT_FALSE(finished);
  EXPECT_EQ(orb, before);

  floor_position_struct f0, f1;
  finished = true;
  kesp_hooks.ele_geometry_hook(f0, ele, f1, finished, 1.0);
  EXPECT_FALSE(finished);

  bool err = true;
  kesp_hooks.init_custom(ele, err);
  EXPECT_FALSE(err);

  double z_saved = 0, next_kick = 0;
  kesp_hooks.time_runge_kutta_periodic_kick_hook(orb, z_saved, ele, param, next_kick, true);
  EXPECT_EQ(next_kick, -987654.3125);
  EXPECT_EQ(captured(), "");
}

TEST_F(DefaultHooks, ReportingHooksSetTheirFlags) {
  ele_struct ele;
  lat_param_struct param;
  coord_struct orb = particle(), end;
  bool err = false;
  kesp_hooks.make_mat6_custom(ele, param, orb, end, err);
  EXPECT_TRUE(err);
  err = false;
  kesp_hooks.track1_spin_custom(orb, ele, param, end, err);
  EXPECT_TRUE(err);
  em_field_struct field;
  field.B[1] = 5;
  err = false;
  kesp_hooks.em_field_custom(ele, param, 0, orb, true, field, false, &err, false, true, false, std::nullopt, nullptr);
  EXPECT_TRUE(err);
  EXPECT_EQ(field.B[1], 0.0);
  orb.state = lost;
  kesp_hooks.wall_hit_handler_custom(orb, ele, 0.5);
  EXPECT_EQ(orb.state, lost);
  EXPECT_NE(captured().find("make_mat6_custom"), std::string::npos);
  EXPECT_NE(captured().find("track1_spin_custom"), std::string::npos);
  EXPECT_NE(captured().find("em_field_custom"), std::string::npos);
  EXPECT_NE(captured().find("wall_hit_handler_custom"), std::string::npos);
}

TEST_F(DefaultHooks, GeometryGoesThroughTheInstalledHook) {
  geometry_hook_called = false;
  kesp_hooks.ele_geometry_hook = placing_geometry_hook;
  ele_struct ele;
  ele.key = drift;
  ele.value[l] = 1;
  floor_position_struct f0, f1;
  ele_geometry(f0, ele, f1);
  EXPECT_TRUE(geometry_hook_called);
  EXPECT_NEAR(f1.r[2], 1.0, 1e-15);
}
