#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kesp/modules/attribute_mod.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

ele_struct element(int key) {
  ele_struct e;
  e.key = key;
  return e;
}

ele_struct controller(int key, const std::vector<std::string>& vars) {
  ele_struct e = element(key);
  e.control = std::make_unique<controller_struct>();
  e.control->var.lb = 1;
  e.control->var.v.resize(vars.size());
  e.control->var.allocated = true;
  for (std::size_t j = 0; j < vars.size(); ++j) e.control->var.v[j].name = vars[j];
  return e;
}

using AttributeTypes = test_support::MessageCapture;

}  // namespace

TEST_F(AttributeTypes, InfoOfSlotsAndSpecialIndices) {
  struct Case {
    int key;
    int ix;
    std::string name;
    int state;
    std::string units;
  };
  const Case cases[] = {
      {quadrupole, k1, "K1", attrib_linked, "1/m^2"},
      {quadrupole, 45, "B1_GRADIENT", attrib_linked, "T/m"},
      {drift, 52, "E_tot_start", attrib_private, ""},  // private: the table's own spelling
      {drift, 45, "!NULL", attrib_unset, ""},
      {drift, 0, "!BAD INDEX", attrib_unset, ""},
      {drift, 274, "!BAD INDEX", attrib_unset, ""},
      {0, 1, "!BAD ELE KEY", attrib_unset, ""},
      {n_key + 1, 1, "!BAD ELE KEY", attrib_unset, ""},
      {taylor, 1000000011, "TT11", attrib_free, ""},
      {taylor, 1000000017, "!BAD INDEX", attrib_unset, ""},
  };
  for (const Case& c : cases) {
    const attrib_entry_struct info = attribute_info(element(c.key), c.ix);
    EXPECT_EQ(info.name, c.name) << c.key << " " << c.ix;
    EXPECT_EQ(info.state, c.state) << c.key << " " << c.ix;
    EXPECT_EQ(info.units, c.units) << c.key << " " << c.ix;
  }
  EXPECT_EQ(attribute_name1(drift, 52), "!NULL");
}

TEST_F(AttributeTypes, InfoOfControllerVariables) {
  struct Case {
    int key;
    int ix;
    std::string name;
  };
  const Case cases[] = {
      {group, 2001, "A"},          {group, 2002, "B"},           {group, 2003, "!BAD INDEX"},
      {group, 1001, "OLD_A"},      {group, 1002, "OLD_B"},       {group, 1003, "!BAD INDEX"},
      {overlay, 2002, "B"},        {overlay, 1001, "!BAD INDEX"},  // overlays keep no old values
      {group, 2020, "!BAD INDEX"},
  };
  for (const Case& c : cases) {
    const attrib_entry_struct info = attribute_info(controller(c.key, {"A", "B"}), c.ix);
    EXPECT_EQ(info.name, c.name) << c.key << " " << c.ix;
    EXPECT_EQ(info.state, c.name == "!BAD INDEX" ? attrib_unset : attrib_free) << c.key << " " << c.ix;
  }
}

TEST_F(AttributeTypes, TypesOfNames) {
  struct Case {
    std::string name;
    int type;
  };
  const Case cases[] = {
      {"IS_ON", attrib_type_logical},     {"IS_ON   ", attrib_type_logical}, {"NUM_STEPS", attrib_type_integer},
      {"K1", attrib_type_real},           {"FRINGE_TYPE", attrib_type_switch}, {"DESCRIP", attrib_type_string},
      {"GRID_FIELD", attrib_type_struct}, {"TT11", attrib_type_real},        {"TT17", attrib_type_none},
      {"NOT_AN_ATTRIBUTE", attrib_type_none},
      {"ANG", attrib_type_none},  // abbreviations are not taken
      {"is_on", attrib_type_none},        {"", attrib_type_none},            {"OLD_A", attrib_type_none},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute_type(c.name), c.type) << c.name;

  const ele_struct g = controller(overlay, {"A"});
  EXPECT_EQ(attribute_type("A", &g), attrib_type_real);
  EXPECT_EQ(attribute_type("OLD_A", &g), attrib_type_real);
  EXPECT_EQ(attribute_type("IS_ON", &g), attrib_type_logical);
  EXPECT_EQ(attribute_type("OLD_B", &g), attrib_type_none);
}

TEST_F(AttributeTypes, Units) {
  struct Case {
    std::string name;
    std::string units;
  };
  const Case cases[] = {
      {"B1_GRADIENT", "T/m"},    {"K1", "1/m^2"},          {"K3", "1/m^4"},         {"K1L", "1/m"},
      {"K0L", ""},               {"A0", ""},               {"A1", "1/m"},           {"B21", "1/m^21"},
      {"A0_ELEC", "V/m"},        {"B21_ELEC", "V/m^22"},   {"CURVATURE_X2_Y2", "1/m^3"},
      {"CURVATURE_X0_Y2", "1/m"}, {"CURVATURE_X0_Y6", "1/m^5"}, {"CURVATURE_X1_Y0", ""},
      {"CURVATURE_X6_Y1", ""},   {"T5", "rad"},            {"T21", "rad"},          {"T", "sec"},
      {"X0", "m"},               {"P0C  ", "eV"},          {"PHI0", "rad/2pi"},     {"BL_KICK", "T*m"},
      {"A22", ""},               {"A01", ""},              {"NOT_A_NAME", ""},      {"k1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute_units(c.name), c.units) << c.name;
  EXPECT_EQ(attribute_units("NOT_A_NAME", "?"), "?");
  EXPECT_EQ(attribute_units("NOT_A_NAME", "a_text_longer_than_sixteen"), "a_text_longer_th");
  EXPECT_EQ(attribute_units("L", "?"), "m");
  EXPECT_EQ(attribute_units("HKICK", "?"), "");  // listed without units
}

TEST_F(AttributeTypes, StringAttributesOfTheElementRecord) {
  ele_struct e = element(quadrupole);
  e.name = "QF";
  e.type = "FOCUSING";
  e.alias = "Q1";
  std::string v = "junk";
  string_attrib("NAME", e, v);
  EXPECT_EQ(v, "QF");
  string_attrib("TYPE", e, v);
  EXPECT_EQ(v, "FOCUSING");
  string_attrib("ALIAS", e, v);
  EXPECT_EQ(v, "Q1");
  string_attrib("DESCRIP", e, v);
  EXPECT_EQ(v, "");
  e.descrip = "A long description";
  string_attrib("DESCRIP", e, v);
  EXPECT_EQ(v, "A long description");
  string_attrib("DESCRIP", e, v, 6);
  EXPECT_EQ(v, "A long");
  for (const char* name : {"K1", "NOT_A_NAME", "CRYSTAL_TYPE", "TO_LINE", "TO_ELEMENT"}) {
    v = "junk";
    string_attrib(name, e, v);
    EXPECT_EQ(v, "") << name;  // no such text, or no lattice
  }
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(AttributeTypes, ComponentNameAndWakeFileTexts) {
  struct Case {
    int key;
    std::string attrib;
    std::string text;  // expected, for the component name "SI_111"
  };
  const Case cases[] = {
      {crystal, "CRYSTAL_TYPE", "SI_111"},
      {girder, "ORIGIN_ELE", "SI_111"},
      {quadrupole, "CRYSTAL_TYPE", ""},  // not an attribute of the key
      {quadrupole, "ORIGIN_ELE", ""},
      {fork_k, "ORIGIN_ELE", ""},        // a fork's target line is no component name
      {crystal, "MATERIAL_TYP", ""},     // names are taken whole
  };
  for (const Case& c : cases) {
    ele_struct e = element(c.key);
    e.aux_name = "SI_111";
    std::string v = "junk";
    string_attrib(c.attrib, e, v);
    EXPECT_EQ(v, c.text) << key_name[static_cast<std::size_t>(c.key)] << " " << c.attrib;
  }

  ele_struct f = element(fiducial);
  f.aux_name = std::string(45, 'A');
  std::string v;
  string_attrib("ORIGIN_ELE", f, v);
  EXPECT_EQ(v, std::string(40, 'A'));
  string_attrib("ORIGIN_ELE", f, v, 3);
  EXPECT_EQ(v, "AAA");

  ele_struct cav = element(lcavity);
  string_attrib("SR_WAKE_FILE", cav, v);
  EXPECT_EQ(v, "");
  cav.wake = std::make_unique<wake_struct>();
  cav.wake->sr_file = "wake/sr_long.dat";
  cav.wake->lr_file = "wake/hom.dat";
  string_attrib("SR_WAKE_FILE", cav, v);
  EXPECT_EQ(v, "wake/sr_long.dat");
  string_attrib("LR_WAKE_FILE", cav, v);
  EXPECT_EQ(v, "wake/hom.dat");
  string_attrib("LR_WAKE_FILE", cav, v, 4);
  EXPECT_EQ(v, "wake");
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(AttributeTypes, ForkTargetsByRoundedIndicesInsideTheLattice) {
  lat_struct lat;
  kesp_nav_test::make_line(lat, 3);
  kesp_nav_test::add_branch(lat, {1.0, 2.0}, "INJ");
  lat.branch[0].name = "RING";
  ele_struct& fork = lat.branch[0].ele[1];
  fork.key = fork_k;

  struct Case {
    double ix_branch, ix_element;
    std::string line, ele;
  };
  const Case cases[] = {
      {1, 2, "INJ", "E2"},
      {0.5, 1.5, "INJ", "E2"},   // halves away from zero
      {0.49, 0, "RING", "E0"},
      {0, 3, "RING", "E3"},
      {1, 3, "INJ", ""},         // past the branch's last element
      {1, -1, "INJ", ""},
      {2, 0, "", ""},            // no such branch
      {-0.5, 0, "", ""},
      {1e300, 1e300, "", ""},
  };
  for (const Case& c : cases) {
    fork.value[ix_to_branch] = c.ix_branch;
    fork.value[ix_to_element] = c.ix_element;
    std::string v = "junk";
    string_attrib("TO_LINE", fork, v);
    EXPECT_EQ(v, c.line) << c.ix_branch;
    v = "junk";
    string_attrib("TO_ELEMENT", fork, v);
    EXPECT_EQ(v, c.ele) << c.ix_branch << " " << c.ix_element;
  }
}

TEST_F(AttributeTypes, SwitchValueNamesAndDefaults) {
  struct Case {
    std::string attrib;
    int key;
    double value;
    std::string name;
    bool is_default;
  };
  const Case cases[] = {
      {"FRINGE_TYPE", sbend, 7, "Basic_Bend", true},
      {"FRINGE_TYPE", rbend, 7, "Basic_Bend", true},
      {"FRINGE_TYPE", quadrupole, 7, "Basic_Bend", false},
      {"FRINGE_TYPE", quadrupole, 1, "None", true},
      {"FRINGE_TYPE", sad_mult, 3, "Hard_edge_only", true},
      {"FRINGE_TYPE", sbend, 9, "!NULL", false},
      {"FRINGE_TYPE", sbend, 0, "Garbage!", false},
      {"FRINGE_AT", drift, 2.5, "Both_Ends", true},  // 2.5 is code 3
      {"FRINGE_AT", drift, 2.49, "Exit_End", false},
      {"APERTURE_TYPE", ecollimator, 3, "Elliptical", true},
      {"APERTURE_TYPE", rcollimator, 3, "Elliptical", false},
      {"APERTURE_TYPE", rcollimator, 2, "Rectangular", true},
      {"APERTURE_AT", drift, 2, "Exit_End", true},
      {"COUPLER_AT", lcavity, 4, "No_End", false},
      {"REF_COORDINATES", patch, 2, "Exit_End", true},
      {"REF_COORDINATES", patch, 3, "!NULL", false},  // end_at_name has 3; this switch does not
      {"KEY", drift, 2.5, "Quadrupole", false},
      {"KEY", drift, 60, "!NULL", false},
      {"KEY", drift, 1e300, "!NULL", false},
      {"KEY", drift, std::nan(""), "!NULL", false},
      {"LORD_STATUS", drift, 12, "Control_Lord", false},
      {"SLAVE_STATUS", drift, 0, "!NULL", false},
      {"INTERPOLATION", group, 3, "Spline", true},
      {"INTERPOLATION", group, 0, "!NULL", false},
      {"EXACT_MULTIPOLES", sbend, 1, "Off", true},
      {"PHOTON_TYPE", photon_init, 2, "Coherent", false},
      {"ELE_ORIGIN", patch, 2, "Center", true},
      {"ORIGIN_ELE_REF_PT", fiducial, 3, "Center", true},
      {"SPATIAL_DISTRIBUTION", photon_init, 1, "Uniform", false},
      {"FIELD_CALC", quadrupole, 1, "Kesp_Standard", true},
      {"HIGHER_ORDER_FRINGE_TYPE", sbend, 4, "Full", false},
      {"VOK_FIELD_GEOMETRY", sbend, 1, "Sector", true},
      {"VOK_FRINGE_GEOMETRY", sbend, 2, "multipole_symmet", false},
      {"VOK_INTEGRATION_TYPE", quadrupole, 2, "Matrix_Kick", true},
      {"REF_ORBIT_FOLLOWS", crystal, 3, "Undefracted", false},
      {"MODE", quadrupole, 1, "Open", true},
      {"GEOMETRY", beginning_ele, 1, "Open", false},  // a lattice's geometry has no default
      {"GEOMETRY", beginning_ele, 2, "Closed", false},
      {"DEFAULT_TRACKING_SPECIES", beginning_ele, 6, "Ref_Particle", true},
      {"PARTICLE", photon_fork, 0, "Photon", true},
      {"PARTICLE", fork_k, 0, "Photon", false},
      {"PARTICLE", fork_k, -2.5, "Muon", false},  // -2.5 is code -3
  };
  for (const Case& c : cases) {
    bool is_default = !c.is_default;
    EXPECT_EQ(switch_attrib_value_name(c.attrib, c.value, element(c.key), &is_default), c.name)
        << c.attrib << " " << c.value;
    EXPECT_EQ(is_default, c.is_default) << c.attrib << " " << key_name[c.key] << " " << c.value;
  }
  // Without is_default the name alone; no per-key defaults are needed.
  EXPECT_EQ(switch_attrib_value_name("TRACKING_METHOD", 5, element(drift)), "GARBAGE!");
  EXPECT_EQ(switch_attrib_value_name("TRACKING_METHOD", 16, element(drift)), "!NULL");
  EXPECT_EQ(switch_attrib_value_name("MAT6_CALC_METHOD", 4, element(drift)), "Linear");
  EXPECT_EQ(switch_attrib_value_name("MODE", 2, element(sample)), "Transmission");
  EXPECT_EQ(switch_attrib_value_name("CAVITY_TYPE", 1, element(rfcavity)), "Standing_Wave");
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(AttributeTypes, SwitchDefaultsFromTheKeyDefaults) {
  struct Case {
    std::string attrib;
    int key;
    double value;
    bool is_default;
  };
  const Case cases[] = {
      {"TRACKING_METHOD", drift, 1, true},
      {"TRACKING_METHOD", drift, 3, false},
      {"MAT6_CALC_METHOD", drift, 1, true},
      {"SPIN_TRACKING_METHOD", drift, 5, true},
      {"CAVITY_TYPE", rfcavity, 1, true},
      {"MODE", sample, 1, true},
      {"MODE", sample, 2, false},
      {"MODE", mask, 2, true},
      {"MAT6_CALC_METHOD", e_gun, 5, true},
      {"TRACKING_METHOD", e_gun, 15, true},
      {"TRACKING_METHOD", bend_sol_quad, 10, true},
      {"TRACKING_METHOD", custom, 1, false},
      {"CAVITY_TYPE", drift, 1, false},  // a key without the attribute has 0 there
  };
  for (const Case& c : cases) {
    bool is_default = !c.is_default;
    switch_attrib_value_name(c.attrib, c.value, element(c.key), &is_default);
    EXPECT_EQ(is_default, c.is_default) << c.attrib << " " << key_name[c.key] << " " << c.value;
  }
}

TEST_F(AttributeTypes, SwitchNameListHoldsTheTableByCode) {
  sim_utils::string_array list(20);
  switch_attrib_value_name("APERTURE_TYPE", 2, element(drift), nullptr, &list);
  ASSERT_TRUE(list.allocated);
  EXPECT_EQ(list.lbound(), 0);
  EXPECT_EQ(list.ubound(), 7);
  for (int c = 0; c <= 7; ++c) EXPECT_EQ(list(c), aperture_type_name[static_cast<std::size_t>(c)]) << c;

  switch_attrib_value_name("REF_COORDINATES", 1, element(patch), nullptr, &list);
  EXPECT_EQ(list.lbound(), 1);
  EXPECT_EQ(list.ubound(), 2);
  EXPECT_EQ(list(1), "Entrance_End");
  EXPECT_EQ(list(2), "Exit_End");

  switch_attrib_value_name("PARTICLE", 0, element(fork_k), nullptr, &list);
  EXPECT_EQ(list.size(), 0);  // species have no table

  sim_utils::string_array short_list(8);
  switch_attrib_value_name("TRACKING_METHOD", 1, element(drift), nullptr, &short_list);
  EXPECT_EQ(short_list(1), "Kesp_Sta");
  EXPECT_EQ(short_list(5), "GARBAGE!");
}

TEST_F(AttributeTypes, UnknownSwitchIsReportedWithoutStopping) {
  sim_utils::global_com.stop_on_error = true;  // the report is fatal in level only
  sim_utils::string_array list(20);
  switch_attrib_value_name("KEY", 1, element(drift), nullptr, &list);
  ASSERT_EQ(list.size(), n_key);
  bool is_default = true;
  EXPECT_EQ(switch_attrib_value_name("NOT_A_SWITCH", 1, element(drift), &is_default, &list), "!NULL");
  EXPECT_TRUE(is_default);
  EXPECT_EQ(list.size(), 0);
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u) << captured();
  EXPECT_NE(got[0].find("[FATAL"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("switch_attrib_value_name"), std::string::npos) << got[0];
  EXPECT_EQ(got[1], "    BAD ATTRIBUTE NAME: NOT_A_SWITCH");
}
