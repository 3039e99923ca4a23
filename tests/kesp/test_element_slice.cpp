#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kesp/code/element_slice.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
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

// A misaligned element cut into slices tracks as the whole: the offsets and
// pitches are the whole element's, about its middle, and a reversed element
// runs its slices from its exit. The bend's pitches turn with its curvature.
struct misaligned_case {
  const char* name;
  int key;
  double x_off, y_off, x_pit, y_pit, rot;
  double ref_t = 0;
  bool straight = false;  // g = 0
};

ele_struct misaligned_element(const misaligned_case& c, int orientation) {
  ele_struct e;
  e.key = c.key;
  set_ele_defaults(e);
  e.name = "M1";
  e.orientation = orientation;
  const double len = c.key == sbend ? 1.46 : 0.8;
  e.value[l] = len;
  if (c.key == sbend) {
    const double turn = c.straight ? 0.0 : 0.205;
    e.value[g] = turn / len;
    e.value[rho] = c.straight ? 0.0 : len / turn;
    e.value[angle] = turn;
    e.value[k1] = 0.1;
    e.value[fringe_type] = none;
    e.value[ref_tilt] = e.value[ref_tilt_tot] = c.ref_t;
  } else if (c.key == quadrupole) {
    e.value[k1] = 0.7;
  } else {
    e.value[ks] = 0.4;
  }
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  const double p0 = 3.094e9;
  for (const int ix : {p0c, p0c_start}) e.value[ix] = p0;
  for (const int ix : {e_tot, e_tot_start}) e.value[ix] = std::hypot(p0, m);
  e.value[delta_ref_time] = len * std::hypot(p0, m) / (p0 * 299792458.0);
  e.value[ds_step] = 0.05;
  e.value[x_offset] = e.value[x_offset_tot] = c.x_off;
  e.value[y_offset] = e.value[y_offset_tot] = c.y_off;
  e.value[x_pitch] = e.value[x_pitch_tot] = c.x_pit;
  e.value[y_pitch] = e.value[y_pitch_tot] = c.y_pit;
  const int rot = c.key == sbend ? roll : tilt;
  e.value[rot] = c.rot;
  e.value[roll_tot] = c.rot;
  e.tracking_method = kesp_standard;
  e.s_start = 0;
  e.s = len;
  return e;
}

TEST(ElementSliceMisaligned, SlicesInSequenceTrackAsTheWholeElement) {
  const std::vector<misaligned_case> cases = {
      {"bend, all", sbend, 1e-3, -5e-4, 2e-4, 1e-4, 1e-3},
      {"bend, x_offset", sbend, 1e-3, 0, 0, 0, 0},
      {"bend, x_pitch", sbend, 0, 0, 2e-4, 0, 0},
      {"bend, y_pitch", sbend, 0, 0, 0, 1e-4, 0},
      {"bend, roll", sbend, 0, 0, 0, 0, 1e-3},
      {"bend, tilted reference, all", sbend, 1e-3, -5e-4, 2e-4, 1e-4, 1e-3, 0.3},
      {"straight bend, all", sbend, 1e-3, -5e-4, 2e-4, 1e-4, 1e-3, 0, true},
      {"straight bend, tilted reference, all", sbend, 1e-3, -5e-4, 2e-4, 1e-4, 1e-3, 0.3, true},
      {"straight bend, tilted reference, roll", sbend, 0, 0, 0, 0, 1e-3, 0.3, true},
      {"quadrupole, all", quadrupole, 1e-3, -5e-4, 2e-4, 1e-4, 1e-3},
      {"quadrupole, pitches", quadrupole, 0, 0, 2e-4, -1e-4, 0},
      {"solenoid, all", solenoid, 1e-3, -5e-4, 2e-4, 1e-4, 1e-3},
      {"solenoid, pitches", solenoid, 0, 0, 2e-4, -1e-4, 0},
  };
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  for (const auto& c : cases) {
    for (const int orientation : {1, -1}) {
      ele_struct e = misaligned_element(c, orientation);
      coord_struct start;
      start.species = sim_utils::antimuon;
      start.state = alive;
      start.p0c = e.value[p0c];
      start.vec = {1e-3, -2e-4, 5e-4, 3e-4, 0, 1e-3};
      const double pc = start.p0c * (1 + start.vec[5]);
      start.beta = pc / std::hypot(pc, sim_utils::mass_of(sim_utils::antimuon));
      coord_struct whole;
      track1(start, e, param, whole);
      ASSERT_EQ(whole.state, alive) << c.name;
      for (const int n : {2, 4}) {
        SCOPED_TRACE(std::string(c.name) + (orientation == 1 ? ", forward, " : ", reversed, ") + std::to_string(n));
        std::vector<ele_struct> slices(n);
        coord_struct orb = start;
        const double ls = e.value[l] / n;
        for (int i = 0; i < n; ++i) {
          bool err = true;
          create_element_slice(slices[i], e, ls, i * ls, param, i == 0, i == n - 1, err,
                               i > 0 ? &slices[i - 1] : nullptr);
          ASSERT_FALSE(err);
          track1(orb, slices[i], param, orb);
        }
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(orb.vec[k], whole.vec[k], 1e-14) << "coordinate " << k;
      }
    }
  }
}

}  // namespace
