#pragma once
// The polymorphic real `real_8`: a plain double, a Taylor series or a knob
// (a parameter that stands for a series variable while knobs are switched
// on), so that one integrator tracks numbers and maps alike. Set-up and
// release, the assignment with its kind rules, scratch results, knobs,
// coefficient access, the conversions to and from the other number and
// series types, and the layer's start step.
//
// A series result of this layer is a scratch result: it borrows a temporary
// of the level above the caller's and stays valid until the next assignment
// at the caller's level; it is never released by its user.
//
// Arrays of real_8 are spans whose first element is element 1.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vok/base/definition.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsa_universal.hpp"

namespace vok::tpsalie_analysis {
struct normalform;
}

namespace vok::polymorphic_taylor {

struct real_8 {
  tpsa::taylor t;   // the series while kind is 2; may stay held while kind is 1
  double r = 0;     // value of a real, nominal value of a knob
  int kind = 0;     // 0 unset, 1 real, 2 Taylor series, 3 knob
  int i = 0;        // knob number (kind 3); variable-to-be (kind 0)
  double s = 1;     // knob scale (kind 3); variable scale (kind 0)
  bool alloc = false;  // t holds an engine vector
};

// The sizes as this layer keeps them, and the message line of the pauses.
inline int no = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline int nv = 0;
inline bool old = false;
constexpr std::size_t line_len = 120;
inline std::string line;

// --- set-up and release ------------------------------------------------------
// Set-up: real 0 without a vector (t untouched). Released: vector given back,
// kind 0, r 0, i 0, s 1. An absent count means the whole array; below 1, none.

void a_opt(real_8& x1, real_8* x2 = nullptr, real_8* x3 = nullptr, real_8* x4 = nullptr, real_8* x5 = nullptr,
           real_8* x6 = nullptr, real_8* x7 = nullptr, real_8* x8 = nullptr, real_8* x9 = nullptr,
           real_8* x10 = nullptr);
void k_opt(real_8& x1, real_8* x2 = nullptr, real_8* x3 = nullptr, real_8* x4 = nullptr, real_8* x5 = nullptr,
           real_8* x6 = nullptr, real_8* x7 = nullptr, real_8* x8 = nullptr, real_8* x9 = nullptr,
           real_8* x10 = nullptr);
void allocpoly(real_8& x);
void allocpolyn(std::span<real_8> a, std::optional<int> n = std::nullopt);
void resetpoly0(real_8& x);
void resetpolyn0(std::span<real_8> a, std::optional<int> n = std::nullopt);
// Vector given back, kind 0, r 0; i and s kept.
void resetpoly(real_8& x);
void resetpolyn(std::span<real_8> a, std::optional<int> n = std::nullopt);
// Vector given back, real 0; i and s back to 0 and 1 unless keep.
void resetpoly_r(real_8& x, bool keep);
void resetpoly_rn(std::span<real_8> a, bool keep, std::optional<int> n = std::nullopt);
// A knob becomes the real of its value (vector kept); other kinds untouched.
void resetpoly_r31(real_8& x);
void resetpoly_r31n(std::span<real_8> a, std::optional<int> n = std::nullopt);

// --- assignment, scratch results, knob series, start -------------------------

namespace detail {
// A real_8 handed to an out-of-line path in register-sized fields, so that
// the inline real paths keep their temporaries out of memory.
struct packed {
  int t, kind, i;
  bool alloc;
};
inline packed pack(const real_8& x) noexcept { return {x.t.i, x.kind, x.i, x.alloc}; }
inline real_8 unpack(packed p, double r, double s) noexcept {
  real_8 x;
  x.t.i = p.t;
  x.r = r;
  x.kind = p.kind;
  x.i = p.i;
  x.s = s;
  x.alloc = p.alloc;
  return x;
}
void equal_kinds(real_8& target, packed source, double r, double s);
}  // namespace detail

// target = source by the kind rules. While the stability flag is down a case
// that needs the series engine leaves the target as it was.
inline void equal(real_8& target, const real_8& source) {
  // A real into a real or a series: only the value travels.
  if (source.kind == 1 && (target.kind == 1 || target.kind == 2)) [[likely]] {
    target.r = source.r;
    target.kind = 1;
    return;
  }
  detail::equal_kinds(target, detail::pack(source), source.r, source.s);
}
// x becomes a series result in the next temporary of the level above; the
// caller restores `master`.
void assp(real_8& x);
// x takes the next temporary of the current level, as a real.
void assp_no_master(real_8& x);
// Series form r + s x(npara_wuq + i) of the knob x into varf1 / varf2; with
// knobs switched off the run stops (333 / 334).
void varfk1(const real_8& x);
void varfk2(const real_8& x);
// The layer's step of the library start: the complex layer's start (and all
// below it) first, then the sizes read back.
void init_map_p(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in);
void init_tpsa_p(int no_in, int nv_in, bool old_in);
// Sizes from the Lie library: nd2 = 2 nd, np = nv - 2 nd.
void set_in_polyp(bool old_in);

// --- knobs, morphing and coefficient access ----------------------------------

// Knob number i (nothing for 0) with scale s (1 when absent); r is its value.
void make_it_knobr(real_8& x, int i, std::optional<double> s = std::nullopt);
// Back to the real of the knob's value, whatever x was.
void kill_knobr(real_8& x);
// The series t as a Taylor-kind scratch result.
real_8 polymorpht(tpsa::taylor t);
// Coefficient of a series; 0 for every other kind.
double getchar(const real_8& x, std::string_view e);
// As getchar, but a real answers its value for the all-zero exponents.
double getint(const real_8& x, std::span<const int> j);
// Coefficient of a phase-space monomial as a series in the parameters; always
// a Taylor-kind scratch result.
real_8 getcharnd2(const real_8& x, std::string_view e);
real_8 getintnd2(const real_8& x, std::span<const int> j);
// Terms of order n; terms of order below n. Non-series give reals.
real_8 getorder(const real_8& x, int n);
real_8 cutorder(const real_8& x, int n);

// --- conversions ---------------------------------------------------------------
// Reads take a knob's value, never its series form, except into a taylor; an
// unset source prints two lines and leaves the target as it was.

void realequal(double& r, const real_8& s);
void singleequal(float& r, const real_8& s);
void complexreal_8(std::complex<double>& c, const real_8& s);
void taylorequal(tpsa::taylor& t, const real_8& s);
// A number into a real_8: a knob keeps its kind, a series turns real and keeps
// its vector, a variable-to-be (unset with i in 1..nv) becomes v + s x(i).
void dequaldacon(real_8& x, double v);
void equaldacon(real_8& x, float v);
void iequaldacon(real_8& x, int v);
void mequaldacon(std::span<real_8> a, double v);
// Elements 1..n (at most the array) become the variables-to-be 1..n.
void iequaldaconn(std::span<real_8> a, int n);
// A series into a real_8: a knob takes the constant term, any other kind
// becomes a copy of the series.
void equaltaylor(real_8& x, const tpsa::taylor& t);
// Element by element over the source; a shorter target takes what fits.
void equal1d(std::span<real_8> s1, std::span<const real_8> s2);
template <class Target, class Source>
void equal2d(Target& s1, const Source& s2) {
  const std::size_t rows = std::min(std::size(s1), std::size(s2));
  for (std::size_t a = 0; a < rows; ++a) {
    const std::size_t cols = std::min(std::size(s1[a]), std::size(s2[a]));
    for (std::size_t b = 0; b < cols; ++b) equal(s1[a][b], s2[a][b]);
  }
}
// The exchange form: a knob gives its series form while knobs are on. A form
// into a knob makes it a series (after the knob message).
void univreal_8(tpsa::universal_taylor& u, const real_8& s);
void real_8univ(real_8& x, const tpsa::universal_taylor& u);
// Components 1..nd2 of a map from and into s(1..nd2), by the rules of
// taylorequal and equaltaylor.
void mapreal_8(tpsalie::damap& m, std::span<const real_8> s);
void real_8map(std::span<real_8> s, const tpsalie::damap& m);
// The normal form of the map s(1..nd2).
void normal_p(tpsalie_analysis::normalform& nf, std::span<const real_8> s);
// y = x without its coefficients below prec in size (a real below prec
// becomes 0); a knob stops the run (601).
void clean_real_8(const real_8& x, real_8& y, double prec);
// y = the series of x with its variables exchanged by flip_taylor; y is left
// alone unless x is a series.
void flip_real_8(const real_8& x, real_8& y, int i);


// --- printing --------------------------------------------------------------------
// By kind: a real as one list-directed line, a series through the engine
// listing (prec its cut for this series only), a knob as one line without
// blanks ("r+s(x_i)", the value alone for a knob number below 1). An unset
// value only warns through the pause.

void printpoly(const real_8& s, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt);
void print6(std::span<const real_8> s, std::optional<int> unit = std::nullopt);
void printdouble(double x, int unit);
void printsingle(float x, int unit);
// The one-line text of a knob of value r, scale s and number i.
std::string knob_text(double r, double s, int i);

// --- arithmetic ----------------------------------------------------------------
// A result is a plain real while only reals and knobs switched off take part,
// else a series scratch result. An unset operand prints two lines and gives an
// unset result. The single-precision forms report the mixing of precisions
// once (real_stop) whatever the kinds.

enum class arith { add, sub, mul, div };

namespace detail {
// A real, or a knob while knobs are off: both enter as their value.
inline bool as_real(const real_8& x) noexcept { return x.kind == 1 || (x.kind == 3 && !definition::knob); }
inline real_8 real_result(double v) noexcept {
  real_8 r;
  r.r = v;
  r.kind = 1;
  return r;
}
template <arith op>
constexpr double apply(double a, double b) noexcept {
  if constexpr (op == arith::add) return a + b;
  if constexpr (op == arith::sub) return a - b;
  if constexpr (op == arith::mul) return a * b;
  if constexpr (op == arith::div) return a / b;
}
// The series and failure paths; `failure` is the member's first line (empty:
// none).
real_8 binary_slow(arith op, packed a, double ar, double as, packed b, double br, double bs,
                   std::string_view failure);
real_8 scalar_right_slow(arith op, packed s, double sr, double ss, double x, std::string_view failure);
real_8 scalar_left_slow(arith op, double x, packed s, double sr, double ss, std::string_view failure);
template <arith op>
inline real_8 binary(const real_8& a, const real_8& b, std::string_view failure) {
  if (as_real(a) && as_real(b)) [[likely]]
    return real_result(apply<op>(a.r, b.r));
  return binary_slow(op, pack(a), a.r, a.s, pack(b), b.r, b.s, failure);
}
template <arith op>
inline real_8 scalar_right(const real_8& s, double x, std::string_view failure) {
  if (as_real(s)) [[likely]]
    return real_result(apply<op>(s.r, x));
  return scalar_right_slow(op, pack(s), s.r, s.s, x, failure);
}
template <arith op>
inline real_8 scalar_left(double x, const real_8& s, std::string_view failure) {
  if (as_real(s)) [[likely]]
    return real_result(apply<op>(x, s.r));
  return scalar_left_slow(op, x, pack(s), s.r, s.s, failure);
}
inline void single_precision() {
  if (tpsa::real_warning) tpsa::real_stop();
}
}  // namespace detail

inline real_8 add(const real_8& a, const real_8& b) { return detail::binary<arith::add>(a, b, " trouble in add "); }
inline real_8 subs(const real_8& a, const real_8& b) { return detail::binary<arith::sub>(a, b, " trouble in subs "); }
inline real_8 mul(const real_8& a, const real_8& b) { return detail::binary<arith::mul>(a, b, " trouble in mul "); }
inline real_8 div(const real_8& a, const real_8& b) { return detail::binary<arith::div>(a, b, " trouble in div "); }

inline real_8 daddsc(const real_8& s, double x) { return detail::scalar_right<arith::add>(s, x, " trouble in daddsc "); }
inline real_8 dsubsc(const real_8& s, double x) { return detail::scalar_right<arith::sub>(s, x, " trouble in dsubsc "); }
inline real_8 dmulsc(const real_8& s, double x) { return detail::scalar_right<arith::mul>(s, x, " trouble in dmulsc "); }
inline real_8 ddivsc(const real_8& s, double x) { return detail::scalar_right<arith::div>(s, x, " trouble in ddivsc "); }
inline real_8 dscadd(double x, const real_8& s) { return detail::scalar_left<arith::add>(x, s, " trouble in dscadd "); }
inline real_8 dscsub(double x, const real_8& s) { return detail::scalar_left<arith::sub>(x, s, " trouble in dscsub "); }
inline real_8 dscmul(double x, const real_8& s) { return detail::scalar_left<arith::mul>(x, s, " trouble in dscmul "); }
inline real_8 dscdiv(double x, const real_8& s) { return detail::scalar_left<arith::div>(x, s, " trouble in ddivsc "); }

inline real_8 addsc(const real_8& s, float x) {
  detail::single_precision();
  return detail::scalar_right<arith::add>(s, x, " trouble in addsc ");
}
inline real_8 subsc(const real_8& s, float x) {
  detail::single_precision();
  return detail::scalar_right<arith::sub>(s, x, " trouble in subsc ");
}
inline real_8 mulsc(const real_8& s, float x) {
  detail::single_precision();
  return detail::scalar_right<arith::mul>(s, x, " trouble in mulsc ");
}
inline real_8 divsc(const real_8& s, float x) {
  detail::single_precision();
  return detail::scalar_right<arith::div>(s, x, " trouble in divsc ");
}
inline real_8 scadd(float x, const real_8& s) {
  detail::single_precision();
  return detail::scalar_left<arith::add>(x, s, " trouble in addsc ");
}
inline real_8 scsub(float x, const real_8& s) {
  detail::single_precision();
  return detail::scalar_left<arith::sub>(x, s, " trouble in scsub ");
}
inline real_8 scmul(float x, const real_8& s) {
  detail::single_precision();
  return detail::scalar_left<arith::mul>(x, s, " trouble in scmul ");
}
inline real_8 scdiv(float x, const real_8& s) {
  detail::single_precision();
  return detail::scalar_left<arith::div>(x, s, " trouble in scdiv ");
}

inline real_8 iaddsc(const real_8& s, int n) { return detail::scalar_right<arith::add>(s, n, " trouble in iaddsc "); }
inline real_8 isubsc(const real_8& s, int n) { return detail::scalar_right<arith::sub>(s, n, " trouble in isubsc "); }
// A series times the integer 0 is the real 0.
inline real_8 imulsc(const real_8& s, int n) {
  if (n == 0 && s.kind == 2) return detail::real_result(0.0);
  return detail::scalar_right<arith::mul>(s, n, " trouble in imulsc ");
}
inline real_8 idivsc(const real_8& s, int n) { return detail::scalar_right<arith::div>(s, n, " trouble in idivsc "); }
inline real_8 iscadd(int n, const real_8& s) { return detail::scalar_left<arith::add>(n, s, " trouble in iscadd "); }
inline real_8 iscsub(int n, const real_8& s) { return detail::scalar_left<arith::sub>(n, s, " trouble in iscsub "); }
inline real_8 iscmul(int n, const real_8& s) {
  if (n == 0 && s.kind == 2) return detail::real_result(0.0);
  return detail::scalar_left<arith::mul>(n, s, " trouble in iscmul ");
}
inline real_8 iscdiv(int n, const real_8& s) { return detail::scalar_left<arith::div>(n, s, " trouble in iscdiv "); }

// s to the integer power n; a series through tpsa::pow (inverse for n < 0).
real_8 pow(const real_8& s, int n);
// The map m (its constant parts left out) substituted into s; a real stays.
real_8 dmulmapconcat(const real_8& s, const tpsalie::damap& m);
inline real_8 operator*(const real_8& s, const tpsalie::damap& m) { return dmulmapconcat(s, m); }

inline real_8 operator+(const real_8& a, const real_8& b) { return add(a, b); }
inline real_8 operator-(const real_8& a, const real_8& b) { return subs(a, b); }
inline real_8 operator*(const real_8& a, const real_8& b) { return mul(a, b); }
inline real_8 operator/(const real_8& a, const real_8& b) { return div(a, b); }
inline real_8 operator+(const real_8& s, double x) { return daddsc(s, x); }
inline real_8 operator-(const real_8& s, double x) { return dsubsc(s, x); }
inline real_8 operator*(const real_8& s, double x) { return dmulsc(s, x); }
inline real_8 operator/(const real_8& s, double x) { return ddivsc(s, x); }
inline real_8 operator+(double x, const real_8& s) { return dscadd(x, s); }
inline real_8 operator-(double x, const real_8& s) { return dscsub(x, s); }
inline real_8 operator*(double x, const real_8& s) { return dscmul(x, s); }
inline real_8 operator/(double x, const real_8& s) { return dscdiv(x, s); }
inline real_8 operator+(const real_8& s, float x) { return addsc(s, x); }
inline real_8 operator-(const real_8& s, float x) { return subsc(s, x); }
inline real_8 operator*(const real_8& s, float x) { return mulsc(s, x); }
inline real_8 operator/(const real_8& s, float x) { return divsc(s, x); }
inline real_8 operator+(float x, const real_8& s) { return scadd(x, s); }
inline real_8 operator-(float x, const real_8& s) { return scsub(x, s); }
inline real_8 operator*(float x, const real_8& s) { return scmul(x, s); }
inline real_8 operator/(float x, const real_8& s) { return scdiv(x, s); }
inline real_8 operator+(const real_8& s, int n) { return iaddsc(s, n); }
inline real_8 operator-(const real_8& s, int n) { return isubsc(s, n); }
inline real_8 operator*(const real_8& s, int n) { return imulsc(s, n); }
inline real_8 operator/(const real_8& s, int n) { return idivsc(s, n); }
inline real_8 operator+(int n, const real_8& s) { return iscadd(n, s); }
inline real_8 operator-(int n, const real_8& s) { return iscsub(n, s); }
inline real_8 operator*(int n, const real_8& s) { return iscmul(n, s); }
inline real_8 operator/(int n, const real_8& s) { return iscdiv(n, s); }


// --- elementary functions --------------------------------------------------------
// A real (or a knob while knobs are off) gives the math library's value, a
// series or an active knob the series function as a scratch result, an unset
// argument two lines and an unset result. Logarithm and square root of a real
// go through the guarded loge and root.

enum class fn { dexpt, dlogt, dsqrtt, dsint, dcost, dtant, dsindt, dcosdt, dtandt, unaryadd, unarysub, pabs, datanht, dtanht };

namespace detail {
inline constexpr double degree = 0.017453292519943295;
real_8 function_slow(fn f, packed x, double r, double s);
real_8 power_slow(const real_8& x, double e, std::string_view failure);
template <fn f>
inline real_8 function(const real_8& x, double (*real)(double)) {
  return as_real(x) ? real_result(real(x.r)) : function_slow(f, pack(x), x.r, x.s);
}
}  // namespace detail

inline real_8 dexpt(const real_8& x) {
  return detail::function<fn::dexpt>(x, [](double v) { return std::exp(v); });
}
inline real_8 dlogt(const real_8& x) { return detail::function<fn::dlogt>(x, definition::loge); }
inline real_8 dsqrtt(const real_8& x) { return detail::function<fn::dsqrtt>(x, definition::root); }
inline real_8 dsint(const real_8& x) {
  return detail::function<fn::dsint>(x, [](double v) { return std::sin(v); });
}
inline real_8 dcost(const real_8& x) {
  return detail::function<fn::dcost>(x, [](double v) { return std::cos(v); });
}
inline real_8 dtant(const real_8& x) {
  return detail::function<fn::dtant>(x, [](double v) { return std::tan(v); });
}
// Angles in degrees.
inline real_8 dsindt(const real_8& x) {
  return detail::function<fn::dsindt>(x, [](double v) { return std::sin(v * detail::degree); });
}
inline real_8 dcosdt(const real_8& x) {
  return detail::function<fn::dcosdt>(x, [](double v) { return std::cos(v * detail::degree); });
}
inline real_8 dtandt(const real_8& x) {
  return detail::function<fn::dtandt>(x, [](double v) { return std::tan(v * detail::degree); });
}
inline real_8 unaryadd(const real_8& x) {
  return detail::function<fn::unaryadd>(x, [](double v) { return v; });
}
inline real_8 unarysub(const real_8& x) {
  return detail::function<fn::unarysub>(x, [](double v) { return -v; });
}
// |x|: a series is negated when its constant part is below 0.
inline real_8 pabs(const real_8& x) {
  return detail::function<fn::pabs>(x, [](double v) { return std::abs(v); });
}
// Inverse hyperbolic tangent (a real as 0.5 log((1 + r)/(1 - r)); an unset
// argument reports itself as " trouble in datant ") and hyperbolic tangent.
inline real_8 datanht(const real_8& x) {
  return detail::function<fn::datanht>(x, [](double v) { return 0.5 * std::log((1.0 + v) / (1.0 - v)); });
}
inline real_8 dtanht(const real_8& x) {
  return detail::function<fn::dtanht>(x, [](double v) { return std::tanh(v); });
}
// Arctangents of doubles in degrees (180/pi as the double 57.29577951308232).
inline double absoftdatandr(double x) { return std::atan(x) * 57.29577951308232; }
inline double absoftdatan2dr(double y, double x) { return std::atan2(y, x) * 57.29577951308232; }
inline real_8 operator+(const real_8& x) { return unaryadd(x); }
inline real_8 operator-(const real_8& x) { return unarysub(x); }

// x to a real power: exp(e log x) for a series. The single-precision form
// reports the mixing of precisions first.
inline real_8 powr8(const real_8& x, double e) {
  return detail::as_real(x) ? detail::real_result(std::pow(x.r, e)) : detail::power_slow(x, e, " trouble in POWR8 ");
}
inline real_8 powr(const real_8& x, float e) {
  detail::single_precision();
  return detail::as_real(x) ? detail::real_result(std::pow(x.r, static_cast<double>(e)))
                            : detail::power_slow(x, e, " trouble in POWR ");
}

// The Bessel-type field function of order n on two arguments.
real_8 nbip(int n, const real_8& x, const real_8& y);

// |constant part|, and |r| or the sum of all |coefficients|; 0 when unset.
double abst(const real_8& x);
double full_abst(const real_8& x);

// Sine, cosine and tangent of an angle in degrees.
inline double absoftdsindr(double x) { return std::sin(x * detail::degree); }
inline double absoftdcosdr(double x) { return std::cos(x * detail::degree); }
inline double absoftdtandr(double x) { return std::tan(x * detail::degree); }

// --- sin(x)/x, sinh(x)/x and the rotation-angle functions ---------------------------
// Power series below a threshold, summed until the increments stop shrinking
// (at most nmax_pol for the term index; without convergence the terminal is
// asked for a new bound, an answer below 3 keeps the old one); the math
// library above it.

inline double sinhx_x_min = 0.0001;  // real arguments
inline double sinhx_x_minp = 1.0;    // constant part of series arguments
inline int nmax_pol = 100;

double sinh_hr(double x);
double sin_hr(double x);
real_8 sinhx_xt(const real_8& x);
real_8 sinx_xt(const real_8& x);
// Of a squared angle x: sin(sqrt x)/sqrt x and cos(sqrt x), series below
// |x| = 0.1; for x <= -0.1 sinh(sqrt -x)/sqrt -x and cosh(sqrt -x).
double sin_quaternionr(double x);
double cos_quaternionr(double x);
real_8 sin_quaternionp(const real_8& x);
real_8 cos_quaternionp(const real_8& x);

// --- comparisons -----------------------------------------------------------------
// A real_8 compares through its constant part (value of a real or knob,
// constant term of a series), by IEEE rules. An unset operand prints its
// lines and gives false. The single-precision forms report the mixing of
// precisions once first.

bool greatereq(const real_8& a, const real_8& b);
bool dgreatereqsc(const real_8& a, double b);
bool dscgreatereq(double a, const real_8& b);
bool greatereqsc(const real_8& a, float b);
bool scgreatereq(float a, const real_8& b);
bool igreatereqsc(const real_8& a, int b);
bool iscgreatereq(int a, const real_8& b);
bool greaterthan(const real_8& a, const real_8& b);
bool dgreatersc(const real_8& a, double b);
bool dscgreater(double a, const real_8& b);
bool greatersc(const real_8& a, float b);
bool scgreater(float a, const real_8& b);
bool igreatersc(const real_8& a, int b);
bool iscgreater(int a, const real_8& b);
bool lessthan(const real_8& a, const real_8& b);
bool dlessthansc(const real_8& a, double b);
bool dsclessthan(double a, const real_8& b);
bool lessthansc(const real_8& a, float b);
bool sclessthan(float a, const real_8& b);
bool ilessthansc(const real_8& a, int b);
bool isclessthan(int a, const real_8& b);
bool lesseq(const real_8& a, const real_8& b);
bool dlesseqsc(const real_8& a, double b);
bool dsclesseq(double a, const real_8& b);
bool lesseqsc(const real_8& a, float b);
bool sclesseq(float a, const real_8& b);
bool ilesseqsc(const real_8& a, int b);
bool isclesseq(int a, const real_8& b);
bool eq(const real_8& a, const real_8& b);
bool deqsc(const real_8& a, double b);
bool dsceq(double a, const real_8& b);
bool eqsc(const real_8& a, float b);
bool sceq(float a, const real_8& b);
bool ieqsc(const real_8& a, int b);
bool isceq(int a, const real_8& b);
bool neq(const real_8& a, const real_8& b);
bool dneqsc(const real_8& a, double b);
bool dscneq(double a, const real_8& b);
bool neqsc(const real_8& a, float b);
bool scneq(float a, const real_8& b);
bool ineqsc(const real_8& a, int b);
bool iscneq(int a, const real_8& b);

inline bool operator>=(const real_8& a, const real_8& b) { return greatereq(a, b); }
inline bool operator>=(const real_8& a, double b) { return dgreatereqsc(a, b); }
inline bool operator>=(double a, const real_8& b) { return dscgreatereq(a, b); }
inline bool operator>=(const real_8& a, float b) { return greatereqsc(a, b); }
inline bool operator>=(float a, const real_8& b) { return scgreatereq(a, b); }
inline bool operator>=(const real_8& a, int b) { return igreatereqsc(a, b); }
inline bool operator>=(int a, const real_8& b) { return iscgreatereq(a, b); }
inline bool operator>(const real_8& a, const real_8& b) { return greaterthan(a, b); }
inline bool operator>(const real_8& a, double b) { return dgreatersc(a, b); }
inline bool operator>(double a, const real_8& b) { return dscgreater(a, b); }
inline bool operator>(const real_8& a, float b) { return greatersc(a, b); }
inline bool operator>(float a, const real_8& b) { return scgreater(a, b); }
inline bool operator>(const real_8& a, int b) { return igreatersc(a, b); }
inline bool operator>(int a, const real_8& b) { return iscgreater(a, b); }
inline bool operator<(const real_8& a, const real_8& b) { return lessthan(a, b); }
inline bool operator<(const real_8& a, double b) { return dlessthansc(a, b); }
inline bool operator<(double a, const real_8& b) { return dsclessthan(a, b); }
inline bool operator<(const real_8& a, float b) { return lessthansc(a, b); }
inline bool operator<(float a, const real_8& b) { return sclessthan(a, b); }
inline bool operator<(const real_8& a, int b) { return ilessthansc(a, b); }
inline bool operator<(int a, const real_8& b) { return isclessthan(a, b); }
inline bool operator<=(const real_8& a, const real_8& b) { return lesseq(a, b); }
inline bool operator<=(const real_8& a, double b) { return dlesseqsc(a, b); }
inline bool operator<=(double a, const real_8& b) { return dsclesseq(a, b); }
inline bool operator<=(const real_8& a, float b) { return lesseqsc(a, b); }
inline bool operator<=(float a, const real_8& b) { return sclesseq(a, b); }
inline bool operator<=(const real_8& a, int b) { return ilesseqsc(a, b); }
inline bool operator<=(int a, const real_8& b) { return isclesseq(a, b); }
inline bool operator==(const real_8& a, const real_8& b) { return eq(a, b); }
inline bool operator==(const real_8& a, double b) { return deqsc(a, b); }
inline bool operator==(double a, const real_8& b) { return dsceq(a, b); }
inline bool operator==(const real_8& a, float b) { return eqsc(a, b); }
inline bool operator==(float a, const real_8& b) { return sceq(a, b); }
inline bool operator==(const real_8& a, int b) { return ieqsc(a, b); }
inline bool operator==(int a, const real_8& b) { return isceq(a, b); }
inline bool operator!=(const real_8& a, const real_8& b) { return neq(a, b); }
inline bool operator!=(const real_8& a, double b) { return dneqsc(a, b); }
inline bool operator!=(double a, const real_8& b) { return dscneq(a, b); }
inline bool operator!=(const real_8& a, float b) { return neqsc(a, b); }
inline bool operator!=(float a, const real_8& b) { return scneq(a, b); }
inline bool operator!=(const real_8& a, int b) { return ineqsc(a, b); }
inline bool operator!=(int a, const real_8& b) { return iscneq(a, b); }

}  // namespace vok::polymorphic_taylor
