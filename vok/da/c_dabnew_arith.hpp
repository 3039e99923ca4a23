#pragma once
// The arithmetic of the complex DA engine on the store of c_da_arrays:
// setters and copies, the tolerances and the cut order, sums and linear
// combinations, truncation, the truncated product and square, operations with
// a complex constant, the norm, the elementary functions, the quotient and
// single coefficients.
//
// Handles are 1-based ints, 0 = no vector. Every routine does nothing while
// `c_stable_da` is clear (c_daeps, c_print_eps and dacc_lean excepted);
// failures clear it. Unless a routine says otherwise the result handle may
// equal an operand. Exponent arrays are spans from element 0: jj[0] is the
// exponent of variable 1.

#include <complex>
#include <span>
#include <string_view>

namespace vok::c_dabnew {

// ina = the constant ckon (no terms when |ckon| < eps).
void c_dacon(int ina, std::complex<double> ckon);
// ina = ckon + x_i; i outside 1..variables of ina fails (message 14).
void c_davar(int ina, std::complex<double> ckon, int i);
// inb = ina, terms above c_nocut dropped; ina = inb truncates in place.
void c_dacop(int ina, int inb);
// Every reserved coefficient slot of inc = 0.
void daclr(int inc);
// deps >= 0 sets the cut (print threshold); otherwise deps receives it.
void c_daeps(double& deps);
void c_print_eps(double& deps);
// c_nocut = inot (also after the error for inot > c_nomax).
void c_danot(int inot);

// inc = ina + inb, ina - inb.
void c_daadd(int ina, int inb, int inc);
void c_dasub(int ina, int inb, int inc);
// inc = afac ina + bfac inb.
void dalin(int ina, std::complex<double> afac, int inb, std::complex<double> bfac, int inc);
// The merge worker of dalin; inc differs from ina and inb.
void dalint(int ina, std::complex<double> afac, int inb, std::complex<double> bfac, int inc);
// inc = ina + bfac inb.
void dacma(int ina, int inb, std::complex<double> bfac, int inc);
// inc = ina inb, cut at min(c_nocut, order of inc).
void c_damul(int ina, int inb, int inc);
// The product worker; inc differs from ina and inb.
void damult(int ina, int inb, int inc);
// inc = ina ina.
void dasqr(int ina, int inc);
// The square worker; inc differs from ina.
void dasqrt(int ina, int inc);
// inb = the terms of ina of order below io.
void c_datrunc(int ina, int io, int inb);

// inb = ina + ckon, ina - ckon, ckon - ina.
void c_dacad(int ina, std::complex<double> ckon, int inb);
void c_dacsu(int ina, std::complex<double> ckon, int inb);
void c_dasuc(int ina, std::complex<double> ckon, int inb);
// inc = ina ckon.
void c_dacmu(int ina, std::complex<double> ckon, int inc);
// The worker of c_dacmu; distinct handles, engine above first order.
void dacmut(int ina, std::complex<double> ckon, int inb);
// inc = ina / ckon, inc = ckon / ina.
void c_dacdi(int ina, std::complex<double> ckon, int inc);
void c_dadic(int ina, std::complex<double> ckon, int inc);
// anorm = sum of the moduli of the stored coefficients.
void c_daabs(int ina, double& anorm);

// inc = f(ina) for "SQR ", "INV ", "SQRT", "EXP ", "LOG ", "SIN ", "COS "
// (either case, one leading blank allowed); the root and the logarithm on the
// principal branch.
void c_dafun(std::string_view cf, int ina, int inc);
// The function worker; inc differs from ina (except for "SQR ").
void dafunt(std::string_view cf, int ina, int inc);
// inc = ina / inb.
void c_dadiv(int ina, int inb, int inc);

// c = coefficient of the monomial jj in ina.
void c_dapek(int ina, std::span<const int> jj, std::complex<double>& c);
// Sets the coefficient of the monomial jj in ina, inserting or removing the
// term (removed, or not inserted, when |c| < eps).
void c_dapok(int ina, std::span<const int> jj, std::complex<double> c);
// c[i] = constant part of ina[i] / constant part of ina[i] = c[i], i < n.
void c_dapek0(std::span<const int> ina, std::span<std::complex<double>> c, int n);
void c_dapok0(std::span<const int> ina, std::span<const std::complex<double>> c, int n);
// ht = the terms of h of total order exactly m.
void c_take(int h, int m, int ht);
// Real and imaginary parts of every reserved slot of ina not above eps := 0;
// a bad handle stops the run.
void dacc_lean(int ina);

}  // namespace vok::c_dabnew
