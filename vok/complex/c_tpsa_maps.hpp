#pragma once
// Complex maps of the c_tpsa layer: assignment and identity, composition,
// inverse and integer powers, substitution of a map into a series,
// evaluation at a c_ray, and the phasor basis.
//
// Operators (c_concat, powmap, c_trxtaylor, ...) return a temporary of the
// scratch pool one level above the caller's; the caller's assignment
// (c_equalmap, c_tpsa::equal, ...) copies it out and frees it. Assignments
// take the target first. While the complex engine's `c_stable_da` is clear,
// operators return records whose handles are all 0 and assignments change
// nothing.
//
// Lists of handles passed to c_etcct run from element 0 (element 0 is
// component 1), as the engine's lists do.

#include <array>
#include <span>

#include "numerical/nr_view.hpp"
#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// The DA-form product puts the first map's constant part back.
inline bool add_constant_part_concat = true;
// Set only while a similarity transform runs: products then leave the
// stochastic matrix zero.
inline bool c_similarity = false;

// --- assignment and identity ------------------------------------------------

// Components 1..min(both n), the live spin part (q when use_quaternion,
// else s), stoch_mat, ref_point and tpsa; target's n unchanged.
void c_equalmap(c_damap& target, const c_damap& source);
// i = 1: identity components and unit spin matrix; i = 0: zero map. The
// quaternion becomes i times the unit quaternion for every i; stoch_mat 0.
void c_identityequalmap(c_damap& target, int i);
// Factor count i (no for i = 0); every allocated factor zero.
void c_identityequalfactored(c_factored_lie& target, int i);
// Zero point, unit spin directions, quaternion basis element i (0..3).
void c_equalcray(c_ray& target, int i);

// --- composition --------------------------------------------------------------

// s1 o s2 (s2 acts first), DA form: constant parts set aside, s1's put back
// under add_constant_part_concat. n of s1, ref_point of s2, tpsa = use_tpsa.
c_damap c_concat(const c_damap& s1, const c_damap& s2);
// s1 o s2, TPSA form: both maps whole, constant parts included (also in the
// spin parts). n of s1, ref_point of s2, tpsa = use_tpsa.
c_damap c_concat_tpsa(const c_damap& s1, const c_damap& s2);
// s with x_i replaced by x_i - x0(i) (maketpsa, flag true) or x_i + x0(i)
// (makeda, flag false), i = 1..n; stoch_mat and x0 kept.
c_damap maketpsa(const c_damap& s);
c_damap makeda(const c_damap& s);
// mc[0..na) := ma o mb: variable j replaced by mb[j-1] for j <= nb, kept for
// nb < j <= nv. mc's series must exist; mc may share series with ma or mb.
void c_etcct(std::span<const c_taylor> ma, int na, std::span<const c_taylor> mb, int nb, std::span<c_taylor> mc);

// --- inverse and powers -------------------------------------------------------

// s2 := s1^-1, orbit and live spin part; s2 may be s1. Only components
// 1..s1.n of s2 are written.
void c_etinv(const c_damap& s1, c_damap& s2);
// s^k of a spin matrix (through maps with identity orbit).
c_spinmatrix powmaps(const c_spinmatrix& s, int k);
// s1^k by |k| products, inverted for k < 0; identity for k = 0.
c_damap powmap(const c_damap& s1, int k);

// --- substitution and evaluation ---------------------------------------------

// t with m's components, less their constant parts, substituted; variables
// beyond m.n unchanged.
c_taylor c_trxtaylor(const c_taylor& t, const c_damap& m);
// The same with the whole components, constant parts included.
c_taylor c_trxtaylor_da(const c_taylor& t, const c_damap& m);
// Value of t at r (all nv coordinates displaced by x0).
cplx c_concat_c_ray(const c_taylor& t, const c_ray& r);
// Values of f's components at r: [1..f.n], the rest 0 (slot 0 unused).
std::array<cplx, 101> c_concat_vector_field_ray(const c_vector_field& f, const c_ray& r);
// Image of r under m, spin included; the result's x0 is zero.
c_ray c_concat_map_ray(const c_damap& m, const c_ray& r);

// --- phasor basis ---------------------------------------------------------------

// P^k, P the change from phasor to ordinary coordinates (nd2 components).
c_damap from_phasor(int k = 1);
// from_phasor(-k).
c_damap to_phasor(int k = 1);

// --- arithmetic of maps and vector fields ----------------------------------------
// Components 1..n of the first operand; a second operand with fewer
// components counts as zero beyond them. Map sums combine the spin matrices
// and stoch_mat, the quaternion stays zero; field sums add the quaternions,
// take the larger nrmax and the smaller eps.

c_damap c_add_map(const c_damap& a, const c_damap& b);
c_damap c_sub_map(const c_damap& a, const c_damap& b);
// m + k x_i in every component; k added to the spin diagonal unless m's spin
// matrix is zero.
c_damap c_1_map(const c_damap& m, int k = -1);
// r m: components and spin matrix; quaternion and stoch_mat zero.
c_damap real_mul_map(double r, const c_damap& m);
c_vector_field c_add_vf(const c_vector_field& a, const c_vector_field& b);
c_vector_field c_sub_vf(const c_vector_field& a, const c_vector_field& b);
// m - k x_i in every component, with the vector part of m's quaternion.
c_vector_field c_1_vf_q(const c_damap& m, int k = 1);
c_vector_field real_mul_vec(double r, const c_vector_field& f);
// Quaternion negated under use_quaternion, else zero.
c_vector_field unarysub_vec(const c_vector_field& f);

inline c_damap operator+(const c_damap& a, const c_damap& b) { return c_add_map(a, b); }
inline c_damap operator-(const c_damap& a, const c_damap& b) { return c_sub_map(a, b); }
inline c_damap operator*(double r, const c_damap& m) { return real_mul_map(r, m); }
inline c_vector_field operator+(const c_vector_field& a, const c_vector_field& b) { return c_add_vf(a, b); }
inline c_vector_field operator-(const c_vector_field& a, const c_vector_field& b) { return c_sub_vf(a, b); }
inline c_vector_field operator*(double r, const c_vector_field& f) { return real_mul_vec(r, f); }
inline c_vector_field operator-(const c_vector_field& f) { return unarysub_vec(f); }

// --- conversions between maps, arrays and matrices ------------------------------
// Arrays carry the constant parts of components 1..min(size, n). Matrices:
// entry (i, j) is the coefficient of x_j in component i, for i and j up to n
// and within the matrix's extents.

void equal_map_real8(c_damap& m, std::span<const double> r);
void equal_map_complex8(c_damap& m, std::span<const cplx> c);
void equal_real8_map(std::span<double> r, const c_damap& m);
void equal_complex8_map(std::span<cplx> c, const c_damap& m);
void matrixmapr(numerical::mat_view<cplx> a, const c_damap& m);
void r_matrixmapr(numerical::mat_view<double> a, const c_damap& m);
// Components 1..n become the linear map of a (constants and higher orders
// gone).
void mapmatrixr(c_damap& m, numerical::mat_view<const cplx> a);
void r_mapmatrixr(c_damap& m, numerical::mat_view<const double> a);
// Principal logarithm.
cplx c_logc(cplx z);

// --- orders -------------------------------------------------------------------

// Order-|k| part of every component; live spin part of order |k| (|k| - 1 for
// k < 0), the other spin part zero.
c_damap getordermap(const c_damap& m, int k);
// m truncated at order |k| (live spin part at |k| - 1 for k < 0).
c_damap cutordermap(const c_damap& m, int k);
// f truncated at k (no absolute value): components and quaternion, whatever
// use_quaternion says.
c_vector_field cutordervec(const c_vector_field& f, int k);

// --- powers and roots ---

// s1^k under TPSA composition (constant parts included; k < 0 the exact
// inverse of s1^|k|).
c_damap pow_tpsamap(const c_damap& s1, int k);
// r := a map whose n-th power is m (orbit and spin, through c_logf_spin, so
// under use_quaternion), its stochastic matrix S with sum_{q<n} R^q S R^qT =
// m's, R the root's linear matrix; r may be m. n < 1: a message, r unchanged.
void nth_root(const c_damap& m, c_damap& r, int n);

// --- similarity transforms ---
// i = 1: a o s2 o a^-1, else a^-1 o s2 o a, with a = s1 (n of s1) or exp(h)
// (n of h); the stochastic matrix of s2 carried as M E M^T (plain transpose),
// M the linear matrix of the map acting last, at nd2 6 only (else zero).
// c_similarity is set while they compose and has its value back afterwards.
// s1_inverse, when given, is taken for s1^-1 instead of inverting s1.
c_damap c_adjoint(const c_damap& s1, const c_damap& s2, int i, const c_damap* s1_inverse = nullptr);
c_damap c_adjoint_vec(const c_vector_field& h, const c_damap& s2, int i);

}  // namespace vok::c_tpsa
