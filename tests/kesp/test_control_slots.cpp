#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "lattice_fixtures_nav.hpp"
#include "lattice_invariants.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using kesp_nav_test::at;
using kesp_nav_test::make_line;
using kesp_test::lord_slave_block_fault;

namespace {

// Main line of 12 elements and, by hand, the lords
//   A (13): controls 1..4    -> slaves 1, 2, 3, 4
//   B (14): controls 5, 6    -> slaves 6, 7; field overlap 7 -> slave 8
//   C (15): controls 8, 9    -> slaves 9, 10
//   D (16): control 10       -> slave 11
//   E (17): control 11       -> slave 12; field overlap 12 -> slave 11
// Slave 11 has ic entries 10 (D) and 11 (E, field overlap); slave 12 has 12.
class Slots : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    build();
  }

  void build() {
    make_line(lat, 12);
    for (const char* name : {"A", "B", "C", "D", "E"}) {
      int ix = 0;
      new_control(lat, ix);
      lat.ele[ix].name = name;
      lat.ele[ix].key = overlay;
      lat.ele[ix].lord_status = overlay_lord;
    }
    for (ele_struct& e : lat.ele) e.branch = &lat.branch[0];
    struct Block {
      int ix, first, n, n_overlap;
    };
    for (const Block& b : std::vector<Block>{{13, 1, 4, 0}, {14, 5, 2, 1}, {15, 8, 2, 0}, {16, 10, 1, 0}, {17, 11, 1, 1}}) {
      E(b.ix).ix_first_slave = b.first;
      E(b.ix).n_slave = b.n;
      E(b.ix).n_slave_overlap = b.n_overlap;
      for (int c = b.first; c < b.first + b.n + b.n_overlap; ++c) lat.control(c).lord = at(b.ix);
    }
    const std::vector<int> slave_of_control = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 11};
    for (int c = 1; c <= 12; ++c) {
      lat.control(c).slave = at(slave_of_control[static_cast<std::size_t>(c)]);
      lat.control(c).attribute = "K1";
    }
    struct Lords {
      int ix, first, n, n_overlap;
      std::vector<int> controls;
    };
    int k = 0;
    for (const Lords& s : std::vector<Lords>{{1, 1, 1, 0, {1}},   {2, 2, 1, 0, {2}},   {3, 3, 1, 0, {3}},
                                              {4, 4, 1, 0, {4}},   {6, 5, 1, 0, {5}},   {7, 6, 1, 0, {6}},
                                              {8, 7, 0, 1, {7}},   {9, 8, 1, 0, {8}},   {10, 9, 1, 0, {9}},
                                              {11, 10, 1, 1, {10, 12}}, {12, 12, 1, 0, {11}}}) {
      E(s.ix).ic_first_lord = s.first;
      E(s.ix).n_lord = s.n;
      E(s.ix).n_lord_overlap = s.n_overlap;
      for (int c : s.controls) lat.ic(++k) = c;
    }
    lat.n_control_max = 12;
    lat.n_ic_max = 12;
    ASSERT_EQ(lord_slave_block_fault(lat), "");
    before = links();
  }

  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }

  // "lord>slave" of every link, from both sides, in block order.
  std::vector<std::string> links() {
    std::vector<std::string> v;
    for (int i = 0; i <= lat.n_ele_max; ++i) {
      for (int j = 1; j <= E(i).n_slave + E(i).n_slave_overlap; ++j) {
        const ele_struct* s = pointer_to_slave(E(i), j);
        v.push_back(E(i).name + ">" + (s ? s->name : "?"));
      }
      for (int j = 1; j <= E(i).n_lord + E(i).n_lord_overlap; ++j) {
        const ele_struct* l = pointer_to_lord(E(i), j);
        v.push_back((l ? l->name : "?") + "<" + E(i).name);
      }
    }
    return v;
  }

  // Fills control slot c of its lord with `slave` and gives the slave the
  // link as its next ordinary lord.
  void fill(int c, int slave) {
    lat.control(c).slave = at(slave);
    add_lattice_control_structs(E(slave), 0, 1);
    lat.ic(E(slave).ic_first_lord + E(slave).n_lord - 1) = c;
  }

  lat_struct lat;
  std::vector<std::string> before;
};

}  // namespace

TEST_F(Slots, OrdinarySlavesAtTheEndOfTheirPart) {
  add_lattice_control_structs(E(14), 2);
  EXPECT_EQ(E(14).ix_first_slave, 5);
  EXPECT_EQ(E(14).n_slave, 4);
  for (int c : {7, 8}) {
    EXPECT_EQ(lat.control(c).lord, at(14)) << c;
    EXPECT_EQ(lat.control(c).slave, at(-1, 0)) << c;
    EXPECT_EQ(lat.control(c).attribute, "") << c;
    EXPECT_EQ(lat.control(c).ix_attrib, 0) << c;
  }
  EXPECT_EQ(lat.control(9).slave, at(8));  // the field-overlap entry moved behind them
  EXPECT_EQ(E(13).ix_first_slave, 1);
  EXPECT_EQ(E(15).ix_first_slave, 10);
  EXPECT_EQ(E(17).ix_first_slave, 13);
  EXPECT_EQ(lat.ic(7), 9);
  EXPECT_EQ(lat.ic(6), 6);
  EXPECT_EQ(lat.n_control_max, 14);

  fill(7, 5);
  fill(8, 2);
  EXPECT_EQ(lord_slave_block_fault(lat), "");
  const std::vector<std::string> after = links();
  for (const char* s : {"B>E5", "B>E2", "B<E5", "B<E2"}) {
    EXPECT_NE(std::find(after.begin(), after.end(), s), after.end()) << s;
  }
  // Every old link is still there, and the block order of B is new, new, overlap last.
  for (const std::string& s : before) EXPECT_NE(std::find(after.begin(), after.end(), s), after.end()) << s;
  EXPECT_EQ(pointer_to_slave(E(14), 3)->name, "E5");
  EXPECT_EQ(pointer_to_slave(E(14), 1, nullptr, true)->name, "E8");
}

TEST_F(Slots, OrdinarySlavesAtTheFrontOfTheBlock) {
  add_lattice_control_structs(E(14), 2, 0, 0, 0, false);
  EXPECT_EQ(E(14).ix_first_slave, 5);
  EXPECT_EQ(lat.control(5).slave, at(-1, 0));
  EXPECT_EQ(lat.control(6).slave, at(-1, 0));
  EXPECT_EQ(lat.control(7).slave, at(6));
  EXPECT_EQ(lat.control(8).slave, at(7));
  EXPECT_EQ(lat.control(9).slave, at(8));
  EXPECT_EQ(E(15).ix_first_slave, 10);
  fill(5, 5);
  fill(6, 2);
  EXPECT_EQ(lord_slave_block_fault(lat), "");
  std::vector<std::string> order;
  for (int j = 1; j <= 5; ++j) order.push_back(pointer_to_slave(E(14), j)->name);
  EXPECT_EQ(order, (std::vector<std::string>{"E5", "E2", "E6", "E7", "E8"}));
}

TEST_F(Slots, FieldOverlapSlaveGoesBehindOrInFrontOfTheOldOne) {
  for (bool at_end : {true, false}) {
    build();
    add_lattice_control_structs(E(14), 0, 0, 1, 0, at_end);
    const int fresh = at_end ? 8 : 7;
    const int old = at_end ? 7 : 8;
    EXPECT_EQ(lat.control(fresh).slave, at(-1, 0)) << at_end;
    EXPECT_EQ(lat.control(old).slave, at(8)) << at_end;
    EXPECT_EQ(E(14).n_slave_overlap, 2);
    fill(fresh, 5);
    E(5).n_lord = 0;  // it is a field-overlap link of E5
    E(5).n_lord_overlap = 1;
    EXPECT_EQ(lord_slave_block_fault(lat), "") << at_end;
  }
}

TEST_F(Slots, OneMoreLordOfASlaveWithAFieldOverlapLord) {
  add_lattice_control_structs(E(11), 0, 1);
  EXPECT_EQ(E(11).ic_first_lord, 10);
  EXPECT_EQ(E(11).n_lord, 2);
  EXPECT_EQ(lat.ic(11), 0);
  EXPECT_EQ(lat.ic(12), 12);  // the field-overlap entry moved up
  EXPECT_EQ(E(12).ic_first_lord, 13);
  EXPECT_EQ(E(10).ic_first_lord, 9);
  EXPECT_EQ(lat.n_ic_max, 13);

  // Give it a new lord F and check the whole structure.
  int f = 0;
  new_control(lat, f);
  E(f).name = "F";
  E(f).branch = &lat.branch[0];
  add_lattice_control_structs(E(f), 1);
  lat.control(E(f).ix_first_slave).slave = at(11);
  lat.ic(11) = E(f).ix_first_slave;
  EXPECT_EQ(lord_slave_block_fault(lat), "");
  EXPECT_EQ(pointer_to_lord(E(11), 2), &E(f));
  EXPECT_EQ(pointer_to_lord(E(11), 1, nullptr, nullptr, true)->name, "E");
}

TEST(ControlSlots, LordWithoutBlockAppendsWithoutMoving) {
  lat_struct lat;
  make_line(lat, 3);
  lat.n_control_max = 40;
  lat.control(40).value = 2.5;
  add_lattice_control_structs(lat.ele[2], 3);
  EXPECT_EQ(lat.ele[2].ix_first_slave, 41);
  EXPECT_EQ(lat.ele[2].n_slave, 3);
  EXPECT_EQ(lat.n_control_max, 43);
  for (int c = 41; c <= 43; ++c) EXPECT_EQ(lat.control(c).lord, at(2)) << c;
  EXPECT_EQ(lat.control(40).value, 2.5);
  EXPECT_EQ(lat.control(40).lord, at(-1));
}

TEST(ControlSlots, ListsGrowByAFifthPlusTen) {
  lat_struct lat;
  make_line(lat, 3);
  ASSERT_EQ(lat.control.size(), 100);
  lat.n_control_max = 100;
  add_lattice_control_structs(lat.ele[1], 1);
  EXPECT_EQ(lat.control.size(), 131);  // nint(1.2 * 101) + 10
  EXPECT_EQ(lat.ele[1].ix_first_slave, 101);

  const int m = lat.ic.size();
  lat.n_ic_max = m;
  add_lattice_control_structs(lat.ele[2], 0, 1);
  EXPECT_EQ(lat.ele[2].ic_first_lord, m + 1);
  EXPECT_GE(lat.ic.size(), static_cast<int>(std::lround(1.2 * (m + 1))) + 10);
}

namespace {
class ControlSlotErrors : public test_support::MessageCapture {};
}  // namespace

TEST_F(ControlSlotErrors, NegativeCountIsReportedAndTheOthersStillApply) {
  lat_struct lat;
  make_line(lat, 3);
  lat.ele[1].name = "QF";
  add_lattice_control_structs(lat.ele[1], 2, -1);
  EXPECT_EQ(lat.ele[1].n_slave, 2);
  EXPECT_EQ(lat.ele[1].n_lord, 0);
  add_lattice_control_structs(lat.ele[2], -3, 1);
  EXPECT_EQ(lat.ele[2].n_slave, 0);
  EXPECT_EQ(lat.ele[2].n_lord, 1);
  const std::string out = captured();
  EXPECT_NE(out.find("Number of lords to add is negative! QF"), std::string::npos) << out;
  EXPECT_NE(out.find("Number of slaves to add is negative! E2"), std::string::npos) << out;
  EXPECT_NE(out.find("[FATAL | "), std::string::npos);

  // An element of no lattice: reported, nothing opened.
  ele_struct loose;
  add_lattice_control_structs(loose, 2);
  EXPECT_EQ(loose.n_slave, 0);
  EXPECT_EQ(loose.ix_first_slave, 0);
  EXPECT_NE(captured().find("ELEMENT IS NOT PART OF A LATTICE: "), std::string::npos);
}

TEST(ControlSlotsDeath, NegativeCountStops) {
  lat_struct lat;
  make_line(lat, 3);
  EXPECT_DEATH(add_lattice_control_structs(lat.ele[1], -1), "");
}

namespace {
class CheckControllerControls : public test_support::MessageCapture {};
}  // namespace

TEST_F(CheckControllerControls, SameSlaveAndSameAttributeIsADuplicate) {
  struct C {
    lat_ele_loc_struct slave;
    std::string attribute;
    int ix_attrib;
  };
  struct Case {
    std::vector<C> controls;
    bool err;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{at(1), "K1", 4}}, false},
      {{{at(1), "K1", 4}, {at(2), "K1", 4}}, false},            // different slaves
      {{{at(1), "K1", 4}, {at(1, 1), "K1", 4}}, false},         // same index, other branch
      {{{at(1), "K1", 4}, {at(1), "K2", 5}}, false},
      {{{at(1), "K1", 4}, {at(2), "K2", 5}, {at(1), "K1", 9}}, true},  // same name
      {{{at(1), "K1", 4}, {at(1), "TILT", 4}}, true},           // same slot
  };
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    sim_utils::bounded_array<control_struct> list;
    list.allocated = true;
    list.v.resize(c.controls.size());
    for (std::size_t i = 0; i < c.controls.size(); ++i) {
      list.v[i].slave = c.controls[i].slave;
      list.v[i].attribute = c.controls[i].attribute;
      list.v[i].ix_attrib = c.controls[i].ix_attrib;
    }
    bool err = !c.err;
    check_controller_controls(list, "OV1", err);
    EXPECT_EQ(err, c.err) << c.controls.size();
    const std::string out = captured();
    EXPECT_EQ(out.find("DUPLICATE SLAVE CONTROL FOR LORD: OV1") != std::string::npos, c.err) << out;
  }
}
