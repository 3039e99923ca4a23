#pragma once
// Dense real matrix inversion by LU decomposition (Crout, partial pivoting,
// implicit row scaling), with its two halves as routines of their own.
// Matrices are column-major with a leading dimension: element (i, j), 1-based,
// is entry (i-1) + (j-1)*ld. A row of zeros is reported through ier = 132; an
// exactly zero pivot otherwise becomes 1e-20. Not reentrant (shared work
// storage, sized from n).

#include <span>

namespace vok::da_arrays {

// ai = a^-1 for the leading n x n blocks (leading dimension nmx of both); a
// is not changed. ier = 132 leaves ai untouched; n <= 0 does nothing.
void matinv(std::span<const double> a, std::span<double> ai, int n, int nmx, int& ier);
// a becomes its LU factors (leading dimension np); indx[j-1] is the row
// exchanged with row j at step j (rows counted from 1); d = +1 or -1.
void ludcmp_nr(std::span<double> a, int n, int np, std::span<int> indx, double& d, int& ier);
// Solves a x = b with the factors and pivots of ludcmp_nr; b becomes x.
void lubksb_nr(std::span<const double> a, int n, int np, std::span<const int> indx, std::span<double> b);

}  // namespace vok::da_arrays
