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

using detail::overload2;
using detail::series_of;
using detail::series_result;
using detail::trouble;
using detail::first_order_pair;
using detail::first_order_scalar;

bool valid(const real_8& x) { return x.kind >= 1 && x.kind <= 3; }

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

real_8 binary_slow(arith op, packed pa, double ar, double as, packed pb, double br, double bs,
                   std::string_view failure) {
  real_8 r;
  const bool sa = pa.kind == 2, sb = pb.kind == 2;
  const auto plain = [](packed p) { return p.kind == 1 || (p.kind == 3 && !df::knob); };
  if ((sa || plain(pa)) && (sb || plain(pb))) {
    if (sa && sb && first_order_pair(op, pa.t, pb.t, r)) return r;
    if (sa && !sb && first_order_scalar(op, pa.t, br, false, r)) return r;
    if (!sa && sb && first_order_scalar(op, pb.t, ar, true, r)) return r;
  }
  return overload2(
      unpack(pa, ar, as), unpack(pb, br, bs), failure, [op](double u, double v) { return value_op(op, u, v); }, series_series[at(op)],
      series_value[at(op)], value_series[at(op)]);
}

real_8 scalar_right_slow(arith op, packed p, double sr, double ss, double x, std::string_view failure) {
  real_8 r;
  if (p.kind == 2 && first_order_scalar(op, p.t, x, false, r)) return r;
  const real_8 s = unpack(p, sr, ss);
  if (!valid(s)) {
    trouble(failure);
    return real_8{};
  }
  return series_result([&] { return series_value[at(op)](series_of(s), x); });
}

real_8 scalar_left_slow(arith op, double x, packed p, double sr, double ss, std::string_view failure) {
  real_8 r;
  if (p.kind == 2 && first_order_scalar(op, p.t, x, op == arith::sub || op == arith::div, r)) return r;
  const real_8 s = unpack(p, sr, ss);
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

real_8 dmulmapconcat(const real_8& s, const tpsalie::damap& m) {
  return detail::overload(
      s, " trouble in dmulmapconcat ", [](double v) { return v; },
      [&m](tpsa::taylor t) { return tpsalie::trxtaylor(t, m); });
}

}  // namespace vok::polymorphic_taylor
