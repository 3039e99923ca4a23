#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/insert_remove.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"
#include "lattice_invariants.hpp"

using namespace kesp;
using kesp_test::add_edit_branch;
using kesp_test::add_lord;
using kesp_test::add_super_lord;
using kesp_test::attach;
using kesp_test::make_edit_line;
using kesp_test::tracking_names;

namespace {


ele_struct marker_named(const std::string& name) {
  ele_struct m;
  m.name = name;
  m.key = marker;
  return m;
}

// D1 Q2 D3, a super lord S over Q2 at 4.
void make_line_with_lord(lat_struct& lat) {
  make_edit_line(lat, {{"D1", drift, 1}, {"Q2", quadrupole, 1}, {"D3", drift, 1}});
  add_super_lord(lat, "S", quadrupole, {2});
}

}  // namespace

class InsertElement : public test_support::MessageCapture {};

TEST_F(InsertElement, IndexOutsideTheBranchIsAnErrorAndNothingMoves) {
  struct Case {
    int ix;
    int ix_branch;
  };
  for (const auto [bad, ib] : {Case{0, 0}, Case{-3, 0}, Case{6, 0}, Case{2, 1}, Case{2, -1}}) {
    lat_struct lat;
    make_line_with_lord(lat);
    sim_utils::out_io_buffer_reset();
    insert_element(lat, marker_named("M"), bad, ib);
    EXPECT_NE(captured().find("[ERROR"), std::string::npos) << bad;
    EXPECT_EQ(lat.n_ele_max, 4) << bad;
    EXPECT_EQ(lat.n_ele_track, 3) << bad;
    EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D1", "Q2", "D3"})) << bad;
    EXPECT_EQ(lat.control(1).lord.ix_ele, 4) << bad;
  }
}

TEST_F(InsertElement, AtTheEndOfTheTrackingPartMovesOnlyTheLords) {
  lat_struct lat;
  make_line_with_lord(lat);
  insert_element(lat, marker_named("M"), 4);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(lat.n_ele_track, 4);
  EXPECT_EQ(lat.n_ele_max, 5);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D1", "Q2", "D3", "M"}));
  EXPECT_EQ(lat.ele[5].name, "S");
  EXPECT_EQ(lat.ele[5].ix_ele, 5);
  EXPECT_EQ(lat.control(1).lord.ix_ele, 5);
  EXPECT_EQ(lat.control(1).slave.ix_ele, 2);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(InsertElement, BeyondTheTrackingPartWarnsAndJoinsTheLords) {
  lat_struct lat;
  make_line_with_lord(lat);
  insert_element(lat, marker_named("M"), 5);
  EXPECT_NE(captured().find("YOU ARE INSERTING AN ELEMENT *NOT* INTO THE TRACKING PART OF THE LATTICE!"),
            std::string::npos);
  EXPECT_NE(captured().find("ELEMENT: M"), std::string::npos);
  EXPECT_EQ(lat.n_ele_track, 3);
  EXPECT_EQ(lat.n_ele_max, 5);
  EXPECT_EQ(lat.ele[5].name, "M");
  EXPECT_EQ(lat.control(1).lord.ix_ele, 4);
}

TEST_F(InsertElement, InBranchOneShiftsItsSlavesAndTheForkTarget) {
  struct Case {
    int ix;
    int want_target;
  };
  for (const Case c : {Case{3, 6}, Case{5, 6}, Case{6, 5}}) {
    lat_struct lat;
    make_edit_line(lat, {{"D1", drift, 1}, {"F", fork_k, 0}, {"D3", drift, 1}});
    const int b = add_edit_branch(lat, {{"E1", drift, 1}, {"E2", drift, 1}, {"E3", drift, 1}, {"E4", drift, 1},
                                        {"E5", quadrupole, 1}, {"E6", drift, 1}});
    lat.ele[2].value[ix_to_branch] = b;
    lat.ele[2].value[ix_to_element] = 5;
    lat.branch[1].ix_from_branch = 0;
    lat.branch[1].ix_from_ele = 2;
    const int s = add_super_lord(lat, "S", quadrupole, {5}, b);
    insert_element(lat, marker_named("M"), c.ix, b);
    EXPECT_EQ(lat.ele[2].value[ix_to_element], c.want_target) << c.ix;
    EXPECT_EQ(lat.control(1).slave.ix_ele, c.want_target) << c.ix;
    EXPECT_EQ(lat.control(1).lord.ix_ele, s) << c.ix;
    EXPECT_EQ(lat.branch[1].ix_from_ele, 2) << c.ix;
    EXPECT_EQ(*lat.branch[1].n_ele_track, 7) << c.ix;
    EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "") << c.ix;
  }
}

TEST_F(InsertElement, ForkOriginDownstreamOfTheInsertionMoves) {
  lat_struct lat;
  make_edit_line(lat, {{"D1", drift, 1}, {"F", fork_k, 0}, {"D3", drift, 1}});
  add_edit_branch(lat, {{"E1", drift, 1}});
  lat.branch[1].ix_from_branch = 0;
  lat.branch[1].ix_from_ele = 2;
  insert_element(lat, marker_named("M"), 2);
  EXPECT_EQ(lat.branch[1].ix_from_ele, 3);
  insert_element(lat, marker_named("N"), 4);
  EXPECT_EQ(lat.branch[1].ix_from_ele, 3);
}

TEST_F(InsertElement, OrbitEntriesMoveWithTheirElements) {
  lat_struct lat;
  make_edit_line(lat, {{"E1", drift, 1}, {"E2", drift, 1}, {"E3", drift, 1}, {"E4", drift, 1}, {"E5", drift, 1},
                       {"E6", drift, 1}, {"E7", drift, 1}, {"E8", drift, 1}, {"E9", drift, 1}, {"E10", drift, 1}});
  std::vector<coord_struct> orbit(11);
  for (int k = 0; k <= 10; ++k) orbit[static_cast<std::size_t>(k)].vec[0] = k;
  insert_element(lat, marker_named("M"), 4, 0, &orbit);
  ASSERT_EQ(orbit.size(), 12u);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(orbit[static_cast<std::size_t>(k)].vec[0], k);
  for (int k = 4; k <= 11; ++k) EXPECT_EQ(orbit[static_cast<std::size_t>(k)].vec[0], k - 1) << k;
}

TEST_F(InsertElement, SourceInTheGrowingArrayIsCopiedFirst) {
  lat_struct lat;
  make_edit_line(lat, {{"A", drift, 1}, {"B", quadrupole, 2}, {"C", drift, 1}});
  ASSERT_EQ(lat.ele.size(), 4u);  // full: the insertion grows it
  insert_element(lat, lat.ele[2], 1);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"B", "A", "B", "C"}));
  EXPECT_EQ(lat.ele[1].key, quadrupole);
  EXPECT_EQ(lat.ele[1].ix_ele, 1);
  EXPECT_EQ(lat.ele[1].branch, &lat.branch[0]);
  for (int i = 0; i <= lat.n_ele_max; ++i) EXPECT_EQ(lat.ele[static_cast<std::size_t>(i)].ix_ele, i);
}

class RemoveEles : public test_support::MessageCapture {};

TEST_F(RemoveEles, MarkedElementGoesAndTheRestCloseUp) {
  lat_struct lat;
  make_edit_line(lat, {{"E1", drift, 1}, {"E2", drift, 1}, {"E3", drift, 1}, {"E4", drift, 1}, {"E5", drift, 1},
                       {"E6", drift, 1}, {"E7", drift, 1}, {"E8", drift, 1}, {"E9", drift, 1}, {"E10", drift, 1}});
  lat.ele[3].key = -1;
  remove_eles_from_lat(lat, false);
  EXPECT_EQ(lat.n_ele_track, 9);
  EXPECT_EQ(lat.n_ele_max, 9);
  EXPECT_EQ(tracking_names(lat),
            (std::vector<std::string>{"E1", "E2", "E4", "E5", "E6", "E7", "E8", "E9", "E10"}));
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(lat.ele[static_cast<std::size_t>(i)].ix_ele, i);
  EXPECT_EQ(lat.ele[10].name, "<Initialized>");
}

TEST_F(RemoveEles, LordsOfARemovedOnlySlaveGoWhateverTheirOrder) {
  for (const bool group_first : {true, false}) {
    lat_struct lat;
    make_edit_line(lat, {{"D1", drift, 1}, {"Q2", quadrupole, 1}, {"D3", drift, 1}});
    int g = group_first ? add_lord(lat, "G", group, group_lord) : -1;
    const int s = add_super_lord(lat, "S", quadrupole, {2});
    if (!group_first) g = add_lord(lat, "G", group, group_lord);
    attach(lat, g, s, minor_slave);
    add_lord(lat, "EMPTY", overlay, overlay_lord);
    const int n = add_lord(lat, "NULL", null_ele, not_a_lord);
    attach(lat, n, 2, minor_slave);
    lat.ele[2].key = -1;
    remove_eles_from_lat(lat, false);
    EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D1", "D3"})) << group_first;
    // Only the lord without slaves and the placeholder stay.
    ASSERT_EQ(lat.n_ele_max, 4) << group_first;
    EXPECT_EQ(lat.ele[3].name, "EMPTY") << group_first;
    EXPECT_EQ(lat.ele[4].name, "NULL") << group_first;
    EXPECT_EQ(lat.ele[4].n_slave, 0) << group_first;
    EXPECT_EQ(lat.n_control_max, 0) << group_first;
    EXPECT_EQ(lat.n_ic_max, 0) << group_first;
  }
}

TEST_F(RemoveEles, ControlMarkedRemoveGoesAndTheSlaveTurnsFree) {
  for (const bool by_attribute : {true, false}) {
    lat_struct lat;
    make_edit_line(lat, {{"A", quadrupole, 1}, {"B", quadrupole, 1}, {"C", drift, 1}});
    const int s = add_super_lord(lat, "S", quadrupole, {1, 2});
    const int c = lat.ele[static_cast<std::size_t>(s)].ix_first_slave + 1;
    if (by_attribute) {
      lat.control(c).attribute = "REMOVE";
    } else {
      lat.control(c).ix_attrib = ix_attrib_remove;
    }
    remove_eles_from_lat(lat, false);
    EXPECT_EQ(lat.ele[static_cast<std::size_t>(s)].n_slave, 1);
    EXPECT_EQ(lat.ele[2].n_lord, 0);
    EXPECT_EQ(lat.ele[2].slave_status, free_k);
    EXPECT_EQ(lat.ele[1].slave_status, super_slave);
    EXPECT_EQ(lat.n_control_max, 1);
    EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
  }
}

TEST_F(RemoveEles, LordsAndControlsFollowTheCompaction) {
  lat_struct lat;
  make_edit_line(lat, {{"A", drift, 1}, {"B", quadrupole, 1}, {"C", drift, 1}, {"D", quadrupole, 1}});
  add_super_lord(lat, "S1", quadrupole, {2});
  const int s2 = add_super_lord(lat, "S2", quadrupole, {4});
  add_lord(lat, "EMPTY", overlay, overlay_lord);
  lat.ele[1].key = -1;
  lat.ele[2].key = -1;
  remove_eles_from_lat(lat, false);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"C", "D"}));
  ASSERT_EQ(lat.n_ele_max, 4);
  EXPECT_EQ(lat.ele[3].name, "S2");
  EXPECT_EQ(lat.ele[4].name, "EMPTY");
  EXPECT_EQ(s2, 6);
  EXPECT_EQ(lat.n_control_max, 1);
  EXPECT_EQ(lat.control(1).lord.ix_ele, 3);
  EXPECT_EQ(lat.control(1).slave.ix_ele, 2);
  EXPECT_EQ(lat.ele[3].ix_first_slave, 1);
  EXPECT_EQ(lat.ele[2].ic_first_lord, 1);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(RemoveEles, ForkOriginInABranchOfHigherIndexIsRenumbered) {
  lat_struct lat;
  make_edit_line(lat, {{"D", drift, 1}});
  add_edit_branch(lat, {{"X1", drift, 1}});
  const int b2 = add_edit_branch(lat, {{"Y1", drift, 1}, {"Y2", drift, 1}, {"F", fork_k, 0}, {"Y4", drift, 1}});
  lat.branch[1].ix_from_branch = b2;
  lat.branch[1].ix_from_ele = 3;
  lat.branch[2].ele[1].key = -1;
  remove_eles_from_lat(lat, false);
  EXPECT_EQ(lat.branch[1].ix_from_branch, 2);
  EXPECT_EQ(lat.branch[1].ix_from_ele, 2);
}

TEST_F(RemoveEles, BranchWhoseForkGoesHangsFromNothing) {
  lat_struct lat;
  make_edit_line(lat, {{"D", drift, 1}, {"F", fork_k, 0}});
  add_edit_branch(lat, {{"X1", drift, 1}});
  lat.branch[1].ix_from_branch = 0;
  lat.branch[1].ix_from_ele = 2;
  lat.ele[2].key = -1;
  remove_eles_from_lat(lat, false);
  EXPECT_EQ(lat.branch[1].ix_from_branch, -1);
}

TEST_F(RemoveEles, ForkTargetFollowsItsElement) {
  lat_struct lat;
  make_edit_line(lat, {{"D", drift, 1}, {"F", fork_k, 0}, {"G", fork_k, 0}});
  const int b = add_edit_branch(lat, {{"X1", drift, 1}, {"X2", drift, 1}, {"X3", drift, 1}});
  lat.ele[2].value[ix_to_branch] = b;
  lat.ele[2].value[ix_to_element] = 3;
  lat.ele[3].value[ix_to_branch] = b;
  lat.ele[3].value[ix_to_element] = 1;
  lat.branch[1].ele[1].key = -1;
  remove_eles_from_lat(lat, false);
  EXPECT_EQ(lat.ele[2].value[ix_to_element], 2);
  EXPECT_EQ(lat.ele[3].value[ix_to_element], -1);
}

TEST_F(RemoveEles, WholeTrackingPartOfAMarkedBranchGoes) {
  lat_struct lat;
  make_edit_line(lat, {{"D", drift, 1}});
  add_edit_branch(lat, {{"X1", drift, 1}, {"X2", quadrupole, 1}});
  add_super_lord(lat, "S", quadrupole, {2}, 1);
  lat.branch[1].ix_branch = -1;
  remove_eles_from_lat(lat, false);
  EXPECT_EQ(*lat.branch[1].n_ele_track, 0);
  EXPECT_EQ(*lat.branch[1].n_ele_max, 0);
  EXPECT_EQ(lat.n_ele_max, 1);  // the lord of the branch went with it
  EXPECT_EQ(lat.n_control_max, 0);
}

TEST_F(RemoveEles, InsertThenMarkAndRemoveGivesTheLatticeBack) {
  lat_struct lat;
  make_line_with_lord(lat);
  const std::vector<std::string> before = tracking_names(lat);
  insert_element(lat, marker_named("M"), 2);
  ASSERT_EQ(lat.ele[2].name, "M");
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
  lat.ele[2].key = -1;
  remove_eles_from_lat(lat, false);
  EXPECT_EQ(tracking_names(lat), before);
  EXPECT_EQ(lat.n_ele_max, 4);
  EXPECT_EQ(lat.control(1).slave.ix_ele, 2);
  EXPECT_EQ(lat.control(1).lord.ix_ele, 4);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}
