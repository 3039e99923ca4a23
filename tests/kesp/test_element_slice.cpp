#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kesp/code/element_slice.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

class ElementSlice : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    ele.name = "Q1";
    ele.key = quadrupole;
    ele.ix_ele = 7;
    ele.value[l] = 1;
    // A set step keeps the step choice away from the integrator tables.
    ele.value[ds_step] = 0.1;
    ele.s = 10;
    ele.s_start = 9;
  }
  ele_struct ele;
  ele_struct slice;
  lat_param_struct param;
  bool err = false;
};

TEST_F(ElementSlice, LengthOutOfRangeIsFatalAndLeavesThePositionsSet) {
  create_element_slice(slice, ele, -0.1, 0.2, param, true, true, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("[FATAL | "), std::string::npos) << captured();
  EXPECT_NE(captured().find("create_element_slice"), std::string::npos);
  EXPECT_NE(captured().find("SLICE LENGTH IS OUT OF RANGE FOR ELEMENT: Q1"), std::string::npos) << captured();
  EXPECT_NE(captured().find("LENGTH:   -1.000E-01   1.000E+00"), std::string::npos) << captured();
  EXPECT_EQ(slice.ix_ele, -2);
  EXPECT_EQ(slice.slave_status, slice_slave);
  EXPECT_EQ(slice.lord_status, not_a_lord);
  EXPECT_EQ(slice.lord, &ele);
  EXPECT_DOUBLE_EQ(slice.s_start, 9.2);
  EXPECT_DOUBLE_EQ(slice.s, 9.1);
  EXPECT_EQ(slice.value[l], -0.1);
  EXPECT_EQ(slice.name, "Q1");
}

TEST_F(ElementSlice, LengthBeyondTheElementByMoreThanTheToleranceIsFatal) {
  const double sig = kesp_com.significant_length;
  create_element_slice(slice, ele, 1 + 2 * sig, 0, param, true, true, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("SLICE LENGTH IS OUT OF RANGE"), std::string::npos);

  // A negative element takes negative slices only.
  ele.value[l] = -1;
  sim_utils::out_io_buffer_reset();
  create_element_slice(slice, ele, 0.5, 0, param, true, true, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("SLICE LENGTH IS OUT OF RANGE"), std::string::npos);
}

TEST_F(ElementSlice, HybridCannotBeSliced) {
  ele.key = hybrid;
  create_element_slice(slice, ele, 0.5, 0, param, true, true, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("CANNOT SLICE ELEMENT OF TYPE: Hybrid"), std::string::npos) << captured();
  EXPECT_NE(captured().find("CANNOT SLICE: Q1"), std::string::npos) << captured();
}

TEST_F(ElementSlice, ZeroLengthElementGivesAForgetfulCopyWithoutEnergyWork) {
  ele.value[l] = 0;
  ele.s_start = 10;
  ele.value[p0c] = 3e9;
  ele.wake = std::make_unique<wake_struct>();
  ele.slave_status = super_slave;
  ele.n_lord = 3;
  slice.value[p0c] = 7;  // would be overwritten by any energy computation
  create_element_slice(slice, ele, 0, 0, param, true, true, err);
  EXPECT_FALSE(err);
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_EQ(slice.lord, &ele);
  EXPECT_EQ(slice.ix_ele, -2);
  EXPECT_EQ(slice.slave_status, slice_slave);
  EXPECT_EQ(slice.n_lord, 3);  // a super slave's slice stands under all its lords
  EXPECT_EQ(slice.wake, nullptr);
  EXPECT_NE(ele.wake, nullptr);
  EXPECT_EQ(slice.value[p0c], 3e9);  // the copy's, not recomputed
  EXPECT_EQ(slice.s_start, 10);
  EXPECT_EQ(slice.s, 10);
}

TEST_F(ElementSlice, ASliceOfTheSameElementIsUpdatedInPlace) {
  ele.value[l] = 0;
  create_element_slice(slice, ele, 0, 0, param, true, true, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(slice.n_lord, 1);
  slice.name = "KEPT";
  ele.s = 12;
  create_element_slice(slice, ele, 0, 0, param, true, true, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(slice.name, "KEPT");  // no fresh copy
  EXPECT_EQ(slice.s, 12);         // positions are set again

  ele_struct other;
  other.name = "OTHER";
  create_element_slice(slice, other, 0, 0, param, true, true, err);
  EXPECT_EQ(slice.name, "OTHER");
  EXPECT_EQ(slice.lord, &other);
}

TEST(ElementSliceDeath, LengthOutOfRangeStopsTheRun) {
  ele_struct ele;
  ele.value[l] = 1;
  ele_struct slice;
  lat_param_struct param;
  bool err = false;
  ASSERT_TRUE(sim_utils::global_com.stop_on_error);
  EXPECT_DEATH(create_element_slice(slice, ele, 2, 0, param, true, true, err), "");
}

TEST_F(ElementSlice, WholeSliceEndsAtTheElementsEnergy) {
  ele.value[p0c_start] = 1e9;
  ele.value[e_tot_start] = 1.005e9;
  ele.value[ref_time_start] = 2e-8;
  ele.value[p0c] = 1e9;
  ele.value[e_tot] = 1.005e9;
  ele.ref_orb_in.vec[0] = 1e-3;
  create_element_slice(slice, ele, 1, 0, param, true, true, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(slice.value[p0c], ele.value[p0c]);
  EXPECT_EQ(slice.value[e_tot], ele.value[e_tot]);
  EXPECT_EQ(slice.value[p0c_start], 1e9);
  EXPECT_EQ(slice.value[ref_time_start], 2e-8);
  EXPECT_EQ(slice.ref_orb_in.vec[0], 1e-3);
  EXPECT_NE(slice.ref_orb_in.location, inside);
  EXPECT_NE(slice.ref_orb_out.location, inside);
  EXPECT_EQ(slice.field_calc, refer_to_lords);
}

TEST_F(ElementSlice, ThinSliceOfSadMultKeepsATinyLength) {
  ele.key = sad_mult;
  ele.value[l] = 0.5;
  create_element_slice(slice, ele, 0, 0, param, true, false, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(slice.value[l], kesp_com.significant_length / 100);
  EXPECT_EQ(slice.ref_orb_out.location, inside);

  ele.value[l] = -0.5;
  create_element_slice(slice, ele, 0, 0, param, true, false, err);
  EXPECT_EQ(slice.value[l], -kesp_com.significant_length / 100);
}

TEST_F(ElementSlice, LengthWithinToleranceOfTheElementIsAccepted) {
  create_element_slice(slice, ele, 1 + kesp_com.significant_length / 2, 0, param, true, true, err);
  EXPECT_FALSE(err);
  EXPECT_TRUE(captured().empty()) << captured();
}

}  // namespace
