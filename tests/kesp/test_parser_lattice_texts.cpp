// Whole parses of small lattice texts: bad texts and the messages they give,
// the forms that must read the same, and the stops that end a parse on the spot.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"

using namespace kesp;
using kesp_parser_test::ParserStages;
using kesp_parser_test::write_file;

namespace {

using ParserLatticeTexts = ParserStages;

const ele_struct* find_ele(const lat_struct& lat, std::string_view name) {
  for (const ele_struct& e : lat.ele)
    if (e.name == name) return &e;
  return nullptr;
}

TEST_F(ParserLatticeTexts, BadTextsGiveTheirMessageWithFileAndLine) {
  struct bad_text {
    const char* what;
    const char* text;
    std::vector<std::string> said;
    const char* not_said;
  };
  const std::string long_name = std::string(45, 'A') + ": DRIFT, L = 1\nR: LINE = (D1)\nUSE, R\n";
  const bad_text cases[] = {
      {"a huge repetition", "D1: DRIFT, L = 1\nR: LINE = (2000000000*D1)\nUSE, R\n",
       {"LINE: R EXPANDS TO MORE THAN ", "AT LINE: 2"}, "NOT A DEFINED"},
      // 200 * 100000 elements: each line alone is modest.
      {"a nested expansion", "D1: DRIFT, L = 1\nA: LINE = (100000*D1)\n\nR: LINE = (D1, 200*A)\nUSE, R\n",
       {"LINE: R EXPANDS TO MORE THAN ", "AT LINE: 4"}, "LINE: A EXPANDS"},
      {"an inner line too long", "D1: DRIFT, L = 1\nA: LINE = (20000000*D1)\nR: LINE = (D1, A)\nUSE, R\n",
       {"LINE: A EXPANDS TO MORE THAN ", "AT LINE: 2"}, "LINE: R EXPANDS"},
      {"a first word over 40 characters", long_name.c_str(),
       {"ERROR IN kesp_parser: NAME HAS > 40 CHARACTERS: " + std::string(45, 'A'), "AT OR BEFORE LINE: 1"},
       "BAD WORD"},
  };
  const std::string file = test_support::temp_path("bad_text.lat");
  for (const bad_text& c : cases) {
    sim_utils::out_io_buffer_reset();
    write_file(file, c.text);
    bool err = false;
    lat_struct l;
    kesp_parser(file, l, false, nullptr, "", &err);
    EXPECT_TRUE(err) << c.what;
    for (const std::string& m : c.said) EXPECT_TRUE(said(m)) << c.what << ": " << m << "\n" << captured();
    EXPECT_TRUE(said("IN FILE: " + std::filesystem::canonical(file).string())) << c.what << "\n" << captured();
    EXPECT_FALSE(said(c.not_said)) << c.what << "\n" << captured();
  }
}

// A ring forked from a short injection line, as the experiment's lattices
// are; `ring` defines RING, line 8 on.
std::string forked_ring(const std::string& ring, const std::string& use = "INJ") {
  return "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
         "ARC: sbend, l = 2, angle = pi / 6\nSTART: marker\nFORK_RING: fork, to_line = RING\n"
         "INJ: line = (START, FORK_RING)\n" +
         ring + "RING[geometry] = closed\nuse, " + use + "\n";
}

TEST_F(ParserLatticeTexts, MessagesNameWhatToFixAndWhere) {
  const std::string long_name(41, 'B');
  struct message_case {
    const char* what;
    std::string text;
    bool refused;
    std::vector<std::pair<std::string, int>> said;  // a line and how often
  };
  const std::vector<message_case> cases = {
      {"a 41-character name, at its first use", forked_ring(long_name + ": marker\nRING: line = (12*ARC, " + long_name + ")\n"),
       true,
       {{"ERROR IN kesp_parser: NAME HAS > 40 CHARACTERS: " + long_name, 2}, {"AT OR BEFORE LINE: 8", 1},
        {"BAD WORD", 0}}},
      {"a repetition count that is a variable", forked_ring("NCELL = 12\nRING: line = (NCELL*ARC)\n"), true,
       {{"ERROR IN kesp_parser: MALFORMED REPETITION COUNT: NCELL FOUND IN SEQUENCE: RING", 1},
        {"A REPETITION COUNT IS A WRITTEN INTEGER (12*ARC), NOT A VARIABLE OR AN EXPRESSION", 1},
        {"AT OR BEFORE LINE: 9", 1}}},
      {"a line that holds itself", forked_ring("RING: line = (ARC, RING)\n"), true,
       {{"LINE RING CONTAINS ITSELF: RING -> RING", 1}, {"IN THE LINE/LIST: RING", 1}, {"AT LINE: 8", 1}}},
      {"two lines that hold each other", forked_ring("A: line = (ARC, B)\nB: line = (ARC, A)\nRING: line = (A)\n"), true,
       {{"LINE A CONTAINS ITSELF: RING -> A -> B -> A", 0}, {"LINE A CONTAINS ITSELF: A -> B -> A", 1},
        {"IN THE LINE/LIST: B", 1}, {"AT LINE: 9", 1}}},
      {"an unbalanced parenthesis", forked_ring("RING: line = (12*ARC\n"), true,
       {{"ERROR IN kesp_parser: UNBALANCED \"(\": THE STATEMENT ENDS BEFORE THE \")\" THAT CLOSES THE MEMBERS", 1},
        {"FOR LINE: RING", 1}, {"EXPECTING", 0}}},
      {"an undefined element repeated", forked_ring("RING: line = (12*ARK)\n"), true,
       {{"ERROR IN kesp_parser: NOT A DEFINED ELEMENT: ARK", 1}, {"AT LINE: 8", 1}}},
      {"an undefined element in two places", forked_ring("RING: line = (6*ARK, 6*ARK)\n"), true,
       {{"ERROR IN kesp_parser: NOT A DEFINED ELEMENT: ARK", 2}}},
      {"a use of no line", forked_ring("RING: line = (12*ARC)\n", "INJX"), true,
       {{"CANNOT FIND DEFINITION OF LINE IN \"USE\" STATEMENT: INJX", 1}, {"AT LINE: 10", 1}}},
      {"a superposition attribute without superimpose",
       forked_ring("RING: line = (12*ARC)\nMID: marker, ref = ARC##2\n"), true,
       {{"SUPERPOSITION ATTRIBUTE SET BUT \"SUPERPOSITION\" NOT SPECIFIED FOR: MID", 1}, {"AT LINE: 9", 1}}},
      {"a superposition on a group of two", forked_ring("RING: line = (12*ARC)\nQQ: quadrupole, l = 0\n"
                                                      "G: group = {ARC##1, ARC##2}, var = {k1}\n"
                                                      "MID: marker, superimpose, ref = G\n"),
       true, {{"WHEN THE GROUP OR OVERLAY CONTROLS A SINGLE ELEMENT.", 1}, {"AT LINE: 11", 1}}},
      {"bends in degrees", forked_ring("ARC2: sbend, l = 2, angle = 30\nRING: line = (12*ARC2)\n"), false,
       {{"WARNING IN kesp_parser: THE BENDS OF CLOSED BRANCH RING TURN IT BY   3.600000E+02 RAD, MORE THAN ONE TURN (2 PI)",
         1},
        {"A RING TURNS ONCE: AN ANGLE GIVEN IN DEGREES? (ANGLE IS IN RADIANS)", 1}, {"AT LINE: 9", 1}}},
      {"a ring that turns once", forked_ring("RING: line = (12*ARC)\n"), false, {{"WARNING", 0}, {"TURN", 0}}},
      {"one cell of a ring", forked_ring("RING: line = (3*ARC)\n"), false, {{"WARNING", 0}}},
  };
  int k = 0;
  for (const message_case& c : cases) {
    sim_utils::out_io_buffer_reset();
    const std::string file = test_support::temp_path("message_" + std::to_string(++k) + ".lat");
    write_file(file, c.text);
    bool err = !c.refused;
    lat_struct l;
    kesp_parser(file, l, false, nullptr, "", &err);
    EXPECT_EQ(err, c.refused) << c.what << "\n" << captured();
    for (const auto& [m, n] : c.said) EXPECT_EQ(lines_with(m), n) << c.what << ": " << m << "\n" << captured();
  }
}

// The count bound is what keeps memory in check; it is never above ten
// million elements.
TEST_F(ParserLatticeTexts, ExpansionBoundIsSane) {
  EXPECT_GT(max_expanded_elements(), 100000);
  EXPECT_LE(max_expanded_elements(), 10000000);
}

TEST_F(ParserLatticeTexts, OverlayShortFormSetsTheSlaveAsTheExplicitFormDoes) {
  const std::string head = "PARAMETER[E_TOT] = 1e9\nPARAMETER[GEOMETRY] = OPEN\nQ3: QUADRUPOLE, L = 1\n"
                           "D: DRIFT, L = 1\nR: LINE = (Q3, D)\nUSE, R\n";
  const std::string file = test_support::temp_path("overlay.lat");
  for (const char* form : {"O2: OVERLAY = {Q3}, K1 = 0.3\n", "O2: OVERLAY = {Q3[K1]:1}, VAR = {K1}, K1 = 0.3\n"}) {
    sim_utils::out_io_buffer_reset();
    write_file(file, head + form);
    bool err = true;
    lat_struct l;
    kesp_parser(file, l, false, nullptr, "", &err);
    ASSERT_FALSE(err) << form << captured();
    const ele_struct* q3 = find_ele(l, "Q3");
    ASSERT_NE(q3, nullptr) << form;
    EXPECT_EQ(q3->value[k1], 0.3) << form;
    const ele_struct* o2 = find_ele(l, "O2");
    ASSERT_NE(o2, nullptr) << form;
    ASSERT_TRUE(o2->control) << form;
    EXPECT_EQ(o2->control->interpolation, expression) << form;
  }
}

TEST_F(ParserLatticeTexts, PrintAfterExpandLattice) {
  const std::string file = test_support::temp_path("print.lat");
  write_file(file, "PARAMETER[E_TOT] = 1e9\nPARAMETER[GEOMETRY] = OPEN\nD: DRIFT, L = 2\nR: LINE = (D)\nUSE, R\n"
                   "EXPAND_LATTICE\nPRINT Hello from the second parser\nD[L] = 3\n");
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_TRUE(said("Message in Lattice File: Hello from the second parser")) << captured();
  EXPECT_FALSE(said("NO DELIMITER")) << captured();
  EXPECT_EQ(lat.ele[1].value[l], 3.0);
}

// A marker superimposed on an element of a multipass line makes the passes of
// that element super lords; the bookkeeper keeps their flags up to date.
TEST_F(ParserLatticeTexts, MarkerOnAMultipassElementLeavesNoStaleFlags) {
  const std::string file = test_support::temp_path("multipass_marker.lat");
  write_file(file, "PARAMETER[E_TOT] = 1e9\nPARAMETER[GEOMETRY] = OPEN\n"
                   "q: quadrupole, l = 1, k1 = 0.1\nd: drift, l = 2\narc: line[multipass] = (q, d)\n"
                   "mm: marker, superimpose, ref = q, offset = 0.2\nln: line = (arc, arc)\nuse, ln\n");
  bool err = true;
  kesp_parser(file, lat, false, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_FALSE(said("Stale bookkeeping")) << captured();
  int n_super_pass = 0;
  for (const ele_struct& e : lat.ele) {
    if (e.slave_status != multipass_slave || e.lord_status != super_lord) continue;
    ++n_super_pass;
    EXPECT_NE(e.bookkeeping_state.attributes, stale_status) << e.name;
    EXPECT_NE(e.bookkeeping_state.control, stale_status) << e.name;
    EXPECT_DOUBLE_EQ(e.value[k1], 0.1) << e.name;
  }
  EXPECT_EQ(n_super_pass, 2);
}

// Stops that end the parse on the spot print their message, then end through
// the error stop: its banner follows the message.
TEST_F(ParserLatticeTexts, StopsEndThroughTheErrorStop) {
  struct stop_case {
    const char* text;
    const char* message;
  };
  const stop_case cases[] = {
      {"CALL, FILENAME = no_such_file.lat\n", "UNABLE TO OPEN FILE"},
      {"CALL, FILENAME = \"unterminated.lat\n", "MISSING DOUBLE QUOTE MARK (\") FOR CALL STATEMENT"},
      {"D: DRIFT, L = 1,\n", "FILE ENDED BEFORE PARSING FINISHED"},
  };
  const std::string file = test_support::temp_path("stops.lat");
  const std::string out = test_support::temp_path("stops.out");
  for (const stop_case& c : cases) {
    write_file(file, c.text);
    std::filesystem::remove(out);
    // The child's standard output goes to a file read here afterwards.
    EXPECT_EXIT(
        {
          const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          sim_utils::out_io_com = sim_utils::output_mod_com_struct{};
          sim_utils::global_com.stop_on_error = true;
          lat_struct l;
          kesp_parser(file, l);
          std::exit(0);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "")
        << c.text;
    std::ifstream in(out);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.text << printed;
    EXPECT_GT(printed.find(" ERR_EXIT: PROGRAM STOPPED ON THE ERROR ABOVE"), printed.find(c.message))
        << c.text << printed;
    EXPECT_NE(printed.find(" ERR_EXIT: PROGRAM STOPPED ON THE ERROR ABOVE"), std::string::npos) << c.text << printed;
  }
}

}  // namespace
