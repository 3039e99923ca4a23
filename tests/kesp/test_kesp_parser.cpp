// The top-level parse: set-up, statement loop and directives, definitions and
// redefinitions, and whole parses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kesp/code/twiss_decouple.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"

using namespace kesp;
using namespace std::string_literals;
using kesp_parser_test::ParserStages;
using kesp_parser_test::write_file;

namespace {

// Built in place: g++ 12 warns falsely on "L" + std::to_string(i).
std::string numbered(const char* prefix, int i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
  return buf;
}

using KespParserStatements = ParserStages;

TEST_F(KespParserStatements, SetUpEntersThePseudoElements) {
  EXPECT_EQ(read(""), parser_stage_end::go_on) << captured();
  const lat_struct& in_lat = parse_context.in_lat;
  EXPECT_EQ(in_lat.n_ele_max, 4);
  const char* names[] = {"BEGINNING", "BEAM", "PARAMETER", "BEAM_START", "KESP_COM"};
  const int keys[] = {28, 21, 26, 39, 20};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parser_find_definition(names[i]), i);
    EXPECT_EQ(in_lat.ele[static_cast<std::size_t>(i)].key, keys[i]);
    EXPECT_EQ(in_lat.ele[static_cast<std::size_t>(i)].ix_parse, i);
  }
  EXPECT_EQ(parse_context.sequence.size(), 500);
  EXPECT_EQ(parse_context.n_sequence, 0);
  EXPECT_TRUE(bp_com.write_digested);
  EXPECT_TRUE(bp_com.do_superimpose);
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(KespParserStatements, DefinitionsCopiesAndRedefinitions) {
  ASSERT_EQ(read("Q1: QUADRUPOLE, L = 1, K1 = 0.3\n"
                 "Q2: Q1\n"
                 "Q1[K1] = 0.2\n"
                 "D: DRIFT, L = 2.5\n"
                 "L1: LINE = (Q1, D, Q2)\n"
                 "USE, L1\n"),
            parser_stage_end::go_on);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  const ele_struct* q1 = def("Q1");
  const ele_struct* q2 = def("Q2");
  ASSERT_TRUE(q1 && q2);
  EXPECT_EQ(q1->key, quadrupole);
  EXPECT_EQ(q1->value[k1], 0.2);
  // The copy was made before the redefinition and keeps its own name and index.
  EXPECT_EQ(q2->key, quadrupole);
  EXPECT_EQ(q2->name, "Q2");
  EXPECT_EQ(q2->value[l], 1.0);
  EXPECT_EQ(q2->value[k1], 0.3);
  EXPECT_EQ(q2->ix_ele, parser_find_definition("Q2"));
  EXPECT_EQ(q2->ix_parse, q2->ix_ele);
  // Its parser record is the earlier definition's: file and line of Q1.
  EXPECT_EQ(pdef("Q2").ix_line_in_file, 1);
  EXPECT_EQ(pdef("D").ix_line_in_file, 4);
  EXPECT_EQ(pdef("D").lat_file, parse_context.file[1].full_name);
  EXPECT_EQ(def("D")->value[l], 2.5);

  ASSERT_EQ(parse_context.n_sequence, 1);
  EXPECT_EQ(parse_context.sequence(1).name, "L1");
  EXPECT_EQ(parse_context.sequence(1).type, line_seq);
  EXPECT_EQ(def("L1")->key, line_ele);
  EXPECT_EQ(lat.use_name, "L1");
}

TEST_F(KespParserStatements, RedefinitionByClassAndWildcard) {
  ASSERT_EQ(read("Q1: QUADRUPOLE, L = 1\n"
                 "Q2: QUADRUPOLE, L = 1\n"
                 "S1: SEXTUPOLE, L = 1\n"
                 "D1: DRIFT, L = 1\n"
                 "QUADRUPOLE[K1] = 0.5\n"
                 "QUAD::Q2[K1] = 0.7\n"
                 "*[L] = 0.25\n"
                 "*[K2] = 3\n"
                 "SEXTUPOLE::X*[K2] = 9\n"
                 "+D1[L] = 4\n"),
            parser_stage_end::go_on);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  EXPECT_TRUE(said("\"+\" sign prefix construct deprecated. Please remove it."));
  EXPECT_EQ(def("Q1")->value[k1], 0.5);
  EXPECT_EQ(def("Q2")->value[k1], 0.7);
  for (const char* n : {"Q1", "Q2", "S1"}) EXPECT_EQ(def(n)->value[l], 0.25) << n;
  EXPECT_EQ(def("D1")->value[l], 4.0);
  EXPECT_EQ(def("S1")->value[k2], 3.0);
  // The pseudo-elements are never reached by a wildcard.
  for (int i = 0; i <= 4; ++i) EXPECT_NE(parse_context.in_lat.ele[static_cast<std::size_t>(i)].value[l], 0.25);
}

TEST_F(KespParserStatements, MalformedStatementsNameFileAndLine) {
  struct bad_case {
    const char* text;
    const char* message;
    int line;
  };
  const bad_case cases[] = {
      {"Q1, QUADRUPOLE\n", "EXPECTED DELIMITER TO BE \":\". BUT IT IS: \",", 1},
      {"D: DRIFT\nFOO\n", "UNRECOGNIZED COMMAND: FOO", 2},
      {"Q9[K1] = 0.2\nQ9: QUADRUPOLE\n", "ELEMENT NOT FOUND: Q9", 1},
      {"Q1: QUADRUPOLE\nQ1: DRIFT\n", "DUPLICATE ELEMENT, LINE, OR LIST NAME: Q1", 2},
      {"END: MARKER\n", "ELEMENT NAME CORRESPONDS TO A RESERVED WORD: END", 1},
      {"Q1: QUADROPOLE\n", "KEY NAME NOT RECOGNIZED OR AMBIGUOUS: QUADROPOLE", 1},
      {"USE\n", "CONFUSED \"USE\" STATEMENT", 1},
      {"Q1: QUADRUPOLE\nQ1[K1 = 0.2\n", "OPENING \"[\" FOUND WITHOUT MATCHING \"]\"", 2},
      {"Q1: QUADRUPOLE\nQ1[K1] X = 0.2\n", "MALFORMED ELEMENT ATTRIBUTE REDEFINITION", 2},
      {"Q1: QUADRUPOLE\nQ1[K1]: 0.2\n", "MALFORMED ELEMENT ATTRIBUTE REDEF", 2},
      {"BAD::Q*[K1] = 0\n", "BAD ELEMENT CLASS NAME: BAD", 1},
      {"Q1: QUADRUPOLE\nSEXTUPOLE::Q1[K2] = 1\n", "ELEMENT NOT FOUND: SEXTUPOLE::Q1", 2},
      {"Q1: QUADRUPOLE\nQ*[NO_SUCH_THING] = 1\n", "BAD ATTRIBUTE", 2},
      {"Q1: QUADRUPOLE, L = 1\nQ*[K1] = 0.1, L = 2\n", "BAD DELIMITER: ,", 2},
      {"BEAM\n", "\"BEAM\" NOT FOLLOWED BY COMMA", 1},
      {"L(A, B): LIST = (A, B)\n", "ARGUMENTS \"XYZ(...):\" ARE ONLY USED WITH REPLACEMENT LINES.", 1},
      {"G: GROUP, K1 = 1\n", "EXPECTING: \"=\" BUT GOT: ,", 1},
      {"Q1: QUADRUPOLE\nO: OVERLAY = {Q1}\n", "NO CONTROL ATTRIBUTE GIVEN AFTER CLOSING \"}\"", 2},
      {"D: DRIFT\nTITLE\n", "NO LINE FOR \"TITLE\" TO READ", 2},
      {"Q1: QUADRUPOLE, L = 1 K1 = 2\n", "ERROR IN kesp_parser", 1},
  };
  for (const bad_case& c : cases) {
    sim_utils::out_io_buffer_reset();
    read(c.text);
    EXPECT_TRUE(bp_com.error_flag) << c.text;
    EXPECT_TRUE(said(c.message)) << c.text << "\n" << captured();
    EXPECT_TRUE(said("IN FILE: " + parse_context.file[1].full_name)) << c.text;
    EXPECT_TRUE(said("AT OR BEFORE LINE: " + std::to_string(c.line))) << c.text << "\n" << captured();
  }
  // The first definition of a name stays as it was.
  read("Q1: QUADRUPOLE, L = 3\nQ1: DRIFT, L = 1\n");
  EXPECT_EQ(def("Q1")->key, quadrupole);
  EXPECT_EQ(def("Q1")->value[l], 3.0);
}

TEST_F(KespParserStatements, StatementsThatEndTheParse) {
  EXPECT_EQ(read("D: DRIFT\nA:\nQ: QUADRUPOLE\n"), parser_stage_end::end_release);
  EXPECT_TRUE(said("NOTHING FOUND AFTER: A"));
  EXPECT_EQ(def("Q"), nullptr);

  EXPECT_EQ(read("D: DRIFT\nEXPAND_LATTICE\nQ: QUADRUPOLE\n"), parser_stage_end::expand);
  EXPECT_TRUE(loc.detected_expand_lattice_cmd);
  EXPECT_EQ(def("Q"), nullptr);
  EXPECT_FALSE(bp_com.error_flag) << captured();

  EXPECT_EQ(read("CALL, FILENAME = missing_file.lat\nQ: QUADRUPOLE\n"), parser_stage_end::end_release);
  EXPECT_TRUE(said("UNABLE TO OPEN FILE"));

  // A foreign file ends the statements; finishing resumes without branches.
  loc = kesp_parser_locals_struct{};
  EXPECT_EQ(read("CALL, FILENAME = xsif::ring.xsif\nQ: QUADRUPOLE\n"), parser_stage_end::xsif);
  EXPECT_TRUE(said("XSIF_PARSER TEMPORARILY DISABLED. PLEASE SEE VKT."));
  EXPECT_TRUE(loc.xsif_called);
  EXPECT_TRUE(loc.detected_expand_lattice_cmd);
  EXPECT_EQ(def("Q"), nullptr);
}

TEST_F(KespParserStatements, Directives) {
  ASSERT_EQ(read("NO_DIGESTED\nWRITE_DIGESTED\nNO_SUPERIMPOSE\nUSE_LOCAL_LAT_FILE\nDEBUG_MARKER\n"
                 "USE, RING, INJ\n"),
            parser_stage_end::go_on);
  EXPECT_TRUE(said("Found in file: \"NO_DIGESTED\". No digested file will be created"));
  EXPECT_TRUE(said("Found in file: \"WRITE_DIGESTED\". A digested file will be created"));
  EXPECT_TRUE(bp_com.write_digested);
  EXPECT_FALSE(bp_com.do_superimpose);
  EXPECT_TRUE(bp_com.use_local_lat_file);
  EXPECT_EQ(lat.use_name, "RING,INJ");
  EXPECT_EQ(parse_context.in_lat.n_ele_max, 4);
  EXPECT_FALSE(bp_com.error_flag) << captured();

  ASSERT_EQ(read("PARSER_DEBUG lattice ele 3\nUSE RING\n"), parser_stage_end::go_on);
  EXPECT_EQ(loc.debug_line, "lattice ele 3");
  EXPECT_FALSE(bp_com.write_digested);
  EXPECT_TRUE(said("Debug is now on"));
  EXPECT_TRUE(said("Note: No digested file will be made."));
  // A name without the comma is still taken.
  EXPECT_TRUE(said("MISSING COMMA IN \"USE\" STATEMENT."));
  EXPECT_EQ(lat.use_name, "RING");

  // TITLE alone takes the next line whatever it holds; a later USE replaces.
  ASSERT_EQ(read("USE, A\nTITLE\n  Ring: a = (b, c) ! not a comment\nUSE, B\n"), parser_stage_end::go_on);
  EXPECT_EQ(lat.title, "  Ring: a = (b, c) ! not a comment");
  EXPECT_EQ(lat.use_name, "B");
  EXPECT_FALSE(bp_com.error_flag) << captured();

  ASSERT_EQ(read("TITLE, \"My Ring\"\n"), parser_stage_end::go_on);
  EXPECT_EQ(lat.title, "My Ring");

  // A title is never cut, read from the next line or as a string.
  const std::string long_title = "Ring " + std::string(95, 'r');
  ASSERT_EQ(read("TITLE\n" + long_title + "\n"), parser_stage_end::go_on);
  EXPECT_EQ(lat.title, long_title);
  ASSERT_EQ(read("TITLE, \"" + long_title + "\"\n"), parser_stage_end::go_on);
  EXPECT_EQ(lat.title, long_title);
}

TEST_F(KespParserStatements, CalledFilesAndReturn) {
  const std::string sub = test_support::temp_path("sub.lat");
  write_file(sub, "Q2: MARKER\nRETURN\nQ9: MARKER\n");
  ASSERT_EQ(read("Q1: MARKER\nCALL, FILENAME = sub.lat\nQ3: MARKER\n"), parser_stage_end::go_on);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  EXPECT_NE(def("Q2"), nullptr);
  EXPECT_NE(def("Q3"), nullptr);
  EXPECT_EQ(def("Q9"), nullptr);
  EXPECT_EQ(pdef("Q2").ix_line_in_file, 1);
  EXPECT_NE(pdef("Q2").lat_file.find("sub.lat"), std::string::npos);
  EXPECT_EQ(pdef("Q3").ix_line_in_file, 3);
}

TEST_F(KespParserStatements, LinesListsAndReplacementLines) {
  ASSERT_EQ(read("A: MARKER\nB: MARKER\n"
                 "F(X, Y): LINE = (X, A, Y)\n"
                 "S: LIST = (A, B)\n"
                 "M: LINE[MULTIPASS] = (A)\n"),
            parser_stage_end::go_on);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  auto& ctx = parse_context;
  ASSERT_EQ(ctx.n_sequence, 3);
  EXPECT_EQ(ctx.sequence(1).type, replacement_line_seq);
  EXPECT_EQ(ctx.sequence(1).dummy_arg, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(def("F")->key, replacement_line_seq);
  EXPECT_EQ(ctx.sequence(2).type, list_seq);
  EXPECT_EQ(def("S")->key, list_seq);
  EXPECT_TRUE(ctx.sequence(2).dummy_arg.empty());
  EXPECT_EQ(ctx.sequence(3).type, line_seq);
  EXPECT_TRUE(ctx.sequence(3).multipass);
  EXPECT_EQ(def("M")->key, line_ele);
}

TEST_F(KespParserStatements, TablesGrowPastTheirFirstSize) {
  std::string text;
  for (int i = 1; i <= 500; ++i) text += numbered("L", i) + ": LINE = (D)\n";
  for (int i = 1; i <= 600; ++i) text += numbered("M", i) + ": MARKER\n";
  text += "D: DRIFT, L = 1\n";
  ASSERT_EQ(read(text), parser_stage_end::go_on);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  auto& ctx = parse_context;
  EXPECT_EQ(ctx.n_sequence, 500);
  EXPECT_EQ(ctx.sequence.size(), 1000);
  EXPECT_EQ(ctx.in_lat.n_ele_max, 4 + 500 + 600 + 1);
  EXPECT_GE(static_cast<int>(ctx.plat.ele.size()), ctx.in_lat.n_ele_max + 1);
  // Every name is still found, in its own slot, with its own line.
  for (int i = 1; i <= 600; ++i) {
    const std::string n = numbered("M", i);
    const int ix = parser_find_definition(n);
    ASSERT_GE(ix, 0) << n;
    EXPECT_EQ(ctx.in_lat.ele[static_cast<std::size_t>(ix)].name, n);
    EXPECT_EQ(ctx.in_lat.ele[static_cast<std::size_t>(ix)].ix_parse, ix);
    EXPECT_EQ(ctx.plat.ele[static_cast<std::size_t>(ix)].ix_line_in_file, 500 + i);
  }
  EXPECT_EQ(def("L500")->key, line_ele);
  EXPECT_EQ(def("D")->value[l], 1.0);
}

// ------------------------------------------------------------ whole parses

using KespParserWhole = ParserStages;

TEST_F(KespParserWhole, GuardsRestoreTheSwitches) {
  kesp_com.auto_bookkeeper = false;
  {
    auto_bookkeeper_guard g;
    EXPECT_TRUE(kesp_com.auto_bookkeeper);
    EXPECT_FALSE(g.saved());
  }
  EXPECT_FALSE(kesp_com.auto_bookkeeper);

  sim_utils::global_com.stop_on_error = true;
  {
    stop_on_error_guard g;
    EXPECT_FALSE(sim_utils::global_com.stop_on_error);
  }
  EXPECT_TRUE(sim_utils::global_com.stop_on_error);
  sim_utils::global_com.stop_on_error = false;
}

TEST_F(KespParserWhole, EarlyEndsRestoreStateAndReportTheError) {
  kesp_com.auto_bookkeeper = false;
  bool err = false, from_digested = true;
  kesp_parser(test_support::temp_path("no_such.lat"), lat, true, &from_digested, "", &err);
  EXPECT_TRUE(err);
  EXPECT_FALSE(from_digested);
  EXPECT_TRUE(said("UNABLE TO OPEN FILE"));
  EXPECT_FALSE(kesp_com.auto_bookkeeper);
  EXPECT_TRUE(bp_com.parser_name.empty());

  // Every error of the statements is reported before the missing USE ends it.
  sim_utils::out_io_buffer_reset();
  const std::string file = test_support::temp_path("no_use.lat");
  write_file(file, "Q1: QUADRUPOLE, L = 1\nFOO\nQ1: DRIFT\n");
  err = false;
  kesp_parser(file, lat, true, nullptr, "", &err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(said("UNRECOGNIZED COMMAND: FOO"));
  EXPECT_TRUE(said("DUPLICATE ELEMENT, LINE, OR LIST NAME: Q1"));
  EXPECT_TRUE(said("NO \"USE\" STATEMENT FOUND."));
  EXPECT_TRUE(said("I DO NOT KNOW WHAT LINE TO USE!"));
  EXPECT_TRUE(said("ROOT FILE: " + parse_context.file[1].full_name));
  EXPECT_FALSE(kesp_com.auto_bookkeeper);
  // The parse tables are released.
  EXPECT_EQ(parse_context.n_sequence, 0);
  EXPECT_TRUE(parse_context.in_name.empty());
  EXPECT_TRUE(parse_context.plat.ele.empty());
  EXPECT_TRUE(bp_com.parser_name.empty());

  // A name followed by ":" alone ends the whole parse at once.
  sim_utils::out_io_buffer_reset();
  write_file(file, "USE, R\nA:\nR: LINE = (B)\n");
  kesp_parser(file, lat, true, nullptr, "", &err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(said("NOTHING FOUND AFTER: A"));
  EXPECT_FALSE(said("NO \"USE\" STATEMENT FOUND."));
}

TEST_F(KespParserWhole, ErrorsStopTheProgramWhenAskedTo) {
  const std::string file = test_support::temp_path("errors.lat");
  write_file(file, "FOO\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::out_io_com = sim_utils::output_mod_com_struct{};
        sim_utils::global_com.stop_on_error = true;
        lat_struct l;
        kesp_parser(file, l);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "UNRECOGNIZED COMMAND: FOO(.|\n)*NO \"USE\" STATEMENT(.|\n)*KESP_PARSER FINISHED. "
                                  "EXITING ON ERRORS");
}

// Grid-field records still linked from the definitions.
int definitions_holding_grids() {
  int n = 0;
  for (const ele_struct& e : parse_context.in_lat.ele)
    if (e.grid_field.allocated)
      for (const auto& g : e.grid_field.v) n += g.ptr ? 1 : 0;
  return n;
}

// The definitions hold the only links to the records their blocks read: a
// parse that stops on errors releases them first, or they are lost.
TEST_F(KespParserWhole, AStopOnErrorsFirstReleasesTheDefinitionsRecords) {
  const std::string file = test_support::temp_path("grid_errors.lat");
  write_file(file, "Q: QUADRUPOLE, L = 1, GRID_FIELD = {GEOMETRY = xyz}\nFOO\nR: LINE = (Q)\nUSE, R\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::out_io_com = sim_utils::output_mod_com_struct{};
        sim_utils::global_com.stop_on_error = true;
        std::atexit([] { std::fprintf(stderr, "grid records held: %d\n", definitions_holding_grids()); });
        lat_struct l;
        kesp_parser(file, l);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "EXITING ON ERRORS(.|\n)*grid records held: 0");
}

TEST_F(KespParserWhole, ElectronsWithoutEnergyGetAThousandRestEnergies) {
  const std::string file = test_support::temp_path("electrons.lat");
  write_file(file, "PARAMETER[PARTICLE] = ELECTRON\nD: DRIFT, L = 1\nR: LINE = (D)\nUSE, R\n");
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  EXPECT_FALSE(err) << captured();
  EXPECT_NEAR(lat.ele[0].value[e_tot], 510998946.1, 1e-6);
  EXPECT_NEAR(lat.ele[0].value[p0c], 510998690.60046, 1e-4);
  EXPECT_TRUE(said("REFERENCE ENERGY IS NOT SET IN BRANCH: R"));
}

// A reference momentum or energy below zero is refused where it is written;
// -1, the parser's "not set", keeps that meaning; an energy offset may be
// negative. The branch of a refused value gets no energy from it.
TEST_F(KespParserWhole, NegativeReferenceEnergiesAreRefusedWhereWritten) {
  const std::string file = test_support::temp_path("negative_energy.lat");
  const std::string line = "D: DRIFT, L = 1\nP: PATCH\nR: LINE = (D, P)\nUSE, R\n";
  const struct {
    const char* text;
    const char* item;
    const char* element;
  } refused[] = {
      {"PARAMETER[P0C] = -3.094e9", "P0C = -3.094", "PARAMETER"},
      {"PARAMETER[E_TOT] = -5e9", "E_TOT = -5", "PARAMETER"},
      {"BEGINNING[P0C] = -2", "P0C = -2", "BEGINNING"},
      {"BEAM, ENERGY = -3", "ENERGY = -3", "BEAM"},
      {"BEAM, PC = -0.5", "PC = -0.5", "BEAM"},
      {"R[E_TOT] = -2e9", "E_TOT = -2", "R"},
      {"P[E_TOT_SET] = -1", "E_TOT_SET = -1", "P"},
      {"P[P0C_SET] = -4e9", "P0C_SET = -4", "P"},
      {"BEAM_START[E_PHOTON] = -10", "E_PHOTON = -10", "BEAM_START"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    sim_utils::out_io_buffer_reset();
    write_file(file, "PARAMETER[E_TOT] = 5e9\n" + line + c.text + "\n");
    bool err = false;
    kesp_parser(file, lat, false, nullptr, "", &err);
    EXPECT_TRUE(err);
    EXPECT_TRUE(said(c.item)) << captured();
    EXPECT_TRUE(said(" IS NEGATIVE: A REFERENCE MOMENTUM OR ENERGY IS AT LEAST 0")) << captured();
    EXPECT_TRUE(said("FOR ELEMENT: " + std::string(c.element))) << captured();
    EXPECT_TRUE(said("IN FILE: " + parse_context.file[1].full_name)) << captured();
    EXPECT_TRUE(said("AT OR BEFORE LINE: 6")) << captured();
  }

  // The refused value is the branch's only energy: its refusal is the one
  // word, with no warning that none was set after it.
  sim_utils::out_io_buffer_reset();
  write_file(file, line + "PARAMETER[P0C] = -3.094e9\n");
  bool refused_err = false;
  kesp_parser(file, lat, false, nullptr, "", &refused_err);
  EXPECT_TRUE(refused_err);
  EXPECT_TRUE(said(" IS NEGATIVE: A REFERENCE MOMENTUM OR ENERGY IS AT LEAST 0")) << captured();
  EXPECT_FALSE(said("REFERENCE ENERGY IS NOT SET IN BRANCH")) << captured();

  // -1 leaves the energy not set: the branch gets a thousand rest energies.
  sim_utils::out_io_buffer_reset();
  write_file(file, "PARAMETER[PARTICLE] = ELECTRON\nPARAMETER[P0C] = -1\n" + line);
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  EXPECT_FALSE(err) << captured();
  EXPECT_TRUE(said("REFERENCE ENERGY IS NOT SET IN BRANCH: R"));
  EXPECT_NEAR(lat.ele[0].value[e_tot], 510998946.1, 1e-6);

  // An offset of the energy is no energy: it may be negative.
  sim_utils::out_io_buffer_reset();
  write_file(file, "PARAMETER[PARTICLE] = ELECTRON\nPARAMETER[E_TOT] = 5e9\n" + line + "P[E_TOT_OFFSET] = -1e9\n");
  err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  EXPECT_FALSE(err) << captured();
  EXPECT_NEAR(lat.ele[2].value[e_tot], 4e9, 1e-3);
}

// The system ends a name at a NUL byte: a text of a lattice file holding one
// (a called file's name, a title) is refused, the item, file and line named,
// and the file it would name instead is never read. In a comment it is none.
TEST_F(KespParserWhole, ATextHoldingANulByteIsRefused) {
  const std::string file = test_support::temp_path("nul.lat");
  const std::string called = test_support::temp_path("sub.lat");
  write_file(called, "FOO\n");  // read, it would be an error of its own
  const std::string line = "D: DRIFT, L = 1\nR: LINE = (D)\nUSE, R\n";
  const struct {
    std::string text;
    std::string item;
  } refused[] = {
      {"CALL, FILENAME = '" + called + "\0.new'\n"s, "'" + called + "<NUL>.new'"},
      {"TITLE, 'ring\0 two'\n"s, "'ring<NUL>"},
      {"TITLE\nring\0two\n"s, "ring<NUL>two"},
      {"D[TYPE] = \"a\0\"\n"s, "\"a<NUL>\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.item);
    sim_utils::out_io_buffer_reset();
    write_file(file, line + c.text);
    bool err = false;
    kesp_parser(file, lat, false, nullptr, "", &err);
    EXPECT_TRUE(err);
    EXPECT_TRUE(said("A TEXT HOLDING A NUL BYTE (SHOWN AS <NUL>): " + c.item)) << captured();
    EXPECT_TRUE(said("IN FILE: " + parse_context.file[1].full_name)) << captured();
    EXPECT_TRUE(said("AT OR BEFORE LINE: " + std::string(c.text.starts_with("TITLE\n") ? "5" : "4"))) << captured();
    EXPECT_FALSE(said("UNRECOGNIZED COMMAND: FOO")) << captured();
    EXPECT_EQ(captured().find('\0'), std::string::npos);
  }
  sim_utils::out_io_buffer_reset();
  write_file(file, line + "! a comment \0 of no use\n"s);
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  EXPECT_FALSE(err) << captured();
}

TEST_F(KespParserWhole, HarmonicNumberGivesTheRfFrequency) {
  const std::string file = test_support::temp_path("ring.lat");
  write_file(file,
             "PARAMETER[PARTICLE] = ELECTRON\nPARAMETER[E_TOT] = 5e9\n"
             "C: RFCAVITY, L = 1, HARMON = 1000\nD: DRIFT, L = 99\nR: LINE = (C, D)\nUSE, R\n");
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  EXPECT_FALSE(err) << captured();
  EXPECT_NEAR(lat.ele[1].value[rf_frequency], 2997924564.34, 0.01);
}

// A line of the lattice file is read whole or refused: its text ends before
// column 979, however many blanks stand before its last item; trailing
// blanks are no text. Lines of the title and of a continuation alike.
TEST_F(KespParserWhole, ALatticeLineIsNeverCut) {
  const std::string file = test_support::temp_path("long_line.lat");
  const std::string head = "Q: QUADRUPOLE, L = 1";
  const std::string item = ", K1 = 0.5";
  struct row {
    std::size_t length;  // of the line, the item at its end
    bool refused;
  };
  const row rows[] = {{977, false}, {978, false}, {979, true},  {1020, true},
                      {1021, true}, {1030, true}, {1500, true}, {5000, true}};
  for (const row& r : rows) {
    const std::string line = head + std::string(r.length - head.size() - item.size(), ' ') + item;
    ASSERT_EQ(line.size(), r.length);
    for (const bool as_title : {false, true}) {
      sim_utils::out_io_buffer_reset();
      write_file(file, (as_title ? "TITLE\n" + line + "\nQ: QUADRUPOLE, L = 1, K1 = 0.5" : line) +
                           "\nD: DRIFT, L = 1" + std::string(3000, ' ') + "\nR: LINE = (Q, D)\nUSE, R\n");
      bool err = false;
      kesp_parser(file, lat, false, nullptr, "", &err);
      EXPECT_EQ(err, r.refused) << r.length << (as_title ? " title" : "") << captured();
      EXPECT_EQ(said("INPUT LINE HAS TOO MANY CHARACTERS:"), r.refused) << r.length << captured();
      if (!r.refused) {
        EXPECT_EQ(lat.ele[1].value[k1], 0.5) << r.length;
      }
    }
  }
}

// A bend's G follows from ANGLE and L whichever is written first, and a later
// change of L gives the G of the new length.
TEST_F(KespParserWhole, BendStrengthFromAngleAndLengthInEitherOrder) {
  const std::string file = test_support::temp_path("bends.lat");
  write_file(file,
             "PARAMETER[E_TOT] = 1e9\n"
             "B1: SBEND, L = 2, ANGLE = 0.1\nB2: SBEND, ANGLE = 0.1, L = 2\nB3: SBEND, L = 1, ANGLE = 0.1\n"
             "B3[L] = 4\nR: LINE = (B1, B2, B3)\nUSE, R\n");
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  EXPECT_FALSE(err) << captured();
  EXPECT_FALSE(said("ALL SPECIFIED")) << captured();
  EXPECT_DOUBLE_EQ(lat.ele[1].value[g], 0.05);
  EXPECT_DOUBLE_EQ(lat.ele[2].value[g], 0.05);
  EXPECT_DOUBLE_EQ(lat.ele[3].value[g], 0.025);
}

TEST_F(KespParserWhole, UseLineReplacesTheFilesAndForksGoDepthFirst) {
  const std::string file = test_support::temp_path("forks.lat");
  write_file(file,
             "PARAMETER[E_TOT] = 1e9\n"
             "F1: FORK, TO_LINE = B1\nF2: FORK, TO_LINE = B2\nF3: FORK, TO_LINE = B3\n"
             "D: DRIFT, L = 1\n"
             "A: LINE = (F1, D, F3)\nB1: LINE = (F2, D)\nB2: LINE = (D)\nB3: LINE = (D)\nX: LINE = (D)\n"
             "USE, X\n");
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "a", &err);
  EXPECT_FALSE(err) << captured();
  ASSERT_EQ(lat.branch.size(), 4u);
  EXPECT_EQ(lat.branch[0].name, "A");
  // The grandchild comes before the fork still pending from branch 0.
  EXPECT_EQ(lat.branch[1].name, "B1");
  EXPECT_EQ(lat.branch[2].name, "B2");
  EXPECT_EQ(lat.branch[3].name, "B3");
}

// A forked line of the same particle takes its fork's reference energy: an
// energy the lattice gives the line itself is said not to be used; without
// one nothing is said.
TEST_F(KespParserWhole, AForkedLinesOwnEnergyIsSaidNotToBeUsed) {
  const std::string file = test_support::temp_path("fork_energy.lat");
  for (const std::string own : {"B[P0C] = 2e9\n", "B[E_TOT] = 2e9\n", ""}) {
    SCOPED_TRACE(own);
    sim_utils::out_io_buffer_reset();
    write_file(file, "PARAMETER[E_TOT] = 1e9\nF: FORK, TO_LINE = B\nD: DRIFT, L = 1\n"
                     "A: LINE = (F, D)\nB: LINE = (D)\n" + own + "USE, A\n");
    bool err = true;
    kesp_parser(file, lat, false, nullptr, "", &err);
    EXPECT_FALSE(err) << captured();
    ASSERT_EQ(lat.branch.size(), 2u);
    EXPECT_DOUBLE_EQ(lat.branch[1].ele[0].value[e_tot], 1e9);
    EXPECT_EQ(said("BRANCH B IS FORKED FROM ELEMENT F AND TAKES ITS REFERENCE ENERGY:"), !own.empty()) << captured();
    // The next parse of the same file says it again: no digested file holds
    // the lattice without the warning.
    sim_utils::out_io_buffer_reset();
    kesp_parser(file, lat, false, nullptr, "", &err);
    EXPECT_FALSE(err) << captured();
    EXPECT_EQ(said("BRANCH B IS FORKED FROM ELEMENT F AND TAKES ITS REFERENCE ENERGY:"), !own.empty()) << captured();
  }
}

}  // namespace
