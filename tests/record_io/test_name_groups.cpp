// Named groups of name = value items: finding the group, scalars, arrays,
// arrays of records by member and as lists, repeats and nulls, and errors
// naming the source and line.

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "record_io/name_groups.hpp"
#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace record_io;

struct mode {
  double freq = -1;
  int m = 0;
  std::string angle;
  bool on = false;
};

// A group with one of each kind of item.
struct settings {
  int n = 7;
  double x = 0.5;
  bool flag = false;
  std::string title = "none";
  std::complex<double> z{0, 0};
  std::array<double, 5> a{-1, -1, -1, -1, -1};  // indices 0..4
  std::array<mode, 4> lr{};                     // indices 1..4
  mode beam;

  name_group group() {
    return {"Params",
            {group_scalar("N", &n), group_scalar("x", &x), group_scalar("FLAG", &flag),
             group_scalar("title", &title, 8), group_scalar("z", &z), group_array("A", std::span(a), 0),
             group_records("LR", std::span(lr), 1,
                           {group_field("FREQ", &mode::freq), group_field("M", &mode::m),
                            group_field("ANGLE", &mode::angle, 4), group_field("ON", &mode::on)}),
             group_record("beam", beam, {group_field("FREQ", &mode::freq), group_field("M", &mode::m)})}};
  }
};

TEST(NameGroups, FindsItsGroupAndReadsScalars) {
  settings s;
  const auto st = read_name_group_string(
      "some header line\n"
      "&other n = 99 /\n"
      "  &PARAMS   ! the group\n"
      "  n = 3, X = -1.5d2 ! comment, x = 7\n"
      "  flag = .true. title = 'It''s a long title'\n"
      "  z = (1.5, -2)\n"
      "/\n"
      "n = 1000\n",
      s.group());
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(s.n, 3);
  EXPECT_EQ(s.x, -150.0);
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.title, "It's a l");  // cut to its width of 8
  EXPECT_EQ(s.z, std::complex<double>(1.5, -2));
}

TEST(NameGroups, ArraysTakeListsSubscriptsSectionsRepeatsAndNulls) {
  struct row {
    const char* body;
    std::array<double, 5> want;
  };
  const row rows[] = {
      {"a = 1 2, 3", {1, 2, 3, -1, -1}},
      {"a(3) = 9", {-1, -1, -1, 9, -1}},
      {"a(1:3) = 3*2.5", {-1, 2.5, 2.5, 2.5, -1}},
      {"a = 1, , 3 1*, 5", {1, -1, 3, -1, 5}},
      {"a = 2*, 4", {-1, -1, 4, -1, -1}},
      {"a(4) = 1 a(0) = 8", {8, -1, -1, -1, 1}},
      {"a = 1,\n 2 ! more on the next line\n 3", {1, 2, 3, -1, -1}},
  };
  for (const auto& r : rows) {
    settings s;
    const auto st = read_name_group_string(std::string("&params ") + r.body + " /", s.group());
    EXPECT_EQ(st.iostat, 0) << r.body << ": " << st.message;
    EXPECT_EQ(s.a, r.want) << r.body;
  }
}

// Standard forms: sections with a stride or a bound left out (the item's
// bounds stand in), substrings that change only their characters, an "="
// on a later record than its name, and a comment after a quoted text that
// went on over a record end. Expected values follow the standard rules by
// hand: a(4:2:-1) = 7 8 sets a(4) = 7, a(3) = 8 and leaves a(2).
TEST(NameGroups, StandardSectionsSubstringsAndRecordEnds) {
  struct row {
    const char* body;
    std::array<double, 5> a;
    std::string title = "none";
    int n = 7;
    std::string angle = "";  // lr(2)%angle
  };
  const row rows[] = {
      {"a(:1)=7 8", {7, 8, -1, -1, -1}},
      {"a(0:4:2)=1 2 3", {1, -1, 2, -1, 3}},
      {"a(4:2:-1)=7 8", {-1, -1, -1, 8, 7}},
      {"a(3:)=5 6", {-1, -1, -1, 5, 6}},
      {"a(:)=1", {1, -1, -1, -1, -1}},
      {"a(::3)=2*9", {9, -1, -1, 9, -1}},
      {"a(0:5:2) = 1 2 3", {1, -1, 2, -1, 3}},  // 5 is never reached
      {"a( 4 : 0 : -2 ) = 3*0.5", {0.5, -1, 0.5, -1, 0.5}},
      {"a(1:3:2) = 1, ,", {-1, 1, -1, -1, -1}},
      {"title(2:4)='xyz'", {-1, -1, -1, -1, -1}, "nxyz"},
      {"title(6:7)='ab'", {-1, -1, -1, -1, -1}, "none ab"},
      {"title(2:3)='abcdef'", {-1, -1, -1, -1, -1}, "nabe"},
      {"title(2:4)='x'", {-1, -1, -1, -1, -1}, "nx"},
      {"title(:2)='AB' n=1", {-1, -1, -1, -1, -1}, "ABne", 1},
      {"title(7:)=\"zz\"", {-1, -1, -1, -1, -1}, "none  zz"},
      {"lr(2)%angle(2:3) = 'xy'", {-1, -1, -1, -1, -1}, "none", 7, " xy"},
      {"n\n = 3", {-1, -1, -1, -1, -1}, "none", 3},
      {"a\n\n ! a comment, n = 9\n = 1 2", {1, 2, -1, -1, -1}},
      {"a = 1 2\n n\n= 3", {1, 2, -1, -1, -1}, "none", 3},
      {"title(1:2)\n='xy' a(4:3:-1)\n = 4 3", {-1, -1, -1, 3, 4}, "xyne"},
      {"title='ab\ncd' ! c\nn=3", {-1, -1, -1, -1, -1}, "abcd", 3},
      {"title='a!b\ncd' ! it's n = 9\n n=3", {-1, -1, -1, -1, -1}, "a!bcd", 3},
  };
  for (const auto& r : rows) {
    settings s;
    const auto st = read_name_group_string(std::string("&params ") + r.body + " /", s.group());
    EXPECT_EQ(st.iostat, 0) << r.body << ": " << st.message;
    EXPECT_EQ(s.a, r.a) << r.body;
    EXPECT_EQ(s.title, r.title) << r.body;
    EXPECT_EQ(s.n, r.n) << r.body;
    EXPECT_EQ(s.lr[1].angle, r.angle) << r.body;
  }
}

TEST(NameGroups, RecordsByMemberAsListsAndMemberOverAllEntries) {
  settings s;
  const auto st = read_name_group_string(
      "&params\n"
      "  lr(2)%freq = 1.5e9, lr(2)%Angle = 'unpolarized'\n"
      "  LR(1) = 2e9, 3, 'x', T\n"
      "  lr(3)%m = 2 lr%on = F, F, T, T\n"
      "  beam%m = 4 beam = 9.5\n"
      "&end\n",
      s.group());
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(s.lr[0].freq, 2e9);
  EXPECT_EQ(s.lr[0].m, 3);
  EXPECT_EQ(s.lr[0].angle, "x");
  EXPECT_EQ(s.lr[1].freq, 1.5e9);
  EXPECT_EQ(s.lr[1].angle, "unpo");  // cut to the member's width
  EXPECT_EQ(s.lr[1].m, 0);
  EXPECT_EQ(s.lr[2].m, 2);
  EXPECT_EQ(s.lr[3].freq, -1);  // never given
  const std::array<bool, 4> on{s.lr[0].on, s.lr[1].on, s.lr[2].on, s.lr[3].on};
  EXPECT_EQ(on, (std::array<bool, 4>{false, false, true, true}));
  EXPECT_EQ(s.beam.freq, 9.5);
  EXPECT_EQ(s.beam.m, 4);
}

TEST(NameGroups, ErrorsNameSourceAndLineAndKeepWhatWasRead) {
  struct row {
    const char* text;
    const char* message;
  };
  const row rows[] = {
      {"&params\n n = 2\n q = 1 /", "cfg:3: unknown item \"Q\" in group &PARAMS"},
      {"&params\n a(5) = 1 /", "cfg:2: index out of bounds (0:4) in \"a(5)\""},
      {"&params\n a(-1:2) = 1 /", "cfg:2: index out of bounds (0:4) in \"a(-1:2)\""},
      {"&params\n n = 1, 2 /", "cfg:2: too many values for \"n\""},
      {"&params\n a(3) = 6*1 /", "cfg:2: too many values for \"a(3)\""},
      {"&params\n\n x = abc /", "cfg:3: bad real \"abc\" for \"x\""},
      {"&params\n n = 1.5 /", "cfg:2: bad integer \"1.5\" for \"n\""},
      {"&params\n n = 'one' /", "cfg:2: bad integer \"'one'\" for \"n\""},
      {"&params\n lr(1)%q = 1 /", "cfg:2: unknown member \"Q\" in \"lr(1)%q\""},
      {"&params\n n(1) = 1 /", "cfg:2: subscript on the scalar item \"n(1)\""},
      {"&params\n beam = 1 2 3 /", "cfg:2: too many values for \"beam\""},
      {"&params\n n%m = 1 /", "cfg:2: unknown member \"M\" in \"n%m\""},
      {"&params\n a(x) = 1 /", "cfg:2: bad subscript in \"a(x)\""},
      {"&params\n n 3 /", "cfg:2: missing \"=\" after \"n\""},
      {"&params\n n = 1\n x = 2", "cfg:3: end of input inside group &PARAMS"},
      {"&params\n title = 'abc\n", "cfg:2: missing closing quote"},
      {"&params\n n = 1 &other /", "cfg:2: group &PARAMS not ended before \"&other\""},
      {"&params\n n\n 3 /", "cfg:2: missing \"=\" after \"n\""},
      {"&params\n a(1:3:0) = 1 /", "cfg:2: zero stride in \"a(1:3:0)\""},
      {"&params\n a(2:1) = 1 /", "cfg:2: index out of bounds (0:4) in \"a(2:1)\""},
      {"&params\n a(1:3:-1) = 1 /", "cfg:2: index out of bounds (0:4) in \"a(1:3:-1)\""},
      {"&params\n a(3:6:2) = 1 /", "cfg:2: index out of bounds (0:4) in \"a(3:6:2)\""},
      {"&params\n a(1:4:) = 1 /", "cfg:2: bad subscript in \"a(1:4:)\""},
      {"&params\n title(0:2) = 'x' /", "cfg:2: substring out of bounds (1:8) in \"title(0:2)\""},
      {"&params\n title(5:9) = 'x' /", "cfg:2: substring out of bounds (1:8) in \"title(5:9)\""},
      {"&params\n title(5:4) = 'x' /", "cfg:2: substring out of bounds (1:8) in \"title(5:4)\""},
      {"&params\n title(2) = 'x' /", "cfg:2: subscript on the scalar item \"title(2)\""},
      {"&params\n title(1:2:1) = 'x' /", "cfg:2: bad substring in \"title(1:2:1)\""},
      {"&params\n n(1:2) = 1 /", "cfg:2: subscript on the scalar item \"n(1:2)\""},
      {"&params\n a(1)(1:2) = 1 /", "cfg:2: subscript on the scalar item \"a(1)(1:2)\""},
      {"&params\n lr(1)(1:2)%angle = 'x' /", "cfg:2: bad subscript in \"lr(1)(1:2)%angle\""},
  };
  for (const auto& r : rows) {
    settings s;
    const auto st = read_name_group_string(r.text, s.group(), "cfg");
    EXPECT_GT(st.iostat, 0) << r.text;
    EXPECT_EQ(st.message, r.message) << r.text;
  }
  settings s;
  read_name_group_string("&params\n n = 2\n q = 1 /", s.group(), "cfg");
  EXPECT_EQ(s.n, 2);  // items before the bad one stay read
}

// A NUL byte in a text, quoted or not, in a scalar or a record's member: the
// system would end the name there, so the text is refused, naming the item.
TEST(NameGroups, ATextHoldingANulByteIsRefused) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> rows[] = {
      {"&params\n title = 'q5\0.new' /"s, "cfg:2: bad text holding a NUL byte \"'q5<NUL>.new'\" for \"title\""},
      {"&params\n title = q5\0 /"s, "cfg:2: bad text holding a NUL byte \"q5<NUL>\" for \"title\""},
      {"&params\n lr(1)%angle = '\0' /"s, "cfg:2: bad text holding a NUL byte \"'<NUL>'\" for \"lr(1)%angle\""},
  };
  for (const auto& [text, message] : rows) {
    settings s;
    const auto st = read_name_group_string(text, s.group(), "cfg");
    EXPECT_GT(st.iostat, 0) << message;
    EXPECT_EQ(st.message, message);
    EXPECT_EQ(s.title, "none");
  }
}

// An error names the record on which the item's name stands, however far
// its values or its "=" have gone on, and the item; a word that stands where
// a name should is named itself, not taken for a value of the item before.
TEST(NameGroups, ErrorsNameTheRecordOfTheItemsNameAndTheItem) {
  struct row {
    const char* text;
    long record;
    const char* item;
    const char* reason;
  };
  const row rows[] = {
      // A bare logical ending a record, then the bad item.
      {"&params\n flag = T\n x = abc /", 3, "x", "bad real \"abc\""},
      {"&params\n flag = F\n title = 5\n x = abc /", 4, "x", "bad real \"abc\""},
      {"&params flag = T x = abc /", 1, "x", "bad real \"abc\""},
      // Values or "=" on later records than the name.
      {"&params\n x\n = abc /", 2, "x", "bad real \"abc\""},
      {"&params\n x =\n\n abc /", 2, "x", "bad real \"abc\""},
      {"&params\n a = 1, 2,\n 3, 4, 5, 6 /", 2, "a", "too many values"},
      {"&params\n a(7)\n = 1 /", 2, "a(7)", "index out of bounds (0:4)"},
      {"&params\n n = 2\n beam%q\n = 1 /", 3, "beam%q", "unknown member \"Q\""},
      {"&params\n z =\n (1.5 /", 2, "z", "missing \")\" in \"(1.5 /\""},
      {"&params\n n = 1,\n 2 /", 2, "n", "too many values"},
      // Words that are no names, after a value and after a logical.
      {"&params\n n = 5\n % = 1 /", 3, "%", "not an item name"},
      {"&params\n n = 5\n ( = 1 /", 3, "(", "not an item name"},
      {"&params\n flag = T\n %x = 1 /", 3, "%x", "not an item name"},
      {"&params\n flag = T\n 2 = 1 /", 3, "2", "not an item name"},
      {"&params\n n = 5\n beam% = 1 /", 3, "beam%", "missing member name after \"%\""},
      {"&params\n n = 5, flag = T\n\n % = 1 /", 4, "%", "not an item name"},
  };
  for (const auto& r : rows) {
    settings s;
    const auto st = read_name_group_string(r.text, s.group(), "cfg");
    EXPECT_GT(st.iostat, 0) << r.text;
    EXPECT_EQ(st.record, r.record) << r.text;
    EXPECT_EQ(st.item, r.item) << r.text;
    EXPECT_EQ(st.reason, r.reason) << r.text;
    EXPECT_EQ(st.message.rfind("cfg:" + std::to_string(r.record) + ": ", 0), 0u) << st.message;
  }
  // A value that merely precedes a name on its record is still a value.
  settings s;
  const auto st = read_name_group_string("&params n = 5 flag = T x = 2 /", s.group(), "cfg");
  ASSERT_EQ(st.iostat, 0) << st.message;
  EXPECT_EQ(s.n, 5);
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.x, 2);
}

// Every designator read, as written in upper case without blanks, with the
// record on which its name stands.
TEST(NameGroups, DesignatorsAreListedWithTheRecordOfTheirName) {
  settings s;
  const auto st = read_name_group_string(
      "&params\n"
      " flag = T\n"
      " beam%freq\n"
      "  = 2, a( 1 : 2 ) = 1 1\n"
      " Lr(2)%m = 3 title =\n"
      " 'x' n =\n"
      "/\n",
      s.group(), "cfg");
  ASSERT_EQ(st.iostat, 0) << st.message;
  const std::vector<name_group_designator> want = {
      {"FLAG", 2}, {"BEAM%FREQ", 3}, {"A(1:2)", 4}, {"LR(2)%M", 5}, {"TITLE", 5}, {"N", 6}};
  EXPECT_EQ(st.designators, want);
}

TEST(NameGroups, MissingGroupIsEndOfInput) {
  settings s;
  const auto st = read_name_group_string("&paramsX n = 1 /\n n = 2\n", s.group(), "cfg");
  EXPECT_EQ(st.iostat, -1);
  EXPECT_EQ(st.message, "cfg: group &PARAMS not found");
  EXPECT_EQ(s.n, 7);
}

// Some editors start a UTF-8 file with a byte-order mark: it is skipped, in
// the first record only.
TEST(NameGroups, AByteOrderMarkBeforeTheGroupIsSkipped) {
  for (const char* text : {"\xEF\xBB\xBF&params n = 5 /\n", "\xEF\xBB\xBF  &PARAMS\n n = 5\n/\n"}) {
    settings s;
    const auto st = read_name_group_string(text, s.group(), "cfg");
    EXPECT_EQ(st.iostat, 0) << st.message;
    EXPECT_EQ(s.n, 5);
  }
  settings s;
  const auto st = read_name_group_string("&paramsX n = 1 /\n\xEF\xBB\xBF&params n = 5 /\n", s.group(), "cfg");
  EXPECT_EQ(st.iostat, -1);
  EXPECT_EQ(s.n, 7);
}

TEST(NameGroups, ReadsFromAUnitNamingTheFile) {
  const std::filesystem::path path = test_support::temp_path("groups.in");
  std::ofstream(path) << "first line\n&params n = 4\n x = oops /\n";
  const int unit = 45;
  ASSERT_EQ(open_unit(unit, path.string(), {file_status::old, file_action::read}), 0);
  std::string first;
  ASSERT_EQ(read_record(unit, first), 0);  // the read starts where the unit stands
  settings s;
  const auto st = read_name_group_unit(unit, s.group());
  close_unit(unit);
  std::filesystem::remove(path);
  EXPECT_EQ(st.iostat, 1);
  EXPECT_EQ(st.message, path.string() + ":3: bad real \"oops\" for \"x\"");
  EXPECT_EQ(s.n, 4);
}

// A text longer than its width is kept cut, and every such cut is told, with
// the text as it was addressed and the line of its name: a reader that opens
// the text must not open another file. Blanks past the width are no cut.
TEST(NameGroups, EveryTextCutToItsWidthIsTold) {
  struct want_cut {
    std::string item;
    long record;
    std::size_t length;
  };
  struct cut_case {
    const char* body;
    std::vector<want_cut> want;
  };
  const std::vector<cut_case> cases = {
      {"title = 'abcdefgh'", {}},
      {"title = 'abcdefgh      '", {}},
      {"title = 'abcdefghi'", {{"TITLE", 2, 8}}},
      {"Title =\n 'abcdefghijk'", {{"TITLE", 2, 8}}},
      {"lr(2)%angle = 'unpolarized'", {{"LR(2)%ANGLE", 2, 4}}},
      {"LR(1) = 2e9, 3, 'xxxxx', T", {{"LR(1)%ANGLE", 2, 4}}},
      {"lr%angle = 'a',\n 'bbbbb', 'cccc', 'ddddddd'", {{"LR(2)%ANGLE", 2, 4}, {"LR(4)%ANGLE", 2, 4}}},
      {"title(2:4) = 'wxy'", {}},
      {"title(2:4) = 'wxyz'", {{"TITLE(2:4)", 2, 3}}},
      {"n = 2\n names = 'abcde', 'abcdef'", {{"NAMES(2)", 3, 5}}},
  };
  for (const cut_case& c : cases) {
    settings s;
    std::array<std::string, 3> names{};
    name_group g = s.group();
    g.items.push_back(group_array("NAMES", std::span(names), 1, 5));
    const auto st = read_name_group_string(std::string("&params\n") + c.body + "\n/\n", g);
    ASSERT_EQ(st.iostat, 0) << c.body << ": " << st.message;
    ASSERT_EQ(st.cuts.size(), c.want.size()) << c.body;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(st.cuts[i].item, c.want[i].item) << c.body;
      EXPECT_EQ(st.cuts[i].record, c.want[i].record) << c.body;
      EXPECT_EQ(st.cuts[i].length, c.want[i].length) << c.body;
    }
  }
  settings s;
  const auto st = read_name_group_string("&params\n title = 'abcdefghi  '\n/\n", s.group());
  EXPECT_EQ(s.title, "abcdefgh");  // kept cut, as the library reads
  ASSERT_EQ(st.cuts.size(), 1u);
  EXPECT_EQ(st.cuts[0].value, "abcdefghi");
  EXPECT_EQ(st.cuts[0].reason, "'abcdefghi': 9 characters, longer than the 8 the item takes (a text is never cut)");
}

}  // namespace
