// The wake record's sizing and the short-range gradient loss.

#include <gtest/gtest.h>

#include <memory>

#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

TEST(WakeRecord, AllZeroReleasesOrLeavesAnEmptyWake) {
  std::unique_ptr<wake_struct> w;
  init_wake(w, 0, 0, 0, 0);
  EXPECT_FALSE(w);
  init_wake(w, 2, 1, 3, 1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->sr_long.mode.size(), 2);
  EXPECT_EQ(w->sr_long.mode.lbound(), 1);
  EXPECT_EQ(w->lr.size(), 3);
  EXPECT_EQ(w->lr_wake_spline.size(), 1);
  EXPECT_TRUE(w->lr_self_wake_on);
  EXPECT_EQ(w->sr_trans.mode(1).transverse_dependence, -999);
  init_wake(w, 0, 0, 0, 0, true);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->lr.allocated);
  EXPECT_EQ(w->lr.size(), 0);
  EXPECT_EQ(w->sr_long.mode.size(), 0);
  init_wake(w, 0, 0, 0, 0);
  EXPECT_FALSE(w);
}

TEST(WakeRecord, ResizingOneListKeepsTheOthersAndTheScalars) {
  std::unique_ptr<wake_struct> w;
  init_wake(w, 1, 1, 1, 0);
  w->sr_long.mode(1).amp = 3;
  w->sr_long.mode(1).b_sin = 0.5;
  w->sr_long.z_last = -0.2;
  w->lr(1).q = 7;
  w->lr_freq_spread = 1e-3;
  init_wake(w, 1, 1, 4, 0);
  EXPECT_EQ(w->sr_long.mode(1).amp, 3);
  EXPECT_EQ(w->sr_long.mode(1).b_sin, 0.5);
  EXPECT_EQ(w->sr_long.z_last, -0.2);
  EXPECT_EQ(w->lr_freq_spread, 1e-3);
  ASSERT_EQ(w->lr.size(), 4);
  EXPECT_EQ(w->lr(1).q, 0);  // a list of another size starts afresh
}

TEST(WakeRecord, GradientShiftOfTheShortRangeWake) {
  ele_struct ele;
  ele.value[l] = 1;
  ele.value[e_loss] = 1e13;
  lat_param_struct param;
  param.n_part = 1e10;
  const double expected = 1e23 * 1.6021766208e-19;
  for (int species : {sim_utils::electron, sim_utils::positron, sim_utils::antimuon}) {
    param.particle = species;
    EXPECT_DOUBLE_EQ(gradient_shift_sr_wake(ele, param), expected);
  }
  // Independent of a wake record, zero for no length or with the wakes off.
  ele.value[l] = 0;
  EXPECT_EQ(gradient_shift_sr_wake(ele, param), 0);
  ele.value[l] = 1;
  const bool saved = kesp_com.sr_wakes_on;
  kesp_com.sr_wakes_on = false;
  EXPECT_EQ(gradient_shift_sr_wake(ele, param), 0);
  kesp_com.sr_wakes_on = saved;
}
