#include <gtest/gtest.h>

#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "lattice_fixtures.hpp"

using namespace kesp;

TEST(CoordStateName, GivesTheTextOfEveryCode) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "Alive"},       {2, "Lost"},        {3, "Hit -X Side"}, {4, "Hit +X Side"}, {5, "Hit -Y Side"},
      {6, "Hit +Y Side"}, {7, "Hit Z Side"},  {-999, "Not_Set"},  {0, "UNKNOWN!"},    {8, "UNKNOWN!"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(coord_state_name(code), text) << code;
}

TEST(SignificantDifference, IsStrictAgainstCombinedTolerance) {
  EXPECT_FALSE(significant_difference(1, 1));
  EXPECT_TRUE(significant_difference(1, 1.5, 0.4));
  EXPECT_FALSE(significant_difference(1, 1.5, 0.5));           // equal to the tolerance: not significant
  EXPECT_FALSE(significant_difference(1, 1.5, 0.0, 0.2));      // 0.5 = 0.2 * 2.5
  EXPECT_TRUE(significant_difference(1, 1.5, 0.0, 0.19));
  EXPECT_TRUE(significant_difference(-1, 1, 1.9));
}

TEST(ReallocateCoordN, GrowsKeepingEntriesAndNeverShrinks) {
  std::vector<coord_struct> orbit;
  reallocate_coord_n(orbit, -1);  // 0..-1: no entry
  EXPECT_TRUE(orbit.empty());
  reallocate_coord_n(orbit, 10);
  ASSERT_EQ(orbit.size(), 11u);
  EXPECT_EQ(orbit[10].state, not_set);
  EXPECT_EQ(orbit[10].beta, -1);
  orbit[3].vec[0] = 1.25;
  reallocate_coord_n(orbit, 5);
  EXPECT_EQ(orbit.size(), 11u);
  reallocate_coord_n(orbit, 20);
  ASSERT_EQ(orbit.size(), 21u);
  EXPECT_EQ(orbit[3].vec[0], 1.25);
  EXPECT_EQ(orbit[20].species, not_set);
}

TEST(SetOrbitToZero, ResetsRangeExceptTheSkippedEntry) {
  std::vector<coord_struct> orbit(5);
  for (auto& o : orbit) {
    o.vec[1] = 2;
    o.state = alive;
    o.location = downstream_end;
  }
  set_orbit_to_zero(orbit, 1, 3, 2);
  for (int i : {1, 3}) {
    EXPECT_EQ(orbit[i].vec[1], 0) << i;
    EXPECT_EQ(orbit[i].state, not_set) << i;
    EXPECT_EQ(orbit[i].location, upstream_end) << i;
  }
  for (int i : {0, 2, 4}) EXPECT_EQ(orbit[i].vec[1], 2) << i;
}

TEST(ParticleIsMovingForward, NeedsAliveAndPositiveDirection) {
  coord_struct orb;
  EXPECT_FALSE(particle_is_moving_forward(orb));  // state not set
  orb.state = alive;
  EXPECT_TRUE(particle_is_moving_forward(orb));
  orb.direction = -1;
  EXPECT_FALSE(particle_is_moving_forward(orb));
}

TEST(ReallocateCoordArray, OneOrbitPerBranchKeepingEntryZero) {
  lat_struct lat;
  kesp_test::make_main_line(lat, 3);
  std::vector<coord_array_struct> arr;
  reallocate_coord_array(arr, lat);
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0].orbit.size(), 4u);
  arr[0].orbit[0].vec[4] = 0.5;
  arr[0].orbit[2].vec[4] = 0.7;

  // Same branch count: nothing changes, not even a longer branch.
  lat.n_ele_max = 6;
  reallocate_coord_array(arr, lat);
  EXPECT_EQ(arr[0].orbit.size(), 4u);

  // A new branch: the array is made anew; entry 0 of the old orbit survives.
  allocate_branch_array(lat, 1);
  allocate_element_array(*lat.branch[1].ele, 2);
  *lat.branch[1].n_ele_max = 2;
  reallocate_coord_array(arr, lat);
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[0].orbit.size(), 7u);
  EXPECT_EQ(arr[1].orbit.size(), 3u);
  EXPECT_EQ(arr[0].orbit[0].vec[4], 0.5);
  EXPECT_EQ(arr[0].orbit[2].vec[4], 0);

  std::vector<coord_struct> orbit;
  reallocate_coord_lat(orbit, lat, 1);
  EXPECT_EQ(orbit.size(), 3u);
  deallocate_lat_pointers(lat);
}
