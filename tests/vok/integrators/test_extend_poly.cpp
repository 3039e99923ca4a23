// Decoding of an aperture flag into its binary digits.

#include <gtest/gtest.h>

#include <vector>

#include "vok/integrators/s_extend_poly.hpp"

namespace {

TEST(AnalyseApertureFlag, BinaryDigitsLeastSignificantFirst) {
  struct row {
    int n;
    std::size_t size;
    std::vector<int> want;
  };
  const row rows[] = {{6, 5, {0, 1, 1, -1, -1}}, {1, 1, {1}},         {0, 1, {-1}},
                      {-3, 3, {-1, -1, -1}},     {13, 2, {1, 0}},     {8, 4, {0, 0, 0, 1}}};
  for (const row& r : rows) {
    std::vector<int> flag(r.size, 7);
    vok::s_extend_poly::analyse_aperture_flag(r.n, flag);
    EXPECT_EQ(flag, r.want) << r.n;
  }
}

}  // namespace
