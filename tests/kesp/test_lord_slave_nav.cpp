#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "lattice_invariants.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using kesp_nav_test::add_branch;
using kesp_nav_test::add_lord;
using kesp_nav_test::at;
using kesp_nav_test::make_line;
using kesp_test::lord_slave_block_fault;

namespace {

// Main line of 12 one-metre elements with:
//   SUP  super lord over 3, 4        GIR  girder over 5, 6
//   OVL  overlay over 7, 12          MP   multipass lord, passes 1, 9, 10, 11
//   FOV  field-overlap lord of 3 (no ordinary slave)
class NavLattice : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    make_line(lat, 12);
    sup = add_lord(lat, "SUP", quadrupole, super_lord, {at(3), at(4)}, super_slave);
    gir = add_lord(lat, "GIR", girder, girder_lord, {at(5), at(6)}, 0);
    ovl = add_lord(lat, "OVL", overlay, overlay_lord, {at(7), at(12)}, 0);
    mp = add_lord(lat, "MP", quadrupole, multipass_lord, {at(1), at(9), at(10), at(11)}, multipass_slave);
    new_control(lat, fov);
    lat.ele[fov].name = "FOV";
    lat.ele[fov].key = em_field;
    lat.ele[fov].lord_status = control_lord;
    add_lattice_control_structs(lat.ele[fov], 0, 0, 1);
    lat.control(lat.ele[fov].ix_first_slave).slave = at(3);
    add_lattice_control_structs(lat.ele[3], 0, 0, 0, 1);
    lat.ic(lat.ele[3].ic_first_lord + 1) = lat.ele[fov].ix_first_slave;
  }
  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }

  lat_struct lat;
  int sup = 0, gir = 0, ovl = 0, mp = 0, fov = 0;
};

}  // namespace

TEST_F(NavLattice, FixtureBlocksAreSound) { EXPECT_EQ(lord_slave_block_fault(lat), ""); }

TEST_F(NavLattice, SlavesAndLordsByNumber) {
  control_struct* c = nullptr;
  EXPECT_EQ(pointer_to_slave(E(sup), 1, &c), &E(3));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lord, at(sup));
  EXPECT_EQ(c->slave, at(3));
  EXPECT_EQ(pointer_to_slave(E(sup), 2), &E(4));
  for (int ix : {0, -1, 3}) {
    c = &lat.control(1);
    EXPECT_EQ(pointer_to_slave(E(sup), ix, &c), nullptr) << ix;
    EXPECT_EQ(c, nullptr) << ix;
  }

  int back = 0;
  EXPECT_EQ(pointer_to_lord(E(4), 1, &c, &back), &E(sup));
  EXPECT_EQ(back, 2);
  EXPECT_EQ(c->slave, at(4));
  EXPECT_EQ(pointer_to_lord(E(10), 1, nullptr, &back), &E(mp));
  EXPECT_EQ(back, 3);
  for (int ix : {0, -2, 2}) {
    back = 7;
    c = &lat.control(1);
    EXPECT_EQ(pointer_to_lord(E(4), ix, &c, &back), nullptr) << ix;
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(back, -1);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(NavLattice, FieldOverlapLordsAndSlavesFollowTheOrdinaryOnes) {
  EXPECT_EQ(pointer_to_lord(E(3), 1), &E(sup));
  EXPECT_EQ(pointer_to_lord(E(3), 2), &E(fov));
  EXPECT_EQ(pointer_to_lord(E(3), 1, nullptr, nullptr, true), &E(fov));
  EXPECT_EQ(pointer_to_lord(E(3), 2, nullptr, nullptr, true), nullptr);
  EXPECT_EQ(pointer_to_slave(E(fov), 1, nullptr, true), &E(3));
  EXPECT_EQ(pointer_to_slave(E(fov), 2, nullptr, true), nullptr);
  EXPECT_EQ(pointer_to_slave(E(sup), 1, nullptr, true), nullptr);  // SUP has no field-overlap slave
}

TEST_F(NavLattice, LordThatDoesNotListTheSlaveIsReported) {
  lat.control(E(sup).ix_first_slave).slave = at(5);  // SUP's block no longer names 3
  EXPECT_NE(lord_slave_block_fault(lat), "");
  int back = 9;
  EXPECT_EQ(pointer_to_lord(E(3), 1, nullptr, &back), &E(sup));
  EXPECT_EQ(back, -1);
  const std::string out = captured();
  EXPECT_NE(out.find("[FATAL | "), std::string::npos);
  EXPECT_NE(out.find("pointer_to_lord"), std::string::npos);
  EXPECT_NE(out.find("CANNOT FIND SLAVE INDEX FOR LORD!"), std::string::npos);
}

TEST(NavLatticeDeath, LordThatDoesNotListTheSlaveStopsTheRun) {
  lat_struct lat;
  make_line(lat, 4);
  const int sup = add_lord(lat, "SUP", quadrupole, super_lord, {at(2)}, super_slave);
  lat.control(lat.ele[sup].ix_first_slave).slave = at(3);
  int back = 0;
  EXPECT_DEATH(pointer_to_lord(lat.ele[2], 1, nullptr, &back), "");
}

TEST_F(NavLattice, MultipassChainAndLordOfAPass) {
  int ix_pass = 0, n_links = 0;
  sim_utils::bounded_array<ele_ref_struct> chain;
  multipass_chain(E(10), ix_pass, n_links, &chain);
  EXPECT_EQ(n_links, 4);
  EXPECT_EQ(ix_pass, 3);
  ASSERT_GE(chain.size(), 4);
  const std::vector<int> passes = {1, 9, 10, 11};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(chain(i).ele, &E(passes[static_cast<std::size_t>(i - 1)])) << i;
    EXPECT_EQ(chain(i).loc, at(passes[static_cast<std::size_t>(i - 1)])) << i;
  }

  ele_struct* sl = &E(0);
  EXPECT_EQ(pointer_to_multipass_lord(E(10), &ix_pass, &sl), &E(mp));
  EXPECT_EQ(ix_pass, 3);
  EXPECT_EQ(sl, nullptr);
  EXPECT_EQ(pointer_to_multipass_lord(E(mp), &ix_pass), &E(mp));
  EXPECT_EQ(ix_pass, 0);

  EXPECT_EQ(pointer_to_multipass_lord(E(5), &ix_pass), nullptr);
  EXPECT_EQ(ix_pass, -1);
  multipass_chain(E(5), ix_pass, n_links);
  EXPECT_EQ(ix_pass, -1);
  EXPECT_EQ(n_links, 0);
}

TEST(MultipassThroughSuperLords, ChainEndsAndLordOfEachLevel) {
  // S1 over 2, 3 and S2 over 7, 8 are the two passes of M.
  lat_struct lat;
  make_line(lat, 10);
  const int s1 = add_lord(lat, "S1", quadrupole, super_lord, {at(2), at(3)}, super_slave);
  const int s2 = add_lord(lat, "S2", quadrupole, super_lord, {at(7), at(8)}, super_slave);
  const int m = add_lord(lat, "M", quadrupole, multipass_lord, {at(s1), at(s2)}, multipass_slave);
  ASSERT_EQ(lord_slave_block_fault(lat), "");
  auto E = [&](int i) -> ele_struct& { return lat.ele[static_cast<std::size_t>(i)]; };

  int ix_pass = 0, n_links = 0;
  sim_utils::bounded_array<ele_ref_struct> chain;
  multipass_chain(E(8), ix_pass, n_links, &chain);
  EXPECT_EQ(n_links, 2);
  EXPECT_EQ(ix_pass, 2);
  EXPECT_EQ(chain(1).ele, &E(3));
  EXPECT_EQ(chain(2).ele, &E(8));

  ele_struct* sl = nullptr;
  EXPECT_EQ(pointer_to_multipass_lord(E(8), &ix_pass, &sl), &E(m));
  EXPECT_EQ(ix_pass, 2);
  EXPECT_EQ(sl, &E(s2));
  EXPECT_EQ(pointer_to_multipass_lord(E(s1), &ix_pass, &sl), &E(m));
  EXPECT_EQ(ix_pass, 1);
  EXPECT_EQ(sl, &E(s1));

  ele_struct *e1 = nullptr, *e2 = nullptr;
  find_element_ends(E(m), e1, e2, 2);
  EXPECT_EQ(e1, &E(6));
  EXPECT_EQ(e2, &E(8));
  find_element_ends(E(m), e1, e2);
  EXPECT_EQ(e1, &E(1));
  EXPECT_EQ(e2, &E(3));
  // A pass that does not exist gives no ends, not the lord.
  for (int bad : {0, 3}) {
    find_element_ends(E(m), e1, e2, bad);
    EXPECT_EQ(e1, nullptr) << bad;
    EXPECT_EQ(e2, nullptr) << bad;
  }
}

TEST_F(NavLattice, ElementEnds) {
  const int g2 = add_lord(lat, "G2", group, group_lord, {at(ovl), at(2)}, 0);
  int empty = 0;
  new_control(lat, empty);
  lat.ele[empty].key = group;
  struct Case {
    int ele;
    int up;  // -1: none
    int down;
  };
  const std::vector<Case> cases = {
      {0, 0, 0}, {5, 4, 5}, {1, 0, 1}, {ovl, 6, 12}, {sup, 2, 4}, {gir, 4, 6}, {g2, 1, 12}, {empty, -1, -1},
  };
  for (const Case& c : cases) {
    ele_struct* e1 = &E(0);
    ele_struct* e2 = &E(0);
    find_element_ends(E(c.ele), e1, e2);
    EXPECT_EQ(e1, c.up < 0 ? nullptr : &E(c.up)) << c.ele;
    EXPECT_EQ(e2, c.down < 0 ? nullptr : &E(c.down)) << c.ele;
  }
  EXPECT_TRUE(on_a_girder(E(5)));
  EXPECT_FALSE(on_a_girder(E(7)));
  EXPECT_EQ(lord_slave_block_fault(lat), "");
}

TEST_F(NavLattice, SliceReportsTheLordsOfWhatItWasCutFrom) {
  ele_struct slice;
  slice.slave_status = slice_slave;
  slice.ix_ele = -2;
  slice.lord = &E(5);
  slice.n_lord = 1;  // a slice of an element that is not a super slave
  EXPECT_EQ(pointer_to_lord(slice, 1), &E(5));
  int back = 4;
  control_struct* c = &lat.control(1);
  EXPECT_EQ(pointer_to_lord(slice, 1, &c, &back), &E(5));
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(back, -1);

  ele_struct slice4;
  slice4.slave_status = slice_slave;
  slice4.lord = &E(4);
  slice4.n_lord = E(4).n_lord;
  slice4.ic_first_lord = E(4).ic_first_lord;
  EXPECT_EQ(pointer_to_lord(slice4, 1), &E(sup));
}

TEST(NextInBranch, WalksTheTrackingPartThenTheLordsOfTheBranch) {
  lat_struct lat;
  make_line(lat, 4);
  add_branch(lat, {1, 1, 1});
  const int l1 = add_lord(lat, "L1", overlay, overlay_lord, {at(2)}, 0);
  const int l2 = add_lord(lat, "L2", overlay, overlay_lord, {at(1, 1)}, 0);
  const int l3 = add_lord(lat, "L3", group, group_lord, {at(l2)}, 0);
  const int l4 = add_lord(lat, "L4", overlay, overlay_lord, {at(3)}, 0);
  auto& b1 = lat.branch[1];
  EXPECT_EQ(next_in_branch(b1.ele[1], 1), &b1.ele[2]);
  EXPECT_EQ(next_in_branch(b1.ele[3], 1), &lat.ele[l2]);
  EXPECT_EQ(next_in_branch(lat.ele[l2], 1), &lat.ele[l3]);  // through the lord it controls
  EXPECT_EQ(next_in_branch(lat.ele[l3], 1), nullptr);
  EXPECT_EQ(next_in_branch(lat.ele[4], 0), &lat.ele[l1]);
  EXPECT_EQ(next_in_branch(lat.ele[l1], 0), &lat.ele[l4]);
  EXPECT_EQ(next_in_branch(lat.ele[l4], 0), nullptr);

  lat_struct plain;
  make_line(plain, 2);
  EXPECT_EQ(next_in_branch(plain.ele[2], 0), nullptr);  // no lord part
}

TEST(FieldEles, OwnFieldOrTheLordsReferredTo) {
  lat_struct lat;
  make_line(lat, 12);
  auto E = [&](int i) -> ele_struct& { return lat.ele[static_cast<std::size_t>(i)]; };
  // Element 8 refers to A (over 8) and B (over 7, 8); its girder adds no field.
  E(8).field_calc = refer_to_lords;
  const int a = add_lord(lat, "A", quadrupole, super_lord, {at(8)}, super_slave);
  const int b = add_lord(lat, "B", solenoid, super_lord, {at(7), at(8)}, super_slave);
  add_lord(lat, "G", girder, girder_lord, {at(8)}, 0);
  // Element 11: first lord C refers to lords but has none, second lord D (over 10, 11).
  E(11).field_calc = refer_to_lords;
  const int c = add_lord(lat, "C", quadrupole, super_lord, {at(11)}, super_slave);
  lat.ele[c].field_calc = refer_to_lords;
  const int d = add_lord(lat, "D", quadrupole, super_lord, {at(10), at(11)}, super_slave);
  // Element 5 through two levels: P (over 4, 5) refers to its lord Q, placed at 1 m.
  E(5).field_calc = refer_to_lords;
  const int p = add_lord(lat, "P", quadrupole, super_lord, {at(4), at(5)}, super_slave);
  lat.ele[p].field_calc = refer_to_lords;
  const int q = add_lord(lat, "Q", quadrupole, super_lord, {at(p)}, super_slave);
  lat.ele[q].s_start = 1;
  const int grp = add_lord(lat, "GRP", group, group_lord, {at(2)}, 0);
  ASSERT_EQ(lord_slave_block_fault(lat), "");

  double dz = 99;
  EXPECT_EQ(num_field_eles(E(2)), 1);
  EXPECT_EQ(pointer_to_field_ele(E(2), 1, &dz), &E(2));
  EXPECT_EQ(dz, 0);
  EXPECT_EQ(num_field_eles(E(grp)), 0);
  EXPECT_EQ(num_field_eles(E(8)), 2);
  EXPECT_EQ(pointer_to_field_ele(E(8), 1, &dz), &E(a));
  EXPECT_EQ(dz, 0);  // A starts where 8 starts
  EXPECT_EQ(pointer_to_field_ele(E(8), 2, &dz), &E(b));
  EXPECT_EQ(dz, 1);  // 8 starts at 7 m, B at 6 m
  EXPECT_EQ(pointer_to_field_ele(E(8), 3, &dz), nullptr);
  EXPECT_EQ(dz, 0);
  dz = 99;
  EXPECT_EQ(pointer_to_field_ele(E(8), 0, &dz), nullptr);
  EXPECT_EQ(dz, 99);

  EXPECT_EQ(pointer_to_field_ele(E(11), 1, &dz), &E(d));
  EXPECT_EQ(dz, 1);
  EXPECT_EQ(num_field_eles(E(11)), 1);
  EXPECT_EQ(pointer_to_field_ele(E(5), 1, &dz), &E(q));
  EXPECT_EQ(dz, 3);  // (4 - 3) from 5 to P, (3 - 1) from P to Q
}

TEST_F(NavLattice, LordEdgeAlignedComparesTheSameEdge) {
  EXPECT_TRUE(lord_edge_aligned(E(3), entrance_end, E(sup)));
  EXPECT_FALSE(lord_edge_aligned(E(3), exit_end, E(sup)));
  EXPECT_TRUE(lord_edge_aligned(E(4), exit_end, E(sup)));
  E(4).orientation = -1;  // reversed: its entrance is downstream
  EXPECT_TRUE(lord_edge_aligned(E(4), entrance_end, E(sup)));
  // A lord wrapping through the start of a closed branch of 12 m.
  E(sup).s_start = -1;
  E(1).s_start = 11;
  EXPECT_TRUE(lord_edge_aligned(E(1), entrance_end, E(sup)));
}

TEST_F(NavLattice, LordsStatusStaleMarksEveryLevelAboveOnly) {
  const int top = add_lord(lat, "TOP", group, group_lord, {at(sup)}, 0);
  for (int i : {3, sup, top}) E(i).bookkeeping_state.control = ok_status;
  set_lords_status_stale(E(3), control_group);
  EXPECT_EQ(E(3).bookkeeping_state.control, ok_status);
  EXPECT_EQ(E(sup).bookkeeping_state.control, stale_status);
  EXPECT_EQ(E(top).bookkeeping_state.control, stale_status);
}
