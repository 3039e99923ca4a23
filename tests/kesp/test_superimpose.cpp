#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/superimpose_mod.hpp"
#include "lattice_fixtures_edit.hpp"
#include "lattice_invariants.hpp"

using namespace kesp;
using kesp_test::make_edit_line;
using kesp_test::tracking_names;

namespace {

const double sl = 1e-10;

ele_struct element(const std::string& name, int key, double length, double s) {
  ele_struct e;
  e.name = name;
  e.key = key;
  e.value[l] = length;
  e.s = s;
  e.s_start = s - length;
  return e;
}

using Names = std::vector<std::string>;

}  // namespace

class AddSuperimpose : public test_support::MessageCapture {
protected:
  lat_struct lat;
  bool err = false;
};

TEST_F(AddSuperimpose, NegativeLengthIsRefused) {
  make_edit_line(lat, {{"D", drift, 2}});
  add_superimpose(lat, element("Q", quadrupole, -1, 1), 0, err);
  EXPECT_TRUE(err);
  const std::string out = captured();
  EXPECT_NE(out.find("[ABORT"), std::string::npos);
  EXPECT_NE(out.find("Superposition of element with negative length not allowed!"), std::string::npos);
  EXPECT_NE(out.find("Element: Q"), std::string::npos);
  EXPECT_NE(out.find("Length:  -1.00E+00"), std::string::npos) << out;
  EXPECT_EQ(lat.n_ele_max, 1);
}

TEST_F(AddSuperimpose, RegionBeyondTheBranchIsRefused) {
  for (const int geometry : {open_k, closed}) {
    lat_struct l3;
    make_edit_line(l3, {{"D1", drift, 1}, {"D2", drift, 2}}, geometry);
    sim_utils::out_io_buffer_reset();
    // 8..9 on a branch 0..3: the exit wraps to 6, still beyond.
    add_superimpose(l3, element("Q", quadrupole, 1, 9), 0, err);
    EXPECT_TRUE(err);
    const std::string out = captured();
    const bool warned = out.find("Superimpose is being wrapped around an open lattice for: Q") != std::string::npos;
    EXPECT_EQ(warned, geometry == open_k);
    EXPECT_NE(out.find("SUPERIMPOSE POSITION BEYOUND END OF LATTICE FOR ELEMENT: Q"), std::string::npos);
    EXPECT_NE(out.find("ELEMENT WANTS TO BE PLACED AT: [       8.0,        9.0]"), std::string::npos) << out;
    EXPECT_NE(out.find("lATTICE EXTENT:                [       0.0,        3.0]"), std::string::npos) << out;
    EXPECT_EQ(l3.n_ele_max, 2);
  }
}

TEST_F(AddSuperimpose, EndCutsLeaveZeroLengthElementsOutsideTheRegion) {
  // D1 0..1, M at 1, Q 1..2, N at 2, D2 2..3.
  make_edit_line(lat, {{"D1", drift, 1}, {"M", marker, 0}, {"Q", quadrupole, 1}, {"N", marker, 0}, {"D2", drift, 1}});
  struct Case {
    int ix_which;
    double s;
    bool jumbo;
    int want;
  };
  // The upstream end takes the last element ending there, the downstream end
  // the first; a jumbo end inside a non-drift takes the element whole.
  const Case cases[] = {{1, 1, false, 2}, {2, 2, false, 3}, {1, 2, false, 4},
                        {2, 1, false, 1}, {1, 1.5, true, 2},  {2, 1.5, true, 3}};
  for (const Case& c : cases) {
    int ix_split = -5;
    bool done = true;
    const bool failed = split_this_lat(c.ix_which, lat.branch[0], c.s, ix_split, done, false, c.jumbo);
    EXPECT_FALSE(failed) << c.ix_which << " " << c.s;
    EXPECT_FALSE(done) << c.ix_which << " " << c.s;
    EXPECT_EQ(ix_split, c.want) << c.ix_which << " " << c.s;
  }
  EXPECT_EQ(lat.n_ele_max, 5);
  EXPECT_EQ(captured(), "");
}

TEST_F(AddSuperimpose, InsideADriftReplacesItsMiddlePiece) {
  make_edit_line(lat, {{"D", drift, 4}});
  ele_struct* out = nullptr;
  add_superimpose(lat, element("Q", quadrupole, 1, 2.5), 0, err, &out);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D#1", "Q", "D#2"}));
  EXPECT_EQ(lat.n_ele_max, 3);  // no lord
  EXPECT_EQ(out, &lat.ele[2]);
  EXPECT_EQ(lat.ele[1].s, 1.5);
  EXPECT_EQ(lat.ele[3].s_start, 2.5);
  EXPECT_EQ(lat.ele[1].value[drift_id], 1.5);
  EXPECT_EQ(lat.ele[3].value[drift_id], 1.5);
  EXPECT_EQ(lat.ele[2].lord_status, not_a_lord);
}

TEST_F(AddSuperimpose, OverExactlyOneDriftTakesItsPlace) {
  make_edit_line(lat, {{"D1", drift, 1}, {"D2", drift, 1}, {"D3", drift, 1}});
  add_superimpose(lat, element("Q", quadrupole, 1, 2), 0, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D1", "Q", "D3"}));
  EXPECT_EQ(lat.n_ele_max, 3);
}

TEST_F(AddSuperimpose, InsideAQuadrupoleMakesBothLords) {
  make_edit_line(lat, {{"D1", drift, 1}, {"Q", quadrupole, 3}, {"D2", drift, 1}});
  ele_struct* out = nullptr;
  add_superimpose(lat, element("S", solenoid, 1, 3), 0, err, &out);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D1", "Q#1", "Q\\S", "Q#2", "D2"}));
  EXPECT_EQ(lat.ele[2].key, quadrupole);
  EXPECT_EQ(lat.ele[3].key, sol_quad);
  EXPECT_EQ(lat.ele[4].key, quadrupole);
  ASSERT_EQ(lat.n_ele_max, 7);
  const ele_struct& q = lat.ele[6];
  const ele_struct& s = lat.ele[7];
  EXPECT_EQ(out, &s);
  EXPECT_EQ(q.name, "Q");
  EXPECT_EQ(q.lord_status, super_lord);
  EXPECT_EQ(q.value[l], 3);
  EXPECT_EQ(s.lord_status, super_lord);
  ASSERT_EQ(q.n_slave, 3);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(pointer_to_slave(q, k), &lat.ele[static_cast<std::size_t>(k + 1)]);
  ASSERT_EQ(s.n_slave, 1);
  EXPECT_EQ(pointer_to_slave(s, 1), &lat.ele[3]);
  EXPECT_EQ(lat.ele[3].n_lord, 2);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(AddSuperimpose, ZeroLengthElementGoesAfterTheFirstElementEndingThere) {
  struct Case {
    std::vector<kesp_test::ele_spec> line;
    double s;
    Names want;
  };
  const Case cases[] = {
      {{{"D1", drift, 1}, {"D2", drift, 1}}, 1, {"D1", "N", "D2"}},
      {{{"D1", drift, 1}, {"M", marker, 0}, {"D2", drift, 1}}, 1, {"D1", "N", "M", "D2"}},
      {{{"D", drift, 2}}, 0.5, {"D#1", "N", "D#2"}},
  };
  for (const Case& c : cases) {
    lat_struct lz;
    make_edit_line(lz, c.line);
    add_superimpose(lz, element("N", marker, 0, c.s), 0, err);
    ASSERT_FALSE(err);
    EXPECT_EQ(tracking_names(lz), c.want);
  }
}

TEST_F(AddSuperimpose, MarkerBetweenTwoCoveredDriftsStaysOutsideTheSlaves) {
  make_edit_line(lat, {{"D1", drift, 1}, {"M", marker, 0}, {"D2", drift, 1}});
  add_superimpose(lat, element("K", quadrupole, 1, 1.5), 0, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D1#1", "K#1", "M", "K#2", "D2#1"}));
  EXPECT_EQ(lat.ele[2].key, quadrupole);
  EXPECT_EQ(lat.ele[4].key, quadrupole);
  EXPECT_EQ(lat.ele[3].slave_status, free_k);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(AddSuperimpose, PatchReplacesDriftsButFailsOverAQuadrupole) {
  make_edit_line(lat, {{"D1", drift, 1}, {"D2", drift, 1}});
  add_superimpose(lat, element("P", patch, 1, 1.5), 0, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D1#1", "P", "D2#1"}));

  for (const int key : {patch, sbend}) {
    lat_struct lq;
    make_edit_line(lq, {{"D1", drift, 1}, {"Q2", quadrupole, 1}, {"D3", drift, 1}});
    sim_utils::out_io_buffer_reset();
    add_superimpose(lq, element("B", key, 0.5, 1.5), 0, err);
    EXPECT_TRUE(err);
    const std::string want = "I DO NOT KNOW HOW TO SUPERIMPOSE ELEMENT: \"B\" OF TYPE: " +
                             std::string(key_name[static_cast<std::size_t>(key)]);
    EXPECT_NE(captured().find(want), std::string::npos) << captured();
    EXPECT_NE(captured().find("UPON: \"Q2\" OF TYPE: Quadrupole"), std::string::npos) << captured();
  }
}

TEST_F(AddSuperimpose, RegionThroughTheStartOfTheBranchWraps) {
  for (const int geometry : {closed, open_k}) {
    lat_struct lw;
    make_edit_line(lw, {{"D1", drift, 1}, {"Q", quadrupole, 1}, {"D2", drift, 1}}, geometry);
    sim_utils::out_io_buffer_reset();
    ele_struct* out = nullptr;
    add_superimpose(lw, element("S", quadrupole, 1, 0.5), 0, err, &out);
    ASSERT_FALSE(err);
    const bool warned = captured().find("Superimpose is being wrapped around an open lattice for: S") !=
                        std::string::npos;
    EXPECT_EQ(warned, geometry == open_k);
    EXPECT_EQ(tracking_names(lw), (Names{"S#2", "D1#1", "Q", "D2#1", "S#1"}));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->n_slave, 2);
    // The end of the branch comes first.
    EXPECT_EQ(pointer_to_slave(*out, 1), &lw.ele[5]);
    EXPECT_EQ(pointer_to_slave(*out, 2), &lw.ele[1]);
    EXPECT_EQ(kesp_test::lord_slave_block_fault(lw), "");
  }
}

TEST_F(AddSuperimpose, VeryShortElementSitsJustUpstreamOfItsStart) {
  make_edit_line(lat, {{"D", drift, 2}});
  add_superimpose(lat, element("T", quadrupole, 2 * sl, 1), 0, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D#1", "T", "D#2"}));
  EXPECT_NEAR(lat.ele[2].value[l], 2 * sl, 1e-18);
  EXPECT_NEAR(lat.ele[1].s, 1 - 4 * sl, 1e-15);
  EXPECT_NEAR(lat.ele[3].s_start, 1 - 2 * sl, 1e-15);
}

TEST_F(AddSuperimpose, LongRegionGivesTheLordEverySlave) {
  // More slaves than a fixed list of 100 new controls would hold.
  std::vector<kesp_test::ele_spec> quads;
  for (int i = 1; i <= 120; ++i) {
    std::string name = "Q";
    name += std::to_string(i);
    quads.push_back({name, quadrupole, 0.01});
  }
  make_edit_line(lat, quads);
  const double end = lat.ele[120].s;
  ele_struct* out = nullptr;
  add_superimpose(lat, element("S", solenoid, end, end), 0, err, &out);
  ASSERT_FALSE(err);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->name, "S");
  EXPECT_EQ(out->n_slave, 120);
  // Each quadrupole became a lord of its own beside S.
  EXPECT_EQ(lat.n_ele_max, 120 + 1 + 120);
  for (int i = 1; i <= 120; ++i) EXPECT_EQ(lat.ele[static_cast<std::size_t>(i)].key, sol_quad) << i;
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(AddSuperimpose, MultipassSlaveGetsASuperLordOfItsOwnFirst) {
  make_edit_line(lat, {{"D1", drift, 1}, {"X", quadrupole, 1}, {"D3", drift, 1}});
  const int mp = kesp_test::add_lord(lat, "MP", quadrupole, multipass_lord);
  kesp_test::attach(lat, mp, 2, multipass_slave);
  ele_struct* out = nullptr;
  add_superimpose(lat, element("S", solenoid, 1, 2), 0, err, &out);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D1", "X\\S", "D3"}));
  const ele_struct& x = lat.ele[2];
  EXPECT_EQ(x.key, sol_quad);
  EXPECT_EQ(x.slave_status, super_slave);
  ASSERT_EQ(x.n_lord, 2);
  const ele_struct* own = pointer_to_lord(x, 1);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->name, "X");
  EXPECT_EQ(own->lord_status, super_lord);
  EXPECT_EQ(own->slave_status, multipass_slave);
  EXPECT_EQ(pointer_to_lord(*own, 1), &lat.ele[static_cast<std::size_t>(mp)]);
  EXPECT_EQ(pointer_to_lord(x, 2), out);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(AddSuperimpose, JumboSlaveMergesTheSlavesOfTheRegion) {
  make_edit_line(lat, {{"D1", drift, 1}, {"Q", quadrupole, 1}, {"D2", drift, 1}});
  ele_struct* out = nullptr;
  add_superimpose(lat, element("S", solenoid, 2, 2.5), 0, err, &out, false, true);
  ASSERT_FALSE(err);
  ASSERT_EQ(lat.n_ele_track, 3);
  // D1 piece, one field slave over 0.5..2.5, D2 piece.
  const ele_struct& jumbo = lat.ele[2];
  EXPECT_EQ(jumbo.key, em_field);
  EXPECT_EQ(jumbo.s, 2.5);
  EXPECT_EQ(jumbo.value[l], 2);
  ASSERT_EQ(jumbo.n_lord, 2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->value[lord_pad1], 0);
  EXPECT_EQ(out->value[lord_pad2], 0);
  // Q (1..2) keeps its place as a lord; its slave reaches 0.5 m beyond each end.
  const ele_struct* q = pointer_to_lord(jumbo, 1) == out ? pointer_to_lord(jumbo, 2) : pointer_to_lord(jumbo, 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->name, "Q");
  EXPECT_EQ(q->value[lord_pad1], 0.5);
  EXPECT_EQ(q->value[lord_pad2], 0.5);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}

TEST_F(AddSuperimpose, MarkersAtTheRegionEndsStayOutside) {
  make_edit_line(lat, {{"D1", drift, 1}, {"M", marker, 0}, {"Q", quadrupole, 1}, {"N", marker, 0}, {"D2", drift, 1}});
  add_superimpose(lat, element("S", solenoid, 1, 2), 0, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(tracking_names(lat), (Names{"D1", "M", "Q\\S", "N", "D2"}));
  for (int i : {2, 4}) {
    EXPECT_EQ(lat.ele[static_cast<std::size_t>(i)].slave_status, free_k) << i;
    EXPECT_EQ(lat.ele[static_cast<std::size_t>(i)].n_lord, 0) << i;
  }
  EXPECT_EQ(lat.ele[3].key, sol_quad);
  EXPECT_EQ(kesp_test::lord_slave_block_fault(lat), "");
}
