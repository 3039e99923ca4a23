#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numbers>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

struct member_case {
  member_case(std::string n, int rep = 1, bool refl = false, int orient = 1, std::string t = "",
              std::vector<std::string> a = {})
      : name(std::move(n)), rep_count(rep), reflect(refl), orientation(orient), tag(std::move(t)), args(std::move(a)) {}
  std::string name;
  int rep_count;
  bool reflect;
  int orientation;
  std::string tag;
  std::vector<std::string> args;
};

// Statements are read as the statement level reads them: the record is set
// up, then its member list is read from bp_com.parse_line. Each statement
// stands on its own line of /lat/ring.lat, from line 10 on.
class ParserSequences : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    saved_internal_ = parse_context.n_internal;
    reset();
  }
  void TearDown() override {
    bp_com = saved_bp_;
    parse_context.sequence = {};
    parse_context.n_internal = saved_internal_;
    sequence_side = {};
    MessageCapture::TearDown();
  }

  // A fresh parse: no sequences, no messages, the definitions below.
  void reset() {
    sim_utils::out_io_buffer_reset();
    n_seq_ = 0;
    init_kesp_parser_common();
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    file_.full_name = "/lat/ring.lat";
    file_.i_line = 9;
    bp_com.current_file = &file_;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
    bp_com.fatal_error_flag = false;
    parse_context.sequence = {};
    parse_context.n_internal = 0;
    sequence_side = {};

    // Definitions: 0 BEGINNING, then these; P is a patch that turns the
    // beam round, FK a fork, MK a marker.
    const std::vector<std::pair<std::string, int>> defs = {
        {"A", drift},       {"B", drift},      {"C", drift},       {"D", drift},  {"E1", drift},
        {"E2", drift},      {"Q1", quadrupole}, {"Q2", quadrupole}, {"Q3", drift}, {"P", patch},
        {"FK", fork_k},     {"MK", marker},    {"R", drift},       {"T", drift}};
    const int n = static_cast<int>(defs.size());
    init_lat(in_lat, n);
    allocate_branch_array(in_lat, 0);
    in_lat.n_ele_max = n;
    in_lat.ele[0].name = "BEGINNING";
    in_lat.ele[0].key = beginning_ele;
    for (int i = 1; i <= n; ++i) {
      in_lat.ele[static_cast<std::size_t>(i)].name = defs[static_cast<std::size_t>(i - 1)].first;
      in_lat.ele[static_cast<std::size_t>(i)].key = defs[static_cast<std::size_t>(i - 1)].second;
    }
    def("P").value[x_pitch] = std::numbers::pi;
    init_lat(lat);
  }

  ele_struct& def(std::string_view name) {
    for (ele_struct& e : in_lat.ele)
      if (e.name == name) return e;
    return in_lat.ele[0];
  }

  // name[(dummy)]: type = text. Returns the index of the record; internal
  // sub-lines follow it.
  int read(const std::string& name, int type, const std::string& text, const std::vector<std::string>& dummy = {},
           bool multipass = false) {
    auto& table = parse_context.sequence;
    int iseq = n_seq_ + 1;
    if (table.ubound() < iseq) {  // exactly one place: sub-lines must make their own room
      table.v.resize(static_cast<std::size_t>(iseq));
      table.allocated = true;
    }
    sequence_struct& s = table(iseq);
    s = sequence_struct{};
    s.name = name;
    s.type = type;
    s.multipass = multipass;
    s.dummy_arg = dummy;
    s.current_arg.assign(dummy.size(), std::string());
    ++file_.i_line;
    bp_com.parse_line = text;
    parse_line_or_list(table, iseq, in_lat, true);
    const int first = n_seq_ + 1;
    n_seq_ = iseq;
    return first;
  }
  int line(const std::string& name, const std::string& text) { return read(name, line_seq, text); }
  int list(const std::string& name, const std::string& text) { return read(name, list_seq, text); }

  sequence_struct& seq(int i) { return parse_context.sequence(i); }

  void expect_members(int iseq, const std::vector<member_case>& want) {
    const sequence_struct& s = seq(iseq);
    ASSERT_TRUE(s.member.allocated) << s.name;
    ASSERT_EQ(s.member.size(), static_cast<int>(want.size())) << s.name;
    for (int j = 1; j <= s.member.size(); ++j) {
      const member_case& w = want[static_cast<std::size_t>(j - 1)];
      const sequence_member_struct& m = s.member(j);
      SCOPED_TRACE(s.name + " member " + std::to_string(j));
      EXPECT_EQ(m.name, w.name);
      EXPECT_EQ(m.rep_count, w.rep_count);
      EXPECT_EQ(member_sign(iseq, j).reflect, w.reflect);
      EXPECT_EQ(member_sign(iseq, j).orientation, w.orientation);
      EXPECT_EQ(m.tag, w.tag);
      EXPECT_EQ(m.actual_arg, w.args);
      EXPECT_EQ(m.type, 0);
      EXPECT_EQ(m.index, 0);
    }
  }

  // Sorted name tables as the top-level parse makes them.
  void make_tables() {
    in_name.clear();
    for (int i = 0; i <= in_lat.n_ele_max; ++i) in_name.push_back(in_lat.ele[static_cast<std::size_t>(i)].name);
    in_indexx.resize(in_name.size());
    std::iota(in_indexx.begin(), in_indexx.end(), 0);
    std::stable_sort(in_indexx.begin(), in_indexx.end(), [&](int a, int b) {
      return in_name[static_cast<std::size_t>(a)] < in_name[static_cast<std::size_t>(b)];
    });
    seq_name.assign(1, std::string());
    for (int i = 1; i <= n_seq_; ++i) seq_name.push_back(seq(i).name);
    seq_indexx.assign(seq_name.size(), 0);
    std::iota(seq_indexx.begin() + 1, seq_indexx.end(), 1);
    std::stable_sort(seq_indexx.begin() + 1, seq_indexx.end(), [&](int a, int b) {
      return seq_name[static_cast<std::size_t>(a)] < seq_name[static_cast<std::size_t>(b)];
    });
  }

  std::vector<std::string> expand_names(std::string_view use) {
    make_tables();
    std::vector<std::string> names = {"untouched"};
    int n = -1;
    parser_expand_line(lat, use, parse_context.sequence, in_name, in_indexx, seq_name, seq_indexx, in_lat, n, false,
                       &names);
    if (bp_com.error_flag) {
      EXPECT_EQ(names, std::vector<std::string>{"untouched"});
    }
    return names;
  }

  // Places the line as a new branch; its index.
  int expand_branch(std::string_view use, bool no_end_marker = false) {
    make_tables();
    int n = -1;
    parser_expand_line(lat, use, parse_context.sequence, in_name, in_indexx, seq_name, seq_indexx, in_lat, n,
                       no_end_marker);
    return static_cast<int>(lat.branch.size()) - 1;
  }

  static int lines_with(const std::string& piece) {
    int n = 0;
    for (const std::string& l : lines())
      if (l.find(piece) != std::string::npos) ++n;
    return n;
  }
  static bool has_line(const std::string& whole) {
    const auto v = lines();
    return std::find(v.begin(), v.end(), whole) != v.end();
  }

  lat_struct in_lat;
  lat_struct lat;
  std::vector<std::string> in_name;
  std::vector<int> in_indexx;
  std::vector<std::string> seq_name;
  std::vector<int> seq_indexx;
  parser_file_struct file_;
  int n_seq_ = 0;

private:
  bp_common_struct saved_bp_;
  int saved_internal_ = 0;
};

using VS = std::vector<std::string>;

// ------------------------------------------------------------ member lists

TEST_F(ParserSequences, MembersKeepSignsCountsTagsAndArguments) {
  struct Case {
    const char* text;
    std::vector<member_case> want;
  };
  const std::vector<Case> cases = {
      {"(A, 2*B, -S, --S)", {{"A"}, {"B", 2}, {"S", 1, true}, {"S", 1, true, -1}}},
      {"(-2*S, 0*A, --3*S[T2])", {{"S", 2, true}, {"A", 0}, {"S", 3, true, -1, "T2"}}},
      {"(S[T1], F( Q1 , Q2 ))", {{"S", 1, false, 1, "T1"}, {"F", 1, false, 1, "", {"Q1", "Q2"}}}},
      {"(a, f(q1))", {{"A"}, {"F", 1, false, 1, "", {"Q1"}}}},
      {"( A ,B )   ", {{"A"}, {"B"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int i = line("L", c.text);
    expect_members(i, c.want);
    EXPECT_EQ(seq(i).file_name, "/lat/ring.lat");
    EXPECT_EQ(seq(i).line_number, file_.i_line);
  }
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(ParserSequences, NestedListsBecomeInternalSubLines) {
  const int m = read("M", line_seq, "(Q, (R, T))", {}, true);
  EXPECT_EQ(m, 1);
  ASSERT_EQ(n_seq_, 2);
  expect_members(1, {{"Q"}, {"#Internal001"}});
  expect_members(2, {{"R"}, {"T"}});
  EXPECT_EQ(seq(2).name, "#Internal001");
  EXPECT_EQ(seq(2).type, line_seq);
  EXPECT_TRUE(seq(2).multipass);

  // The counter runs on across statements; sub-lines repeat, reflect and take
  // tags like named lines, and nest.
  const int n = line("N", "(2*(A), -(B, C), [T1](D), (E1, (E2)))");
  EXPECT_EQ(n, 3);
  ASSERT_EQ(n_seq_, 8);
  expect_members(3, {{"#Internal002", 2},
                     {"#Internal003", 1, true},
                     {"#Internal004", 1, false, 1, "T1"},
                     {"#Internal005"}});
  expect_members(4, {{"A"}});
  expect_members(5, {{"B"}, {"C"}});
  expect_members(6, {{"D"}});
  expect_members(7, {{"E1"}, {"#Internal006"}});
  expect_members(8, {{"E2"}});
  EXPECT_EQ(seq(8).name, "#Internal006");
  EXPECT_FALSE(seq(8).multipass);
  EXPECT_GE(parse_context.sequence.ubound(), 8);
  EXPECT_TRUE(captured().empty()) << captured();

  // A LIST's nested list is an internal sub-line of type list.
  list("LL", "(A, (B, C))");
  EXPECT_EQ(seq(n_seq_).name, "#Internal007");
  EXPECT_EQ(seq(n_seq_).type, list_seq);

  // Past the 999th the name widens rather than wrapping round.
  parse_context.n_internal = 999;
  line("W", "((A))");
  EXPECT_EQ(seq(n_seq_).name, "#Internal1000");
  EXPECT_EQ(seq(n_seq_ - 1).member(1).name, "#Internal1000");
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(ParserSequences, SubLineOfAReplacementLineSeesItsArguments) {
  read("F", replacement_line_seq, "(X, (Y, D))", {"X", "Y"});
  ASSERT_EQ(n_seq_, 2);
  const sequence_struct& f = seq(1);
  EXPECT_EQ(f.member(1).arg_index, 1);
  EXPECT_EQ(f.member(2).name, "#Internal001");
  EXPECT_EQ(f.member(2).arg_index, 0);
  EXPECT_EQ(f.member(2).actual_arg, (VS{"X", "Y"}));
  const sequence_struct& sub = seq(2);
  EXPECT_EQ(sub.type, replacement_line_seq);
  EXPECT_EQ(sub.dummy_arg, (VS{"X", "Y"}));
  EXPECT_EQ(sub.current_arg.size(), 2u);
  EXPECT_EQ(sub.member(1).arg_index, 2);
  EXPECT_EQ(sub.member(2).arg_index, 0);
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(ParserSequences, MalformedMemberListsAreReported) {
  std::string twenty = "(F(";
  for (int i = 1; i <= 20; ++i) {
    if (i > 1) twenty += ',';
    twenty += 'A';
    twenty += std::to_string(i);
  }
  const std::string twenty_one = twenty + ",A21))";
  twenty += "))";
  struct Case {
    std::string text;
    std::vector<std::string> messages;  // whole lines
    int n_members;                      // -1: no member list
  };
  const std::vector<Case> cases = {
      {"(2*-S)", {"ERROR IN kesp_parser: INVALID NAME: UNRECOGNIZED CHARACTERS IN: -S"}, -1},
      {"(S[T1]X)", {"ERROR IN kesp_parser: ILLEGAL CHARACTERS AFTER CLOSING \"]\" FOUND IN SEQUENCE: L"}, -1},
      {"(S[T1", {"ERROR IN kesp_parser: NO MATCHING \"]\" FOUND FOR OPENING \"[\" IN SEQUENCE: L"}, -1},
      {"(F(Q1 Q2))", {"ERROR IN kesp_parser: BAD ARGUMENT LIST FOR: F"}, -1},
      {"(F())", {"ERROR IN kesp_parser: BAD ARGUMENT LIST FOR: F"}, -1},
      {"(X*A)",
       {"ERROR IN kesp_parser: MALFORMED REPETITION COUNT: X FOUND IN SEQUENCE: L",
        "     A REPETITION COUNT IS A WRITTEN INTEGER (12*ARC), NOT A VARIABLE OR AN EXPRESSION"},
       -1},
      {"(*A)", {"ERROR IN kesp_parser: MALFORMED REPETITION COUNT: (NOTHING) FOUND IN SEQUENCE: L"}, -1},
      {"(2.5*A)", {"ERROR IN kesp_parser: MALFORMED REPETITION COUNT: 2.5 FOUND IN SEQUENCE: L"}, -1},
      {"(12*A", {"ERROR IN kesp_parser: UNBALANCED \"(\": THE STATEMENT ENDS BEFORE THE \")\" THAT CLOSES THE MEMBERS",
                 "     FOR LINE: L"}, 1},
      {twenty_one, {"ERROR IN kesp_parser: MORE THAN 20 ARGUMENTS IN THE ARGUMENT LIST FOR: F"}, -1},
      {"()", {"ERROR IN kesp_parser: SUB-ELEMENT NAME IS BLANK FOR LINE/LIST: L"}, 1},
      {"(A,)", {"ERROR IN kesp_parser: SUB-ELEMENT NAME IS BLANK FOR LINE/LIST: L"}, 2},
      {"X(A)", {"ERROR IN kesp_parser: EXTRANEOUS STUFF BEFORE \"(\", GOT: X", "     FOR LINE: L"}, 1},
      {"(A) B", {"ERROR IN kesp_parser: EXTRA CHARACTERS AFTER CLOSING \")\"", "     FOR LINE: L"}, 1},
      {"(A = B)",
       {"ERROR IN kesp_parser: EXPECTING \",\" GOT: =", "ERROR IN kesp_parser: EXTRA CHARACTERS AFTER CLOSING \")\""},
       1},
      {"(F(Q1)X, B)",
       {"ERROR IN kesp_parser: NO COMMA AFTER SUBLINE OR REPLACEMENT LINE. FOUND: X", "     IN THE SEQUENCE: L"},
       2},
      {"((A)X, B)", {"ERROR IN kesp_parser: NO COMMA AFTER SUBLINE OR REPLACEMENT LINE. FOUND: X"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim_utils::out_io_buffer_reset();
    bp_com.error_flag = false;
    const int i = line("L", c.text);
    int n_errors = 0;
    for (const std::string& msg : c.messages) {
      EXPECT_TRUE(has_line(msg)) << captured();
      if (msg.starts_with("ERROR IN")) ++n_errors;
    }
    EXPECT_EQ(lines_with("ERROR IN"), n_errors) << captured();
    EXPECT_TRUE(bp_com.error_flag);
    if (c.n_members < 0) {
      EXPECT_EQ(seq(i).member.size(), 0);
      EXPECT_FALSE(seq(i).member.allocated);
    } else {
      EXPECT_EQ(seq(i).member.size(), c.n_members);
    }
  }

  // Twenty arguments fit.
  sim_utils::out_io_buffer_reset();
  bp_com.error_flag = false;
  const int i = line("L", twenty);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  EXPECT_EQ(seq(i).member(1).actual_arg.size(), 20u);
  EXPECT_EQ(seq(i).member(1).actual_arg.back(), "A20");
}

TEST_F(ParserSequences, ArgumentListReaderLeavesTheListAloneOnFailure) {
  std::vector<std::string> args = {"KEEP"};
  char delim = 'x';
  bool err = false;
  bp_com.parse_line = "X, Y) rest";
  get_sequence_args("G", args, delim, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(delim, ')');
  EXPECT_EQ(args, (VS{"X", "Y"}));
  EXPECT_EQ(bp_com.parse_line, " rest");

  for (const char* bad : {"X: Y)", "X = Y)", "X", "(X)"}) {
    SCOPED_TRACE(bad);
    sim_utils::out_io_buffer_reset();
    args = {"KEEP"};
    bp_com.parse_line = bad;
    get_sequence_args("G", args, delim, err);
    EXPECT_TRUE(err);
    EXPECT_EQ(args, VS{"KEEP"});
    EXPECT_EQ(lines_with("BAD ARGUMENT LIST FOR: G"), 1) << captured();
  }
}

// ---------------------------------------------------------------- expansion

TEST_F(ParserSequences, ExpansionRepeatsReflectsAndTakesListsInTurn) {
  line("L", "(A, 2*B, -S, --S)");
  line("S", "(C, D)");
  line("Z", "(0*A, -2*S, B)");
  list("LL", "(E1, E2)");
  line("U", "(LL, LL, LL)");
  line("V", "(A, 2*LL)");
  line("NEVER", "(UNDEFINED_THING)");

  EXPECT_EQ(expand_names("L"), (VS{"A", "B", "B", "D", "C", "D", "C"}));
  EXPECT_EQ(expand_names("Z"), (VS{"D", "C", "D", "C", "B"}));
  // Every expansion starts each list again at its first member.
  EXPECT_EQ(expand_names("U"), (VS{"E1", "E2", "E1"}));
  EXPECT_EQ(expand_names("U"), (VS{"E1", "E2", "E1"}));
  EXPECT_EQ(expand_names("V"), (VS{"A", "E1", "E2"}));
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(ParserSequences, ReplacementLinesTakeTheirActualArguments) {
  read("F", replacement_line_seq, "(X, D, Y)", {"X", "Y"});
  read("G", replacement_line_seq, "(F(Z, Z))", {"Z"});
  read("H", replacement_line_seq, "(Y, (X, C))", {"X", "Y"});
  line("S", "(A, B)");
  line("U", "(F(Q1, Q2))");
  line("W", "(G(Q3))");
  line("K", "(H(S, Q1), -F(Q1, S))");

  EXPECT_EQ(expand_names("U"), (VS{"Q1", "D", "Q2"}));
  EXPECT_EQ(expand_names("W"), (VS{"Q3", "D", "Q3"}));
  // An argument may name a line; a reflected call walks its body backwards.
  EXPECT_EQ(expand_names("K"), (VS{"Q1", "A", "B", "C", "B", "A", "D", "Q1"}));
  EXPECT_TRUE(captured().empty()) << captured();

  line("BAD", "(A, F(Q1))");
  const std::vector<std::string> names = expand_names("BAD");
  EXPECT_TRUE(has_line("ERROR IN kesp_parser: WRONG NUMBER OF ARGUMENTS FORREPLACEMENT LINE: F")) << captured();
  EXPECT_TRUE(has_line("     WHEN USED IN LINE: BAD")) << captured();
  EXPECT_TRUE(has_line("      AT LINE: " + std::to_string(file_.i_line))) << captured();
}

TEST_F(ParserSequences, ExpansionErrorsNameTheLineAndItsPlace) {
  struct Case {
    std::string use;
    std::vector<std::string> statements;  // "name=type:text"
    std::vector<std::string> messages;
  };
  // Statements read by each case, the USE name last.
  const std::vector<Case> cases = {
      {"NONE", {"L=L:(A)"}, {"ERROR IN kesp_parser: CANNOT FIND DEFINITION OF LINE IN \"USE\" STATEMENT: NONE"}},
      {"LL", {"LL=S:(A)"}, {"ERROR IN kesp_parser: NAME IN \"USE\" STATEMENT IS NOT A LINE!"}},
      {"F", {"F=R:(X)"}, {"ERROR IN kesp_parser: NAME IN \"USE\" STATEMENT IS NOT A LINE!"}},
      {"L", {"L=L:(A, ZZ)"}, {"ERROR IN kesp_parser: NOT A DEFINED ELEMENT: ZZ", "     IN THE LINE/LIST: L"}},
      {"L",
       {"L=L:(A[T9])"},
       {"ERROR IN kesp_parser: ELEMENTS IN A LINE OR LIST ARE NOT ALLOWED TO HAVE A TAG.",
        "     FOUND ILLEGAL TAG FOR ELEMENT: A", "     IN THE LINE/LIST: L"}},
      {"L",
       {"LL=S:(A)", "L=L:(B, -LL)"},
       {"ERROR IN kesp_parser: A REFLECTION WITH A LIST IS NOT ALLOWED IN: L", "     FOR LIST: LL"}},
      {"L",
       {"LL=S:(A, (B, C))", "L=L:(LL)"},
       {"ERROR IN kesp_parser: A REPLACEMENT LIST: LL", "     HAS A NON-ELEMENT MEMBER: #Internal001"}},
      {"L",
       {"F=R:(X)", "L=L:(F(NOWHERE))"},
       {"ERROR IN kesp_parser: CANNOT FIND DEFINITION FOR: NOWHERE", "     IN LINE: F"}},
      {"L", {"L=L:(A, L)"}, {"ERROR IN kesp_parser: NESTED LINES EXCEED STACK DEPTH! SUSPECT INFINITE LOOP!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages.front());
    reset();
    for (const std::string& st : c.statements) {
      const auto eq = st.find('=');
      const char t = st[eq + 1];
      const std::string name = st.substr(0, eq);
      const std::string text = st.substr(eq + 3);
      const int type = t == 'L' ? line_seq : t == 'S' ? list_seq : replacement_line_seq;
      read(name, type, text, type == replacement_line_seq ? VS{"X"} : VS{});
    }
    ASSERT_TRUE(captured().empty()) << captured();
    expand_names(c.use);
    EXPECT_TRUE(bp_com.error_flag);
    for (const std::string& msg : c.messages) EXPECT_EQ(lines_with(msg), 1) << captured();
    EXPECT_EQ(lines_with("ERROR IN"), 1) << captured();
  }
}

TEST_F(ParserSequences, MessagesOfTheWalkGiveTheLinesFileAndLine) {
  line("S", "(A)");
  line("L", "(S, ZZ)");
  const int line_of_l = file_.i_line;
  file_.i_line = 500;  // the reader has moved on
  bp_com.input_line_valid = false;
  expand_names("L");
  const std::vector<std::string> want = {"ERROR IN kesp_parser: NOT A DEFINED ELEMENT: ZZ", "     IN THE LINE/LIST: L",
                                         "      IN FILE: /lat/ring.lat",
                                         "      AT LINE: " + std::to_string(line_of_l), ""};
  EXPECT_EQ(lines(), want);
}

TEST_F(ParserSequences, SelfContainingLineStopsAtTheStackDepth) {
  // Directly, through a sub-line and through a replacement line: each stops
  // once, without output.
  for (const char* text : {"(A, L)", "(A, (B, L))", "(F(L))"}) {
    SCOPED_TRACE(text);
    reset();
    read("F", replacement_line_seq, "(C, X)", {"X"});
    line("L", text);
    expand_names("L");
    EXPECT_TRUE(bp_com.error_flag);
    EXPECT_EQ(lines_with("NESTED LINES EXCEED STACK DEPTH! SUSPECT INFINITE LOOP!"), 1) << captured();
    EXPECT_EQ(lines_with("ERROR IN"), 1) << captured();
  }
}

TEST_F(ParserSequences, WalkErrorsStopTheRunWhenAskedTo) {
  for (const char* text : {"(A, L)", "(F(NOWHERE))"}) {
    SCOPED_TRACE(text);
    reset();
    read("F", replacement_line_seq, "(X)", {"X"});
    line("L", text);
    EXPECT_EXIT(
        {
          sim_utils::global_com.stop_on_error = true;
          expand_names("L");
        },
        testing::ExitedWithCode(EXIT_FAILURE), "");
  }
}

TEST_F(ParserSequences, EmptyLinesAndListsAreNeverRead) {
  // Failed member lists leave records with no members.
  line("E", "(S[T1");
  list("LE", "(2*-S)");
  line("L", "(A, E, LE, -E, B)");
  ASSERT_EQ(seq(1).member.size(), 0);
  ASSERT_EQ(seq(2).member.size(), 0);
  bp_com.error_flag = false;  // look at the walk itself
  sim_utils::out_io_buffer_reset();
  EXPECT_EQ(expand_names("L"), (VS{"A", "B"}));
  EXPECT_EQ(expand_names("E"), VS{});
  EXPECT_TRUE(captured().empty()) << captured();
}

// ------------------------------------------------------ placed in a branch

TEST_F(ParserSequences, PlacedElementsCarryOrientationTagsAndEnd) {
  line("L", "(A, 2*B, -S, --S)");
  line("S", "(C, D)");
  line("S2", "([T3](Q1))");
  line("U", "(S2[T1], S2[T2], -S2)");
  line("W", "(--A, B, P)");

  ASSERT_EQ(expand_branch("L"), 0);
  ASSERT_FALSE(bp_com.error_flag) << captured();
  const branch_struct& b = lat.branch[0];
  ASSERT_EQ(*b.n_ele_track, 8);
  ASSERT_EQ(*b.n_ele_max, 8);
  const VS names = {"BEGINNING", "A", "B", "B", "D", "C", "D", "C", "END"};
  // END follows C (reversed) with no patch between.
  const std::vector<int> orient = {1, 1, 1, 1, 1, 1, -1, -1, -1};
  for (int i = 0; i <= 8; ++i) {
    EXPECT_EQ(b.ele[i].name, names[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(b.ele[i].orientation, orient[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(b.ele[i].ix_work, 0) << i;
    EXPECT_EQ(b.ele[i].ix_ele, i);
    EXPECT_EQ(b.ele[i].ix_branch, 0);
  }
  EXPECT_EQ(b.ele[8].key, marker);
  EXPECT_EQ(b.name, "L");
  EXPECT_EQ(b.ele[1].key, drift);

  // A second expansion is a new branch; tags join with full stops.
  ASSERT_EQ(expand_branch("U", true), 1);
  const branch_struct& u = lat.branch[1];
  ASSERT_EQ(*u.n_ele_max, 3);
  EXPECT_EQ(u.ele[1].name, "T1.T3.Q1");
  EXPECT_EQ(u.ele[2].name, "T2.T3.Q1");
  EXPECT_EQ(u.ele[3].name, "T3.Q1");
  EXPECT_EQ(u.ele[3].orientation, 1);  // reflection alone keeps the orientation
  EXPECT_EQ(u.ele[1].key, quadrupole);
  EXPECT_EQ(u.ix_branch, 1);

  // The patch turns the beam round: END takes the opposite orientation of
  // the element before the patch; element 0 that of element 1.
  ASSERT_EQ(expand_branch("W"), 2);
  const branch_struct& w = lat.branch[2];
  ASSERT_EQ(*w.n_ele_max, 4);
  EXPECT_EQ(w.ele[0].orientation, -1);
  EXPECT_EQ(w.ele[2].orientation, 1);
  EXPECT_EQ(w.ele[3].orientation, 1);
  EXPECT_EQ(w.ele[4].orientation, -1);
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(ParserSequences, MultipassMarksMatchAcrossPasses) {
  const int m = read("M", line_seq, "(Q1, (D, A))", {}, true);
  line("U", "(B, M, C, M, M)");
  ASSERT_EQ(expand_branch("U"), 0);
  const branch_struct& b = lat.branch[0];
  // B, then three passes Q1 D A with C between the first two.
  const std::vector<int> pass_start = {2, 6, 9};
  EXPECT_EQ(b.ele[1].ix_work, 0);
  EXPECT_EQ(b.ele[5].ix_work, 0);
  for (const int s : pass_start) {
    // The counter restarts at 1 on entering M and its sub-line (multipass
    // too), and grows before each element.
    EXPECT_EQ(b.ele[s].ix_work, 1000000 * m + 2);
    EXPECT_EQ(b.ele[s + 1].ix_work, 1000000 * (m + 1) + 2);
    EXPECT_EQ(b.ele[s + 2].ix_work, 1000000 * (m + 1) + 3);
  }
}

TEST_F(ParserSequences, MultipassMarkPastTheIntegerRangeIsAnError) {
  // 2147 records first: the mark of the next line's elements would need
  // 1000000 x 2148 > 2^31 - 1.
  auto& table = parse_context.sequence;
  table.v.resize(2147);
  table.allocated = true;
  for (int i = 1; i <= 2147; ++i) {
    table(i).name = std::to_string(i);
    table(i).name.insert(0, 1, 'Z');
    table(i).type = line_seq;
  }
  n_seq_ = 2147;
  read("M", line_seq, "(Q1)", {}, true);
  line("U", "(M, M)");
  EXPECT_EQ(expand_names("U"), VS{"untouched"});
  EXPECT_TRUE(has_line("ERROR IN kesp_parser: TOO MANY LINES AND LISTS FOR THE MULTIPASS MARK OF: Q1")) << captured();
}

TEST_F(ParserSequences, ThreePassLineMakesOneLordOverThreeSlaves) {
  read("M", line_seq, "(Q1, D)", {}, true);
  line("U", "(M, A, M, A, M)");
  ASSERT_EQ(expand_branch("U"), 0);
  // Group the copies by mark and name, in lattice order.
  std::map<std::pair<int, std::string>, std::vector<lat_ele_loc_struct>> groups;
  std::vector<std::pair<int, std::string>> order;
  for (int i = 1; i <= lat.n_ele_track; ++i) {
    const ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    if (e.ix_work == 0) continue;
    auto key = std::make_pair(e.ix_work, e.name);
    if (groups[key].empty()) order.push_back(key);
    groups[key].push_back({i, 0});
  }
  ASSERT_EQ(order.size(), 2u);
  const int n_track = lat.n_ele_track;
  for (const auto& key : order) add_this_multipass(lat, groups[key]);
  ASSERT_EQ(lat.n_ele_max, n_track + 2);
  const ele_struct& lord = lat.ele[static_cast<std::size_t>(n_track + 1)];
  EXPECT_EQ(lord.name, "Q1");
  EXPECT_EQ(lord.lord_status, multipass_lord);
  ASSERT_EQ(lord.n_slave, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(pointer_to_slave(lord, i)->name, "Q1\\" + std::to_string(i));
  EXPECT_EQ(lat.ele[1].name, "Q1\\1");
  EXPECT_EQ(lat.ele[2].name, "D\\1");
  EXPECT_EQ(lat.ele[3].name, "A");
  EXPECT_EQ(lat.ele[9].name, "END");
}

TEST_F(ParserSequences, ForksReuseOrMakeBranchesAndFindTheirTargets) {
  line("MAIN", "(A, FK, B, FK)");
  line("SIDE", "(MK, C)");
  ASSERT_EQ(expand_branch("MAIN"), 0);
  parser_lat_struct plat;
  allocate_plat(plat, in_lat.n_ele_max);
  for (int i = 0; i <= in_lat.n_ele_max; ++i) in_lat.ele[static_cast<std::size_t>(i)].ix_parse = i;

  auto add_forks = [&](double new_branch_value) {
    for (int i : {2, 4}) {
      ele_struct& fk = lat.ele[static_cast<std::size_t>(i)];
      fk.aux_name = "SIDE";
      fk.value[new_branch] = new_branch_value;
      fk.value[direction] = -1;
      fk.ix_parse = 11;  // FK's parser record
      bool created = false;
      std::string name;
      parser_add_branch(fk, lat, parse_context.sequence, in_name, in_indexx, seq_name, seq_indexx, false, in_lat, plat,
                        created, &name);
      EXPECT_EQ(name, "SIDE");
      EXPECT_EQ(created, i == 2 || new_branch_value != 0);
    }
  };
  add_forks(0);
  ASSERT_EQ(lat.branch.size(), 2u);
  EXPECT_EQ(lat.ele[2].value[ix_to_branch], 1);
  EXPECT_EQ(lat.ele[4].value[ix_to_branch], 1);
  EXPECT_EQ(lat.branch[1].ix_from_branch, 0);
  EXPECT_EQ(lat.branch[1].ix_from_ele, 2);

  // No TO_ELEMENT: DIRECTION -1 leads to the last tracked element (END).
  parser_identify_fork_to_element(lat);
  EXPECT_EQ(lat.ele[2].value[ix_to_element], 3);
  EXPECT_TRUE(captured().empty()) << captured();

  // A named target is looked up; one that is not marker-like is reported.
  lat.ele[2].aux_name = "MK";
  lat.ele[4].aux_name = "C";
  parser_identify_fork_to_element(lat);
  EXPECT_EQ(lat.ele[2].value[ix_to_element], 1);
  EXPECT_EQ(lat.ele[4].value[ix_to_element], 2);
  EXPECT_TRUE(has_line("ERROR IN kesp_parser: TO_ELEMENT: C")) << captured();
  EXPECT_TRUE(has_line("     IS NOT A ZERO-LENGTH MARKER-LIKE ELEMENT")) << captured();

  // With NEW_BRANCH set each fork gets its own branch (the error above would
  // stop any further expansion).
  bp_com.error_flag = false;
  add_forks(1);
  EXPECT_EQ(lat.branch.size(), 4u);
  EXPECT_EQ(lat.ele[2].value[ix_to_branch], 2);
  EXPECT_EQ(lat.ele[4].value[ix_to_branch], 3);
}

}  // namespace
