#include <gtest/gtest.h>

#include <string>

#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

class SetEleAttribute : public test_support::MessageCapture {
protected:
  enum : int { QF = 1, CAV };

  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    kesp_nav_test::make_line(lat, CAV);
    lat.branch[0].param->particle = 1;  // positron: charge +1
    ele(QF).name = "QF";
    ele(QF).key = quadrupole;
    ele(QF).value[p0c] = 1e9;
    ele(CAV).name = "CAV";
    ele(CAV).key = lcavity;
  }
  void TearDown() override {
    bp_com = saved_bp_;
    MessageCapture::TearDown();
  }
  ele_struct& ele(int ix) { return lat.ele[static_cast<std::size_t>(ix)]; }
  static bool said(const std::string& piece) { return captured().find(piece) != std::string::npos; }

  lat_struct lat;

private:
  bp_common_struct saved_bp_;
};

// Outside a lattice every attribute is free; inside one an Lcavity's VOLTAGE
// is not while its L is nonzero.
TEST(SetEleRealAttribute, CavityVoltageAndGradientFollowEachOther) {
  const struct {
    double l;
    const char* name;
    double value;
    double gradient, voltage;  // expected after
  } cases[] = {
      {2, "VOLTAGE", 10, 5, 10},
      {0, "voltage", 10, 7, 10},  // no length: the gradient stays
      {0, "GRADIENT", 3, 3, 0},
      {2, "Gradient", 3, 3, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ele_struct cav;
    cav.key = lcavity;
    cav.value[l] = c.l;
    cav.value[gradient] = 7;
    cav.value[voltage] = 9;
    bool err = true;
    set_ele_real_attribute(cav, c.name, c.value, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(cav.value[gradient], c.gradient);
    EXPECT_EQ(cav.value[voltage], c.voltage);
  }
}

TEST(SetEleRealAttribute, VoltageOfAKeyWithoutGradientLeavesSlotSixAlone) {
  ele_struct sep;
  sep.key = elseparator;
  sep.value[l] = 2;
  bool err = true;
  set_ele_real_attribute(sep, "VOLTAGE", 10, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(sep.value[voltage], 10);
  EXPECT_EQ(sep.value[gradient], 0);  // slot 6 is no gradient of an ELseparator
}

TEST_F(SetEleAttribute, FieldAttributeRecomputesItsStrengthOnly) {
  ele(QF).field_master = false;
  bool err = true;
  set_ele_real_attribute(ele(QF), "B1_GRADIENT", 2, err);
  EXPECT_FALSE(err) << captured();
  EXPECT_NEAR(ele(QF).value[k1], 2 * sim_utils::c_light / 1e9, 1e-15);
  EXPECT_FALSE(ele(QF).field_master);

  set_ele_real_attribute(ele(QF), "K1", 0.5, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele(QF).value[k1], 0.5);
  EXPECT_EQ(ele(QF).value[b1_gradient], 2);  // its partner waits for the bookkeeper
}

TEST(SetEleRealAttribute, IntegerAttributeRoundsHalvesAwayFromZero) {
  const struct {
    double value;
    int stored;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.4, 0}};
  for (const auto& c : cases) {
    ele_struct e;  // outside a lattice: every attribute is free
    e.key = quadrupole;
    bool err = true;
    set_ele_real_attribute(e, "N_SLAVE", c.value, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(e.n_slave, c.stored) << c.value;
  }
}

TEST_F(SetEleAttribute, TextSetsValueWithPredefinedConstants) {
  bool err = true;
  set_ele_attribute(ele(QF), "l = 2*pi/4", err);
  EXPECT_FALSE(err) << captured();
  EXPECT_EQ(ele(QF).value[l], 1.5707963267948966);

  // Cut at 100 characters: what lies beyond is never read.
  set_ele_attribute(ele(QF), "L = 3" + std::string(95, ' ') + "+ garbage", err);
  EXPECT_FALSE(err) << captured();
  EXPECT_EQ(ele(QF).value[l], 3);

  set_ele_attribute(ele(QF), "type = 'My Q'", err);  // quoted text is upper-cased with the rest
  EXPECT_FALSE(err);
  EXPECT_EQ(ele(QF).type, "MY Q");

  ele(CAV).value[l] = 2;
  set_ele_attribute(ele(CAV), "GRADIENT = 5", err);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele(CAV).value[voltage], 10);
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(SetEleAttribute, TextErrorsChangeNothing) {
  // A variable of the lattice file is unknown here: an error, not a zero.
  bp_com.const_k = {};
  init_kesp_parser_common();
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"K1 0.3", "NO \"=\" SIGN FOUND"},
      {"K1 = MY_K1 * 2", "VARIABLE NOT DEFINED: MY_K1"},
      {"K1 = 0.3 +", "ERROR IN set_ele_attribute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
    ele(QF).value[k1] = 0.25;
    bool err = false;
    set_ele_attribute(ele(QF), c.text, err);
    EXPECT_TRUE(err);
    EXPECT_EQ(ele(QF).value[k1], 0.25);
    EXPECT_TRUE(said(c.message)) << captured();
  }
  EXPECT_EQ(bp_com.num_const, bp_com.num_const_predefined);
}

TEST_F(SetEleAttribute, ParserStateAfterTextSetting) {
  parser_file_struct outer;
  bp_com.current_file = &outer;
  bp_com.print_err = true;
  bp_com.input_from_file = true;
  bool err = true;
  set_ele_attribute(ele(QF), "K1 = 0.5", err, false);
  EXPECT_FALSE(err);
  EXPECT_EQ(bp_com.current_file, &outer);  // never the call's own file record
  EXPECT_TRUE(bp_com.print_err);
  EXPECT_TRUE(bp_com.input_from_file);
  EXPECT_EQ(bp_com.parser_name, "set_ele_attribute");

  // A silent call prints nothing, even on error.
  set_ele_attribute(ele(QF), "K1 = (", err, false);
  EXPECT_TRUE(err);
  EXPECT_TRUE(captured().empty()) << captured();
}

}  // namespace
