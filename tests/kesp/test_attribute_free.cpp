#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kesp/code/attribute_free.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

class AttributeFree : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    kesp_nav_test::make_line(lat, 3);
    lat.ele[1].name = "QF1";
    lat.ele[1].key = quadrupole;
  }

  ele_struct& ele(int i) { return lat.ele[static_cast<std::size_t>(i)]; }

  // Form 3 with the message captured: the result, and the lines under the
  // header (empty when nothing was printed).
  std::vector<std::string> check(int ix_ele, const std::string& name, bool& free, bool except_overlay = false,
                                 bool dependent_attribs_free = false) {
    sim_utils::out_io_buffer_reset();
    free = attribute_free3(ix_ele, 0, name, lat, true, except_overlay, dependent_attribs_free);
    std::vector<std::string> got = lines();
    if (!got.empty()) {
      EXPECT_NE(got[0].find("[ERROR | "), std::string::npos) << got[0];
      EXPECT_NE(got[0].find("attribute_free"), std::string::npos) << got[0];
      got.erase(got.begin());
    }
    for (std::string& s : got)
      if (s.starts_with("    ")) s.erase(0, 4);
    // The same answer, silently, without the print switch.
    sim_utils::out_io_buffer_reset();
    EXPECT_EQ(attribute_free3(ix_ele, 0, name, lat, false, except_overlay, dependent_attribs_free), free) << name;
    EXPECT_TRUE(captured().empty()) << captured();
    return got;
  }

  lat_struct lat;
};

// Long form of the message for element QF1.
std::vector<std::string> not_free(const std::string& name, std::vector<std::string> reasons,
                                  const std::string& ele_name = "QF1") {
  std::vector<std::string> out = {"THE ATTRIBUTE: " + name, "OF THE ELEMENT: " + ele_name,
                                  "IS NOT FREE TO VARY SINCE:"};
  out.insert(out.end(), reasons.begin(), reasons.end());
  return out;
}

TEST_F(AttributeFree, FieldMasterDecidesWhichFormIsDependent) {
  bool free = false;
  EXPECT_TRUE(check(1, "K1", free).empty());
  EXPECT_TRUE(free);
  EXPECT_EQ(check(1, "B1_GRADIENT", free),
            not_free("B1_GRADIENT",
                     {"THIS IS A DEPENDENT ATTRIBUTE SINCE", "THE ELEMENT'S FIELD_MASTER IS SET TO: False"}));
  EXPECT_FALSE(free);

  ele(1).field_master = true;
  EXPECT_EQ(check(1, "K1", free),
            not_free("K1", {"THIS IS A DEPENDENT ATTRIBUTE SINCE", "THE ELEMENT'S FIELD_MASTER IS SET TO: True"}));
  EXPECT_FALSE(free);
  EXPECT_TRUE(check(1, "B1_GRADIENT", free).empty());
  EXPECT_TRUE(free);
  // A dependent form counts as free when dependents are.
  check(1, "K1", free, false, true);
  EXPECT_TRUE(free);
}

TEST_F(AttributeFree, ReasonsTable) {
  struct Case {
    std::string name;
    std::vector<std::string> message;  // empty: free
    bool dependent_attribs_free = false;
  };
  const std::vector<Case> cases = {
      {"BETA_A", not_free("BETA_A", {"THIS ATTRIBUTE IS A COMPUTED PARAMETER."})},
      {"DPHI_B", not_free("DPHI_B", {"THIS ATTRIBUTE IS A COMPUTED PARAMETER."})},
      {"NO_SUCH_THING",
       {"THE ATTRIBUTE: NO_SUCH_THING", "OF THE ELEMENT: QF1", "DOES NOT CORRESPOND TO A VALID ATTRIBUTE."}},
      {"X_POSITION", {}},  // reached by name though not in the table
      {"DELTA_REF_TIME", not_free("DELTA_REF_TIME", {"THIS IS A DEPENDENT ATTRIBUTE."})},
      {"NUM_STEPS", not_free("NUM_STEPS", {"THIS  IS A DEPENDENT ATTRIBUTE."})},
      {"NUM_STEPS", {}, true},
      {"E_TOT", not_free("E_TOT", {"THIS IS A DEPENDENT ATTRIBUTE."})},
      {"P0C", not_free("P0C", {"THIS IS A DEPENDENT ATTRIBUTE."}), true},
      {"CSR_CALC_ON", {}},
      {"X_OFFSET", {}},
  };
  for (const Case& c : cases) {
    bool free = false;
    EXPECT_EQ(check(1, c.name, free, false, c.dependent_attribs_free), c.message) << c.name;
    EXPECT_EQ(free, c.message.empty()) << c.name;
  }
}

TEST_F(AttributeFree, QuasiFreeAttributesByKey) {
  struct Case {
    int key;
    std::string name;
    bool field_master;
    double length;
    bool want_free;
  };
  const std::vector<Case> cases = {
      {sbend, "ANGLE", false, 1, false},       {sbend, "RHO", false, 1, false},
      {sbend, "L_CHORD", false, 1, false},     {sbend, "G", false, 1, true},
      {rfcavity, "RF_FREQUENCY", true, 1, false}, {rfcavity, "RF_FREQUENCY", false, 1, true},
      {rfcavity, "HARMON", false, 1, false},   {rfcavity, "HARMON", true, 1, true},
      {lcavity, "VOLTAGE", false, 0, true},    {lcavity, "VOLTAGE", false, 2, false},
      {lcavity, "VOLTAGE_ERR", false, 2, false}, {elseparator, "VOLTAGE", false, 0, false},
  };
  for (const Case& c : cases) {
    ele(2).name = "X2";
    ele(2).key = c.key;
    ele(2).field_master = c.field_master;
    ele(2).value[l] = c.length;
    bool free = false;
    const std::vector<std::string> msg = check(2, c.name, free);
    EXPECT_EQ(free, c.want_free) << key_name[c.key] << " " << c.name << " fm " << c.field_master;
    if (!c.want_free) {
      EXPECT_EQ(msg, not_free(c.name, {"THIS IS A DEPENDENT ATTRIBUTE."}, "X2"));
    }
  }
  // An RF cavity's frequency forms are free when dependents are.
  ele(2).key = rfcavity;
  ele(2).field_master = true;
  bool free = false;
  check(2, "RF_FREQUENCY", free, false, true);
  EXPECT_TRUE(free);
}

TEST_F(AttributeFree, SlavesAndMultipassLords) {
  bool free = false;
  ele(1).slave_status = super_slave;
  EXPECT_TRUE(check(1, "L", free).empty());
  EXPECT_TRUE(free);
  EXPECT_EQ(check(1, "K1", free),
            not_free("K1", {"THE ELEMENT IS A SUPER_SLAVE.",
                            "[ATTRIBUTES OF SUPER_SLAVE ELEMENTS ARE GENERALLY NOT FREE TO VARY.]"}));
  EXPECT_FALSE(free);

  ele(1).slave_status = multipass_slave;
  check(1, "ALIAS", free);
  EXPECT_TRUE(free);
  EXPECT_EQ(check(1, "K1", free),
            not_free("K1", {"THE ELEMENT IS A MULTIPASS_SLAVE.",
                            "[ATTRIBUTES OF MULTIPASS_SLAVE ELEMENTS ARE GENERALLY NOT FREE TO VARY.]"}));
  ele(1).key = rfcavity;
  check(1, "PHI0_MULTIPASS", free);
  EXPECT_TRUE(free);
  check(1, "PHI0", free);
  EXPECT_FALSE(free);

  // A multipass lord's energy is set by hand unless a pass carries it.
  ele(1).slave_status = free_k;
  ele(1).key = quadrupole;
  ele(1).lord_status = multipass_lord;
  check(1, "E_TOT", free);
  EXPECT_TRUE(free);
  ele(1).value[n_ref_pass] = 1;
  check(1, "E_TOT", free);
  EXPECT_FALSE(free);
  ele(1).value[n_ref_pass] = 0;
  check(1, "P0C", free, false, true);
  EXPECT_FALSE(free);
  check(0, "E_TOT", free);  // the beginning element
  EXPECT_TRUE(free);
}

TEST_F(AttributeFree, OverlayControlComesBeforeSlaveTests) {
  const int ix_lord = kesp_nav_test::add_lord(lat, "OV1", overlay, overlay_lord, {kesp_nav_test::at(1)}, 0);
  lat.control(ele(ix_lord).ix_first_slave).ix_attrib = k1;
  ele(1).slave_status = super_slave;
  bool free = false;
  EXPECT_EQ(check(1, "K1", free), not_free("K1", {"IT IS CONTROLLED BY THE OVERLAY: OV1"}));
  EXPECT_FALSE(free);
  // Ignoring overlays, the slave test decides.
  EXPECT_EQ(check(1, "K1", free, true).size(), 5u);
  ele(1).slave_status = free_k;
  check(1, "K1", free, true);
  EXPECT_TRUE(free);
  check(1, "X_OFFSET", free);  // not the controlled attribute
  EXPECT_TRUE(free);
}

TEST_F(AttributeFree, ControllersAcceptOnlyTheirVariables) {
  ele(2).key = group;
  ele(2).name = "G1";
  ele(2).control = std::make_unique<controller_struct>();
  ele(2).control->var.allocated = true;
  ele(2).control->var.v.resize(1);
  ele(2).control->var(1).name = "KX";
  bool free = false;
  EXPECT_TRUE(check(2, "KX", free).empty());
  EXPECT_TRUE(free);
  EXPECT_EQ(check(2, "OLD_KX", free),
            (std::vector<std::string>{"THE ATTRIBUTE: OLD_KX", "OF THE ELEMENT: G1", "IS NOT A VALID CONTROL VARIABLE"}));
  EXPECT_FALSE(free);
}

TEST_F(AttributeFree, FormsAgree) {
  ele(1).field_master = true;
  EXPECT_FALSE(attribute_free1(1, "K1", lat, false));
  EXPECT_FALSE(attribute_free2(ele(1), "K1", false));
  EXPECT_FALSE(attribute_free3(1, 0, "K1", lat, false));
  // An element outside a lattice is not checked at all.
  ele_struct loose;
  loose.key = quadrupole;
  loose.field_master = true;
  EXPECT_TRUE(attribute_free2(loose, "K1"));
  EXPECT_TRUE(attribute_free2(loose, "NO_SUCH_THING"));
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(AttributeFree, FieldAttributeFreeByKey) {
  struct Case {
    int key;
    std::string name;
    bool field_master;
    bool want;
  };
  const std::vector<Case> cases = {
      {sbend, "G", true, false},          {sbend, "G_ERR", true, false},     {sbend, "B_FIELD", true, true},
      {sbend, "B_FIELD_ERR", false, false}, {sbend, "B2_GRADIENT", false, false}, {sbend, "G", false, true},
      {sol_quad, "K2", true, false},      {sol_quad, "BS_FIELD", false, false}, {octupole, "K3", true, false},
      {octupole, "B3_GRADIENT", false, false}, {solenoid, "KS", true, false}, {elseparator, "E_FIELD", false, false},
      {elseparator, "E_FIELD", true, true}, {hkicker, "KICK", true, false},  {vkicker, "BL_KICK", false, false},
      {quadrupole, "HKICK", true, false}, {quadrupole, "BL_VKICK", false, false}, {quadrupole, "HKICK", false, true},
      {drift, "HKICK", true, true},       {hkicker, "HKICK", true, true},    {quadrupole, "K1 ", true, false},
  };
  for (const Case& c : cases) {
    ele_struct e;
    e.key = c.key;
    e.field_master = c.field_master;
    EXPECT_EQ(field_attribute_free(e, c.name), c.want) << key_name[c.key] << " " << c.name << " " << c.field_master;
  }
}

}  // namespace
