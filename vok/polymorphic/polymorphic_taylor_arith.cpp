// The polymorphic real's arithmetic: one kind dispatch for every operator,
// the operation chosen by its code.

#include <array>
#include <cmath>

#include "vok/base/definition.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::polymorphic_taylor {

namespace df = vok::definition;

namespace {

using detail::series_of;
using detail::series_result;
using detail::trouble;

bool valid(const real_8& x) { return x.kind >= 1 && x.kind <= 3; }
bool active_knob(const real_8& x) { return x.kind == 3 && df::knob; }
bool stands_for_series(const real_8& x) { return x.kind == 2 || active_knob(x); }

double value_op(arith op, double a, double b) {
  switch (op) {
    case arith::add:
      return detail::apply<arith::add>(a, b);
    case arith::sub:
      return detail::apply<arith::sub>(a, b);
    case arith::mul:
      return detail::apply<arith::mul>(a, b);
    case arith::div:
      break;
  }
  return detail::apply<arith::div>(a, b);
}

// The series routines of each operation, indexed by its code.
constexpr std::array<tpsa::taylor (*)(tpsa::taylor, tpsa::taylor), 4> series_series{tpsa::add, tpsa::subs, tpsa::mul,
                                                                                   tpsa::div};
constexpr std::array<tpsa::taylor (*)(tpsa::taylor, double), 4> series_value{tpsa::daddsc, tpsa::dsubsc, tpsa::dmulsc,
                                                                            tpsa::ddivsc};
constexpr std::array<tpsa::taylor (*)(double, tpsa::taylor), 4> value_series{tpsa::dscadd, tpsa::dscsub, tpsa::dscmul,
                                                                            tpsa::dscdiv};
constexpr std::size_t at(arith op) { return static_cast<std::size_t>(op); }

}  // namespace

namespace detail {

real_8 binary_slow(arith op, const real_8& a, const real_8& b, std::string_view failure) {
  if (!valid(a) || !valid(b)) {
    trouble(failure, "s1%kind ,s2%kind ");
    return real_8{};
  }
  const bool sa = stands_for_series(a), sb = stands_for_series(b);
  if (!sa && !sb) return real_result(value_op(op, a.r, b.r));
  return series_result([&] {
    if (sa && sb) {
      // The first knob goes into varf1, a second one into varf2.
      const tpsa::taylor ta = series_of(a);
      return series_series[at(op)](ta, series_of(b, active_knob(a)));
    }
    if (sa) return series_value[at(op)](series_of(a), b.r);
    return value_series[at(op)](a.r, series_of(b));
  });
}

real_8 scalar_right_slow(arith op, const real_8& s, double x, std::string_view failure) {
  if (!valid(s)) {
    trouble(failure);
    return real_8{};
  }
  return series_result([&] { return series_value[at(op)](series_of(s), x); });
}

real_8 scalar_left_slow(arith op, double x, const real_8& s, std::string_view failure) {
  if (!valid(s)) {
    trouble(failure);
    return real_8{};
  }
  // Sums and products keep the series on the left, as the series layer's own
  // scalar forms do.
  return series_result([&] {
    if (op == arith::add || op == arith::mul) return series_value[at(op)](series_of(s), x);
    return value_series[at(op)](x, series_of(s));
  });
}

}  // namespace detail

real_8 pow(const real_8& s, int n) {
  if (detail::as_real(s)) return detail::real_result(std::pow(s.r, n));
  if (!valid(s)) {
    trouble(" trouble in POW ");
    return real_8{};
  }
  return series_result([&] { return tpsa::pow(series_of(s), n); });
}

}  // namespace vok::polymorphic_taylor
