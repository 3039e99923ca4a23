#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures.hpp"

using namespace kesp;

namespace {

using kesp_test::make_main_line;

cartesian_map_term_struct* new_cartesian_record(int n_link) {
  auto* rec = new cartesian_map_term_struct{};
  rec->n_link = n_link;
  return rec;
}

void give_cartesian_map(ele_struct& ele, cartesian_map_term_struct* rec) {
  ele.cartesian_map = {};
  ele.cartesian_map.allocated = true;
  ele.cartesian_map.v.resize(1);
  ele.cartesian_map.v[0].ptr.reset(rec);
}

void expect_branch0_tied(const lat_struct& lat) {
  ASSERT_FALSE(lat.branch.empty());
  const branch_struct& b0 = lat.branch[0];
  EXPECT_EQ(b0.lat, &lat);
  EXPECT_EQ(b0.ele.get(), &lat.ele);
  EXPECT_EQ(b0.n_ele_track, &lat.n_ele_track);
  EXPECT_EQ(b0.n_ele_max, &lat.n_ele_max);
  EXPECT_EQ(b0.param, &lat.param);
  EXPECT_EQ(b0.a, &lat.a);
  EXPECT_EQ(b0.b, &lat.b);
  EXPECT_EQ(b0.z, &lat.z);
  for (const ele_struct& ele : lat.ele) EXPECT_EQ(ele.branch, &b0);
}

}  // namespace

TEST(AllocateElementArray, GrowsByThirtyPercentInSinglePrecisionAtLeastToTen) {
  struct Case {
    int n_entries;  // 0: no array yet
    int last_index;
  };
  // 1.3 x 11 = 14.3; 1.3 x 100 = 130 (129.99999 in double precision).
  for (const Case c : {Case{0, 10}, Case{5, 10}, Case{11, 14}, Case{100, 130}}) {
    std::vector<ele_struct> eles(static_cast<std::size_t>(c.n_entries));
    for (int i = 0; i < c.n_entries; ++i) eles[static_cast<std::size_t>(i)].ix_ele = i;
    if (c.n_entries > 0) eles[0].name = "KEPT";
    allocate_element_array(eles);
    ASSERT_EQ(static_cast<int>(eles.size()) - 1, c.last_index) << c.n_entries << " entries";
    if (c.n_entries > 0) {
      EXPECT_EQ(eles[0].name, "KEPT");
    }
    for (int i = c.n_entries; i <= c.last_index; ++i) {
      EXPECT_EQ(eles[static_cast<std::size_t>(i)].ix_ele, i);
      EXPECT_EQ(eles[static_cast<std::size_t>(i)].name, "<Initialized>");
    }
  }
}

TEST(AllocateElementArray, SameLastIndexTouchesNothing) {
  std::vector<ele_struct> eles;
  allocate_element_array(eles, 4);
  eles[4].descrip = "mine";
  eles[4].ix_ele = 99;
  const ele_struct* storage = eles.data();
  allocate_element_array(eles, 4);
  EXPECT_EQ(eles.data(), storage);
  EXPECT_EQ(eles[4].ix_ele, 99);
  EXPECT_EQ(*eles[4].descrip, "mine");
}

TEST(AllocateElementArray, ShrinkReleasesDroppedElementsAndKeepsTheRest) {
  std::vector<ele_struct> eles;
  allocate_element_array(eles, 20);
  auto* rec = new_cartesian_record(16);
  for (int i = 5; i <= 20; ++i) give_cartesian_map(eles[static_cast<std::size_t>(i)], rec);
  eles[5].descrip = "kept";

  allocate_element_array(eles, 5);
  ASSERT_EQ(eles.size(), 6u);
  EXPECT_EQ(rec->n_link, 1);  // elements 6..20 each let go of one link
  EXPECT_EQ(*eles[5].descrip, "kept");
  EXPECT_EQ(eles[5].cartesian_map(1).ptr.get(), rec);
  deallocate_ele_array_pointers(eles);
  EXPECT_TRUE(eles.empty());
}

TEST(AllocateElementArray, GrowthMovesOwnedPartsWithoutCopying) {
  std::vector<ele_struct> eles;
  allocate_element_array(eles, 2);
  eles[1].control = std::make_unique<controller_struct>();
  const controller_struct* control = eles[1].control.get();
  allocate_element_array(eles, 40);
  EXPECT_EQ(eles[1].control.get(), control);
}

TEST(InitLat, StartsEmptyWithBranchZeroTiedToTheLattice) {
  const bool saved = kesp_com.absolute_time_tracking_default;
  kesp_com.absolute_time_tracking_default = true;
  lat_struct lat;
  lat.title = "OLD";
  lat.version = 227;
  init_lat(lat);
  kesp_com.absolute_time_tracking_default = saved;

  EXPECT_EQ(lat.title, "");
  EXPECT_EQ(lat.version, -1);
  EXPECT_EQ(lat.n_ele_max, 0);
  EXPECT_TRUE(lat.absolute_time_tracking);
  EXPECT_EQ(lat.control.size(), 100);
  EXPECT_EQ(lat.ic.size(), 100);
  ASSERT_EQ(lat.branch.size(), 1u);
  EXPECT_EQ(lat.branch[0].ix_branch, 0);
  EXPECT_EQ(lat.branch[0].ix_from_branch, -1);
  EXPECT_EQ(lat.branch[0].ix_from_ele, -1);
  expect_branch0_tied(lat);

  // One record seen from both sides.
  lat.n_ele_max = 7;
  EXPECT_EQ(*lat.branch[0].n_ele_max, 7);
  *lat.branch[0].n_ele_track = 3;
  EXPECT_EQ(lat.n_ele_track, 3);
  lat.branch[0].param->geometry = 2;
  EXPECT_EQ(lat.param.geometry, 2);
  lat.a.tune = 1.5;
  EXPECT_EQ(lat.branch[0].a->tune, 1.5);

  deallocate_lat_pointers(lat);
  EXPECT_EQ(lat.n_ele_max, -1);
  EXPECT_EQ(lat.n_ele_track, -1);
  EXPECT_TRUE(lat.branch.empty());
}

TEST(LatStruct, MovedLatticeKeepsBranchZeroTiedToItself) {
  lat_struct a;
  make_main_line(a, 3);
  allocate_branch_array(a, 1);
  lat_struct b = std::move(a);
  expect_branch0_tied(b);
  EXPECT_EQ(b.branch[1].lat, &b);

  lat_struct c;
  init_lat(c);
  c = std::move(b);
  expect_branch0_tied(c);
  deallocate_lat_pointers(c);
  deallocate_lat_pointers(b);
  deallocate_lat_pointers(a);
}

TEST(LatStruct, MoveAssignmentGivesBackTheTargetsLinks) {
  auto* walls = new wall3d_list(1);
  (*walls)[0].n_link = 2;  // held by the two lattices below
  lat_struct held, other;
  held.ele_init.wall3d.reset(walls);
  other.ele_init.wall3d.reset(walls);
  held = std::move(other);
  EXPECT_EQ((*walls)[0].n_link, 1);
  EXPECT_EQ(held.ele_init.wall3d.get(), walls);
  deallocate_lat_pointers(held);  // the last link frees the walls
}

TEST(AllocateBranchArray, NewBranchesOwnTheirRecordsAndElementsFollowMoves) {
  lat_struct lat;
  make_main_line(lat, 3);
  allocate_branch_array(lat, 2);
  ASSERT_EQ(lat.branch.size(), 3u);
  for (int i = 1; i <= 2; ++i) {
    const branch_struct& br = lat.branch[static_cast<std::size_t>(i)];
    EXPECT_EQ(br.ix_branch, i);
    EXPECT_EQ(br.ix_from_branch, -1);
    EXPECT_EQ(br.lat, &lat);
    EXPECT_NE(br.param, &lat.param);
    EXPECT_NE(br.n_ele_max, &lat.n_ele_max);
    EXPECT_EQ(*br.n_ele_max, 0);
    EXPECT_EQ(br.param->particle, 1);
    EXPECT_EQ(br.param->bookkeeping_state.mat6, stale_status);
  }
  // Each branch's records are its own.
  lat.branch[1].param->particle = -1;
  EXPECT_EQ(lat.branch[2].param->particle, 1);
  EXPECT_EQ(lat.param.particle, 1);

  allocate_element_array(*lat.branch[2].ele, 0);
  allocate_lat_ele_array(lat, 6, 2);
  ASSERT_EQ(lat.branch[2].ele.ubound(), 6);
  for (int i = 0; i <= 6; ++i) {
    const ele_struct& ele = lat.branch[2].ele[i];
    EXPECT_EQ(ele.branch, &lat.branch[2]);
    EXPECT_EQ(ele.ix_branch, 2);
    EXPECT_EQ(ele.ix_ele, i);
  }

  // Growing the branch array moves the branch records; every element follows.
  allocate_branch_array(lat, 9);
  EXPECT_EQ(lat.branch[1].param->particle, -1);
  expect_branch0_tied(lat);
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(lat.branch[2].ele[i].branch, &lat.branch[2]);
  deallocate_lat_pointers(lat);
}

TEST(AllocateBranchArray, DroppedBranchesReleaseElementsAndWalls) {
  lat_struct lat;
  make_main_line(lat, 1);
  allocate_branch_array(lat, 2);
  allocate_element_array(*lat.branch[2].ele, 3);
  auto* rec = new_cartesian_record(2);
  give_cartesian_map(lat.branch[2].ele[1], rec);
  give_cartesian_map(lat.ele[1], rec);
  auto* walls = new wall3d_list(1);
  walls->front().n_link = 2;
  lat.branch[2].wall3d.reset(walls);
  lat.branch[0].wall3d.reset(walls);

  allocate_branch_array(lat, 1);
  EXPECT_EQ(lat.branch.size(), 2u);
  EXPECT_EQ(rec->n_link, 1);
  EXPECT_EQ(walls->front().n_link, 1);
  deallocate_lat_pointers(lat);
}

TEST(InitEle, KeepsIndicesButForgetsBranch) {
  lat_struct lat;
  make_main_line(lat, 1);
  allocate_branch_array(lat, 1);
  allocate_element_array(*lat.branch[1].ele, 8);
  allocate_lat_ele_array(lat, 8, 1);
  ele_struct& ele = lat.branch[1].ele[7];
  ele.name = "Q7";
  ele.descrip = "x";
  ele.value[1] = 2;

  init_ele(ele);
  EXPECT_EQ(ele.ix_ele, 7);
  EXPECT_EQ(ele.ix_branch, 1);
  EXPECT_EQ(ele.branch, nullptr);
  EXPECT_EQ(ele.name, "<Initialized>");
  EXPECT_FALSE(ele.descrip);
  EXPECT_EQ(ele.value[1], 0);

  init_ele(ele, std::nullopt, 18, 3, &lat.branch[0]);
  EXPECT_EQ(ele.ix_ele, 3);
  EXPECT_EQ(ele.ix_branch, 0);
  EXPECT_EQ(ele.branch, &lat.branch[0]);
  EXPECT_EQ(ele.sub_key, 18);
  deallocate_lat_pointers(lat);
}

TEST(DeallocateElePointers, ForgetOnlyLeavesNothingToReleaseAndCountsAlone) {
  auto* rec = new_cartesian_record(1);
  ele_struct ele;
  give_cartesian_map(ele, rec);
  ele.wall3d.reset(new wall3d_list(2));
  ele.descrip = "d";
  ele.taylor[3].term.allocated = true;
  ele.spin_taylor[0].term.allocated = true;
  ele.a_pole.emplace();
  ele.b_pole.emplace();
  ele.control = std::make_unique<controller_struct>();
  wall3d_list* walls = ele.wall3d.get();

  ele_struct copy;
  deallocate_ele_pointers(ele, true);
  EXPECT_FALSE(ele.cartesian_map.allocated);
  EXPECT_FALSE(ele.wall3d);
  EXPECT_FALSE(ele.descrip);
  EXPECT_FALSE(ele.taylor[3].term.allocated);
  EXPECT_FALSE(ele.spin_taylor[0].term.allocated);
  EXPECT_FALSE(ele.a_pole);
  EXPECT_FALSE(ele.control);
  EXPECT_EQ(rec->n_link, 1);
  deallocate_ele_pointers(ele);  // nothing left to release
  EXPECT_EQ(rec->n_link, 1);

  delete rec;
  delete walls;
}

TEST(DeallocateElePointers, KeepsMultipolesOrBranchWhenAsked) {
  lat_struct lat;
  make_main_line(lat, 1);
  ele_struct& ele = lat.ele[1];
  ele.a_pole.emplace();
  ele.b_pole.emplace();
  ele.a_pole_elec.emplace();
  ele.b_pole_elec.emplace();
  ele.wake = std::make_unique<wake_struct>();

  deallocate_ele_pointers(ele, false, false, false);
  EXPECT_TRUE(ele.a_pole && ele.b_pole && ele.a_pole_elec && ele.b_pole_elec);
  EXPECT_FALSE(ele.wake);
  EXPECT_EQ(ele.branch, &lat.branch[0]);

  deallocate_ele_pointers(ele);
  EXPECT_FALSE(ele.a_pole || ele.b_pole || ele.a_pole_elec || ele.b_pole_elec);
  EXPECT_EQ(ele.branch, nullptr);
  deallocate_lat_pointers(lat);
}

TEST(DeallocateElePointers, SliceOfTaylorElementLeavesItsLordsMap) {
  ele_struct lord;
  lord.key = taylor;
  lord.taylor[0].term.allocated = true;
  lord.taylor[0].term.v.resize(3);
  ele_struct slice;
  slice.key = taylor;
  slice.slave_status = slice_slave;
  slice.lord = &lord;
  slice.ix_ele = -2;
  slice.taylor[0].term = lord.taylor[0].term;

  deallocate_ele_pointers(slice);
  EXPECT_FALSE(slice.taylor[0].term.allocated);
  EXPECT_EQ(slice.lord, nullptr);
  EXPECT_EQ(lord.taylor[0].term.size(), 3);
}

TEST(ReallocateControl, GrowsControlsWithTheirListsAndIcWithThem) {
  lat_struct lat;
  init_lat(lat);
  lat.control(100).attribute = "K1";
  lat.control(100).stack.allocated = true;
  lat.control(100).stack.v.resize(3);
  lat.ic(100) = 100;

  reallocate_control(lat, 50);
  EXPECT_EQ(lat.control.size(), 100);

  reallocate_control(lat, 130);
  EXPECT_EQ(lat.control.size(), 130);
  EXPECT_EQ(lat.control(100).attribute, "K1");
  EXPECT_EQ(lat.control(100).stack.size(), 3);
  EXPECT_FALSE(lat.control(130).stack.allocated);
  // ic: max(130, 100 + 130 - 100) entries, the new ones 0.
  EXPECT_EQ(lat.ic.size(), 130);
  EXPECT_EQ(lat.ic(100), 100);
  EXPECT_EQ(lat.ic(101), 0);
  EXPECT_EQ(lat.ic(130), 0);

  // An ic longer than the control list grows by as much as the controls.
  sim_utils::re_allocate_integer(lat.ic, 150, true, 0);
  lat.ic(145) = 7;  // in use beyond the old control size, as in an edit
  reallocate_control(lat, 140);
  EXPECT_EQ(lat.ic.size(), 160);
  EXPECT_EQ(lat.ic(145), 7);
  EXPECT_EQ(lat.ic(151), 0);
  deallocate_lat_pointers(lat);
}

TEST(ReAllocateEles, KeepsOrClearsEntriesAndSizeAsAsked) {
  sim_utils::bounded_array<ele_ref_struct> list;
  re_allocate_eles(list, 3);
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list(1).id, -1);
  EXPECT_EQ(list(1).loc.ix_ele, -1);
  list(2).id = 7;

  re_allocate_eles(list, 2, true);  // a longer list keeps its size
  EXPECT_EQ(list.size(), 3);
  EXPECT_EQ(list(2).id, 7);

  re_allocate_eles(list, 5, true);
  EXPECT_EQ(list.size(), 5);
  EXPECT_EQ(list(2).id, 7);
  EXPECT_EQ(list(5).id, -1);

  re_allocate_eles(list, 2, true, true);
  EXPECT_EQ(list.size(), 2);
  EXPECT_EQ(list(2).id, 7);

  re_allocate_eles(list, 2);
  EXPECT_EQ(list(2).id, -1);
}

TEST(ReallocateExpressionStack, ShrinksOnlyForExactSize) {
  sim_utils::bounded_array<expression_atom_struct> stack;
  reallocate_expression_stack(stack, 4);
  stack(1).name = "A";
  reallocate_expression_stack(stack, 2, false);
  EXPECT_EQ(stack.size(), 4);
  reallocate_expression_stack(stack, 6, false);
  EXPECT_EQ(stack.size(), 6);
  EXPECT_EQ(stack(1).name, "A");
  reallocate_expression_stack(stack, 1);
  EXPECT_EQ(stack.size(), 1);
  EXPECT_EQ(stack(1).name, "A");
}

TEST(NewControl, FullMainLineGrowsAndGivesNextIndex) {
  lat_struct lat;
  make_main_line(lat, 10);
  int ix = 0;
  new_control(lat, ix);
  EXPECT_EQ(ix, 11);
  EXPECT_EQ(lat.n_ele_max, 11);
  EXPECT_EQ(lat.ele.size(), 15u);  // 1.3 x 11 = 14.3
  EXPECT_EQ(lat.ele[11].ix_ele, 11);
  expect_branch0_tied(lat);

  new_control(lat, ix);
  EXPECT_EQ(ix, 12);
  EXPECT_EQ(lat.ele.size(), 15u);
  deallocate_lat_pointers(lat);
}
