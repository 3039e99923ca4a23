#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/control_slots.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/split_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"
#include "lattice_invariants.hpp"

using namespace kesp;
using kesp_test::add_super_lord;
using kesp_test::make_edit_line;
using kesp_test::tracking_names;

namespace {

const double sl = 1e-10;

}  // namespace

class SplitLat : public test_support::MessageCapture {
protected:
  // D1 0..1, M (marker) at 1, D2 1..3.
  void make_drift_marker_drift() { make_edit_line(lat, {{"D1", drift, 1}, {"M", marker, 0}, {"D2", drift, 2}}); }
  lat_struct lat;
};

TEST_F(SplitLat, PositionNearABoundaryCutsNothing) {
  make_drift_marker_drift();
  struct Case {
    double s;
    bool choose_max;
    int ix_insert;
    int want;
  };
  // Within 5 sl of the boundary at 1 m that D1 and M share.
  const Case cases[] = {{1 + 3 * sl, false, -1, 1}, {1 - 4 * sl, false, -1, 1}, {1 + 3 * sl, true, -1, 2},
                        {1, false, 2, 2},            {0, false, -1, 0},          {3 + sl, false, -1, 3}};
  for (const Case& c : cases) {
    int ix_split = -5;
    bool done = true;
    bool err = true;
    split_lat(lat, c.s, 0, ix_split, done, true, true, false, &err, c.choose_max, c.ix_insert);
    EXPECT_FALSE(err) << c.s;
    EXPECT_FALSE(done) << c.s;
    EXPECT_EQ(ix_split, c.want) << c.s << " choose_max " << c.choose_max;
  }
  EXPECT_EQ(lat.n_ele_max, 3);
  EXPECT_EQ(captured(), "");
}

TEST_F(SplitLat, PositionOffTheBranchIsFatalAndChangesNothing) {
  make_drift_marker_drift();
  lat.param.geometry = closed;  // nothing wraps here
  for (const double s : {-2 * sl, 3 + 2 * sl, 4.0}) {
    sim_utils::out_io_buffer_reset();
    int ix_split = -5;
    bool done = false;
    bool err = false;
    split_lat(lat, s, 0, ix_split, done, true, true, false, &err);
    EXPECT_TRUE(err) << s;
    EXPECT_NE(captured().find("POSITION OF SPLIT NOT WITHIN LAT:"), std::string::npos) << s;
    EXPECT_NE(captured().find("[FATAL"), std::string::npos) << s;
  }
  EXPECT_EQ(lat.n_ele_max, 3);
}

TEST_F(SplitLat, CustomAndMatchElementsCannotBeCut) {
  for (const int key : {custom, match}) {
    lat_struct l;
    make_edit_line(l, {{"D1", drift, 1}, {"C", key, 2}});
    sim_utils::out_io_buffer_reset();
    int ix_split = 0;
    bool done = false;
    bool err = false;
    split_lat(l, 2, 0, ix_split, done, true, true, false, &err);
    EXPECT_TRUE(err);
    EXPECT_NE(captured().find("I DON'T KNOW HOW TO SPLIT THIS ELEMENT:C"), std::string::npos) << key;
    EXPECT_EQ(l.n_ele_max, 2);
    EXPECT_EQ(tracking_names(l), (std::vector<std::string>{"D1", "C"}));
  }
}

TEST_F(SplitLat, DriftCutJustInsideLeavesTwoFreePiecesSharingTheCut) {
  make_drift_marker_drift();
  const double s_cut = 1 + 6 * sl;
  int ix_split = 0;
  bool done = false;
  bool err = true;
  split_lat(lat, s_cut, 0, ix_split, done, true, false, false, &err);
  EXPECT_FALSE(err);
  EXPECT_TRUE(done);
  EXPECT_EQ(ix_split, 3);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D1", "M", "D2#1", "D2#2"}));
  EXPECT_NEAR(lat.ele[3].value[l], 6 * sl, 1e-15);
  EXPECT_NEAR(lat.ele[3].value[l] + lat.ele[4].value[l], 2, 1e-15);
  EXPECT_EQ(lat.ele[3].s, s_cut);
  EXPECT_EQ(lat.ele[4].s_start, s_cut);
  for (int i : {3, 4}) {
    EXPECT_EQ(lat.ele[i].value[drift_id], s_cut);
    EXPECT_EQ(lat.ele[i].slave_status, free_k);
    EXPECT_EQ(lat.ele[i].n_lord, 0);
  }
  EXPECT_EQ(lat.n_ele_max, 4);  // no lord
}

TEST_F(SplitLat, QuadrupoleCutBecomesALordOverItsTwoPieces) {
  make_edit_line(lat, {{"D1", drift, 1}, {"Q", quadrupole, 2}, {"D3", drift, 1}});
  lat.ele[2].value[k1] = 0.75;
  int ix_split = 0;
  bool done = false;
  bool err = true;
  split_lat(lat, 1.5, 0, ix_split, done, true, false, false, &err);
  ASSERT_FALSE(err);
  ASSERT_EQ(ix_split, 2);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D1", "Q#1", "Q#2", "D3"}));
  ASSERT_EQ(lat.n_ele_max, 5);
  const ele_struct& lord = lat.ele[5];
  EXPECT_EQ(lord.name, "Q");
  EXPECT_EQ(lord.key, quadrupole);
  EXPECT_EQ(lord.lord_status, super_lord);
  EXPECT_EQ(lord.value[l], 2);
  EXPECT_EQ(lord.value[k1], 0.75);
  EXPECT_EQ(lord.n_slave, 2);
  EXPECT_EQ(lat.ele[2].value[l] + lat.ele[3].value[l], lord.value[l]);
  for (int i : {2, 3}) {
    EXPECT_EQ(lat.ele[i].slave_status, super_slave);
    EXPECT_EQ(pointer_to_lord(lat.ele[i], 1), &lat.ele[5]);
  }
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(SplitLat, CutSuperSlaveStaysUnderEveryCoveringLord) {
  make_edit_line(lat, {{"D1", drift, 1}, {"X", sol_quad, 2}, {"D3", drift, 1}});
  // The insertion of the first piece moves both lords up by one.
  const int q = add_super_lord(lat, "Q", quadrupole, {2}) + 1;
  const int s = add_super_lord(lat, "S", solenoid, {2}) + 1;
  int ix_split = 0;
  bool done = false;
  bool err = true;
  split_lat(lat, 2, 0, ix_split, done, false, false, false, &err);
  ASSERT_FALSE(err);
  ASSERT_TRUE(done);
  for (const int lord : {q, s}) {
    const ele_struct& e = lat.ele[static_cast<std::size_t>(lord)];
    ASSERT_EQ(e.n_slave, 2) << e.name;
    // In order of position.
    EXPECT_EQ(pointer_to_slave(e, 1), &lat.ele[2]) << e.name;
    EXPECT_EQ(pointer_to_slave(e, 2), &lat.ele[3]) << e.name;
  }
  EXPECT_EQ(lat.ele[2].n_lord, 2);
  EXPECT_EQ(lat.ele[3].n_lord, 2);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(SplitLat, PieceNoLordCoversTurnsFree) {
  // S covers only the downstream half of X (its slave reaches 0.5 m upstream).
  make_edit_line(lat, {{"D1", drift, 1}, {"X", quadrupole, 1}, {"D3", drift, 1}});
  int s = add_super_lord(lat, "S", quadrupole, {2});
  lat.ele[s].s_start = 1.5;
  lat.ele[s].value[l] = 0.5;
  lat.ele[s].value[lord_pad1] = 0.5;
  ++s;  // after the insertion of the first piece
  int ix_split = 0;
  bool done = false;
  bool err = true;
  split_lat(lat, 1.25, 0, ix_split, done, false, false, false, &err);
  ASSERT_FALSE(err);
  EXPECT_EQ(lat.ele[2].slave_status, free_k);
  EXPECT_EQ(lat.ele[2].n_lord, 0);
  EXPECT_NEAR(lat.ele[s].value[lord_pad1], 0.25, 1e-15);
  EXPECT_EQ(lat.ele[s].n_slave, 1);
  EXPECT_EQ(pointer_to_slave(lat.ele[s], 1), &lat.ele[3]);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(SplitLat, PatchKeepsItsWholeTransformInTheFirstPiece) {
  make_edit_line(lat, {{"D1", drift, 1}, {"P", patch, 2}});
  // The patch's exit direction (sin xp cos yp, sin yp, cos xp cos yp); its
  // length is the offset along it, 2 m.
  const double dir[3] = {std::sin(0.01) * std::cos(0.02), std::sin(0.02), std::cos(0.01) * std::cos(0.02)};
  const double z0 = (2 - dir[0] * 0.1 - dir[1] * 0.2) / dir[2];
  ele_struct& p = lat.ele[2];
  p.value[downstream_ele_dir] = 1;
  p.value[x_offset] = 0.1;
  p.value[y_offset] = 0.2;
  p.value[z_offset] = z0;
  p.value[x_pitch] = 0.01;
  p.value[y_pitch] = 0.02;
  p.value[tilt] = 0.5;
  p.value[t_offset] = 1e-9;
  p.value[e_tot_offset] = 1e3;
  int ix_split = 0;
  bool done = false;
  bool err = true;
  split_lat(lat, 1.5, 0, ix_split, done, true, false, false, &err);
  ASSERT_FALSE(err);
  const ele_struct& first = lat.ele[2];
  const ele_struct& second = lat.ele[3];
  // The first piece keeps the transform less the 1.5 m the second one covers.
  const double ds = 1.5;
  EXPECT_NEAR(first.value[x_offset], 0.1 - ds * dir[0], 1e-15);
  EXPECT_NEAR(first.value[y_offset], 0.2 - ds * dir[1], 1e-15);
  EXPECT_NEAR(first.value[z_offset], z0 - ds * dir[2], 1e-15);
  EXPECT_NEAR(first.value[l], 0.5, 1e-15);
  EXPECT_EQ(first.value[t_offset], 1e-9);
  EXPECT_EQ(first.value[e_tot_offset], 1e3);
  for (int slot : {tilt, x_pitch, y_pitch, x_offset, y_offset, t_offset, e_tot_offset}) {
    EXPECT_EQ(second.value[static_cast<std::size_t>(slot)], 0) << slot;
  }
  EXPECT_EQ(second.value[z_offset], second.value[l]);
  EXPECT_EQ(second.value[l], 1.5);
}

TEST_F(SplitLat, UncutDriftLeavesARecordWhenAsked) {
  make_edit_line(lat, {{"D0", drift, 1}});
  const int b = kesp_test::add_edit_branch(lat, {{"A", drift, 2}, {"B", drift, 1}});
  int ix_split = 0;
  bool done = false;
  bool err = true;
  split_lat(lat, 0.5, b, ix_split, done, true, false, true, &err);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat, b), (std::vector<std::string>{"A#1", "A#2", "B"}));
  ASSERT_EQ(lat.n_ele_max, 2);
  const ele_struct& record = lat.ele[2];
  EXPECT_EQ(record.name, "A");
  EXPECT_EQ(record.key, null_ele);
  EXPECT_EQ(record.sub_key, drift);
  EXPECT_EQ(record.value[kesp::ix_branch], b);
  EXPECT_EQ(record.value[l], 2);

  // A piece is no longer an uncut drift: no second record.
  split_lat(lat, 1, b, ix_split, done, true, false, true, &err);
  ASSERT_TRUE(done);
  EXPECT_EQ(lat.n_ele_max, 2);
}

TEST_F(SplitLat, FieldOverlapSlaveFollowsTheNewLord) {
  make_edit_line(lat, {{"D1", drift, 1}, {"X", quadrupole, 1}, {"Y", sextupole, 1}});
  add_lattice_control_structs(lat.ele[2], 0, 0, 1);
  const int c = lat.ele[2].ix_first_slave;
  lat.control(c).slave = {3, 0};
  lat.control(c).attribute = "FIELD_OVERLAPS";
  add_lattice_control_structs(lat.ele[3], 0, 0, 0, 1);
  lat.ic(lat.ele[3].ic_first_lord) = c;
  ASSERT_EQ(kesp_test::lord_slave_block_fault(lat), "");

  int ix_split = 0;
  bool done = false;
  bool err = true;
  split_lat(lat, 1.5, 0, ix_split, done, true, false, false, &err);
  ASSERT_FALSE(err);
  ASSERT_EQ(lat.n_ele_max, 5);
  const ele_struct& lord = lat.ele[5];
  EXPECT_EQ(lord.n_slave, 2);
  EXPECT_EQ(lord.n_slave_overlap, 1);
  for (int i : {2, 3}) EXPECT_EQ(lat.ele[i].n_slave_overlap, 0) << i;
  EXPECT_EQ(pointer_to_slave(lord, 1, nullptr, true), &lat.ele[4]);
  EXPECT_EQ(pointer_to_lord(lat.ele[4], 1, nullptr, nullptr, true), &lord);
  EXPECT_EQ(lat.n_control_max, 3);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}
