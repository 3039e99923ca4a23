// The PARSER_DEBUG listing of the parser's state.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kesp/code/s_calc.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"

using namespace kesp;
using kesp_parser_test::ParserStages;

namespace {

class ParserDebug : public ParserStages {
protected:
  // The lines written to standard output, trailing blanks removed.
  std::vector<std::string> listing(std::string debug_line, bool with_sequences) {
    testing::internal::CaptureStdout();
    parser_debug_print_info(lat, debug_line, with_sequences ? &parse_context.sequence : nullptr,
                            parse_context.n_sequence);
    std::istringstream in(testing::internal::GetCapturedStdout());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
      l.erase(l.find_last_not_of(' ') + 1);
      out.push_back(l);
    }
    upcased = debug_line;
    return out;
  }
  std::string upcased;
};

const std::string dashes40 = " ----------------------------------------";

TEST(ParserDebugTypes, TextOfEachSequenceType) {
  EXPECT_EQ(this_type(1001), "Line");
  EXPECT_EQ(this_type(1002), "List");
  EXPECT_EQ(this_type(1003), "Element");
  EXPECT_EQ(this_type(1004), "Replacement_Line");
  EXPECT_EQ(this_type(0), "Zero!!");
  EXPECT_EQ(this_type(7), "???");
}

TEST_F(ParserDebug, LatticeSectionListsTrackedElementsThenLords) {
  read_and_expand("Q1: QUADRUPOLE, L = 1.5\nD: DRIFT, L = 2\nR: LINE = (Q1, D)\nUSE, R\n");
  s_calc(lat);
  const std::vector<std::string> out = listing("lattice", true);
  EXPECT_EQ(upcased, "LATTICE");
  const std::vector<std::string> expected = {
      "",
      dashes40,
      " Lattice Used: R",
      " Number of lattice elements: 3",
      " List:                                 Key                 Length         S",
      "   1) Q1                               Quadrupole                1.50      1.50",
      "   2) D                                Drift                     2.00      3.50",
      "   3) END                              Marker                    0.00      3.50",
      " ---- Lord Elements ----",
  };
  EXPECT_EQ(out, expected);
}

TEST_F(ParserDebug, SequencesBeforeConstants) {
  read_and_expand("A = 2*PI\nD: DRIFT\nS: LINE = (D, --D)\nUSE, S\n");
  const std::vector<std::string> out = listing("CONST SEQ", true);
  const std::vector<std::string> expected = {
      "",
      dashes40,
      " Number of sequences: 1",
      " Use Line: S",
      "",
      "----------------------------------",
      "Sequence:   1  S  Line",
      " In file:  " + parse_context.file[1].full_name,
      " Multipass: F",
      "    1  Element            1  D",
      "    2  Element           -1  D",
      "",
      dashes40,
      " Number of Defined Constants: 1",
      "    29  A                                         6.2831853072E+00",
  };
  EXPECT_EQ(out, expected);
}

TEST_F(ParserDebug, WithoutSequencesSeqIsABadLine) {
  read_and_expand("D: DRIFT\nS: LINE = (D)\nUSE, S\n");
  EXPECT_EQ(listing("seq", false), (std::vector<std::string>{" BAD PARSER_DEBUG LINE: SEQ"}));
}

TEST_F(ParserDebug, ElementsByIndexAndBeamStart) {
  read_and_expand("QA: QUADRUPOLE, L = 1\nQB: QUADRUPOLE, L = 2\nR: LINE = (QA, QB)\nUSE, R\n");
  lat.beam_start.vec = {1e-3, 0, -2.5e-4, 0, 0, 1};
  const std::vector<std::string> out = listing("ELE 2 99 BEAM_START", true);
  std::string all;
  for (const auto& l : out) all += l + "\n";
  EXPECT_NE(all.find(" Element # 2"), std::string::npos) << all;
  EXPECT_NE(all.find("QB"), std::string::npos);
  EXPECT_EQ(all.find("QA"), std::string::npos);
  EXPECT_NE(all.find("NO ELEMENT OF THE MAIN BRANCH HAS INDEX: 99"), std::string::npos);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], " beam_start:");
  EXPECT_EQ(out.back(), "      1.0000E-03   0.0000E+00  -2.5000E-04   0.0000E+00   0.0000E+00   1.0000E+00");
}

}  // namespace
