#pragma once
// Polymorphic extensions of the integrators.

#include <span>

namespace vok::s_extend_poly {

// The base-2 digits of n, least significant first, into flag (the rest -1);
// every entry -1 for n <= 0.
void analyse_aperture_flag(int n, std::span<int> flag);

// sinh(x)/x, guarded like the library's hyperbolic functions: 1 while the
// stability flag is down; beyond hyperbolic_aperture a loss (0 while the
// root check is on, else 1, as for NaN).
double sinehx_x(double x);

}  // namespace vok::s_extend_poly
