// Field-map blocks and the structured attribute values around them, read
// through the attribute setter from the parse line as a definition leaves it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kesp/code/binary_field_maps.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_field_maps.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace kesp;

namespace {

class ParserFieldMaps : public test_support::MessageCapture {
protected:
  enum : int { Q1 = 1, Q2, W, U, CAV, AC, T, N };

  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    parser_file_stack("init");
    bp_com = bp_common_struct{};
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    parser_file_stack("init");
    bool eof = false;
    load_parse_line("init", 1, eof);
    root_ = write("ring.lat", "\n");
    bool err = true;
    parser_file_stack("push", root_, nullptr, &err);
    ASSERT_FALSE(err);
    bp_com.line2_location = "/w/ring.lat:7";

    kesp_nav_test::make_line(lat, N - 1);
    const struct {
      const char* name;
      int key;
    } eles[] = {{"BEGINNING", beginning_ele}, {"Q1", quadrupole}, {"Q2", quadrupole}, {"W", wiggler},
                {"U", undulator},             {"CAV", rfcavity},  {"AC", ac_kicker},  {"T", taylor}};
    for (int i = 0; i < N; ++i) {
      ele(i).name = eles[i].name;
      ele(i).key = eles[i].key;
      ele(i).value[l] = 0;
    }
  }
  void TearDown() override {
    for (ele_struct& e : lat.ele)
      unlink_fieldmap(&e.cartesian_map, &e.cylindrical_map, &e.taylor_field, &e.grid_field);
    parser_file_stack("init");
    bool eof = false;
    load_parse_line("init", 1, eof);
    bp_com = saved_bp_;
    MessageCapture::TearDown();
  }

  static std::string write(const std::string& name, const std::string& text) {
    const std::string path = test_support::temp_path(name);
    std::ofstream(path) << text;
    return path;
  }
  static bool said(const std::string& piece) { return captured().find(piece) != std::string::npos; }
  static void forget_messages() {
    sim_utils::out_io_buffer_reset();
    bp_com.error_flag = false;
  }

  // One item of a definition; true when it was stored.
  bool set(int ix, const std::string& text, bool with_pele = true) {
    bp_com.parse_line = text;
    delim = '?';
    delim_found = true;
    bool err = true;
    parser_set_attribute(def_mode, ele(ix), delim, delim_found, err, with_pele ? &pele : nullptr);
    return !err;
  }

  ele_struct& ele(int ix) { return lat.ele[static_cast<std::size_t>(ix)]; }

  lat_struct lat;
  parser_ele_struct pele;
  char delim = '?';
  bool delim_found = false;
  std::string root_;

private:
  bp_common_struct saved_bp_;
};

// ------------------------------------------------------------ Cartesian

TEST_F(ParserFieldMaps, CartesianTermFormFollowsTheWaveNumbers) {
  const struct {
    const char* k;
    int form;
  } cases[] = {{"0, 1, 1", hyper_y}, {"3, 4, 5", hyper_xy}, {"5, 4, 3", hyper_x}, {"0, 2, 2", hyper_y}};
  for (const auto& c : cases) {
    lat.ele[Q1].cartesian_map = {};
    ASSERT_TRUE(set(Q1, std::string("CARTESIAN_MAP = {TERM = {1.5, ") + c.k + ", 0.1, -0.2, 0.3, QU}}"))
        << c.k << captured();
    ASSERT_EQ(ele(Q1).cartesian_map.size(), 1);
    const auto& t = ele(Q1).cartesian_map(1).ptr->term;
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(t(1).form, c.form) << c.k;
    EXPECT_EQ(t(1).family, family_qu);
    EXPECT_EQ(t(1).coef, 1.5);
    EXPECT_EQ(t(1).x0, 0.1);
    EXPECT_EQ(t(1).y0, -0.2);
    EXPECT_EQ(t(1).phi_z, 0.3);
    unlink_fieldmap(&ele(Q1).cartesian_map);
  }
  EXPECT_FALSE(bp_com.error_flag) << captured();

  EXPECT_FALSE(set(Q1, "CARTESIAN_MAP = {TERM = {1, 0, 0, 0, 0, 0, 0, Y}}"));
  EXPECT_TRUE(said("CARTESIAN_MAP TERM DOES NOT HAVE CONSISTANT Kx, Ky, and Kz")) << captured();
  EXPECT_TRUE(said("FOR ELEMENT: Q1"));
}

TEST_F(ParserFieldMaps, CartesianSettingsWigglerDefaultsAndWhatFollows) {
  ASSERT_TRUE(set(W, "CARTESIAN_MAP = {FIELD_SCALE = 2*0.5, R0 = (1, 2, 3), ELE_ANCHOR_PT = center, "
                     "FIELD_TYPE = electric, TERM = {1, 0, 1, 1, 0, 0, 0, Y}, TERM = {2, 5, 4, 3, 0, 0, 0, X}}, L = 2"))
      << captured();
  EXPECT_EQ(delim, ',');
  const cartesian_map_struct& m = ele(W).cartesian_map(1);
  EXPECT_EQ(m.field_scale, 1.0);
  EXPECT_EQ(m.r0, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(m.ele_anchor_pt, 2);
  EXPECT_EQ(m.field_type, electric);
  EXPECT_EQ(m.master_parameter, polarity);
  ASSERT_EQ(m.ptr->term.size(), 2);
  EXPECT_EQ(m.ptr->term(2).form, hyper_x);
  EXPECT_EQ(m.ptr->n_link, 1);
  EXPECT_EQ(ele(W).field_calc, fieldmap);

  // A second block on the same element is a second map, never shared with the first.
  ASSERT_TRUE(set(W, "CARTESIAN_MAP = {MASTER_PARAMETER = NONE, TERM = {1, 0, 1, 1, 0, 0, 0, Y}}"));
  ASSERT_EQ(ele(W).cartesian_map.size(), 2);
  EXPECT_EQ(ele(W).cartesian_map(2).master_parameter, 0);
  EXPECT_NE(ele(W).cartesian_map(2).ptr.get(), ele(W).cartesian_map(1).ptr.get());

  ASSERT_TRUE(set(U, "CARTESIAN_MAP = {TERM = {1, 0, 1, 1, 0, 0, 0, Y}}"));
  EXPECT_EQ(ele(U).cartesian_map(1).master_parameter, 0);
  ASSERT_TRUE(set(Q1, "CARTESIAN_MAP = {MASTER_PARAMETER = K1, TERM = {1, 0, 1, 1, 0, 0, 0, Y}}"));
  EXPECT_EQ(ele(Q1).cartesian_map(1).master_parameter, k1);
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserFieldMaps, CartesianBlockErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"CARTESIAN_MAP = {}", "NO \"=\" FOUND IN CARTESIAN_MAP DEFINITION"},
      {"CARTESIAN_MAP = {R0 = (1, 2)}", "ERROR IN kesp_parser: Q1 GRID_FIELD"},
      {"CARTESIAN_MAP = {ELE_ANCHOR_PT = middle}", "UNKNKOWN ELE_ANCHOR_PT VALUE:MIDDLE"},
      {"CARTESIAN_MAP = {MASTER_PARAMETER = NOPE}", "BAD NAME FOR \"MASTER_PARAMETER = <NAME>\" CONSTRUCT"},
      {"CARTESIAN_MAP = {COLOR = 3}", "UNKNOWN CARTESIAN_MAP COMPONENT: COLOR"},
      {"CARTESIAN_MAP = {TERM = {1, 0, 1, 1, 0, 0, 0, Z}}", "BAD \"FAMILY\" SWITCH FOR: Q1"},
      {"CARTESIAN_MAP = {TERM = {1, 0, 1, 1, 0, 0, 0, Y}} = 1", "BAD DELIMITOR"},
  };
  for (const auto& c : cases) {
    forget_messages();
    EXPECT_FALSE(set(Q1, c.text)) << c.text;
    EXPECT_TRUE(said(c.message)) << c.text << "\n" << captured();
    EXPECT_TRUE(bp_com.error_flag) << c.text;
  }
  // Each failed block stays, with its own list.
  EXPECT_EQ(ele(Q1).cartesian_map.size(), 7);
  // A wiggler's field comes from its maps even when its block failed.
  EXPECT_FALSE(set(W, "CARTESIAN_MAP = {COLOR = 3}"));
  EXPECT_EQ(ele(W).field_calc, fieldmap);
}

// ---------------------------------------------------------- cylindrical

TEST_F(ParserFieldMaps, CylindricalCoefficientListsMakeComplexTerms) {
  ASSERT_TRUE(set(CAV, "CYLINDRICAL_MAP = {M = 2, E_COEF_RE = (1, 2), E_COEF_IM = (3, 4), "
                       "B_COEF_IM = (5d-1, -6), DZ = 0.01}"))
      << captured();
  const cylindrical_map_struct& m = ele(CAV).cylindrical_map(1);
  EXPECT_EQ(m.m, 2);
  EXPECT_EQ(m.harmonic, 1);  // a cavity's default
  EXPECT_EQ(m.dz, 0.01);
  const auto& t = m.ptr->term;
  ASSERT_EQ(t.size(), 2);
  EXPECT_EQ(t(1).e_coef, std::complex<double>(1, 3));
  EXPECT_EQ(t(2).e_coef, std::complex<double>(2, 4));
  EXPECT_EQ(t(1).b_coef, std::complex<double>(0, 0.5));
  EXPECT_EQ(t(2).b_coef, std::complex<double>(0, -6));

  ASSERT_TRUE(set(CAV, "CYLINDRICAL_MAP = {HARMONIC = 3, E_COEF_RE = (0, 0), E_COEF_RE = (0, 0)}"));
  EXPECT_EQ(ele(CAV).cylindrical_map(2).harmonic, 3);
  EXPECT_EQ(ele(Q1).cylindrical_map.size(), 0);
  EXPECT_FALSE(bp_com.error_flag) << captured();

  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"CYLINDRICAL_MAP = {}", "MANGLED CYLINDRICAL_MAP DEFINITION FOR ELEMENT: Q1"},
      {"CYLINDRICAL_MAP = {E_COEF_RE = (1, 2), B_COEF_RE = (1, 2, 3)}", "ARRAY SIZE MISMATCH FOR: B_COEF_RE"},
      {"CYLINDRICAL_MAP = {E_COEF_RE = (1, 2), E_COEF_RE = (1, 2)}", "DUPLICATE ARRAY FOR: E_COEF_RE"},
      {"CYLINDRICAL_MAP = {E_COEF_RE = (1, x)}", "ERROR PARSING CYLINDRICAL_MAP ARRAY: E_COEF_RE"},
      {"CYLINDRICAL_MAP = {E_COEF_RE = 1}", "NO \"(\" FOUND AFTER \"E_COEF_RE =\""},
      {"CYLINDRICAL_MAP = {ELE_ANCHOR_PT = nowhere}", "UNKNKOWN ELE_ANCHOR_PT ELE_ANCHOR_PT: NOWHERE"},
      {"CYLINDRICAL_MAP = {DPHI0_REF = 1}", "THE ATTRIBUTE NAME \"DPHI0_REF\" HAS BEEN CHANGED TO \"PHI0_FIELDMAP\""},
  };
  for (const auto& c : cases) {
    forget_messages();
    EXPECT_FALSE(set(Q1, c.text)) << c.text;
    EXPECT_TRUE(said(c.message)) << c.text << "\n" << captured();
  }
}

// ---------------------------------------------------------------- grid

// A grid spacing is a length: a negative one is refused naming the element.
TEST_F(ParserFieldMaps, NegativeGridSpacingIsRefused) {
  EXPECT_FALSE(set(Q1, "GRID_FIELD = {GEOMETRY = xyz, DR = (0.1, -0.2, 0.1)}"));
  EXPECT_TRUE(bp_com.error_flag);
  EXPECT_TRUE(said("NEGATIVE GRID_FIELD DR")) << captured();
  EXPECT_TRUE(said("FOUND IN GRID_FIELD DEFINITION FOR ELEMENT: Q1")) << captured();
  forget_messages();
  EXPECT_TRUE(set(Q2, "GRID_FIELD = {GEOMETRY = xyz, DR = (0.1, 0, 0.1)}")) << captured();
}

TEST_F(ParserFieldMaps, GridPointsFillTheirCellsWithWrittenBounds) {
  ASSERT_TRUE(set(Q1, "GRID_FIELD = {GEOMETRY = xyz, FIELD_TYPE = Magnetic, DR = (0.1, 0.2), R0 = (1, 2), "
                      "PT(-1, 0, 5) = (1, 2, 3), PT(0, 0, 5) = ((0.5, -0.5), 4, 5), PT(0, 0, 5) = (7, 8, 9)}"))
      << captured();
  const grid_field_struct& g = ele(Q1).grid_field(1);
  EXPECT_EQ(g.geometry, 2);
  EXPECT_EQ(g.dr, (std::array<double, 3>{0.1, 0.2, 0}));
  EXPECT_EQ(g.r0, (std::array<double, 3>{1, 2, 0}));
  const auto& pt = g.ptr->pt;
  EXPECT_EQ(pt.lb, (std::array<int, 3>{-1, 0, 5}));
  EXPECT_EQ(pt.ub, (std::array<int, 3>{0, 0, 5}));
  EXPECT_EQ(pt(-1, 0, 5).b[2], std::complex<double>(3, 0));
  EXPECT_EQ(pt(-1, 0, 5).e[0], std::complex<double>(0, 0));
  EXPECT_EQ(pt(0, 0, 5).b[0], std::complex<double>(7, 0));  // the later point wins
  // Three points for two cells: a note, not an error.
  const auto got = lines();
  ASSERT_EQ(got.size(), 3u) << captured();
  EXPECT_EQ(got[0], "[WARNING] kesp_parser:");
  EXPECT_NE(got[1].find("Note: Number of grid_field points (3) in the file not equal to grid_field array size "
                        "(-1:0, 0:0, 5:5)."),
            std::string::npos)
      << got[1];
  EXPECT_NE(got[2].find("for element: Q1"), std::string::npos);
  EXPECT_FALSE(bp_com.error_flag);

  // Six mixed-form components: E from the first three, B from the rest.
  forget_messages();
  ASSERT_TRUE(set(Q1, "GRID_FIELD = {GEOMETRY = rotationally_symmetric_rz, PT(2, 3) = (1, (0.5, -0.5), 2, 3, 4, 5)}"))
      << captured();
  const auto& pt2 = ele(Q1).grid_field(2).ptr->pt;
  EXPECT_EQ(pt2.lb, (std::array<int, 3>{2, 3, 1}));
  EXPECT_EQ(pt2(2, 3, 1).e[1], std::complex<double>(0.5, -0.5));
  EXPECT_EQ(pt2(2, 3, 1).b[2], std::complex<double>(5, 0));
  EXPECT_TRUE(captured().empty()) << captured();

  ASSERT_TRUE(set(Q1, "GRID_FIELD = {GEOMETRY = xyz}"));
  EXPECT_FALSE(ele(Q1).grid_field(3).ptr->pt.allocated());
  EXPECT_TRUE(captured().empty()) << captured();

  // The field type in force at the end of the block decides where the
  // components go: points read as Mixed keep only their first three, in B.
  ASSERT_TRUE(set(Q1, "GRID_FIELD = {CURVED_REF_FRAME = T, GEOMETRY = xyz, PT(1, 1, 1) = (1, 2, 3, 4, 5, 6), "
                      "FIELD_TYPE = Magnetic}"))
      << captured();
  const grid_field_struct& g4 = ele(Q1).grid_field(4);
  EXPECT_TRUE(g4.curved_ref_frame);
  EXPECT_EQ(g4.ptr->pt(1, 1, 1).b[2], std::complex<double>(3, 0));
  EXPECT_EQ(g4.ptr->pt(1, 1, 1).e[0], std::complex<double>(0, 0));
  ASSERT_TRUE(set(Q1, "GRID_FIELD = {GEOMETRY = xyz, FIELD_TYPE = Electric, PT(1, 1, 1) = (1, 2, 3)}"));
  EXPECT_EQ(ele(Q1).grid_field(5).ptr->pt(1, 1, 1).e[1], std::complex<double>(2, 0));
  EXPECT_EQ(ele(Q1).grid_field(5).ptr->pt(1, 1, 1).b[1], std::complex<double>(0, 0));
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserFieldMaps, GridBlockErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"GRID_FIELD = {PT(1,1,1) = (1, 2, 3, 4, 5, 6)}", "BAD GRID_FIELD DIMENSION"},
      {"GRID_FIELD = {GEOMETRY = xyz, PT(1,1,1) = (1, 2, 3)}", "FIELD_GRID WITH FIELD_TYPE = MIXED IN ELEMENT: Q1"},
      {"GRID_FIELD = {GEOMETRY = xyz, FIELD_TYPE = Electric, PT(1,1,1) = (1, 2, 3, 4, 5, 6)}",
       "CANNOT SPECIFY BOTH E AND B FIELDS."},
      {"GRID_FIELD = {GEOMETRY = xyz, PT(1,1,1) = (1, 2, 3, 4)}", "DOES NOT HAVE THE CORRECT NUMBER OF FIELD"},
      {"GRID_FIELD = {GEOMETRY = xyz, PT(1,1,1) = (1, (2, x), 3)}", "BAD COMPLEX COMPONENT CONSTRUCT"},
      {"GRID_FIELD = {GEOMETRY = xyz, PT(1,1,1) (1, 2, 3)}", "BAD GRID_FIELD PT CONSTRUCT, NO  = \"(\""},
      {"GRID_FIELD = {GEOMETRY = cube}", "UNKNKOWN GRID_FIELD GEOMETRY: CUBE"},
      {"GRID_FIELD = {CURVED_REF_FRAME = T}", "BAD GRID_FIELD CURVED_REF_FRAME SETTING T}"},
      // 10^4 x 10^4 x 2 cells from two points: refused before anything is sized.
      {"GRID_FIELD = {GEOMETRY = xyz, FIELD_TYPE = Magnetic, PT(1, 1, 1) = (1, 2, 3), "
       "PT(10000, 10000, 2) = (1, 2, 3)}",
       "GRID_FIELD ARRAY HAS MORE THAN 100000000 POINTS"},
  };
  for (const auto& c : cases) {
    forget_messages();
    EXPECT_FALSE(set(Q1, c.text)) << c.text;
    EXPECT_TRUE(said(c.message)) << c.text << "\n" << captured();
    // A failed block builds no point array.
    EXPECT_FALSE(ele(Q1).grid_field.v.back().ptr->pt.allocated()) << c.text;
  }
}

// -------------------------------------------------------------- Taylor

TEST_F(ParserFieldMaps, TaylorFieldPlanesAndTerms) {
  ASSERT_TRUE(set(Q1, "TAYLOR_FIELD = {FIELD_TYPE = Electric, PLANE(3) = {{BX: 1.5 |}, {BY: 2 | 112}, "
                      "{BY: 1 | 1 1 2}, {BZ: 3, 2 1}}, PLANE(4) = {{BX: 1 | 1}, {BX: -1 | 1}}}"))
      << captured();
  const taylor_field_struct& tf = ele(Q1).taylor_field(1);
  EXPECT_EQ(tf.field_type, electric);
  const auto& planes = tf.ptr->plane;
  ASSERT_EQ(planes.lbound(), 3);
  ASSERT_EQ(planes.ubound(), 4);
  const auto& bx = planes(3).field[0].term;
  ASSERT_EQ(bx.size(), 1);
  EXPECT_EQ(bx(1).coef, 1.5);
  EXPECT_EQ(bx(1).exponent, (std::array<int, 2>{0, 0}));
  // 112 and 1 1 2 are the same exponents (2, 1): the two terms add.
  const auto& by = planes(3).field[1].term;
  ASSERT_EQ(by.size(), 1);
  EXPECT_EQ(by(1).coef, 3.0);
  EXPECT_EQ(by(1).exponent, (std::array<int, 2>{2, 1}));
  const auto& bz = planes(3).field[2].term;
  ASSERT_EQ(bz.size(), 1);
  EXPECT_EQ(bz(1).exponent, (std::array<int, 2>{2, 1}));
  EXPECT_EQ(planes(4).field[0].term.size(), 0);  // 1 and -1 cancel
  EXPECT_FALSE(bp_com.error_flag) << captured();

  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"TAYLOR_FIELD = {PLANE(3) = {{BX: 1 |}}, PLANE(5) = {{BX: 1 |}}}", "PLANE INDEX OUT OF ORDER"},
      {"TAYLOR_FIELD = {PLANE(3) = {{BX: 1 |}}, PLANE(3) = {{BX: 1 |}}}", "PLANE INDEX OUT OF ORDER"},
      {"TAYLOR_FIELD = {PLANE(1) = {{BX: 1.5}}}", "BAD DELIMITOR AFTER VALUE"},
      {"TAYLOR_FIELD = {PLANE(1) = {{BY: 2 | 3}}}", "BAD EXPONENT VALUE FOR TAYLOR ELEMENT IN TAYLOR_FIELD"},
      {"TAYLOR_FIELD = {PLANE(1) = {{BY: 2, 2}}}", "BAD DELIMITOR"},
      {"TAYLOR_FIELD = {PLANE(1) = {{EX: 2 |}}}", "BAD \"OUT\" COMPONENT: EX"},
      {"TAYLOR_FIELD = {R0 = (1, 2)}", "Q2 GRID_FIELD"},
      {"TAYLOR_FIELD = {FIELD_TYPE}", "NO \"=\" SIGN FOUND AFTER FIELD_TYPE"},
  };
  for (const auto& c : cases) {
    forget_messages();
    EXPECT_FALSE(set(Q2, c.text)) << c.text;
    EXPECT_TRUE(said(c.message)) << c.text << "\n" << captured();
  }
}

TEST_F(ParserFieldMaps, TaylorElementTermGoesToItsMap) {
  int out = 102;
  add_this_taylor_term(ele(T), out, 0.5, {1, 0, 0, 0, 0, 1});
  EXPECT_EQ(out, 2);
  ASSERT_EQ(ele(T).spin_taylor[2].term.size(), 1);
  EXPECT_EQ(ele(T).spin_taylor[2].term(1).coef, 0.5);
  out = 3;
  add_this_taylor_term(ele(T), out, 0.25, {0, 0, 1, 0, 0, 0});
  add_this_taylor_term(ele(T), out, 0.75, {0, 0, 1, 0, 0, 0});  // replaces
  ASSERT_EQ(ele(T).taylor[2].term.size(), 1);
  EXPECT_EQ(ele(T).taylor[2].term(1).coef, 0.75);
  EXPECT_TRUE(captured().empty());
  out = 7;
  add_this_taylor_term(ele(T), out, 1, {});
  EXPECT_TRUE(said("\"OUT\" VALUE IN TAYLOR TERM NOT IN RANGE (1 - 6)")) << captured();
}

TEST_F(ParserFieldMaps, TaylorElementTermFormsAgree) {
  // "16" names x once and pz once: the exponents (1, 0, 0, 0, 0, 1).
  ASSERT_TRUE(set(T, "{3: 0.5, 1 0 0 0 0 1}")) << captured();
  const taylor_struct written_out = ele(T).taylor[2];
  ele(T).taylor[2] = {};
  ASSERT_TRUE(set(T, "{3: 0.5 | 16}")) << captured();
  ASSERT_EQ(ele(T).taylor[2].term.size(), 1);
  EXPECT_EQ(ele(T).taylor[2].term(1).coef, 0.5);
  EXPECT_EQ(ele(T).taylor[2].term(1).exponent, (std::array<int, 6>{1, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(ele(T).taylor[2] == written_out);
}

// ------------------------------------------------------------- sharing

TEST_F(ParserFieldMaps, ListsOfOnePlaceShareOnlyEqualData) {
  // Two definitions on one line: one tag, different terms, two lists.
  ASSERT_TRUE(set(Q1, "CARTESIAN_MAP = {TERM = {1, 0, 1, 1, 0, 0, 0, Y}}"));
  ASSERT_TRUE(set(Q2, "CARTESIAN_MAP = {TERM = {2, 0, 1, 1, 0, 0, 0, Y}}"));
  EXPECT_NE(ele(Q2).cartesian_map(1).ptr.get(), ele(Q1).cartesian_map(1).ptr.get());
  EXPECT_EQ(ele(Q1).cartesian_map(1).ptr->n_link, 1);
  EXPECT_EQ(ele(Q2).cartesian_map(1).ptr->term(1).coef, 2.0);

  // The same map from the same place is one list.
  ASSERT_TRUE(set(W, "CARTESIAN_MAP = {TERM = {2, 0, 1, 1, 0, 0, 0, Y}}"));
  EXPECT_EQ(ele(W).cartesian_map(1).ptr.get(), ele(Q2).cartesian_map(1).ptr.get());
  EXPECT_EQ(ele(Q2).cartesian_map(1).ptr->n_link, 2);

  // Another line of the same file: never shared.
  bp_com.line2_location = "/w/ring.lat:8";
  ASSERT_TRUE(set(U, "CARTESIAN_MAP = {TERM = {2, 0, 1, 1, 0, 0, 0, Y}}"));
  EXPECT_EQ(ele(U).cartesian_map(1).ptr->n_link, 1);
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserFieldMaps, CalledMapFileUsedByTwoElementsIsOneList) {
  bp_com.input_from_file = true;
  write("map.txt", "{PLANE(1) = {{BX: 1 | 1}, {BY: 2 | 2}}}\n");
  ASSERT_TRUE(set(Q1, "TAYLOR_FIELD = call::map.txt, L = 1")) << captured();
  EXPECT_EQ(delim, ',');
  ASSERT_TRUE(set(Q2, "TAYLOR_FIELD = call::map.txt, L = 2")) << captured();
  const taylor_field_plane_struct* rec = ele(Q1).taylor_field(1).ptr.get();
  EXPECT_EQ(ele(Q2).taylor_field(1).ptr.get(), rec);
  EXPECT_EQ(rec->n_link, 2);
  EXPECT_NE(rec->file.find("map.txt:1"), std::string::npos) << rec->file;
  EXPECT_EQ(rec->plane(1).field[1].term(1).exponent, (std::array<int, 2>{0, 1}));
  EXPECT_EQ(parse_context.i_level, 1);
  EXPECT_FALSE(bp_com.error_flag) << captured();
}

TEST_F(ParserFieldMaps, MapsTakenFromAnotherElement) {
  ASSERT_TRUE(set(Q1, "CARTESIAN_MAP = {TERM = {1, 0, 1, 1, 0, 0, 0, Y}}"));
  bp_com.line2_location = "/w/ring.lat:9";
  ASSERT_TRUE(set(Q1, "CARTESIAN_MAP = {TERM = {3, 0, 1, 1, 0, 0, 0, Y}}"));
  ASSERT_TRUE(set(Q2, "CARTESIAN_MAP = Q1[CARTESIAN_MAP]")) << captured();
  ASSERT_EQ(ele(Q2).cartesian_map.size(), 2);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(ele(Q2).cartesian_map(i).ptr.get(), ele(Q1).cartesian_map(i).ptr.get());
    EXPECT_EQ(ele(Q1).cartesian_map(i).ptr->n_link, 2);
  }
  EXPECT_FALSE(set(Q2, "GRID_FIELD = Q1[GRID_FIELD]"));
  EXPECT_TRUE(said("NO GRID_FIELD ASSOCIATED WITH LATTICE ELEMENT: Q1")) << captured();
}

// ------------------------------------------------------- binary files

TEST_F(ParserFieldMaps, BinaryFileIsReadByItsWholeName) {
  // Longer than 32 characters, which must not be cut.
  const std::string name = "a_grid_field_file_with_a_rather_long_name.bin";
  grid_field_struct g;
  g.geometry = 2;
  g.field_type = magnetic;
  g.ptr.reset(new grid_field_pt_struct{});
  g.ptr->pt.resize({1, 1, 1}, {2, 1, 1});
  g.ptr->pt(2, 1, 1).b[1] = {0.25, 0};
  bool err = true;
  write_binary_grid_field(test_support::temp_path(name), ele(Q1), g, err);
  ASSERT_FALSE(err);
  delete g.ptr.get();

  ASSERT_TRUE(set(W, "GRID_FIELD = call::" + name + ", L = 1")) << captured();
  EXPECT_EQ(delim, ',');
  ASSERT_EQ(ele(W).grid_field.size(), 1);
  EXPECT_EQ(ele(W).grid_field(1).ptr->pt(2, 1, 1).b[1], std::complex<double>(0.25, 0));
  EXPECT_EQ(ele(W).grid_field(1).ptr->n_link, 1);
  EXPECT_EQ(ele(W).field_calc, fieldmap);
  EXPECT_EQ(parse_context.i_level, 1);

  EXPECT_FALSE(set(W, "GRID_FIELD = call::missing_grid.bin"));
  EXPECT_TRUE(said("ERROR READING BINARY GRID_FIELD FILE.")) << captured();
  ASSERT_EQ(ele(W).grid_field.size(), 2);
  EXPECT_FALSE(ele(W).grid_field(2).ptr);
  EXPECT_EQ(ele(W).grid_field(2).field_type, mixed);
  EXPECT_EQ(parse_context.i_level, 1);
}

// ------------------------------------------------ other structured values

TEST_F(ParserFieldMaps, AcKickerCurves) {
  ASSERT_TRUE(set(AC, "AMP_VS_TIME = {(0, 1), (1e-6, 0.5), (2e-6, 0)}, FREQUENCIES = {(1e3, 0.5, 0.25)}"))
      << captured();
  ASSERT_TRUE(set(AC, bp_com.parse_line)) << captured();
  const auto& curve = ele(AC).ac_kick->amp_vs_time;
  ASSERT_EQ(curve.size(), 3);
  EXPECT_EQ(curve(2).time, 1e-6);
  EXPECT_EQ(curve(2).amp, 0.5);
  // Three points lie on one straight line: the spline is that line.
  EXPECT_EQ(curve(1).spline.x0, 0.0);
  EXPECT_EQ(curve(1).spline.y0, 1.0);
  EXPECT_DOUBLE_EQ(curve(1).spline.coeff[1], -0.5 / 1e-6);
  const auto& f = ele(AC).ac_kick->frequencies;
  ASSERT_EQ(f.size(), 1);
  EXPECT_EQ(f(1).f, 1e3);
  EXPECT_EQ(f(1).amp, 0.5);
  EXPECT_EQ(f(1).phi, 0.25);
  EXPECT_FALSE(bp_com.error_flag) << captured();

  // Times that do not increase: reported, points kept, the item stored.
  EXPECT_TRUE(set(AC, "AMP_VS_TIME = {(1, 1), (0, 0.5)}"));
  EXPECT_TRUE(said("ERROR CREATING SPLINE FOR AC_KICKER AMP_VS_TIME CURVE.")) << captured();
  EXPECT_EQ(ele(AC).ac_kick->amp_vs_time.size(), 2);
}

TEST_F(ParserFieldMaps, RefOrbitTakesExactlySixNumbers) {
  ASSERT_TRUE(set(T, "REF_ORBIT = (1, 2, 3, 4, 5, 6)")) << captured();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ele(T).taylor[static_cast<std::size_t>(i)].ref, i + 1);
  EXPECT_FALSE(set(T, "REF_ORBIT = (1, 2, 3, 4, 5)"));
  EXPECT_TRUE(said("T REF_ORBIT")) << captured();
  EXPECT_EQ(ele(T).taylor[4].ref, 5);
}

TEST_F(ParserFieldMaps, FieldOverlapsAreKeptOrCreated) {
  pele.field_overlaps = {"X"};
  ASSERT_TRUE(set(Q1, "FIELD_OVERLAPS = {A, B}")) << captured();
  EXPECT_EQ(pele.field_overlaps, (std::vector<std::string>{"X", "A", "B"}));

  // Without a parser record the overlap is made at once.
  EXPECT_TRUE(set(Q1, "FIELD_OVERLAPS = NOSUCH", false));
  EXPECT_TRUE(said("OVERLAP ELEMENT: NOSUCH")) << captured();
  EXPECT_TRUE(said("NOT FOUND FOR OVERLAPPING ELEMENT: Q1"));
}

TEST_F(ParserFieldMaps, LongRangeWakeSplinesAccumulate) {
  ele(CAV).wake = std::make_unique<wake_struct>();
  ASSERT_TRUE(set(CAV, "LR_WAKE_SPLINE = {T_MAX = 1e-9}")) << captured();
  ASSERT_TRUE(set(CAV, "LR_WAKE_SPLINE = {T_MAX = 2e-9}")) << captured();
  ASSERT_EQ(ele(CAV).wake->lr_wake_spline.size(), 2);
  EXPECT_EQ(ele(CAV).wake->lr_wake_spline(2).t_max, 2e-9);
}

TEST_F(ParserFieldMaps, LongRangeWakeSplineMakesTheWakeRecord) {
  ASSERT_TRUE(set(CAV, "LR_WAKE_SPLINE = {T_MAX = 1e-9}")) << captured();
  ASSERT_TRUE(ele(CAV).wake);
  EXPECT_EQ(ele(CAV).wake->lr_wake_spline.size(), 1);
  EXPECT_EQ(ele(CAV).wake->lr.size(), 0);
  EXPECT_EQ(ele(CAV).wake->sr_long.mode.size(), 0);
}

// Grid-field records still linked from the parser's definitions.
int definitions_holding_grid_records() {
  int n = 0;
  for (const ele_struct& e : parse_context.in_lat.ele)
    if (e.grid_field.allocated)
      for (const auto& g : e.grid_field.v) n += g.ptr ? 1 : 0;
  return n;
}

std::string storage_ring_lattice() {
  const std::filesystem::path src = std::filesystem::path(test_support::test_data_dir).parent_path().parent_path() /
                                    "examples" / "q5_storage_ring" / "q5_storage_ring.lat";
  std::ifstream in(src);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses `text` with the error stop on and expects the stop with `message`;
// the child's exit handler, which runs after the parse's, tells how many
// definitions still held grid records when the process ended (under the leak
// checker, a lost record makes the child's exit status that of the checker).
void expect_stop_releasing_grid_fields(const std::string& name, const std::string& text, const std::string& message) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string file = test_support::temp_path(name);
  std::ofstream(file) << text;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::out_io_com = sim_utils::output_mod_com_struct{};
        sim_utils::global_com.stop_on_error = true;
        std::atexit([] { std::fprintf(stderr, "grid records held: %d\n", definitions_holding_grid_records()); });
        lat_struct l;
        kesp_parser(file, l);
      },
      testing::ExitedWithCode(EXIT_FAILURE), message + "(.|\n)*grid records held: 0");
}

// The storage ring's inflector has two grid fields; a CALL of a file that
// cannot be opened (not a regular file) stops the run on the spot. The stop
// releases the definitions: their grid records are given back, not lost when
// the tables are destroyed at exit.
TEST(ParserFieldMapsStop, AStopAtACallThatCannotBeOpenedFirstReleasesTheGridFields) {
  expect_stop_releasing_grid_fields("ring_call_error.lat", storage_ring_lattice() + "call, file = /dev/null\n",
                                    "UNABLE TO OPEN FILE: /dev/null");
}

// The same lattice stopped by a library routine the parser calls: a custom
// attribute whose name the attribute table refuses ends the run through
// err_exit while the definitions hold the inflector's grid records.
TEST(ParserFieldMapsStop, AStopInsideALibraryRoutineReleasesTheGridFieldsToo) {
  std::string text = storage_ring_lattice();
  const auto at = text.rfind("use, INJ");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "parameter[custom_attribute1] = \"sbend::\"\n");
  expect_stop_releasing_grid_fields("ring_custom_error.lat", text, "CUSTOM NAME HAS INVALID CHARACTERS");
}

}  // namespace
