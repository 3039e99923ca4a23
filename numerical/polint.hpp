#pragma once
// Neville interpolation through a short table, and bisection in a monotone
// table.

#include "numerical/nr_view.hpp"

namespace numerical {

// Value y at x of the polynomial through the points (xa(i), ya(i)), and dy,
// the last correction added to it (not written for a single point). The
// abscissae need not be ordered but must be distinct; x may lie outside.
void polint(crvec xa, crvec ya, double x, double& y, double& dy);

// j in 0..n with xx(j) <= x < xx(j+1) for an ascending table (xx(j) > x >=
// xx(j+1) for a descending one); 0 and n mean beyond the first or last entry.
// x equal to the first entry gives 1, equal to the last gives n-1.
int locate(crvec xx, double x);

}  // namespace numerical
