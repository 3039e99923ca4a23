#pragma once
// Inverse of a square matrix by LU decomposition, with the singular case
// handed back to the caller instead of stopping the run.

#include "numerical/nr_view.hpp"

namespace sim_utils {

// mat_inv = mat^-1 over the leading n x n block (n = rows; a view with fewer
// columns than rows is cut to its square part). mat_inv may be the same
// storage as mat. A matrix with a row of zeros leaves mat_inv untouched, sets
// *inverse_ok false and, with print_singular, reports "SINGULAR MATRIX." at
// level 7. Any other singular matrix is not detected: its zero pivots become
// 1e-20 and the inverse holds entries of order 1e20.
void mat_inverse(numerical::mat_view<const double> mat, numerical::mat_view<double> mat_inv,
                 bool* inverse_ok = nullptr, bool print_singular = false);

}  // namespace sim_utils
