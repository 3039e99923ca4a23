#pragma once
// The kind dispatch of the polymorphic numbers, one template over the number
// types. A number type gives its traits: the series an operand stands for
// (its own, or the series form of an active knob built into knob slot 1 or
// 2), a value result, a series scratch result and the failure lines.

#include <string_view>

#include "vok/base/definition.hpp"

namespace vok::polymorphic_dispatch {

template <class P>
struct traits;

template <class P>
inline bool valid(const P& x) noexcept {
  return x.kind >= 1 && x.kind <= 3;
}
// A value, or a knob while knobs are off: both enter as their value.
template <class P>
inline bool as_value(const P& x) noexcept {
  return x.kind == 1 || (x.kind == 3 && !definition::knob);
}
template <class P>
inline bool stands_for_series(const P& x) noexcept {
  return x.kind == 2 || (x.kind == 3 && definition::knob);
}

// Two operands a and b (knob slots slot_a, slot_b) by the key kind(a) +
// 4 kind(b): values give value(a.r, b.r); otherwise a series result of
// series_series, series_value or value_series, an operand that is no series
// entering with its value. An unset operand: the failure lines, a fresh result.
template <class R, class A, class B, class Value, class SS, class SV, class VS>
R binary(const A& a, int slot_a, const B& b, int slot_b, std::string_view first, std::string_view second,
         Value value, SS series_series, SV series_value, VS value_series) {
  using T = traits<R>;
  if (!valid(a) || !valid(b)) {
    T::trouble(first, second);
    return R{};
  }
  const bool sa = stands_for_series(a), sb = stands_for_series(b);
  if (!sa && !sb) return T::value_result(value(a.r, b.r));
  return T::series_result([&] {
    if (sa && sb) {
      const auto ta = traits<A>::series_of(a, slot_a);
      return series_series(ta, traits<B>::series_of(b, slot_b));
    }
    if (sa) return series_value(traits<A>::series_of(a, slot_a), b.r);
    return value_series(a.r, traits<B>::series_of(b, slot_b));
  });
}

// One operand: value(a.r), or the series result of series(S) with S the series
// a stands for (an active knob in slot 1).
template <class R, class A, class Value, class Series>
R unary(const A& a, std::string_view first, std::string_view second, Value value, Series series) {
  using T = traits<R>;
  if (!valid(a)) {
    T::trouble(first, second);
    return R{};
  }
  if (as_value(a)) return T::value_result(value(a.r));
  return T::series_result([&] { return series(traits<A>::series_of(a, 1)); });
}

}  // namespace vok::polymorphic_dispatch
