#include <gtest/gtest.h>

#include "controller_lattices.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/modules/kesp_struct.hpp"

using namespace kesp;
using k12_test::set_all_flags;
using kesp_test::add_edit_branch;
using kesp_test::add_lord;
using kesp_test::add_super_lord;
using kesp_test::attach;
using kesp_test::make_edit_line;

namespace {

class SCalc : public ::testing::Test {
 protected:
  void SetUp() override { saved_auto_ = kesp_com.auto_bookkeeper; }
  void TearDown() override { kesp_com.auto_bookkeeper = saved_auto_; }

  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }

  lat_struct lat;

 private:
  bool saved_auto_ = true;
};

TEST_F(SCalc, PositionsAreRunningSumsOfLengthsFromTheUserStart) {
  make_edit_line(lat, {{"D1", drift, 1.5}, {"Q1", quadrupole, 2}, {"M1", marker, 0}, {"D2", drift, 0.25}});
  // Positions left from elsewhere must not survive.
  for (int i = 1; i <= 4; ++i) E(i).s = E(i).s_start = -99;
  E(0).s = 10;
  set_all_flags(lat, stale_status);

  s_calc(lat);

  const double s_end[] = {10, 11.5, 13.5, 13.5, 13.75};
  for (int i = 0; i <= 4; ++i) {
    EXPECT_DOUBLE_EQ(E(i).s, s_end[i]) << i;
    EXPECT_DOUBLE_EQ(E(i).s_start, i == 0 ? 10 : s_end[i - 1]) << i;
    EXPECT_EQ(E(i).bookkeeping_state.s_position, ok_status) << i;
  }
  EXPECT_DOUBLE_EQ(lat.param.total_length, 3.75);
  EXPECT_EQ(lat.param.bookkeeping_state.s_position, ok_status);
  EXPECT_EQ(lat.lord_state.s_position, ok_status);
}

TEST_F(SCalc, ForkedBranchStartsAtZero) {
  make_edit_line(lat, {{"D1", drift, 1}});
  const int ib = add_edit_branch(lat, {{"B1", drift, 2}, {"B2", drift, 0.5}});
  branch_struct& b = lat.branch[static_cast<std::size_t>(ib)];
  b.ix_from_branch = 0;
  b.ix_from_ele = 1;
  b.ele[0].s = 7;
  b.ele[0].s_start = 7;

  s_calc(lat);

  EXPECT_EQ(b.ele[0].s, 0);
  EXPECT_EQ(b.ele[0].s_start, 0);
  EXPECT_DOUBLE_EQ(b.ele[2].s, 2.5);
  EXPECT_DOUBLE_EQ(b.param->total_length, 2.5);
}

TEST_F(SCalc, LordsTakeTheirSlavesPositionsAndPads) {
  make_edit_line(lat, {{"D1", drift, 1}, {"Q2", quadrupole, 2}, {"Q3", quadrupole, 3}, {"D4", drift, 4}});
  const int sq = add_super_lord(lat, "SQ", quadrupole, {2, 3});
  E(sq).value[lord_pad1] = 0.1;
  E(sq).value[lord_pad2] = 0.2;
  const int grp = add_lord(lat, "GRP", group, group_lord);
  attach(lat, grp, 1, free_k);
  attach(lat, grp, 4, free_k);
  const int mp = add_lord(lat, "MP", drift, multipass_lord);
  attach(lat, mp, 1, multipass_slave);
  attach(lat, mp, 4, multipass_slave);
  E(mp).s = 5;
  E(mp).s_start = 4;
  const int empty = add_lord(lat, "EMPTY", overlay, overlay_lord);
  E(empty).s = E(empty).s_start = 3;

  s_calc(lat);

  // Slaves 2 and 3 span 1..6.
  EXPECT_DOUBLE_EQ(E(sq).s_start, 1.1);
  EXPECT_DOUBLE_EQ(E(sq).s, 5.8);
  EXPECT_DOUBLE_EQ(E(grp).s_start, 0);
  EXPECT_DOUBLE_EQ(E(grp).s, 10);
  EXPECT_EQ(E(mp).s_start, 0);
  EXPECT_EQ(E(mp).s, 0);
  EXPECT_EQ(E(empty).s, 3);
  EXPECT_EQ(E(empty).s_start, 3);
}

TEST_F(SCalc, GirderLengthSpansItsElementsAlsoAcrossTheEndOfAClosedBranch) {
  make_edit_line(lat,
                 {{"E1", drift, 1}, {"E2", drift, 1}, {"E3", drift, 1}, {"E4", drift, 1}, {"E5", drift, 1},
                  {"E6", drift, 1}, {"E7", drift, 1}, {"E8", drift, 1}, {"E9", drift, 1}, {"E10", drift, 1}},
                 closed);
  const int across = add_lord(lat, "ACROSS", girder, girder_lord);
  for (int i : {9, 10, 1, 2}) attach(lat, across, i, free_k);
  const int inside = add_lord(lat, "INSIDE", girder, girder_lord);
  for (int i : {3, 4, 5}) attach(lat, inside, i, free_k);

  s_calc(lat);

  EXPECT_DOUBLE_EQ(E(across).s_start, 8);
  EXPECT_DOUBLE_EQ(E(across).s, 2);
  // 10 m ring: from s = 8 round to s = 2.
  EXPECT_DOUBLE_EQ(E(across).value[l], 4);
  EXPECT_DOUBLE_EQ(E(inside).s_start, 2);
  EXPECT_DOUBLE_EQ(E(inside).s, 5);
  EXPECT_DOUBLE_EQ(E(inside).value[l], 3);
}

TEST_F(SCalc, WithoutAutoBookkeeperOnlyStaleBranchesAreRecomputed) {
  make_edit_line(lat, {{"D1", drift, 1}, {"Q2", quadrupole, 2}});
  const int ib = add_edit_branch(lat, {{"B1", drift, 1}});
  const int sq = add_super_lord(lat, "SQ", quadrupole, {2});
  set_all_flags(lat, ok_status);
  lat.lord_state.s_position = stale_status;
  kesp_com.auto_bookkeeper = false;
  E(1).value[l] = 5;
  lat.branch[static_cast<std::size_t>(ib)].ele[1].value[l] = 5;
  E(sq).s = 42;

  s_calc(lat);

  EXPECT_EQ(E(2).s, 3);
  EXPECT_EQ(lat.branch[static_cast<std::size_t>(ib)].ele[1].s, 1);
  EXPECT_EQ(E(sq).s, 42);
  EXPECT_EQ(lat.lord_state.s_position, ok_status);

  lat.param.bookkeeping_state.s_position = stale_status;
  s_calc(lat);

  EXPECT_EQ(E(2).s, 7);
  EXPECT_EQ(E(sq).s, 7);
  EXPECT_DOUBLE_EQ(lat.param.total_length, 7);
  EXPECT_EQ(lat.branch[static_cast<std::size_t>(ib)].ele[1].s, 1);
}

TEST_F(SCalc, PatchWithStaleAttributesGetsItsLengthBeforePositionsPassIt) {
  make_edit_line(lat, {{"D1", drift, 1}, {"P1", patch, 0}, {"D2", drift, 1}});
  // An unpitched patch is as long as its z offset.
  E(2).value[z_offset] = 0.5;
  E(2).value[upstream_ele_dir] = 1;
  E(2).value[downstream_ele_dir] = 1;
  E(2).bookkeeping_state.attributes = stale_status;

  s_calc(lat);

  EXPECT_DOUBLE_EQ(E(2).s, 1.5);
  EXPECT_DOUBLE_EQ(E(3).s, 2.5);
}

}  // namespace
