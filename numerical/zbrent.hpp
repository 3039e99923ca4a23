#pragma once
// Brent's root finder, one stage of the extended trapezoidal rule, and
// ln Gamma by the Lanczos approximation.

#include <functional>
#include <vector>

#include "numerical/nr_view.hpp"

namespace numerical {

// A root of func in [x1, x2], on which func must change sign (or vanish at
// an end), to the absolute accuracy tol.
double zbrent(const std::function<double(double)>& func, double x1, double x2, double tol);

// An integrand evaluated at every abscissa of an array at once.
using trapzd_func = std::function<std::vector<double>(crvec)>;

// Stage n (1, 2, 3, ... in turn) of the trapezoidal rule on [a, b]; s is the
// running estimate carried from stage to stage. After stage n it rests on
// 2^(n-1) + 1 points.
void trapzd(const trapzd_func& func, double a, double b, double& s, int n);

// ln Gamma(x), x > 0.
double gammln_s(double x);
std::vector<double> gammln_v(crvec xx);

}  // namespace numerical
