#pragma once
// The Faddeeva function w(z) = exp(-z^2) erfc(-i z) in the first quadrant,
// by rational approximations near the origin and near z = 3 and by ten-point
// Gauss-Hermite quadrature elsewhere.

namespace sim_utils {

// z = x + i y with x, y >= 0 (callers map other quadrants by symmetry);
// w(z) = wr + i wi.
void complex_error_function(double& wr, double& wi, double x, double y);

}  // namespace sim_utils
