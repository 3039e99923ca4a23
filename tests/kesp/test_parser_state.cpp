// The parser's state record, its message layout and flags, the predefined
// constants and the small services around them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "tests/kesp/lattice_fixtures.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

class ParserState : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    bp_com = bp_common_struct{};
    file_.full_name = "/lat/ring.lat";
    file_.i_line = 12;
    bp_com.current_file = &file_;
    bp_com.input_line1 = "Q: QUAD, L = 1,";
    bp_com.input_line2 = "   K1 = x   ";
  }
  void TearDown() override {
    bp_com = bp_common_struct{};
    bool eof = false;
    load_parse_line("init", 1, eof);
    MessageCapture::TearDown();
  }
  parser_file_struct file_;
};

struct layout_case {
  std::string label;
  int level;
  std::string parser_name;
  bool input_line_valid;
  bool blank_file;
  std::vector<std::string> expected;
};

TEST_F(ParserState, MessageLayouts) {
  const std::vector<layout_case> cases = {
      {"error, named, in file", 7, "kesp_parser", true, false,
       {"ERROR IN kesp_parser: BAD VALUE", "     FOR ELEMENT: Q", "      IN FILE: /lat/ring.lat",
        "      AT OR BEFORE LINE: 12", "     Q: QUAD, L = 1,", "     K1 = x", ""}},
      {"error, unnamed, root file", 7, "", false, false,
       {"ERROR: BAD VALUE", "     FOR ELEMENT: Q", "      ROOT FILE: /lat/ring.lat", ""}},
      {"warning, named, root file", 3, "kesp_parser", false, false,
       {"WARNING IN kesp_parser: BAD VALUE", "     FOR ELEMENT: Q", "      ROOT FILE: /lat/ring.lat", ""}},
      {"warning, unnamed, in file", 3, "", true, false,
       {"WARNING: BAD VALUE", "     FOR ELEMENT: Q", "      IN FILE: /lat/ring.lat",
        "      AT OR BEFORE LINE: 12", "     Q: QUAD, L = 1,", "     K1 = x", ""}},
      {"note, named, no file", 0, "set_ele_attribute", false, true,
       {"Note from: set_ele_attribute: BAD VALUE", "     FOR ELEMENT: Q", ""}},
      {"note, unnamed, root file", 0, "", false, false,
       {"Note: BAD VALUE", "     FOR ELEMENT: Q", "      ROOT FILE: /lat/ring.lat", ""}},
      {"other level: no header", 5, "kesp_parser", false, false,
       {"     FOR ELEMENT: Q", "      ROOT FILE: /lat/ring.lat", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sim_utils::out_io_buffer_reset();
    bp_com.parser_name = c.parser_name;
    bp_com.input_line_valid = c.input_line_valid;
    file_.full_name = c.blank_file ? "" : "/lat/ring.lat";
    parser_error("BAD VALUE   ", "FOR ELEMENT: Q", std::nullopt, std::nullopt, nullptr, nullptr, false, c.level);
    EXPECT_EQ(lines(), c.expected);
  }
}

TEST_F(ParserState, MessageWithSequenceElementAndAllTexts) {
  bp_com.input_line_valid = true;
  sequence_struct seq;
  seq.file_name = "/lat/lines.lat";
  seq.line_number = 7;
  parser_ele_struct pele;
  pele.lat_file = "/lat/defs.lat";
  pele.ix_line_in_file = 3;
  parser_error("BAD LINE", "A", "  B", "C", &seq, &pele);
  const std::vector<std::string> expected = {
      "ERROR: BAD LINE", "     A", "     B", "     C", "      IN FILE: /lat/lines.lat", "      AT LINE: 7",
      "     Q: QUAD, L = 1,", "     K1 = x", "      ELEMENT DEFINED IN FILE: /lat/defs.lat",
      "      AT LINE: 3", ""};
  EXPECT_EQ(lines(), expected);
}

TEST_F(ParserState, LongTextsAreCutAt160) {
  const std::string long_text(300, 'X');
  parser_error(long_text, long_text);
  const auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], "ERROR: " + std::string(153, 'X'));
  EXPECT_EQ(l[1], "     " + std::string(155, 'X'));
}

// Texts are cut at 160 characters, the names of files never: a file in a
// deep folder is named whole.
TEST_F(ParserState, FileNamesAreShownWhole) {
  const std::string deep = "/" + std::string(150, 'd') + "/" + std::string(100, 'e') + "/ring.lat";
  file_.full_name = deep;
  bp_com.input_line_valid = false;
  parser_error("BAD VALUE");
  EXPECT_EQ(lines().at(1), "      ROOT FILE: " + deep);
  sim_utils::out_io_buffer_reset();
  bp_com.input_line_valid = true;
  sequence_struct seq;
  seq.file_name = deep;
  parser_ele_struct pele;
  pele.lat_file = deep + ".defs";
  parser_error("BAD VALUE", std::nullopt, std::nullopt, std::nullopt, &seq, &pele);
  const auto l = lines();
  EXPECT_EQ(l.at(1), "      IN FILE: " + deep);
  EXPECT_NE(std::find(l.begin(), l.end(), "      ELEMENT DEFINED IN FILE: " + deep + ".defs"), l.end());
  sim_utils::out_io_buffer_reset();
  parser_error("BAD VALUE");
  EXPECT_EQ(lines().at(1), "      IN FILE: " + deep);
}

TEST_F(ParserState, MessageFlags) {
  bp_com.write_digested = true;
  bp_com.print_err = false;
  parser_error("QUIET WARNING", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, false, 3);
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(bp_com.write_digested);
  EXPECT_FALSE(bp_com.error_flag);

  parser_error("NOTE", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, true, 0);
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.fatal_error_flag);

  parser_error("PLAIN ERROR");
  EXPECT_TRUE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.fatal_error_flag);

  parser_error("STOPPING ERROR", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, true);
  EXPECT_TRUE(bp_com.fatal_error_flag);
}

TEST(ParserStateDeath, StopHereEndsTheRunWithStopOnError) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        bp_com.parser_name = "kesp_parser";
        parser_error("FATAL THING", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, true);
        std::exit(0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "ERROR IN kesp_parser: FATAL THING");
}

TEST_F(ParserState, PredefinedConstants) {
  bp_com.num_const = 40;
  init_kesp_parser_common();
  EXPECT_EQ(bp_com.num_const, 28);
  EXPECT_EQ(bp_com.num_const_predefined, 28);
  const auto& c = bp_com.const_k;
  ASSERT_EQ(c.lbound(), 1);
  ASSERT_EQ(c.ubound(), 28);
  auto value = [&](const std::string& name) {
    for (int i = 1; i <= 28; ++i) {
      if (c(i).name == name) return c(i).value;
    }
    ADD_FAILURE() << name << " missing";
    return 0.0;
  };
  EXPECT_EQ(c(1).name, "PI");
  EXPECT_EQ(c(28).name, "ANOM_MOMENT_DEUTERON");
  EXPECT_EQ(value("TWOPI"), 6.283185307179586);
  EXPECT_EQ(value("DEGRAD"), 57.29577951308232);
  EXPECT_EQ(value("DEGREES"), M_PI / 180);
  EXPECT_EQ(value("RADDEG"), M_PI / 180);
  EXPECT_EQ(value("E_LOG"), 2.718281828459);
  EXPECT_EQ(value("R_P"), 2.8179403227e-15 * 510998.9461 / 938272081.3);
  EXPECT_DOUBLE_EQ(value("R_P"), 1.5346982647904073e-18);
  EXPECT_EQ(value("EMASS"), 510998.9461 * 1e-9);

  // indexx lists the slots in ascending name order and is a permutation.
  std::vector<bool> seen(29, false);
  for (int k = 1; k <= 28; ++k) {
    const int slot = c(k).indexx;
    ASSERT_GE(slot, 1);
    ASSERT_LE(slot, 28);
    EXPECT_FALSE(seen[static_cast<std::size_t>(slot)]);
    seen[static_cast<std::size_t>(slot)] = true;
    if (k > 1) {
      EXPECT_LT(c(c(k - 1).indexx).name, c(slot).name);
    }
  }
  EXPECT_EQ(c(c(1).indexx).name, "ANOM_MOMENT_DEUTERON");
}

TEST(ParserRecords, RandomUseFollowsTheStatus) {
  struct ran_case {
    int status;
    bool unseeded, seeded;
  };
  for (const ran_case& c : {ran_case{0, true, false}, ran_case{1, false, true}, ran_case{2, false, false}}) {
    bp_com.digest_info = parse_settings_struct{};
    bp_com.digest_info.ran_status = c.status;
    bp_set_ran_status();
    EXPECT_EQ(bp_com.digest_info.ran_used_unseeded, c.unseeded);
    EXPECT_EQ(bp_com.digest_info.ran_used_seeded, c.seeded);
  }
  bp_com = bp_common_struct{};
}

TEST(ParserRecords, PlatGrowsKeepingEntries) {
  parser_lat_struct plat;
  allocate_plat(plat, 2);
  ASSERT_EQ(plat.ele.size(), 3u);
  EXPECT_EQ(plat.ele[2].ele_pt, -999);
  EXPECT_EQ(plat.ele[2].ref_pt, -999);
  plat.ele[1].ref_name = "Q1";
  plat.ele[1].control.push_back({"B1", "K1", {}, {1.0, 2.0}, 0});
  allocate_plat(plat, 5);
  ASSERT_EQ(plat.ele.size(), 6u);
  EXPECT_EQ(plat.ele[1].ref_name, "Q1");
  ASSERT_EQ(plat.ele[1].control.size(), 1u);
  EXPECT_EQ(plat.ele[1].control[0].y_knot[1], 2.0);
  EXPECT_EQ(plat.ele[5].offset, 0.0);
  EXPECT_FALSE(plat.ele[5].superimpose);
}

int custom_calls = 0;
void counting_init_custom(ele_struct& ele, bool& err_flag) {
  ++custom_calls;
  err_flag = ele.name == "FAILS";
}

TEST_F(ParserState, CustomElementsGetOneHookCallEach) {
  lat_struct lat;
  kesp_test::make_main_line(lat, 4);
  ASSERT_FALSE(lat.branch.empty());
  auto& ele = lat.branch[0].ele;
  ele[0].tracking_method = custom;            // element 0 is skipped
  ele[1].aperture_type = custom_aperture;     // aperture alone is enough
  ele[2].tracking_method = custom;
  ele[2].field_calc = custom;                 // still one call
  ele[2].name = "FAILS";
  ele[4].spin_tracking_method = custom;
  const auto saved = kesp_hooks.init_custom;
  kesp_hooks.init_custom = &counting_init_custom;
  custom_calls = 0;
  parser_init_custom_elements(lat);
  kesp_hooks.init_custom = saved;
  EXPECT_EQ(custom_calls, 3);
  EXPECT_TRUE(bp_com.error_flag);
}

TEST_F(ParserState, PrintDirectiveWithoutExpressions) {
  lat_struct lat;
  bp_com.input_line2 = "  PRINT, Ring is ready";
  parse_context.have_saved_line = true;
  parse_context.saved_line = "A = 1";
  bp_com.parse_line = "Ring is ready";
  bool eof = true;
  parser_print_line(lat, eof);
  EXPECT_FALSE(parse_context.have_saved_line);
  EXPECT_EQ(bp_com.parse_line, "");
  ASSERT_EQ(bp_com.num_lat_files, 1);
  EXPECT_EQ(bp_com.lat_file_names(1), "!PRINT:Ring is ready");
  EXPECT_NE(captured().find("Message in Lattice File: Ring is ready"), std::string::npos);

  // A single grave accent is no expression: the text stays as written.
  bp_com.input_line2 = "PRINT, cost `5";
  parser_print_line(lat, eof);
  ASSERT_EQ(bp_com.num_lat_files, 2);
  EXPECT_EQ(bp_com.lat_file_names(2), "!PRINT:cost `5");
}

TEST_F(ParserState, PrintDirectiveEvaluatesBetweenGraveAccents) {
  lat_struct lat;
  init_kesp_parser_common();
  bp_com.input_line2 = "PRINT, Two pi is `2*pi` m, `1/0` or `pi";
  bool eof = false;
  parser_print_line(lat, eof);
  // 14 significant digits of 2 pi; a failed evaluation shows "???" and a lone
  // grave accent stays.
  EXPECT_EQ(bp_com.lat_file_names(1), "!PRINT:Two pi is 6.2831853071796 m, ??? or `pi");
}

}  // namespace
