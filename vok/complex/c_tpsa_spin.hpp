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

// --- spin objects composed with maps, evaluated at rays ----------------------

// Every entry with m's components substituted, their constant parts set aside
// (variables beyond m.n stay themselves).
c_spinmatrix c_trxspinmatrix(const c_spinmatrix& s, const c_damap& m);
c_quaternion c_trxquaternion(const c_quaternion& q, const c_damap& m);
// Constant series: the values of the entries at r (at r.x - r.x0).
c_spinmatrix c_concat_spinmatrix_ray(const c_spinmatrix& s, const c_ray& r);
c_quaternion c_concat_quaternion_ray(const c_quaternion& q, const c_ray& r);
// r with its three spin directions multiplied by the value of s at r.
c_ray c_spinmatrix_mul_cray(const c_spinmatrix& s, const c_ray& r);
// r with q replaced by the value C of q at r, directions turned to C S C^-1.
c_ray c_quaternion_mul_cray(const c_quaternion& q, const c_ray& r);

// --- not built yet ---

// Every entry truncated at order k (orders 0..k-1 remain).
c_spinmatrix cutorderspin(const c_spinmatrix& s, int k);
// Every series truncated at order k (orders 0..k-1 remain).
c_quaternion cutorderquaternion(const c_quaternion& q, int k);

}  // namespace vok::c_tpsa
