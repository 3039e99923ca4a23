// The second parser on a parsed lattice: redefinitions, new superimposed
// elements and lords, superposition over plain, overlay and multipass
// references, statements read on from the main parse, its messages, and an
// early end that leaves the lattice as it came.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser2.hpp"
#include "kesp/parsing/parser_lords.hpp"
#include "kesp/parsing/parser_superimpose.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"

using namespace kesp;
using kesp_parser_test::ParserStages;
using kesp_parser_test::write_file;

namespace {

constexpr double tol = 1e-12;

// Q1(1) D(1) Q2(1) D5(2) Q1(1) D(1): 7 m.
const std::string base = "Q1: QUADRUPOLE, L = 1\nQ2: QUADRUPOLE, L = 1\nD: DRIFT, L = 1\nD5: DRIFT, L = 2\n"
                         "R: LINE = (Q1, D, Q2, D5, Q1, D)\nUSE, R\n";

class ParserSecond : public ParserStages {
protected:
  // The lattice of `text` as the main parse leaves it before the second
  // parser: branch 0, superpositions, multipass lords, lords, bookkeeping.
  void complete(const std::string& text, parser_stage_end statements_end = parser_stage_end::go_on) {
    ASSERT_EQ(read(text), statements_end) << captured();
    ASSERT_EQ(parser_check_tables(lat, ""), parser_stage_end::go_on) << captured();
    auto& ctx = parse_context;
    int n_use = 0;
    parser_expand_line(lat, lat.use_name, ctx.sequence, ctx.in_name, ctx.in_indexx, ctx.seq_name, ctx.seq_indexx,
                       ctx.in_lat, n_use, false);
    parser_lattice_settings(lat);
    parser_branch_parameters(lat, 0, *def(lat.use_name), false);
    s_calc(lat);
    for (int i = 1; i <= ctx.in_lat.n_ele_max; ++i) {
      const ele_struct& d = ctx.in_lat.ele[static_cast<std::size_t>(i)];
      if (d.lord_status != super_lord) continue;
      parser_add_superimpose(lat.branch[0], d, ctx.plat.ele[static_cast<std::size_t>(d.ix_parse)], ctx.in_lat,
                             ctx.plat);
      s_calc(lat);
    }
    parser_multipass_lords(lat);
    parser_add_lord(ctx.in_lat, ctx.in_lat.n_ele_max, ctx.plat, lat);
    lattice_bookkeeper(lat);
    ASSERT_FALSE(bp_com.error_flag) << captured();
    n_at_entry = lat.n_ele_max;
    sim_utils::out_io_buffer_reset();
  }

  // Runs the second parser on `text`; returns its error flag.
  bool second(const std::string& text) {
    const std::string path = test_support::temp_path("second.lat");
    write_file(path, text);
    bp_com.error_flag = false;
    bool err = false;
    kesp_parser2(path, lat, nullptr, false, &err);
    return err;
  }

  std::vector<const ele_struct*> named(const std::string& name) const {
    std::vector<const ele_struct*> out;
    for (int i = 0; i <= lat.n_ele_max; ++i) {
      if (lat.ele[static_cast<std::size_t>(i)].name == name) out.push_back(&lat.ele[static_cast<std::size_t>(i)]);
    }
    return out;
  }
  double k1_of(const std::string& name) const {
    const auto v = named(name);
    EXPECT_FALSE(v.empty()) << name;
    return v.empty() ? -1 : v.front()->value[k1];
  }

  int n_at_entry = 0;
};

TEST_F(ParserSecond, RedefinesByNamePatternAndClass) {
  complete(base);
  EXPECT_FALSE(second("Q1[K1] = 0.3\n")) << captured();
  for (const ele_struct* q : named("Q1")) EXPECT_EQ(q->value[k1], 0.3);
  EXPECT_EQ(k1_of("Q2"), 0);

  // Drifts have no K1: the pattern passes over them silently.
  EXPECT_FALSE(second("*[K1] = 0.4\n")) << captured();
  EXPECT_EQ(k1_of("Q1"), 0.4);
  EXPECT_EQ(k1_of("Q2"), 0.4);

  EXPECT_FALSE(second("A = 0.25\nQUADRUPOLE[K1] = 2*A\nQUADRUPOLE::Q2[K1] = A\n")) << captured();
  EXPECT_EQ(k1_of("Q1"), 0.5);
  EXPECT_EQ(k1_of("Q2"), 0.25);

  EXPECT_EQ(lat.param.geometry, closed);
  EXPECT_FALSE(second("PARAMETER[GEOMETRY] = OPEN\n")) << captured();
  EXPECT_EQ(lat.param.geometry, open_k);

  // Of the elements with the attribute, the beginning element is left out.
  const double beta_before = lat.ele[0].a.beta;
  EXPECT_FALSE(second("*[BETA_A] = 10\n")) << captured();
  EXPECT_EQ(lat.ele[0].a.beta, beta_before);

  EXPECT_TRUE(captured().empty()) << captured();
  // The pseudo-elements are gone again.
  EXPECT_EQ(lat.n_ele_max, n_at_entry);
  EXPECT_TRUE(named("PARAMETER").empty());
  EXPECT_EQ(bp_com.parser_name, "kesp_parser");
}

TEST_F(ParserSecond, AddsSuperimposedElementsAndOverlays) {
  complete(base);
  EXPECT_FALSE(second("MK1: MARKER, SUPERIMPOSE, REFERENCE = Q1, REF_ORIGIN = END\n"
                      "Q3: Q1, SUPERIMPOSE, REFERENCE = D5, K1 = 0.7\n"
                      "OV: OVERLAY = {Q2[K1]: 2*A}, VAR = {A}, A = 0.1\n"))
      << captured();

  const auto mk = named("MK1");
  ASSERT_EQ(mk.size(), 2U);
  EXPECT_NEAR(mk[0]->s, 1, tol);  // at the end of each Q1
  EXPECT_NEAR(mk[1]->s, 6, tol);

  // A copy of Q1 centred on D5 (3 to 5) takes the middle of the drift.
  const auto q3 = named("Q3");
  ASSERT_EQ(q3.size(), 1U);
  EXPECT_EQ(q3[0]->key, quadrupole);
  EXPECT_NEAR(q3[0]->value[l], 1, tol);
  EXPECT_NEAR(q3[0]->s, 4.5, tol);
  EXPECT_EQ(q3[0]->value[k1], 0.7);
  EXPECT_NEAR(lat.param.total_length, 7, tol);

  const auto ov = named("OV");
  ASSERT_EQ(ov.size(), 1U);
  EXPECT_EQ(ov[0]->lord_status, overlay_lord);
  EXPECT_NEAR(k1_of("Q2"), 0.2, tol);
}

TEST_F(ParserSecond, SuperimposesOverOverlayAndMultipassReferences) {
  complete("Q: QUADRUPOLE, L = 1\nD: DRIFT, L = 1\nQ2: QUADRUPOLE, L = 1\nP: LINE[MULTIPASS] = (Q, D)\n"
           "R: LINE = (P, Q2, P, Q2)\nOV1: OVERLAY = {D[X_OFFSET]: A}, VAR = {A}\n"
           "OV2: OVERLAY = {Q2[K1]: A}, VAR = {A}\nUSE, R\n");
  ASSERT_EQ(named("Q").size(), 1U);
  ASSERT_EQ(named("Q").front()->lord_status, multipass_lord);

  EXPECT_FALSE(second("MK: MARKER, SUPERIMPOSE, REFERENCE = Q, REF_ORIGIN = END\n")) << captured();
  const auto lord = named("MK");
  ASSERT_EQ(lord.size(), 1U) << captured();
  EXPECT_EQ(lord[0]->lord_status, multipass_lord);
  ASSERT_EQ(lord[0]->n_slave, 2);
  const ele_struct& pass1 = *pointer_to_slave(*lord[0], 1);
  const ele_struct& pass2 = *pointer_to_slave(*lord[0], 2);
  EXPECT_EQ(pass1.name, "MK\\1");
  EXPECT_EQ(pass2.name, "MK\\2");
  EXPECT_NEAR(pass1.s, 1, tol);
  EXPECT_NEAR(pass2.s, 4, tol);
  EXPECT_EQ(named("Q").front()->n_slave, 2);  // the reference's lord unchanged

  // An overlay of one element (here the multipass lord of D) leads to that
  // element; an overlay of two is refused.
  EXPECT_FALSE(second("M2: MARKER, SUPERIMPOSE, REFERENCE = OV1, REF_ORIGIN = BEGINNING\n")) << captured();
  const auto m2 = named("M2");
  ASSERT_EQ(m2.size(), 1U) << captured();
  EXPECT_EQ(m2[0]->lord_status, multipass_lord);  // D is multipass: one marker per pass
  EXPECT_NEAR(pointer_to_slave(*m2[0], 1)->s, 1, tol);
  EXPECT_NEAR(pointer_to_slave(*m2[0], 2)->s, 4, tol);

  // A copy of a multipass lord starts as a plain element.
  EXPECT_FALSE(second("Q4: Q, SUPERIMPOSE, REFERENCE = Q2, K1 = 0.3\n")) << captured();
  const auto q4 = named("Q4");
  ASSERT_EQ(q4.size(), 2U) << captured();
  for (const ele_struct* q : q4) {
    EXPECT_EQ(q->key, quadrupole);
    EXPECT_EQ(q->lord_status, super_lord);
    EXPECT_EQ(q->n_slave, 1);
    EXPECT_EQ(q->value[k1], 0.3);
  }

  EXPECT_TRUE(second("M3: MARKER, SUPERIMPOSE, REFERENCE = OV2\n"));
  EXPECT_TRUE(said("SUPERPOSITION USING A GROUP OR OVERLAY AS A REFERENCE ELEMENT IS ONLY ALLOWED")) << captured();
  EXPECT_TRUE(said("FOR SUPERPOSITION OF: M3"));
  EXPECT_TRUE(named("M3").empty());
}

TEST_F(ParserSecond, MessagesOfBadStatements) {
  complete(base);
  struct bad_case {
    std::string text;
    std::vector<std::string> lines;
  };
  const bad_case cases[] = {
      {"Q1[K1] := 0.3\n", {"MALFORMED ELEMENT ATTRIBUTE REDEF"}},
      {"Q1[K1 = 0.3\n", {"OPENING \"[\" FOUND WITHOUT MATCHING \"]\""}},
      {"Q1[K1] X = 0.3\n", {"MALFORMED ELEMENT ATTRIBUTE REDEFINITION"}},
      {"Q9[K1] = 0.3\n", {"ELEMENT NOT FOUND: Q9"}},
      {"X: LINE = (Q1, D)\n", {"LINES OR LISTS NOT PERMITTED: X"}},
      {"MK2: MARKER\n", {"ELEMENT MUST BE AN OVERLAY, SUPERIMPOSE, OR GROUP: MK2"}},
      {"MK3: NOSUCHKEY\n",
       {"KEY NAME NOT RECOGNIZED OR AMBIGUOUS: NOSUCHKEY", "FOR ELEMENT: MK3",
        "ELEMENT MUST BE AN OVERLAY, SUPERIMPOSE, OR GROUP: MK3"}},
      {"BEAM = 3\n", {"\"BEAM\" NOT FOLLOWED BY COMMA", "EXPECTING: \",\" BUT GOT: =", "FOR \"BEAM\" COMMAND"}},
      {"LATTICE, X\n", {"\"LATTICE\" NOT FOLLOWED BY \":=\""}},
      {"Q1(3)\n", {"EXPECTED DELIMITER TO BE \":\". BUT IT IS: \"(", "\" AFTER WORD: Q1"}},
      {"FOO\n", {"UNRECOGNIZED COMMAND: FOO"}},
      {"M5: MARKER, SUPERIMPOSE, REFERENCE = NOPE\n",
       {"NO MATCH FOR REFERENCE ELEMENT: NOPE", "FOR SUPERPOSITION OF: M5"}},
      {"OV: OVERLAY = {Q2[K1]: A}\n", {"NO CONTROL ATTRIBUTE GIVEN AFTER CLOSING \"}\"", "FOR ELEMENT: OV"}},
  };
  for (const bad_case& c : cases) {
    sim_utils::out_io_buffer_reset();
    EXPECT_TRUE(second(c.text)) << c.text;
    for (const std::string& line : c.lines) EXPECT_TRUE(said(line)) << c.text << line << "\n" << captured();
    // Each message names the file and line of the statement.
    EXPECT_TRUE(said("second.lat")) << c.text << captured();
    EXPECT_EQ(lat.n_ele_max, n_at_entry) << c.text;
  }
  for (const char* gone : {"X", "MK2", "MK3", "M5", "OV"}) EXPECT_TRUE(named(gone).empty()) << gone;

  // The old "+" form still redefines, with a warning only.
  sim_utils::out_io_buffer_reset();
  EXPECT_FALSE(second("+Q2[K1] = 0.9\n"));
  EXPECT_TRUE(said("\"+\" sign prefix construct deprecated. Please remove it.")) << captured();
  EXPECT_EQ(k1_of("Q2"), 0.9);
}

TEST_F(ParserSecond, DirectivesAndTheLatticeName) {
  complete(base);
  bp_com.always_parse = false;
  EXPECT_FALSE(second("NO_DIGESTED\nWRITE_DIGESTED\nLATTICE := my_ring\nEXPAND_LATTICE\nQ1[K1] = 9\n")) << captured();
  EXPECT_TRUE(said("Found in file: \"NO_DIGESTED\". No digested file will be created")) << captured();
  EXPECT_TRUE(said("Found in file: \"WRITE_DIGESTED\". A digested file will be created"));
  EXPECT_TRUE(bp_com.write_digested);
  EXPECT_EQ(lat.lattice, "MY_RING");
  EXPECT_EQ(k1_of("Q1"), 0);  // after EXPAND_LATTICE nothing is read
}

TEST_F(ParserSecond, EarlyEndLeavesTheLatticeAsItCame) {
  complete(base);
  const double k1_before = k1_of("Q2");
  bool err = false;
  kesp_parser2(test_support::temp_path("missing.lat"), lat, nullptr, false, &err);
  EXPECT_TRUE(err);
  EXPECT_EQ(lat.n_ele_max, n_at_entry);

  // Pseudo-elements and a definition read before a CALL that fails go again.
  sim_utils::out_io_buffer_reset();
  EXPECT_TRUE(second("MK: MARKER, SUPERIMPOSE, REFERENCE = Q1\nQ2[K1] = 0.5\nCALL, FILENAME = \"nothere.lat\"\n"));
  EXPECT_EQ(lat.n_ele_max, n_at_entry);
  for (const char* gone : {"MK", "BEAM", "PARAMETER", "BEAM_START", "KESP_COM", "R"}) {
    EXPECT_TRUE(named(gone).empty()) << gone;
  }
  EXPECT_EQ(k1_of("Q2"), 0.5);  // what was applied stays applied
  EXPECT_NE(k1_of("Q2"), k1_before);
  EXPECT_EQ(bp_com.parser_name, "kesp_parser");
  bool sane_err = false;
  lat_sanity_check(lat, sane_err);
  EXPECT_FALSE(sane_err) << captured();
}

TEST_F(ParserSecond, ReadsOnAfterExpandLatticeInTheMainParse) {
  // Q9 is defined but in no line: read inside the main parse that is no error.
  complete("Q9: QUADRUPOLE\n" + base + "EXPAND_LATTICE\nQ1[K1] = 0.3\nQ9[K1] = 0.3\n"
           "MK: MARKER, SUPERIMPOSE, REFERENCE = Q9\n",
           parser_stage_end::expand);
  bp_com.parser2_in_main = true;
  bp_com.in_lat_ptr = &parse_context.in_lat;
  bool err = true;
  kesp_parser2(parser2_from_main, lat, nullptr, false, &err, &parse_context.in_lat);
  EXPECT_FALSE(err) << captured();
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_EQ(k1_of("Q1"), 0.3);
  EXPECT_TRUE(named("MK").empty());
  EXPECT_EQ(lat.n_ele_max, n_at_entry);
}

}  // namespace
