#pragma once
// Array utilities of the numerical routines: the failure stop and argument
// assertions, copying, swapping, resizing and locating, progressions,
// running sums and polynomials, outer operations, scatter and diagonals.
//
// Every routine of the numerical library checks its arguments through the
// assertions here and ends the run through them; nothing returns an error.
// Members named with letters for element kind and shape (`swap_rv`) are also
// offered under the family name (`swap`). The `_r`/`_d` and `_c`/`_z` members
// are the same double-precision operation.

#include <initializer_list>
#include <string_view>
#include <vector>

#include "numerical/nr_view.hpp"

namespace numerical {

// ---------------------------------------------------------------------------
// Failure stop and assertions. A failed test always ends the process with
// exit status 1 after its fixed messages.

[[noreturn]] void nrerror(std::string_view msg);

// The error stop of the program this library is part of (nullptr: none):
// when set, a failed test ends the process through it after its messages.
inline void (*program_stop)() = nullptr;

void assert1(bool n1, std::string_view tag);
void assert2(bool n1, bool n2, std::string_view tag);
void assert3(bool n1, bool n2, bool n3, std::string_view tag);
void assert4(bool n1, bool n2, bool n3, bool n4, std::string_view tag);
void assert_v(clvec n, std::string_view tag);
void assert_v(std::initializer_list<bool> n, std::string_view tag);

// Size assertions: return the first size when all agree.
int assert_eq2(int n1, int n2, std::string_view tag);
int assert_eq3(int n1, int n2, int n3, std::string_view tag);
int assert_eq4(int n1, int n2, int n3, int n4, std::string_view tag);
int assert_eqn(civec nn, std::string_view tag);
int assert_eqn(std::initializer_list<int> nn, std::string_view tag);

int assert_eq(int n1, int n2, std::string_view tag);
int assert_eq(int n1, int n2, int n3, std::string_view tag);
int assert_eq(int n1, int n2, int n3, int n4, std::string_view tag);
int assert_eq(civec nn, std::string_view tag);
int assert_eq(std::initializer_list<int> nn, std::string_view tag);

// ---------------------------------------------------------------------------
// Copying, swapping, resizing and locations.

// Copies min(len src, len dest) leading elements; dest beyond is untouched.
void array_copy_r(crvec src, rvec dest, int& n_copied, int& n_not_copied);
void array_copy_d(crvec src, rvec dest, int& n_copied, int& n_not_copied);
void array_copy_i(civec src, ivec dest, int& n_copied, int& n_not_copied);
void array_copy(crvec src, rvec dest, int& n_copied, int& n_not_copied);
void array_copy(civec src, ivec dest, int& n_copied, int& n_not_copied);

// Vector and matrix swaps require equal shapes (not tested).
void swap_i(int& a, int& b);
void swap_r(double& a, double& b);
void swap_rv(rvec a, rvec b);
void swap_c(cplx& a, cplx& b);
void swap_cv(zvec a, zvec b);
void swap_cm(zmat a, zmat b);
void swap_z(cplx& a, cplx& b);
void swap_zv(zvec a, zvec b);
void swap_zm(zmat a, zmat b);
void swap(int& a, int& b);
void swap(double& a, double& b);
void swap(rvec a, rvec b);
void swap(cplx& a, cplx& b);
void swap(zvec a, zvec b);
void swap(zmat a, zmat b);

// Exchanges a and b where the mask is true; the mask's shape sets the
// positions visited.
void masked_swap_rs(double& a, double& b, bool mask);
void masked_swap_rv(rvec a, rvec b, clvec mask);
void masked_swap_rm(rmat a, rmat b, clmat mask);
void masked_swap(double& a, double& b, bool mask);
void masked_swap(rvec a, rvec b, clvec mask);
void masked_swap(rmat a, rmat b, clmat mask);

// Returns new storage of length n (negative counts as 0) holding the leading
// contents of p; p is released and left empty. Elements beyond the old
// contents are zero.
std::vector<double> reallocate_rv(std::vector<double>& p, int n);
std::vector<int> reallocate_iv(std::vector<int>& p, int n);
std::vector<char> reallocate_hv(std::vector<char>& p, int n);
nr_matrix<double> reallocate_rm(nr_matrix<double>& p, int n, int m);
nr_matrix<int> reallocate_im(nr_matrix<int>& p, int n, int m);
std::vector<double> reallocate(std::vector<double>& p, int n);
std::vector<int> reallocate(std::vector<int>& p, int n);
std::vector<char> reallocate(std::vector<char>& p, int n);
nr_matrix<double> reallocate(nr_matrix<double>& p, int n, int m);
nr_matrix<int> reallocate(nr_matrix<int>& p, int n, int m);

// 1-based positions; an empty vector gives 1.
int imaxloc_r(crvec arr);  // first largest; NaN never chosen
int imaxloc_i(civec iarr);
int imaxloc(crvec arr);
int imaxloc(civec iarr);
int iminloc(crvec arr);    // first smallest
int ifirstloc(clvec mask);  // first true, or length + 1

// ---------------------------------------------------------------------------
// Progressions. Long ones are built by doubling blocks; that construction
// fixes the rounding of every element of a real progression.

std::vector<double> arth_r(double first, double increment, int n);
std::vector<double> arth_d(double first, double increment, int n);
std::vector<int> arth_i(int first, int increment, int n);
std::vector<double> arth(double first, double increment, int n);
std::vector<int> arth(int first, int increment, int n);

std::vector<double> geop_r(double first, double factor, int n);
std::vector<double> geop_d(double first, double factor, int n);
std::vector<int> geop_i(int first, int factor, int n);
std::vector<cplx> geop_c(cplx first, cplx factor, int n);
// m x n: row i is the progression of first(i) with factor(i);
// factor holds at least m elements.
nr_matrix<double> geop_dv(crvec first, crvec factor, int n);
std::vector<double> geop(double first, double factor, int n);
std::vector<int> geop(int first, int factor, int n);
std::vector<cplx> geop(cplx first, cplx factor, int n);
nr_matrix<double> geop(crvec first, crvec factor, int n);

// ---------------------------------------------------------------------------
// Running sums and products, polynomials (coefficients in ascending powers),
// Horner partial sums and roots of unity. Above fixed lengths these use
// pairwise schemes whose grouping fixes the results to the last bit.

std::vector<double> cumsum_r(crvec arr, double seed = 0.0);
std::vector<int> cumsum_i(civec arr, int seed = 0);
std::vector<double> cumsum(crvec arr, double seed = 0.0);
std::vector<int> cumsum(civec arr, int seed = 0);
std::vector<double> cumprod(crvec arr, double seed = 1.0);

double poly_rr(double x, crvec coeffs);
double poly_dd(double x, crvec coeffs);
cplx poly_rc(cplx x, crvec coeffs);
cplx poly_cc(cplx x, czvec coeffs);
std::vector<double> poly_rrv(crvec x, crvec coeffs);
std::vector<double> poly_ddv(crvec x, crvec coeffs);
// Values where mask is true, 0.0 elsewhere; mask has the length of x.
std::vector<double> poly_msk_rrv(crvec x, crvec coeffs, clvec mask);
std::vector<double> poly_msk_ddv(crvec x, crvec coeffs, clvec mask);
double poly(double x, crvec coeffs);
cplx poly(cplx x, crvec coeffs);
cplx poly(cplx x, czvec coeffs);
std::vector<double> poly(crvec x, crvec coeffs);
std::vector<double> poly_msk(crvec x, crvec coeffs, clvec mask);

// u(1) = a(1), u(j) = u(j-1) * b + a(j).
std::vector<double> poly_term_rr(crvec a, double b);
std::vector<cplx> poly_term_cc(czvec a, cplx b);
std::vector<double> poly_term(crvec a, double b);
std::vector<cplx> poly_term(czvec a, cplx b);

// Powers 0 .. count-1 of exp(2 pi i / n).
std::vector<cplx> zroots_unity(int n, int count);

// ---------------------------------------------------------------------------
// Outer operations: (i, j) = a(i) op b(j), one row per element of a.

nr_matrix<double> outerprod_r(crvec a, crvec b);
nr_matrix<double> outerprod_d(crvec a, crvec b);
nr_matrix<double> outerprod(crvec a, crvec b);
nr_matrix<double> outerdiv(crvec a, crvec b);
nr_matrix<double> outersum(crvec a, crvec b);
nr_matrix<double> outerdiff_r(crvec a, crvec b);
nr_matrix<double> outerdiff_d(crvec a, crvec b);
nr_matrix<int> outerdiff_i(civec a, civec b);
nr_matrix<double> outerdiff(crvec a, crvec b);
nr_matrix<int> outerdiff(civec a, civec b);
nr_matrix<bool> outerand(clvec a, clvec b);

// dest(dest_index(j)) op= source(j) in ascending j; indices outside
// 1..len(dest) are skipped.
void scatter_add_r(rvec dest, crvec source, civec dest_index);
void scatter_add_d(rvec dest, crvec source, civec dest_index);
void scatter_max_r(rvec dest, crvec source, civec dest_index);
void scatter_max_d(rvec dest, crvec source, civec dest_index);
void scatter_add(rvec dest, crvec source, civec dest_index);
void scatter_max(rvec dest, crvec source, civec dest_index);

// Diagonal (j, j), j = 1 .. min(rows, cols). Note the argument order of
// put_diag: value first, matrix second.
void diagadd_rv(rmat mat, crvec diag);
void diagadd_r(rmat mat, double diag);
void diagmult_rv(rmat mat, crvec diag);
void diagmult_r(rmat mat, double diag);
std::vector<double> get_diag_rv(crmat mat);  // square matrices only
std::vector<double> get_diag_dv(crmat mat);
void put_diag_rv(crvec diagv, rmat mat);
void put_diag_r(double scal, rmat mat);
void diagadd(rmat mat, crvec diag);
void diagadd(rmat mat, double diag);
void diagmult(rmat mat, crvec diag);
void diagmult(rmat mat, double diag);
std::vector<double> get_diag(crmat mat);
void put_diag(crvec diagv, rmat mat);
void put_diag(double scal, rmat mat);

void unit_matrix(rmat mat);

// j x k masks: upper true where r - c < extra, lower where r - c > -extra.
nr_matrix<bool> upper_triangle(int j, int k, int extra = 0);
nr_matrix<bool> lower_triangle(int j, int k, int extra = 0);

// Euclidean norm, no rescaling.
double vabs(crvec v);

}  // namespace numerical
