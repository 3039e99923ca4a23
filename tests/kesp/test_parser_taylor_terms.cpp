#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_taylor_terms.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

using expn_t = std::array<int, 6>;

class ParserTaylorTerms : public test_support::MessageCapture {
protected:
  enum : int { TAY = 1, WIG };

  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    init_kesp_parser_common();
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
    bp_com.fatal_error_flag = false;
    bp_com.write_digested = true;
    kesp_nav_test::make_line(lat, WIG);
    ele(TAY).name = "T1";
    ele(TAY).key = taylor;
    ele(WIG).name = "W1";
    ele(WIG).key = wiggler;
  }
  void TearDown() override {
    for (ele_struct& e : lat.ele) unlink_fieldmap(&e.cartesian_map);
    bp_com = saved_bp_;
    MessageCapture::TearDown();
  }

  bool set(int ix, const std::string& text) {
    bp_com.parse_line = text;
    char delim = ' ';
    bool found = false, err = true;
    parser_set_attribute(def_mode, ele(ix), delim, found, err, &pele);
    return !err;
  }
  // Coefficient of the term with exponents e, NaN when absent.
  static double coef_of(const taylor_struct& t, const expn_t& e) {
    for (const auto& term : t.term.v)
      if (term.exponent == e) return term.coef;
    return std::nan("");
  }
  static int n_terms(const ele_struct& e) {
    int n = 0;
    for (const auto& t : e.taylor) n += t.term.size();
    for (const auto& t : e.spin_taylor) n += t.term.size();
    return n;
  }
  void reset_messages() {
    bp_com.error_flag = false;
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
  }
  ele_struct& ele(int ix) { return lat.ele[static_cast<std::size_t>(ix)]; }
  static bool said(const std::string& piece) { return captured().find(piece) != std::string::npos; }
  const cartesian_map_term1_struct& term(int i) { return ele(WIG).cartesian_map(1).ptr->term(i); }

  lat_struct lat;
  parser_ele_struct pele;

private:
  bp_common_struct saved_bp_;
};

TEST_F(ParserTaylorTerms, TermFormsGiveTheirExponents) {
  const struct {
    const char* text;
    bool spin;
    int component;  // 0-based
    expn_t expn;
    double coef;
  } cases[] = {
      {"{3: 0.5, 1 0 0 0 0 1}", false, 2, {1, 0, 0, 0, 0, 1}, 0.5},
      {"{3: 0.25 | 16}", false, 2, {1, 0, 0, 0, 0, 1}, 0.25},  // same term: replaced
      {"{4: 1.5 | 1 6}", false, 3, {1, 0, 0, 0, 0, 1}, 1.5},
      {"{1: 2*2 | 11}", false, 0, {2, 0, 0, 0, 0, 0}, 4},
      {"{6: -1, 0 0 0 3 0 0}", false, 5, {0, 0, 0, 3, 0, 0}, -1},
      {"{SZ: 1.0 | }", true, 3, {0, 0, 0, 0, 0, 0}, 1},
      {"{S1: 0.5 | 23}", true, 0, {0, 1, 1, 0, 0, 0}, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(set(TAY, c.text)) << captured();
    const taylor_struct& t = c.spin ? ele(TAY).spin_taylor[c.component] : ele(TAY).taylor[c.component];
    EXPECT_EQ(coef_of(t, c.expn), c.coef);
  }
  EXPECT_EQ(ele(TAY).taylor[2].term.size(), 1);  // the second {3: ...} replaced the first
  EXPECT_EQ(n_terms(ele(TAY)), 6);
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserTaylorTerms, TermStopsAtTheNextItem) {
  EXPECT_TRUE(set(TAY, "{2: 3, 0 1 0 0 0 0}, L = 2"));
  EXPECT_EQ(bp_com.parse_line, " L = 2");
}

TEST_F(ParserTaylorTerms, RefusedTermsAddNothing) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{XY: 1, 0 0 0 0 0 0}", "OLD STYLE, ROTATION MATRIX BASED SPIN TAYLOR MAP FOR T1"},
      {"{7: 1, 0 0 0 0 0 0}", "\"OUT\" VALUE IN TAYLOR TERM NOT IN RANGE (1 - 6)"},
      {"{Q: 1, 0 0 0 0 0 0}", "BAD \"OUT\" COMPONENT: Q"},
      {"{1: 0.2 | 107}", "BAD EXPONENT VALUE FOR TAYLOR ELEMENT: T1"},
      {"{1: 0.2 | 0}", "BAD EXPONENT VALUE FOR TAYLOR ELEMENT: T1"},
      {"{1: 0.2 | -12}", "BAD EXPONENT VALUE FOR TAYLOR ELEMENT: T1"},
      {"{1: 0.2, 1 0 0 0 0 1 0}", "BAD DELIMITOR"},
      {"{1: 0.2, 1 0 0 0 0 x}", "BAD EXPONENT"},
      {"{1: 0.2, 1 0 0 0 0 1} x", "BAD TERM ENDING FOR TAYLOR ELEMENT: T1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reset_messages();
    EXPECT_FALSE(set(TAY, c.text));
    EXPECT_TRUE(said(c.message)) << captured();
    EXPECT_TRUE(bp_com.error_flag);
  }
  // Only the last one, whose ending alone was bad, stored its term.
  EXPECT_EQ(n_terms(ele(TAY)), 1);
}

TEST_F(ParserTaylorTerms, WigglerShortFormCreatesMapAndSetsForm) {
  ASSERT_TRUE(set(WIG, "TERM(3) = {1, 0, 2, 2, 0}, L = 1")) << captured();
  EXPECT_EQ(bp_com.parse_line, " L = 1");
  ASSERT_EQ(ele(WIG).cartesian_map.size(), 1);
  const cartesian_map_struct& cm = ele(WIG).cartesian_map(1);
  EXPECT_EQ(cm.master_parameter, polarity);
  EXPECT_EQ(cm.ptr->n_link, 1);
  ASSERT_EQ(cm.ptr->term.size(), 3);
  EXPECT_EQ(term(1), cartesian_map_term1_struct{});
  EXPECT_EQ(term(3).form, hyper_y);
  EXPECT_EQ(term(3).family, family_y);
  EXPECT_EQ(term(3).kx, 1e-30);
  EXPECT_EQ(term(3).coef, 1);
  EXPECT_EQ(ele(WIG).field_calc, fieldmap);

  // kx, ky, kz = 3, 4, 5 is Hyper_XY, coef scaled by kz/ky; 5, 4, 3 is Hyper_X, scaled by kx/ky.
  ASSERT_TRUE(set(WIG, "TERM(1) = {1, 3, 4, 5, 0.5}"));
  EXPECT_EQ(term(1).form, hyper_xy);
  EXPECT_EQ(term(1).coef, 5.0 / 4.0);
  EXPECT_EQ(term(1).phi_z, 0.5);
  ASSERT_TRUE(set(WIG, "TERM(2) = {2, 5, 4, 3, 0}"));
  EXPECT_EQ(term(2).form, hyper_x);
  EXPECT_EQ(term(2).coef, 2.5);
  EXPECT_EQ(ele(WIG).cartesian_map(1).ptr->term.size(), 3);  // grows only when needed
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserTaylorTerms, WigglerHyperXyWithZeroKyStaysFinite) {
  ASSERT_TRUE(set(WIG, "TERM(1) = {1, 3, 0, 3, 0}"));
  EXPECT_EQ(term(1).form, hyper_xy);
  EXPECT_TRUE(std::isfinite(term(1).coef));
  EXPECT_NEAR(term(1).coef * term(1).ky, 3, 1e-14);  // the field amplitude the term stands for
}

TEST_F(ParserTaylorTerms, WigglerLongFormKeepsCoefAndWarns) {
  ASSERT_TRUE(set(WIG, "TERM(2) = {1, 0, 1, 1, 0.1, 0.2, 0, QU}")) << captured();
  EXPECT_EQ(term(2), (cartesian_map_term1_struct{.coef = 1, .kx = 0, .ky = 1, .kz = 1, .x0 = 0.1, .y0 = 0.2,
                                                 .phi_z = 0, .family = 3, .form = hyper_y}));
  EXPECT_TRUE(said("\"HYBRID\" STYLE WIGGLER TERMS DEPRECATED. PLEASE CONVERT TO CARTESIAN_MAP FORM."));
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.write_digested);
}

TEST_F(ParserTaylorTerms, WigglerErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"TERM(1) = {1, 1, 1, 1, 0}", "WIGGLER TERM DOES NOT HAVE CONSISTANT Kx, Ky, and Kz"},
      {"TERM = {1, 0, 2, 2, 0}", "\"TERM\" FOR A WIGGLER NOT FOLLOWED BY A \"(\" FOR: W1"},
      {"TERM(1 = {1, 0, 2, 2, 0}", "CANNOT FIND CLOSING \")\" for a \"TERM(i)\" FOR A WIGGLER\""},
      {"TERM(0) = {1, 0, 2, 2, 0}", "BAD WIGGLER \"TERM(IX)\" CONSTRUCT"},
      {"TERM(2000000000) = {1, 0, 2, 2, 0}", "BAD WIGGLER \"TERM(IX)\" CONSTRUCT"},  // sizes no list
      {"TERM(1) {1, 0, 2, 2, 0}", "CONFUSED SYNTAX FOR TERM IN WIGGLER: W1"},
      {"TERM(1) = {1, 0, 2, 2, 0} 5", "BAD SYNTAX FOR WIGGLER: W1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reset_messages();
    ele(WIG).field_calc = kesp_standard;
    EXPECT_FALSE(set(WIG, c.text));
    EXPECT_TRUE(said(c.message)) << captured();
    EXPECT_TRUE(bp_com.error_flag);
    EXPECT_EQ(ele(WIG).field_calc, kesp_standard);
  }
}

}  // namespace
