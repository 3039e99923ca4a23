#pragma once
// The arithmetic of the real DA engine on the store of da_arrays: copies and
// constants, single coefficients, sums and linear combinations, truncation,
// the truncated product and square, operations with a real constant, the
// norm, the elementary functions and the quotient.
//
// Handles are 1-based ints, 0 = no vector. Every routine does nothing while
// `stable_da` is clear; failures clear it (see the routines). Unless a
// routine says otherwise the result handle may equal an operand. Exponent
// arrays are spans from element 0: jj[0] is the exponent of variable 1.

#include <span>
#include <string_view>

namespace vok::dabnew {

// b = a, terms above nocut dropped; a = b truncates in place.
void dacop(int a, int b);
// a = the constant value (no terms when |value| < eps).
void dacon(int a, double value);

// c = coefficient of the monomial jj in a (0 when not stored).
void dapek(int a, std::span<const int> jj, double& c);
// Sets the coefficient of the monomial jj in a, inserting or removing the
// term (removed, or not inserted, when |c| < eps).
void dapok(int a, std::span<const int> jj, double c);

// c = a + b, c = a - b.
void daadd(int a, int b, int c);
void dasub(int a, int b, int c);
// c = afac a + bfac b.
void dalin(int a, double afac, int b, double bfac, int c);
// The merge worker of dalin; c differs from a and b.
void dalint(int a, double afac, int b, double bfac, int c);
// b = the terms of a of order below io.
void datrunc(int a, int io, int b);

// c = a b, cut at min(nocut, order of c).
void damul(int a, int b, int c);
// The product worker; c differs from a and b.
void damult(int a, int b, int c);
// c = a + bfac b.
void dacma(int a, int b, double bfac, int c);
// c = a a.
void dasqr(int a, int c);
// The square worker; c differs from a.
void dasqrt(int a, int c);

// b = a + ckon, a - ckon, ckon - a.
void dacad(int a, double ckon, int b);
void dacsu(int a, double ckon, int b);
void dasuc(int a, double ckon, int b);
// c = a ckon.
void dacmu(int a, double ckon, int c);
// The worker of dacmu; distinct handles, engine above first order.
void dacmut(int a, double ckon, int b);
// c = a / ckon, c = ckon / a.
void dacdi(int a, double ckon, int c);
void dadic(int a, double ckon, int c);
// anorm = sum of |coefficient| over the stored terms.
void daabs(int a, double& anorm);

// c = f(a) for the function named by four characters: "SQR ", "INV ", "SQRT",
// "EXP ", "LOG ", "SIN ", "COS ", "SINH", "COSH" (either case, one leading
// blank allowed).
void dafun(std::string_view cf, int a, int c);
// The function worker; c differs from a (except for "SQR ").
void dafunt(std::string_view cf, int a, int c);
// c = a / b.
void dadiv(int a, int b, int c);

}  // namespace vok::dabnew
