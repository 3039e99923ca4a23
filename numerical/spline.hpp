#pragma once
// Interpolating cubic splines in one and two dimensions, and tridiagonal
// solvers.

#include "numerical/nr_view.hpp"

namespace numerical {

// Second derivatives y2 of the spline through (x(i), y(i)) with end slopes
// yp1 and ypn; a slope above 0.99e30 (callers pass 1.0e30) selects a
// natural end instead.
void spline(crvec x, crvec y, double yp1, double ypn, rvec y2);

// Value at x of the spline (xa, ya, y2a); beyond the table the end
// interval's cubic is continued.
double splint(crvec xa, crvec ya, crvec y2a, double x);

// Second derivatives along the rows of the grid ya(j, k) at (x1a(j), x2a(k)),
// natural ends. x1a only fixes the number of rows.
void splie2(crvec x1a, crvec x2a, crmat ya, rmat y2a);

// Bicubic-spline value at (x1, x2) from the row derivatives of splie2.
double splin2(crvec x1a, crvec x2a, crmat ya, crmat y2a, double x1, double x2);

// Solve a(i-1) u(i-1) + b(i) u(i) + c(i) u(i+1) = r(i), a and c of length
// n-1, without pivoting: serially, and by odd-even cyclic reduction.
void tridag_ser(crvec a, crvec b, crvec c, crvec r, rvec u);
void tridag_par(crvec a, crvec b, crvec c, crvec r, rvec u);

}  // namespace numerical
