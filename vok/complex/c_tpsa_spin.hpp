#pragma once
// Spin objects of the complex layer: quaternions, spinors and spin matrices of
// complex series, the linear quaternion map `q_linear`, and the spin objects
// composed with maps or evaluated at rays.
//
// Operators return a temporary of the pool one level above the caller's; the
// assignment that ends the statement copies it out and frees the level. While
// `c_stable_da` is clear nothing is computed: operators hand back their
// temporary unfilled (or unset handles where noted), assignments do nothing.
// None of these routines is reentrant.

#include <array>
#include <complex>
#include <optional>

#include "sim_utils/matrix/matrix_types.hpp"
#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// A plain 6x6 complex matrix, [row - 1][column - 1].
using c_mat6 = std::array<std::array<cplx, 6>, 6>;

// --- quaternions and spinors -------------------------------------------------

c_quaternion addq(const c_quaternion& a, const c_quaternion& b);
c_quaternion subq(const c_quaternion& a, const c_quaternion& b);
c_quaternion mulcq(cplx c, const c_quaternion& a);  // c on the left

void equalq(c_quaternion& q, const c_quaternion& a);
// (r, 0, 0, 0) as constants.
void equalq_r(c_quaternion& q, double r);
// Zero spinor, then v(i) = 1 for i in 1..3.
void c_identityequalspinor(c_spinor& s, int i);
void equalc_cspinor_cspinor(c_spinor& s, const c_spinor& t);
// The vector part of q; its scalar part is dropped.
void equalc_spinor_c_quaternion(c_spinor& s, const c_quaternion& q);
// A pure vector quaternion: scalar part 0.
void equalc_quaternion_c_spinor(c_quaternion& q, const c_spinor& s);

// Their operators (+, -, complex *) sit with the quaternion product in
// c_tpsa_arith.hpp.

// Spinor algebra, component by component; a factor is always on the left.
c_spinor unarysub_spinor(const c_spinor& s);
c_spinor c_spinor_add_spinor(const c_spinor& s1, const c_spinor& s2);
c_spinor c_spinor_sub_spinor(const c_spinor& s1, const c_spinor& s2);
c_spinor c_taylor_spinor(const c_taylor& t, const c_spinor& s);
c_spinor c_complex_spinor(cplx z, const c_spinor& s);
c_spinor c_real_spinor(double r, const c_spinor& s);
// s1 x s2 (e1 x e2 = e3).
c_spinor c_spinor_spinor(const c_spinor& s1, const c_spinor& s2);
// s1 . s2, nothing conjugated; handle 0 while the library's stable_da is off.
c_taylor dotc_spinor(const c_spinor& s1, const c_spinor& s2);
// s / sqrt(s . s) in place; s unchanged when s . s has no constant part.
void normalise_spinor(c_spinor& s);
// Every component with m substituted, m's constant parts set aside.
c_spinor c_spinor_cmap(const c_spinor& s, const c_damap& m);
c_spinor c_spinor_cmap_tpsa(const c_spinor& s, const c_damap& m);
// Constant spinor: the values of s at r (at r.x - r.x0).
c_spinor c_concat_spinor_ray(const c_spinor& s, const c_ray& r);

inline c_spinor operator-(const c_spinor& s) { return unarysub_spinor(s); }
inline c_spinor operator+(const c_spinor& a, const c_spinor& b) { return c_spinor_add_spinor(a, b); }
inline c_spinor operator-(const c_spinor& a, const c_spinor& b) { return c_spinor_sub_spinor(a, b); }
inline c_spinor operator*(const c_taylor& t, const c_spinor& s) { return c_taylor_spinor(t, s); }
inline c_spinor operator*(cplx z, const c_spinor& s) { return c_complex_spinor(z, s); }
inline c_spinor operator*(double r, const c_spinor& s) { return c_real_spinor(r, s); }
inline c_spinor operator*(const c_spinor& a, const c_spinor& b) { return c_spinor_spinor(a, b); }
inline c_spinor operator*(const c_spinor& s, const c_damap& m) { return c_spinor_cmap(s, m); }
inline c_spinor operator*(const c_spinor& s, const c_ray& r) { return c_concat_spinor_ray(s, r); }

// --- spin matrices -----------------------------------------------------------

c_spinmatrix c_spinmatrix_spinmatrix(const c_spinmatrix& a, const c_spinmatrix& b);  // a b
c_spinmatrix c_spinmatrix_add_spinmatrix(const c_spinmatrix& a, const c_spinmatrix& b);
c_spinmatrix c_complex_spinmatrix(cplx c, const c_spinmatrix& a);

void equalspinmatrix(c_spinmatrix& s, const c_spinmatrix& a);
// 1: identity, 0: zero matrix, anything else: s untouched.
void c_identityequalspin(c_spinmatrix& s, int i);

inline c_spinmatrix operator*(const c_spinmatrix& a, const c_spinmatrix& b) {
  return c_spinmatrix_spinmatrix(a, b);
}
inline c_spinmatrix operator+(const c_spinmatrix& a, const c_spinmatrix& b) {
  return c_spinmatrix_add_spinmatrix(a, b);
}
inline c_spinmatrix operator*(cplx c, const c_spinmatrix& a) { return c_complex_spinmatrix(c, a); }

// m v, the matrix acting on the column v.
c_spinor c_spinmatrix_spinor(const c_spinmatrix& m, const c_spinor& v);
// a - b; never cut at `no`.
c_spinmatrix c_spinmatrix_sub_spinmatrix(const c_spinmatrix& a, const c_spinmatrix& b);
// The linear map with the transposed matrix of m's linear part (maps of at
// most min(10, nd2) components; larger ones: message, zero components).
c_damap c_transpose(const c_damap& m);
// Rows 1 and 2 made orthonormal (Gram-Schmidt), row 3 their cross product: a
// proper rotation up to the truncation. s unchanged when a normalisation
// fails or the library's stable_da is off.
void orthogonalise_spin_matrix(c_spinmatrix& s);

inline c_spinor operator*(const c_spinmatrix& m, const c_spinor& v) { return c_spinmatrix_spinor(m, v); }
inline c_spinmatrix operator-(const c_spinmatrix& a, const c_spinmatrix& b) {
  return c_spinmatrix_sub_spinmatrix(a, b);
}

// --- linear quaternion maps --------------------------------------------------
// Plain values: no series, no pool.

// Identity mat; q zero but q(i, 0) = 1 (i in 0..3).
void equalql_i(q_linear& a, int i);
// q = (r, 0, ...); mat kept.
void equalql_r(q_linear& a, double r);
// q from the constant and first-order coefficients of s (up to nd2, at most
// 6 coordinates); mat kept.
void equalql_q(q_linear& a, const c_quaternion& s);
// mat from the first-order coefficients of m's components 1..min(n, 6), q as
// equalql_q from m's quaternion.
void equalql_cmap(q_linear& a, const c_damap& m);
void equalql_ql(q_linear& a, const q_linear& b);
// The quaternion after the coordinate change c: columns 1..6 of q times c;
// mat and the constant quaternion are a's.
q_linear mul_ql_cm(const q_linear& a, const c_mat6& c);

inline q_linear operator*(const q_linear& a, const c_mat6& c) { return mul_ql_cm(a, c); }

// s2 first, then s1; spin kept to first order in the coordinates.
q_linear mulql(const q_linear& s1, const q_linear& s2);
q_linear addql(const q_linear& s1, const q_linear& s2);
q_linear subql(const q_linear& s1, const q_linear& s2);
// s^n; the inverse of s^|n| for n < 0 (n = INT_MIN unsupported).
q_linear powql(const q_linear& s, int n);
// s1 inv(s2).
q_linear mulqdiv(const q_linear& s1, const q_linear& s2);
// The quaternion after the coordinate change m (row-major, 0-based); mat kept.
q_linear mul_ql_m(const q_linear& s, const sim_utils::mat6_t& m);
// mat inverted, quaternions conjugated (exact for a unit q_0 with q_k . q_0 =
// 0). A singular mat: message, NaN in mat and in q_1..q_6.
q_linear inv_q_linear(const q_linear& s);
// Unit mat, s's quaternion table.
q_linear qua_ql(const q_linear& s);
// Qs(a) = q(a, 0) + sum_j q(a, j) z_j, j up to min(nd2, 6).
void equalq_ql(c_quaternion& qs, const q_linear& s);
// Components 1..n the linear map of mat, quaternion as equalq_ql; a map of
// more than 6 components: message, map unchanged.
void equalcmap_ql(c_damap& m, const q_linear& s);
// The orbital matrix and quaternion table, real parts (imaginary parts too
// when `imaginary` is true) to `unit`.
void print_ql(const q_linear& s, std::optional<bool> imaginary = std::nullopt, int unit = 6);

inline q_linear operator*(const q_linear& a, const q_linear& b) { return mulql(a, b); }
inline q_linear operator+(const q_linear& a, const q_linear& b) { return addql(a, b); }
inline q_linear operator-(const q_linear& a, const q_linear& b) { return subql(a, b); }
inline q_linear operator/(const q_linear& a, const q_linear& b) { return mulqdiv(a, b); }
inline q_linear operator*(const q_linear& a, const sim_utils::mat6_t& m) { return mul_ql_m(a, m); }

// r[k-1][j-1][l]: entry (k, j) of the spin rotation at the closed orbit (l = 0)
// and its derivative along z_l (l = 1..6), real parts.
using spin_rotation_3x3x7 = std::array<std::array<std::array<double, 7>, 3>, 3>;

// m(k, j) = component k of Q e_j Q^-1, Q the quaternion series of l.
void q_linear_to_matrix(const q_linear& l, c_spinmatrix& m);
void q_linear_to_3_by_3_by_6(const q_linear& l, spin_rotation_3x3x7& r);
// -J m^T J: the inverse of a symplectic m.
sim_utils::mat6_t inv_symplectic66(const sim_utils::mat6_t& m);

// --- spin objects composed with maps, evaluated at rays ----------------------

// Every entry with m's components substituted, their constant parts set aside
// (variables beyond m.n stay themselves).
c_spinmatrix c_trxspinmatrix(const c_spinmatrix& s, const c_damap& m);
c_quaternion c_trxquaternion(const c_quaternion& q, const c_damap& m);
// The same with m's components whole, constant parts included.
c_spinmatrix c_trxspinmatrixda(const c_spinmatrix& s, const c_damap& m);
c_quaternion c_trxquaternion_tpsa(const c_quaternion& q, const c_damap& m);
// Constant series: the values of the entries at r (at r.x - r.x0).
c_spinmatrix c_concat_spinmatrix_ray(const c_spinmatrix& s, const c_ray& r);
c_quaternion c_concat_quaternion_ray(const c_quaternion& q, const c_ray& r);
// r with its three spin directions multiplied by the value of s at r.
c_ray c_spinmatrix_mul_cray(const c_spinmatrix& s, const c_ray& r);
// r with q replaced by the value C of q at r, directions turned to C S C^-1.
c_ray c_quaternion_mul_cray(const c_quaternion& q, const c_ray& r);

// --- norms ---------------------------------------------------------------------
// Sums of the moduli of all coefficients (|t| of the engine), matrices row by
// row, quaternions x(1), x(2), x(3), x(0). The identity flag k: 0 zero, 1
// exactly the identity (unit quaternion), -1 neither. All 0 (k too) while the
// engine is down.

void c_full_norm_spinor(const c_spinor& v, double& norm);
void c_full_norm_spinmatrix(const c_spinmatrix& s, double& norm);
// Constant parts only.
void c_norm_spinmatrix(const c_spinmatrix& s, double& norm);
void c_full_norm_quaternion(const c_quaternion& q, int& k, double& norm);
void c_full_norm_spin(const c_spinmatrix& s, int& k, double* norm = nullptr);
// The live spin part of m (quaternion under use_quaternion).
void c_full_norm_spin_map(const c_damap& m, int& k, double& norm);
// Components 1..n, then the live spin part.
void c_full_norm_damap(const c_damap& m, double& norm);
// Class of the constant part of s from the moduli of its entries' constant
// terms: k = 0 all zero; k = 1 the nine sum to 3 and so do the three on the
// diagonal (value |b - 3|); k = -1 otherwise (value b, the diagonal sum, when
// the nine sum to 3, else a, the sum of the nine).
void c_norm_spin(const c_spinmatrix& s, int& k, double* value = nullptr);
// m's spin matrix becomes the rotation of m's quaternion q: column i is
// q e_i q^-1 (scaled by |q|^2 while assume_c_quaternion_normalised is on).
void quaternion_to_matrix_in_c_damap(c_damap& m);

// --- orders ------------------------------------------------------------------
// Truncation at k keeps orders 0..k-1 (nothing for k <= 0; a copy above the
// engine's order); the order-k part keeps the terms of order k.

c_spinmatrix cutorderspin(const c_spinmatrix& s, int k);
c_quaternion cutorderquaternion(const c_quaternion& q, int k);
c_spinor cutorderspinor(const c_spinor& s, int k);
c_spinmatrix getorderspinmatrix(const c_spinmatrix& s, int k);
c_quaternion getorderquaternion(const c_quaternion& q, int k);

// --- exponentials and logarithm ------------------------------------------------
// Power series summed until the increments, once below their threshold after
// the tenth pass, stop falling (at most 1000 passes). A sum that does not
// settle prompts on the terminal and reads a number from unit 5: 0 stops the
// run with 1066, anything else keeps the partial sum; end of input or no
// number stops it with a message naming the routine.

// exp(K(om)) (K(om) w = om x w), times s on the right when given.
c_spinmatrix c_exp_spinmatrix(const c_spinor& om, const c_spinmatrix* s = nullptr);
// exp(h), times p on the right when given.
c_quaternion c_exp_quaternion(const c_quaternion& h, const c_quaternion* p = nullptr);
// L(f) q = f[q] + q f.q, and exp(L(f)) q.
c_quaternion c_vector_field_quaternion(const c_vector_field& f, const c_quaternion& q);
c_quaternion c_exp_vectorfield_on_quaternion(const c_vector_field& f, const c_quaternion& q);
// om with exp(K(om)) = s: the logarithm series near the identity (or with k
// terms when k is given), else the invariant axis times the angle about it
// (always so when axis is true and k absent).
c_spinor c_log_spinmatrix(const c_spinmatrix& s, std::optional<bool> axis = std::nullopt,
                          std::optional<int> k = std::nullopt);

}  // namespace vok::c_tpsa
