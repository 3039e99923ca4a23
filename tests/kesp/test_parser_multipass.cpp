#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "super_multipass_lattices.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using k13_test::add_lord;
using k13_test::make_line;
using k13_test::ux;

namespace {

class ParserMultipass : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    bp_com.parser_name = "kesp_parser";
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
  }
  void TearDown() override {
    bp_com = saved_bp_;
    MessageCapture::TearDown();
  }

  static std::vector<lat_ele_loc_struct> at(const std::vector<int>& ix) {
    std::vector<lat_ele_loc_struct> locs;
    for (const int i : ix) locs.push_back({i, 0});
    return locs;
  }
  ele_struct& ele(int i) { return lat.ele[ux(i)]; }

  lat_struct lat;

private:
  bp_common_struct saved_bp_;
};

TEST_F(ParserMultipass, OnePassMakesNoLord) {
  make_line(lat, {{"Q1", quadrupole, 0.5}, {"D", drift, 1}});
  add_this_multipass(lat, at({1}));
  EXPECT_EQ(lat.n_ele_max, 2);
  EXPECT_EQ(ele(1).name, "Q1");
  EXPECT_EQ(ele(1).slave_status, free_k);
}

TEST_F(ParserMultipass, ThreePassesBecomeSlavesOfOneLordInOrder) {
  make_line(lat, {{"Q1", quadrupole, 0.5}, {"D", drift, 1}, {"Q1", quadrupole, 0.5}, {"D", drift, 1},
                  {"Q1", quadrupole, 0.5}});
  for (int i : {1, 3, 5}) ele(i).value[k1] = 0.25;
  add_this_multipass(lat, at({1, 3, 5}));

  ASSERT_EQ(lat.n_ele_max, 6);
  const ele_struct& lord = ele(6);
  EXPECT_EQ(lord.name, "Q1");
  EXPECT_EQ(lord.key, quadrupole);
  EXPECT_EQ(lord.lord_status, multipass_lord);
  EXPECT_EQ(lord.value[l], 0.5);
  EXPECT_EQ(lord.value[k1], 0.25);
  ASSERT_EQ(lord.n_slave, 3);
  const std::vector<int> pass_ix = {1, 3, 5};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ele_struct* s = pointer_to_slave(lord, i);
    ASSERT_EQ(s, &ele(pass_ix[ux(i - 1)]));
    EXPECT_EQ(s->name, "Q1\\" + std::to_string(i));
    EXPECT_EQ(s->slave_status, multipass_slave);
    ASSERT_EQ(s->n_lord, 1);
    EXPECT_EQ(pointer_to_lord(*s, 1), &lord);
    int ix_pass = 0;
    int n_links = 0;
    multipass_chain(*s, ix_pass, n_links);
    EXPECT_EQ(ix_pass, i);
    EXPECT_EQ(n_links, 3);
  }
  EXPECT_EQ(ele(2).name, "D");
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(ParserMultipass, PassesAreNotLimitedInNumber) {
  std::vector<k13_test::ele_def> defs(150, {"M", marker, 0});
  make_line(lat, defs);
  std::vector<int> ix(150);
  for (int i = 0; i < 150; ++i) ix[ux(i)] = i + 1;
  add_this_multipass(lat, at(ix));
  const ele_struct& lord = ele(151);
  ASSERT_EQ(lord.n_slave, 150);
  EXPECT_EQ(pointer_to_slave(lord, 150), &ele(150));
  EXPECT_EQ(ele(150).name, "M\\150");
}

TEST_F(ParserMultipass, ReferencePassSetOnlyWithoutAnyReferenceEnergy) {
  struct Case {
    double n_ref_pass_in, p0c_in, e_tot_in, n_ref_pass_out;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0, 1}, {0, 0, 5e9, 0}, {0, 5e9, 0, 0}, {2, 0, 0, 2}}) {
    SCOPED_TRACE(c.n_ref_pass_in + c.p0c_in + c.e_tot_in);
    lat = lat_struct();
    make_line(lat, {{"C", drift, 1}, {"C", drift, 1}});
    ele(1).value[n_ref_pass] = c.n_ref_pass_in;
    ele(1).value[p0c] = c.p0c_in;
    ele(1).value[e_tot] = c.e_tot_in;
    add_this_multipass(lat, at({1, 2}));
    EXPECT_EQ(ele(3).value[n_ref_pass], c.n_ref_pass_out);
  }
}

TEST_F(ParserMultipass, TemplateGivesTheLord) {
  make_line(lat, {{"Q1", quadrupole, 0.5}, {"Q1", quadrupole, 0.5}});
  ele_struct model;
  model.name = "MODEL";
  model.key = quadrupole;
  model.value[l] = 0.5;
  add_this_multipass(lat, at({1, 2}), &model);
  EXPECT_EQ(ele(3).name, "MODEL");
  EXPECT_EQ(ele(1).name, "Q1\\1");
  EXPECT_EQ(ele(2).name, "Q1\\2");
}

// Pass 2 of Q is a super lord over S1 and S2 (and M over S1 too, when asked).
TEST_F(ParserMultipass, SuperSlavesOfAPassAreNamedAfterItsLord) {
  struct Case {
    int orientation;
    bool second_lord;
    std::string s1, s2;
  };
  const std::vector<Case> cases = {
      {1, false, "Q\\2#1", "Q\\2#2"},
      {-1, false, "Q\\2#2", "Q\\2#1"},
      // A slave with two lords joins their names; k counts only the others.
      {1, true, "Q\\M\\2", "Q\\2#1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s1 + " " + c.s2);
    lat = lat_struct();
    make_line(lat, {{"Q", quadrupole, 1}, {"D", drift, 1}, {"S1", quadrupole, 0.5}, {"S2", quadrupole, 0.5}});
    const int ix_q = add_lord(lat, "Q", quadrupole, super_lord, {3, 4}, super_slave);
    ele(ix_q).orientation = c.orientation;
    if (c.second_lord) add_lord(lat, "M", marker, super_lord, {3}, super_slave);
    add_this_multipass(lat, {{1, 0}, {ix_q, 0}});
    EXPECT_EQ(ele(1).name, "Q\\1");
    EXPECT_EQ(ele(ix_q).name, "Q\\2");
    EXPECT_EQ(ele(3).name, c.s1);
    EXPECT_EQ(ele(4).name, c.s2);
    EXPECT_EQ(ele(lat.n_ele_max).lord_status, multipass_lord);
    EXPECT_TRUE(captured().empty()) << captured();
  }
}

TEST_F(ParserMultipass, ComposedNamesAreCutToFortyCharacters) {
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC";  // 39
  make_line(lat, {{long_name, drift, 1}, {long_name, drift, 1}});
  add_this_multipass(lat, at({1, 2}));
  EXPECT_EQ(ele(1).name, long_name + "\\");
  EXPECT_EQ(ele(3).name, long_name);
}

TEST_F(ParserMultipass, SlaveWithALordAlreadyIsReportedAndStillTied) {
  make_line(lat, {{"S1", drift, 1}, {"S2", drift, 1}, {"S1", drift, 1}});
  add_lord(lat, "G", drift, super_lord, {1}, super_slave);
  add_this_multipass(lat, at({1, 3}));
  EXPECT_EQ(lines().front(), "ERROR IN kesp_parser: INTERNAL ERROR: CONFUSED MULTIPASS SETUP.");
  EXPECT_EQ(lines().at(1), "     PLEASE GET EXPERT HELP!");
  EXPECT_TRUE(bp_com.error_flag);
  EXPECT_EQ(ele(1).slave_status, multipass_slave);
  ASSERT_EQ(ele(1).n_lord, 2);
  EXPECT_EQ(pointer_to_lord(ele(1), 2), &ele(lat.n_ele_max));
}

TEST_F(ParserMultipass, DriftPiecesShareOneNumbering) {
  // Tracking part: plain pieces D#1 and D#2, then two passes of a third.
  make_line(lat, {{"D#1", drift, 1}, {"D#2", drift, 1}, {"D#1", drift, 1}, {"D#1", drift, 1}, {"#X", drift, 1},
                  {"Q", quadrupole, 1}});
  add_this_multipass(lat, at({3, 4}));
  ASSERT_EQ(ele(3).name, "D#1\\1");
  ASSERT_EQ(ele(7).name, "D#1");

  drift_multipass_name_correction(lat);
  EXPECT_EQ(ele(1).name, "D#1");
  EXPECT_EQ(ele(2).name, "D#2");
  EXPECT_EQ(ele(7).name, "D#3");
  EXPECT_EQ(ele(3).name, "D#3\\1");
  EXPECT_EQ(ele(4).name, "D#3\\2");
  EXPECT_EQ(ele(5).name, "#X");
}

}  // namespace
