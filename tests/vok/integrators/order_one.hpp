#pragma once
// The linear part of six real_8 series (variables 1..6), the series released.

#include <array>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"

namespace order_one {

inline void take_linear(std::array<vok::polymorphic_taylor::real_8, 6>& x, double (&m)[6][6]) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) m[i][j] = poly_test::coef(x[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5});
    vok::polymorphic_taylor::k_opt(x[i]);
  }
}

}  // namespace order_one
