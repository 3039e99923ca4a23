#pragma once
// Determinant of a square matrix.

#include "numerical/nr_view.hpp"

namespace sim_utils {

// Closed form for 2x2, otherwise through super_ludcmp. A matrix with a row of
// zeros gives exactly 0; a 0x0 matrix gives 1.
double determinant(numerical::mat_view<const double> mat);

}  // namespace sim_utils
