// complex_8 arithmetic behind the inline value paths, complex_8 mixed with
// real_8, powers and elementary functions: every member through the one kind
// dispatch.

#include <array>
#include <cmath>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::polymorphic_complextaylor {

namespace ct = vok::complex_taylor;
namespace df = vok::definition;
namespace pd = vok::polymorphic_dispatch;
using tpsa::taylor;

namespace {

constexpr std::size_t at(carith op) { return static_cast<std::size_t>(op); }

cplx value_op(carith op, cplx a, cplx b) {
  switch (op) {
    case carith::add:
      return detail::apply<carith::add>(a, b);
    case carith::sub:
      return detail::apply<carith::sub>(a, b);
    case carith::mul:
      return detail::apply<carith::mul>(a, b);
    case carith::div:
      break;
  }
  return detail::apply<carith::div>(a, b);
}

cplx real_right(carith op, cplx a, double x) {
  switch (op) {
    case carith::add:
      return detail::apply_real_right<carith::add>(a, x);
    case carith::sub:
      return detail::apply_real_right<carith::sub>(a, x);
    case carith::mul:
      return detail::apply_real_right<carith::mul>(a, x);
    case carith::div:
      break;
  }
  return detail::apply_real_right<carith::div>(a, x);
}

cplx real_left(carith op, double x, cplx a) {
  switch (op) {
    case carith::add:
      return detail::apply_real_left<carith::add>(x, a);
    case carith::sub:
      return detail::apply_real_left<carith::sub>(x, a);
    case carith::mul:
      return detail::apply_real_left<carith::mul>(x, a);
    case carith::div:
      break;
  }
  return detail::apply_real_left<carith::div>(x, a);
}

using pair = complextaylor;
// The pair routines of each operation, by its code. Sums and products keep
// the series on the left whichever side the scalar stood.
constexpr std::array<pair (*)(const pair&, const pair&), 4> pair_pair{ct::add, ct::subs, ct::mul, ct::div};
constexpr std::array<pair (*)(const pair&, cplx), 4> pair_c{ct::caddsc, ct::csubsc, ct::cmulsc, ct::cdivsc};
constexpr std::array<pair (*)(const pair&, cplx), 4> c_pair_left{
    ct::caddsc, [](const pair& t, cplx c) { return ct::cscsub(c, t); }, ct::cmulsc,
    [](const pair& t, cplx c) { return ct::cscdiv(c, t); }};
constexpr std::array<pair (*)(cplx, const pair&), 4> c_pair{ct::cscadd, ct::cscsub, ct::cscmul, ct::cscdiv};
constexpr std::array<pair (*)(const pair&, double), 4> pair_d{ct::daddsc, ct::dsubsc, ct::dmulsc, ct::ddivsc};
constexpr std::array<pair (*)(const pair&, double), 4> d_pair_left{
    ct::daddsc, [](const pair& t, double x) { return ct::dscsub(x, t); }, ct::dmulsc,
    [](const pair& t, double x) { return ct::dscdiv(x, t); }};

}  // namespace

namespace detail {

complex_8 binary_slow(carith op, complex_8 a, complex_8 b, failure f) {
  return pd::binary<complex_8>(
      a, 1, b, 2, f.first, f.second, [op](cplx x, cplx y) { return value_op(op, x, y); },
      [op](const pair& x, const pair& y) { return pair_pair[at(op)](x, y); },
      [op](const pair& x, cplx y) { return pair_c[at(op)](x, y); },
      [op](cplx x, const pair& y) { return c_pair[at(op)](x, y); });
}

complex_8 scalar_slow(carith op, bool left, complex_8 s, cplx c, failure f) {
  return pd::unary<complex_8>(
      s, f.first, f.second, [&](cplx v) { return left ? value_op(op, c, v) : value_op(op, v, c); },
      [&](const pair& t) { return left ? c_pair_left[at(op)](t, c) : pair_c[at(op)](t, c); });
}

complex_8 scalar_slow(carith op, bool left, complex_8 s, double x, failure f) {
  return pd::unary<complex_8>(
      s, f.first, f.second, [&](cplx v) { return left ? real_left(op, x, v) : real_right(op, v, x); },
      [&](const pair& t) { return left ? d_pair_left[at(op)](t, x) : pair_d[at(op)](t, x); });
}

complex_8 unary_slow(bool negate, complex_8 s, failure f) {
  return pd::unary<complex_8>(
      s, f.first, f.second, [negate](cplx v) { return negate ? cplx(-v.real(), -v.imag()) : v; },
      [negate](const pair& t) { return negate ? ct::unarysub(t) : ct::unaryadd(t); });
}

}  // namespace detail

// --- with polymorphic reals ---------------------------------------------------------
// Key operands: the real_8 in the units term (knob slot 1), the complex_8 in
// the fours term (slot 2), except in mulp, whose complex_8 comes first.

namespace {

cplx re(double x) { return {x, 0.0}; }

}  // namespace

complex_8 pmul(const real_8& s1, const complex_8& s2) {
  return pd::binary<complex_8>(
      s1, 1, s2, 2, " trouble in pmul ", "s1%kind ,s2%kind ", [](double a, cplx b) { return value_op(carith::mul, re(a), b); },
      [](const taylor& a, const pair& b) { return ct::tmul(a, b); },
      [](const taylor& a, cplx b) { return ct::ctmul(a, b); },
      [](double a, const pair& b) { return ct::dscmul(a, b); });
}

complex_8 mulp(const complex_8& s1, const real_8& s2) {
  return pd::binary<complex_8>(
      s1, 1, s2, 2, " trouble in mulp ", "s1%kind ,s2%kind ", [](cplx a, double b) { return value_op(carith::mul, a, re(b)); },
      [](const pair& a, const taylor& b) { return ct::mult(a, b); },
      [](const pair& a, double b) { return ct::dmulsc(a, b); },
      [](cplx a, const taylor& b) { return ct::cmult(a, b); });
}

complex_8 padd(const real_8& s1, const complex_8& s2) {
  return pd::binary<complex_8>(
      s1, 1, s2, 2, " trouble in padd ", "s1%kind ,s2%kind ", [](double a, cplx b) { return value_op(carith::add, re(a), b); },
      [](const taylor& a, const pair& b) { return ct::tadd(a, b); },
      [](const taylor& a, cplx b) { return ct::ctadd(a, b); },
      [](double a, const pair& b) { return ct::dscadd(a, b); });
}

// The units term is s2 (the real_8): the dispatch runs on (s2, s1).
complex_8 addp(const complex_8& s1, const real_8& s2) {
  return pd::binary<complex_8>(
      s2, 1, s1, 2, " trouble in addp ", "s1%kind ,s2%kind ", [](double b, cplx a) { return value_op(carith::add, a, re(b)); },
      [](const taylor& b, const pair& a) { return ct::tadd(b, a); },
      [](const taylor& b, cplx a) { return ct::ctadd(b, a); },
      [](double b, const pair& a) { return ct::dscadd(b, a); });
}

complex_8 psub(const real_8& s1, const complex_8& s2) {
  return pd::binary<complex_8>(
      s1, 1, s2, 2, " trouble in psub ", "s1%kind ,s2%kind ", [](double a, cplx b) { return value_op(carith::sub, re(a), b); },
      [](const taylor& a, const pair& b) { return ct::tsub(a, b); },
      [](const taylor& a, cplx b) { return ct::ctsub(a, b); },
      [](double a, const pair& b) { return ct::dscsub(a, b); });
}

complex_8 subp(const complex_8& s1, const real_8& s2) {
  return pd::binary<complex_8>(
      s2, 1, s1, 2, " trouble in subp ", "s1%kind ,s2%kind ", [](double b, cplx a) { return value_op(carith::sub, a, re(b)); },
      [](const taylor& b, const pair& a) { return ct::subt(a, b); },
      [](const taylor& b, cplx a) { return ct::csubt(a, b); },
      [](double b, const pair& a) { return ct::dsubsc(a, b); });
}

complex_8 pdiv(const real_8& s1, const complex_8& s2) {
  return pd::binary<complex_8>(
      s1, 1, s2, 2, " trouble in pdiv ", "s1%kind ,s2%kind ", [](double a, cplx b) { return value_op(carith::div, re(a), b); },
      [](const taylor& a, const pair& b) { return ct::tdiv(a, b); },
      [](const taylor& a, cplx b) { return ct::ctdiv(a, b); },
      [](double a, const pair& b) { return ct::dscdiv(a, b); });
}

complex_8 divp(const complex_8& s1, const real_8& s2) {
  return pd::binary<complex_8>(
      s2, 1, s1, 2, " trouble in divp ", "s1%kind ,s2%kind ", [](double b, cplx a) { return value_op(carith::div, a, re(b)); },
      [](const taylor& b, const pair& a) { return ct::divt(a, b); },
      [](const taylor& b, cplx a) { return ct::cdivt(a, b); },
      [](double b, const pair& a) { return ct::ddivsc(a, b); });
}

namespace {

// A real_8 with a complex scalar: value(x) or series(t) of the series it
// stands for (an active knob in varf1).
template <class Value, class Series>
complex_8 real_with_scalar(const real_8& s1, std::string_view failure, Value value, Series series) {
  return pd::unary<complex_8>(s1, failure, "s1%kind ", value, series);
}

}  // namespace

complex_8 cpmulsc(const real_8& s1, cplx sc) {
  return real_with_scalar(
      s1, " trouble in cpmulsc", [sc](double x) { return value_op(carith::mul, re(x), sc); },
      [sc](const taylor& t) { return ct::ctmul(t, sc); });
}

complex_8 cpscmul(cplx sc, const real_8& s1) {
  if (!pd::valid(s1)) {
    // This member alone shows the kind and waits for an answer.
    detail::put({" trouble in cpscmul"});
    detail::put({"s1%kind ", s1.kind});
    int answer = 0;
    precision_constants::read_int(answer);
    return complex_8{};
  }
  return real_with_scalar(
      s1, " trouble in cpscmul", [sc](double x) { return value_op(carith::mul, sc, re(x)); },
      [sc](const taylor& t) { return ct::ctmul(t, sc); });
}

complex_8 cpaddsc(const real_8& s1, cplx sc) {
  return real_with_scalar(
      s1, " trouble in cpaddsc", [sc](double x) { return value_op(carith::add, re(x), sc); },
      [sc](const taylor& t) { return ct::ctadd(t, sc); });
}

complex_8 cpscadd(cplx sc, const real_8& s1) {
  return real_with_scalar(
      s1, " trouble in cpscadd", [sc](double x) { return value_op(carith::add, sc, re(x)); },
      [sc](const taylor& t) { return ct::ctadd(t, sc); });
}

complex_8 cpsubsc(const real_8& s1, cplx sc) {
  return real_with_scalar(
      s1, " trouble in cpsubsc", [sc](double x) { return value_op(carith::sub, re(x), sc); },
      [sc](const taylor& t) { return ct::ctsub(t, sc); });
}

complex_8 cpscsub(cplx sc, const real_8& s1) {
  return real_with_scalar(
      s1, " trouble in cpscsub", [sc](double x) { return value_op(carith::sub, sc, re(x)); },
      [sc](const taylor& t) { return ct::csubt(sc, t); });
}

complex_8 cpdivsc(const real_8& s1, cplx sc) {
  return real_with_scalar(
      s1, " trouble in cpdivsc", [sc](double x) { return value_op(carith::div, re(x), sc); },
      [sc](const taylor& t) { return ct::ctdiv(t, sc); });
}

// sc / x by the complex formula with x as (x, 0).
complex_8 cpscdiv(cplx sc, const real_8& s1) {
  return real_with_scalar(
      s1, " trouble in cpscdiv", [sc](double x) { return value_op(carith::div, sc, re(x)); },
      [sc](const taylor& t) { return ct::cdivt(sc, t); });
}

// --- powers and elementary functions -----------------------------------------------------

namespace {

// z^n by products, the reciprocal of z^-n for n < 0.
cplx integer_power(cplx z, int n) {
  cplx p{1.0, 0.0};
  const int m = n < 0 ? -n : n;
  for (int k = 0; k < m; ++k) p = ct::textbook_mul(p, z);
  return n < 0 ? ct::textbook_div(cplx(1.0, 0.0), p) : p;
}

// exp(w log z), w = (x, 0): the principal power.
cplx real_power(cplx z, double x) { return std::exp(ct::textbook_mul(cplx(x, 0.0), std::log(z))); }

template <class Value, class Series>
complex_8 function(const complex_8& s, std::string_view first, std::string_view second, Value value, Series series) {
  return pd::unary<complex_8>(s, first, second, value, series);
}

}  // namespace

complex_8 pow(const complex_8& s, int n) {
  return function(
      s, " trouble in POW", "s1%kind ", [n](cplx z) { return integer_power(z, n); },
      [n](const pair& t) { return ct::pow(t, n); });
}

complex_8 powr8(const complex_8& s, double x) {
  return function(
      s, " trouble in POWR8", "s1%kind ", [x](cplx z) { return real_power(z, x); },
      [x](const pair& t) { return ct::powr8(t, x); });
}

complex_8 powr(const complex_8& s, float x) {
  detail::single_precision();
  const double w = x;
  return function(
      s, " trouble in POWR", "s1%kind ", [w](cplx z) { return real_power(z, w); },
      [w](const pair& t) { return ct::powr8(t, w); });
}

complex_8 dexpt(const complex_8& s) {
  return function(
      s, " trouble in dexpt", "s1%kind ", [](cplx z) { return std::exp(z); },
      [](const pair& t) { return ct::exptpsat(t); });
}

complex_8 conjgt(const complex_8& s) {
  return function(
      s, " trouble in CONJGT", "s1%kind ", [](cplx z) { return cplx(z.real(), -z.imag()); },
      [](const pair& t) { return ct::conjgt(t); });
}

complex_8 dcost(const complex_8& s) {
  return function(
      s, " trouble in dcost", "s1%kind ", [](cplx z) { return std::cos(z); },
      [](const pair& t) { return ct::dcost(t); });
}

complex_8 dsint(const complex_8& s) {
  return function(
      s, " trouble in ", "s1%kind dsint", [](cplx z) { return std::sin(z); },
      [](const pair& t) { return ct::dsint(t); });
}

complex_8 dlogt(const complex_8& s) {
  return function(
      s, " trouble in dlogt", "s1%kind ", [](cplx z) { return std::log(z); },
      [](const pair& t) { return ct::logtpsat(t); });
}

complex_8 dsqrtt(const complex_8& s) {
  return function(
      s, " trouble in dsqrtt", "s1%kind ", [](cplx z) { return std::sqrt(z); },
      [](const pair& t) { return ct::dsqrtt(t); });
}

}  // namespace vok::polymorphic_complextaylor
