#pragma once
// Normalised modified Bessel functions of the first kind,
// N_n(x, y) = I_n(r) / r^n with r^2 = x^2 + y^2 (an entire function of
// x^2 + y^2, 1 / (2^n n!) at the origin), on reals and on series, and their
// building blocks: I_0, I_1, I_n, n! and polynomial evaluation.
//
// Orders run from 0 to 30; a negative order stops the run with a message.

#include <array>
#include <optional>
#include <span>

#include "sim_utils/special_functions/special_functions.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::tpsa {

// n! for 0..30 as tabulated (exact to 18!, then 13 significant digits).
using sim_utils::factorial_table;
// The table to 30, Stirling's formula to 170; above 170 the run stops.
double factorial(int n);
// c[0] + c[1] x + ... (Horner below 8 coefficients, pairwise folding above).
double poly_eval(double x, std::span<const double> c);
// Abramowitz and Stegun 9.8.1-9.8.4; about 2e-7 relative.
double bessel_i0(double x);
double bessel_i1(double x);
// n >= 2: downward recurrence normalised by I_0 (Miller's method).
double bessel_i(int n, double x);
// Power series near the origin (to 1e-16), I_0, I_1 and the recurrence
// elsewhere.
double norm_bessel_ir(int n, double x, double y);

// The power series of N_n summed to 1e-8 relative, at least m terms (15
// without m; with m the count of terms is written).
double dorvane_bessel_ir(int n, double x, double y, std::optional<int> m = std::nullopt);
taylor dorvane_bessel_it(int n, taylor x, taylor y, std::optional<int> m = std::nullopt);
taylor dorvane_bessel_itr(int n, taylor x, double y, std::optional<int> m = std::nullopt);
taylor dorvane_bessel_irt(int n, double x, taylor y, std::optional<int> m = std::nullopt);

// true: the power series; false: the expansion around the constant parts.
inline bool switch_bessel = true;

double nbitreal(int n, double x, double y);
taylor nbittaylor(int n, taylor x, taylor y);
taylor nbittaylortr(int n, taylor x, double y);
taylor nbittaylorrt(int n, double x, taylor y);
// N_n expanded in u = x^2 + y^2 around the constant parts, to the package's
// order, with norm_bessel_ir for the derivatives.
taylor nbit(int n, taylor x, taylor y);
taylor nbittr(int n, taylor x, double y);
taylor nbitrt(int n, double x, taylor y);

}  // namespace vok::tpsa
