#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "controller_lattices.hpp"
#include "kesp/code/makeup_control.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using k12_test::add_control;
using k12_test::add_controller;
using k12_test::set_all_flags;
using k12_test::var_over_zero;
using k12_test::var_times;
using kesp_test::add_lord;
using kesp_test::add_super_lord;
using kesp_test::attach;
using kesp_test::make_edit_line;

namespace {

// BEGINNING D1 (1 m) Q2 (2 m) D3 (3 m) D4 (4 m), lords after.
class Controllers : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    build();
  }
  void build() {
    make_edit_line(lat, {{"D1", drift, 1}, {"Q2", quadrupole, 2}, {"D3", drift, 3}, {"D4", drift, 4}});
  }

  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
  controller_var1_struct& var(int ix_lord, int j = 1) { return E(ix_lord).control->var(j); }
  bool contains(const std::string& text) const { return captured().find(text) != std::string::npos; }

  lat_struct lat;
};

// ---------------------------------------------------------------- overlays

TEST_F(Controllers, OverlaysOnOneAttributeSetItToTheSumOfTheirValues) {
  const int o1 = add_controller(lat, "O1", overlay, {0.01});
  const int c1 = add_control(lat, o1, 2, "X_LIMIT", x_limit, var_times(1));
  const int o2 = add_controller(lat, "O2", overlay, {0.02});
  const int c2 = add_control(lat, o2, 2, "APERTURE", aperture, var_times(2));
  E(2).value[x1_limit] = 7;
  set_all_flags(lat, ok_status);
  E(2).bookkeeping_state.control = stale_status;

  bool err = true;
  makeup_control_slave(lat, E(2), err);

  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(E(2).value[x1_limit], 0.05);
  EXPECT_DOUBLE_EQ(E(2).value[x2_limit], 0.05);
  EXPECT_DOUBLE_EQ(E(2).value[y1_limit], 0.04);
  EXPECT_DOUBLE_EQ(E(2).value[y2_limit], 0.04);
  EXPECT_DOUBLE_EQ(lat.control(c1).value, 0.01);
  EXPECT_DOUBLE_EQ(lat.control(c2).value, 0.04);
  EXPECT_EQ(E(2).bookkeeping_state.attributes, stale_status);
  EXPECT_EQ(E(2).bookkeeping_state.control, ok_status);

  // Overlays keep no memory: a second pass with the same values changes
  // nothing and marks nothing.
  set_all_flags(lat, ok_status);
  makeup_control_slave(lat, E(2), err);
  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(E(2).value[x1_limit], 0.05);
  EXPECT_EQ(E(2).bookkeeping_state.attributes, ok_status);
  EXPECT_EQ(lat.param.bookkeeping_state.attributes, ok_status);

  var(o1).value = 0.03;
  makeup_control_slave(lat, E(2), err);
  EXPECT_DOUBLE_EQ(E(2).value[x1_limit], 0.07);
  EXPECT_DOUBLE_EQ(E(2).value[y1_limit], 0.04);
}

TEST_F(Controllers, KnotOverlayFollowsTheSplineAndRefusesValuesOutsideTheKnots) {
  const int o1 = add_controller(lat, "O1", overlay, {1.5});
  E(o1).control->interpolation = spline;
  E(o1).control->knot_x.allocated = true;
  E(o1).control->knot_x.v = {0, 1, 2, 3};
  const int c = add_control(lat, o1, 2, "Y_LIMIT", y_limit, {});
  // Knots on a straight line: the Akima spline is that line.
  lat.control(c).y_knot.allocated = true;
  lat.control(c).y_knot.v = {0, 2, 4, 6};

  bool err = true;
  makeup_control_slave(lat, E(2), err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(E(2).value[y1_limit], 3, 1e-14);
  EXPECT_NEAR(E(2).value[y2_limit], 3, 1e-14);

  var(o1).value = 3.5;
  E(2).bookkeeping_state.control = stale_status;
  makeup_control_slave(lat, E(2), err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(contains("VARIABLE VALUE OUTSIDE OF SPLINE KNOT RANGE."));
  EXPECT_NEAR(E(2).value[y1_limit], 3, 1e-14);
  EXPECT_EQ(E(2).bookkeeping_state.control, stale_status);
}

TEST_F(Controllers, OverlayThatCannotBeEvaluatedNamesSlaveAndLordAndChangesNothing) {
  const int o1 = add_controller(lat, "O1", overlay, {0.5});
  add_control(lat, o1, 2, "X_LIMIT", x_limit, var_over_zero());
  E(2).value[x1_limit] = 0.1;

  bool err = false;
  makeup_control_slave(lat, E(2), err);

  EXPECT_TRUE(err);
  EXPECT_TRUE(contains("FOR SLAVE: Q2"));
  EXPECT_TRUE(contains("OF LORD: O1"));
  EXPECT_EQ(E(2).value[x1_limit], 0.1);
}

TEST_F(Controllers, OverlaysOnMoreThanTwentyAttributesOfOneSlaveAllApply) {
  // 22 overlays, each on its own multipole coefficient A0..A10, B0..B10.
  std::vector<std::string> names;
  for (const char* pole : {"A", "B"}) {
    for (int n = 0; n <= 10; ++n) {
      std::string name = pole;
      name += std::to_string(n);
      names.push_back(name);
    }
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    const int o = add_controller(lat, "O" + names[k], overlay, {0.001 * static_cast<double>(k + 1)});
    add_control(lat, o, 2, names[k], attribute_index2(quadrupole, names[k], nullptr, false), var_times(1));
  }

  bool err = true;
  makeup_control_slave(lat, E(2), err);

  ASSERT_FALSE(err);
  ASSERT_TRUE(E(2).a_pole && E(2).b_pole);
  for (int n = 0; n <= 10; ++n) {
    EXPECT_DOUBLE_EQ((*E(2).a_pole)[static_cast<std::size_t>(n)], 0.001 * (n + 1)) << n;
    EXPECT_DOUBLE_EQ((*E(2).b_pole)[static_cast<std::size_t>(n)], 0.001 * (n + 12)) << n;
  }
}

TEST_F(Controllers, OverlayOnTheLengthOfASuperLordGivesTheRestToItsLastSlave) {
  // Q2 and D3 are the slaves of a 5 m super lord padded by 0.1 and 0.2.
  const int sq = add_super_lord(lat, "SQ", quadrupole, {2, 3});
  E(sq).value[lord_pad1] = 0.1;
  E(sq).value[lord_pad2] = 0.2;
  E(sq).value[l] = 4.7;
  const int o1 = add_controller(lat, "O1", overlay, {6});
  add_control(lat, o1, sq, "L", l, var_times(1));

  bool err = true;
  makeup_control_slave(lat, E(sq), err);

  ASSERT_FALSE(err);
  EXPECT_DOUBLE_EQ(E(sq).value[l], 6);
  EXPECT_DOUBLE_EQ(E(2).value[l], 2);
  EXPECT_DOUBLE_EQ(E(3).value[l], 6 - 2 + 0.1 + 0.2);
  EXPECT_DOUBLE_EQ(E(4).s, 1 + 2 + 4.3 + 4);
}

// ----------------------------------------------------------------- girders

TEST_F(Controllers, SlaveWithoutMisalignedGirderHasItsOwnMisalignmentAsTotal) {
  const int gird = add_lord(lat, "GIRD", girder, girder_lord);
  attach(lat, gird, 2, free_k);
  E(2).value[x_offset] = 0.003;
  E(2).value[y_pitch] = 0.002;
  E(2).value[tilt] = 0.1;
  E(2).value[x_offset_tot] = 9;

  bool err = true;
  makeup_control_slave(lat, E(2), err);

  EXPECT_FALSE(err);
  EXPECT_EQ(E(2).value[x_offset_tot], 0.003);
  EXPECT_EQ(E(2).value[y_pitch_tot], 0.002);
  EXPECT_EQ(E(2).value[tilt_tot], 0.1);
  EXPECT_EQ(E(2).value[z_offset_tot], 0);
}

TEST_F(Controllers, PitchedGirderDisplacesASlaveByTheTurnedLeverArm) {
  // A mirror takes its reference frame from the element after it, 2 m
  // downstream of the girder's origin along z.
  E(2).key = mirror;
  E(3).floor.r = {0, 0, 2};
  const int gird = add_lord(lat, "GIRD", girder, girder_lord);
  attach(lat, gird, 2, free_k);
  const double th = 0.01;
  E(gird).value[x_pitch_tot] = th;
  E(2).value[x_offset] = 0.001;

  bool err = true;
  makeup_control_slave(lat, E(2), err);

  // Turning by th about y moves the point at z = 2 to (2 sin th, 0, 2 cos th);
  // the slave's own offset turns with the girder.
  EXPECT_FALSE(err);
  EXPECT_NEAR(E(2).value[x_pitch_tot], th, 1e-15);
  EXPECT_NEAR(E(2).value[y_pitch_tot], 0, 1e-15);
  EXPECT_NEAR(E(2).value[tilt_tot], 0, 1e-15);
  EXPECT_NEAR(E(2).value[x_offset_tot], 2 * std::sin(th) + 0.001 * std::cos(th), 1e-15);
  EXPECT_NEAR(E(2).value[y_offset_tot], 0, 1e-15);
  EXPECT_NEAR(E(2).value[z_offset_tot], 2 * (std::cos(th) - 1) - 0.001 * std::sin(th), 1e-15);
}

// ------------------------------------------------------------------ groups

TEST_F(Controllers, GroupAppliedTwiceChangesItsSlaveOnce) {
  const int grp = add_controller(lat, "GRP", group, {0});
  add_control(lat, grp, 2, "K1", k1, var_times(2));
  E(2).value[k1] = 0.5;
  var(grp).value = 0.3;

  bool err = true;
  makeup_group_lord(lat, E(grp), err);
  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(E(2).value[k1], 1.1);
  EXPECT_EQ(var(grp).old_value, 0.3);
  EXPECT_EQ(E(grp).bookkeeping_state.control, ok_status);

  // No change of the variable: a zero difference, still flagged.
  set_all_flags(lat, ok_status);
  makeup_group_lord(lat, E(grp), err);
  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(E(2).value[k1], 1.1);
  EXPECT_EQ(E(2).bookkeeping_state.attributes, stale_status);
}

TEST_F(Controllers, GroupMovesEveryLimitItNamesByTheSameDifference) {
  struct limits_case {
    const char* attribute;
    int ix_attrib;
    std::array<double, 4> moved;  // X1, X2, Y1, Y2
  };
  const limits_case cases[] = {{"X_LIMIT", x_limit, {1, 1, 0, 0}},
                               {"Y_LIMIT", y_limit, {0, 0, 1, 1}},
                               {"APERTURE", aperture, {1, 1, 1, 1}}};
  for (const limits_case& lc : cases) {
    build();
    const int grp = add_controller(lat, "GRP", group, {0});
    add_control(lat, grp, 2, lc.attribute, lc.ix_attrib, var_times(1));
    for (int s = x1_limit; s <= y2_limit; ++s) E(2).value[static_cast<std::size_t>(s)] = 0.05;
    var(grp).value = 0.01;

    bool err = true;
    makeup_group_lord(lat, E(grp), err);

    EXPECT_FALSE(err) << lc.attribute;
    for (int s = 0; s < 4; ++s) {
      EXPECT_DOUBLE_EQ(E(2).value[static_cast<std::size_t>(x1_limit + s)], 0.05 + 0.01 * lc.moved[s])
          << lc.attribute << " " << s;
    }
  }
}

TEST_F(Controllers, GroupEdgeControlsMoveLengthsBetweenNeighbours) {
  struct edge_case {
    const char* attribute;
    int ix_attrib;
    std::array<double, 4> length;  // D1, Q2, D3, D4 after a change of +0.1
    double s_end;                  // only a change of L places the line anew
  };
  const edge_case cases[] = {{"L", l, {1, 2.1, 3, 4}, 10.1},
                             {"START_EDGE", start_edge, {1.1, 1.9, 3, 4}, 10},
                             {"END_EDGE", end_edge, {1, 2.1, 2.9, 4}, 10},
                             {"ACCORDION_EDGE", accordion_edge, {0.9, 2.2, 2.9, 4}, 10},
                             {"S_POSITION", s_position, {1.1, 2, 2.9, 4}, 10}};
  for (const edge_case& ec : cases) {
    build();
    const int grp = add_controller(lat, "GRP", group, {0});
    add_control(lat, grp, 2, ec.attribute, ec.ix_attrib, var_times(1));
    var(grp).value = 0.1;

    bool err = true;
    makeup_group_lord(lat, E(grp), err);

    EXPECT_FALSE(err) << ec.attribute;
    for (int i = 1; i <= 4; ++i) {
      EXPECT_NEAR(E(i).value[l], ec.length[static_cast<std::size_t>(i - 1)], 1e-15) << ec.attribute << " " << i;
    }
    EXPECT_NEAR(E(4).s, ec.s_end, 1e-14) << ec.attribute;
  }
}

TEST_F(Controllers, GroupEdgeOfAMultipassLordMovesEveryPass) {
  make_edit_line(lat, {{"D1", drift, 1},
                       {"M2", quadrupole, 0.5},
                       {"D3", drift, 2},
                       {"M4", quadrupole, 0.5},
                       {"D5", drift, 1}});
  const int mq = add_lord(lat, "MQ", quadrupole, multipass_lord);
  E(mq).value[l] = 0.5;
  attach(lat, mq, 2, multipass_slave);
  attach(lat, mq, 4, multipass_slave);
  const int grp = add_controller(lat, "GRP", group, {0});
  add_control(lat, grp, mq, "END_EDGE", end_edge, var_times(1));
  var(grp).value = 0.1;

  bool err = true;
  makeup_group_lord(lat, E(grp), err);

  EXPECT_FALSE(err);
  const double length[] = {1, 0.6, 1.9, 0.6, 0.9};
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(E(i).value[l], length[i - 1], 1e-15) << i;
  // The first pass carries its change to the lord.
  EXPECT_NEAR(E(mq).value[l], 0.6, 1e-15);
}

TEST_F(Controllers, GroupCannotMoveTheStartEdgeOfTheFirstElement) {
  const int grp = add_controller(lat, "GRP", group, {0});
  add_control(lat, grp, 1, "START_EDGE", start_edge, var_times(1));
  var(grp).value = 0.1;

  bool err = false;
  makeup_group_lord(lat, E(grp), err);

  EXPECT_TRUE(err);
  EXPECT_TRUE(contains("ELEMENT IS AT BEGINNING OF LAT AND CANNOT BE"));
  EXPECT_TRUE(contains("VARIED FOR GROUP: GRP"));
  EXPECT_EQ(E(1).value[l], 1);
  EXPECT_EQ(var(grp).old_value, 0);
}

TEST_F(Controllers, GroupOnANonFreeAttributeLeavesItUnchanged) {
  // With field_master set, K1 follows B1_GRADIENT and may not be varied.
  E(2).field_master = true;
  E(2).value[k1] = 0.5;
  const int grp = add_controller(lat, "GRP", group, {0});
  add_control(lat, grp, 2, "K1", k1, var_times(1));
  var(grp).value = 0.3;

  bool err = false;
  makeup_group_lord(lat, E(grp), err);

  EXPECT_TRUE(err);
  EXPECT_TRUE(contains("GROUP_LORD TRYING TO CONTROL THIS ATTRIBUTE IS:GRP"));
  EXPECT_EQ(E(2).value[k1], 0.5);
}

TEST_F(Controllers, GroupChangeOfASuperSlaveLengthReachesItsSuperLord) {
  const int sq = add_super_lord(lat, "SQ", quadrupole, {2, 3});
  const int grp = add_controller(lat, "GRP", group, {0});
  add_control(lat, grp, 3, "END_EDGE", end_edge, var_times(1), super_slave);
  var(grp).value = 0.25;

  bool err = true;
  makeup_group_lord(lat, E(grp), err);

  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(E(3).value[l], 3.25);
  EXPECT_DOUBLE_EQ(E(4).value[l], 3.75);
  EXPECT_DOUBLE_EQ(E(sq).value[l], 5.25);
}

}  // namespace
