#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unistd.h>

#include "kesp/modules/attribute_mod.hpp"
#include "tests/kesp/attribute_state.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

using kesp_test::attribute_state;

class AttributeLookup : public ::testing::Test {
private:
  attribute_state saved_;
};

ele_struct element(int key) {
  ele_struct e;
  e.key = key;
  return e;
}

ele_struct controller(int key, std::initializer_list<std::string> vars) {
  ele_struct e = element(key);
  e.control = std::make_unique<controller_struct>();
  e.control->var.lb = 1;
  e.control->var.v.resize(vars.size());
  e.control->var.allocated = true;
  int j = 1;
  for (const std::string& v : vars) e.control->var(j++).name = v;
  return e;
}

}  // namespace

TEST_F(AttributeLookup, EveryVisibleNameRoundTripsToItsSlot) {
  int n_checked = 0;
  for (int k = 1; k <= n_key; ++k) {
    std::set<std::string> seen;
    for (int s = 1; s <= n_attrib_maxx; ++s) {
      const attrib_name_t name = attribute_name1(k, s);
      if (name.view().starts_with('!')) continue;
      EXPECT_TRUE(seen.insert(name.str()).second) << key_name[k] << " has " << name.view() << " twice";
      std::string full;
      EXPECT_EQ(attribute_index2(k, name, &full), s) << key_name[k] << " " << name.view();
      EXPECT_EQ(full, name.view());
      ++n_checked;
    }
    EXPECT_EQ(static_cast<int>(seen.size()), attrib_num[k]) << key_name[k];
  }
  EXPECT_GT(n_checked, 0);
}

TEST_F(AttributeLookup, NamesToIndices) {
  struct Case {
    int key;
    std::string name;
    bool abbreviate;
    int index;
    std::string full;
  };
  const Case cases[] = {
      {quadrupole, "X_OFFSET", true, 36, "X_OFFSET"},  // exact beats X_OFFSET_TOT
      {quadrupole, "X_OFF", true, 0, ""},              // abbreviates two names
      {quadrupole, "B1_GRAD", true, 45, "B1_GRADIENT"},
      {quadrupole, "B1_GRAD", false, 0, ""},
      {quadrupole, "b1_gradient", true, 0, ""},         // names are upper case
      {quadrupole, "X_OFFSET   ", true, 36, "X_OFFSET"},
      {quadrupole, " X_OFFSET", true, 0, ""},
      {quadrupole, "", true, 0, ""},
      {quadrupole, "L", true, 1, "L"},
      {quadrupole, "Scratch1", true, 0, ""},            // private
      {0, "X_OFFSET", true, 36, "X_OFFSET"},
      {0, "B1_GRAD", true, 0, ""},                      // several keys carry it
      {sbend, "ANG", true, 33, "ANGLE"},
      {sbend, "AN", true, 0, ""},
      {sbend, "ROLL", true, 2, "ROLL"},
      {sbend, "TILT", true, 0, ""},
      {beambeam, "BETA_A", true, 23, "BETA_A"},
      {beginning_ele, "BETA_A", true, 108, "BETA_A"},
      {def_beam_start, "DIRECTION", true, 20, "DIRECTION"},
      {taylor, "TT11", true, 1000000011, "TT11"},
      {0, "TT11", true, 1000000011, "TT11"},
      {taylor, "TT666666", true, 1000666666, "TT666666"},
      {quadrupole, "TT11", true, 0, ""},
      {taylor, "TT17", true, 0, ""},
      {taylor, "TT1", true, 0, ""},
      {taylor, "TT1111111111", true, 2111111111, "TT1111111111"},
      {taylor, "TT1211111111", true, 0, ""},  // past the 32-bit index
      {taylor, "TT11111111111", true, 0, ""},
      {taylor, "TT111111111", true, 1111111111, "TT111111111"},
  };
  for (const Case& c : cases) {
    std::string full = "junk";
    EXPECT_EQ(attribute_index2(c.key, c.name, &full, c.abbreviate), c.index) << c.key << " " << c.name;
    if (c.index != 0) {
      EXPECT_EQ(full, c.full) << c.name;
    }
    EXPECT_EQ(attribute_index1(element(c.key), c.name, nullptr, c.abbreviate), c.index) << c.name;
  }
  EXPECT_TRUE(has_attribute(element(sbend), "ANG"));
  EXPECT_FALSE(has_attribute(element(sbend), "K1L"));
}

TEST_F(AttributeLookup, IndicesToNames) {
  struct Case {
    int key, ix;
    std::string_view name;
  };
  const Case cases[] = {
      {quadrupole, 0, "!BAD INDEX"},    {quadrupole, 274, "!BAD INDEX"},  {60, 1, "!BAD ELE KEY"},
      {0, 1, "!BAD ELE KEY"},           {quadrupole, 71, "!NULL"},         {quadrupole, 114, "!NULL"},
      {drift, 131, "!NULL"},            {group, 131, "S_POSITION"},       {beambeam, 108, "APERTURE_AT"},
      {beginning_ele, 108, "BETA_A"},   {sbend, 2, "ROLL"},               {quadrupole, 2, "TILT"},
      {quadrupole, 190, "A0_ELEC"},     {multipole, 162, "T0"},           {crystal, 152, "CURVATURE_X2_Y2"},
      {taylor, 1000000011, "TT11"},     {taylor, 1000000017, "!BAD INDEX"}, {taylor, 1000000101, "!BAD INDEX"},
      {quadrupole, 1000000011, "!BAD INDEX"}, {group, 2001, "!BAD INDEX"}, {group, 1001, "!BAD INDEX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attribute_name1(c.key, c.ix), c.name) << c.key << " " << c.ix;
    EXPECT_EQ(attribute_name(element(c.key), c.ix), c.name) << c.key << " " << c.ix;
  }
}

TEST_F(AttributeLookup, ControlVariablesOfGroupsAndOverlays) {
  const ele_struct grp = controller(group, {"A", "B"});
  EXPECT_EQ(attribute_index1(grp, "B"), 2002);
  EXPECT_EQ(attribute_index1(grp, "OLD_B"), 1002);
  std::string full;
  EXPECT_EQ(attribute_index1(grp, "A", &full), 2001);
  EXPECT_EQ(full, "A");
  EXPECT_EQ(attribute_index1(grp, "GANG"), 11);  // table names still reached
  EXPECT_EQ(attribute_name2(grp, 1002), "OLD_B");
  EXPECT_EQ(attribute_name2(grp, 2001), "A");
  EXPECT_EQ(attribute_name2(grp, 2003), "!BAD INDEX");

  const ele_struct ov = controller(overlay, {"A", "B"});
  EXPECT_EQ(attribute_index1(ov, "OLD_B"), 1002);
  EXPECT_EQ(attribute_name2(ov, 2002), "B");
  EXPECT_EQ(attribute_name2(ov, 1002), "!BAD INDEX");  // overlays keep no old values

  // A twentieth variable is found by name, but its index names nothing.
  ele_struct many = element(group);
  many.control = std::make_unique<controller_struct>();
  many.control->var.allocated = true;
  many.control->var.v.resize(20);
  for (int j = 1; j <= 20; ++j) many.control->var(j).name = std::to_string(j).insert(0, 1, 'V');
  EXPECT_EQ(attribute_index1(many, "V20"), 2020);
  EXPECT_EQ(attribute_name2(many, 2019), "V19");
  EXPECT_EQ(attribute_name2(many, 2020), "!BAD INDEX");

  // Variables of other keys are not searched.
  ele_struct quad = controller(quadrupole, {"K1X"});
  EXPECT_EQ(attribute_index1(quad, "K1X"), 0);
  EXPECT_EQ(attribute_name1(group, 2001), "!BAD INDEX");
}

TEST_F(AttributeLookup, OrientationAndTotPartners) {
  const ele_struct quad = element(quadrupole), bend = element(sbend);
  EXPECT_EQ(corresponding_tot_attribute_index(quad, tilt), tilt_tot);
  EXPECT_EQ(corresponding_tot_attribute_index(quad, x_offset), x_offset_tot);
  EXPECT_EQ(corresponding_tot_attribute_index(quad, y_pitch), y_pitch_tot);
  EXPECT_EQ(corresponding_tot_attribute_index(bend, roll), tilt_tot);
  EXPECT_EQ(corresponding_tot_attribute_index(bend, ref_tilt), ref_tilt_tot);
  EXPECT_EQ(corresponding_tot_attribute_index(bend, l), -1);
  EXPECT_EQ(corresponding_tot_attribute_index(element(multipole), x_offset), x_offset_tot);
  EXPECT_EQ(corresponding_tot_attribute_index(element(patch), x_offset), -1);  // Patch has no _TOT values

  EXPECT_TRUE(is_a_tot_attribute(bend, 60));  // ROLL_TOT
  EXPECT_TRUE(is_a_tot_attribute(quad, 60));
  EXPECT_TRUE(is_a_tot_attribute(quad, x_pitch_tot));
  EXPECT_FALSE(is_a_tot_attribute(quad, x_pitch));
  EXPECT_FALSE(is_a_tot_attribute(quad, 1000000011));

  ele_struct emf = element(em_field);
  EXPECT_TRUE(has_orientation_attributes(emf));
  emf.slave_status = super_slave;
  EXPECT_FALSE(has_orientation_attributes(emf));
  emf.slave_status = multipass_slave;
  EXPECT_FALSE(has_orientation_attributes(emf));
  EXPECT_FALSE(has_orientation_attributes(element(group)));
  EXPECT_TRUE(has_orientation_attributes(quad));
}

// Asked before any lookup, the answer still comes from the table.
TEST(AttributeTableBuild, OrientationQuestionBuildsTheTable) {
  kesp_test::attribute_state saved;
  attribute_array_init_needed = true;
  for (auto& row : attrib_array) row.fill(attrib_entry_struct{});
  has_orientation_attributes_key.fill(false);
  ele_struct quad;
  quad.key = quadrupole;
  EXPECT_TRUE(has_orientation_attributes(quad));
  EXPECT_FALSE(attribute_array_init_needed);
}

class AttributeLookupError : public test_support::MessageCapture {
private:
  attribute_state saved_;
};

TEST_F(AttributeLookupError, KeyOutsideTheTableIsReported) {
  for (int key : {60, -1}) {
    sim_utils::out_io_buffer_reset();
    EXPECT_EQ(attribute_index2(key, "L"), 0);
    EXPECT_NE(captured().find("BAD KEY " + std::to_string(key)), std::string::npos) << captured();
  }
}

TEST(AttributeLookupDeath, KeyOutsideTheTableStopsTheRun) {
  EXPECT_DEATH(
      {
        dup2(2, 1);
        attribute_index2(61, "L");
      },
      "BAD KEY 61");
}
