#pragma once

// Vector fields that depend on a modulation angle theta, as truncated Fourier
// series: F = sum over k = -n..n of f(k) e^{i k theta}.

#include <complex>
#include <vector>

#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// Harmonics on each side of a series allocated now.
inline int n_fourier = 12;

struct c_vector_field_fourier {
  int n = 0;                       // harmonics on each side; 0: not allocated
  std::vector<c_vector_field> f;   // harmonic k at f[k + n]
  c_vector_field& at(int k) { return f[static_cast<std::size_t>(k + n)]; }
  const c_vector_field& at(int k) const { return f[static_cast<std::size_t>(k + n)]; }
};

// m components a harmonic (nd2 when absent or 0). Series s already holds are
// released first.
void alloc_c_vector_field_fourier(c_vector_field_fourier& s, int m = 0);
void kill_c_vector_field_fourier(c_vector_field_fourier& s);
// s = 0 (any other i stops).
void c_identityequalvecfourier(c_vector_field_fourier& s, int i);
void equal_c_vector_field_fourier(c_vector_field_fourier& s2, const c_vector_field_fourier& s1);
// s3 = s1 + c s2 (s1 + s2 without c); outputs may be inputs.
void add_vector_field_fourier(const c_vector_field_fourier& s1, const c_vector_field_fourier& s2,
                              c_vector_field_fourier& s3, const cplx* c = nullptr);
void mulc_vector_field_fourier(const c_vector_field_fourier& s1, cplx c, c_vector_field_fourier& s2);
// The Lie bracket, harmonics beyond the range dropped.
void bra_vector_field_fourier(const c_vector_field_fourier& s1, const c_vector_field_fourier& s2,
                              c_vector_field_fourier& s3);
// d/dtheta.
void ddt_vector_field_fourier(const c_vector_field_fourier& s1, c_vector_field_fourier& s2);
void c_evaluate_vector_field_fourier(const c_vector_field_fourier& s, double theta, c_vector_field& f);
void transform_vector_field_fourier_by_map(const c_vector_field_fourier& s1, c_vector_field_fourier& s2,
                                           const c_damap& m);
void c_clean_vector_field_fourier(const c_vector_field_fourier& s1, c_vector_field_fourier& s2, double prec);
void print_vector_field_fourier(const c_vector_field_fourier& s, int mf);
void print_poisson_bracket_fourier(const c_vector_field_fourier& s, int mf);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// Extra terms of series iterations.
inline int n_extra = 0;

// r = sum ad_s^u(h)/u! - sum ad_s^u(ds/dtheta)/(u+1)!, u = 0..no + n; r may
// be h. With n the norms of the last extra terms are written.
void exp_vector_field_fourier(const c_vector_field_fourier& s, const c_vector_field_fourier& h,
                              c_vector_field_fourier& r, int n = 0);
void c_full_norm_fourier(const c_vector_field_fourier& s, double& norm);
// G: the generator of orders 2..no (G1, when given, of order 1 and the field
// transformed by it first), H: the normal form of F. A term of zero
// denominator stays in the field and is reported once.
void normalise_vector_field_fourier(const c_vector_field_fourier& f, c_vector_field_fourier& g,
                                    c_vector_field_fourier& h, c_vector_field_fourier* g1 = nullptr);
// F <- its normal form, order by order.
void normalise_vector_field_fourier_factored(c_vector_field_fourier& f);

}  // namespace vok::c_tpsa
