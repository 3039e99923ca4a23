#pragma once
// Eigenvalues and eigenvectors of small real matrices (one-turn transfer
// matrices), ordered by phase-space plane.
//
// Real form of a result: entry/column i belongs to eigenvalue i.
//   iv(i) = 0: eval(i) real eigenvalue, vecs(:, i) its eigenvector.
//   iv(i) = 1, iv(i+1) = 2: complex pair eval(i) +- i*eval(i+1), vecs(:, i)
//   and vecs(:, i+1) the real and imaginary part of the eigenvector of
//   eval(i) + i*eval(i+1).
// Plane p is the coordinate pair (2p-1, 2p). Indices are 1-based throughout.

#include <array>
#include <complex>
#include <span>

#include "numerical/nr_view.hpp"

namespace sim_utils {

namespace eigen_mod {

// Largest order the work storage holds.
constexpr int NMX = 8;

// Relative precision (a single-precision constant) and iterations per
// eigenvalue of the QR iteration as eigensys runs it.
constexpr double qr_machep = static_cast<double>(1.0e-15f);
constexpr int qr_max_its = 50;

// Work storage of eigensys; 8x8 arrays are column-major with leading
// dimension 8. Contents mean nothing between calls.
inline std::array<double, NMX * NMX> DNS{};  // input copy, then Hessenberg form
inline std::array<double, NMX> ORT{};        // leading Householder entries
inline std::array<double, NMX * NMX> Z{};    // transformations, then eigenvectors
inline std::array<double, NMX> VR{};         // eigenvalues, real parts
inline std::array<double, NMX> VI{};         // eigenvalues, imaginary parts

// Work storage of ordersys.
inline std::array<double, (NMX / 2) * NMX> ORDER{};  // ORDER(p, j), column-major, 4 x 8
inline std::array<int, NMX / 2> IDM{};               // plane numbers
inline std::array<int, NMX> JDM{};                   // column numbers
inline std::array<double, NMX * NMX> DN{};           // reordered columns
inline std::array<double, NMX> DVN{};                // reordered eval
inline std::array<int, NMX> IVN{};                   // reordered type codes

}  // namespace eigen_mod

// Eigenvalues (eigen_val(i)) and eigenvectors (row i of eigen_vec) of the
// n x n matrix mat, n = mat.rows(), ordered by plane: a complex pair a + ib,
// a - ib (second row the conjugate of the first), or a real pair with the
// larger modulus first. On failure error is set and the outputs keep what
// they held.
void mat_eigen(numerical::mat_view<const double> mat, numerical::vec_view<std::complex<double>> eigen_val,
               numerical::mat_view<std::complex<double>> eigen_vec, bool& error, bool print_err = true);

// Eigensystem of the n x n matrix mat in real form, in the order the QR
// iteration finds it. ierr = 0 on success, 1 on failure (n > NMX or no
// convergence); on failure eval, vecs and iv are not written.
void eigensys(numerical::mat_view<const double> mat, numerical::vec_view<double> eval,
              numerical::mat_view<double> vecs, numerical::vec_view<int> iv, int n, int& ierr,
              bool print_err = true);

// The numerical steps. Matrices are column-major with leading dimension ld;
// only rows/columns low..high are worked on.

// Householder reduction of hess to upper Hessenberg form.
void ety(int ld, int n, int low, int high, std::span<double> hess, std::span<double> ort);
// zmat = product of the transformations ety recorded in hess and ort.
void etyt(int ld, int n, int low, int high, std::span<const double> hess, std::span<double> ort,
          std::span<double> zmat);
// Shifted double-step QR on the Hessenberg matrix hess (destroyed): eigenvalues
// into wr, wi; eigenvectors (real form) into zmat, which on entry holds the
// reducing transformation. ierr = 0, or the index whose iteration limit ran out.
// machep is the relative precision of the splitting tests, max_its the limit
// per eigenvalue.
void ety2(int ld, int n, int low, int high, std::span<double> hess, std::span<double> wr,
          std::span<double> wi, std::span<double> zmat, int& ierr, double machep = eigen_mod::qr_machep,
          int max_its = eigen_mod::qr_max_its);
// (quot_re + i quot_im) = (num_re + i num_im) / (den_re + i den_im), ordered
// against overflow and underflow.
void etdiv(double& quot_re, double& quot_im, double num_re, double num_im, double den_re, double den_im);

// Reorders a real-form eigensystem in place so that the pair living mostly in
// plane p sits in columns 2p-1 and 2p.
void ordersys(numerical::vec_view<double> eval, numerical::mat_view<double> vecs, numerical::vec_view<int> iv,
              int n);

// Scales each column pair (k, k+1) so that its symplectic product is +1; a
// pair with negative product is replaced by its conjugate.
void norm66(numerical::vec_view<double> eval, numerical::mat_view<double> vecs,
            numerical::vec_view<const int> iv, int n);

}  // namespace sim_utils
