#pragma once
// The complex pair series `complextaylor`: a real and an imaginary `taylor`,
// computed entirely by the real Taylor layer. Storage, scratch results,
// assignments, coefficient access, builders and the complex_taylor step of
// the library start.
//
// A series-valued routine here returns its result in two temporaries of the
// real scratch levels, at the level above its caller's; the caller assigns
// it (or passes it on) and never kills it.

#include <array>
#include <complex>
#include <optional>
#include <span>
#include <string_view>

#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::complex_taylor {

using cplx = std::complex<double>;

struct complextaylor {
  tpsa::taylor r;  // real part
  tpsa::taylor i;  // imaginary part
};

// The sizes as this layer keeps them (read back from the Lie library).
inline int no = 0;
inline int nv = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline bool old = true;

// The complex_taylor step of the start chain: releases the knob pairs of a
// running package, runs the package start, reads the sizes back and makes the
// knob pairs again.
void init_map_c(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in);
void init_tpsa_c(int no_in, int nv_in, bool old_in);
void set_in_complex(bool old_in);

// --- storage ---------------------------------------------------------------

void alloccomplex(complextaylor& s);
void killcomplex(complextaylor& s);
// Elements 1..n (s[0] is element 1), or all without n; none for n < 1.
void alloccomplexn(std::span<complextaylor> s, std::optional<int> n = std::nullopt);
void killcomplexn(std::span<complextaylor> s, std::optional<int> n = std::nullopt);
void a_opt(complextaylor& s1, complextaylor& s2, complextaylor* s3 = nullptr, complextaylor* s4 = nullptr,
           complextaylor* s5 = nullptr, complextaylor* s6 = nullptr, complextaylor* s7 = nullptr,
           complextaylor* s8 = nullptr, complextaylor* s9 = nullptr, complextaylor* s10 = nullptr);
void k_opt(complextaylor& s1, complextaylor& s2, complextaylor* s3 = nullptr, complextaylor* s4 = nullptr,
           complextaylor* s5 = nullptr, complextaylor* s6 = nullptr, complextaylor* s7 = nullptr,
           complextaylor* s8 = nullptr, complextaylor* s9 = nullptr, complextaylor* s10 = nullptr);
// Scratch entry of a result: master raised (0..9), both parts taken at the
// new level; the caller restores master.
void assc(complextaylor& s);

// --- assignments (target first) -------------------------------------------

void equal(complextaylor& s2, const complextaylor& s1);
void ctequal(complextaylor& s2, const tpsa::taylor& s1);
void tcequal(tpsa::taylor& s2, const complextaylor& s1);
void cequal(cplx& r, const complextaylor& s);
void dequal(double& r, const complextaylor& s);
void requal(float& r, const complextaylor& s);
void cequaldacon(complextaylor& s, cplx c);
void dequaldacon(complextaylor& s, double d);
void equaldacon(complextaylor& s, float x);
void iequaldacon(complextaylor& s, int n);

// --- coefficients ----------------------------------------------------------

cplx getchar(const complextaylor& s, std::string_view e);
cplx getint(const complextaylor& s, std::span<const int> j);
void pekc(const complextaylor& s, std::span<const int> j, cplx& c);
void pokc(const complextaylor& s, std::span<const int> j, cplx c);

// Part by part: each part through the real layer's routine of the same name.
complextaylor getcharnd2(const complextaylor& s, std::string_view e);
complextaylor getintnd2(const complextaylor& s, std::span<const int> j);
complextaylor getcharnd2s(const complextaylor& s, std::string_view e);
complextaylor getintnd2s(const complextaylor& s, std::span<const int> j);
complextaylor getorder(const complextaylor& s, int n);
complextaylor cutorder(const complextaylor& s, int n);
complextaylor getdiff(const complextaylor& s, int k);
complextaylor getdatra(const complextaylor& s, int k);
complextaylor getintk(const complextaylor& s, int k);

// --- builders --------------------------------------------------------------

complextaylor dputchar(cplx c, std::string_view e);
complextaylor dputint(cplx c, std::span<const int> j);
// r = Re c + x(k[0]), i = Im c + x(k[1]).
complextaylor varco(cplx c, std::array<int, 2> k);
// v[0] + v[1] (x(k[0]) + i x(k[1])).
complextaylor varco1(std::array<cplx, 2> v, std::array<int, 2> k);
tpsa::taylor drealt(const complextaylor& s);
tpsa::taylor dimagt(const complextaylor& s);

// t = s with every coefficient times f of its exponents.
void cfuc(const complextaylor& s, tpsa::complex_coef_fun f, complextaylor& t);
// The same on the cosine (real) and sine (imaginary) Hamiltonians of s.
void cfures(const tpsalie::pbresonance& s, tpsa::complex_coef_fun f, tpsalie::pbresonance& t);

// --- arithmetic ------------------------------------------------------------
// Every series-valued operator forms the real part, then the imaginary part,
// with the real layer's operators, in a scratch result. t is a real taylor,
// c a complex scalar, d, x, n a double, float and int. The float forms report
// the mixing of precisions once (real_stop) first. Division by a series goes
// through inv; division by a scalar multiplies by its textbook reciprocal.

complextaylor add(const complextaylor& s1, const complextaylor& s2);
complextaylor tadd(const tpsa::taylor& t, const complextaylor& s);
complextaylor addt(const complextaylor& s, const tpsa::taylor& t);
complextaylor cscadd(cplx c, const complextaylor& s);
complextaylor caddsc(const complextaylor& s, cplx c);
complextaylor caddt(cplx c, const tpsa::taylor& t);
complextaylor ctadd(const tpsa::taylor& t, cplx c);
complextaylor dscadd(double d, const complextaylor& s);
complextaylor daddsc(const complextaylor& s, double d);
complextaylor scadd(float x, const complextaylor& s);
complextaylor addsc(const complextaylor& s, float x);
complextaylor iscadd(int n, const complextaylor& s);
complextaylor iaddsc(const complextaylor& s, int n);
complextaylor unaryadd(const complextaylor& s);

complextaylor subs(const complextaylor& s1, const complextaylor& s2);
complextaylor tsub(const tpsa::taylor& t, const complextaylor& s);
complextaylor subt(const complextaylor& s, const tpsa::taylor& t);
complextaylor cscsub(cplx c, const complextaylor& s);
complextaylor csubsc(const complextaylor& s, cplx c);
complextaylor csubt(cplx c, const tpsa::taylor& t);
complextaylor ctsub(const tpsa::taylor& t, cplx c);
complextaylor dscsub(double d, const complextaylor& s);
complextaylor dsubsc(const complextaylor& s, double d);
complextaylor scsub(float x, const complextaylor& s);
complextaylor subsc(const complextaylor& s, float x);
complextaylor iscsub(int n, const complextaylor& s);
complextaylor isubsc(const complextaylor& s, int n);
complextaylor unarysub(const complextaylor& s);

complextaylor mul(const complextaylor& s1, const complextaylor& s2);
complextaylor tmul(const tpsa::taylor& t, const complextaylor& s);
complextaylor mult(const complextaylor& s, const tpsa::taylor& t);
complextaylor cscmul(cplx c, const complextaylor& s);
complextaylor cmulsc(const complextaylor& s, cplx c);
complextaylor cmult(cplx c, const tpsa::taylor& t);
complextaylor ctmul(const tpsa::taylor& t, cplx c);
complextaylor dscmul(double d, const complextaylor& s);
complextaylor dmulsc(const complextaylor& s, double d);
complextaylor scmul(float x, const complextaylor& s);
complextaylor mulsc(const complextaylor& s, float x);
complextaylor iscmul(int n, const complextaylor& s);
complextaylor imulsc(const complextaylor& s, int n);

complextaylor div(const complextaylor& s1, const complextaylor& s2);
complextaylor tdiv(const tpsa::taylor& t, const complextaylor& s);
complextaylor divt(const complextaylor& s, const tpsa::taylor& t);
complextaylor cscdiv(cplx c, const complextaylor& s);
complextaylor cdivsc(const complextaylor& s, cplx c);
complextaylor cdivt(cplx c, const tpsa::taylor& t);
complextaylor ctdiv(const tpsa::taylor& t, cplx c);
complextaylor dscdiv(double d, const complextaylor& s);
complextaylor ddivsc(const complextaylor& s, double d);
complextaylor scdiv(float x, const complextaylor& s);
complextaylor divsc(const complextaylor& s, float x);
complextaylor iscdiv(int n, const complextaylor& s);
complextaylor idivsc(const complextaylor& s, int n);

// s2 = 1/s1 (s2 allocated by the caller): (1/z0)(1 + S + ... + S^no) with
// S = 1 - s1/z0. A zero (or non-finite) 1/z0 is a domain error: the text in
// messagelost, check_stable and stable_da cleared, s2 untouched.
void inv(const complextaylor& s1, complextaylor& s2);
complextaylor dcmplxt(const tpsa::taylor& t1, const tpsa::taylor& t2);
complextaylor conjgt(const complextaylor& s);
// |constant part|; the engine norms of the two parts summed.
double abstpsat(const complextaylor& s);
double full_abstpsat(const complextaylor& s);

inline complextaylor operator+(const complextaylor& a, const complextaylor& b) { return add(a, b); }
inline complextaylor operator-(const complextaylor& a, const complextaylor& b) { return subs(a, b); }
inline complextaylor operator*(const complextaylor& a, const complextaylor& b) { return mul(a, b); }
inline complextaylor operator/(const complextaylor& a, const complextaylor& b) { return div(a, b); }
inline complextaylor operator+(const complextaylor& s) { return unaryadd(s); }
inline complextaylor operator-(const complextaylor& s) { return unarysub(s); }

// --- powers, logarithm, exponential ------------------------------------------
// Through one kernel with inv: z0 + a nilpotent part summed to order no. The
// logarithm and real powers take the principal branch; log of a zero constant
// part is the same domain error as inv.

complextaylor pow(const complextaylor& s1, int n);
complextaylor powr(const complextaylor& s1, float r);
complextaylor powr8(const complextaylor& s1, double r);
void logtpsa(const complextaylor& s1, complextaylor& s2);
complextaylor logtpsat(const complextaylor& s1);
void exptpsa(const complextaylor& s1, complextaylor& s2);
complextaylor exptpsat(const complextaylor& s1);
complextaylor dsqrtt(const complextaylor& s1);

// --- trigonometric, hyperbolic and inverse functions ---------------------------
// By the exponential and logarithm identities, principal branches.

complextaylor dcost(const complextaylor& z);
complextaylor dsint(const complextaylor& z);
complextaylor tant(const complextaylor& z);
complextaylor dcosht(const complextaylor& z);
complextaylor dsinht(const complextaylor& z);
complextaylor dtanht(const complextaylor& z);
complextaylor datant(const complextaylor& z);
complextaylor dasint(const complextaylor& z);
complextaylor dacost(const complextaylor& z);
// Real series through the pair, real part kept. dasintt and dacostt refuse
// |constant part| > 1 as a domain error (handle 0 returned).
tpsa::taylor datantt(const tpsa::taylor& x);
tpsa::taylor dasintt(const tpsa::taylor& x);
tpsa::taylor dacostt(const tpsa::taylor& x);

// --- text form -------------------------------------------------------------

// The real part's block, then the imaginary part's.
void printcomplex(const complextaylor& s, std::optional<int> mf = std::nullopt,
                  std::optional<double> prec = std::nullopt);
void inputcomplex(complextaylor& s, int mf);

}  // namespace vok::complex_taylor

namespace vok::definition {
// Knob expansions of complex_8 operands; held from a start to the next start
// or kill_tpsa.
inline complex_taylor::complextaylor varc1{};
inline complex_taylor::complextaylor varc2{};
}  // namespace vok::definition
