// Superposition from lattice text during the main parse: positions, the
// lengths of lords and slaves, wrapping round a closed ring, refusal off an
// open line, several references, multipass regions and the messages.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/digested/digested_file.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_digested.hpp"
#include "kesp/parsing/parser_superimpose.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"

using namespace kesp;
using kesp_parser_test::ParserStages;

namespace {

class ParserSuperimpose : public ParserStages {
protected:
  // Branch 0 of `text` with its parameters, then every SUPERIMPOSE definition
  // placed in definition order, as the branch builder does.
  void build(const std::string& text) {
    read_and_expand(text);
    parser_lattice_settings(lat);
    parser_branch_parameters(lat, 0, *def(lat.use_name), false);
    s_calc(lat);
    sim_utils::out_io_buffer_reset();  // the reference-energy note
    auto& ctx = parse_context;
    for (int i = 1; i <= ctx.in_lat.n_ele_max; ++i) {
      const ele_struct& d = ctx.in_lat.ele[static_cast<std::size_t>(i)];
      if (d.lord_status != super_lord) continue;
      parser_add_superimpose(lat.branch[0], d, ctx.plat.ele[static_cast<std::size_t>(d.ix_parse)], ctx.in_lat,
                             ctx.plat);
      s_calc(lat);
    }
  }

  // Elements of branch 0 (tracking part and lords) named `name`.
  std::vector<const ele_struct*> named(const std::string& name) const {
    std::vector<const ele_struct*> out;
    for (int i = 0; i <= lat.n_ele_max; ++i) {
      if (lat.ele[static_cast<std::size_t>(i)].name == name) out.push_back(&lat.ele[static_cast<std::size_t>(i)]);
    }
    return out;
  }
  const ele_struct& one(const std::string& name) const {
    const auto v = named(name);
    EXPECT_EQ(v.size(), 1U) << name << "\n" << captured();
    return *v.at(0);
  }
  static double slave_length(const ele_struct& lord) {
    double sum = 0;
    for (int i = 1; i <= lord.n_slave; ++i) sum += pointer_to_slave(lord, i)->value[l];
    return sum;
  }
  double length_of_tracking_part() const {
    double sum = 0;
    for (int i = 1; i <= lat.n_ele_track; ++i) sum += lat.ele[static_cast<std::size_t>(i)].value[l];
    return sum;
  }
};

constexpr double tol = 1e-12;

// D(2) Q(1) D(2): Q from 2 to 3, the ring 5 long.
const std::string ring = "D: DRIFT, L = 2\nQ: QUADRUPOLE, L = 1\nR: LINE = (D, Q, D)\nUSE, R\n";

TEST_F(ParserSuperimpose, OverlapSplitsBothAndKeepsTheLength) {
  // Centre of K 0.5 past the centre of Q: K from 2.5 to 3.5, half on Q, half
  // on the drift after it.
  build("K: HKICKER, L = 1, SUPERIMPOSE, REFERENCE = Q, OFFSET = 0.5\n" + ring);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  const ele_struct& k = one("K");
  const ele_struct& q = one("Q");
  EXPECT_EQ(k.lord_status, super_lord);
  EXPECT_EQ(q.lord_status, super_lord);
  EXPECT_NEAR(k.s_start, 2.5, tol);
  EXPECT_NEAR(k.s, 3.5, tol);
  EXPECT_NEAR(slave_length(k), 1, tol);
  EXPECT_NEAR(slave_length(q), 1, tol);
  ASSERT_EQ(k.n_slave, 2);
  EXPECT_NEAR(pointer_to_slave(k, 1)->s, 3, tol);  // the piece K and Q share
  EXPECT_EQ(pointer_to_slave(k, 1)->n_lord, 2);
  EXPECT_NEAR(lat.param.total_length, 5, tol);
  EXPECT_NEAR(length_of_tracking_part(), 5, tol);
}

TEST_F(ParserSuperimpose, WrapsRoundAClosedRingAndIsRefusedOnAnOpenLine) {
  // Centred on the start of the first drift: from -0.5 to 0.5.
  const std::string k = "K: HKICKER, L = 1, SUPERIMPOSE, REFERENCE = D##1, REF_ORIGIN = BEGINNING\n";
  build(k + ring);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  const ele_struct& lord = one("K");
  EXPECT_NEAR(lord.s_start, 4.5, tol);
  EXPECT_NEAR(lord.s, 0.5, tol);
  EXPECT_NEAR(slave_length(lord), 1, tol);
  EXPECT_NEAR(lat.param.total_length, 5, tol);
  EXPECT_NEAR(length_of_tracking_part(), 5, tol);

  sim_utils::out_io_buffer_reset();
  build("PARAMETER[GEOMETRY] = OPEN\n" + k + ring);
  EXPECT_TRUE(bp_com.error_flag);
  EXPECT_TRUE(said("BAD SUPERIMPOSE OF: K")) << captured();
  EXPECT_TRUE(said("UPSTREAM ELEMENT EDGE OUT OF BOUNDS."));
  EXPECT_TRUE(named("K").empty());
  EXPECT_NEAR(length_of_tracking_part(), 5, tol);
}

TEST_F(ParserSuperimpose, EveryUseOfTheReferenceGetsACopy) {
  build("M: MARKER, SUPERIMPOSE, REFERENCE = Q, REF_ORIGIN = END\nD: DRIFT, L = 2\nQ: QUADRUPOLE, L = 1\n"
        "R: LINE = (D, Q, D, Q, D, Q)\nUSE, R\n");
  EXPECT_FALSE(bp_com.error_flag) << captured();
  const auto m = named("M");
  ASSERT_EQ(m.size(), 3U) << captured();
  const double ends[] = {3, 6, 9};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(m[i]->s, ends[i], tol);
    // Right after its Q: no Q was cut.
    EXPECT_EQ(lat.ele[static_cast<std::size_t>(m[i]->ix_ele - 1)].name, "Q");
  }
  EXPECT_EQ(lat.n_ele_max, lat.n_ele_track);  // no lords
}

TEST_F(ParserSuperimpose, BlankReferenceMeansTheBeginningAndUnusedDefinitionsPlaceNothing) {
  build("M: MARKER, SUPERIMPOSE, OFFSET = 1\nN: MARKER, SUPERIMPOSE, REFERENCE = UNUSED\n"
        "UNUSED: QUADRUPOLE\n" + ring);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_NEAR(one("M").s, 1, tol);
  EXPECT_TRUE(named("N").empty());
}

TEST_F(ParserSuperimpose, PositionFromPointsOffsetAndOrientation) {
  build(ring);
  const ele_struct& q = lat.ele[2];
  ASSERT_EQ(q.name, "Q");
  struct position_case {
    int ele_pt, ref_pt, orientation;
    double offset, s;
  };
  // Q runs from 2 to 3, the placed element is 1 long; s is its downstream end.
  const position_case cases[] = {
      {not_set_pt, not_set_pt, 1, 0, 3.0},               // centre on centre
      {anchor_beginning, anchor_end, 1, 1, 5.0},         // its start 1 past Q's end
      {anchor_end, anchor_beginning, 1, -0.5, 1.5},      // its end 0.5 before Q's start
      {anchor_center, anchor_center, 1, 2.5, 5.5 - 5},   // past the end of the ring: wrapped
      // Reversed: Q's beginning is its s = 3, the offset runs towards lower s
      // and the placed element's beginning is its higher end.
      {anchor_beginning, anchor_beginning, -1, 0.5, 2.5},
      {anchor_end, anchor_end, -1, 0, 3.0},
  };
  for (const position_case& c : cases) {
    lat.ele[2].orientation = c.orientation;
    parser_ele_struct pele;
    pele.ele_pt = c.ele_pt;
    pele.ref_pt = c.ref_pt;
    pele.offset = c.offset;
    ele_struct placed;
    placed.value[l] = 1;
    int hint = -2;
    compute_super_lord_s(lat.ele[2], placed, pele, hint);
    EXPECT_NEAR(placed.s, c.s, tol) << c.ele_pt << " " << c.ref_pt << " " << c.orientation;
    EXPECT_NEAR(placed.s_start, c.s - 1 < 0 ? c.s + 4 : c.s - 1, tol);
    EXPECT_EQ(placed.orientation, c.orientation);
    EXPECT_EQ(hint, 2);  // the reference's own index
  }
}

TEST_F(ParserSuperimpose, InsertionHintNextToAZeroLengthReference) {
  build("D: DRIFT, L = 1\nZ: MARKER\nR: LINE = (D, D, D, D, Z, D)\nUSE, R\n");
  ASSERT_EQ(lat.ele[5].name, "Z");
  struct hint_case {
    int ix_ref, ref_pt, hint;
  };
  const hint_case cases[] = {
      {5, anchor_beginning, 4}, {5, anchor_end, 5}, {5, anchor_center, -1}, {5, not_set_pt, -1}, {0, anchor_end, 0},
  };
  for (const hint_case& c : cases) {
    parser_ele_struct pele;
    pele.ref_pt = c.ref_pt;
    ele_struct placed;
    int hint = -2;
    compute_super_lord_s(lat.ele[static_cast<std::size_t>(c.ix_ref)], placed, pele, hint);
    EXPECT_EQ(hint, c.hint) << c.ix_ref << " " << c.ref_pt;
  }
}

TEST_F(ParserSuperimpose, PlacementStartingInAMultipassPassGoesIntoEveryPass) {
  // D0 ends at 1; 0.25 further lies inside pass 1 of Q (1 to 2).
  build("M: MARKER, SUPERIMPOSE, REFERENCE = D0, REF_ORIGIN = END, ELE_ORIGIN = BEGINNING, OFFSET = 0.25\n"
        "D0: DRIFT, L = 1\nQ: QUADRUPOLE, L = 1\nD: DRIFT, L = 1\nP: LINE[MULTIPASS] = (Q, D)\n"
        "R: LINE = (D0, P, P)\nUSE, R\n");
  EXPECT_FALSE(bp_com.error_flag) << captured();
  const auto m = named("M");
  ASSERT_EQ(m.size(), 2U) << captured();
  EXPECT_NEAR(m[0]->s, 1.25, tol);
  EXPECT_NEAR(m[1]->s, 3.25, tol);
  EXPECT_NE(m[0]->ix_work, 0);
  EXPECT_EQ(m[0]->ix_work, m[1]->ix_work);  // one multipass element, one lord later
  const parser_ele_struct& p = pdef("M");
  EXPECT_EQ(p.ref_name, "Q");
  EXPECT_EQ(p.ref_pt, anchor_end);
  EXPECT_EQ(p.ele_pt, anchor_end);
  EXPECT_NEAR(p.offset, 0.25 - 1, tol);
}

TEST_F(ParserSuperimpose, ProblemsAreReported) {
  struct message_case {
    std::string defs;
    std::vector<std::string> lines;
    int n_placed;
  };
  const std::string multipass =
      "D0: DRIFT, L = 1\nQ: QUADRUPOLE, L = 1\nD: DRIFT, L = 1\nP: LINE[MULTIPASS] = (Q, D)\n"
      "R: LINE = (D0, P, D0, P)\nUSE, R\n";
  const message_case cases[] = {
      {"M: MARKER, SUPERIMPOSE, REFERENCE = Q##\n" + ring,
       {"MALFORMED SUPERIMPOSE REFERENCE ELEMENT NAME: Q##", "FOR SUPERPOSITION OF: M"}, 0},
      {"M: MARKER, SUPERIMPOSE, REFERENCE = G\nG: GROUP = {Q[K1]: 1, D[L]: 1}, VAR = {A}\n" + ring,
       {"SUPERPOSITION USING A GROUP OR OVERLAY AS A REFERENCE ELEMENT IS ONLY ALLOWED",
        "WHEN THE GROUP OR OVERLAY CONTROLS A SINGLE ELEMENT.", "FOR SUPERPOSITION OF: M"},
       0},
      // Two references outside the multipass line, each placed 0.25 into it.
      {"M: MARKER, SUPERIMPOSE, REFERENCE = D0, REF_ORIGIN = END, ELE_ORIGIN = BEGINNING, OFFSET = 0.25\n" + multipass,
       {"SUPERIMPOSE OF: M", "USES NON-MULTIPASS REFERENCE ELEMENT BUT OFFSET PLACES IT IN A MULTIPASS REGION!"},
       2},
      // A multipass reference placed out of its region.
      {"M: MARKER, SUPERIMPOSE, REFERENCE = Q, REF_ORIGIN = BEGINNING, OFFSET = -0.5\n" + multipass,
       {"SUPERIMPOSE OF: M", "USES MULTIPASS REFERENCE ELEMENT BUT OFFSET PLACES IT OUT OF THE MULTIPASS REGION!"},
       2},
  };
  for (const message_case& c : cases) {
    sim_utils::out_io_buffer_reset();
    build(c.defs);
    EXPECT_TRUE(bp_com.error_flag) << c.defs;
    for (const std::string& line : c.lines) EXPECT_TRUE(said(line)) << line << "\n" << captured();
    EXPECT_EQ(static_cast<int>(named("M").size()), c.n_placed) << c.defs << captured();
  }
}

TEST_F(ParserSuperimpose, GroupOfOneElementLeadsToThatElement) {
  build("M: MARKER, SUPERIMPOSE, REFERENCE = G, REF_ORIGIN = END\nG: GROUP = {Q[K1]: 1, Q[K2]: 1}, VAR = {A}\n" + ring);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  EXPECT_NEAR(one("M").s, 3, tol);
}

// Elements of every branch that refer to the grid record.
int holders_of(const lat_struct& lat, const grid_field_pt_struct* rec) {
  int n = 0;
  for (const branch_struct& b : lat.branch)
    for (int i = 0; i <= *b.n_ele_max; ++i) {
      const ele_struct& e = b.ele[i];
      if (!e.grid_field.allocated) continue;
      for (const grid_field_struct& g : e.grid_field.v) n += g.ptr.get() == rec ? 1 : 0;
    }
  return n;
}

// The placement works on copies of the definition that live between calls:
// once the parse is over they hold no link, so the grid's count is that of
// the lattice's one holder, the placed element (over a drift it needs no
// lord), and the digested file, which counts the holders it reads, gives
// back the same elements.
TEST_F(ParserSuperimpose, AParsedSuperimposedGridIsLinkedOnlyByTheLattice) {
  const std::string file = test_support::temp_path("super_grid.lat");
  kesp_parser_test::write_file(
      file,
      "PARAMETER[PARTICLE] = ANTIMUON\nPARAMETER[P0C] = 3.094e9\n"
      "E: EM_FIELD, L = 0.5, SUPERIMPOSE, REFERENCE = D, FIELD_CALC = FIELDMAP,\n"
      "  GRID_FIELD = {GEOMETRY = XYZ, FIELD_TYPE = MAGNETIC, DR = (0.1, 0.1, 0.5),\n"
      "    PT(0, 0, 0) = (0, 1, 0), PT(1, 0, 0) = (0, 1, 0), PT(0, 1, 0) = (0, 1, 0), PT(1, 1, 0) = (0, 1, 0),\n"
      "    PT(0, 0, 1) = (0, 1, 0), PT(1, 0, 1) = (0, 1, 0), PT(0, 1, 1) = (0, 1, 0), PT(1, 1, 1) = (0, 1, 0)}\n"
      "D: DRIFT, L = 2\nR: LINE = (D)\nUSE, R\n");
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  const ele_struct& e = one("E");
  ASSERT_TRUE(e.grid_field.allocated);
  const grid_field_pt_struct* rec = e.grid_field(1).ptr.get();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(holders_of(lat, rec), 1);
  EXPECT_EQ(rec->n_link, 1);

  std::string digested;
  form_digested_kesp_file_name(file, digested);
  lat_struct back;
  int version = 0;
  bool read_err = true;
  read_digested_kesp_file(digested, back, version, read_err);
  ASSERT_FALSE(read_err) << captured();
  ASSERT_EQ(back.n_ele_max, lat.n_ele_max);
  for (int i = 0; i <= lat.n_ele_max; ++i)
    EXPECT_TRUE(eq_ele(lat.ele[static_cast<std::size_t>(i)], back.ele[static_cast<std::size_t>(i)]))
        << lat.ele[static_cast<std::size_t>(i)].name;
  deallocate_lat_pointers(back);
  deallocate_lat_pointers(lat);
}

}  // namespace
