#pragma once
// The unit matrix, for 6x6 transfer matrices, 3x3 rotations and any
// sub-block of them.

#include <algorithm>

#include "numerical/nr_view.hpp"

namespace sim_utils {

// Zeros every element, then ones on the diagonal. A matrix with more columns
// than rows gets ones at (i, i) for every row; one with more rows than
// columns stops at its last column.
inline void mat_make_unit(numerical::mat_view<double> mat) {
  for (int j = 1; j <= mat.cols(); ++j) {
    for (int i = 1; i <= mat.rows(); ++i) mat(i, j) = 0.0;
  }
  const int n = std::min(mat.rows(), mat.cols());
  for (int i = 1; i <= n; ++i) mat(i, i) = 1.0;
}

}  // namespace sim_utils
