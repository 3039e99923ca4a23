// Single multipole components added to a descriptor, the single-multipole
// check, and tilt records with an explicit angle.

#include <cstdlib>
#include <string>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/layouts/mad_like.hpp"

namespace vok::mad_like {

void checksmi(const el_desc& s, int m) {
  bool fails = false;
  if (s.kind == 38) fails = s.nmul != m;
  if (s.kind == 39) fails = s.nmul != -m;
  if (!fails) return;
  const std::string& kind_name = s_status::mytype[static_cast<std::size_t>(s.kind + s_status::mytype_offset)];
  record_io::write_record(record_io::stdout_unit, record_io::format_value("a24", kind_name) + " " +
                                                      record_io::format_value("i4", s.nmul) +
                                                      " DOES NOT ALLOW POLE  " + record_io::format_value("i4", 2 * m));
}

namespace {

// An order-1 value under madkick is a kick angle: the strength that gives it
// over the length (a horizontal kick bends the other way).
double kick_strength(const el_desc& s, double v, bool normal) {
  if (!madkick) return v;
  if (normal) v = -v;
  if (s.l != 0) v /= s.l;
  return v;
}

el_desc add_normal(const el_desc& s, int n, double v) {
  checksmi(s, n);
  if (n == 1) v = kick_strength(s, v, true);
  el_desc r = s;
  r.k_normal[static_cast<std::size_t>(n)] += v;
  return r;
}

el_desc add_skew(const el_desc& s, int n, double v) {
  checksmi(s, -n);
  if (n == 1) v = kick_strength(s, v, false);
  el_desc r = s;
  r.k_skew[static_cast<std::size_t>(n)] += v;
  return r;
}

}  // namespace

el_desc a1(const el_desc& s, double v) { return add_skew(s, 1, v); }
el_desc a2(const el_desc& s, double v) { return add_skew(s, 2, v); }
el_desc a3(const el_desc& s, double v) { return add_skew(s, 3, v); }
el_desc a4(const el_desc& s, double v) { return add_skew(s, 4, v); }
el_desc a5(const el_desc& s, double v) { return add_skew(s, 5, v); }
el_desc a6(const el_desc& s, double v) { return add_skew(s, 6, v); }
el_desc a7(const el_desc& s, double v) { return add_skew(s, 7, v); }
el_desc a8(const el_desc& s, double v) { return add_skew(s, 8, v); }
el_desc a9(const el_desc& s, double v) { return add_skew(s, 9, v); }
el_desc a10(const el_desc& s, double v) { return add_skew(s, 10, v); }
el_desc b1(const el_desc& s, double v) { return add_normal(s, 1, v); }
el_desc b2(const el_desc& s, double v) { return add_normal(s, 2, v); }
el_desc b3(const el_desc& s, double v) { return add_normal(s, 3, v); }
el_desc b4(const el_desc& s, double v) { return add_normal(s, 4, v); }
el_desc b5(const el_desc& s, double v) { return add_normal(s, 5, v); }
el_desc b6(const el_desc& s, double v) { return add_normal(s, 6, v); }
el_desc b7(const el_desc& s, double v) { return add_normal(s, 7, v); }
el_desc b8(const el_desc& s, double v) { return add_normal(s, 8, v); }
el_desc b9(const el_desc& s, double v) { return add_normal(s, 9, v); }
el_desc b10(const el_desc& s, double v) { return add_normal(s, 10, v); }

tilt_angles r_r(const tilt_angles& t, double angle) {
  tilt_angles r = t;
  r.angle[0] = angle;
  r.natural = false;
  return r;
}

}  // namespace vok::mad_like
