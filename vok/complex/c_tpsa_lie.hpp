#pragma once
// Vector fields acting on series and maps: the Lie derivative of a map, Lie
// exponentials of series, maps and factored maps, the exponential of the
// adjoint action, the sum of the factors of a factored map, and the logarithm
// of a map with spin.
//
// Results are temporaries of the pool one level above the caller's; the
// caller's assignment copies them out. While c_stable_da is clear nothing is
// computed (results with all handles 0). None of these is reentrant.

#include <optional>
#include <span>

#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// Default threshold of c_logf_spin: the map's norm over this factor.
inline double epso_factor = 1000.0;
// Six more Campbell-Baker-Hausdorff terms in the map logarithm.
inline bool extra_terms_log = false;

// h acting once on every component of m (and on its quaternion under
// use_quaternion; else both spin parts zero). n of m.
c_damap c_bra_v_dm(const c_vector_field& h, const c_damap& m);
// exp(L_h) x: terms summed until their norm has fallen to h.eps and then
// stops falling (at most h.nrmax terms). A term that is not a number stops
// the sum, reports " NORM ... NEVER REACHED IN EXPFLO " and brings the
// engine down.
c_taylor c_expflo(const c_vector_field& h, const c_taylor& x);
// m with exp(L_h) applied to every component and the quaternion moved by h
// (whatever use_quaternion says); the live spin matrix and x0 are m's.
c_damap c_expflo_map(const c_vector_field& h, const c_damap& m);
// The same on the identity map of nd2 components.
c_damap c_expflo_map(const c_vector_field& h);
// The product of the exponentials of l's factors applied to m (the identity
// of nd2 components when m is absent): last factor first when dir is 1.
c_damap c_expflo_fac(const c_factored_lie& l, const c_damap* m = nullptr);
// Its inverse: the negated factors in the opposite order.
c_damap c_expflo_fac_inv(const c_factored_lie& l, const c_damap* m = nullptr);
// exp(ad_h) g = sum (ad_h)^k g / k!, at least 21 terms (within g.nrmax), then
// until a term's norm stops falling. n of g.
c_vector_field exp_ad(const c_vector_field& h, const c_vector_field& g);
// w = the sum of l's factors (quaternions only under use_quaternion). With no
// factor w is the zero field of nd2 components, nrmax 400, eps 1e-9.
void flatten_c_factored_lie_r(c_vector_field& w, const c_factored_lie& l);
// The field h whose exponential applied to the identity is s (quaternion
// spin part only: with use_quaternion off the run stops with 1959). h0:
// start value; epso: small-correction threshold (norm of s / epso_factor);
// nmax: exact number of iterations, silent (default up to 1000, with
// " no convergence in c_logf_spin " when it does not settle); tpsa: s taken
// with its constant parts (default s.tpsa).
c_vector_field c_logf_spin(const c_damap& s, const c_vector_field* h0 = nullptr,
                           std::optional<double> epso = std::nullopt, std::optional<int> nmax = std::nullopt,
                           std::optional<bool> tpsa = std::nullopt);

// --- fields: assignment, scaling, norm, sum of factors, brackets ---
// While c_stable_da is clear assignments change nothing and operators return
// records with all handles 0.

// w = u: components 1..u.n, quaternion (whatever use_quaternion says), then
// n, nrmax and eps; components of w above u.n keep their contents.
void c_equalvec(c_vector_field& w, const c_vector_field& u);
// w = 0 (components 1..w.n and quaternion); any k but 0 stops the run.
void c_identityequalvec(c_vector_field& w, int k);
// c s: components and quaternion; nrmax and eps of s.
c_vector_field complex_mul_vec(cplx c, const c_vector_field& s);
// Sum of |s.v(i)|, plus the quaternion's norm under use_quaternion.
void c_full_norm_vector_field(const c_vector_field& s, double& norm);
// v = the sum of f's factors (the same sum as flatten_c_factored_lie_r).
void flatten_c_factored_lie(const c_factored_lie& f, c_vector_field& v);
// sum_k f.v(k) dt/dx_k.
c_taylor c_bra_v_ct(const c_vector_field& f, const c_taylor& t);
// c_bra_v_ct on each of q's four series (f's quaternion plays no part).
c_quaternion c_bra_v_q(const c_vector_field& f, const c_quaternion& q);
// [a, b] = a[b] - b[a], n of a; components of b beyond b.n count as zero.
// Spin part under use_quaternion: b.q a.q - a.q b.q + a[b.q] - b[a.q].
c_vector_field liebra(const c_vector_field& a, const c_vector_field& b);

// --- Hamiltonians and their fields ---
// Inputs: a field s, else the series t (t[0] is component 1). dir < 0 (the
// default with a field) reads the input as the field of h (component 2k-1 =
// -dh/dx_2k, 2k = dh/dx_2k-1); dir >= 0 (the default with series only) as its
// gradient. Neither input: " error in getpb " and the run stops.

// h over variables 1..nd2 - 2 rf (the modulation planes left out).
c_taylor getpb(const c_vector_field* s, std::span<const c_taylor> t = {}, std::optional<int> dir = std::nullopt);
// getpb / n_cai.
c_taylor cgetpb(const c_vector_field* s, std::span<const c_taylor> t = {}, std::optional<int> dir = std::nullopt);
// h over the transverse variables 1..4 only; ss (allocated by the caller)
// becomes the field of h over every plane, untruncated.
c_taylor getpb_from_transverse(const c_vector_field* s, c_vector_field& ss, std::span<const c_taylor> t = {},
                               std::optional<int> dir = std::nullopt);
// The field of h ([h, x_j]) or, for k given and not -1, its gradient;
// components beyond nd2 - 2 rf and the quaternion zero.
c_vector_field getvectorfield(const c_taylor& h, std::optional<int> k = std::nullopt);
// n_cai times the field of h.
c_vector_field cgetvectorfield(const c_taylor& h);

// --- fields through maps ---
// G = DN(M) F(M), N = M^-1: f given in the coordinates y = M(x) expressed in
// x; n of f, components of f beyond f.n counting as zero.
// Quaternion part zero; truncated under the extra order.
c_vector_field transform_vector_field_by_map(const c_vector_field& f, const c_damap& m);
// The same, f's quaternion (and nrmax, eps) carried over; never truncated.
c_vector_field map_mul_vec(const c_damap& m, const c_vector_field& f);
// The same with the spin part a^-1 (f.q o M) + G[a^-1], times a on the right
// (a = m.q).
c_vector_field map_mul_vec_q(const c_damap& m, const c_vector_field& f);

// --- map logarithm ---
// h (in: the start, out: the logarithm, components only) with exp(h) id =
// xy, walking in k steps (default 1) from xy's linear part to xy. epsone > 0
// (default: norm of the target / epso_factor): additive corrections until
// their relative norm is below it, then Campbell-Baker-Hausdorff ones until
// they stop falling (at most 1000 iterations, said in one line); epsone <= 0:
// round(|epsone|) - 1 additive iterations.
void c_flofacg(const c_damap& xy, c_vector_field& h, std::optional<double> epsone = std::nullopt,
               std::optional<int> k = std::nullopt);
// The same from h0 (default zero) on xy without its constant parts (kept
// when keep is true).
c_vector_field c_logf(const c_damap& xy, const c_vector_field* h0 = nullptr,
                      std::optional<double> epsone = std::nullopt, std::optional<int> k = std::nullopt,
                      std::optional<bool> keep = std::nullopt);

// --- symplectification ---
// k = the Hamiltonian field nearest to h (the field of h's orbital part
// projected monomial by monomial; no spin part). k allocated by the caller.
void hamiltonian_projection(const c_vector_field& h, c_vector_field& k);
// ms = a symplectic map near m, worked out in the frame (b^-1 m a; a, b
// default to the identity, b to a): the linear matrix by a Newton-type
// iteration, the rest as the exponential of the Hamiltonian projection of
// its logarithm (the logarithm with spin without parameters, so under
// use_quaternion). err: the mean modulus of the change (m less its constant
// part, which it then holds). No convergence of the matrix stops the run.
void symplectify_for_vorlik(c_damap& m, c_damap& ms, const c_damap* a = nullptr, const c_damap* b = nullptr,
                            double* err = nullptr);

}  // namespace vok::c_tpsa
