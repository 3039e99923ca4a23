#pragma once
// Runs the stages of the top-level parse one at a time on a lattice text
// written to the test's scratch directory, with messages captured and the
// parser's process-wide state put back afterwards.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kesp_parser_test {

inline void write_file(const std::string& path, std::string_view text) { std::ofstream(path) << text; }

class ParserStages : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_bookkeeper_ = kesp::kesp_com.auto_bookkeeper;
    kesp::bp_com = kesp::bp_common_struct{};
  }
  void TearDown() override {
    bool eof = false;
    kesp::parser_file_stack("init");
    kesp::load_parse_line("init", 1, eof);
    kesp::bp_com = kesp::bp_common_struct{};
    kesp::kesp_com.auto_bookkeeper = saved_bookkeeper_;
    MessageCapture::TearDown();
  }

  // Writes `text` as the root file and reads its statements as kesp_parser's
  // first stage does.
  kesp::parser_stage_end read(std::string_view text) {
    root = test_support::temp_path("root.lat");
    write_file(root, text);
    kesp::parser_start_bp_com(loc);
    kesp::parser_init_tables(lat);
    bool err = true;
    kesp::parser_file_stack("init");
    kesp::parser_file_stack("push", root, nullptr, &err);
    EXPECT_FALSE(err) << captured();
    kesp::parser_init_definitions(lat);
    return kesp::parser_statement_loop(loc, lat);
  }

  // Reads `text`, checks the tables and expands the USE line into branch 0.
  void read_and_expand(std::string_view text) {
    ASSERT_EQ(read(text), kesp::parser_stage_end::go_on) << captured();
    ASSERT_EQ(kesp::parser_check_tables(lat, ""), kesp::parser_stage_end::go_on) << captured();
    auto& ctx = kesp::parse_context;
    int n_use = 0;
    kesp::parser_expand_line(lat, lat.use_name, ctx.sequence, ctx.in_name, ctx.in_indexx, ctx.seq_name,
                             ctx.seq_indexx, ctx.in_lat, n_use, false);
    ASSERT_FALSE(kesp::bp_com.fatal_error_flag) << captured();
  }

  // The definition named `name`, or nullptr.
  static kesp::ele_struct* def(std::string_view name) {
    const int i = kesp::parser_find_definition(name);
    return i < 0 ? nullptr : &kesp::parse_context.in_lat.ele[static_cast<std::size_t>(i)];
  }
  static kesp::parser_ele_struct& pdef(std::string_view name) {
    return kesp::parse_context.plat.ele[static_cast<std::size_t>(kesp::parser_find_definition(name))];
  }

  static int lines_with(std::string_view piece) {
    int n = 0;
    for (const std::string& l : lines())
      if (l.find(piece) != std::string::npos) ++n;
    return n;
  }
  static bool said(std::string_view piece) { return lines_with(piece) > 0; }

  std::string root;
  kesp::kesp_parser_locals_struct loc;
  kesp::lat_struct lat;

private:
  bool saved_bookkeeper_ = true;
};

}  // namespace kesp_parser_test
