#pragma once
// Helpers shared by the source files of the polymorphic real.

#include <initializer_list>
#include <string_view>

#include "record_io/format.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::polymorphic_taylor::detail {

// One list-directed line on standard output.
void put(std::initializer_list<record_io::item> items);
// The text, cut to the message line, through the terminal pause.
void show(std::string_view text);
// x gets an engine vector of its own unless it holds one.
void take_vector(real_8& x);
// x as a series result of the level above; l0 the caller's level. False while
// the stability flag is down: x is then the empty series result and no level
// is entered.
bool open_result(real_8& x, int& l0);
// The failure lines of a member meeting an unset operand; an empty first
// line is left out.
void trouble(std::string_view first, std::string_view second = "s1%kind   ");
// A series result whose value make() gives; make() runs inside the raised
// level, so knob series forms are built there. Stability flag down: the empty
// series result.
template <class Make>
real_8 series_result(Make make) {
  real_8 r;
  int l0 = 0;
  if (!open_result(r, l0)) return r;
  tpsa::equal(r.t, make());
  definition::master = l0;
  return r;
}
// First-order engine: the series operation written straight into a scratch
// result (false: not that engine, the general path answers).
bool first_order_pair(arith op, int a, int b, real_8& out);
bool first_order_scalar(arith op, int t, double x, bool value_first, real_8& out);
// The series that x stands for: its own, or the series form of a knob built
// into varf1 (second: varf2).
tpsa::taylor series_of(const real_8& x, bool second = false);
// The function-overload pattern for one argument: a real or a knob while
// knobs are off gives real(value); a series or an active knob gives the series
// result of series(X), X the series x stands for; an unset argument prints
// the failure lines and gives an unset result.
template <class Real, class Series>
real_8 overload(const real_8& x, std::string_view failure, Real real, Series series) {
  if (as_real(x)) return real_result(real(x.r));
  if (x.kind != 2 && x.kind != 3) {
    trouble(failure);
    return real_8{};
  }
  return series_result([&] { return series(series_of(x)); });
}

// The pattern for two arguments: both reals (or knobs while knobs are off)
// give real(a, b); else the series result of ss, sv or vs on the series they
// stand for (a first knob into varf1, a second into varf2) and the values of
// the others; an unset argument prints the failure lines and gives an unset
// result.
template <class Real, class SS, class SV, class VS>
real_8 overload2(const real_8& a, const real_8& b, std::string_view failure, Real real, SS ss, SV sv, VS vs) {
  const auto valid = [](const real_8& x) { return x.kind >= 1 && x.kind <= 3; };
  if (!valid(a) || !valid(b)) {
    trouble(failure, "s1%kind ,s2%kind ");
    return real_8{};
  }
  const bool sa = !as_real(a), sb = !as_real(b);
  if (!sa && !sb) return real_result(real(a.r, b.r));
  return series_result([&] {
    if (sa && sb) {
      const tpsa::taylor ta = series_of(a);
      return ss(ta, series_of(b, a.kind == 3));
    }
    if (sa) return sv(series_of(a), b.r);
    return vs(a.r, series_of(b));
  });
}

}  // namespace vok::polymorphic_taylor::detail
