// Lattice files and the tokenizer: statements from physical lines, words,
// CALL and inline files, and the small syntax checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/parsing/parser_mod.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace kesp;
namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) {
  return (fs::path(test_support::test_data_dir).parent_path() / "kesp" / "parser_fixtures" / name).string();
}

std::string canonical(const std::string& name) { return fs::weakly_canonical(fs::absolute(name)).string(); }

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

class ParserFiles : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    parser_file_stack("init");
    bp_com = bp_common_struct{};
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = true;
    parser_file_stack("init");
    bool eof = false;
    load_parse_line("init", 1, eof);
  }
  void TearDown() override {
    parser_file_stack("init");
    bool eof = false;
    load_parse_line("init", 1, eof);
    bp_com = bp_common_struct{};
    MessageCapture::TearDown();
  }

  static bool open_root(const std::string& path) {
    bool err = true;
    parser_file_stack("push", path, nullptr, &err);
    return !err;
  }
  static bool next_statement() {
    bool eof = false;
    load_parse_line("new_command", 1, eof);
    return !eof;
  }
  struct word_t {
    std::string word;
    char delim = ' ';
    bool found = false;
  };
  static word_t word(std::string_view delims, bool call_check = false) {
    word_t w;
    int ix = 0;
    get_next_word(w.word, ix, delims, w.delim, w.found, true, call_check);
    EXPECT_EQ(ix, static_cast<int>(w.word.size()));
    return w;
  }
  static bool has_message(std::string_view text) { return captured().find(text) != std::string::npos; }
};

TEST_F(ParserFiles, SeparatorCommentsAndContinuations) {
  // Opening a root file starts a parse afresh.
  bp_com.num_lat_files = 7;
  bp_com.error_flag = true;
  bp_com.input_line_valid = true;
  bp_com.num_const = 40;
  ASSERT_TRUE(open_root(fixture("statements.lat")));
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.input_line_valid);
  EXPECT_EQ(bp_com.num_const, 28);
  const std::string full = canonical(fixture("statements.lat"));
  EXPECT_EQ(bp_com.current_file->full_name, full);
  EXPECT_EQ(bp_com.num_lat_files, 1);
  EXPECT_EQ(bp_com.lat_file_names(1), full);

  // The comment line is skipped; the two statements of line 2 both carry it.
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.parse_line, "A = 1");
  EXPECT_EQ(bp_com.line2_location, full + ":2");
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.parse_line, "B = 2");
  EXPECT_EQ(bp_com.line2_location, full + ":2");
  EXPECT_EQ(bp_com.current_file->i_line, 2);

  // A trailing "&" is replaced by the next line.
  ASSERT_TRUE(next_statement());
  auto w = word(":");
  EXPECT_EQ(w.word, "Q");
  EXPECT_EQ(w.delim, ':');
  EXPECT_EQ(bp_com.parse_line, " QUADRUPOLE, L = 0.5, K1 = 1");
  EXPECT_EQ(bp_com.current_file->i_line, 4);

  // A trailing "," joins the next line after one blank; a tab is a blank.
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.input_line1, "");
  std::vector<std::string> words;
  std::string delims;
  for (int i = 0; i < 10; ++i) {
    w = word(":,=");
    words.push_back(w.word);
    if (!w.found) break;
    delims += w.delim;
  }
  EXPECT_EQ(words, (std::vector<std::string>{"D", "DRIFT", "L", "1", "TILT", "0.1"}));
  EXPECT_EQ(delims, ":,=,=");
  EXPECT_FALSE(w.found);
  EXPECT_EQ(w.delim, ' ');
  EXPECT_EQ(bp_com.input_line1, "D: DRIFT, L = 1,");
  EXPECT_EQ(bp_com.input_line2, "\tTILT = 0.1");
  EXPECT_EQ(bp_com.line2_location, full + ":6");

  EXPECT_FALSE(next_statement());
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(ParserFiles, AbandonedStatementSkipsItsContinuation) {
  ASSERT_TRUE(open_root(fixture("abandoned.lat")));
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.parse_line, "X = (1 +");
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.parse_line, "Y = 5");
  EXPECT_EQ(bp_com.current_file->i_line, 3);
}

TEST_F(ParserFiles, LineLengthLimit) {
  // A statement's first line holds up to the limit; one character more is an
  // error but the line is still used.
  const std::string ok(line_text_limit - 1, 'A'), bad(line_text_limit, 'B');
  const std::string path = test_support::temp_path("long.lat");
  write_file(path, ok + "\n" + bad + "\n");
  ASSERT_TRUE(open_root(path));
  ASSERT_TRUE(next_statement());
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_EQ(bp_com.parse_line, ok);
  ASSERT_TRUE(next_statement());
  EXPECT_TRUE(bp_com.error_flag);
  EXPECT_TRUE(has_message("ERROR IN kesp_parser: INPUT LINE HAS TOO MANY CHARACTERS:"));
  EXPECT_TRUE(has_message("     " + std::string(155, 'B') + "\n"));  // message lines end at 160
  EXPECT_EQ(bp_com.parse_line, bad);
}

TEST_F(ParserFiles, InlineFileValueAndBinaryName) {
  ASSERT_TRUE(open_root(fixture("inline_call.lat")));
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(word(":").word, "Q");
  EXPECT_EQ(word(",").word, "QUADRUPOLE");
  EXPECT_EQ(word("=").word, "K1");
  auto w = word(",", true);
  EXPECT_EQ(w.word, "0.25");
  EXPECT_EQ(w.delim, ',');
  EXPECT_FALSE(bp_com.inline_call_active);
  EXPECT_EQ(bp_com.current_file->full_name, canonical(fixture("inline_call.lat")));
  EXPECT_EQ(bp_com.num_lat_files, 2);
  EXPECT_EQ(bp_com.lat_file_names(2), canonical(fixture("k1_value.lat")));
  EXPECT_EQ(word("=").word, "L");
  w = word(",");
  EXPECT_EQ(w.word, "2");
  EXPECT_FALSE(w.found);

  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.current_file->i_line, 2);
  EXPECT_EQ(word(":").word, "G");
  EXPECT_EQ(word(",").word, "EM_FIELD");
  EXPECT_EQ(word("=").word, "GRID");
  w = word(",", true);
  EXPECT_EQ(w.word, "BINARY::field.bin");
  EXPECT_EQ(w.delim, ',');
  EXPECT_EQ(parse_context.i_level, 1);
  EXPECT_EQ(bp_com.num_lat_files, 2);
  EXPECT_EQ(word("=").word, "L");
  EXPECT_FALSE(bp_com.error_flag);
}

// The rest of a statement after an inline call is kept whole while the
// called file is read, however long.
TEST_F(ParserFiles, InlineFileKeepsTheWholeRestOfTheStatement) {
  fs::copy_file(fixture("k1_value.lat"), test_support::temp_path("k1_value.lat"),
                fs::copy_options::overwrite_existing);
  std::string rest = ", L = 2";
  for (int i = 0; i < 30; ++i) rest += ", TILT = 0.1";
  rest += ", X_OFFSET = 7";
  ASSERT_GT(rest.size(), 300u);
  const std::string root = test_support::temp_path("long_rest.lat");
  write_file(root, "Q: QUADRUPOLE, K1 = call::k1_value.lat" + rest + "\n");
  ASSERT_TRUE(open_root(root));
  ASSERT_TRUE(next_statement());
  word(":");
  word(",");
  EXPECT_EQ(word("=").word, "K1");
  EXPECT_EQ(word(",", true).word, "0.25");
  word_t w;
  std::string last;
  for (int n = 0; n < 100; ++n) {
    w = word("=,");
    if (!w.word.empty()) last = w.word;
    if (!w.found) break;
  }
  EXPECT_EQ(last, "7");
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserFiles, InlineFileEndingTheStatement) {
  ASSERT_TRUE(open_root(fixture("inline_call_last.lat")));
  ASSERT_TRUE(next_statement());
  word(":");
  word(",");
  EXPECT_EQ(word("=").word, "L");
  EXPECT_EQ(word(",").word, "2");
  EXPECT_EQ(word("=").word, "K1");
  auto w = word(",", true);
  EXPECT_EQ(w.word, "0.25");
  // Nothing followed the call: the statement ends with no word and no error.
  w = word(",");
  EXPECT_EQ(w.word, "");
  EXPECT_FALSE(w.found);
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(ParserFiles, InlineFileWithMoreThanOneValueIsAnError) {
  ASSERT_TRUE(open_root(fixture("inline_extra.lat")));
  ASSERT_TRUE(next_statement());
  word(":");
  word(",");
  word("=");
  EXPECT_EQ(word(",", true).word, "0.25");
  EXPECT_TRUE(has_message("EXTRA STUFF IN FILE"));
  EXPECT_EQ(word("=").word, "L");
  EXPECT_EQ(parse_context.i_level, 1);
}

TEST_F(ParserFiles, TwentyNestedLevelsOpenTheTwentyFirstIsRefused) {
  // f1 calls f2 calls ... f21; the root is level 1.
  auto file_name = [](int k) { return std::string(1, 'f').append(std::to_string(k)).append(".lat"); };
  for (int k = 1; k <= 21; ++k)
    write_file(test_support::temp_path(file_name(k)), "CALL, FILENAME = " + file_name(k + 1) + "\n");
  ASSERT_TRUE(open_root(test_support::temp_path("f1.lat")));
  int calls = 0;
  while (!bp_com.fatal_error_flag && next_statement()) {
    const auto w = word(",");
    ASSERT_EQ(w.word, "CALL");
    std::string file;
    bool xsif = true, err = true;
    get_called_file(w.delim, file, xsif, err);
    EXPECT_FALSE(xsif);
    if (err) break;
    ++calls;
    ASSERT_LE(calls, 19);
  }
  EXPECT_EQ(calls, 19);
  EXPECT_EQ(bp_com.num_lat_files, 20);
  EXPECT_TRUE(has_message("CALL NESTING GREATER THAN 20 LEVELS"));
  EXPECT_TRUE(bp_com.fatal_error_flag);
  EXPECT_LE(parse_context.i_level, max_call_level);
}

TEST_F(ParserFiles, NestedFilesPopBackToTheCaller) {
  write_file(test_support::temp_path("sub.lat"), "B = 2\n");
  write_file(test_support::temp_path("main.lat"), "CALL, FILE = sub.lat\nC = 3\n");
  ASSERT_TRUE(open_root(test_support::temp_path("main.lat")));
  ASSERT_TRUE(next_statement());
  auto w = word(",");
  std::string file;
  bool xsif = false, err = true;
  get_called_file(w.delim, file, xsif, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(parse_context.i_level, 2);
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.parse_line, "B = 2");
  EXPECT_FALSE(next_statement());
  bool finished = true;
  parser_file_stack("pop", "", &finished, &err);
  EXPECT_FALSE(finished);
  EXPECT_FALSE(err);
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.parse_line, "C = 3");
  EXPECT_EQ(bp_com.current_file->i_line, 2);
  EXPECT_FALSE(next_statement());
  parser_file_stack("pop", "", &finished, &err);
  EXPECT_TRUE(finished);
  parser_file_stack("pop", "", &finished, &err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(has_message("BAD \"RETURN\""));
}

TEST_F(ParserFiles, RelativeNamesFollowTheCallingFile) {
  // The root is named relative to the working directory; the file it calls
  // is named relative to the root's own directory.
  const fs::path dir = test_support::test_temp_dir();
  fs::create_directories(dir / "sub");
  write_file((dir / "sub" / "inner.lat").string(), "B = 2\n");
  write_file((dir / "root.lat").string(), "CALL, FILENAME = sub/inner.lat\n");
  const std::string rel = fs::relative(dir / "root.lat", fs::current_path()).string();
  ASSERT_TRUE(open_root(rel));
  EXPECT_EQ(bp_com.current_file->full_name, canonical((dir / "root.lat").string()));
  ASSERT_TRUE(next_statement());
  const auto w = word(",");
  std::string file;
  bool xsif = false, err = true;
  get_called_file(w.delim, file, xsif, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(bp_com.current_file->full_name, canonical((dir / "sub" / "inner.lat").string()));
  ASSERT_TRUE(next_statement());
  EXPECT_EQ(bp_com.parse_line, "B = 2");
}

TEST_F(ParserFiles, MissingFileIsFatalAndReturnsToTheCaller) {
  const std::string path = test_support::temp_path("main.lat");
  write_file(path, "CALL, FILENAME = nowhere.lat\n");
  ASSERT_TRUE(open_root(path));
  ASSERT_TRUE(next_statement());
  auto w = word(",");
  std::string file;
  bool xsif = false, err = false;
  get_called_file(w.delim, file, xsif, err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(bp_com.fatal_error_flag);
  EXPECT_TRUE(has_message("UNABLE TO OPEN FILE: " + canonical(test_support::temp_path("nowhere.lat"))));
  EXPECT_EQ(bp_com.current_file, &parse_context.file[1]);
}

// A called file whose name is a link to nothing is said to be one, with the
// name at the end of the chain of links.
TEST_F(ParserFiles, ACalledLinkToNothingIsSaidToBeOne) {
  const std::string path = test_support::temp_path("main.lat");
  const std::string link = test_support::temp_path("dangling.lat");
  std::filesystem::remove(link);
  std::filesystem::create_symlink("gone.lat", link);
  write_file(path, "CALL, FILENAME = dangling.lat\n");
  ASSERT_TRUE(open_root(path));
  ASSERT_TRUE(next_statement());
  auto w = word(",");
  std::string file;
  bool xsif = false, err = false;
  get_called_file(w.delim, file, xsif, err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(has_message("UNABLE TO OPEN FILE: "));
  EXPECT_TRUE(has_message("gone.lat\", a name that does not exist")) << captured();
  std::filesystem::remove(link);
}

struct call_case {
  std::string text;
  std::string message;  // blank: no error
  bool err = true;      // the call reports failure
};

TEST_F(ParserFiles, CallStatementSyntax) {
  const std::string dir = test_support::test_temp_dir().string();
  write_file(dir + "/x.lat", "A = 1\n");
  const std::vector<call_case> cases = {
      {"CALL, FILE = x.lat", ""},
      {"CALL, FILENAME = \"x.lat\"", ""},
      // Reading goes on after a missing comma: the file opens, the parse is fatal.
      {"CALL FILENAME = x.lat", "\"CALL\" NOT FOLLOWED BY COMMA", false},
      {"CALL,", "NOTHING AFTER \"CALL\""},
      {"CALL, FILES = x.lat", "INVALID \"CALL\" COMMAND"},
      {"CALL, FILENAME, x.lat", "NO \"=\" AFTER \"FILENAME\""},
      {"CALL, FILENAME = ", "NO FILE NAME SPECIFIED"},
      {"CALL, FILENAME = \"x.lat", "MISSING DOUBLE QUOTE MARK (\") FOR CALL STATEMENT"},
      {"CALL, FILENAME = 'x.lat", "MISSING SINGLE QUOTE MARK (') FOR CALL STATEMENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir + "/root.lat", c.text + "\n");
    TearDown();
    SetUp();
    ASSERT_TRUE(open_root(dir + "/root.lat"));
    ASSERT_TRUE(next_statement());
    const auto w = word(", ");
    ASSERT_EQ(w.word, "CALL");
    std::string file;
    bool xsif = true, err = !c.err;
    get_called_file(w.delim, file, xsif, err);
    EXPECT_EQ(err, c.err && !c.message.empty());
    if (c.message.empty()) {
      EXPECT_FALSE(err);
      EXPECT_EQ(bp_com.current_file->full_name, canonical(dir + "/x.lat"));
      EXPECT_FALSE(bp_com.error_flag);
    } else {
      EXPECT_TRUE(bp_com.fatal_error_flag);
      EXPECT_TRUE(has_message("ERROR IN kesp_parser: " + c.message)) << captured();
    }
  }
}

TEST_F(ParserFiles, ForeignFormatFileIsListedNotRead) {
  const std::string path = test_support::temp_path("root.lat");
  write_file(path, "CALL, FILENAME = xsif::other.xsif\n");
  ASSERT_TRUE(open_root(path));
  ASSERT_TRUE(next_statement());
  const auto w = word(",");
  std::string file;
  bool xsif = false, err = true;
  get_called_file(w.delim, file, xsif, err);
  EXPECT_FALSE(err);
  EXPECT_TRUE(xsif);
  EXPECT_EQ(parse_context.i_level, 1);
  EXPECT_EQ(bp_com.num_lat_files, 2);
  EXPECT_NE(bp_com.lat_file_names(2).find("other.xsif"), std::string::npos);
}

TEST_F(ParserFiles, WordSplitting) {
  bp_com.input_from_file = false;
  bp_com.parse_line = "  ab cd := 3";
  auto w = word(":=");
  EXPECT_EQ(w.word, "AB CD");
  EXPECT_EQ(w.delim, '=');  // ":=" reads as "="
  EXPECT_EQ(bp_com.parse_line, " 3");
  EXPECT_EQ(bp_com.last_word, "AB CD");

  bp_com.parse_line = "q1 x, y";
  w = word(" ,");
  EXPECT_EQ(w.word, "Q1");
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.delim, ' ');  // a blank ended it and "x" begins the rest
  EXPECT_EQ(bp_com.parse_line, "x, y");

  bp_com.parse_line = "\"Quoted Text\", 1";
  std::string s;
  int ix = 0;
  char d = ' ';
  bool found = false;
  get_next_word(s, ix, ",", d, found, false);
  EXPECT_EQ(s, "\"Quoted Text\"");

  bp_com.parse_line = "ABCDEFGH, 2";
  get_next_word(s, ix, ",", d, found, true, false, 5);
  EXPECT_EQ(s, "ABCDE");
  EXPECT_EQ(ix, 5);
  EXPECT_TRUE(has_message("BAD WORD: "));
}

TEST_F(ParserFiles, ExpectedCharacters) {
  bp_com.input_from_file = false;
  ele_struct ele;
  ele.name = "Q1";
  char d = ' ';
  bool found = false;
  bp_com.parse_line = "( )";
  EXPECT_TRUE(expect_this("() ", false, false, "AFTER NAME", ele, d, found));
  EXPECT_FALSE(bp_com.error_flag);

  bp_com.parse_line = " x)";
  EXPECT_FALSE(expect_this(")", false, false, "AFTER NAME", ele, d, found));
  EXPECT_TRUE(has_message("ERROR IN kesp_parser: NO \")\" FOUND AFTER NAME"));
  EXPECT_TRUE(has_message("     FOR ELEMENT: Q1"));

  bp_com.parse_line = " more";
  EXPECT_FALSE(expect_this(" ", false, false, "AT END", ele, d, found));
  EXPECT_TRUE(has_message("EXTRA STUFF ON LINE."));

  bp_com.parse_line = " , next";
  EXPECT_TRUE(expect_one_of(",}", false, ele, d, found));
  EXPECT_EQ(d, ',');
  bp_com.parse_line = "";
  EXPECT_TRUE(expect_one_of(", ", false, ele, d, found));
  EXPECT_FALSE(expect_one_of(",", false, ele, d, found));
  EXPECT_TRUE(has_message("BAD DELIMITOR"));

  EXPECT_TRUE(equal_sign_here(ele, '='));
  bp_com.last_word = "DR";
  EXPECT_FALSE(equal_sign_here(ele, ','));
  EXPECT_TRUE(has_message("NO \"=\" SIGN FOUND AFTER: DR"));
}

struct name_case {
  std::string name;
  std::string message;  // blank: valid
};

TEST_F(ParserFiles, NameSyntax) {
  const std::string n40(40, 'A');
  const std::vector<name_case> cases = {
      {"Q1", ""},
      {"Q.1#2\\X%", ""},
      {"\\Q", ""},
      {"B[K1]", ""},
      {"F(X)", ""},
      {n40, ""},
      {n40 + "[" + n40 + "]", ""},
      {"1Q", "INVALID NAME: UNRECOGNIZED CHARACTERS IN: 1Q"},
      {"Q-1", "INVALID NAME: UNRECOGNIZED CHARACTERS IN: Q-1"},
      {"Q 1", "NO DELIMITER BETWEEN NAMES: Q 1"},
      {"F)X", "UNMATCHED PARENTHESIS: F)X"},
      {"F()", "INVALID: REVERSED PARENTHESES: F()"},
      {"F(X)(Y)", "INVALID: BAD PARENTHESES: F(X)(Y)"},
      {"B]K", "UNMATCHED BRACKET: B]K"},
      {"B[K", "INVALID: REVERSED BRACKETS: B[K"},
      {"B[K][L]", "INVALID: BAD BRACKETS: B[K][L]"},
      {"B[K]X", "INVALID: SOMETHING AFTER CLOSING \"]\" BRACKET: B[K]X"},
      {n40 + "A", "NAME HAS > 40 CHARACTERS: " + n40 + "A"},
      {"A[" + n40 + "A]", "NAME HAS > 40 CHARACTERS: A[" + n40 + "A]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_utils::out_io_buffer_reset();
    int ix = static_cast<int>(c.name.size());
    EXPECT_EQ(verify_valid_name(c.name, ix), c.message.empty());
    if (!c.message.empty()) {
      EXPECT_TRUE(has_message("ERROR IN kesp_parser: " + c.message)) << captured();
    }
  }
  int ix = 0;
  EXPECT_FALSE(verify_valid_name("", ix));
  EXPECT_TRUE(has_message("BLANK NAME"));
  ix = 5;
  EXPECT_FALSE(verify_valid_name("ABC", ix, 3));
  EXPECT_EQ(ix, 3);
  EXPECT_TRUE(has_message("NAME TOO LONG: ABC"));
}

TEST(ParserNames, OldAttributeNames) {
  EXPECT_EQ(parser_translate_attribute_name(quadrupole, "REF"), "REFERENCE");
  EXPECT_EQ(parser_translate_attribute_name(rbend, "L"), "L_CHORD");
  EXPECT_EQ(parser_translate_attribute_name(rbend, "L_ARC"), "L");
  EXPECT_EQ(parser_translate_attribute_name(sbend, "L"), "L");
  EXPECT_EQ(parser_translate_attribute_name(rfcavity, "LAG"), "PHI0");
  EXPECT_EQ(parser_translate_attribute_name(lcavity, "LAG"), "LAG");
}

}  // namespace
