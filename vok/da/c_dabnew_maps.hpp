#pragma once
// Maps of the complex DA engine: evaluation trees (compiling, evaluating,
// printing and exporting), composition, inversion and partial inversion.
//
// A map is a list of handles from element 0 (m[0] is component 1) with its
// count, at most 100 components; the vectors of a result map are allocated
// by the caller. Every routine but ppushstore and ppushgetn does nothing while
// `c_stable_da` is clear. Points and results are spans from element 0 (x[0]
// is x_1).

#include <complex>
#include <span>
#include <string_view>

namespace vok::c_dabnew {

// Writes the evaluation tree of mb[0..ib) into mc[0..ic) (ic = ib): term 1
// the constant parts, then one term a monomial, holding its order and the
// variable that reaches it from the latest earlier monomial one order lower.
// Marks are read on the real part.
void c_mtree(std::span<const int> mb, int ib, std::span<const int> mc, int ic);
// y[i] = tree component i at the point x (ic coordinates, ic = number of
// variables); a result of modulus above `da_absolute_aperture` in check mode
// stops the engine and is reported.
void ppush(std::span<const int> mc, int ic, std::span<const std::complex<double>> x,
           std::span<std::complex<double>> y);
// y = the one tree vector mc at x (c_nvmax coordinates).
void ppush1(int mc, std::span<const std::complex<double>> x, std::complex<double>& y);
// Numbered list-directed records of the tree on unit mf (none for mf <= 0);
// jc counts the records.
void ppushprint(std::span<const int> mc, int ic, int mf, int& jc, std::string_view title);
// The tree as flat arrays: the ic constants, then one block of ic entries a
// term (order, variable, coefficient of each component).
void ppushstore(std::span<const int> mc, int ic, std::span<std::complex<double>> coef, std::span<int> order,
                std::span<int> var);
// ntot = terms of the tree times ic.
void ppushgetn(std::span<const int> mc, int ic, int& ntot);

// ma := mb o mc (mc[v-1] substituted for x_v of mb). A result sharing any
// vector with an input is computed in temporaries and copied, cut at c_nocut.
void c_dacct(std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma, int ia);
// The worker of c_dacct: ma shares no vector with mb or mc.
void dacctt(std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma, int ia);
// mb := the inverse of ma without its constant part. The constant parts of
// ma are put back, unless mb shares a vector with ma.
void c_dainv(std::span<const int> ma, int ia, std::span<const int> mb, int ib);
// The worker of c_dainv: ma without constant part, mb apart from it.
void dainvt(std::span<const int> ma, int ia, std::span<const int> mb, int ib);
// mb := ma with the components whose jx is non-zero exchanged with their
// variables.
void dapin(std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx);
void dapint(std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx);

}  // namespace vok::c_dabnew
