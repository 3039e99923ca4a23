#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/create_lords.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "tests/kesp/lattice_fixtures_edit.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using kesp_test::add_lord;
using kesp_test::make_edit_line;

namespace {

class CreateLords : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    bp_com.parser_name.clear();
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.error_flag = false;
  }
  void TearDown() override {
    bp_com = saved_bp_;
    MessageCapture::TearDown();
  }

  // D1 Q1 D2 Q2 B1, lengths 1, 1, 1, 1, 2, each placed straight along z.
  void make_line(int geometry = open_k) {
    make_edit_line(lat, {{"D1", drift, 1}, {"Q1", quadrupole, 1}, {"D2", drift, 1}, {"Q2", quadrupole, 1},
                         {"B1", sbend, 2}},
                   geometry);
    for (int i = 0; i <= lat.n_ele_track; ++i) E(i).floor.r = {0, 0, E(i).s};
  }

  // A new lord with a controller of the given kind and variables.
  int make_lord(const std::string& name, int key, std::vector<std::pair<std::string, double>> vars,
                int interpolation = expression) {
    const int ix = add_lord(lat, name, key, not_a_lord);
    auto c = std::make_unique<controller_struct>();
    c->interpolation = interpolation;
    c->var.allocated = true;
    for (const auto& [n, v] : vars) c->var.v.push_back({n, v, 0});
    E(ix).control = std::move(c);
    return ix;
  }

  static control_struct ctl(int slave, const std::string& attrib, int ix_attrib, const std::string& expr,
                            int ib = 0) {
    control_struct c;
    c.slave = {slave, ib};
    c.attribute = attrib;
    c.ix_attrib = ix_attrib;
    if (!expr.empty()) {
      int n = 0;
      bool err = false;
      std::string msg;
      expression_string_to_stack(expr, c.stack, n, err, msg);
      EXPECT_FALSE(err) << expr << ": " << msg;
    }
    return c;
  }

  static sim_utils::bounded_array<control_struct> list(std::vector<control_struct> v) {
    sim_utils::bounded_array<control_struct> a;
    a.allocated = true;
    a.v = std::move(v);
    return a;
  }

  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
  bool has(const std::string& text) const { return captured().find(text) != std::string::npos; }

  lat_struct lat;

 private:
  bp_common_struct saved_bp_;
};

// ------------------------------------------------------------------ overlay

TEST_F(CreateLords, OverlayDrivesItsSlaveThroughTheControlBookkeeper) {
  make_line();
  const int ov = make_lord("O1", overlay, {{"a", 0.1}});
  bool err = true;
  create_overlay(E(ov), list({ctl(2, "K1", k1, "2*A")}), err);
  ASSERT_FALSE(err) << captured();

  EXPECT_EQ(E(ov).key, overlay);
  EXPECT_EQ(E(ov).lord_status, overlay_lord);
  EXPECT_EQ(E(ov).control->var(1).name, "A");
  EXPECT_EQ(E(ov).n_slave, 1);
  EXPECT_EQ(E(2).slave_status, minor_slave);
  EXPECT_EQ(pointer_to_lord(E(2), 1), &E(ov));
  control_struct* c = nullptr;
  EXPECT_EQ(pointer_to_slave(E(ov), 1, &c), &E(2));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lord, (lat_ele_loc_struct{ov, 0}));

  control_bookkeeper(lat);
  EXPECT_DOUBLE_EQ(E(2).value[k1], 0.2);
}

TEST_F(CreateLords, OverlaysOnOneAttributeAddUp) {
  make_line();
  const int o1 = make_lord("O1", overlay, {{"A", 0.1}});
  const int o2 = make_lord("O2", overlay, {{"B", 0.25}});
  bool err = true;
  create_overlay(E(o1), list({ctl(2, "K1", k1, "2*A")}), err);
  ASSERT_FALSE(err) << captured();
  create_overlay(E(o2), list({ctl(2, "K1", k1, "-4*B")}), err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(E(2).n_lord, 2);

  control_bookkeeper(lat);
  EXPECT_DOUBLE_EQ(E(2).value[k1], 0.2 - 1.0);
}

// A bare coefficient multiplies the first variable; an element attribute is
// frozen at its value when the lord is made.
TEST_F(CreateLords, OverlayExpressionsInTermsOfTheFirstVariable) {
  struct Case {
    const char* expr;
    double k1;
  };
  const std::vector<Case> cases = {
      {"1", 0.1}, {"1.0", 0.1}, {"2.5", 0.25}, {"A*3", 0.3}, {"Q2[K1]", 0.4}, {"B", 7}};
  for (const Case& cs : cases) {
    lat = lat_struct{};
    make_line();
    E(4).value[k1] = 4;
    const int ov = make_lord("O1", overlay, {{"A", 0.1}, {"B", 7}});
    bool err = true;
    create_overlay(E(ov), list({ctl(2, "K1", k1, cs.expr)}), err);
    ASSERT_FALSE(err) << cs.expr << captured();
    E(4).value[k1] = 100;  // too late to matter
    control_bookkeeper(lat);
    EXPECT_NEAR(E(2).value[k1], cs.k1, 1e-15) << cs.expr;
  }
}

TEST_F(CreateLords, FrozenAttributeBecomesANumberAtom) {
  make_line();
  E(4).value[k1] = 4;
  const int ov = make_lord("O1", overlay, {{"A", 0.5}});
  bool err = true;
  create_overlay(E(ov), list({ctl(2, "K1", k1, "Q2[K1]")}), err);
  ASSERT_FALSE(err);
  const control_struct& c = lat.control(E(ov).ix_first_slave);
  ASSERT_EQ(c.stack.size(), 3);
  EXPECT_EQ(c.stack(1).type, expr_numeric);
  EXPECT_EQ(c.stack(1).name, "");
  EXPECT_EQ(c.stack(1).value, 4);
  EXPECT_EQ(c.stack(2).type, expr_var_offset + 1);
  EXPECT_EQ(c.stack(3).type, expr_times);
}

TEST_F(CreateLords, SplineOverlayInterpolatesItsKnots) {
  make_line();
  const int ov = make_lord("O1", overlay, {{"A", 1.5}}, spline);
  E(ov).control->knot_x.allocated = true;
  E(ov).control->knot_x.v = {0, 1, 2};
  control_struct c = ctl(2, "K1", k1, "");
  c.y_knot.allocated = true;
  c.y_knot.v = {0, 2, 4};  // a straight line: K1 = 2 A
  bool err = true;
  create_overlay(E(ov), list({c}), err);
  ASSERT_FALSE(err) << captured();
  control_bookkeeper(lat);
  EXPECT_NEAR(E(2).value[k1], 3.0, 1e-12);
}

TEST_F(CreateLords, OverlayWithoutControlsIsALordWithoutSlaves) {
  make_line();
  const int ov = make_lord("O1", overlay, {{"A", 1}});
  bool err = true;
  create_overlay(E(ov), list({}), err);
  EXPECT_FALSE(err);
  EXPECT_EQ(E(ov).key, overlay);
  EXPECT_EQ(E(ov).n_slave, 0);
}

// An overlay may share an attribute with other overlays; a group may not.
TEST_F(CreateLords, GroupRefusesAnAttributeAnOverlayControls) {
  make_line();
  const int ov = make_lord("O1", overlay, {{"A", 0.1}});
  bool err = true;
  create_overlay(E(ov), list({ctl(2, "K1", k1, "1")}), err);
  ASSERT_FALSE(err);

  const int o2 = make_lord("O2", overlay, {{"A", 0.1}});
  create_overlay(E(o2), list({ctl(2, "K1", k1, "1")}), err);
  EXPECT_FALSE(err) << captured();

  const int gr = make_lord("G1", group, {{"A", 0.1}});
  create_group(E(gr), list({ctl(2, "K1", k1, "1")}), err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(has("SLAVE ATTRIBUTE NOT FREE TO VARY FOR GROUP LORD: G1")) << captured();
  EXPECT_EQ(E(gr).n_slave, 0);
}

// A group over START_EDGE and END_EDGE moves the slave's edges: the slave
// grows at both ends and its neighbours give up the length.
TEST_F(CreateLords, GroupEdgesMoveTheSlavesEdges) {
  make_line();
  const int gr = make_lord("G1", group, {{"X", 0.1}});
  bool err = true;
  create_group(E(gr), list({ctl(2, "START_EDGE", start_edge, "-1"), ctl(2, "END_EDGE", end_edge, "1")}), err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(E(gr).key, group);
  EXPECT_EQ(E(gr).lord_status, group_lord);
  EXPECT_EQ(E(gr).n_slave, 2);
  EXPECT_EQ(E(2).n_lord, 2);

  control_bookkeeper(lat);
  s_calc(lat);
  EXPECT_NEAR(E(1).value[l], 0.9, 1e-14);
  EXPECT_NEAR(E(2).value[l], 1.2, 1e-14);
  EXPECT_NEAR(E(3).value[l], 0.9, 1e-14);
  EXPECT_NEAR(E(2).s_start, 0.9, 1e-14);
  EXPECT_NEAR(E(2).s, 2.1, 1e-14);
  EXPECT_NEAR(E(5).s, 6.0, 1e-14);
}

TEST_F(CreateLords, GroupEdgeNeedsAFreeLength) {
  make_line();
  const int ov = make_lord("O1", overlay, {{"A", 1}});
  bool err = true;
  create_overlay(E(ov), list({ctl(2, "L", l, "1")}), err);
  ASSERT_FALSE(err);
  const int gr = make_lord("G1", group, {{"X", 0.1}});
  create_group(E(gr), list({ctl(2, "START_EDGE", start_edge, "1")}), err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(has("SLAVE ATTRIBUTE NOT FREE TO VARY FOR GROUP LORD: G1")) << captured();
}

// ------------------------------------------------------------------ girder

TEST_F(CreateLords, GirderTakesTheDefinitionAndSpansItsSlaves) {
  make_line();
  ele_struct info;
  info.name = "GD";
  info.alias = "SUPPORT";
  info.value[x_offset] = 0.003;
  info.descrip = "on the floor";
  const int gd = add_lord(lat, "", drift, not_a_lord);
  bool err = true;
  create_girder(lat, gd, list({ctl(2, "", 0, ""), ctl(3, "", 0, ""), ctl(4, "", 0, "")}), info, err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(E(gd).name, "GD");
  EXPECT_EQ(E(gd).alias, "SUPPORT");
  EXPECT_EQ(E(gd).descrip.value_or(""), "on the floor");
  EXPECT_EQ(E(gd).value[x_offset], 0.003);
  EXPECT_EQ(E(gd).key, girder);
  EXPECT_EQ(E(gd).lord_status, girder_lord);
  EXPECT_EQ(E(gd).n_slave, 3);
  for (int i = 2; i <= 4; ++i) {
    EXPECT_EQ(E(i).slave_status, minor_slave);
    EXPECT_EQ(pointer_to_lord(E(i), 1), &E(gd));
  }
  EXPECT_DOUBLE_EQ(E(gd).value[l], 3.0);
}

TEST_F(CreateLords, GirderOverTheRingEndHasAPositiveLength) {
  make_line(closed);
  ele_struct info;
  info.name = "GD";
  info.aux_name = "GLOBAL_COORDINATES";  // needs no such element
  const int gd = add_lord(lat, "", drift, not_a_lord);
  bool err = true;
  // B1 (2 m, the last) then D1 (1 m, the first).
  create_girder(lat, gd, list({ctl(5, "", 0, ""), ctl(1, "", 0, "")}), info, err);
  ASSERT_FALSE(err) << captured();
  EXPECT_DOUBLE_EQ(E(gd).value[l], 3.0);
}

// -------------------------------------------------------------- field overlap

TEST_F(CreateLords, FieldOverlapGoesToTheNearestMiddle) {
  // Q1 B1 Q1 B1 D: each Q1 overlaps the B1 whose middle is nearer.
  make_edit_line(lat, {{"Q1", quadrupole, 1}, {"B1", sbend, 4}, {"Q1", quadrupole, 1}, {"B1", sbend, 1},
                       {"D", drift, 1}});
  for (int i = 0; i <= lat.n_ele_track; ++i) E(i).floor.r = {0, 0, E(i).s};
  // Middles: Q1 0.5 and 5.5; B1 3 and 6.5.
  bool err = true;
  create_field_overlap(lat, "Q1", "B1", err);
  ASSERT_FALSE(err) << captured();
  for (const auto& [q, b] : {std::pair{1, 2}, std::pair{3, 4}}) {
    control_struct* c = nullptr;
    EXPECT_EQ(E(q).n_slave_overlap, 1);
    EXPECT_EQ(pointer_to_slave(E(q), 1, &c, true), &E(b)) << q;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ix_attrib, field_overlaps);
    EXPECT_EQ(c->attribute, "FIELD_OVERLAPS");
    EXPECT_EQ(E(b).n_lord_overlap, 1);
    EXPECT_EQ(pointer_to_lord(E(b), 1, nullptr, nullptr, true), &E(q));
  }

  // One B1 only: both Q1 take it.
  lat = lat_struct{};
  make_line();
  E(4).name = "Q1";
  create_field_overlap(lat, "Q1", "B1", err);
  ASSERT_FALSE(err);
  EXPECT_EQ(E(5).n_lord_overlap, 2);
  EXPECT_EQ(pointer_to_slave(E(2), 1, nullptr, true), &E(5));
  EXPECT_EQ(pointer_to_slave(E(4), 1, nullptr, true), &E(5));

  create_field_overlap(lat, "Q1", "NOPE", err);
  EXPECT_TRUE(err);
}

// ------------------------------------------------------------------ errors

TEST_F(CreateLords, RefusalsReportAndFail) {
  enum kind { ovl, grp };
  struct Case {
    const char* what;
    kind k;
    int interpolation;
    std::vector<control_struct> controls;
    const char* message;
  };
  control_struct bad_branch = ctl(2, "K1", k1, "1", 3);
  control_struct knots = ctl(2, "K1", k1, "");
  knots.y_knot.allocated = true;
  knots.y_knot.v = {1, 2};
  const std::vector<Case> cases = {
      {"branch", ovl, expression, {bad_branch}, "BRANCH INDEX OUT OF BOUNDS. 3"},
      {"branch", grp, expression, {bad_branch}, "CONSTRUCTING GROUP: L1"},
      {"element", ovl, expression, {ctl(99, "K1", k1, "1")}, "LATTICE ELEMENT INDEX OUT OF BOUNDS. 99"},
      {"element", ovl, expression, {ctl(0, "K1", k1, "1")}, "CONSTRUCTING OVERLAY: L1"},
      {"duplicate", ovl, expression, {ctl(2, "K1", k1, "1"), ctl(2, "K1", k1, "2")},
       "DUPLICATE SLAVE CONTROL FOR LORD: L1"},
      {"random", ovl, expression, {ctl(2, "K1", k1, "ran()")},
       "RANDOM NUMBER FUNCITON MAY NOT BE USED WITH AN OVERLAY OR GROUP"},
      {"random", grp, expression, {ctl(2, "K1", k1, "ran_gauss()*2")},
       "RANDOM NUMBER FUNCITON MAY NOT BE USED WITH A GROUP"},
      {"spline vars", ovl, spline, {knots}, "A SPLINE BASED CONTROLLER MAY ONLY HAVE ONE CONTROL VARIABLE: L1"},
      {"knot count", grp, spline, {knots}, "IS NOT THE SAME AS THE NUMBER OF X_SPLINE POINTS FOR ELEMENT: L1"},
  };
  for (const Case& c : cases) {
    lat = lat_struct{};
    sim_utils::out_io_buffer_reset();
    make_line();
    std::vector<std::pair<std::string, double>> vars = {{"A", 1}};
    if (std::string(c.what) == "spline vars") vars.push_back({"B", 2});
    const int ix = make_lord("L1", c.k == ovl ? overlay : group, vars, c.interpolation);
    E(ix).control->knot_x.allocated = true;
    E(ix).control->knot_x.v = {0, 1, 2};
    bool err = false;
    if (c.k == ovl) {
      create_overlay(E(ix), list(c.controls), err);
    } else {
      create_group(E(ix), list(c.controls), err);
    }
    EXPECT_TRUE(err) << c.what;
    EXPECT_TRUE(has(c.message)) << c.what << "\n" << captured();
  }
}

// An overlay on a super slave is reported but made all the same.
TEST_F(CreateLords, OverlayOnASuperSlaveIsReportedAndKept) {
  make_line();
  E(2).slave_status = super_slave;
  const int ov = make_lord("O1", overlay, {{"A", 1}});
  bool err = true;
  create_overlay(E(ov), list({ctl(2, "X_OFFSET", x_offset, "1")}), err, false);
  EXPECT_TRUE(has("ILLEGAL OVERLAY ON Q1")) << captured();
  EXPECT_TRUE(has(" BY: O1"));
  EXPECT_EQ(E(2).n_lord, 1);
  EXPECT_EQ(E(ov).n_slave, 1);
}

// An overlay on a super slave, with the error stop on.
void overlay_a_super_slave() {
  dup2(2, 1);
  sim_utils::global_com.stop_on_error = true;
  lat_struct lat;
  make_edit_line(lat, {{"Q1", quadrupole, 1}});
  lat.ele[1].slave_status = super_slave;
  ele_struct& ov = lat.ele[static_cast<std::size_t>(add_lord(lat, "O1", overlay, not_a_lord))];
  ov.control = std::make_unique<controller_struct>();
  ov.control->interpolation = expression;
  control_struct c;
  c.slave = {1, 0};
  c.attribute = "X_OFFSET";
  c.ix_attrib = x_offset;
  sim_utils::bounded_array<control_struct> list;
  list.v = {c};
  bool err = false;
  create_overlay(ov, list, err, false);
}

TEST(CreateLordsDeath, IllegalOverlayStopsOnError) {
  EXPECT_EXIT(overlay_a_super_slave(), testing::ExitedWithCode(EXIT_FAILURE), "ILLEGAL OVERLAY ON Q1");
}

TEST_F(CreateLords, GirderRefusals) {
  struct Case {
    const char* origin;
    int slave_key;
    const char* message;
    int second_slave = 3;
  };
  const std::vector<Case> cases = {
      {"NOPE", drift, "GIRDER ORIGIN ELEMENT DOES NOT EXIST: NOPE"},
      {"Q*", drift, "GIRDER ORIGIN ELEMENT IS NOT UNIQUE: Q*"},
      {"", overlay, "GIRDER IS NOT ALLOWED TO CONTROL SUPER_SLAVE, GROUP OR OVERLAY ELEMENTS."},
      {"Q1", group, "IS TRYING TO CONTROL: D2"},
      {"", drift, "LATTICE ELEMENT INDEX OUT OF BOUNDS. 42", 42},
  };
  for (const Case& c : cases) {
    lat = lat_struct{};
    sim_utils::out_io_buffer_reset();
    make_line();
    E(3).key = c.slave_key;
    ele_struct info;
    info.name = "GD";
    info.aux_name = c.origin;
    const int gd = add_lord(lat, "", drift, not_a_lord);
    bool err = false;
    create_girder(lat, gd, list({ctl(2, "", 0, ""), ctl(c.second_slave, "", 0, "")}), info, err);
    EXPECT_TRUE(err) << c.message;
    EXPECT_TRUE(has(c.message)) << c.message << "\n" << captured();
    EXPECT_TRUE(has("GD")) << captured();
  }
}

}  // namespace
