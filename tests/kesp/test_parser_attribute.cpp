#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "tests/kesp/attribute_state.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

struct outcome {
  bool err = false;
  char delim = '?';
  bool delim_found = true;
};

struct options {
  int how = def_mode;
  bool with_pele = true;
  bool check_free = false;
  bool mixed = false;
  bool set_field_master = true;
};

// A definition lattice like the parser's: the pseudo-elements first, then
// one element of each key the items need. Items are read from
// bp_com.parse_line, as the statement loop leaves it after the comma.
class ParserAttribute : public test_support::MessageCapture {
protected:
  enum : int { BEAM = 1, PARAM, BSTART, KCOM, QF, D, B, RB, CAV, M, OV, GR, SX, OCT, SQ, K };

  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    saved_kesp_ = kesp_com;
    saved_vok_ = vok_com;
    init_kesp_parser_common();
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
    bp_com.fatal_error_flag = false;
    bp_com.write_digested = true;
    bp_com.digest_info = parse_settings_struct{};

    kesp_nav_test::make_line(lat, K);
    const struct {
      const char* name;
      int key;
    } eles[] = {{"BEGINNING", beginning_ele}, {"BEAM", def_mad_beam}, {"PARAMETER", def_parameter},
                {"BEAM_START", def_beam_start}, {"KESP_COM", bend_sol_}, {"QF", quadrupole},
                {"D", drift},                  {"B", sbend},          {"RB", rbend},
                {"CAV", rfcavity},             {"M", multipole},      {"OV", overlay},
                {"GR", group},                 {"SX", sextupole},     {"OCT", octupole},
                {"SQ", sol_quad},              {"K", kicker}};
    for (int i = 0; i <= K; ++i) {
      ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
      e.name = eles[i].name;
      e.key = eles[i].key;
      e.value[l] = 0;
    }
  }
  void TearDown() override {
    bp_com = saved_bp_;
    kesp_com = saved_kesp_;
    vok_com = saved_vok_;
    MessageCapture::TearDown();
  }

  outcome set(int ix, const std::string& text, options o = {}) {
    bp_com.parse_line = text;
    outcome r;
    parser_set_attribute(o.how, ele(ix), r.delim, r.delim_found, r.err, o.with_pele ? &pele : nullptr,
                         o.check_free, o.mixed, o.set_field_master);
    return r;
  }

  ele_struct& ele(int ix) { return lat.ele[static_cast<std::size_t>(ix)]; }

  static bool said(const std::string& piece) { return captured().find(piece) != std::string::npos; }

  lat_struct lat;
  parser_ele_struct pele;

private:
  bp_common_struct saved_bp_;
  kesp_common_struct saved_kesp_;
  vok_common_struct saved_vok_;
};

TEST_F(ParserAttribute, QuadrupoleValueFlagAndMethod) {
  // Two items of one statement: the first stops at the comma, the second at the end.
  outcome r = set(QF, "L = 2*PI/4, K1 = 0.3");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.delim, ',');
  EXPECT_TRUE(r.delim_found);
  EXPECT_EQ(ele(QF).value[l], 1.5707963267948966);
  r = set(QF, bp_com.parse_line);
  EXPECT_FALSE(r.err);
  EXPECT_FALSE(r.delim_found);
  EXPECT_EQ(ele(QF).value[k1], 0.3);

  r = set(QF, "TILT");
  EXPECT_FALSE(r.err);
  EXPECT_DOUBLE_EQ(ele(QF).value[tilt], std::numbers::pi / 4);

  r = set(QF, "TRACKING_METHOD = runge_kutta");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(ele(QF).tracking_method, 3);
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_FALSE(bp_com.error_flag);
}

// A step count or length the tracking cannot use is refused where it is
// written and the element keeps what it had; 0 (left to the other setting)
// and the bounds pass.
TEST_F(ParserAttribute, StepSettingsTheTrackingCannotUseAreRefused) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"NUM_STEPS = -1", "NUM_STEPS = -1"},
      {"NUM_STEPS = 2e9", "IS NOT A NUMBER OF STEPS FROM 0 TO 1000000"},
      {"DS_STEP = 1e-300", "IS NEITHER 0 NOR A STEP OF AT LEAST SIGNIFICANT_LENGTH"},
      {"DS_STEP = -0.1", "DS_STEP = -0.1"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    sim_utils::out_io_buffer_reset();
    bp_com.error_flag = false;
    ele(QF).value[num_steps] = 0;
    ele(QF).value[ds_step] = 0;
    EXPECT_TRUE(set(QF, text).err);
    EXPECT_TRUE(bp_com.error_flag);
    EXPECT_TRUE(said(message)) << captured();
    EXPECT_EQ(ele(QF).value[num_steps], 0);
    EXPECT_EQ(ele(QF).value[ds_step], 0);
  }
  const std::vector<std::pair<std::string, double>> accepted = {
      {"NUM_STEPS = 0", 0}, {"NUM_STEPS = 1e6", 1e6}, {"DS_STEP = 0", 0}, {"DS_STEP = 1e-10", 1e-10}};
  for (const auto& [text, v] : accepted) {
    SCOPED_TRACE(text);
    bp_com.error_flag = false;
    EXPECT_FALSE(set(QF, text).err) << captured();
    EXPECT_FALSE(bp_com.error_flag);
    EXPECT_EQ(ele(QF).value[text[0] == 'N' ? num_steps : ds_step], v);
  }
}

TEST_F(ParserAttribute, StringAttributeIsKeptAsWritten) {
  const outcome r = set(QF, "TYPE = 'My Q'");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(ele(QF).type, "My Q");
}

TEST_F(ParserAttribute, TiltWrittenAloneTakesTheKeysDefault) {
  const struct {
    int ix;
    double tilt;
  } cases[] = {{QF, std::numbers::pi / 4}, {SQ, std::numbers::pi / 4}, {SX, std::numbers::pi / 6},
               {OCT, std::numbers::pi / 8}};
  for (const auto& c : cases) {
    EXPECT_FALSE(set(c.ix, "TILT").err);
    EXPECT_DOUBLE_EQ(ele(c.ix).value[tilt], c.tilt) << ele(c.ix).name;
  }
  EXPECT_FALSE(bp_com.error_flag);

  EXPECT_TRUE(set(D, "TILT").err);
  EXPECT_TRUE(said("SORRY I'M NOT PROGRAMMED TO USE A \"TILT\" DEFAULTFOR A: Drift")) << captured();
  EXPECT_EQ(ele(D).value[tilt], 0);
}

TEST_F(ParserAttribute, OtherFlagsWrittenAlone) {
  EXPECT_FALSE(set(M, "T2").err);
  ASSERT_TRUE(ele(M).b_pole.has_value());
  EXPECT_DOUBLE_EQ((*ele(M).b_pole)[2], std::numbers::pi / 6);
  EXPECT_FALSE(set(B, "FINT, FINTX").err);
  EXPECT_FALSE(set(B, bp_com.parse_line).err);
  EXPECT_EQ(ele(B).value[fint], 0.5);
  EXPECT_EQ(ele(B).value[fintx], 0.5);
  EXPECT_FALSE(bp_com.error_flag);

  EXPECT_TRUE(set(M, "K2L").err);
  EXPECT_TRUE(said("EXPECTING \"=\" AFTER ATTRIBUTE: K2L"));
  EXPECT_TRUE(set(QF, "K1").err);
  EXPECT_TRUE(said("EXPECTING \"=\" AFTER ATTRIBUTE: K1"));
}

TEST_F(ParserAttribute, BadSwitchValueGivesItsMessage) {
  ele(QF).tracking_method = kesp_standard;
  // Table names are matched whole, never as abbreviations.
  EXPECT_TRUE(set(QF, "TRACKING_METHOD = RUNGE").err);
  const std::vector<std::string> got = lines();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "ERROR IN kesp_parser: BAD \"TRACKING_METHOD\" SWITCH FOR: QF");
  EXPECT_EQ(got[1], "     I DO NOT UNDERSTAND: RUNGE");
  EXPECT_EQ(ele(QF).tracking_method, kesp_standard);
}

TEST_F(ParserAttribute, MethodNotAllowedForTheKey) {
  EXPECT_TRUE(set(QF, "TRACKING_METHOD = Static").err);
  const std::vector<std::string> got = lines();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "ERROR IN kesp_parser: NOT A VALID TRACKING_METHOD: STATIC");
  EXPECT_EQ(got[1], "     FOR: QF");
  EXPECT_EQ(got[2], "     WHICH IS A: Quadrupole");
  EXPECT_EQ(ele(QF).tracking_method, kesp_standard);

  // In a list of differing elements the item is skipped without a word.
  test_support::MessageCapture::TearDown();
  test_support::MessageCapture::SetUp();
  bp_com.error_flag = false;
  options mixed;
  mixed.how = redef_mode;
  mixed.mixed = true;
  EXPECT_FALSE(set(QF, "TRACKING_METHOD = Static", mixed).err);
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_EQ(ele(QF).tracking_method, kesp_standard);
}

TEST_F(ParserAttribute, OldSpinMethodReadsAsTracking) {
  ele(QF).spin_tracking_method = symp_lie_vok;
  EXPECT_FALSE(set(QF, "SPIN_TRACKING_METHOD = kesp_standard").err);
  EXPECT_TRUE(said("SPIN_TRACKING_METHOD = KESP_STANDARD NOW NO LONGER VALID."));
  EXPECT_EQ(ele(QF).spin_tracking_method, tracking);
  EXPECT_FALSE(bp_com.write_digested);
}

TEST_F(ParserAttribute, SwitchSlicesAndTargets) {
  EXPECT_FALSE(set(B, "FRINGE_TYPE = BASIC_BEND").err);
  EXPECT_EQ(ele(B).value[fringe_type], 7);
  EXPECT_FALSE(set(QF, "APERTURE_TYPE = elliptical").err);
  EXPECT_EQ(ele(QF).aperture_type, 3);
  EXPECT_FALSE(bp_com.error_flag);
  // Only None .. Full exist for keys other than bends.
  EXPECT_TRUE(set(QF, "FRINGE_TYPE = BASIC_BEND").err);
  EXPECT_TRUE(said("BAD \"FRINGE_TYPE\" SWITCH FOR: QF"));
}

TEST_F(ParserAttribute, TrueRbendGeometryIsStoredButRefusedOnAnSbend) {
  EXPECT_FALSE(set(RB, "VOK_FIELD_GEOMETRY = TRUE_RBEND").err);
  EXPECT_EQ(ele(RB).value[vok_field_geometry], 3);
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(set(B, "VOK_FIELD_GEOMETRY = TRUE_RBEND").err);
  EXPECT_EQ(ele(B).value[vok_field_geometry], 3);
  EXPECT_TRUE(bp_com.error_flag);
  EXPECT_TRUE(said("TRUE_RBEND IS NOT A VALID VOK_FIELD_GEOMETRY VALUE FOR AN SBEND"));
}

TEST_F(ParserAttribute, RenamedAttributesLandInTheirNewSlots) {
  const struct {
    int ix;
    const char* text;
    int slot;
    const char* warning;  // empty: silent
  } cases[] = {
      {RB, "L = 2", l_chord, ""},
      {RB, "L_ARC = 2", l, ""},
      {CAV, "LAG = 2", phi0, ""},
      {CAV, "DPHI0 = 2", phi0_multipass, "THE ATTRIBUTE NAME \"DPHI0\" HAS BEEN CHANGED TO \"PHI0_MULTIPASS\""},
      {QF, "RADIUS = 2", r0_mag, "THE ATTRIBUTE \"RADIUS\" HAS BEEN CHANGED TO \"R0_MAG\""},
  };
  for (const auto& c : cases) {
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
    bp_com.write_digested = true;
    ele(c.ix).value = {};
    EXPECT_FALSE(set(c.ix, c.text).err) << c.text;
    EXPECT_EQ(ele(c.ix).value[static_cast<std::size_t>(c.slot)], 2) << c.text;
    const std::string w = c.warning;
    if (w.empty()) {
      EXPECT_TRUE(captured().empty()) << c.text << "\n" << captured();
    } else {
      EXPECT_TRUE(said("WARNING IN kesp_parser: " + w)) << captured();
      EXPECT_FALSE(bp_com.write_digested) << c.text;
    }
  }
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(ParserAttribute, ObsoleteNamesErrAndThenFailTheLookup) {
  EXPECT_TRUE(set(QF, "FIELD = 1").err);
  EXPECT_TRUE(said("THE \"FIELD = {...}\" SYNTAX HAS BEEN CHANGED TO"));
  EXPECT_TRUE(said("BAD ATTRIBUTE NAME: FIELD"));
  EXPECT_TRUE(set(QF, "REL_TRACKING_CHARGE = 1").err);
  EXPECT_TRUE(said("HAS BEEN CHANGED TO \"DEFAULT_TRACKING_SPECIES\""));
  EXPECT_TRUE(said("BAD ATTRIBUTE NAME: REL_TRACKING_CHARGE"));
}

TEST_F(ParserAttribute, ItemErrors) {
  const struct {
    int ix;
    const char* text;
    const char* message;
    bool with_pele;
    int how;
  } cases[] = {
      {QF, "SPINOR_THETA = 1", "THE OLD SPINOR ATTRIBUTES NO LONGER EXIST: SPINOR_THETA", true, def_mode},
      {QF, "WALL%FOO = 1", "BAD WALL COMPONENT REDEF: WALL%FOO", true, def_mode},
      {QF, "WALL%SECTION = 1", "MALFORMED WALL COMPONENT REDEF IN ELEMENT: QF", true, def_mode},
      {QF, "", "\",\" NOT FOLLOWED BY ATTRIBUTE NAME FOR: QF", true, def_mode},
      {D, "HKICK = 1e-3", "ONE SOLUTION IS TO MAKE THIS DRIFT A \"PIPE\" ELEMENT.", true, def_mode},
      {QF, "KX = 1", "BAD ATTRIBUTE NAME: KX", true, def_mode},
      {QF, "IS_ON = maybe", "BAD \"IS_ON\" SWITCH FOR: QF", true, def_mode},
      {QF, "R_CUSTOM(2)", "NO \"=\" SIGN FOUND", true, def_mode},
      {QF, "CUSTOM_ATTRIBUTEX = 'q::a'", "BAD NUMBER FOR: PARAMETER[CUSTOM_ATTRIBUTEX]", true, def_mode},
      {PARAM, "TAYLOR_ORDER = 0", "TAYLOR_ORDER IS LESS THAN 1", true, def_mode},
      {PARAM, "PARTICLE = ref_particle", "INVALID REFERENCE PARTICLE SPECIES: ref_particle", true, def_mode},
      {PARAM, "DEFAULT_TRACKING_SPECIES = kaon", "INVALID PARTICLE SPECIES: kaon", true, def_mode},
      {PARAM, "VOK_MAX_FRINGE_ORDER = 2", "BAD ATTRIBUTE NAME: VOK_MAX_FRINGE_ORDER", true, def_mode},
      {KCOM, "NO_SUCH_SETTING = 1", "BAD ATTRIBUTE: NO_SUCH_SETTING", true, def_mode},
      {KCOM, "D_ORB(2 = 1e-6", "BAD ATTRIBUTE: D_ORB(2", true, def_mode},
      {KCOM, "D_ORB(2", "MALFORMED KESP_COM OR PARAMETER SET", true, def_mode},
      {OV, "VAR = {A}", "RESETTING VAR = {...} IS NOT PERMITTED", true, redef_mode},
      {OV, "NO_SUCH = 1", "BAD OVERLAY/GROUP ATTRIBUTE: NO_SUCH", true, redef_mode},
      {QF, "REFERENCE = D", "INTERNAL ERROR...", false, def_mode},
      {QF, "OFFSET = 1", "INTERNAL ERROR...", false, def_mode},
      {QF, "SUPERIMPOSE", "INTERNAL ERROR...", false, def_mode},
      {QF, "SUPERIMPOSE = T", "INTERNAL ERROR...", false, def_mode},
      {QF, "REF_ORIGIN = CENTER", "INTERNAL ERROR...", false, def_mode},
      {QF, "ELE_END", "INTERNAL ERROR...", false, def_mode},
  };
  for (const auto& c : cases) {
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
    bp_com.error_flag = false;
    options o;
    o.with_pele = c.with_pele;
    o.how = c.how;
    EXPECT_TRUE(set(c.ix, c.text, o).err) << c.text;
    EXPECT_TRUE(said(c.message)) << c.text << "\n" << captured();
    EXPECT_TRUE(bp_com.error_flag) << c.text;
  }
  EXPECT_EQ(ele(QF).lord_status, not_a_lord);
}

// An order the Taylor library refuses would stop the run when the library
// starts: the parse refuses it, naming the item and the largest order, and
// keeps the order it had.
TEST_F(ParserAttribute, TaylorOrdersTheLibraryCannotTakeAreRefused) {
  const int largest = largest_taylor_order();
  ASSERT_GE(largest, 1);
  EXPECT_FALSE(set(PARAM, "TAYLOR_ORDER = " + std::to_string(largest)).err) << captured();
  EXPECT_EQ(lat.input_taylor_order, largest);
  for (const auto& [ix, name, order] : std::vector<std::tuple<int, std::string, int>>{
           {PARAM, "PARAMETER[TAYLOR_ORDER]", largest + 1},
           {PARAM, "PARAMETER[TAYLOR_ORDER]", 40},
           {KCOM, "KESP_COM[TAYLOR_ORDER]", largest + 1},
       }) {
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
    bp_com.error_flag = false;
    const int wanted = vok_com.taylor_order_wanted;
    const std::string text = "TAYLOR_ORDER = " + std::to_string(order);
    EXPECT_TRUE(set(ix, text).err) << name << " " << text;
    EXPECT_TRUE(said(name + " = " + std::to_string(order) + " IS LARGER THAN THE TAYLOR LIBRARY TAKES"))
        << captured();
    EXPECT_TRUE(said("THE LARGEST TAYLOR ORDER IS " + std::to_string(largest))) << captured();
    EXPECT_TRUE(bp_com.error_flag);
    EXPECT_EQ(vok_com.taylor_order_wanted, wanted);
    EXPECT_EQ(lat.input_taylor_order, largest);
    EXPECT_NE(kesp_com.taylor_order, order);
  }
}

TEST_F(ParserAttribute, FreeCheck) {
  // TILT_TOT is computed by the bookkeeping.
  options free;
  free.check_free = true;
  free.how = redef_mode;
  EXPECT_TRUE(set(QF, "TILT_TOT = 1", free).err);
  EXPECT_TRUE(said("ATTRIBUTE NOT FREE TO BE SET: TILT_TOT"));

  EXPECT_TRUE(set(QF, "TILT_TOT = 1").err);
  EXPECT_TRUE(said("DEPENDENT ATTRIBUTE NOT FREE TO BE SET: TILT_TOT"));
  EXPECT_EQ(ele(QF).value[tilt_tot], 0);

  test_support::MessageCapture::TearDown();
  test_support::MessageCapture::SetUp();
  bp_com.error_flag = false;
  options mixed;
  mixed.how = redef_mode;
  mixed.mixed = true;
  EXPECT_FALSE(set(QF, "TILT_TOT = 1", mixed).err);
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_EQ(ele(QF).value[tilt_tot], 0);

  // A free attribute passes the check.
  EXPECT_FALSE(set(QF, "K1 = 0.5", free).err);
  EXPECT_EQ(ele(QF).value[k1], 0.5);
}

TEST_F(ParserAttribute, FieldMasterFollowsFieldAttributesUnlessTheCallerSaysNo) {
  EXPECT_FALSE(set(QF, "B1_GRADIENT = 5").err);
  EXPECT_EQ(ele(QF).value[b1_gradient], 5);
  EXPECT_TRUE(ele(QF).field_master);

  ele(QF).field_master = false;
  options runtime;
  runtime.how = redef_mode;
  runtime.with_pele = false;
  runtime.set_field_master = false;
  EXPECT_FALSE(set(QF, "B1_GRADIENT = 7", runtime).err);
  EXPECT_EQ(ele(QF).value[b1_gradient], 7);
  EXPECT_FALSE(ele(QF).field_master);

  // A strength does not make the element field master.
  EXPECT_FALSE(set(QF, "K1 = 1").err);
  EXPECT_FALSE(ele(QF).field_master);
  EXPECT_FALSE(set(K, "HKICK = 1e-3").err);
  EXPECT_EQ(ele(K).value[hkick], 1e-3);
  EXPECT_FALSE(ele(K).field_master);
  EXPECT_FALSE(set(K, "BL_HKICK = 1e-3").err);
  EXPECT_TRUE(ele(K).field_master);
}

TEST_F(ParserAttribute, EnergiesGoToTheBeginningElement) {
  EXPECT_FALSE(set(PARAM, "E_TOT = 5e9").err);
  EXPECT_EQ(ele(0).value[e_tot], 5e9);
  EXPECT_EQ(ele(0).value[p0c], -1);

  ele(0).value = {};
  EXPECT_FALSE(set(BEAM, "ENERGY = 5").err);
  EXPECT_EQ(ele(0).value[e_tot], 5e9);
  EXPECT_EQ(ele(0).value[p0c], -1);

  EXPECT_FALSE(set(BEAM, "PC = 2").err);
  EXPECT_EQ(ele(0).value[p0c], 2e9);
  EXPECT_EQ(ele(BEAM).value[energy], -1);

  // On an ordinary element the other form of the energy is unset.
  ele(QF).value[p0c] = 3;
  EXPECT_FALSE(set(QF, "E_TOT = 1e9").err);
  EXPECT_EQ(ele(QF).value[e_tot], 1e9);
  EXPECT_EQ(ele(QF).value[p0c], -1);
}

TEST_F(ParserAttribute, ApertureLimitsAndFloorPosition) {
  EXPECT_FALSE(set(QF, "APERTURE = 0.05").err);
  for (int s : {x1_limit, x2_limit, y1_limit, y2_limit}) EXPECT_EQ(ele(QF).value[static_cast<std::size_t>(s)], 0.05);
  ele(D).value = {};
  EXPECT_FALSE(set(D, "X_LIMIT = 0.02").err);
  EXPECT_EQ(ele(D).value[x1_limit], 0.02);
  EXPECT_EQ(ele(D).value[x2_limit], 0.02);
  EXPECT_EQ(ele(D).value[y1_limit], 0);
  EXPECT_EQ(ele(D).value[y2_limit], 0);

  EXPECT_FALSE(set(0, "Y_POSITION = 1").err);
  EXPECT_EQ(ele(0).floor.r[1], 1);
  EXPECT_EQ(ele(0).value[floor_set], 1);
}

TEST_F(ParserAttribute, MultipoleCoefficients) {
  EXPECT_FALSE(set(M, "K1L = 0.5").err);
  ASSERT_TRUE(ele(M).a_pole.has_value());
  EXPECT_EQ((*ele(M).a_pole)[1], 0.5);
  EXPECT_FALSE(set(QF, "B3 = 0.25").err);
  ASSERT_TRUE(ele(QF).b_pole.has_value());
  EXPECT_EQ((*ele(QF).b_pole)[3], 0.25);
  EXPECT_EQ((*ele(QF).a_pole)[3], 0);
  EXPECT_FALSE(set(QF, "A3_ELEC = 2").err);
  ASSERT_TRUE(ele(QF).a_pole_elec.has_value());
  EXPECT_EQ((*ele(QF).a_pole_elec)[3], 2);
  EXPECT_EQ((*ele(QF).b_pole_elec)[3], 0);
}

TEST_F(ParserAttribute, IndexedForm) {
  EXPECT_FALSE(set(QF, "R_CUSTOM(2) = 3*0.5").err);
  sim_utils::all_pointer_struct p;
  bool err = true;
  pointer_to_attribute(ele(QF), "R_CUSTOM(2)", false, p, err, false);
  ASSERT_FALSE(err);
  ASSERT_NE(p.real_ptr, nullptr);
  EXPECT_EQ(*p.real_ptr, 1.5);
}

TEST_F(ParserAttribute, CustomAttributeDefinedThenSet) {
  kesp_test::attribute_state keep;
  EXPECT_FALSE(set(PARAM, "CUSTOM_ATTRIBUTE2 = 'multipole::my_gain'").err) << captured();
  EXPECT_FALSE(set(M, "MY_GAIN = 2.5").err) << captured();
  ASSERT_GE(ele(M).custom.size(), 2);
  EXPECT_EQ(ele(M).custom(2), 2.5);
  // Its slot lies above the multipole slots: alone it is no Tn flag.
  EXPECT_TRUE(set(M, "MY_GAIN").err);
  EXPECT_TRUE(said("EXPECTING \"=\" AFTER ATTRIBUTE: MY_GAIN"));
}

TEST_F(ParserAttribute, FindElementForAttributeTransfer) {
  const struct {
    const char* line;
    const char* ele_name;
    const char* message;  // empty: found
  } cases[] = {
      {"WALL]", "D", ""},
      {"WALL] , L = 1", "D", "EXTRA STUFF ON LINE."},
      {"GRID_FIELD]", "D", "BAD WALL CONSTRUCT"},
      {"WALL)", "D", "BAD WALL CONSTRUCT"},
      {"WALL]", "NOPE", "LATTICE ELEMENT NOT FOUND: NOPE"},
  };
  for (const auto& c : cases) {
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
    bp_com.parse_line = c.line;
    char delim = '?';
    bool delim_found = true;
    const ele_struct* found = parser_find_ele_for_attrib_transfer("WALL", c.ele_name, lat, ele(QF), delim, delim_found);
    if (std::string(c.message).empty()) {
      EXPECT_EQ(found, &ele(D)) << c.line;
      EXPECT_TRUE(captured().empty()) << captured();
    } else {
      EXPECT_EQ(found, nullptr) << c.line;
      EXPECT_TRUE(said(c.message)) << c.line << "\n" << captured();
    }
  }
}

TEST_F(ParserAttribute, OverlayAndGroupVariables) {
  EXPECT_FALSE(set(OV, "K1 = 0.3").err);
  ASSERT_TRUE(ele(OV).control);
  ASSERT_EQ(ele(OV).control->var.size(), 1);
  EXPECT_EQ(ele(OV).control->var(1).name, "K1");
  EXPECT_EQ(ele(OV).control->var(1).value, 0.3);
  EXPECT_EQ(pele.default_attrib, "K1");

  parser_ele_struct gp;
  bp_com.parse_line = "K1 = 0.2";
  outcome r;
  parser_set_attribute(def_mode, ele(GR), r.delim, r.delim_found, r.err, &gp);
  EXPECT_FALSE(r.err);
  ASSERT_TRUE(ele(GR).control);
  EXPECT_EQ(ele(GR).control->var(1).name, "COMMAND");
  EXPECT_EQ(ele(GR).control->var(1).value, 0.2);
  EXPECT_EQ(gp.default_attrib, "K1");

  EXPECT_FALSE(set(OV, "GANG = F").err);
  EXPECT_EQ(ele(OV).value[gang], 0);
  EXPECT_FALSE(set(OV, "X_KNOT = {-1, 0, 2.5}").err);
  ASSERT_EQ(ele(OV).control->knot_x.size(), 3);
  EXPECT_EQ(ele(OV).control->knot_x(1), -1);
  EXPECT_EQ(ele(OV).control->knot_x(3), 2.5);
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserAttribute, SuperpositionItems) {
  EXPECT_FALSE(set(QF, "SUPERIMPOSE = F").err);
  EXPECT_EQ(ele(QF).lord_status, not_a_lord);
  EXPECT_TRUE(pele.superimpose);
  EXPECT_FALSE(set(QF, "SUPERIMPOSE").err);
  EXPECT_EQ(ele(QF).lord_status, super_lord);

  EXPECT_FALSE(set(QF, "REFERENCE = d1, OFFSET = 2*0.25").err);
  EXPECT_EQ(pele.ref_name, "D1");
  EXPECT_FALSE(set(QF, bp_com.parse_line).err);
  EXPECT_EQ(pele.offset, 0.5);

  EXPECT_FALSE(set(QF, "ELE_ORIGIN = End").err);
  EXPECT_EQ(pele.ele_pt, 3);
  EXPECT_FALSE(set(QF, "CREATE_JUMBO_SLAVE = T").err);
  EXPECT_TRUE(pele.create_jumbo_slave);
  EXPECT_FALSE(bp_com.error_flag);

  EXPECT_FALSE(set(QF, "REF_CENTER").err);
  EXPECT_EQ(pele.ref_pt, 2);
  EXPECT_TRUE(said("OLD SUPERPOSITION SYNTAX: REF_CENTER"));
}

TEST_F(ParserAttribute, ParameterSettings) {
  EXPECT_FALSE(set(PARAM, "PARTICLE = muon").err);
  EXPECT_EQ(ele(PARAM).value[particle], -3);
  EXPECT_EQ(lat.param.particle, -3);
  EXPECT_FALSE(set(PARAM, "GEOMETRY = closed").err);
  EXPECT_EQ(ele(PARAM).value[geometry], 2);
  EXPECT_EQ(lat.param.geometry, 2);
  EXPECT_FALSE(set(PARAM, "LIVE_BRANCH = F").err);
  EXPECT_EQ(ele(PARAM).value[live_branch], 0);
  EXPECT_FALSE(lat.param.live_branch);
  EXPECT_FALSE(set(PARAM, "TAYLOR_ORDER = 5").err);
  EXPECT_EQ(vok_com.taylor_order_wanted, 5);
  EXPECT_EQ(lat.input_taylor_order, 5);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  EXPECT_TRUE(captured().empty());

  EXPECT_FALSE(set(PARAM, "LATTICE_TYPE = LINEAR_LATTICE").err);
  EXPECT_TRUE(said("PARAMETER[LATTICE_TYPE] IS OLD SYNTAX."));
  EXPECT_EQ(ele(PARAM).value[geometry], 1);
}

TEST_F(ParserAttribute, GlobalRecordsAreSetAndMarked) {
  EXPECT_FALSE(set(KCOM, "RUNGE_KUTTA_ORDER = 4.4").err);
  EXPECT_EQ(kesp_com.runge_kutta_order, 4);
  EXPECT_TRUE(bp_com.digest_info.runge_kutta_order);
  EXPECT_FALSE(set(KCOM, "MAX_NUM_RUNGE_KUTTA_STEP = -2.5").err);
  EXPECT_EQ(kesp_com.max_num_runge_kutta_step, -3);  // halves away from zero
  EXPECT_FALSE(set(KCOM, "SPIN_TRACKING_ON = T").err);
  EXPECT_TRUE(kesp_com.spin_tracking_on);
  EXPECT_TRUE(bp_com.digest_info.spin_tracking_on);

  const auto d_orb = kesp_com.d_orb;
  EXPECT_FALSE(set(KCOM, "D_ORB(2) = 1e-6").err);
  EXPECT_EQ(kesp_com.d_orb[1], 1e-6);
  EXPECT_EQ(kesp_com.d_orb[0], d_orb[0]);
  EXPECT_EQ(kesp_com.d_orb[2], d_orb[2]);
  EXPECT_TRUE(bp_com.digest_info.d_orb);
  EXPECT_FALSE(bp_com.digest_info.vok_cut_factor);
  EXPECT_TRUE(captured().empty()) << captured();

  // Moved from PARAMETER: one with a warning, one silently.
  EXPECT_FALSE(set(PARAM, "VOK_CUT_FACTOR = 0.1").err);
  EXPECT_EQ(kesp_com.vok_cut_factor, 0.1);
  EXPECT_TRUE(bp_com.digest_info.vok_cut_factor);
  EXPECT_TRUE(captured().empty()) << captured();
  kesp_com.aperture_limit_on = true;
  EXPECT_FALSE(set(PARAM, "APERTURE_LIMIT_ON = F").err);
  EXPECT_FALSE(kesp_com.aperture_limit_on);
  EXPECT_TRUE(bp_com.digest_info.aperture_limit_on);
  EXPECT_TRUE(said("SYNTAX HAS CHANGED: PARAMETER[APERTURE_LIMIT_ON] = ..."));
  EXPECT_FALSE(bp_com.error_flag);

  EXPECT_FALSE(set(BSTART, "DIRECTION = -1").err);
  EXPECT_EQ(lat.beam_start.direction, -1);
  // The value is read, then refused: nothing stored, the item is not a failure.
  EXPECT_FALSE(set(BSTART, "DIRECTION = 0.4").err);
  EXPECT_EQ(lat.beam_start.direction, -1);
  EXPECT_TRUE(said("VALUE OF BEAM_SART[DIRECTION] MUST BE -1 OR 1."));
  EXPECT_TRUE(bp_com.error_flag);
}

}  // namespace
