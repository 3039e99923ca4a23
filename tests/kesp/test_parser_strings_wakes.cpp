// String attributes from the parse line, the long- and short-range wake
// files, and the LR_WAKE_SPLINE value.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_strings_wakes.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace kesp;

namespace {

// A root lattice file is open, as during a parse, so that a wake file is
// one level below it.
class ParserStringsWakes : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = bp_com;
    parser_file_stack("init");
    bp_com = bp_common_struct{};
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = true;
    parser_file_stack("init");
    bool eof = false;
    load_parse_line("init", 1, eof);
    root_ = write("ring.lat", "q1: quadrupole, l = 1\nd1: drift, l = 2\n");
    bool err = true;
    parser_file_stack("push", root_, nullptr, &err);
    ASSERT_FALSE(err);
    ele.name = "CAV1";
    ele.key = lcavity;
  }
  void TearDown() override {
    parser_file_stack("init");
    bool eof = false;
    load_parse_line("init", 1, eof);
    bp_com = saved_;
    MessageCapture::TearDown();
  }

  static std::string write(const std::string& name, const std::string& text) {
    const std::string path = test_support::temp_path(name);
    std::ofstream(path) << text;
    return path;
  }
  static bool has(std::string_view text) { return captured().find(text) != std::string::npos; }

  struct read_result {
    char delim = '?';
    bool found = false;
  };
  read_result set_string(std::string_view attrib, const std::string& line, parser_ele_struct* pele = nullptr,
                         std::string* out = nullptr) {
    bp_com.parse_line = line;
    read_result r;
    kesp_parser_string_attribute_set(ele, attrib, r.delim, r.found, pele, out);
    return r;
  }

  ele_struct ele;
  std::string root_;

private:
  bp_common_struct saved_;
};

TEST_F(ParserStringsWakes, StringValuesQuotedOrNotStoredByAttribute) {
  auto r = set_string("TYPE", "  'My  Q', L = 2");
  EXPECT_EQ(ele.type, "My  Q");
  EXPECT_EQ(r.delim, ',');
  EXPECT_EQ(bp_com.parse_line, " L = 2");

  r = set_string("TYPE", "My Q, L = 2");
  EXPECT_EQ(ele.type, "My");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.delim, ' ');

  r = set_string("TO_LINE", "ring_b,x=1");
  EXPECT_EQ(ele.aux_name, "RING_B");
  EXPECT_EQ(r.delim, ',');
  set_string("CRYSTAL_TYPE", "Si(111)");
  EXPECT_EQ(ele.aux_name, "Si(111)");

  parser_ele_struct pele;
  set_string("TO_ELEMENT", "m2", &pele);
  EXPECT_EQ(pele.to_element, "M2");
  std::string wall_name;
  set_string("NAME", "'Inner Wall'", nullptr, &wall_name);
  EXPECT_EQ(wall_name, "Inner Wall");

  set_string("DESCRIP", "'" + std::string(250, 'd') + "'");
  ASSERT_TRUE(ele.descrip.has_value());
  EXPECT_EQ(*ele.descrip, std::string(200, 'd'));
  set_string("ALIAS", std::string(50, 'a'));
  EXPECT_EQ(ele.alias, std::string(40, 'a'));
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_EQ(captured(), "");
}

TEST_F(ParserStringsWakes, QuoteProblemsAreReportedAndTheValueStillStored) {
  ele.alias = "old";
  set_string("ALIAS", "'abc, l = 2");
  EXPECT_EQ(ele.alias, "");
  EXPECT_TRUE(has("ERROR IN kesp_parser: MISSING ENDING QUOTE MARK FOR: ALIAS\n     FOR ELEMENT: CAV1\n"));

  const auto r = set_string("DESCRIP", "\"Main linac\" section, l = 2");
  EXPECT_EQ(ele.descrip.value_or(""), "Main linac");
  EXPECT_EQ(r.delim, ',');
  EXPECT_TRUE(has("EXTRA CHARACTERS FOUND AFTER VALUE OF: DESCRIP\n     I DO NOT UNDERSTAND: SECTION\n"
                  "     FOR ELEMENT: CAV1\n"));
  EXPECT_TRUE(bp_com.error_flag);

  set_string("L", "2");
  EXPECT_TRUE(has("INTERNAL ERROR IN KESP_PARSER_STRING_ATTRIBUTE_SET: I NEED HELP!"));
}

TEST_F(ParserStringsWakes, LongRangeEntriesCloseUpGapsAndReadEveryMember) {
  const std::string file = write("lr.wake",
                                 "! higher-order modes\n"
                                 "&long_range_modes\n"
                                 "  lr(1) = 1.5e9, 2.5, 1e4, 1, 'unpolarized', 0.1, 0.2, 0.3, 0.4, 1e-9\n"
                                 "  LR(2)%FREQ = 2.0e9  lr(2)%r_over_q = 7  lr(2)%angle = \"0.25\" lr(2)%m = 2\n"
                                 "  lr(5)%freq = 3e9, lr(5)%q = 5e3, lr(5)%angle = 'UNPOL'\n"
                                 "/\n");
  ele.wake = std::make_unique<wake_struct>();
  ele.wake->sr_long.mode.v.resize(2);  // the short-range half stays as it was
  ele.wake->sr_long.mode.allocated = true;
  bp_com.parse_line = "'" + file + "', l = 2";
  char delim = ' ';
  bool found = false;
  kesp_parser_string_attribute_set(ele, "LR_WAKE_FILE", delim, found);
  ASSERT_TRUE(ele.wake);
  const wake_struct& w = *ele.wake;
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(w.lr_file, file);
  EXPECT_EQ(w.sr_long.mode.size(), 2);
  EXPECT_TRUE(w.sr_trans.mode.allocated);
  EXPECT_TRUE(w.lr_wake_spline.allocated);
  ASSERT_EQ(w.lr.size(), 3);
  ASSERT_EQ(w.lr.lbound(), 1);

  wake_lr_mode_struct m1;
  m1.freq = m1.freq_given = 1.5e9;
  m1.r_over_q = 2.5;
  m1.q = 1e4;
  m1.m = 1;
  m1.b_sin = 0.1;
  m1.b_cos = 0.2;
  m1.a_sin = 0.3;
  m1.a_cos = 0.4;
  m1.t_ref = 1e-9;
  EXPECT_EQ(w.lr(1), m1);
  wake_lr_mode_struct m2;
  m2.freq = m2.freq_given = 2e9;
  m2.r_over_q = 7;
  m2.angle = 0.25;
  m2.is_polarized = true;
  m2.m = 2;
  EXPECT_EQ(w.lr(2), m2);
  EXPECT_EQ(w.lr(3).freq, 3e9);
  EXPECT_EQ(w.lr(3).q, 5e3);
  EXPECT_FALSE(w.lr(3).is_polarized);
  // Back in the lattice file after the wake file.
  EXPECT_EQ(parse_context.i_level, 1);
  EXPECT_EQ(bp_com.parse_line, " l = 2");
}

// A wake file is opened by its whole name, however long: its first 200
// characters here name another file, which is no wake file.
TEST_F(ParserStringsWakes, WakeFilesAreOpenedByTheirWholeName) {
  const std::string dir = test_support::temp_path(std::string(150, 'd'));
  std::filesystem::create_directories(dir);
  std::string name = dir + "/";
  name.resize(200, 'w');
  std::ofstream(name) << "not a wake file\n";
  const std::string lr = name + ".lr", sr = name + ".sr";
  std::ofstream(lr) << "&long_range_modes lr(1) = 1.5e9, 2.5, 1e4, 1, 'unpolarized' /\n";
  std::ofstream(sr) << "&short_range_modes\n  longitudinal(1) = 1e14 -2e3 3e3 0.5\n  z_max = 0.02\n/\n";
  set_string("LR_WAKE_FILE", "'" + lr + "'");
  ASSERT_TRUE(ele.wake);
  EXPECT_EQ(ele.wake->lr.size(), 1) << captured();
  set_string("SR_WAKE_FILE", sr);
  EXPECT_EQ(ele.wake->sr_long.mode.size(), 1) << captured();
  EXPECT_FALSE(has("ERROR")) << captured();
}

TEST_F(ParserStringsWakes, LongRangeFilesThatAreRefused) {
  struct row {
    const char* text;
    std::vector<std::string> lines;
  };
  const row rows[] = {
      {"&long_range_modes lr(2)%freq = 1e9, lr(2)%angle = 'u' /\n",
       {"CANNOT READ LONG_RANGE_MODES NAMELIST FOR ELEMENT: CAV1", "FROM FILE: "}},
      {"&other_group lr(1)%freq = 1e9 /\n", {"CANNOT READ LONG_RANGE_MODES NAMELIST FOR ELEMENT: CAV1"}},
      {"&long_range_modes\n lr(1)%freq = 1e9\n lr(1)%q = big /\n",
       {"CANNOT READ LONG_RANGE_MODES NAMELIST FOR ELEMENT: CAV1", ":3: bad real \"big\" for \"lr(1)%q\""}},
      {"&long_range_modes lr(501)%freq = 1e9 /\n", {"CANNOT READ LONG_RANGE_MODES NAMELIST"}},
      {"&long_range_modes lr(1)%freq = 1e9 /\n",
       {"LONG_RANGE_MODE ANGLE IS MISSING. MUST BE NUMBER OR \"UNPOLARIZED\"\n     FOR ELEMENT: CAV1\n"
        "     IN FILE: "}},
      {"&long_range_modes lr(1)%freq = 1e9, lr(1)%angle = 'unpolarizedx' /\n",
       {"BAD LONG_RANGE_MODE ANGLE.\n     FOR ELEMENT: CAV1\n     IN FILE: "}},
      // Cut to its 16 characters it would read as another angle.
      {"&long_range_modes\n lr(1)%freq = 1e9,\n lr(1)%angle = '0.12345678901234567' /\n",
       {"CANNOT READ LONG_RANGE_MODES NAMELIST FOR ELEMENT: CAV1",
        "line 3: LR(1)%ANGLE: '0.12345678901234567': 19 characters, longer than the 16 the item takes"}},
  };
  for (const auto& r : rows) {
    sim_utils::out_io_buffer_reset();
    const std::string file = write("bad_lr.wake", r.text);
    read_lr_wake(ele, file);
    for (const auto& l : r.lines) EXPECT_TRUE(has(l)) << r.text << "\nwanted: " << l << "\ngot:\n" << captured();
    EXPECT_EQ(parse_context.i_level, 1) << r.text;
  }
}

TEST_F(ParserStringsWakes, SecondLongRangeFileStartsFromAResetTable) {
  read_lr_wake(ele, write("a.wake", "&long_range_modes lr(1) = 1e9, 1, 300, 0, 'u' lr(2) = 2e9, 1, 400, 0, 'u' /"));
  ASSERT_EQ(ele.wake->lr.size(), 2);
  read_lr_wake(ele, write("b.wake", "&long_range_modes lr(1)%freq = 5e8, lr(1)%angle = 'u' /"));
  ASSERT_EQ(ele.wake->lr.size(), 1);
  EXPECT_EQ(ele.wake->lr(1).freq, 5e8);
  EXPECT_EQ(ele.wake->lr(1).q, 0);
  EXPECT_EQ(captured(), "");
}

TEST_F(ParserStringsWakes, FrequencySpreadDrawsRandomNumbers) {
  ele.wake = std::make_unique<wake_struct>();
  ele.wake->lr_freq_spread = 1e-3;
  read_lr_wake(ele, write("s.wake", "&long_range_modes lr(1)%freq = 1e9, lr(1)%angle = 'u' /"));
  ASSERT_EQ(ele.wake->lr.size(), 1);
  EXPECT_EQ(ele.wake->lr(1).freq_given, 1e9);
  EXPECT_NE(ele.wake->lr(1).freq, 1e9);
  EXPECT_TRUE(bp_com.digest_info.ran_used_unseeded);
}

TEST_F(ParserStringsWakes, ShortRangeLinesAsATable) {
  const std::string file = write("sr.wake",
                                 "! short-range pseudo modes\n"
                                 "&short_range_modes\n"
                                 "  longitudinal(1) = 1e14 -2e3 3e3 0.5\n"
                                 "  LONGITUDINAL(2) = 2 3 4 -0.5  y_axis  LINEAR_T ! trailing comment\n"
                                 "  transverse(1) = 5 6 7 0.25\n"
                                 "  transverse(2)=1 2 3 0.75 x linear_l\n"
                                 "\n"
                                 "  z_max = 0.02\n"
                                 "/\n"
                                 "this line is never read\n");
  ele.wake = std::make_unique<wake_struct>();
  ele.wake->lr.v.resize(1);  // the long-range half stays as it was
  ele.wake->lr.allocated = true;
  read_sr_wake(ele, file);
  EXPECT_EQ(captured(), "");
  ASSERT_TRUE(ele.wake);
  const wake_struct& w = *ele.wake;
  EXPECT_EQ(w.sr_file, file);
  EXPECT_EQ(w.lr.size(), 1);
  EXPECT_TRUE(w.lr_wake_spline.allocated);
  EXPECT_EQ(w.z_sr_max, 0.02);

  struct mode_row {
    double amp, damp, k, phi;
    int polarization, dependence;
  };
  const mode_row want_long[] = {{1e14, -2e3, 3e3, 0.5, 1, 1}, {2, 3, 4, -0.5, 3, 3}};
  const mode_row want_trans[] = {{5, 6, 7, 0.25, 1, 2}, {1, 2, 3, 0.75, 2, 2}};
  auto check = [](const wake_sr_struct& list, const mode_row (&want)[2], const char* which) {
    ASSERT_EQ(list.mode.size(), 2) << which;
    for (int i = 1; i <= 2; ++i) {
      const auto& m = list.mode(i);
      const auto& e = want[i - 1];
      EXPECT_EQ((std::vector<double>{m.amp, m.damp, m.k, m.phi}), (std::vector<double>{e.amp, e.damp, e.k, e.phi}))
          << which << i;
      EXPECT_EQ(m.polarization, e.polarization) << which << i;
      EXPECT_EQ(m.transverse_dependence, e.dependence) << which << i;
      EXPECT_EQ(m.b_sin + m.b_cos + m.a_sin + m.a_cos, 0) << which << i;
    }
  };
  check(w.sr_long, want_long, "longitudinal ");
  check(w.sr_trans, want_trans, "transverse ");
  EXPECT_EQ(parse_context.i_level, 1);
}

TEST_F(ParserStringsWakes, ShortRangeErrorsStopTheReadAndCloseTheFile) {
  const std::string item = "longitudinal(1) = 1 2 3 4";
  const std::string long_141 = item + std::string(141 - item.size() - 4, ' ') + "none";
  const std::string long_1030 = item + std::string(1030 - item.size() - 4, ' ') + "none";
  struct row {
    const char* body;
    const char* message;
  };
  const row rows[] = {
      {"z_max= 1", "BAD PARAMETER NAME IN SHORT_RANGE_MODES NAMELIST: z_max= 1\n"
                   "     (MUST BE \"LONGITUDINAL\", \"TRANSVERSE\", OR \"Z_MAX\")\n     FROM FILE: "},
      {"longitudinal(101) = 1 2 3 4", "BAD WAKE MODE INDEX IN SHORT_RANGE_MODES NAMELIST: longitudinal(101) = 1 2 3 4"},
      {"longitudinal(x) = 1 2 3 4", "BAD WAKE MODE INDEX IN SHORT_RANGE_MODES NAMELIST: "},
      {"transverse 1 = 1 2 3 4", "MISING \"(\" IN SHORT_RANGE_MODES NAMELIST: transverse 1 = 1 2 3 4"},
      {"longitudinal(1) 1 2 3 4", "MISING \"=\" SIGN IN SHORT_RANGE_MODES NAMELIST: "},
      {"longitudinal(1) = 1 2 3", "MISING NUMBER IN SHORT_RANGE_MODES NAMELIST: "},
      {"longitudinal(1) = 1 2 x 4", "MALFORMED NUMBER IN SHORT_RANGE_MODES NAMELIST: "},
      {"longitudinal(1) = 1 2 3 4 z_axis", "BAD SWITCH NAME IN SHORT_RANGE_MODES NAMELIST: "},
      {"longitudinal(1) = 1 2 3 4 none linear_leading more", "EXTRA STUFF ON LINE: "},
      {"  z_max = 1 2", "EXTRA STUFF ON LINE:   z_max = 1 2"},
      {"z_max", "MISING \"=\" SIGN IN SHORT_RANGE_MODES NAMELIST: z_max\n"},
      // A line past 140 characters is refused, not cut before its last item.
      {long_141.c_str(), "SHORT_RANGE_MODES LINE 3 HAS TOO MANY CHARACTERS (MORE THAN 140):\n     longitudinal(1)"},
      {long_1030.c_str(), "SHORT_RANGE_MODES LINE 3 HAS TOO MANY CHARACTERS (MORE THAN 140):\n"},
  };
  for (const auto& r : rows) {
    sim_utils::out_io_buffer_reset();
    const std::string file =
        write("bad_sr.wake", std::string("&short_range_modes\n longitudinal(1) = 1 1 1 1\n") + r.body + "\n/\n");
    ele.wake.reset();
    read_sr_wake(ele, file);
    EXPECT_TRUE(has(r.message)) << r.body << "\n" << captured();
    EXPECT_TRUE(has("     FOR ELEMENT: CAV1\n")) << r.body;
    EXPECT_EQ(ele.wake->sr_long.mode.size(), 0) << r.body;
    EXPECT_EQ(ele.wake->z_sr_max, 0) << r.body;
    EXPECT_EQ(parse_context.i_level, 1) << r.body;
  }
  // The lattice file goes on where it stood.
  bool eof = true;
  load_parse_line("new_command", 1, eof);
  EXPECT_FALSE(eof);
  EXPECT_EQ(bp_com.parse_line, "q1: quadrupole, l = 1");
}

TEST_F(ParserStringsWakes, ShortRangeFileProblemsAfterReading) {
  // Indices 1 and 3: two records taken, the second never set.
  read_sr_wake(ele, write("j.wake", "&short_range_modes\nlongitudinal(1) = 1 2 3 4\nlongitudinal(3) = 5 6 7 8\n"
                                    "z_max = 1\n/\n"));
  EXPECT_TRUE(has("JUMBLED INDEX FOR LONGITUDINAL SHORT_RANGE_MODES FROM FILE: "));
  EXPECT_FALSE(has("TRANSVERSE"));
  ASSERT_EQ(ele.wake->sr_long.mode.size(), 2);
  EXPECT_EQ(ele.wake->sr_long.mode(1).phi, 4);
  EXPECT_EQ(ele.wake->sr_long.mode(2).phi, real_garbage);
  EXPECT_EQ(ele.wake->z_sr_max, 1);

  sim_utils::out_io_buffer_reset();
  read_sr_wake(ele, write("z.wake", "&short_range_modes\ntransverse(1) = 1 2 3 4\n/\n"));
  EXPECT_TRUE(has("Z_MAX NOT SET FOR SHORT_RANGE_MODES FROM FILE: "));
  EXPECT_EQ(ele.wake->sr_trans.mode.size(), 1);
  EXPECT_EQ(ele.wake->z_sr_max, real_garbage);

  sim_utils::out_io_buffer_reset();
  read_sr_wake(ele, write("e.wake", "&short_range_modes\ntransverse(1) = 1 2 3 4\n"));
  EXPECT_TRUE(has("END OF FILE REACHED BEFORE SHORT_RANGE_MODES NAMELIST PARSED.\n     FROM FILE: "));
  EXPECT_EQ(parse_context.i_level, 1);

  sim_utils::out_io_buffer_reset();
  read_sr_wake(ele, test_support::temp_path("absent.wake"));
  EXPECT_TRUE(has("UNABLE TO OPEN FILE: "));
  EXPECT_EQ(parse_context.i_level, 1);
}

TEST_F(ParserStringsWakes, WakeSplineValue) {
  lat_struct lat;
  struct row {
    const char* text;
    bool err;
    double t_max;
    const char* message;
  };
  const row rows[] = {
      {"t_max = 2*3}, l = 1", false, 6, ""},
      {"T_MAX = 1, t_max = 4}", false, 4, ""},
      {"t_max = 1} l", true, 1, "BAD DELIMITOR\n     FOR ELEMENT: CAV1"},
      {"t_min = 1}", true, -1, "UNKNOWN WAKE_LR_SPLINE COMPONENT: T_MIN\n     FOR ELEMENT: CAV1"},
      {" = 1}", true, -1, "MANGLED WAKE_LR_SPLINE DEFINITION FOR ELEMENT: CAV1"},
      {"t_max 1}", true, -1, "NO \"=\" FOUND IN WAKE_LR_SPLINE DEFINITION"},
  };
  for (const auto& r : rows) {
    sim_utils::out_io_buffer_reset();
    wake_lr_spline_struct spline;
    spline.t_max = -1;
    bp_com.parse_line = r.text;
    char delim = ' ';
    bool found = false, err = false;
    parse_wake_lr_spline(spline, ele, lat, delim, found, err);
    EXPECT_EQ(err, r.err) << r.text;
    EXPECT_EQ(spline.t_max, r.t_max) << r.text;
    EXPECT_TRUE(has(r.message)) << r.text << "\n" << captured();
    if (!r.err) {
      EXPECT_EQ(found, std::string_view(r.text).ends_with(", l = 1")) << r.text;
    }
  }
}

}  // namespace
