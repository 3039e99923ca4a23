#pragma once
// One-dimensional minimisation: bracketing a minimum, then Brent's method
// inside the bracket.

#include <functional>

namespace numerical {

// Walks downhill from ax, bx until f(bx) is below f(ax) and f(cx); returns the
// triplet (bx between ax and cx, ascending or descending) and its values.
// There is no limit on the number of steps: a function with no minimum on the
// downhill side never returns.
void mnbrak(double& ax, double& bx, double& cx, double& fa, double& fb, double& fc,
            const std::function<double(double)>& func);

// Minimum inside the bracket (ax, bx, cx) to the fractional tolerance tol.
// Writes the abscissa to xmin and returns the function value there.
double brent(double ax, double bx, double cx, const std::function<double(double)>& func, double tol,
             double& xmin);

}  // namespace numerical
