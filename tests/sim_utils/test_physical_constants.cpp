#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "sim_utils/interfaces/physical_constants.hpp"

using namespace sim_utils;

// The mathematical constants are the nearest doubles; the rest agree with the
// relations between them.
TEST(PhysicalConstants, AgreeWithTheirDefinitions) {
  EXPECT_EQ(pi, std::numbers::pi);
  EXPECT_EQ(twopi, 2 * std::numbers::pi);
  EXPECT_EQ(fourpi, 4 * std::numbers::pi);
  EXPECT_EQ(sqrt_2, std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(degrad, 180 / std::numbers::pi);
  EXPECT_DOUBLE_EQ(degrees, std::numbers::pi / 180);
  EXPECT_NEAR(e_log, std::numbers::e, 1e-12);
  EXPECT_EQ(clight, c_light);
  EXPECT_DOUBLE_EQ(pmass, m_proton * 1e-9);
  EXPECT_DOUBLE_EQ(emass, m_electron * 1e-9);
  EXPECT_NEAR(r_p / (r_e * m_electron / m_proton), 1.0, 1e-15);
  EXPECT_NEAR(h_bar_planck / (h_planck / twopi), 1.0, 1e-8);
  EXPECT_NEAR(fine_struct_const, 1 / 137.036, 1e-8);
}

TEST(PhysicalConstants, ListsHoldEachNameOnce) {
  std::set<std::string> names;
  for (const auto& c : physical_const_list) {
    EXPECT_LE(c.name.size(), 40u);
    names.insert(std::string(c.name));
  }
  for (const auto& c : old_style_physical_const_list) names.insert(std::string(c.name));
  EXPECT_EQ(names.size(), physical_const_list.size() + old_style_physical_const_list.size());
  EXPECT_EQ(physical_const_list.front().name, "pi");
  EXPECT_EQ(physical_const_list.back().name, "anom_moment_deuteron");
  EXPECT_EQ(physical_const_list[16].name, "r_p");
  EXPECT_EQ(physical_const_list[16].value, 1.5346982647904073e-18);
  EXPECT_EQ(old_style_physical_const_list[2].value, anom_moment_muon);
}
