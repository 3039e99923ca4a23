#pragma once
// Parts and calculus of c_taylor: derivatives, integrals and orders,
// extraction by exponents, Poisson brackets, variables, guarded engine calls,
// random series and term walks, real and imaginary parts.
//
// Series-valued routines follow the operator frame of c_tpsa_arith.hpp: a
// null handle while the engine is down, else a temporary of the level above
// the caller's. Exponent arrays: entry k-1 is the exponent of variable k.

#include <array>
#include <complex>
#include <optional>
#include <span>
#include <string_view>

#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// --- derivatives, integrals and orders --------------------------------------------
// A variable index outside 1..nv gives the zero series.

c_taylor getdiff(c_taylor s, int k);
// Terms holding x_k, with that exponent lowered by one, coefficient kept.
c_taylor getdatra(c_taylor s, int k);
// Antiderivative in x_k, cut at the engine's truncation order.
c_taylor getintegrate(c_taylor s, int k);
// Terms of order exactly n; zero for n outside 0..no.
c_taylor getorder(c_taylor s, int n);
// Terms of order below n.
c_taylor cutorder(c_taylor s, int n);
// The exponent step of a term-by-term derivative (j[k-1] is variable k):
// c = j_k and j_k lowered by one, or c = 0 and j_k = -1 when j_k is 0.
void derive(std::span<int> j, int k, double& c);

// --- extraction by exponents ---------------------------------------------------------

// Pattern state of `filter` and `c_filter_part`, written by the extractions.
inline std::array<int, 100> jfil{};
inline int nd2par = 0;
inline std::array<int, 100> jfilt{};
inline int nd2part = 0;
inline int nd2partt = 0;

// Exponents wanted in variables first..last (entry k-1: variable k).
struct exponent_window {
  std::array<int, 100> exponents{};
  int first = 0;
  int last = 0;
};

// (1, 0) when e matches jfil in its first nd2par entries.
cplx filter(std::span<const int> e);
// (1, 0) when e matches jfilt in entries nd2part..nd2partt (always when
// nd2partt < nd2part).
cplx c_filter_part(std::span<const int> e);

// The part of s with exponents p in variables 1..size(p), those variables
// removed; the `s` forms also move every variable down by the pattern length.
// Strings are right-justified within their length (trailing blanks lead). A
// pattern of more than 100 entries gives the zero series.
c_taylor getintnd2(c_taylor s, std::span<const int> p);
c_taylor getcharnd2(c_taylor s, std::string_view p);
c_taylor getintnd2s(c_taylor s, std::span<const int> p);
c_taylor getcharnd2s(c_taylor s, std::string_view p);
// s with every variable moved down by k.
c_taylor getintk(c_taylor s, int k);
// The terms of s whose exponents in the window equal w's; a window reaching
// outside 1..100 gives the zero series.
c_taylor getintnd2t(c_taylor s, const exponent_window& w);

// --- Poisson brackets -------------------------------------------------------------------
// Sums over the planes 1..nd - rf; variable 2i-1 the coordinate, 2i its
// momentum.

c_taylor pbbra(c_taylor f, c_taylor g);
// n_cai {f, g}.
c_taylor cpbbra(c_taylor f, c_taylor g);
// Components {f, x_i}, i = 1..nd2; zero record while the engine is down.
c_vector_field pbbrav(c_taylor f);
// Components n_cai {f, x_i}; w is work space, released on return.
c_vector_field cpbbrav(c_taylor f, c_damap& w);

// --- variables, guarded engine calls, random series and walks ---------------------------

using complex_coef_fun = cplx (*)(std::span<const int> e);

// r + x_i (r + 1 for i = 0, r for i above nv).
c_taylor varf(cplx r, int i);
// r[0] + r[1] x_i.
c_taylor varf001(std::span<const cplx, 2> r, int i);
// t = s with every variable index lowered by n.
void shift000(const c_taylor& s, const c_taylor& t, int n);
void c_pek000(const c_taylor& s, std::span<const int> j, cplx& c);
// Nothing written when j names a variable above nv.
void c_pok000(const c_taylor& s, std::span<const int> j, cplx c);
void c_cfu000(const c_taylor& s, complex_coef_fun f, const c_taylor& t);
// r >= 0 sets the engine's threshold; r < 0 receives it.
void c_taylor_eps(double& r);
// Random coefficients of density r1, generator state r2; with the mask the
// terms of a variable whose entry is false are removed (mask[k-1]: variable k).
void c_taylor_ran(const c_taylor& s, double r1, double& r2, std::optional<std::span<const bool>> mask = std::nullopt);
// With k, c and j: term k into c and j; else with size: the term count; with
// neither the run stops (888).
void c_taylor_cycle(const c_taylor& s, int* size = nullptr, const int* k = nullptr, cplx* c = nullptr,
                    std::span<int>* j = nullptr);
// One step of a walk: term k into c and j and k advanced; k = 0 past the last
// term or while the engine is down.
void c_cycle(const c_taylor& s, int& k, cplx* c = nullptr, std::span<int>* j = nullptr);
// no, nd, nd2, nv, ndpt, ndptb, np, 2 rf, ndc2t, nd2t, nd2harm into n[0..10];
// printed on unit mf unless mf is 0.
void c_get_indices(std::span<int> n, int mf);
// n: engine series; ns: held by the pool; ne = n - ns.
void c_count_taylor(int& n, int& ns, int& ne);

// --- real and imaginary parts, modulus series --------------------------------------------

c_taylor c_real(c_taylor s);
c_taylor c_aimag(c_taylor s);
// t = the moduli of s's coefficients strictly above h.
void c_norm(const c_taylor& s, c_taylor& t, double h);

// --- cleaning of small coefficients --------------------------------------------------------
// A real or imaginary coefficient part is kept only when its magnitude
// exceeds h; with a point x each term is judged by its value there. Source
// and target may be the same; the target keeps its fields that are not
// series. Map and vector-field cleaners take components 1..min(n, nd2).

void c_clean_taylor(const c_taylor& s, c_taylor& t, double h, const c_ray* x = nullptr);
// Elements of s, into the same positions of t.
void c_clean_taylors(std::span<const c_taylor> s, std::span<c_taylor> t, double h, const c_ray* x = nullptr);
// Components with the point; spin matrix and quaternion without it.
void c_clean_damap(const c_damap& s, c_damap& t, double h, const c_ray* x = nullptr);
void c_clean_vector_field(const c_vector_field& s, c_vector_field& t, double h);
void c_clean_spinmatrix(const c_spinmatrix& s, c_spinmatrix& t, double h, const c_ray* x = nullptr);
void c_clean_quaternion(const c_quaternion& s, c_quaternion& t, double h, const c_ray* x = nullptr);
void c_clean_spinor(const c_spinor& s, c_spinor& t, double h, const c_ray* x = nullptr);
// Rows 1.. of s and columns 0..s.n.
void c_clean_yu_w(const c_yu_w& s, c_yu_w& t, double h);
cplx c_clean(cplx c, double h);

}  // namespace vok::c_tpsa
