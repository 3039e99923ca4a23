#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tracking_fixtures.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/stream_ele_end.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

using EndErrors = test_support::MessageCapture;

struct edge_case {
  int direction;
  int orientation;
  int entering;  // physical end met first
};

TEST(ElementEnds, TrackEdgesMapToPhysicalEndsByDirectionAndOrientation) {
  const edge_case cases[] = {
      {1, 1, entrance_end}, {-1, 1, exit_end}, {1, -1, exit_end}, {-1, -1, entrance_end}};
  for (const auto& c : cases) {
    const int leaving = c.entering == entrance_end ? exit_end : entrance_end;
    EXPECT_EQ(physical_ele_end(entering_edge, c.direction, c.orientation), c.entering)
        << c.direction << " " << c.orientation;
    EXPECT_EQ(physical_ele_end(leaving_edge, c.direction, c.orientation), leaving)
        << c.direction << " " << c.orientation;
    EXPECT_EQ(physical_ele_end(surface, c.direction, c.orientation), surface);
    EXPECT_EQ(physical_ele_end(in_between, c.direction, c.orientation), in_between);
  }
  // Passed through even when the orientation is nonsense.
  EXPECT_EQ(physical_ele_end(in_between, 1, 0), in_between);
}

TEST_F(EndErrors, BadOrientationOrEdgeIsReportedAndGivesTheCodeBack) {
  EXPECT_EQ(physical_ele_end(entering_edge, 1, 0), entering_edge);
  EXPECT_NE(captured().find("BAD ELEMENT ORIENTATION:    0   1"), std::string::npos) << captured();
  EXPECT_NE(captured().find("physical_ele_end"), std::string::npos);

  sim_utils::out_io_buffer_reset();
  EXPECT_EQ(physical_ele_end(entrance_end, 1, 1), entrance_end);
  EXPECT_NE(captured().find("BAD TRACK_END: 1"), std::string::npos) << captured();

  sim_utils::out_io_buffer_reset();
  EXPECT_EQ(stream_ele_end(entrance_end, 2), entrance_end);
  EXPECT_NE(captured().find("BAD ELEMENT ORIENTATION: 2"), std::string::npos) << captured();
  EXPECT_NE(captured().find("stream_ele_end"), std::string::npos);
}

TEST(ElementEndsDeath, BadOrientationStopsWhenStopOnErrorIsSet) {
  EXPECT_EXIT(physical_ele_end(leaving_edge, -1, 3), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(stream_ele_end(exit_end, 0), ::testing::ExitedWithCode(1), "");
}

TEST(ElementEnds, AtThisEleEnd) {
  struct c {
    int now_at, where_at;
    bool expected;
  };
  const c cases[] = {
      {entrance_end, entrance_end, true}, {entrance_end, exit_end, false}, {entrance_end, both_ends, true},
      {exit_end, both_ends, true},        {exit_end, exit_end, true},      {exit_end, entrance_end, false},
      {surface, surface, true},           {entrance_end, surface, false},  {surface, entrance_end, false},
      {no_end, no_end, false},            {surface, no_end, false},        {surface, continuous, false},
      {surface, wall_transition, false},  {inside, both_ends, false},      {continuous, continuous, true},
  };
  for (const auto& x : cases) EXPECT_EQ(at_this_ele_end(x.now_at, x.where_at), x.expected) << x.now_at << " " << x.where_at;
  for (int now_at : {1, 2, 3, 4, 5, 7}) {
    EXPECT_TRUE(at_this_ele_end(now_at, continuous)) << now_at;
    EXPECT_TRUE(at_this_ele_end(now_at, wall_transition)) << now_at;
    EXPECT_FALSE(at_this_ele_end(now_at, no_end)) << now_at;
  }
}

TEST(ElementEnds, StreamEndsFollowOrientation) {
  EXPECT_EQ(stream_ele_end(entrance_end, 1), upstream_end);
  EXPECT_EQ(stream_ele_end(exit_end, 1), downstream_end);
  EXPECT_EQ(stream_ele_end(entrance_end, -1), downstream_end);
  EXPECT_EQ(stream_ele_end(exit_end, -1), upstream_end);
  EXPECT_EQ(stream_ele_end(surface, -1), surface);
  EXPECT_EQ(stream_ele_end(both_ends, 7), both_ends);  // not an end: no orientation test
}

TEST(ElementEnds, SetFringeOnOff) {
  constexpr int off = 1, on = 2;
  struct c {
    int before, end, sw, after;
  };
  const c cases[] = {
      {no_end, entrance_end, on, entrance_end},   {no_end, exit_end, on, exit_end},
      {exit_end, entrance_end, on, both_ends},    {entrance_end, exit_end, on, both_ends},
      {entrance_end, entrance_end, on, entrance_end}, {both_ends, exit_end, on, both_ends},
      {both_ends, entrance_end, off, exit_end},   {both_ends, exit_end, off, entrance_end},
      {entrance_end, entrance_end, off, no_end},  {exit_end, entrance_end, off, exit_end},
      {no_end, exit_end, off, no_end},            {continuous, entrance_end, on, continuous},
  };
  for (const auto& x : cases) {
    double f = x.before;
    set_fringe_on_off(f, x.end, x.sw);
    EXPECT_EQ(f, x.after) << x.before << " " << x.end << " " << x.sw;
  }
}

TEST_F(EndErrors, SetFringeOnOffReportsABadEndOrSwitch) {
  double f = both_ends;
  set_fringe_on_off(f, 3, 2);
  EXPECT_EQ(f, both_ends);
  EXPECT_NE(captured().find("set_fringe_on_off"), std::string::npos) << captured();
  sim_utils::out_io_buffer_reset();
  set_fringe_on_off(f, entrance_end, 0);
  EXPECT_EQ(f, both_ends);
  EXPECT_EQ(sim_utils::out_io_buffer_num_lines() > 0, true);
}

TEST(ElementEnds, OnlyAnAliveParticleCanMoveBackwards) {
  coord_struct o;
  o.state = alive;
  o.direction = -1;
  EXPECT_TRUE(particle_is_moving_backwards(o));
  o.direction = 1;
  EXPECT_FALSE(particle_is_moving_backwards(o));
  o.direction = -1;
  o.state = lost_neg_x_aperture;
  EXPECT_FALSE(particle_is_moving_backwards(o));
}

TEST(ElementEnds, RelativeChargeToMass) {
  lat_param_struct param;
  coord_struct o;
  param.particle = sim_utils::muon;
  o.species = sim_utils::electron;
  // Both enter at the element's momentum: the same charge takes the same
  // strengths, whatever the masses.
  EXPECT_EQ(rel_tracking_charge_to_mass(o, param), 1);
  o.species = sim_utils::proton;
  EXPECT_EQ(rel_tracking_charge_to_mass(o, param), -1);
  o.species = sim_utils::antimuon;
  EXPECT_EQ(rel_tracking_charge_to_mass(o, param), -1);
  o.species = sim_utils::photon;
  EXPECT_EQ(rel_tracking_charge_to_mass(o, param), 0);
  o.species = sim_utils::proton;
  param.particle = sim_utils::photon;
  EXPECT_EQ(rel_tracking_charge_to_mass(o, param), 0);
}

TEST(ElementEnds, AngleAndCanonicalMomenta) {
  coord_struct o;
  o.vec = {0, 0.01, 0, -0.02, 0, 0.5};
  angle_to_canonical_coords(o);
  EXPECT_DOUBLE_EQ(o.vec[1], 0.015);
  EXPECT_DOUBLE_EQ(o.vec[3], -0.03);
  canonical_to_angle_coords(o);
  EXPECT_DOUBLE_EQ(o.vec[1], 0.01);
  EXPECT_DOUBLE_EQ(o.vec[3], -0.02);
}

TEST(ElementEnds, TimeCoordinatesRoundTrip) {
  ele_struct ele;
  for (int orientation : {1, -1}) {
    for (int direction : {1, -1}) {
      ele.orientation = orientation;
      coord_struct o = tracking_test::make_particle(sim_utils::antimuon, 3.094e9, {1e-3, 0.03, -2e-3, -0.04, 0.7, 0.02});
      o.direction = direction;
      const coord_struct start = o;
      double z_saved = 0;
      convert_particle_coordinates_s_to_t(o, 0.25, orientation, &z_saved);
      EXPECT_EQ(z_saved, 0.7);
      // Momenta in eV along the body axes; the longitudinal one by hand.
      const double ps = std::sqrt(1.02 * 1.02 - 0.03 * 0.03 - 0.04 * 0.04);
      EXPECT_NEAR(o.vec[1], 0.03 * 3.094e9, 1e-6);
      EXPECT_NEAR(o.vec[3], -0.04 * 3.094e9, 1e-6);
      EXPECT_EQ(o.vec[4], 0.25);
      EXPECT_NEAR(o.vec[5], direction * orientation * ps * 3.094e9, 1e-5);

      double s_saved = 0;
      convert_particle_coordinates_t_to_s(o, z_saved, ele, &s_saved);
      EXPECT_EQ(s_saved, 0.25);
      EXPECT_EQ(o.direction, direction);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.vec[i], start.vec[i], 1e-15) << i;
    }
  }
}

TEST(ElementEnds, TimeToSTakesTheDirectionFromTheLongitudinalMomentum) {
  ele_struct ele;
  coord_struct o;
  o.p0c = 1e9;
  o.vec = {0, 0, 0, 0, 0.1, -1e9};
  convert_particle_coordinates_t_to_s(o, 0, ele);
  EXPECT_EQ(o.direction, -1);
  EXPECT_NEAR(o.vec[5], 0, 1e-15);
  ele.orientation = -1;
  o.vec = {0, 0, 0, 0, 0.1, -2e9};
  convert_particle_coordinates_t_to_s(o, 0, ele);
  EXPECT_EQ(o.direction, 1);
  EXPECT_NEAR(o.vec[5], 1, 1e-15);
  // No longitudinal momentum: the direction stays.
  o.vec = {0, 1e9, 0, 0, 0.1, 0};
  convert_particle_coordinates_t_to_s(o, 0, ele);
  EXPECT_EQ(o.direction, 1);
}

TEST(ElementEnds, TransverseMomentumBeyondTotalIsLostNotNan) {
  coord_struct o = tracking_test::make_particle(sim_utils::positron, 1e9, {0, 0.8, 0, 0.8, 0, 0});
  convert_particle_coordinates_s_to_t(o, 0.5, 1);
  EXPECT_EQ(o.state, lost_z_aperture);
  EXPECT_EQ(o.vec[5], 0);
  EXPECT_NEAR(o.vec[1], 0.8e9, 1e-6);
}

}  // namespace
