#pragma once
// Helpers shared by the source files of complex_8, and the traits through
// which complex_8 and real_8 take part in the one kind dispatch.

#include <initializer_list>
#include <string_view>

#include "record_io/format.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_dispatch.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::polymorphic_complextaylor::detail {

// One list-directed line on standard output.
void put(std::initializer_list<record_io::item> items);
// The text, cut to the message line, through the terminal pause.
void show(std::string_view text);
void trouble(std::string_view first, std::string_view second);
// A series scratch result whose pair make() gives (make runs inside the
// raised level); the caller's level put back.
template <class Make>
complex_8 series_result(Make make) {
  const int m0 = definition::master;
  complex_8 r;
  asscp(r);
  complex_taylor::equal(r.t, make());
  definition::master = m0;
  return r;
}
// The pair x stands for: its own, or an active knob's series form in
// varc1 (slot 1) or varc2 (slot 2).
complextaylor series_of(const complex_8& x, int slot);
// The pair r + s (x(a) + i x(b)); an index below 1 gives no variable.
complextaylor knob_pair(cplx r, cplx s, int a, int b);

}  // namespace vok::polymorphic_complextaylor::detail

namespace vok::polymorphic_dispatch {

template <>
struct traits<polymorphic_complextaylor::complex_8> {
  using P = polymorphic_complextaylor::complex_8;
  static complex_taylor::complextaylor series_of(const P& x, int slot) {
    return polymorphic_complextaylor::detail::series_of(x, slot);
  }
  template <class Make>
  static P series_result(Make make) {
    return polymorphic_complextaylor::detail::series_result(make);
  }
  static P value_result(std::complex<double> v) { return polymorphic_complextaylor::detail::value_result(v); }
  static void trouble(std::string_view first, std::string_view second) {
    polymorphic_complextaylor::detail::trouble(first, second);
  }
};

// real_8 through its own helpers; a real_8's overload and overload2 are the
// same patterns with the right operand's knob slot 1 + (left is an active knob).
template <>
struct traits<polymorphic_taylor::real_8> {
  using P = polymorphic_taylor::real_8;
  static tpsa::taylor series_of(const P& x, int slot) { return polymorphic_taylor::detail::series_of(x, slot == 2); }
  template <class Make>
  static P series_result(Make make) {
    return polymorphic_taylor::detail::series_result(make);
  }
  static P value_result(double v) { return polymorphic_taylor::detail::real_result(v); }
  static void trouble(std::string_view first, std::string_view second) {
    polymorphic_taylor::detail::trouble(first, second);
  }
};

}  // namespace vok::polymorphic_dispatch
