#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_lords.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "tests/kesp/lattice_fixtures_edit.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using kesp_test::add_lord;
using kesp_test::add_super_lord;
using kesp_test::attach;
using kesp_test::ele_spec;
using kesp_test::make_edit_line;

namespace {

// Slave lists are read from bp_com.parse_line (no file open); the lords are
// then made in a separately built expanded lattice.
class ParserLords : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = bp_com;
    init_kesp_parser_common();
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
  }
  void TearDown() override {
    bp_com = saved_;
    MessageCapture::TearDown();
  }

  // Definitions 1..n of the given names and keys; lords get their status.
  void define(const std::vector<ele_spec>& defs) {
    make_edit_line(in_lat, defs);
    plat.ele.clear();
    plat.ele.resize(defs.size() + 1);
    for (int i = 1; i <= in_lat.n_ele_max; ++i) {
      ele_struct& e = D(i);
      e.ix_parse = i;
      plat.ele[static_cast<std::size_t>(i)].lat_file = "ring.lat";
      plat.ele[static_cast<std::size_t>(i)].ix_line_in_file = 10 + i;
      if (e.key == overlay || e.key == group) e.value[gang] = 1;
      e.lord_status = e.key == overlay ? overlay_lord : e.key == group ? group_lord : e.key == girder ? girder_lord
                                                                                                       : not_a_lord;
    }
  }

  // Reads `text` as the slave list (or VAR list) of definition i.
  bool read(int i, const std::string& text, bool var_list = false) {
    bp_com.parse_line = text;
    bool err = false;
    get_overlay_group_names(D(i), in_lat, P(i), delim, delim_found, var_list, err);
    return !err;
  }

  void add_lords() { parser_add_lord(in_lat, in_lat.n_ele_max, plat, lat); }

  ele_struct& D(int i) { return in_lat.ele[static_cast<std::size_t>(i)]; }
  parser_ele_struct& P(int i) { return plat.ele[static_cast<std::size_t>(i)]; }
  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
  bool has(const std::string& text) const { return captured().find(text) != std::string::npos; }
  int lords_made() const { return lat.n_ele_max - lat.n_ele_track; }

  lat_struct in_lat;
  parser_lat_struct plat;
  lat_struct lat;
  char delim = ' ';
  bool delim_found = false;

 private:
  bp_common_struct saved_;
};

std::string text_of(const parser_controller_struct& c) {
  expression_stack_t st;
  st.allocated = true;
  st.v.assign(c.stack.begin(), c.stack.begin() + c.n_stk);
  return expression_stack_to_string(st);
}

// ------------------------------------------------------------------ reading

TEST_F(ParserLords, ReadsEntriesAttributesAndExpressions) {
  define({{"O1", overlay, 0}});
  ASSERT_TRUE(read(1, "{Q1[K1]: 2*A, Q2[K1]: -A, B1}, VAR = {A}"));
  EXPECT_TRUE(delim_found);
  EXPECT_EQ(delim, ',');
  EXPECT_EQ(bp_com.parse_line.find("{A}") != std::string::npos, true);
  ASSERT_EQ(P(1).control.size(), 3u);
  EXPECT_EQ(P(1).control[0].name, "Q1");
  EXPECT_EQ(P(1).control[0].attrib_name, "K1");
  EXPECT_EQ(text_of(P(1).control[0]), "2*A");
  EXPECT_EQ(text_of(P(1).control[1]), "-A");
  EXPECT_EQ(P(1).control[2].name, "B1");
  EXPECT_EQ(P(1).control[2].attrib_name, "");
  EXPECT_EQ(text_of(P(1).control[2]), "1");
  ASSERT_TRUE(D(1).control);
  EXPECT_EQ(D(1).control->interpolation, expression);
  EXPECT_FALSE(bp_com.error_flag) << captured();

  ASSERT_TRUE(read(1, "{a, B}", true));
  ASSERT_EQ(D(1).control->var.size(), 2);
  EXPECT_EQ(D(1).control->var(1).name, "A");
  EXPECT_EQ(D(1).control->var(2).name, "B");
  EXPECT_EQ(P(1).control.size(), 3u);  // the slave list stays
}

TEST_F(ParserLords, SlashIsTheSameAsColon) {
  define({{"O1", overlay, 0}, {"O2", overlay, 0}});
  ASSERT_TRUE(read(1, "{Q1/2.5}"));
  ASSERT_TRUE(read(2, "{Q1: 2.5}"));
  ASSERT_EQ(P(1).control.size(), 1u);
  EXPECT_EQ(text_of(P(1).control[0]), text_of(P(2).control[0]));
  EXPECT_EQ(text_of(P(1).control[0]), "2.5");
}

TEST_F(ParserLords, KnotListsAndTheirInheritance) {
  define({{"O1", overlay, 0}});
  ASSERT_TRUE(read(1, "{A: {1, 2}, B, C: {3, 2*2}}"));
  EXPECT_EQ(D(1).control->interpolation, spline);
  ASSERT_EQ(P(1).control.size(), 3u);
  EXPECT_EQ(P(1).control[0].y_knot, (std::vector<double>{1, 2}));
  EXPECT_EQ(P(1).control[1].y_knot, (std::vector<double>{1, 2}));
  EXPECT_EQ(P(1).control[2].y_knot, (std::vector<double>{3, 4}));
}

TEST_F(ParserLords, GirderListsAndRanges) {
  define({{"GD", girder, 0}});
  ASSERT_TRUE(read(1, "{Q1:Q5}"));
  EXPECT_TRUE(P(1).is_range);
  ASSERT_EQ(P(1).control.size(), 2u);
  EXPECT_EQ(P(1).control[0].name, "Q1");
  EXPECT_EQ(P(1).control[1].name, "Q5");
  EXPECT_FALSE(D(1).control);
  EXPECT_FALSE(delim_found);
}

TEST_F(ParserLords, EmptyListAndOddNames) {
  define({{"O1", overlay, 0}});
  ASSERT_TRUE(read(1, "{}"));
  EXPECT_TRUE(P(1).control.empty());
  ASSERT_TRUE(read(1, "{[K1]}"));
  ASSERT_EQ(P(1).control.size(), 1u);
  EXPECT_EQ(P(1).control[0].name, "[K1]");
  EXPECT_EQ(P(1).control[0].attrib_name, "");
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserLords, ReadErrors) {
  struct Case {
    int key;
    const char* text;
    bool read_ok;  // the read goes on and stores what it could
    const char* message;
  };
  const std::vector<Case> cases = {
      {overlay, "Q1[K1]: 2}", true, "BAD SYNTAX FOR OVERLAY_LORD"},
      {group, "x{Q1}", true, "EXPECTING A \"{\" AFTER \"=\")"},
      {group, "{Q1, }", true, "SLAVE ELEMENT NAME MISSING WHEN PARSING LORD: L1"},
      {overlay, "{Q1[]}", true, "BAD ATTRIBUTE SYNTAX: Q1[]"},
      {overlay, "{Q1[K1}", true, "BAD ATTRIBUTE SYNTAX: Q1[K1"},
      {overlay, "{Q1: 2*}", true, "EXPRESSION: 2*"},
      {overlay, "{Q1 {Q2}", true, "BAD Overlay_Lord        SP" "EC: Q1"},
      {girder, "{Q1/2}", false, "BAD VAR = {...} CONSTRUCT."},
      {overlay, "{A: 2, B: {1, 2}}", false, "MIXING FUNCTIONS WITH SPLINES NOT ALLOWED."},
      {overlay, "{A: {1, 2}, B: 3}", false, "MIXING FUNCTIONS WITH SPLINES NOT ALLOWED."},
      {overlay, "{A, B: {1, 2}}", false, "MIXING FUNCTIONS WITH SPLINES NOT ALLOWED."},
      {overlay, "{A: {1, 2}, B[K1]: {1, 2, 3}}", false, "NUMBER OF KNOT POINTS FOR SLAVE: B"},
      {overlay, "{A: {1, 2} B}", false, "BAD DELIMITOR"},
      {overlay, "{A: {1, x y}}", false, "ERROR PARSING Y KNOT POINTS FOR: L1"},
      {overlay, "{A: 1, B: (2}", false, "BAD EXPRESSION: B"},
  };
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    bp_com.error_flag = false;
    define({{"L1", c.key, 0}});
    EXPECT_EQ(read(1, c.text), c.read_ok) << c.text;
    EXPECT_TRUE(has(c.message)) << c.text << "\n" << captured();
    EXPECT_TRUE(bp_com.error_flag) << c.text;
  }

  // A VAR list takes no controller part.
  define({{"L1", overlay, 0}});
  EXPECT_FALSE(read(1, "{A: 2}", true));
  EXPECT_TRUE(has("BAD VAR = {...} CONSTRUCT."));
}

// ---------------------------------------------------------- overlay, group

TEST_F(ParserLords, OverlayFromTextDrivesEverySlaveInstance) {
  define({{"Q1", quadrupole, 1}, {"O1", overlay, 0}});
  ASSERT_TRUE(read(2, "{Q1[K1]: 2*A}"));
  ASSERT_TRUE(read(2, "{A}", true));
  D(2).control->var(1).value = 0.1;
  make_edit_line(lat, {{"Q1", quadrupole, 1}, {"D", drift, 1}, {"Q1", quadrupole, 1}});

  add_lords();
  ASSERT_EQ(lords_made(), 1) << captured();
  const ele_struct& o1 = E(4);
  EXPECT_EQ(o1.name, "O1");
  EXPECT_EQ(o1.key, overlay);
  EXPECT_EQ(o1.n_slave, 2);
  EXPECT_EQ(o1.value[gang], 1);
  EXPECT_DOUBLE_EQ(E(1).value[k1], 0.2);
  EXPECT_DOUBLE_EQ(E(3).value[k1], 0.2);
  EXPECT_EQ(E(2).value[k1], 0);
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserLords, UngangedLordsPairTheMatchesInOrder) {
  define({{"O1", overlay, 0}});
  ASSERT_TRUE(read(1, "{Q*[K1]: A, S*[K1]: -A}"));
  ASSERT_TRUE(read(1, "{A}", true));
  D(1).value[gang] = 0;
  D(1).control->var(1).value = 0.5;
  make_edit_line(lat, {{"QA", quadrupole, 1}, {"SA", sbend, 1}, {"QB", quadrupole, 1}, {"SB", sbend, 1}});

  add_lords();
  ASSERT_EQ(lords_made(), 2) << captured();
  for (int k = 0; k < 2; ++k) {
    const ele_struct& lord = E(5 + k);
    EXPECT_EQ(lord.value[gang], 0);
    ASSERT_EQ(lord.n_slave, 2);
    EXPECT_EQ(pointer_to_slave(lord, 1), &E(1 + 2 * k));
    EXPECT_EQ(pointer_to_slave(lord, 2), &E(2 + 2 * k));
  }
  EXPECT_DOUBLE_EQ(E(3).value[k1], 0.5);
  EXPECT_DOUBLE_EQ(E(4).value[k1], -0.5);
}

TEST_F(ParserLords, UngangedCountsMustAgree) {
  define({{"O1", overlay, 0}});
  // Not B*: that would match BEGINNING too.
  ASSERT_TRUE(read(1, "{Q*[K1], S*[K1]}"));
  ASSERT_TRUE(read(1, "{A}", true));
  D(1).value[gang] = 0;
  make_edit_line(lat, {{"Q1", quadrupole, 1}, {"S1", sbend, 1}, {"Q2", quadrupole, 1}, {"S2", sbend, 1},
                       {"Q3", quadrupole, 1}, {"S3", sbend, 1}, {"Q4", quadrupole, 1}});
  add_lords();
  EXPECT_EQ(lords_made(), 0);
  EXPECT_TRUE(has("IN OVERLAY OR GROUP ELEMENT: O1")) << captured();
  EXPECT_TRUE(has("WITH GANG = FALSE NEED ALL SLAVES WITH A GIVEN NAME TO HAVE THE SAME NUMBER OF"));
  EXPECT_TRUE(has("ELEMENTS IN THE LATTICE. BUT Q* HAS 4 ELEMENTS"));
  EXPECT_TRUE(has("WHILE S* HAS 3 ELEMENTS"));
  EXPECT_TRUE(has("AT LINE: 11"));
}

TEST_F(ParserLords, MissingSlaves) {
  struct Case {
    const char* list;
    bool reported;
  };
  // QX is defined but not in the lattice; NOPE is not defined at all.
  const std::vector<Case> cases = {
      {"{QX[K1]}", false},
      {"{QX[K1], Q1[K1]}", true},
      {"{Q1[K1], QX[K1]}", true},
      {"{NOPE[K1]}", true},
  };
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    lat = lat_struct{};
    define({{"Q1", quadrupole, 1}, {"QX", quadrupole, 1}, {"O1", overlay, 0}});
    ASSERT_TRUE(read(3, c.list));
    ASSERT_TRUE(read(3, "{A}", true));
    make_edit_line(lat, {{"Q1", quadrupole, 1}});
    add_lords();
    EXPECT_EQ(lords_made(), 0) << c.list;
    EXPECT_EQ(has("CANNOT FIND SLAVE FOR: O1"), c.reported) << c.list << "\n" << captured();
    if (c.reported) {
      EXPECT_TRUE(has(std::string("CANNOT FIND: ") + (c.list[1] == 'N' ? "NOPE" : "QX"))) << captured();
      EXPECT_TRUE(has("ELEMENT DEFINED IN FILE: ring.lat"));
    }
  }
}

TEST_F(ParserLords, AttributeOfTheSlaveOrOfTheGroup) {
  define({{"G1", group, 0}, {"O1", overlay, 0}});
  ASSERT_TRUE(read(1, "{Q1[START_EDGE]: -1}"));
  ASSERT_TRUE(read(1, "{X}", true));
  ASSERT_TRUE(read(2, "{Q1[START_EDGE]}"));
  ASSERT_TRUE(read(2, "{X}", true));
  make_edit_line(lat, {{"D1", drift, 1}, {"Q1", quadrupole, 1}});

  add_lords();
  ASSERT_GE(lords_made(), 1);
  EXPECT_EQ(E(3).key, group);
  control_struct* c = nullptr;
  EXPECT_EQ(pointer_to_slave(E(3), 1, &c), &E(2));
  EXPECT_EQ(c->ix_attrib, start_edge);
  // The overlay's failed lord stays in the lattice.
  EXPECT_EQ(lords_made(), 2);
  EXPECT_TRUE(has("ATTRIBUTE: START_EDGE")) << captured();
  EXPECT_TRUE(has("IS NOT A VALID ATTRIBUTE OF: Q1"));
}

TEST_F(ParserLords, EntryWithoutAttributeControlsTheDefault) {
  define({{"O1", overlay, 0}});
  ASSERT_TRUE(read(1, "{Q1: 3}"));
  ASSERT_TRUE(read(1, "{K1}", true));
  P(1).default_attrib = "K1";
  D(1).control->var(1).value = 2;
  make_edit_line(lat, {{"Q1", quadrupole, 1}});
  add_lords();
  ASSERT_EQ(lords_made(), 1) << captured();
  EXPECT_DOUBLE_EQ(E(1).value[k1], 6);
}

// ------------------------------------------------------------------ girders

// Girder lords made, each as the list of its slaves' names.
std::vector<std::vector<std::string>> girders_of(const lat_struct& lat) {
  std::vector<std::vector<std::string>> out;
  for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
    const ele_struct& g = lat.ele[static_cast<std::size_t>(i)];
    if (g.key != girder) continue;
    std::vector<std::string> names;
    for (int j = 1; j <= g.n_slave; ++j) names.push_back(pointer_to_slave(g, j)->name);
    out.push_back(names);
  }
  return out;
}

using names_t = std::vector<std::vector<std::string>>;

TEST_F(ParserLords, GirderRunsInALine) {
  struct Case {
    const char* list;
    names_t girders;
  };
  // M0 QA DA QB M QC DB QD, open. (The search wraps round any branch: a
  // drift first would let {Q%, D%, Q%} fit from QD on too.)
  const std::vector<Case> cases = {
      {"{QA, QB}", {{"QA", "QB"}}},                    // drift passed over
      {"{QB, QC}", {{"QB", "QC"}}},                    // marker passed over
      {"{Q%, D%, Q%}", {{"QA", "QB"}, {"QC", "QD"}}},  // fits twice
      {"{QA, DA, QB}", {{"QA", "QB"}}},                // listed drift directly between
      {"{QC, DB, QD}", {{"QC", "QD"}}},
      {"{QA:QC}", {{"QA", "QB", "M", "QC"}}},          // a range takes all but drifts
      {"{QA, QX}", {}},
  };
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    lat = lat_struct{};
    define({{"GD", girder, 0}});
    ASSERT_TRUE(read(1, c.list));
    make_edit_line(lat, {{"M0", marker, 0}, {"QA", quadrupole, 1}, {"DA", drift, 1}, {"QB", quadrupole, 1},
                         {"M", marker, 0}, {"QC", quadrupole, 1}, {"DB", drift, 1}, {"QD", quadrupole, 1}});
    add_lords();
    EXPECT_EQ(girders_of(lat), c.girders) << c.list << "\n" << captured();
    EXPECT_EQ(has("FAILED TO FIND REGION IN LATTICE FOR CREATING GIRDER: GD"), c.girders.empty()) << c.list;
  }
}

// A listed drift may not stand where an unlisted drift also had to be
// passed over.
TEST_F(ParserLords, ListedDriftWithAnotherDriftPassedOver) {
  define({{"GD", girder, 0}});
  ASSERT_TRUE(read(1, "{QA, DA, QB}"));
  make_edit_line(lat, {{"QA", quadrupole, 1}, {"DA", drift, 1}, {"DX", drift, 1}, {"QB", quadrupole, 1}});
  add_lords();
  EXPECT_TRUE(girders_of(lat).empty());
  EXPECT_TRUE(has("WARNING IN kesp_parser: FAILED TO FIND REGION IN LATTICE FOR CREATING GIRDER: GD"));
}

TEST_F(ParserLords, GirderOverTheRingEnd) {
  define({{"GD", girder, 0}});
  ASSERT_TRUE(read(1, "{QE, QS}"));
  make_edit_line(lat, {{"QS", quadrupole, 1}, {"D1", drift, 2}, {"QM", quadrupole, 1}, {"D2", drift, 3},
                       {"QE", quadrupole, 0.5}},
                 closed);
  add_lords();
  ASSERT_EQ(girders_of(lat), (names_t{{"QE", "QS"}})) << captured();
  EXPECT_DOUBLE_EQ(E(6).value[l], 1.5);
}

TEST_F(ParserLords, GirderThroughSuperLords) {
  define({{"GD", girder, 0}});
  ASSERT_TRUE(read(1, "{QS, B1}"));
  // D0 QS#1 QS#2 D1 B1; QS a super lord over elements 2 and 3.
  make_edit_line(lat, {{"D0", drift, 1}, {"QS#1", quadrupole, 0.5}, {"QS#2", quadrupole, 0.5}, {"D1", drift, 1},
                       {"B1", sbend, 1}});
  add_super_lord(lat, "QS", quadrupole, {2, 3});
  add_lords();
  ASSERT_EQ(girders_of(lat), (names_t{{"QS", "B1"}})) << captured();
  EXPECT_EQ(E(7).value[l], 3.0);
  EXPECT_EQ(E(6).slave_status, minor_slave);
}

TEST_F(ParserLords, RangeCollectsSuperAndMultipassLordsOnce) {
  define({{"GD", girder, 0}});
  ASSERT_TRUE(read(1, "{QA:QE}"));
  // QA D QS#1 QS#2 QM\1 QE QM\2; QS super lord, QM multipass lord.
  make_edit_line(lat, {{"QA", quadrupole, 1}, {"D", drift, 1}, {"QS#1", quadrupole, 0.5},
                       {"QS#2", quadrupole, 0.5}, {"QM\\1", quadrupole, 1}, {"QE", quadrupole, 1},
                       {"QM\\2", quadrupole, 1}});
  add_super_lord(lat, "QS", quadrupole, {3, 4});
  const int qm = add_lord(lat, "QM", quadrupole, multipass_lord);
  attach(lat, qm, 5, multipass_slave);
  attach(lat, qm, 7, multipass_slave);
  add_lords();
  ASSERT_EQ(girders_of(lat), (names_t{{"QA", "QS", "QM", "QE"}})) << captured();
}

TEST_F(ParserLords, GirderOnAMultipassLordIsMadeOnce) {
  define({{"GD", girder, 0}});
  ASSERT_TRUE(read(1, "{QM}"));
  make_edit_line(lat, {{"QM\\1", quadrupole, 1}, {"D", drift, 1}, {"QM\\2", quadrupole, 1}});
  const int qm = add_lord(lat, "QM", quadrupole, multipass_lord);
  attach(lat, qm, 1, multipass_slave);
  attach(lat, qm, 3, multipass_slave);
  add_lords();
  ASSERT_EQ(girders_of(lat), (names_t{{"QM"}})) << captured();
}

// An element already on a girder is matched through it; the search goes on
// past the older girder's exit end.
TEST_F(ParserLords, GirderOfAGirder) {
  define({{"G1", girder, 0}, {"G2", girder, 0}});
  ASSERT_TRUE(read(1, "{QA, QB}"));
  ASSERT_TRUE(read(2, "{G1, QC}"));
  make_edit_line(lat, {{"QA", quadrupole, 1}, {"QB", quadrupole, 1}, {"D", drift, 1}, {"QC", quadrupole, 1}});
  add_lords();
  ASSERT_EQ(girders_of(lat), (names_t{{"QA", "QB"}, {"G1", "QC"}})) << captured();
  EXPECT_DOUBLE_EQ(E(6).value[l], 4.0);
}

TEST_F(ParserLords, GirderDefinitionErrors) {
  struct Case {
    const char* list;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"{QA:QB:QC}", "ERROR IN kesp_parser: GIRDER HAS BAD \"ELE_START:ELE_END\" RANGE CONSTRUCT. GD"},
      {"{}", "ERROR IN kesp_parser: GIRDER DOES NOT HAVE ANY ELEMENTS TO SUPPORT: GD"},
      {"{DA}", "WARNING IN kesp_parser: LIST OF GIRDER SLAVES IN LATTICE FILE DOES NOT INCLUDE A NON-DRIFT ELEMENT: GD"},
  };
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    lat = lat_struct{};
    define({{"GD", girder, 0}});
    ASSERT_TRUE(read(1, c.list));
    make_edit_line(lat, {{"QA", quadrupole, 1}, {"DA", drift, 1}, {"QB", quadrupole, 1}, {"QC", quadrupole, 1}});
    add_lords();
    EXPECT_TRUE(girders_of(lat).empty()) << c.list;
    EXPECT_TRUE(has(c.message)) << c.list << "\n" << captured();
    EXPECT_FALSE(has("FAILED TO FIND REGION")) << c.list;
  }
}

// A girder that cannot be built ends the pass; lords made before it stay.
TEST_F(ParserLords, FailedGirderEndsThePass) {
  define({{"G0", girder, 0}, {"G1", girder, 0}, {"G2", girder, 0}});
  ASSERT_TRUE(read(1, "{QA}"));
  ASSERT_TRUE(read(2, "{QB}"));
  D(2).aux_name = "NOPE";
  ASSERT_TRUE(read(3, "{QA}"));
  make_edit_line(lat, {{"QA", quadrupole, 1}, {"QB", quadrupole, 1}});
  add_lords();
  EXPECT_EQ(girders_of(lat), (names_t{{"QA"}}));
  EXPECT_EQ(lords_made(), 1);
  EXPECT_TRUE(has("GIRDER ORIGIN ELEMENT DOES NOT EXIST: NOPE")) << captured();
  EXPECT_TRUE(has("ERROR CONSTRUCTING GIRDER"));
}

}  // namespace
