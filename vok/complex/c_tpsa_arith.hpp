#pragma once
// Arithmetic of the complex series `c_taylor`: the operators with series and
// scalar operands, assignments between series and scalars, norms, coefficient
// access and monomial builders, and the algebra of quaternions of series.
//
// Every operator follows the frame of the real `taylor` layer: nothing but a
// null result while c_stable_da is down; else the result is a temporary of
// the pool one level above the caller's (c_asstaylor / c_ass_quaternion) and
// c_master is put back before returning. The assignment that ends a statement
// (`equal`, `equalq`) copies the last temporary and recycles the level.
//
// Scalars reach the engine as complex numbers: real, integer and float with
// imaginary part +0. Float operands stop the run while c_real_warning is on.

#include <complex>
#include <span>
#include <string_view>

#include "vok/complex/c_tpsa.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok::c_tpsa {

// --- series with series ------------------------------------------------------

c_taylor add(c_taylor s1, c_taylor s2);
c_taylor subs(c_taylor s1, c_taylor s2);
c_taylor mul(c_taylor s1, c_taylor s2);
c_taylor div(c_taylor s1, c_taylor s2);
c_taylor unarysub(c_taylor s1);
c_taylor unaryadd(c_taylor s1);
// s2 = s1: coefficients copied, s2's handle kept; recycles the level above.
void equal(c_taylor& s2, const c_taylor& s1);

// Frame of every series-valued operator: false while the engine is down (r
// then 0, nothing entered); else r is the next temporary of the level above
// the caller's, set to 0, and l0 the caller's level, which close_scratch puts
// back.
bool open_scratch(c_taylor& r, int& l0);
void close_scratch(int l0);

inline c_taylor operator+(c_taylor a, c_taylor b) { return add(a, b); }
inline c_taylor operator-(c_taylor a, c_taylor b) { return subs(a, b); }
inline c_taylor operator*(c_taylor a, c_taylor b) { return mul(a, b); }
inline c_taylor operator/(c_taylor a, c_taylor b) { return div(a, b); }
inline c_taylor operator-(c_taylor a) { return unarysub(a); }
inline c_taylor operator+(c_taylor a) { return unaryadd(a); }

// --- scalar operands ---------------------------------------------------------
// The series-first routines are s op x, the scalar-first ones x op s.

c_taylor cdmulsc(c_taylor s, cplx x);
c_taylor dmulsc(c_taylor s, double x);
c_taylor mulsc(c_taylor s, float x);
c_taylor imulsc(c_taylor s, int x);
c_taylor cdscmul(cplx x, c_taylor s);
c_taylor dscmul(double x, c_taylor s);
c_taylor scmul(float x, c_taylor s);
c_taylor iscmul(int x, c_taylor s);
c_taylor cdscdiv(cplx x, c_taylor s);
c_taylor dscdiv(double x, c_taylor s);
c_taylor scdiv(float x, c_taylor s);
c_taylor iscdiv(int x, c_taylor s);
c_taylor cddivsc(c_taylor s, cplx x);
c_taylor ddivsc(c_taylor s, double x);
c_taylor divsc(c_taylor s, float x);
c_taylor idivsc(c_taylor s, int x);
c_taylor cdaddsc(c_taylor s, cplx x);
c_taylor daddsca(c_taylor s, double x);
c_taylor addsc(c_taylor s, float x);
c_taylor iaddsc(c_taylor s, int x);
c_taylor cdscadd(cplx x, c_taylor s);
c_taylor dscadd(double x, c_taylor s);
c_taylor scadd(float x, c_taylor s);
c_taylor iscadd(int x, c_taylor s);
c_taylor cdsubsc(c_taylor s, cplx x);
c_taylor dsubsc(c_taylor s, double x);
c_taylor subsc(c_taylor s, float x);
c_taylor isubsc(c_taylor s, int x);
c_taylor cdscsub(cplx x, c_taylor s);
c_taylor dscsub(double x, c_taylor s);
c_taylor scsub(float x, c_taylor s);
c_taylor iscsub(int x, c_taylor s);

inline c_taylor operator*(c_taylor s, cplx x) { return cdmulsc(s, x); }
inline c_taylor operator*(c_taylor s, double x) { return dmulsc(s, x); }
inline c_taylor operator*(c_taylor s, float x) { return mulsc(s, x); }
inline c_taylor operator*(c_taylor s, int x) { return imulsc(s, x); }
inline c_taylor operator*(cplx x, c_taylor s) { return cdscmul(x, s); }
inline c_taylor operator*(double x, c_taylor s) { return dscmul(x, s); }
inline c_taylor operator*(float x, c_taylor s) { return scmul(x, s); }
inline c_taylor operator*(int x, c_taylor s) { return iscmul(x, s); }
inline c_taylor operator/(cplx x, c_taylor s) { return cdscdiv(x, s); }
inline c_taylor operator/(double x, c_taylor s) { return dscdiv(x, s); }
inline c_taylor operator/(float x, c_taylor s) { return scdiv(x, s); }
inline c_taylor operator/(int x, c_taylor s) { return iscdiv(x, s); }
inline c_taylor operator/(c_taylor s, cplx x) { return cddivsc(s, x); }
inline c_taylor operator/(c_taylor s, double x) { return ddivsc(s, x); }
inline c_taylor operator/(c_taylor s, float x) { return divsc(s, x); }
inline c_taylor operator/(c_taylor s, int x) { return idivsc(s, x); }
inline c_taylor operator+(c_taylor s, cplx x) { return cdaddsc(s, x); }
inline c_taylor operator+(c_taylor s, double x) { return daddsca(s, x); }
inline c_taylor operator+(c_taylor s, float x) { return addsc(s, x); }
inline c_taylor operator+(c_taylor s, int x) { return iaddsc(s, x); }
inline c_taylor operator+(cplx x, c_taylor s) { return cdscadd(x, s); }
inline c_taylor operator+(double x, c_taylor s) { return dscadd(x, s); }
inline c_taylor operator+(float x, c_taylor s) { return scadd(x, s); }
inline c_taylor operator+(int x, c_taylor s) { return iscadd(x, s); }
inline c_taylor operator-(c_taylor s, cplx x) { return cdsubsc(s, x); }
inline c_taylor operator-(c_taylor s, double x) { return dsubsc(s, x); }
inline c_taylor operator-(c_taylor s, float x) { return subsc(s, x); }
inline c_taylor operator-(c_taylor s, int x) { return isubsc(s, x); }
inline c_taylor operator-(cplx x, c_taylor s) { return cdscsub(x, s); }
inline c_taylor operator-(double x, c_taylor s) { return dscsub(x, s); }
inline c_taylor operator-(float x, c_taylor s) { return scsub(x, s); }
inline c_taylor operator-(int x, c_taylor s) { return iscsub(x, s); }

// --- assignments, conversions and norms ----------------------------------------
// Reads give the constant term; they recycle the level above as `equal` does.

void equal_c_tayls(c_taylor& s2, const c_taylor& s1);  // as equal
void cdequal(cplx& r, const c_taylor& s);
void dequal(double& r, const c_taylor& s);  // real part
void requal(float& r, const c_taylor& s);
// Modulus of the constant term; 0 while the engine is down.
double daabsequal(const c_taylor& s);
// s = constant; s keeps its handle.
void cdequaldacon(c_taylor& s, cplx c);
void dequaldacon(c_taylor& s, double r);
void dequaldacons(std::span<c_taylor> s, double r);
void equaldacon(c_taylor& s, float r);
void iequaldacon(c_taylor& s, int n);
// Sum of the moduli of all stored coefficients; 0 while the engine is down.
double full_abst(const c_taylor& s);

// --- coefficients and monomials ------------------------------------------------
// Exponent arrays: entry k-1 is the exponent of variable k, at most 100.
// Exponent strings: one character per variable ("0"-"9", "a"-"i"/"A"-"I",
// "o"/"O"/blank for 0). A pattern that names no monomial of the truncated
// series reads (0, 0) and builds the zero series.

cplx getchar(const c_taylor& s, std::string_view e);
cplx getint(const c_taylor& s, std::span<const int> j);
// i = 0: constant term; i >= 1: coefficient of variable i.
cplx getintmat(const c_taylor& s, int i);
c_taylor dputint(cplx c, std::span<const int> j);
c_taylor dputintr(double r, std::span<const int> j);
c_taylor dputchar(cplx c, std::string_view e);
c_taylor dputcharr(double r, std::string_view e);
// c * variable i; the constant c for i = 0; zero above nv.
c_taylor c_dputint0(cplx c, int i);
c_taylor c_dputint0r(double r, int i);

// --- quaternions of series ---------------------------------------------------------

// While on, the inverse is the conjugate (unit quaternions assumed).
inline bool assume_c_quaternion_normalised = true;

c_quaternion unarysub_q(const c_quaternion& q);
// Hamilton product a*b (i j = k), no conjugation of coefficients.
c_quaternion mulq(const c_quaternion& a, const c_quaternion& b);
c_quaternion c_invq(const c_quaternion& q);
// q^n by |n| products, inverted once for n < 0; q^0 = 1.
c_quaternion powq(const c_quaternion& q, int n);
// a*b - b*a.
c_quaternion liebraquaternion(const c_quaternion& a, const c_quaternion& b);
// Unit quaternion (i = 0) or the unit vectors i, j, k (1..3).
void equalq_i(c_quaternion& q, int i);
void equalq_c_r(c_quaternion& q, const tpsa::quaternion& r);
void equalq_r_c(tpsa::quaternion& r, const c_quaternion& q);  // real constant parts
void equal_c_quaternion_complex_quaternion(c_quaternion& q, const tpsa::complex_quaternion& r);
void equal_complex_quaternion_c_quaternion(tpsa::complex_quaternion& r, const c_quaternion& q);

// Sum, difference, complex multiple and the copies are defined with the spin
// arithmetic (c_tpsa_spin); declared here so the operators sit together.
c_quaternion addq(const c_quaternion& a, const c_quaternion& b);
c_quaternion subq(const c_quaternion& a, const c_quaternion& b);
c_quaternion mulcq(cplx c, const c_quaternion& a);
void equalq(c_quaternion& q, const c_quaternion& a);
void equalq_r(c_quaternion& q, double r);

inline c_quaternion operator-(const c_quaternion& q) { return unarysub_q(q); }
inline c_quaternion operator*(const c_quaternion& a, const c_quaternion& b) { return mulq(a, b); }
inline c_quaternion operator+(const c_quaternion& a, const c_quaternion& b) { return addq(a, b); }
inline c_quaternion operator-(const c_quaternion& a, const c_quaternion& b) { return subq(a, b); }
inline c_quaternion operator*(cplx c, const c_quaternion& a) { return mulcq(c, a); }

// --- elementary functions and integer powers ---------------------------------
// The engine expands about the constant term; a refused argument (exp of a
// constant above hyperbolic_aperture, log of 0, ...) brings the engine down
// and leaves the zero series.

c_taylor dexpt(c_taylor s);
c_taylor c_logt(c_taylor s);
c_taylor dsint(c_taylor s);
c_taylor dcost(c_taylor s);
c_taylor sqrtt(c_taylor s);
// sin(s) / cos(s) by the engine's quotient.
c_taylor dtant(c_taylor s);
// s^n by |n| truncated products, inverted once for n < 0. A negative power of
// a series without constant term is the zero series (the engine also goes
// down while check_da is on).
c_taylor pow(c_taylor s, int n);

inline c_taylor exp(c_taylor s) { return dexpt(s); }
inline c_taylor log(c_taylor s) { return c_logt(s); }
inline c_taylor sin(c_taylor s) { return dsint(s); }
inline c_taylor cos(c_taylor s) { return dcost(s); }
inline c_taylor tan(c_taylor s) { return dtant(s); }
inline c_taylor sqrt(c_taylor s) { return sqrtt(s); }

}  // namespace vok::c_tpsa
