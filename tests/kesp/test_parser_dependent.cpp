// Dependent attributes after an element's lattice text: bends, conflicting
// ways of giving one quantity, cavities, wigglers and Match elements.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/twiss_decouple.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/parsing/parser_dependent.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

class ParserDependent : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = bp_com;
    bp_com = bp_common_struct{};
    bp_com.parser_name = "kesp_parser";
    bp_com.write_digested = true;
  }
  void TearDown() override {
    bp_com = saved_;
    MessageCapture::TearDown();
  }
  static ele_struct make(int key, std::initializer_list<std::pair<int, double>> values, bool field_master = false) {
    ele_struct e;
    e.name = "E1";
    e.key = key;
    e.field_master = field_master;
    for (const auto& [slot, x] : values) e.value[static_cast<std::size_t>(slot)] = x;
    return e;
  }
  static bool has(std::string_view text) { return captured().find(text) != std::string::npos; }

private:
  bp_common_struct saved_;
};

TEST_F(ParserDependent, BendsByChordAngleGAndRho) {
  struct row {
    const char* what;
    int key;
    std::vector<std::pair<int, double>> given;
    double l, g, angle, e1, e2;
  };
  // Arc of chord c and angle a: c a / (2 sin(a/2)); by G the angle is
  // 2 asin(c G / 2).
  const double a_g = 2 * std::asin(2 * 0.05 / 2);
  const row rows[] = {
      {"rbend chord+angle", rbend, {{l_chord, 2}, {angle, 0.1}}, 2.000833576452976, 0.1 / 2.000833576452976, 0.1,
       0.05, 0.05},
      {"rbend chord+g", rbend, {{l_chord, 2}, {g, 0.05}}, 2.0008342722308003, 0.05, 0, 0.050020856805770016,
       0.050020856805770016},
      {"rbend chord+g, edges", rbend, {{l_chord, 2}, {g, 0.05}, {e1, 0.01}, {e2, -0.02}}, 2 * a_g / (2 * std::sin(a_g / 2)),
       0.05, 0, 0.01 + a_g / 2, -0.02 + a_g / 2},
      {"rbend chord only", rbend, {{l_chord, 2}}, 2, 0, 0, 0, 0},
      {"rbend arc+angle", rbend, {{l, 3}, {angle, 0.3}, {e1, 0.1}}, 3, 0.1, 0.3, 0.25, 0.15},
      {"rbend nothing", rbend, {{e1, 0.1}}, 0, 0, 0, 0.1, 0},
      {"sbend rho+angle", sbend, {{rho, 10}, {angle, 0.1}}, 1, 0.1, 0.1, 0, 0},
      {"sbend g+angle", sbend, {{g, 0.5}, {angle, 0.1}}, 0.2, 0.5, 0.1, 0, 0},
      {"sbend l+angle over g", sbend, {{l, 2}, {angle, 0.1}, {rho, 50}}, 5, 0.02, 0.1, 0, 0},
      {"sbend l+g", sbend, {{l, 2}, {g, 0.1}}, 2, 0.1, 0, 0, 0},
  };
  for (const auto& r : rows) {
    ele_struct e = make(r.key, {});
    for (const auto& [slot, x] : r.given) e.value[static_cast<std::size_t>(slot)] = x;
    settable_dep_var_bookkeeping(e);
    EXPECT_EQ(e.key, sbend) << r.what;
    EXPECT_EQ(e.sub_key, r.key) << r.what;
    EXPECT_DOUBLE_EQ(e.value[l], r.l) << r.what;
    EXPECT_DOUBLE_EQ(e.value[g], r.g) << r.what;
    EXPECT_EQ(e.value[angle], r.angle) << r.what;
    EXPECT_DOUBLE_EQ(e.value[e1], r.e1) << r.what;
    EXPECT_DOUBLE_EQ(e.value[e2], r.e2) << r.what;
  }
  // Only "sbend l+angle over g" gives L, ANGLE and RHO together.
  int n_errors = 0;
  for (const auto& line : lines()) n_errors += line.starts_with("ERROR IN ") ? 1 : 0;
  EXPECT_EQ(n_errors, 1) << captured();
  EXPECT_TRUE(has("ERROR IN kesp_parser: ANGLE, RHO, AND L ARE ALL SPECIFIED FOR BEND: E1"));
}

TEST_F(ParserDependent, BendConflictsAreReportedAndDerivationsGoOn) {
  struct row {
    int key;
    std::vector<std::pair<int, double>> given;
    std::vector<std::string> messages;
  };
  const row rows[] = {
      {rbend, {{b_field, 0.1}, {g, 0.1}, {rho, 5}},
       {"B_FIELD NOT SETTABLE FOR AN RBEND (USE AN SBEND INSTEAD): E1",
        "BOTH G (OR G_ERR) AND B_FIELD (OR B_FIELD_ERR) SET FOR A BEND: E1",
        "BOTH RHO AND B_FIELD (OR B_FIELD_ERR) SET FOR A BEND: E1", "BOTH G AND RHO SPECIFIED FOR BEND: E1"}},
      {sbend, {{b_field_err, 0.1}, {g_err, 0.1}},
       {"BOTH G (OR G_ERR) AND B_FIELD (OR B_FIELD_ERR) SET FOR A BEND: E1"}},
      {sbend, {{l, 2}, {angle, 0.1}, {g, 0.2}}, {"ANGLE, G, AND L ARE ALL SPECIFIED FOR BEND: E1"}},
      {sbend, {{angle, 0.1}}, {"THE BENDING ANGLE IS NONZERO IN A ZERO LENGTH BEND! E1"}},
      {rbend, {{angle, 0.1}}, {"THE BENDING ANGLE IS NONZERO IN A ZERO LENGTH BEND! E1"}},
      {rbend, {{l_chord, 2}, {g, -1.01}}, {"L_CHORD LONGER THAN THE DIAMETER 2/G OF BEND: E1"}},
  };
  for (const auto& r : rows) {
    sim_utils::out_io_buffer_reset();
    ele_struct e = make(r.key, {});
    for (const auto& [slot, x] : r.given) e.value[static_cast<std::size_t>(slot)] = x;
    settable_dep_var_bookkeeping(e);
    std::vector<std::string> got;
    for (const auto& line : lines())
      if (line.starts_with("ERROR IN kesp_parser: ")) got.push_back(line.substr(22));
    EXPECT_EQ(got, r.messages);
  }
  EXPECT_TRUE(bp_com.error_flag);

  // G, ANGLE and L: L from ANGLE/G first, then G from ANGLE/L.
  ele_struct e = make(sbend, {{l, 2}, {angle, 0.1}, {g, 0.2}});
  settable_dep_var_bookkeeping(e);
  EXPECT_DOUBLE_EQ(e.value[l], 0.5);
  EXPECT_DOUBLE_EQ(e.value[g], 0.2);
  // An impossible chord leaves the length unset rather than NaN.
  e = make(rbend, {{l_chord, 2}, {g, 1.01}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[l], 0);
  EXPECT_EQ(e.value[e1], 0);
  // No length: G stays.
  e = make(sbend, {{angle, 0.1}, {g, 0}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[g], 0);
}

TEST_F(ParserDependent, SadMultKeepsSubKeyAndFringeDefaultsFollowTheMainOnes) {
  ele_struct e = make(sad_mult, {{rho, 4}, {angle, 0.5}, {fintx, real_garbage}, {fint, 0.4}, {hgapx, 0.02},
                                  {hgap, 0.03}});
  e.sub_key = 7;
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.key, sad_mult);
  EXPECT_EQ(e.sub_key, 7);
  EXPECT_DOUBLE_EQ(e.value[l], 2);
  EXPECT_DOUBLE_EQ(e.value[g], 0.25);
  EXPECT_EQ(e.value[fintx], 0.4);
  EXPECT_EQ(e.value[hgapx], 0.02);  // given in the lattice file

  e = make(sbend, {{hgapx, real_garbage}, {hgap, 0.03}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[hgapx], 0.03);
  EXPECT_EQ(captured(), "");
}

TEST_F(ParserDependent, FieldMasterConflicts) {
  struct row {
    int key;
    std::vector<std::pair<int, double>> given;
    bool field_master;
    const char* second_line;  // nullptr: no message
  };
  const row rows[] = {
      {quadrupole, {{k1, 0.5}}, true, "BOTH STRENGTH (K1, HKICK, ETC.) AND FIELD SET FOR A QUAD."},
      {quadrupole, {{hkick, 1e-3}}, true, "BOTH STRENGTH (K1, HKICK, ETC.) AND FIELD SET FOR A QUAD."},
      {quadrupole, {{k1, 0.5}}, false, nullptr},
      {quadrupole, {{k2, 0.5}}, true, nullptr},
      {sextupole, {{vkick, 1e-3}}, true, "BOTH STRENGTH (K2, HKICK, ETC.) AND FIELD SET FOR A SEXTUPOLE."},
      {octupole, {{k3, 1}}, true, "BOTH STRENGTH (K3, HKICK, ETC.) AND FIELD SET FOR A OCTUPOLE."},
      {sol_quad, {{ks, 1}}, true, "BOTH STRENGTH (K1, HKICK, ETC.) AND FIELD SET FOR A SOL_QUAD."},
      {solenoid, {{ks, 1}}, true, "BOTH STRENGTH (KS, HKICK, ETC.) AND FIELD SET FOR A SOLENOID."},
      {hkicker, {{kick, 1}}, true, "BOTH STRENGTH AND BL_KICK SET FOR A H/VKICKER."},
      {vkicker, {{vkick, 1}}, true, "BOTH STRENGTH AND BL_KICK SET FOR A H/VKICKER."},
      {drift, {{hkick, 1}}, true, nullptr},
  };
  for (const auto& r : rows) {
    sim_utils::out_io_buffer_reset();
    ele_struct e = make(r.key, {}, r.field_master);
    for (const auto& [slot, x] : r.given) e.value[static_cast<std::size_t>(slot)] = x;
    const auto before = e.value;
    settable_dep_var_bookkeeping(e);
    EXPECT_EQ(e.value, before) << r.key;
    if (r.second_line == nullptr) {
      EXPECT_EQ(captured(), "") << r.key;
    } else {
      EXPECT_TRUE(has(std::string("INDEPENDENT VARIABLE PROBLEM FOR ELEMENT: E1\n     ") + r.second_line + "\n"))
          << r.key << "\n" << captured();
    }
  }
}

TEST_F(ParserDependent, SeparatorVoltageWinsOverField) {
  ele_struct e = make(elseparator, {{voltage, 1e5}, {gap, 0.02}, {e_field, 7}}, true);
  settable_dep_var_bookkeeping(e);
  EXPECT_DOUBLE_EQ(e.value[e_field], 5e6);
  EXPECT_TRUE(has("INDEPENDENT VARIABLE PROBLEM FOR ELSEPARATOR: E1\n     BOTH VOLTAGE AND E_FIELD SET FOR THIS"));

  sim_utils::out_io_buffer_reset();
  e = make(elseparator, {{voltage, 1e5}, {hkick, 1e-4}}, true);
  settable_dep_var_bookkeeping(e);
  EXPECT_TRUE(has("BOTH KICK (HKICK OR VKICK) AND E_FIELD OR VOLTAGE SET FOR A ELSEPARATOR."));
  EXPECT_TRUE(has("FOR ELSEPARATOR: E1\n     VOLTAGE IS SET BUT GAP IS NOT!"));
  EXPECT_EQ(e.value[e_field], 0);

  sim_utils::out_io_buffer_reset();
  e = make(elseparator, {{voltage, 1e5}, {gap, 0.02}, {e_field, 7}}, false);
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[e_field], 7);
  EXPECT_EQ(captured(), "");
}

TEST_F(ParserDependent, CavitiesAndGun) {
  ele_struct e = make(lcavity, {{voltage, 10}, {l, 2}, {voltage_err, 1}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[gradient], 5);
  EXPECT_EQ(e.value[gradient_err], 0.5);
  EXPECT_EQ(captured(), "");

  e = make(lcavity, {{voltage, 10}, {gradient, 3}, {voltage_err, 1}, {gradient_err, 2}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[gradient], 0);  // no length
  EXPECT_EQ(e.value[gradient_err], 0);
  EXPECT_TRUE(has("BOTH VOLTAGE AND GRADIENT NON-ZERO FOR A LCAVITY:\n     E1\n"));
  EXPECT_TRUE(has("BOTH VOLTAGE_ERR AND GRADIENT_ERR NON-ZERO FOR A LCAVITY:\n     E1\n"));

  e = make(e_gun, {{voltage, 6}, {l, 3}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[gradient], 2);
  e = make(e_gun, {{voltage, 6}, {l, 3}, {gradient, 7}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[gradient], 7);

  // Both frequency and harmonic: a warning only, nothing changed.
  sim_utils::out_io_buffer_reset();
  bp_com.error_flag = false;
  e = make(rfcavity, {{rf_frequency, 5e8}, {harmon, 100}});
  settable_dep_var_bookkeeping(e);
  EXPECT_TRUE(has("WARNING IN kesp_parser: BOTH RF_FREQUENCY AND HARMON SET FOR RFCAVITY: E1\n"
                  "     SETTING OF HARMON WILL BE IGNORED!\n"));
  EXPECT_FALSE(bp_com.error_flag);
  EXPECT_FALSE(bp_com.write_digested);
  EXPECT_EQ(e.value[harmon], 100);
}

TEST_F(ParserDependent, WigglerPolesAndMatchInputs) {
  ele_struct e = make(wiggler, {{n_pole, 10}, {l, 2}});
  e.field_calc = int_garbage;
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.field_calc, planar_model);
  EXPECT_DOUBLE_EQ(e.value[l_pole], 0.2);

  e = make(undulator, {{n_pole, 10}, {l, 2}, {l_pole, 0.5}});
  e.field_calc = helical_model;
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[l_pole], 0.5);

  e = make(wiggler, {{n_pole, 10}, {l, 2}});
  e.field_calc = fieldmap;
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[l_pole], 0);

  e = make(match, {{match_end, 1}, {match_end_orbit, 0}, {match_end_orbit_input, 1}});
  settable_dep_var_bookkeeping(e);
  EXPECT_EQ(e.value[match_end_input], 1);
  EXPECT_EQ(e.value[match_end_orbit_input], 0);
}

TEST_F(ParserDependent, FailingWallStopsTheBookkeeping) {
  // One vertex on the x axis with no radius: a section without area.
  wall3d_list walls(1);
  walls[0].section.v.resize(1);
  walls[0].section.allocated = true;
  walls[0].section(1).v.v.resize(1);
  walls[0].section(1).v.allocated = true;
  walls[0].section(1).v(1).x = 0.02;
  walls[0].section(1).n_vertex_input = 1;
  ele_struct e = make(lcavity, {{voltage, 10}, {l, 2}});
  e.wall3d.reset(&walls);
  settable_dep_var_bookkeeping(e);
  e.wall3d.reset();
  EXPECT_TRUE(has("WALL INIT ERROR FOR ELEMENT: E1"));
  EXPECT_EQ(e.value[gradient], 0);
}

TEST_F(ParserDependent, BeginningTwissFromTheLatticeFile) {
  ele_struct e = make(beginning_ele, {});
  e.a.beta = 10;
  e.a.alpha = -1;
  e.b.gamma = 3;  // beta_b 0: kept
  e.x.eta = 1.5;
  e.x.etap = 0.1;
  settable_dep_var_bookkeeping(e);
  EXPECT_DOUBLE_EQ(e.a.gamma, 0.2);
  EXPECT_EQ(e.b.gamma, 3);
  EXPECT_EQ(e.gamma_c, 1);
  EXPECT_EQ(e.a.eta, 1.5);  // no coupling: the a mode carries x
  EXPECT_EQ(e.a.etap, 0.1);
}

}  // namespace
