#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/superimpose_mod.hpp"
#include "lattice_fixtures_edit.hpp"
#include "lattice_invariants.hpp"

using namespace kesp;
using kesp_test::add_super_lord;
using kesp_test::make_edit_line;
using kesp_test::tracking_names;

namespace {

constexpr double unset = -7;  // CONSTANT_REF_ENERGY left alone by the rule

struct KeyCase {
  const char* what;
  int key1;
  int sub1;
  int key2;
  int sub2;
  int aperture1;
  bool create_em;
  int want_key;
  int want_sub;
  double want_cre;
  int want_aperture;
};

}  // namespace

TEST(CalcSuperSlaveKey, FirstMatchingRuleDecides) {
  const int rect = rectangular;
  const int ell = elliptical;
  // The lords' CONSTANT_REF_ENERGY is 1 for lord 1 and 0 for lord 2 below.
  const KeyCase cases[] = {
      {"group cannot overlap", group, 0, quadrupole, 0, rect, false, -1, 0, unset, rect},
      {"patch over a drift", drift, 0, patch, 0, rect, false, -1, 0, unset, rect},
      {"two bends", sbend, 0, sbend, 0, rect, false, -1, 0, unset, rect},
      {"two rf cavities", rfcavity, 0, rfcavity, 0, rect, false, em_field, 0, 1, rect},
      {"two wigglers", wiggler, 0, wiggler, 0, rect, false, em_field, 0, 1, rect},
      {"two lcavities", lcavity, 0, lcavity, 0, rect, false, em_field, 0, 0, rect},
      {"two field elements, one not constant", em_field, 0, em_field, 0, rect, false, em_field, 0, 0, rect},
      {"same key", quadrupole, 0, quadrupole, 0, ell, false, quadrupole, 0, unset, rect},
      {"drift under a bend", drift, 0, sbend, rbend, rect, false, sbend, rbend, unset, rect},
      {"bend over a drift", sbend, rbend, drift, 0, rect, false, sbend, rbend, unset, rect},
      {"bend and quadrupole", sbend, 0, quadrupole, 0, rect, false, -1, 0, unset, rect},
      {"quadrupole and bend", quadrupole, 0, sbend, 0, rect, false, -1, 0, unset, rect},
      {"pipe under a sextupole", pipe_k, 0, sextupole, 9, ell, false, sextupole, 9, unset, rect},
      {"monitor under a quadrupole", monitor, 0, quadrupole, 4, ell, false, quadrupole, 4, unset, ell},
      {"quadrupole under a collimator", quadrupole, 4, rcollimator, 0, rect, false, quadrupole, 4, unset, rect},
      {"two kickers", hkicker, 0, vkicker, 0, rect, false, kicker, 0, unset, rect},
      {"sextupole under a kicker", kicker, 0, sextupole, 9, rect, false, sextupole, 0, unset, rect},
      {"kicker over a sextupole", sextupole, 9, kicker, 0, rect, false, sextupole, 9, unset, rect},
      {"solenoid over a quadrupole", quadrupole, 0, solenoid, 0, rect, false, sol_quad, 0, unset, rect},
      {"quadrupole over a bend_sol_quad", bend_sol_quad, 0, quadrupole, 0, rect, false, bend_sol_quad, 0, unset,
       rect},
      {"solenoid over quadrupole, field slave asked", quadrupole, 0, solenoid, 0, rect, true, em_field, 0, 1,
       rect},
      {"lcavity and quadrupole", lcavity, 0, quadrupole, 0, rect, false, em_field, 0, 0, rect},
      {"field element under an octupole", em_field, 0, octupole, 0, rect, false, em_field, 0, 1, rect},
      {"octupole under a field element", octupole, 0, em_field, 0, rect, false, em_field, 0, 0, rect},
      {"sextupole and octupole", sextupole, 0, octupole, 0, ell, false, em_field, 0, 1, ell},
  };
  for (const KeyCase& c : cases) {
    ele_struct lord1;
    ele_struct lord2;
    ele_struct slave;
    lord1.key = c.key1;
    lord1.sub_key = c.sub1;
    lord1.aperture_type = c.aperture1;
    lord1.value[constant_ref_energy] = 1;
    lord2.key = c.key2;
    lord2.sub_key = c.sub2;
    lord2.value[constant_ref_energy] = 0;
    slave.sub_key = 5;
    slave.value[constant_ref_energy] = unset;
    calc_super_slave_key(lord1, lord2, slave, c.create_em);
    EXPECT_EQ(slave.key, c.want_key) << c.what;
    EXPECT_EQ(slave.sub_key, c.want_sub) << c.what;
    EXPECT_EQ(slave.value[constant_ref_energy], c.want_cre) << c.what;
    EXPECT_EQ(slave.aperture_type, c.want_aperture) << c.what;
  }
}

TEST(CalcSuperSlaveKey, TwoConstantFieldElementsStayConstant) {
  ele_struct lord1;
  ele_struct lord2;
  ele_struct slave;
  lord1.key = em_field;
  lord2.key = em_field;
  lord1.value[constant_ref_energy] = 1;
  lord2.value[constant_ref_energy] = 1;
  calc_super_slave_key(lord1, lord2, slave);
  EXPECT_EQ(slave.key, em_field);
  EXPECT_EQ(slave.value[constant_ref_energy], 1);
}

TEST(DeleteUnderscore, DropsOneHashOfTheFirstPairs) {
  const std::pair<std::string, std::string> cases[] = {
      {"A##1", "A#1"}, {"A#\\B", "A\\B"}, {"A###1", "A##1"}, {"A#\\B##2", "A\\B#2"}, {"Q#1", "Q#1"}, {"", ""}};
  for (const auto& [in, want] : cases) {
    std::string name = in;
    delete_underscore(name);
    EXPECT_EQ(name, want) << in;
  }
}

TEST(NameWithCounter, LongBaseGivesWaySoTheCounterFits) {
  const std::string base(40, 'N');
  EXPECT_EQ(name_with_counter("Q", "#", 1), "Q#1");
  EXPECT_EQ(name_with_counter(base, "#", 7), std::string(38, 'N') + "#7");
  EXPECT_EQ(name_with_counter(base, "#", 12), std::string(37, 'N') + "#12");
  EXPECT_EQ(name_with_counter(base, "\\", 123), std::string(36, 'N') + "\\123");
}

// Line D0 A B C D4 with a super lord Q over A, B and C.
class SlaveNames : public ::testing::Test {
protected:
  void SetUp() override {
    make_edit_line(lat, {{"D0", drift, 1}, {"A", quadrupole, 0.2}, {"B", quadrupole, 0.3}, {"C", quadrupole, 0.5},
                         {"D4", drift, 1}});
  }
  lat_struct lat;
};

TEST_F(SlaveNames, OneLordNumbersItsSlavesAlongTheLine) {
  add_super_lord(lat, "Q", quadrupole, {2, 3, 4});
  adjust_super_slave_names(lat, lat.n_ele_track + 1, lat.n_ele_max);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D0", "Q#1", "Q#2", "Q#3", "D4"}));
}

TEST_F(SlaveNames, ReversedLordNumbersFromItsLastSlave) {
  const int q = add_super_lord(lat, "Q", quadrupole, {2, 3, 4});
  lat.ele[q].orientation = -1;
  adjust_super_slave_names(lat, q, q);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D0", "Q#3", "Q#2", "Q#1", "D4"}));
}

TEST_F(SlaveNames, SlaveOfTwoLordsJoinsTheirNames) {
  add_super_lord(lat, "Q", quadrupole, {2, 3, 4});
  add_super_lord(lat, "B", solenoid, {3});
  adjust_super_slave_names(lat, lat.n_ele_track + 1, lat.n_ele_max);
  // Unique among Q's slaves: no number.
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D0", "Q#1", "Q\\B", "Q#2", "D4"}));
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(SlaveNames, RepeatedJoinedNameIsNumbered) {
  add_super_lord(lat, "Q", quadrupole, {2, 3, 4});
  add_super_lord(lat, "B", solenoid, {3, 4});
  adjust_super_slave_names(lat, lat.n_ele_track + 1, lat.n_ele_max);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D0", "Q#1", "Q\\B#1", "Q\\B#2", "D4"}));
}

TEST_F(SlaveNames, LordReachedThroughASlaveIsNamedToo) {
  // Only B is in the range; Q is met through the shared slave.
  const int q = add_super_lord(lat, "Q", quadrupole, {2, 3, 4});
  const int b = add_super_lord(lat, "B", solenoid, {3});
  ASSERT_GT(b, q);
  adjust_super_slave_names(lat, b, b);
  EXPECT_EQ(lat.ele[2].name, "Q#1");
  EXPECT_EQ(lat.ele[4].name, "Q#2");
}

TEST(SlaveNamesLong, ManySlavesOfALongNameStayUnique) {
  lat_struct lat;
  make_edit_line(lat, {{"A", quadrupole, 1}, {"A", quadrupole, 1}, {"A", quadrupole, 1}, {"A", quadrupole, 1},
                       {"A", quadrupole, 1}, {"A", quadrupole, 1}, {"A", quadrupole, 1}, {"A", quadrupole, 1},
                       {"A", quadrupole, 1}, {"A", quadrupole, 1}, {"A", quadrupole, 1}, {"A", quadrupole, 1}});
  add_super_lord(lat, std::string(40, 'L'), quadrupole, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  adjust_super_slave_names(lat, lat.n_ele_track + 1, lat.n_ele_max);
  std::set<std::string> names;
  for (const std::string& n : tracking_names(lat)) {
    EXPECT_LE(n.size(), 40u) << n;
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(lat.ele[9].name, std::string(38, 'L') + "#9");
  EXPECT_EQ(lat.ele[12].name, std::string(37, 'L') + "#12");
}

// Pieces of one drift (drift_id 2.5) at 1, 3 and 5; another drift at 6.
class DriftNames : public ::testing::Test {
protected:
  void SetUp() override {
    make_edit_line(lat, {{"D#7", drift, 1}, {"Q", quadrupole, 1}, {"X", drift, 1}, {"M", marker, 0},
                         {"D", drift, 1}, {"E#4", drift, 1}});
    for (int i : {1, 3, 5}) lat.ele[i].value[drift_id] = 2.5;
    lat.ele[6].value[drift_id] = 4;
    lat.ele[3].name = "D#2";
  }
  lat_struct lat;
};

TEST_F(DriftNames, PiecesAreNumberedInIndexOrder) {
  adjust_drift_names(lat, lat.ele[3]);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D#1", "Q", "D#2", "M", "D#3", "E#4"}));
}

TEST_F(DriftNames, ReversedDriftNumbersFromTheEnd) {
  lat.ele[3].orientation = -1;
  adjust_drift_names(lat, lat.ele[3]);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D#3", "Q", "D#2", "M", "D#1", "E#4"}));
}

TEST_F(DriftNames, UncutDriftOrOtherKeyChangesNothing) {
  lat.ele[3].value[drift_id] = 0;
  adjust_drift_names(lat, lat.ele[3]);
  lat.ele[2].value[drift_id] = 2.5;  // not a drift
  adjust_drift_names(lat, lat.ele[2]);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D#7", "Q", "D#2", "M", "D", "E#4"}));
}

TEST_F(DriftNames, SuperSlavePiecesAreLeftToTheirLords) {
  add_super_lord(lat, "S", quadrupole, {5});
  adjust_drift_names(lat, lat.ele[1]);
  EXPECT_EQ(tracking_names(lat), (std::vector<std::string>{"D#1", "Q", "D#2", "M", "D", "E#4"}));
}

// Every slave's ic entry must still name the control whose slave it is.
TEST(OrderSuperLordSlaves, SortsControlsByExitAndFollowsThemInIc) {
  lat_struct lat;
  make_edit_line(lat, {{"A", quadrupole, 1}, {"B", quadrupole, 1}, {"C", quadrupole, 1}, {"D", drift, 1}});
  const int q = add_super_lord(lat, "Q", quadrupole, {3, 1, 2});
  order_super_lord_slaves(lat, q);
  const ele_struct& lord = lat.ele[q];
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lat.control(lord.ix_first_slave + k).slave.ix_ele, k + 1);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST(OrderSuperLordSlaves, WrappingLordListsTheEndOfTheBranchFirst) {
  lat_struct lat;
  make_edit_line(lat, {{"E1", quadrupole, 1}, {"E2", quadrupole, 1}, {"E3", drift, 6}, {"E4", quadrupole, 1},
                       {"E5", quadrupole, 1}},
                 closed);
  // From s = -1 (9 one turn earlier) to 2.
  const int q = add_super_lord(lat, "Q", quadrupole, {1, 2, 5});
  lat.ele[q].s = 2;
  lat.ele[q].s_start = -1;
  lat.ele[q].value[l] = 3;
  order_super_lord_slaves(lat, q);
  const ele_struct& lord = lat.ele[q];
  const int want[] = {5, 1, 2};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lat.control(lord.ix_first_slave + k).slave.ix_ele, want[k]);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

class OrderSuperLordSlavesError : public test_support::MessageCapture {};

TEST_F(OrderSuperLordSlavesError, NotASuperLordIsReportedAndLeftAlone) {
  lat_struct lat;
  make_edit_line(lat, {{"A", quadrupole, 1}, {"B", quadrupole, 1}});
  const int q = add_super_lord(lat, "Q", quadrupole, {2, 1});
  lat.ele[q].lord_status = overlay_lord;
  order_super_lord_slaves(lat, q);
  EXPECT_NE(captured().find("ELEMENT NOT A SUPER_LORD"), std::string::npos);
  EXPECT_NE(captured().find("[FATAL"), std::string::npos);
  EXPECT_EQ(lat.control(lat.ele[q].ix_first_slave).slave.ix_ele, 2);
}
