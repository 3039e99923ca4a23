#pragma once
// The complex DA engine's store: the same layout as the real one in
// da_arrays, with complex coefficients, reached through the c_ names.

#include <complex>
#include <span>
#include <vector>

#include "vok/da/da_arrays.hpp"

namespace vok::c_da_arrays {

inline da_store<std::complex<double>> store;

inline da_pool<std::complex<double>>& c_cc = store.cc;
inline da_pool<int>& c_i_1 = store.i_1;
inline da_pool<int>& c_i_2 = store.i_2;
inline std::vector<int>& c_ie1 = store.ie1;
inline std::vector<int>& c_ie2 = store.ie2;
inline std::vector<int>& c_ieo = store.ieo;
inline std::vector<int>& c_ia1 = store.ia1;
inline std::vector<int>& c_ia2 = store.ia2;
inline std::vector<int>& c_idano = store.idano;
inline std::vector<int>& c_idanv = store.idanv;
inline std::vector<int>& c_idapo = store.idapo;
inline std::vector<int>& c_idalm = store.idalm;
inline std::vector<int>& c_idall = store.idall;
inline std::vector<da_name>& c_daname = store.daname;
inline std::vector<bool>& c_allvec = store.allvec;

inline int& c_nomax = store.nomax;
inline int& c_nvmax = store.nvmax;
inline int& c_nmmax = store.nmmax;
inline int& c_nocut = store.nocut;
inline int& c_lea = store.lea;
inline int& c_lia = store.lia;
inline int& c_lda = store.lda;
inline int& c_lst = store.lst;
inline int& c_nst0 = store.nst0;
inline int& c_nda_dab = store.nda_dab;
inline int& c_nhole = store.nhole;
inline int& c_ndamaxi = store.ndamaxi;
inline int& c_lda_used = store.lda_used;
inline double& c_total_da_size = store.total_da_size;
inline bool& c_notallocated = store.notallocated;
inline bool& c_reallocate = store.reallocate;
// Set to 0 by the set-up and read by nothing.
inline int c_lfi = 0;

// Frees the store and sizes it anew for order no in nv variables (with
// `c_reallocate` on), writing the size report when it is too big or asked
// for. Sizes that do not fit 32-bit integers are refused: message,
// `c_stable_da` cleared, store unchanged.
void alloc_all_c(int no, int nv);
// Allocates every array at the current capacities, all zero.
void alloc_c();
// Frees every array.
void dealloc_all_c();
// count = C(no+nv, no).
void danum_c(int no, int nv, int& count);
// The capacities and size report of alloc_all_c alone.
void danum0_c(int no, int nv);

// Dense complex inversion, the algorithm of da_arrays::matinv: ai = a^-1 for
// the leading n x n blocks (column-major, leading dimension nmx); a is not
// changed. ier = 132 (a row of zeros) leaves ai untouched; n <= 0 does
// nothing. Moduli and quotients are formed in extended precision.
void c_matinv(std::span<const std::complex<double>> a, std::span<std::complex<double>> ai, int n, int nmx, int& ier);
// a becomes its LU factors (leading dimension np); indx[j-1] is the row
// exchanged with row j at step j; d = +1 or -1.
void ludcmp_nr(std::span<std::complex<double>> a, int n, int np, std::span<int> indx, std::complex<double>& d,
               int& ier);
// Solves a x = b with the factors and pivots of ludcmp_nr; b becomes x.
void lubksb_nr(std::span<const std::complex<double>> a, int n, int np, std::span<const int> indx,
               std::span<std::complex<double>> b);

}  // namespace vok::c_da_arrays
