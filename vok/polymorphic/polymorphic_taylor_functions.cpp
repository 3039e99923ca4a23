// The polymorphic real's elementary functions: the series and failure paths
// behind the inline real paths, and the norms.

#include <array>
#include <cmath>
#include <string_view>

#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/complex_taylor_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/taylor/tpsa_bessel.hpp"

namespace vok::polymorphic_taylor {

namespace {

namespace ct = vok::complex_taylor;

using detail::degree;
using detail::overload;
using detail::trouble;

tpsa::taylor in_degrees(tpsa::taylor (*f)(tpsa::taylor), tpsa::taylor x) { return f(tpsa::dmulsc(x, degree)); }

constexpr double radian = 57.29577951308232;

// x as the real series of a pair of the routine's own, the pair function, its
// real series back.
tpsa::taylor through_pair(ct::complextaylor (*f)(const ct::complextaylor&), tpsa::taylor x) {
  ct::detail::work_pair w;
  tpsa::equal(w.p.r, x);
  ct::equal(w.p, f(w.p));
  return tpsa::unaryadd(w.p.r);
}

struct member {
  std::string_view failure;
  tpsa::taylor (*series)(tpsa::taylor);
};

// By fn code; pabs has its own series path.
const std::array<member, 20> members{{
    {" trouble in dexpt ", tpsa::dexpt},
    {" trouble in dlogt ", tpsa::dlogt},
    {" trouble in dsqrtt ", tpsa::dsqrtt},
    {" trouble in dsint ", tpsa::dsint},
    {" trouble in dcost ", tpsa::dcost},
    {" trouble in dtant ", tpsa::dtant},
    {" trouble in dsindt ", [](tpsa::taylor x) { return in_degrees(tpsa::dsint, x); }},
    {" trouble in dcosdt ", [](tpsa::taylor x) { return in_degrees(tpsa::dcost, x); }},
    {" trouble in dtandt ", [](tpsa::taylor x) { return in_degrees(tpsa::dtant, x); }},
    {"", tpsa::unaryadd},
    {" trouble in unarySUB ", tpsa::unarysub},
    {" trouble in Pabs ", nullptr},
    {" trouble in datant ", tpsa::datanht},
    {" trouble in dtanht ", tpsa::dtanht},
    {" trouble in datant ", [](tpsa::taylor x) { return ct::datantt(x); }},
    {" trouble in datanDt ", [](tpsa::taylor x) { return tpsa::dmulsc(ct::datantt(x), radian); }},
    {" trouble in dsinht ", [](tpsa::taylor x) { return through_pair(ct::dsinht, x); }},
    {" trouble in dcosht ", [](tpsa::taylor x) { return through_pair(ct::dcosht, x); }},
    {"", [](tpsa::taylor x) { return ct::dasintt(x); }},
    {" trouble in dacost ", [](tpsa::taylor x) { return ct::dacostt(x); }},
}};

double unused(double v) { return v; }

}  // namespace

namespace detail {

real_8 function_slow(fn f, packed p, double r, double s) {
  const real_8 x = unpack(p, r, s);
  const member& m = members[static_cast<std::size_t>(f)];
  if (f == fn::dasint && x.kind != 2 && x.kind != 3) return real_8{};
  if (f != fn::pabs) return overload(x, m.failure, unused, m.series);
  // The sign is that of the constant part of a series, of the value of a knob.
  const double c = x.kind == 2 ? tpsa::getchar(x.t, "0") : x.r;
  return overload(x, m.failure, unused, [c](tpsa::taylor t) { return c < 0 ? tpsa::unarysub(t) : tpsa::unaryadd(t); });
}

real_8 power_slow(const real_8& x, double e, std::string_view failure) {
  return overload(x, failure, unused, [e](tpsa::taylor t) { return tpsa::powr8(t, e); });
}

// The angle of a series: atan(y/x) away from +-pi/2, acos(x/rho) (the sign of
// y0 on its higher terms) within 0.4 of it, the constant part then replaced
// by the quadrant-correct atan2(y0, x0).
real_8 angle_slow(const real_8& y, const real_8& x, bool degrees) {
  const auto valid = [](const real_8& v) { return v.kind >= 1 && v.kind <= 3; };
  if (!valid(y) || !valid(x)) {
    detail::show(degrees ? " Problems in datand2t " : " Problems in datan2t ");
    return real_8{};
  }
  // Two numbers took the inline path.
  const bool sy = !as_real(y), sx = !as_real(x);
  return series_result([&] {
    tpsa::taylor ty{}, tx{};
    if (sy) ty = series_of(y, true);
    if (sx) tx = series_of(x);
    const double y0 = sy ? tpsa::getchar(ty, "0") : y.r;
    const double x0 = sx ? tpsa::getchar(tx, "0") : x.r;
    const double a = std::atan2(y0, x0);
    tpsa::taylor t;
    if (std::abs(a) < 1.1707963267948966 || std::abs(a) > 1.9707963267948965) {
      const tpsa::taylor q = sy && sx ? tpsa::div(ty, tx) : sy ? tpsa::ddivsc(ty, x.r) : tpsa::dscdiv(y.r, tx);
      t = ct::datantt(q);
      t = tpsa::daddsc(tpsa::dsubsc(t, tpsa::getchar(t, "0")), a);
    } else {
      const int sigma = y0 < 0 ? -1 : 1;
      const tpsa::taylor rho = tpsa::dsqrtt(sy && sx ? tpsa::add(tpsa::pow(ty, 2), tpsa::pow(tx, 2))
                                            : sy     ? tpsa::daddsc(tpsa::pow(ty, 2), x.r * x.r)
                                                     : tpsa::dscadd(y.r * y.r, tpsa::pow(tx, 2)));
      t = ct::dacostt(sx ? tpsa::div(tx, rho) : tpsa::dscdiv(x.r, rho));
      t = tpsa::daddsc(tpsa::iscmul(sigma, tpsa::dsubsc(t, tpsa::getchar(t, "0"))), a);
    }
    return degrees ? tpsa::dmulsc(t, radian) : t;
  });
}

}  // namespace detail

tpsa::taylor datan2tt(const tpsa::taylor& y, const tpsa::taylor& x) {
  const int m0 = definition::master;
  tpsa::taylor result;
  tpsa::asstaylor(result);
  real_8 y8, x8, r8;
  a_opt(y8, &x8, &r8);
  equal(x8, polymorpht(x));
  equal(y8, polymorpht(y));
  equal(r8, datan2t(y8, x8));
  tpsa::equal(result, r8.t);
  definition::master = m0;
  k_opt(r8, &x8, &y8);
  return result;
}

real_8 nbip(int n, const real_8& x, const real_8& y) {
  return detail::overload2(
      x, y, " trouble in nbip ", [n](double u, double v) { return tpsa::nbitreal(n, u, v); },
      [n](tpsa::taylor u, tpsa::taylor v) { return tpsa::nbittaylor(n, u, v); },
      [n](tpsa::taylor u, double v) { return tpsa::nbittaylortr(n, u, v); },
      [n](double u, tpsa::taylor v) { return tpsa::nbittaylorrt(n, u, v); });
}

double abst(const real_8& x) {
  if (x.kind == 1 || x.kind == 3) return std::abs(x.r);
  if (x.kind == 2) return std::abs(tpsa::getchar(x.t, "0"));
  trouble(" trouble in abst ");
  return 0.0;
}

double full_abst(const real_8& x) {
  if (x.kind == 1 || x.kind == 3) return std::abs(x.r);
  if (x.kind == 2) return tpsa::full_abst(x.t);
  trouble(" trouble in full_abst ");
  return 0.0;
}

}  // namespace vok::polymorphic_taylor
