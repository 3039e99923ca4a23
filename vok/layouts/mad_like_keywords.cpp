// Keyword constructors of straight elements: drifts, markers, monitors,
// collimators, multipoles, kickers, solenoids, thin and single multipoles.

#include <cstddef>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_detail.hpp"
#include "vok/layouts/s_def_element.hpp"

namespace vok::mad_like {

using namespace detail;

namespace {

namespace ss = vok::s_status;

std::size_t at(int n) { return static_cast<std::size_t>(n); }

// Drift-like elements: one step of method 2.
el_desc one_step(std::string_view name, double l, int kind, const el_desc* list) {
  el_desc d = start(list);
  lengths(d, l);
  d.kind = kind;
  d.nst = 1;
  d.method = 2;
  set_name(d, name);
  return d;
}

// Collimators get their default aperture in el_q; a template is taken as it
// stands (a batch run must not wait on the terminal).
el_desc collimator(std::string_view name, opt l, const tilt_angles* t, const el_desc* list, int kind) {
  if (list) record_io::write_record(record_io::stdout_unit, " WHAT ABOUT WRITING THE CODE USING X AND Y");
  el_desc d = one_step(name, list ? list->l : l.value_or(0), kind, list);
  set_ap = true;
  explicit_tilt(d, t);
  return d;
}

// A straight multipole of one order n with strength k.
el_desc straight_multipole(std::string_view name, opt l, opt k, int n, const tilt_angles* t,
                           const el_desc* list) {
  el_desc d = start(list);
  const double len = list ? list->l : l.value_or(0);
  const double kn = list ? list->k_normal[at(n)] : k.value_or(0);
  lengths(d, len);
  d.k_normal[at(n)] = kn;
  d.nmul = n;
  d.kind = thick_or_thin(d, len, ss::madkind2, ss::madkind3n);
  natural_tilt(d, t, n);
  set_name(d, name);
  return d;
}

// Highest order 22..1 with a normal or skew strength, 0 when none.
int highest_order(const el_desc& d) {
  for (int n = 22; n >= 1; --n)
    if (d.k_normal[at(n)] != 0 || d.k_skew[at(n)] != 0) return n;
  return 0;
}

}  // namespace

el_desc drft(std::string_view name, opt l, const el_desc* list) {
  return one_step(name, list ? list->l : l.value_or(0), 31, list);
}

el_desc superdrft(std::string_view name, opt l, const el_desc* list) {
  el_desc d = start(list);
  lengths(d, list ? list->l : l.value_or(0));
  d.kind = 57;
  d.method = 2;
  set_name(d, name);
  return d;
}

el_desc mark(std::string_view name, const el_desc* list) {
  el_desc d = start(list);
  d.kind = 30;
  set_name(d, name);
  return d;
}

el_desc changeref(std::string_view name, const std::array<double, 3>& ang, const std::array<double, 3>& t,
                  int patchg) {
  el_desc d = start(nullptr);
  d.kind = 30;
  d.b_ang = ang;
  d.b_d = t;
  d.patch_code = patchg;
  set_name(d, name);
  return d;
}

el_desc monit(std::string_view name, opt l, const tilt_angles* t, const el_desc* list) {
  el_desc d = one_step(name, list ? list->l : l.value_or(0), 41, list);
  explicit_tilt(d, t);
  return d;
}

el_desc hmonit(std::string_view name, opt l) { return one_step(name, l.value_or(0), 42, nullptr); }
el_desc vmonit(std::string_view name, opt l) { return one_step(name, l.value_or(0), 43, nullptr); }
el_desc instrumen(std::string_view name, opt l) { return one_step(name, l.value_or(0), 44, nullptr); }

el_desc rcolit(std::string_view name, opt l, const tilt_angles* t, const el_desc* list) {
  return collimator(name, l, t, list, 48);
}
el_desc ecolit(std::string_view name, opt l, const tilt_angles* t, const el_desc* list) {
  return collimator(name, l, t, list, 49);
}

el_desc quadtilt(std::string_view name, opt l, opt k1, const tilt_angles* t, const el_desc* list) {
  return straight_multipole(name, l, k1, 2, t, list);
}
el_desc sexttilt(std::string_view name, opt l, opt k2, const tilt_angles* t, const el_desc* list) {
  return straight_multipole(name, l, k2, 3, t, list);
}
el_desc octutilt(std::string_view name, opt l, opt k3, const tilt_angles* t, const el_desc* list) {
  return straight_multipole(name, l, k3, 4, t, list);
}

el_desc hkicktilt(std::string_view name, opt l, opt kick, const tilt_angles* t) {
  el_desc d = start(nullptr);
  const double len = l.value_or(0);
  const double k = kick.value_or(0);
  lengths(d, len);
  if (len != 0) {
    d.kind = ss::madkind2;
    d.k_normal[1] = -k / len;
    d.nmul = 2;
  } else {
    d.kind = ss::madkind3n;
    d.k_normal[1] = -k;
    d.nmul = 1;
  }
  madkick = true;
  natural_tilt(d, t, 1);
  set_name(d, name);
  return d;
}

el_desc vkicktilt(std::string_view name, opt l, opt kick, const tilt_angles* t) {
  el_desc d = start(nullptr);
  const double len = l.value_or(0);
  const double k = kick.value_or(0);
  lengths(d, len);
  if (len != 0) {
    d.kind = ss::madkind2;
    d.k_skew[1] = k / len;
    d.nmul = 2;
  } else {
    d.kind = ss::madkind3s;
    d.k_skew[1] = k;
    d.nmul = 1;
  }
  madkick = true;
  natural_tilt(d, t, 1);
  set_name(d, name);
  return d;
}

el_desc gkicktilt(std::string_view name, opt l, opt hkick, opt vkick, const tilt_angles* t, const el_desc* list) {
  el_desc d = start(list);
  const double len = list ? list->l : l.value_or(0);
  const double hk = list ? list->k_normal[1] : hkick.value_or(0);
  const double vk = list ? list->k_skew[1] : vkick.value_or(0);
  lengths(d, len);
  d.kind = thick_or_thin(d, len, ss::madkind2, 33);
  if (d.kind == 33) {
    d.k_normal[1] = -hk;
    d.k_skew[1] = vk;
    d.nmul = 1;
  } else {
    d.k_normal[1] = -hk / len;
    d.k_skew[1] = vk / len;
    d.nmul = 2;
  }
  madkick = true;
  natural_tilt(d, t, 1);
  set_name(d, name);
  return d;
}

el_desc soltilt(std::string_view name, opt l, opt ks, opt k1, const tilt_angles* t, const el_desc* list) {
  el_desc d = start(list);
  const double len = list ? list->l : l.value_or(0);
  const double bs = list ? list->b_sol : ks.value_or(0);
  const double q = list ? list->k_normal[2] : k1.value_or(0);
  lengths(d, len);
  d.kind = thick_or_thin(d, len, 35, 33);
  d.b_sol = bs;
  d.nmul = 2;
  if (d.kind == 35) d.k_normal[2] = q;
  if (t) d.tilt = t->natural ? 0.0 : t->angle[0];
  set_name(d, name);
  return d;
}

el_desc multipoletilt(std::string_view name, const tilt_angles* t, const el_desc& list) {
  el_desc d = list;
  lengths(d, list.l);
  d.kind = thick_or_thin(d, list.l, ss::madkind2, ss::madkind3n);
  natural_tilt(d, t, 2);
  set_name(d, name);
  return d;
}

el_desc bltilt(std::string_view name, opt k0, opt k1, const multipole_block* block, const tilt_angles* t,
               const el_desc* list) {
  el_desc d;
  if (list) {
    d = *list;
    const int top = highest_order(d);
    if (top > 0) d.nmul = top;
    explicit_tilt(d, t);
  } else if (block) {
    el_0(d, 0);
    for (int n = 1; n <= block->n; ++n) {
      d.k_normal[at(n)] = block->bn[at(n)];
      d.k_skew[at(n)] = block->an[at(n)];
    }
    d.nmul = block->n;
    // the block's second count is its natural order
    natural_tilt(d, t, block->spare);
  } else {
    if (!k0 && !k1) vok_stop(record_io::list_directed_line({"incorrect input in BLTILT"}), 444);
    el_0(d, 0);
    if (k0) d.k_normal[1] = *k0;
    if (k1) d.k_normal[2] = *k1;
    d.nmul = k1 ? 2 : 1;
    natural_tilt(d, t, d.nmul);
  }
  lengths(d, 0);
  d.kind = 33;
  set_name(d, name);
  return d;
}

el_desc smitilt(std::string_view name, opt k, std::optional<int> n, const tilt_angles* t, const el_desc* list) {
  el_desc d = start(list);
  double strength = k.value_or(0);
  int order = n.value_or(0);
  if (list) {
    lengths(d, 0);
    order = 1;
    for (int m = 22; m >= 1; --m) {
      if (d.k_normal[at(m)] != 0) {
        order = m;
        strength = d.k_normal[at(m)];
        break;
      }
      if (d.k_skew[at(m)] != 0) {
        order = -m;
        strength = d.k_skew[at(m)];
        break;
      }
    }
  }
  if (order >= 1 && order <= 10) {
    d.kind = 38;
    d.nmul = order;
    d.k_normal[at(order)] = strength;
  } else if (order <= -1 && order >= -10) {
    d.kind = 39;
    d.nmul = -order;
    d.k_skew[at(-order)] = strength;
  } else {
    record_io::write_record(record_io::stdout_unit,
                            " FORBIDDEN 'SMITILT'  " + record_io::format_value("i4", order));
  }
  if (list) {
    explicit_tilt(d, t);
  } else {
    natural_tilt(d, t, order < 0 ? -order : order);
  }
  set_name(d, name);
  return d;
}

}  // namespace vok::mad_like
