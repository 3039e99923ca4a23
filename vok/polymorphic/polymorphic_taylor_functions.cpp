// The polymorphic real's elementary functions: the series and failure paths
// behind the inline real paths, and the norms.

#include <array>
#include <cmath>
#include <string_view>

#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/taylor/tpsa_bessel.hpp"

namespace vok::polymorphic_taylor {

namespace {

using detail::degree;
using detail::overload;
using detail::trouble;

tpsa::taylor in_degrees(tpsa::taylor (*f)(tpsa::taylor), tpsa::taylor x) { return f(tpsa::dmulsc(x, degree)); }

struct member {
  std::string_view failure;
  tpsa::taylor (*series)(tpsa::taylor);
};

// By fn code; pabs has its own series path.
const std::array<member, 14> members{{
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
}};

double unused(double v) { return v; }

}  // namespace

namespace detail {

real_8 function_slow(fn f, packed p, double r, double s) {
  const real_8 x = unpack(p, r, s);
  const member& m = members[static_cast<std::size_t>(f)];
  if (f != fn::pabs) return overload(x, m.failure, unused, m.series);
  // The sign is that of the constant part of a series, of the value of a knob.
  const double c = x.kind == 2 ? tpsa::getchar(x.t, "0") : x.r;
  return overload(x, m.failure, unused, [c](tpsa::taylor t) { return c < 0 ? tpsa::unarysub(t) : tpsa::unaryadd(t); });
}

real_8 power_slow(const real_8& x, double e, std::string_view failure) {
  return overload(x, failure, unused, [e](tpsa::taylor t) { return tpsa::powr8(t, e); });
}

}  // namespace detail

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
