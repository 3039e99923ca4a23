// Printing of polymorphic reals, quaternions and lists of them on file units.

#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/taylor/tpsa_text.hpp"

namespace vok::polymorphic_taylor {

std::string knob_text(double r, double s, int i) {
  std::string t = i >= 1 ? record_io::list_directed_line({r, "  +", s, "  (x_", i, ")"})
                         : record_io::list_directed_line({r});
  if (t.size() > line_len) t.resize(line_len);
  file_handler::context(t, std::nullopt, std::nullopt, false);
  return t;
}

void printpoly(const real_8& s, std::optional<int> unit, std::optional<double> prec) {
  const int u = unit.value_or(6);
  switch (s.kind) {
    case 1:
      record_io::write_record(u, record_io::list_directed_line({s.r}));
      return;
    case 2:
      tpsa::pri(s.t, u, prec);
      return;
    case 3:
      line = knob_text(s.r, s.s, s.i);
      record_io::write_record(u, line);
      if (s.alloc) detail::show(" weird Taylor part should be deallocated ");
      return;
    case 0:
      detail::show("Warning not defined in Printpoly (real polymorph)");
      return;
    default:
      return;
  }
}

void printpolyq(const quaternion_8& q, std::optional<int> unit, std::optional<double> prec) {
  record_io::write_record(unit.value_or(6), record_io::list_directed_line({" quaternion_8 "}));
  for (const real_8& x : q.x) printpoly(x, unit, prec);
}

void print6(std::span<const real_8> s, std::optional<int> unit) {
  for (const real_8& x : s) printpoly(x, unit);
}

void printdouble(double x, int unit) { record_io::write_record(unit, record_io::list_directed_line({x})); }

void printsingle(float x, int unit) {
  record_io::write_record(unit, record_io::list_directed_line({static_cast<double>(x)}));
}

}  // namespace vok::polymorphic_taylor
