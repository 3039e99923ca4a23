#pragma once
// Root finding, minimisation, Romberg integration and linear solvers for
// callers that must not be stopped by a numerical failure: they hand back a
// status (and mostly a message) instead of ending the run.
//
// Status values: 0 success; -1 and -2 the routine's own two failures; any
// other value was set by the caller's function, which aborts the search.

#include <functional>

#include "numerical/nr_view.hpp"
#include "numerical/zbrent.hpp"

namespace sim_utils {

// funcd(x, f, df, status) gives the value and derivative at x; setting status
// non-zero aborts the search.
using super_rtsafe_func = std::function<void(double x, double& f, double& df, int& status)>;
// func(x, status) gives the value at x; setting status non-zero aborts.
using super_zbrent_func = std::function<double(double x, int& status)>;

// Root in [x1, x2] by Newton-Raphson steps kept inside the bracket by
// bisection, to the absolute accuracy xacc. Returns 1e100 when the ends do
// not bracket a root (status -1) and 0 when funcd set a status at an end.
double super_rtsafe(const super_rtsafe_func& funcd, double x1, double x2, double xacc, int& status);

// Root in [x1, x2] by Brent's method; the accepted final width at the best
// estimate b is rel_tol*|b| + abs_tol. Not bracketed: 1e100, status -1;
// iteration limit: b, status -2; status set by func: 0.
double super_zbrent(const super_zbrent_func& func, double x1, double x2, double rel_tol, double abs_tol,
                    int& status);

// Minimum value of func by Brent's method from the bracketing triplet
// (ax, bx, cx); xmin receives its abscissa. At the iteration limit it reports,
// stops the run when global_com.stop_on_error is set, and otherwise returns 0
// with xmin unchanged.
double super_brent(double ax, double bx, double cx, const std::function<double(double)>& func,
                   double rel_tol, double abs_tol, double& xmin);

// Integral of func over [a, b] by Romberg's method, extrapolating through the
// last k trapezoid estimates (1 <= k <= 50). err_flag is set when 50 stages
// do not converge; the last estimate is returned then. A k outside 1..50
// returns 0 with err_flag set, without evaluating func.
double super_qromb(const numerical::trapzd_func& func, double a, double b, double rel_tol, double abs_tol,
                   int k, bool& err_flag);

// ludcmp that reports a row of zeros ("singular matrix", level 7) through
// err_flag instead of stopping; a, indx are then untouched and d is 1.
void super_ludcmp(numerical::rmat a, numerical::ivec indx, double& d, bool& err_flag);

// Gauss-Jordan elimination with full pivoting: on success a holds its inverse
// and b (n x m, m >= 0) the solutions of a*x = b. status -1 or -2 for a
// singular matrix, a and b then partly transformed.
void super_gaussj(numerical::rmat a, numerical::rmat b, int& status);

}  // namespace sim_utils
