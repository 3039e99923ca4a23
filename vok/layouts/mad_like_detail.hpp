#pragma once
// Steps shared by the keyword constructors: the start from a template or the
// defaults, the lengths, the name rule and the roll angle.

#include <string>
#include <string_view>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/layouts/mad_like_constructors.hpp"

namespace vok::mad_like::detail {

inline el_desc start(const el_desc* list) {
  if (list) return *list;
  el_desc d;
  el_0(d, 0);
  return d;
}

inline void lengths(el_desc& d, double l) {
  d.l = l;
  d.ld = l;
  d.lc = l;
}

inline std::string trimmed(std::string_view s) {
  const std::size_t last = s.find_last_not_of(' ');
  return std::string(last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1));
}

// Above 24 characters only the first 16 are kept, with a warning line.
inline void set_name(el_desc& d, std::string_view name) {
  if (name.size() > 24) {
    record_io::write_record(record_io::stdout_unit, " IS TRUNCATED TO  " + std::string(name.substr(0, 16)));
    d.name = trimmed(name.substr(0, 16));
  } else {
    d.name = trimmed(name);
  }
}

// tilt(n) under the natural flag, tilt(0) otherwise; nothing without a record.
// An order with no natural angle (beyond 22) takes tilt(0).
inline void natural_tilt(el_desc& d, const tilt_angles* t, int n) {
  if (!t) return;
  const bool has = t->natural && n >= 0 && n <= 22;
  d.tilt = has ? t->angle[static_cast<std::size_t>(n)] : t->angle[0];
}
inline void explicit_tilt(el_desc& d, const tilt_angles* t) {
  if (t) d.tilt = t->angle[0];
}

// The thick kind unless the element is thin and may be.
inline int thick_or_thin(const el_desc& d, double l, int thick, int thin) {
  return (l != 0 || !d.allow_thin) ? thick : thin;
}

// " ANGLE=0 IN " with the name in 16 columns.
inline void angle_zero_line(std::string_view name) {
  record_io::write_record(record_io::stdout_unit, " ANGLE=0 IN " + record_io::format_value("a16", name) +
                                                      " CHANGED TO DRIFT-KICK ");
}

}  // namespace vok::mad_like::detail
