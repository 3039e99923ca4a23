#pragma once
// The public start and stop of the library and the polymorphic complex
// number complex_8.
//
// A start runs down the layers (polymorphic real, complex pair series, maps,
// Lie library, engine), each reading the sizes back on the way up, and
// leaves the variables x_1..x_nv ready-made in dz_8 and dz_t. A new start is
// the way to change order or dimensions; it voids every series of the old one.

#include <complex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/complex_value.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::polymorphic_complextaylor {

// The sizes as this layer keeps them.
inline int no = 0;
inline int nv = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline bool old = true;

// Starts the library for maps of nd planes and np parameters.
void init_map_cp(int no, int nd, int np, int ndpt = 0, bool old = true);
// Starts the library for plain series in nv variables.
void init_tpsa_cp(int no, int nv, bool old = true);
// Stops the library; dz_8 and dz_t stay until the next start.
void kill_tpsa();
// Aims the library's members of c_ (sizes of this layer, engine counts and
// the switches); the other members are left alone.
void set_da_pointers();
// Sizes from the Lie library and the given old into this layer.
void set_in_poly(bool old_in);

}  // namespace vok::polymorphic_complextaylor

namespace vok::tpsa {
// Spin sizes that c_ points at.
inline int nspin = 0;
inline int spin_pos = 0;
}  // namespace vok::tpsa

namespace vok::definition {
// x_i as real_8 and as taylor, i = 1..nv ([0] unused; empty: not built).
inline std::vector<polymorphic_taylor::real_8> dz_8;
inline std::vector<tpsa::taylor> dz_t;
}  // namespace vok::definition

namespace vok::polymorphic_complextaylor {

using cplx = std::complex<double>;
using complex_taylor::complextaylor;
using polymorphic_taylor::real_8;

// The polymorphic complex: a plain complex value, a complex Taylor series or
// a knob, twin of real_8 with the same kind codes.
struct complex_8 {
  complextaylor t;      // the series while kind is 2; may stay held while kind is 1
  cplx r{0.0, 0.0};     // value of kinds 1 and 3
  bool alloc = false;   // t holds engine vectors
  int kind = 0;         // 0 unset, 1 value, 2 Taylor series, 3 knob
  int i = 0;            // knob or variable index of the real part (0: none)
  int j = 0;            // the same of the imaginary part
  cplx s{1.0, 0.0};     // knob or variable scale
};

// The message line of the pauses.
inline std::string line;

// --- set-up, reset, release -------------------------------------------------
// Set-up: value 0 without vectors (t untouched). Reset: vectors given back,
// kind 0, r 0 (i, j, s kept; the "0" forms reset them too). An absent count
// means the whole array; below 1, none.

void allocpoly(complex_8& s);
void allocpolyn(std::span<complex_8> s, std::optional<int> n = std::nullopt);
void a_opt(complex_8& s1, complex_8* s2 = nullptr, complex_8* s3 = nullptr, complex_8* s4 = nullptr,
           complex_8* s5 = nullptr, complex_8* s6 = nullptr, complex_8* s7 = nullptr, complex_8* s8 = nullptr,
           complex_8* s9 = nullptr, complex_8* s10 = nullptr);
void resetpoly(complex_8& s);
void resetpolyn(std::span<complex_8> s, std::optional<int> n = std::nullopt);
void resetpoly0(complex_8& s);
void resetpolyn0(std::span<complex_8> s, std::optional<int> n = std::nullopt);
void k_opt(complex_8& s1, complex_8* s2 = nullptr, complex_8* s3 = nullptr, complex_8* s4 = nullptr,
           complex_8* s5 = nullptr, complex_8* s6 = nullptr, complex_8* s7 = nullptr, complex_8* s8 = nullptr,
           complex_8* s9 = nullptr, complex_8* s10 = nullptr);
// Vectors given back, value 0; i, j, s back to 0, 0, 1 unless keep.
void resetpoly_r(complex_8& s, bool keep);
void resetpoly_rn(std::span<complex_8> s, bool keep, std::optional<int> n = std::nullopt);

// --- scratch results, knobs --------------------------------------------------

// s becomes a series result in two temporaries of the level above; the caller
// restores `master`.
void asscp(complex_8& s);
// The pair ct as a series scratch result.
complex_8 polymorpht(const complextaylor& ct);
// Knob with indices i, j (nothing when both are 0) and scale (1 when absent).
void make_it_knobc(complex_8& s, int i, int j, std::optional<cplx> scale = std::nullopt);
// Back to the value of the knob.
void kill_knobc(complex_8& s);
// r + s (x(npara_wuq + i) + i x(npara_wuq + j)) into varc1 / varc2; an index
// below 1 contributes no variable. Knobs switched off: stop 3330 / 3331.
void varck1(const complex_8& s);
void varck2(const complex_8& s);

// --- coefficients, norm, printing ------------------------------------------------

cplx getchar(const complex_8& s, std::string_view e);
cplx getint(const complex_8& s, std::span<const int> j);
complex_8 getcharnd2(const complex_8& s, std::string_view e);
complex_8 getintnd2(const complex_8& s, std::span<const int> j);
complex_8 getorder(const complex_8& s, int n);
// |constant part|; 0 with the failure lines when unset.
double abst(const complex_8& s);
void printpoly(const complex_8& s, int mf = 6);
void print6(std::span<const complex_8> s, int mf = 6);

// --- assignments and conversions (target first) -----------------------------------

namespace detail {
void equal_by_table(complex_8& target, const complex_8& source);
}
// A value into a value or series target only copies the value (inline, the
// hot path); every other case goes by the table.
inline void equal(complex_8& target, const complex_8& source) {
  if (source.kind == 1 && (target.kind == 1 || target.kind == 2)) {
    target.r = source.r;
    target.kind = 1;
    return;
  }
  detail::equal_by_table(target, source);
}
void equalrp(complex_8& target, const real_8& source);
void rpequal(real_8& target, const complex_8& source);
void equalcomplext(complex_8& target, const complextaylor& source);
void complextequal(complextaylor& target, const complex_8& source);
void complexequal(cplx& target, const complex_8& source);
void dequaldacon(complex_8& s, double x);
void equaldacon(complex_8& s, float x);
void iequaldacon(complex_8& s, int x);
void cequaldacon(complex_8& s, cplx x);
real_8 drealt(const complex_8& s);
real_8 dimagt(const complex_8& s);
complex_8 dcmplxt(const real_8& re, const real_8& im);
// s without its terms of order n and above.
complex_8 cutorder(const complex_8& s, int n);
// s2 = s1 with coefficients (or a value) of modulus below prec removed.
void clean_complex_8(const complex_8& s1, complex_8& s2, double prec);

// --- arithmetic -------------------------------------------------------------------
// Values (and knobs while knobs are off) give values by the textbook formulas,
// inline and without scratch; a series or an active knob gives a series
// scratch result; an unset operand prints two lines and gives an unset result.

enum class carith { add, sub, mul, div };

namespace detail {
inline bool as_value(const complex_8& x) noexcept { return x.kind == 1 || (x.kind == 3 && !definition::knob); }
inline complex_8 value_result(cplx v) noexcept {
  complex_8 r;
  r.r = v;
  r.kind = 1;
  return r;
}
template <carith op>
inline cplx apply(cplx a, cplx b) noexcept {
  if constexpr (op == carith::add) return {a.real() + b.real(), a.imag() + b.imag()};
  if constexpr (op == carith::sub) return {a.real() - b.real(), a.imag() - b.imag()};
  if constexpr (op == carith::mul) return complex_taylor::textbook_mul(a, b);
  if constexpr (op == carith::div) return complex_taylor::textbook_div(a, b);
}
// A real x is x + 0i: sums change the real part only; products and quotients
// scale both parts; x / a is (x + 0i) / a.
template <carith op>
inline cplx apply_real_right(cplx a, double x) noexcept {
  if constexpr (op == carith::add) return {a.real() + x, a.imag()};
  if constexpr (op == carith::sub) return {a.real() - x, a.imag()};
  if constexpr (op == carith::mul) return {x * a.real(), x * a.imag()};
  if constexpr (op == carith::div) return {a.real() / x, a.imag() / x};
}
template <carith op>
inline cplx apply_real_left(double x, cplx a) noexcept {
  if constexpr (op == carith::add) return {x + a.real(), a.imag()};
  if constexpr (op == carith::sub) return {x - a.real(), -a.imag()};
  if constexpr (op == carith::mul) return {x * a.real(), x * a.imag()};
  if constexpr (op == carith::div) return complex_taylor::textbook_div(cplx(x, 0.0), a);
}
struct failure {
  std::string_view first;
  std::string_view second = "s1%kind ";
};
// The slow paths take copies, so that the inline temporaries of an expression
// never have their address taken and stay in registers.
[[gnu::cold]] complex_8 binary_slow(carith op, complex_8 a, complex_8 b, failure f);
[[gnu::cold]] complex_8 scalar_slow(carith op, bool left, complex_8 s, cplx c, failure f);
[[gnu::cold]] complex_8 scalar_slow(carith op, bool left, complex_8 s, double x, failure f);
template <carith op>
inline complex_8 binary(const complex_8& a, const complex_8& b, failure f) {
  if (as_value(a) && as_value(b)) return value_result(apply<op>(a.r, b.r));
  return binary_slow(op, a, b, f);
}
template <carith op>
inline complex_8 right(const complex_8& s, cplx c, failure f) {
  if (as_value(s)) return value_result(apply<op>(s.r, c));
  return scalar_slow(op, false, s, c, f);
}
template <carith op>
inline complex_8 left(cplx c, const complex_8& s, failure f) {
  if (as_value(s)) return value_result(apply<op>(c, s.r));
  return scalar_slow(op, true, s, c, f);
}
template <carith op>
inline complex_8 right(const complex_8& s, double x, failure f) {
  if (as_value(s)) return value_result(apply_real_right<op>(s.r, x));
  return scalar_slow(op, false, s, x, f);
}
template <carith op>
inline complex_8 left(double x, const complex_8& s, failure f) {
  if (as_value(s)) return value_result(apply_real_left<op>(x, s.r));
  return scalar_slow(op, true, s, x, f);
}
inline void single_precision() {
  if (tpsa::real_warning) tpsa::real_stop();
}
// The Taylor operand times the integer 0 is the value 0, no scratch taken.
inline bool zero_product(const complex_8& s, int n) noexcept { return n == 0 && s.kind == 2; }
[[gnu::cold]] complex_8 unary_slow(bool negate, complex_8 s, failure f);
}  // namespace detail

inline complex_8 add(const complex_8& a, const complex_8& b) {
  return detail::binary<carith::add>(a, b, {" trouble in add ", "s1%kind ,s2%kind "});
}
inline complex_8 subs(const complex_8& a, const complex_8& b) {
  return detail::binary<carith::sub>(a, b, {" trouble in subs ", "s1%kind ,s2%kind "});
}
inline complex_8 mul(const complex_8& a, const complex_8& b) {
  return detail::binary<carith::mul>(a, b, {" trouble in mul ", "s1%kind ,s2%kind "});
}
inline complex_8 div(const complex_8& a, const complex_8& b) {
  return detail::binary<carith::div>(a, b, {" trouble in div ", "s1%kind ,s2%kind "});
}
inline complex_8 unaryadd(const complex_8& s) {
  return detail::as_value(s) ? detail::value_result(s.r) : detail::unary_slow(false, s, {" trouble in unaryADD "});
}
inline complex_8 unarysub(const complex_8& s) {
  return detail::as_value(s) ? detail::value_result(cplx(-s.r.real(), -s.r.imag()))
                             : detail::unary_slow(true, s, {" trouble in unarySUB "});
}

inline complex_8 caddsc(const complex_8& s, cplx c) { return detail::right<carith::add>(s, c, {" trouble in caddsc "}); }
inline complex_8 cscadd(cplx c, const complex_8& s) { return detail::left<carith::add>(c, s, {" trouble in cscadd "}); }
inline complex_8 daddsc(const complex_8& s, double x) { return detail::right<carith::add>(s, x, {" trouble in daddsc "}); }
inline complex_8 dscadd(double x, const complex_8& s) { return detail::left<carith::add>(x, s, {" trouble in dscadd "}); }
inline complex_8 addsc(const complex_8& s, float x) {
  detail::single_precision();
  return detail::right<carith::add>(s, static_cast<double>(x), {" trouble in addsc "});
}
inline complex_8 scadd(float x, const complex_8& s) {
  detail::single_precision();
  return detail::left<carith::add>(static_cast<double>(x), s, {" trouble in scadd "});
}
inline complex_8 iaddsc(const complex_8& s, int n) {
  return detail::right<carith::add>(s, static_cast<double>(n), {" trouble in iaddsc "});
}
inline complex_8 iscadd(int n, const complex_8& s) {
  return detail::left<carith::add>(static_cast<double>(n), s, {" trouble in iscadd "});
}

inline complex_8 csubsc(const complex_8& s, cplx c) { return detail::right<carith::sub>(s, c, {" trouble in csubsc "}); }
inline complex_8 cscsub(cplx c, const complex_8& s) { return detail::left<carith::sub>(c, s, {" trouble in cscsub "}); }
inline complex_8 dsubsc(const complex_8& s, double x) { return detail::right<carith::sub>(s, x, {" trouble in dsubsc "}); }
inline complex_8 dscsub(double x, const complex_8& s) { return detail::left<carith::sub>(x, s, {" trouble in dscsub "}); }
inline complex_8 subsc(const complex_8& s, float x) {
  detail::single_precision();
  return detail::right<carith::sub>(s, static_cast<double>(x), {" trouble in subsc "});
}
inline complex_8 scsub(float x, const complex_8& s) {
  detail::single_precision();
  return detail::left<carith::sub>(static_cast<double>(x), s, {" trouble in scsub "});
}
inline complex_8 isubsc(const complex_8& s, int n) {
  return detail::right<carith::sub>(s, static_cast<double>(n), {" trouble in isubsc "});
}
inline complex_8 iscsub(int n, const complex_8& s) {
  return detail::left<carith::sub>(static_cast<double>(n), s, {" trouble in iscsub "});
}

inline complex_8 cmulsc(const complex_8& s, cplx c) { return detail::right<carith::mul>(s, c, {" trouble in cmulsc"}); }
inline complex_8 cscmul(cplx c, const complex_8& s) { return detail::left<carith::mul>(c, s, {" trouble in cscmul"}); }
inline complex_8 dmulsc(const complex_8& s, double x) { return detail::right<carith::mul>(s, x, {" trouble in dmulsc"}); }
inline complex_8 dscmul(double x, const complex_8& s) { return detail::left<carith::mul>(x, s, {" trouble in dscmul"}); }
inline complex_8 mulsc(const complex_8& s, float x) {
  detail::single_precision();
  return detail::right<carith::mul>(s, static_cast<double>(x), {" trouble in mulsc"});
}
inline complex_8 scmul(float x, const complex_8& s) {
  detail::single_precision();
  return detail::left<carith::mul>(static_cast<double>(x), s, {" trouble in scmul"});
}
inline complex_8 imulsc(const complex_8& s, int n) {
  if (detail::zero_product(s, n)) return detail::value_result(cplx(0.0, 0.0));
  return detail::right<carith::mul>(s, static_cast<double>(n), {" trouble in imulsc"});
}
inline complex_8 iscmul(int n, const complex_8& s) {
  if (detail::zero_product(s, n)) return detail::value_result(cplx(0.0, 0.0));
  return detail::left<carith::mul>(static_cast<double>(n), s, {" trouble in iscmul"});
}

inline complex_8 cdivsc(const complex_8& s, cplx c) { return detail::right<carith::div>(s, c, {" trouble in cdivsc"}); }
inline complex_8 cscdiv(cplx c, const complex_8& s) {
  return detail::left<carith::div>(c, s, {" trouble in ", "s1%kind cscdiv"});
}
inline complex_8 ddivsc(const complex_8& s, double x) { return detail::right<carith::div>(s, x, {" trouble in ddivsc"}); }
inline complex_8 dscdiv(double x, const complex_8& s) { return detail::left<carith::div>(x, s, {" trouble in dscdiv"}); }
inline complex_8 divsc(const complex_8& s, float x) {
  detail::single_precision();
  return detail::right<carith::div>(s, static_cast<double>(x), {" trouble in ", "s1%kind divsc"});
}
inline complex_8 scdiv(float x, const complex_8& s) {
  detail::single_precision();
  return detail::left<carith::div>(static_cast<double>(x), s, {" trouble in ", "s1%kind scdiv"});
}
inline complex_8 idivsc(const complex_8& s, int n) {
  return detail::right<carith::div>(s, static_cast<double>(n), {" trouble in idivsc"});
}
inline complex_8 iscdiv(int n, const complex_8& s) {
  return detail::left<carith::div>(static_cast<double>(n), s, {" trouble in iscdiv"});
}

inline complex_8 operator+(const complex_8& a, const complex_8& b) { return add(a, b); }
inline complex_8 operator-(const complex_8& a, const complex_8& b) { return subs(a, b); }
inline complex_8 operator*(const complex_8& a, const complex_8& b) { return mul(a, b); }
inline complex_8 operator/(const complex_8& a, const complex_8& b) { return div(a, b); }
inline complex_8 operator+(const complex_8& s) { return unaryadd(s); }
inline complex_8 operator-(const complex_8& s) { return unarysub(s); }
inline complex_8 operator+(const complex_8& s, cplx c) { return caddsc(s, c); }
inline complex_8 operator+(cplx c, const complex_8& s) { return cscadd(c, s); }
inline complex_8 operator-(const complex_8& s, cplx c) { return csubsc(s, c); }
inline complex_8 operator-(cplx c, const complex_8& s) { return cscsub(c, s); }
inline complex_8 operator*(const complex_8& s, cplx c) { return cmulsc(s, c); }
inline complex_8 operator*(cplx c, const complex_8& s) { return cscmul(c, s); }
inline complex_8 operator/(const complex_8& s, cplx c) { return cdivsc(s, c); }
inline complex_8 operator/(cplx c, const complex_8& s) { return cscdiv(c, s); }
inline complex_8 operator+(const complex_8& s, double x) { return daddsc(s, x); }
inline complex_8 operator+(double x, const complex_8& s) { return dscadd(x, s); }
inline complex_8 operator-(const complex_8& s, double x) { return dsubsc(s, x); }
inline complex_8 operator-(double x, const complex_8& s) { return dscsub(x, s); }
inline complex_8 operator*(const complex_8& s, double x) { return dmulsc(s, x); }
inline complex_8 operator*(double x, const complex_8& s) { return dscmul(x, s); }
inline complex_8 operator/(const complex_8& s, double x) { return ddivsc(s, x); }
inline complex_8 operator/(double x, const complex_8& s) { return dscdiv(x, s); }
inline complex_8 operator+(const complex_8& s, float x) { return addsc(s, x); }
inline complex_8 operator+(float x, const complex_8& s) { return scadd(x, s); }
inline complex_8 operator-(const complex_8& s, float x) { return subsc(s, x); }
inline complex_8 operator-(float x, const complex_8& s) { return scsub(x, s); }
inline complex_8 operator*(const complex_8& s, float x) { return mulsc(s, x); }
inline complex_8 operator*(float x, const complex_8& s) { return scmul(x, s); }
inline complex_8 operator/(const complex_8& s, float x) { return divsc(s, x); }
inline complex_8 operator/(float x, const complex_8& s) { return scdiv(x, s); }
inline complex_8 operator+(const complex_8& s, int n) { return iaddsc(s, n); }
inline complex_8 operator+(int n, const complex_8& s) { return iscadd(n, s); }
inline complex_8 operator-(const complex_8& s, int n) { return isubsc(s, n); }
inline complex_8 operator-(int n, const complex_8& s) { return iscsub(n, s); }
inline complex_8 operator*(const complex_8& s, int n) { return imulsc(s, n); }
inline complex_8 operator*(int n, const complex_8& s) { return iscmul(n, s); }
inline complex_8 operator/(const complex_8& s, int n) { return idivsc(s, n); }
inline complex_8 operator/(int n, const complex_8& s) { return iscdiv(n, s); }

// --- with polymorphic reals --------------------------------------------------------
// A real_8 x enters value arithmetic as (x, 0).

complex_8 pmul(const real_8& s1, const complex_8& s2);
complex_8 mulp(const complex_8& s1, const real_8& s2);
complex_8 padd(const real_8& s1, const complex_8& s2);
complex_8 addp(const complex_8& s1, const real_8& s2);
complex_8 psub(const real_8& s1, const complex_8& s2);
complex_8 subp(const complex_8& s1, const real_8& s2);
complex_8 pdiv(const real_8& s1, const complex_8& s2);
complex_8 divp(const complex_8& s1, const real_8& s2);
complex_8 cpmulsc(const real_8& s1, cplx sc);
complex_8 cpscmul(cplx sc, const real_8& s1);
complex_8 cpaddsc(const real_8& s1, cplx sc);
complex_8 cpscadd(cplx sc, const real_8& s1);
complex_8 cpsubsc(const real_8& s1, cplx sc);
complex_8 cpscsub(cplx sc, const real_8& s1);
complex_8 cpdivsc(const real_8& s1, cplx sc);
complex_8 cpscdiv(cplx sc, const real_8& s1);

inline complex_8 operator*(const real_8& a, const complex_8& b) { return pmul(a, b); }
inline complex_8 operator*(const complex_8& a, const real_8& b) { return mulp(a, b); }
inline complex_8 operator+(const real_8& a, const complex_8& b) { return padd(a, b); }
inline complex_8 operator+(const complex_8& a, const real_8& b) { return addp(a, b); }
inline complex_8 operator-(const real_8& a, const complex_8& b) { return psub(a, b); }
inline complex_8 operator-(const complex_8& a, const real_8& b) { return subp(a, b); }
inline complex_8 operator/(const real_8& a, const complex_8& b) { return pdiv(a, b); }
inline complex_8 operator/(const complex_8& a, const real_8& b) { return divp(a, b); }

// --- powers and elementary functions ------------------------------------------------
// Values through complex double functions (principal branches; integer powers
// by products), series through the pair functions.

complex_8 pow(const complex_8& s, int n);
complex_8 powr(const complex_8& s, float x);
complex_8 powr8(const complex_8& s, double x);
complex_8 dexpt(const complex_8& s);
complex_8 conjgt(const complex_8& s);
complex_8 dcost(const complex_8& s);
complex_8 dsint(const complex_8& s);
complex_8 dlogt(const complex_8& s);
complex_8 dsqrtt(const complex_8& s);

}  // namespace vok::polymorphic_complextaylor
