#pragma once
// Term-level routines of the complex DA engine: walking the stored terms, the
// random fill, cleaning a single value for print, partial and
// pseudo-derivatives, weighting by a function of the exponents, the downward
// shift of variables and the Lie bracket of two vector fields.
//
// Handles are 1-based ints, 0 = no vector. Exponent arrays and lists of
// handles are spans from element 0: e[0] is the exponent of variable 1, x[0]
// the first component of a field.

#include <complex>
#include <span>

namespace vok::c_dabnew {

// Coefficient functions take the 100-slot exponent array of a term.
using complex_coef_fun = std::complex<double> (*)(std::span<const int> e);

// count = number of stored terms of ina. A bad handle stops the run.
void c_dacycle(int ina, int k, std::complex<double>& value, int& count);
// The same, with value and exponents of term k (storage order) as well; every
// element of exps is written. k outside 1..count waits for one integer on
// standard input and stops the run (101).
void c_dacycle(int ina, int k, std::complex<double>& value, int& count, std::span<int> exps);
// Fills ina with pseudo-random coefficients drawn by bran from the state x:
// cm > 0 keeps (r1, r2) when r1 <= cm, cm < 0 the integers 1..10 at most -10 cm.
void c_daran(int ina, double cm, double& x);
// c with each part below epsprint in size replaced by 0 (a NaN part stays).
std::complex<double> c_clean_complex(std::complex<double> c);

// inc = d ina / d x_idif; inc may equal ina.
void c_dader(int idif, int ina, int inc);
// The worker of c_dader; inc differs from ina.
void dadert(int idif, int ina, int inc);
// Pseudo-derivative: the exponent of x_idif falls by one, the coefficient
// stays; terms free of x_idif are dropped. inc may equal ina.
void c_datra(int idif, int ina, int inc);
// Each coefficient c of exponents e becomes c fun(e); inc may equal ina.
void c_dacfu(int ina, complex_coef_fun fun, int inc);
void dacfut(int ina, complex_coef_fun fun, int inc);
// Variable k + ishift becomes variable k (0 <= ishift <= 100); a term holding
// one of the variables 1..ishift stops the run (888). inc may equal ina.
void c_dashift(int ina, int inc, int ishift);

// h[j] = sum over i of x[i] d y[j]/d x_i - y[i] d x[j]/d x_i, j < n, truncated
// as every product. h may be the same array as x or y. Silent and untouched
// while the engine is unusable; n above 100 or the engine's variables is
// refused (flag cleared, nothing touched).
void c_etcom(std::span<const int> x, std::span<const int> y, std::span<const int> h, int n);

}  // namespace vok::c_dabnew
