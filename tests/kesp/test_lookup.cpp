#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using kesp_nav_test::add_branch;
using kesp_nav_test::add_lord;
using kesp_nav_test::at;
using kesp_nav_test::fill_branch;
using kesp_nav_test::make_line;

namespace {

class ElementAtS : public test_support::MessageCapture {};

struct SCase {
  double s;
  bool prefer_downstream;
  int ix;
  int location;
};

}  // namespace

TEST_F(ElementAtS, OpenBranchBoundariesAndInsidePositions) {
  lat_struct lat;
  make_line(lat, 3);  // elements end at 1, 2, 3 m
  const std::vector<SCase> cases = {
      {2.0, false, 2, downstream_end}, {2.0, true, 3, upstream_end}, {2.5, false, 3, inside},
      {2.5, true, 3, inside},          {0.0, false, 0, downstream_end}, {0.0, true, 1, upstream_end},
      {3.0, false, 3, downstream_end}, {3.0 + 5e-11, false, 3, inside},
  };
  for (const SCase& c : cases) {
    bool err = true;
    double s_used = -1;
    coord_struct pos;
    const int ix = element_at_s_branch(lat.branch[0], c.s, c.prefer_downstream, &err, &s_used, &pos);
    EXPECT_FALSE(err) << c.s;
    EXPECT_EQ(ix, c.ix) << c.s << " " << c.prefer_downstream;
    EXPECT_EQ(pos.ix_ele, c.ix) << c.s;
    EXPECT_EQ(pos.location, c.location) << c.s << " " << c.prefer_downstream;
    EXPECT_EQ(pos.s, c.s);
    EXPECT_EQ(s_used, c.s);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(ElementAtS, PastTheEndIsReportedAndGivesOnePastTheLast) {
  lat_struct lat;
  make_line(lat, 3);
  bool err = false;
  double s_used = -7;
  coord_struct pos;
  pos.ix_ele = 42;
  EXPECT_EQ(element_at_s_branch(lat.branch[0], 3 + 1e-9, false, &err, &s_used, &pos), 4);
  EXPECT_TRUE(err);
  EXPECT_EQ(s_used, -7);  // untouched
  EXPECT_EQ(pos.ix_ele, 42);
  const std::string out = captured();
  EXPECT_NE(out.find("[FATAL | "), std::string::npos);
  EXPECT_NE(out.find("check_if_s_in_bounds"), std::string::npos);
  EXPECT_NE(out.find("PAST EDGE OF LATTICE."), std::string::npos);

  EXPECT_EQ(element_at_s_branch(lat.branch[0], -1e-9, true, &err), 0);
  EXPECT_TRUE(err);
  EXPECT_EQ(pointer_to_element_at_s(lat.branch[0], 4.0, false, &err), nullptr);
  EXPECT_TRUE(err);
}

TEST_F(ElementAtS, ZeroLengthMarkerAtTheEnd) {
  lat_struct lat;
  init_lat(lat);
  fill_branch(lat, 0, {1, 1, 1, 0});
  coord_struct pos;
  EXPECT_EQ(element_at_s_branch(lat.branch[0], 3.0, true, nullptr, nullptr, &pos), 4);
  EXPECT_EQ(pos.location, downstream_end);
  EXPECT_EQ(element_at_s_branch(lat.branch[0], 3.0, false, nullptr, nullptr, &pos), 3);
  EXPECT_EQ(pos.location, downstream_end);
}

TEST_F(ElementAtS, ClosedBranchMapsOneTurnBackAndReportsBeyond) {
  lat_struct lat;
  make_line(lat, 10);
  lat.param.geometry = closed;
  bool err = true;
  double s_bounded = 0;
  check_if_s_in_bounds(lat.branch[0], -0.5, err, &s_bounded);
  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(s_bounded, 9.5);
  double s_used = 0;
  EXPECT_EQ(element_at_s_branch(lat.branch[0], -0.5, false, &err, &s_used), 10);  // 9..10 holds 9.5
  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(s_used, 9.5);
  EXPECT_TRUE(lines().empty());

  check_if_s_in_bounds(lat.branch[0], -10.5, err, &s_bounded);
  EXPECT_TRUE(err);
  EXPECT_DOUBLE_EQ(s_bounded, -0.5);  // -10.5 + 10: still mapped when reported
  // The edge is one branch length before the start.
  EXPECT_NE(captured().find("-1.000000000000E+01"), std::string::npos) << captured();
}

TEST_F(ElementAtS, NegativeLengthElementIsFoundBeyondTheBisection) {
  // Element 2 runs backwards from 2 to 1.5: s = 1.8 lies in 1 and in 3.
  lat_struct lat;
  init_lat(lat);
  fill_branch(lat, 0, {2, -0.5, 1.5});
  EXPECT_EQ(element_at_s_branch(lat.branch[0], 1.8, false), 1);
  EXPECT_EQ(element_at_s_branch(lat.branch[0], 1.8, true), 3);
  EXPECT_EQ(element_at_s_branch(lat.branch[0], 1.5, true), 3);  // the entrance of 3 counts downstream
}

TEST(PointerToNextEle, WrapsAtBothEndsAndFollowsForks) {
  lat_struct lat;
  make_line(lat, 5);
  add_branch(lat, {1, 1, 1, 1});
  const auto& b0 = lat.branch[0];
  struct Case {
    int from;
    int offset;
    bool skip0;
    int to;
  };
  const std::vector<Case> cases = {
      {5, 1, false, 0}, {5, 1, true, 1},  {0, -1, false, 5}, {1, -1, true, 5},
      {1, -1, false, 0}, {2, 0, false, 2}, {1, -3, false, 4}, {4, 3, false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pointer_to_next_ele(b0.ele[c.from], c.offset, c.skip0), &b0.ele[c.to])
        << c.from << " " << c.offset << " " << c.skip0;
  }

  ele_struct& fork = lat.ele[2];
  fork.key = fork_k;
  fork.value[ix_to_branch] = 1;
  fork.value[ix_to_element] = 2.4;  // rounds to 2
  EXPECT_EQ(pointer_to_next_ele(fork, 2, false, true), &lat.branch[1].ele[3]);
  EXPECT_EQ(pointer_to_next_ele(fork, 1, false, false), &lat.ele[3]);
  fork.value[direction] = -1;
  EXPECT_EQ(pointer_to_next_ele(fork, -1, false, true), &lat.branch[1].ele[2]);
  fork.value[ix_to_branch] = 7;  // names no branch
  EXPECT_EQ(pointer_to_next_ele(fork, 1, false, true), nullptr);

  ele_struct loose;
  EXPECT_EQ(pointer_to_next_ele(loose), nullptr);
}

TEST(PointerToNextEle, SuperLordStartsFromItsEndSlavesOtherLordsGiveNothing) {
  lat_struct lat;
  make_line(lat, 6);
  const int sup = add_lord(lat, "S", quadrupole, super_lord, {at(2), at(3)}, super_slave);
  const int grp = add_lord(lat, "G", group, group_lord, {at(5)}, 0);
  EXPECT_EQ(pointer_to_next_ele(lat.ele[sup], 1), &lat.ele[4]);
  EXPECT_EQ(pointer_to_next_ele(lat.ele[sup], -1), &lat.ele[1]);
  EXPECT_EQ(pointer_to_next_ele(lat.ele[grp], 1), nullptr);
  EXPECT_EQ(pointer_to_next_ele(lat.ele[grp], 0), &lat.ele[grp]);
}

TEST(KeyNameToKeyIndex, ExactAndAbbreviatedNames) {
  struct Case {
    std::string name;
    bool abbrev;
    int key;
  };
  const std::vector<Case> cases = {
      {"quadrupole", false, quadrupole},  {"QuadRupole", true, quadrupole}, {"QUAD", false, -1},
      {"QUAD", true, quadrupole},         {"RF", true, rfcavity},          {"RF", false, -1},
      {"SOL", true, -1},                  {"*", false, 0},                 {"*", true, 0},
      {"", false, -1},                    {"   ", true, -1},               {"  drift  ", false, drift},
      {"MULTILAYER_MIRROR", false, multilayer_mirror},  // matches on 16 characters
      {"Multilayer_MirrorXYZ", false, multilayer_mirror},
      {"Bend_sol_", true, -1},  // also begins Bend_Sol_Quad
      {"Bend_sol_", false, bend_sol_},    {"DR", true, -1},                {"NOKEY", false, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(key_name_to_key_index(c.name, c.abbrev), c.key) << '"' << c.name << '"';
}

TEST(BranchLookup, ByNameIndexAndElement) {
  lat_struct lat;
  make_line(lat, 4);
  add_branch(lat, {1, 1}, "RING");
  EXPECT_EQ(pointer_to_branch_given_name("0", lat), &lat.branch[0]);
  EXPECT_EQ(pointer_to_branch_given_name("1", lat), &lat.branch[1]);
  EXPECT_EQ(pointer_to_branch_given_name("2", lat), nullptr);
  EXPECT_EQ(pointer_to_branch_given_name("-1", lat), nullptr);
  EXPECT_EQ(pointer_to_branch_given_name("99999999999999999999", lat), nullptr);
  EXPECT_EQ(pointer_to_branch_given_name("ring", lat), &lat.branch[1]);
  EXPECT_EQ(pointer_to_branch_given_name("PARAMETER", lat), nullptr);
  EXPECT_EQ(pointer_to_branch_given_name("parameter", lat, true), &lat.branch[0]);
  EXPECT_EQ(pointer_to_branch_given_name("NOWHERE", lat), nullptr);
  lat.branch[1].name = "ring";  // stored names are not upper-cased
  EXPECT_EQ(pointer_to_branch_given_name("ring", lat), nullptr);

  EXPECT_EQ(pointer_to_branch_given_ele(lat.branch[1].ele[2]), &lat.branch[1]);
  const int ovl = add_lord(lat, "O", overlay, overlay_lord, {at(1, 1)}, 0);
  const int top = add_lord(lat, "G", group, group_lord, {at(ovl)}, 0);
  EXPECT_EQ(pointer_to_branch_given_ele(lat.ele[top]), &lat.branch[1]);  // through the chain of lords
  int ph = 0;
  new_control(lat, ph);
  lat.ele[ph].key = null_ele;
  lat.ele[ph].value[6] = 0.5;  // rounds half away from zero
  lat.ele[ph].branch = &lat.branch[0];
  EXPECT_EQ(pointer_to_branch_given_ele(lat.ele[ph]), &lat.branch[1]);
  ele_struct loose;
  EXPECT_EQ(pointer_to_branch_given_ele(loose), nullptr);
}

TEST(EleLookup, IndicesLocationsAndTexts) {
  lat_struct lat;
  make_line(lat, 4);
  add_branch(lat, {1, 1}, "RING");
  EXPECT_EQ(pointer_to_ele(lat, 4, 0), &lat.ele[4]);
  EXPECT_EQ(pointer_to_ele(lat, at(2, 1)), &lat.branch[1].ele[2]);
  for (auto [ix, ib] : std::vector<std::pair<int, int>>{{5, 0}, {-1, 0}, {3, 1}, {0, 2}, {0, -1}}) {
    EXPECT_EQ(pointer_to_ele1(lat, ix, ib), nullptr) << ix << " " << ib;
  }
  EXPECT_EQ(ele_to_lat_loc(lat.branch[1].ele[2]), at(2, 1));

  ele_struct e;
  e.ix_ele = 25;
  e.ix_branch = 0;
  EXPECT_EQ(ele_loc_to_string(e), "25");
  EXPECT_EQ(ele_loc_to_string(e, true), "0>>25");
  e.ix_branch = 1;
  EXPECT_EQ(ele_loc_to_string(e), "1>>25");
  e.ix_branch = 12345;
  e.ix_ele = 1234567;
  EXPECT_EQ(ele_loc_to_string(e), "12345>>1234567");  // longer than 10: kept whole
  EXPECT_EQ(branch_name(lat.branch[1]), "1:RING");
}

TEST(RfIsOn, NeedsAPoweredTrackedRfCavity) {
  lat_struct lat;
  make_line(lat, 3);
  const auto& b = lat.branch[0];
  EXPECT_FALSE(rf_is_on(b));
  lat.ele[2].key = lcavity;
  lat.ele[2].value[voltage] = 1e6;
  EXPECT_FALSE(rf_is_on(b));
  lat.ele[2].key = rfcavity;
  lat.ele[2].is_on = false;
  EXPECT_FALSE(rf_is_on(b));
  lat.ele[2].is_on = true;
  EXPECT_TRUE(rf_is_on(b));
  lat.ele[2].value[voltage] = 0;
  EXPECT_FALSE(rf_is_on(b));
}
