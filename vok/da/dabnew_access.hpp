#pragma once
// Term-level routines of the real DA engine: walking the stored terms,
// cleaning, the random fill, partial and pseudo-derivatives, weighting by a
// function of the exponents and the downward shift of variables.
//
// Handles are 1-based ints, 0 = no vector. Exponent arrays are spans from
// element 0: e[0] is the exponent of variable 1.

#include <complex>
#include <span>

namespace vok::dabnew {

// Coefficient functions take the 100-slot exponent array of a term.
using real_coef_fun = double (*)(std::span<const int> e);
using complex_coef_fun = std::complex<double> (*)(std::span<const int> e);

// count = number of stored terms of ina. A bad handle stops the run.
void dacycle(int ina, int k, double& value, int& count);
// The same, with value and exponents of term k (storage order) as well; every
// element of exps is written. k outside 1..count stops the run (101).
void dacycle(int ina, int k, double& value, int& count, std::span<int> exps);
// Every reserved coefficient of ina smaller than value in size becomes 0; the
// terms stay stored. A bad handle stops the run.
void daclean(int ina, double value);
// Fills ina with pseudo-random coefficients drawn by bran from the state x:
// cm > 0 keeps a draw r when r <= cm, cm < 0 the integers 1..10 at most -10 cm.
void daran(int ina, double cm, double& x);

// inc = d ina / d x_idif; inc may equal ina.
void dader(int idif, int ina, int inc);
// The worker of dader; inc differs from ina.
void dadert(int idif, int ina, int inc);
// Pseudo-derivative: the exponent of x_idif falls by one, the coefficient
// stays; terms free of x_idif are dropped. inc may equal ina.
void datra(int idif, int ina, int inc);
// Each coefficient c of exponents e becomes c fun(e); inc may equal ina.
void dacfu(int ina, real_coef_fun fun, int inc);
void dacfut(int ina, real_coef_fun fun, int inc);
// The same with the real part of a complex function.
void dacfur(int ina, complex_coef_fun fun, int inc);
void dacfurt(int ina, complex_coef_fun fun, int inc);
// The same with the imaginary part.
void dacfui(int ina, complex_coef_fun fun, int inc);
void dacfuit(int ina, complex_coef_fun fun, int inc);
// Variable k + ishift becomes variable k (0 <= ishift <= 100); a term holding
// one of the variables 1..ishift stops the run (888). inc may equal ina.
void dashift(int ina, int inc, int ishift);

}  // namespace vok::dabnew
