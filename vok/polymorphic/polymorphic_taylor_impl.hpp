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
// The series that x stands for: its own, or the series form of a knob built
// into varf1 (second: varf2).
tpsa::taylor series_of(const real_8& x, bool second = false);

}  // namespace vok::polymorphic_taylor::detail
