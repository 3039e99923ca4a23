// Changes of a magnet's multipoles in both forms: one order added or set,
// modulated values written in, rest values restored.

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_def_element {

namespace pt = polymorphic_taylor;

namespace {

// Kinds whose objects read `an` and `bn` (the drift ignores them).
bool holds_multipoles(int kind) {
  switch (kind) {
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
    case 46: case 47: case 50: case 52: case 55:
      return true;
    default:
      return false;
  }
}

// Grown in place: the kind objects point at the arrays, not at entries.
template <class V>
void grow(sim_utils::bounded_array<V>& a, int n) {
  const int old = a.allocated ? a.size() : 0;
  a.lb = 1;
  a.allocated = true;
  a.v.resize(static_cast<std::size_t>(n));
  for (int k = old + 1; k <= n; ++k) {
    if constexpr (std::is_same_v<V, pt::real_8>) pt::a_opt(a(k));
    forms::assign(a(k), 0.0);
  }
}

template <class E>
void add_anbn(E& el, int nm, int f, double v, std::optional<bool> elec, const char* stop_line) {
  if (elec && *elec) {
    if (el.kind != 40 || !el.mr10) return;
    const int n = std::abs(nm);
    if (n > precision_constants::sector_nmul_max)
      vok_stop(record_io::list_directed_line({stop_line, n, precision_constants::sector_nmul_max}));
    auto& e = nm > 0 ? el.mr10->be : el.mr10->ae;
    if (n < 1 || n > e.size()) return;  // the bend's electric arrays are not made
    forms::add_scaled(e(n), f, precision_constants::volt_i * v);
    forms::refresh_derived(el);
    return;
  }
  if (el.kind == 31 || nm == 0) return;
  const int n = std::abs(nm);
  magnet_chart& p = *el.p;
  if (n <= p.nmul) {
    forms::add_scaled(nm > 0 ? el.bn(n) : el.an(n), f, v);
    forms::refresh_derived(el);
    return;
  }
  grow(el.an, n);
  grow(el.bn, n);
  p.nmul = n;
  forms::assign(nm > 0 ? el.bn(n) : el.an(n), v);
  if (holds_multipoles(el.kind)) {
    forms::refresh_derived(el);
  } else {
    std::string name = s_status::mytype[static_cast<std::size_t>(el.kind + s_status::mytype_offset)];
    name.resize(24, ' ');
    record_io::write_record(record_io::stdout_unit, " THIS MAGNET " + name + " CANNOT ACCEPT ANs AND BNs ");
  }
}

// The rest values (and the modulated parts) exist over nmul orders.
bool modulation_ready(const element& el, bool with_ac) {
  const int nmul = el.p->nmul;
  if (el.an_rest.size() < nmul || el.bn_rest.size() < nmul) return false;
  return !with_ac || (el.an_ac.size() >= nmul && el.bn_ac.size() >= nmul);
}

// Both forms refreshed after their coefficients changed.
void refresh_both(element& el, elementp& elp, bool real_form, bool polymorphic_form) {
  if (real_form) forms::refresh_derived(el);
  if (polymorphic_form) forms::refresh_derived(elp);
}

void restore(element& el, elementp& elp) {
  const int nmul = el.p->nmul;
  if (nmul <= 0 || !modulation_ready(el, false)) return;
  for (int n = 1; n <= nmul; ++n) {
    if (restore_mag) {
      el.bn(n) = el.bn_rest(n);
      el.an(n) = el.an_rest(n);
    }
    if (restore_magp) {
      forms::assign(elp.bn(n), el.bn_rest(n));
      forms::assign(elp.an(n), el.an_rest(n));
    }
  }
  refresh_both(el, elp, restore_mag, restore_magp);
}

// Both restore switches on for one magnet, put back on every exit.
class restore_all {
 public:
  restore_all() : mag_(restore_mag), magp_(restore_magp) { restore_mag = restore_magp = true; }
  ~restore_all() {
    restore_mag = mag_;
    restore_magp = magp_;
  }
  restore_all(const restore_all&) = delete;
  restore_all& operator=(const restore_all&) = delete;

 private:
  bool mag_;
  bool magp_;
};

template <class F>
void for_modulated(layout& r, F&& f) {
  fibre* c = r.start;
  const int n = r.n.value_or(0);
  for (int i = 1; i <= n && c != nullptr; ++i, c = c->next)
    if (c->mag && c->magp && c->mag->slow_ac != 0) f(*c->mag, *c->magp);
}

// Row 0 of the ramp (the lookup's current values) into both forms; its time
// offset switches the exit time patch of the magnet's fibre.
void transfer_ramp(element& el, elementp& elp, double t) {
  const table& r0 = el.ramp->rows.at(0);
  if (el.kind == 45) {
    const double v = r0.bn(1) * std::cos(6.283185307179586 * t * r0.an(1) / 299792458.0 + r0.bn(2)) + r0.an(2);
    el.volt = v;
    if (!elp.volt) elp.volt.emplace();
    forms::assign(*elp.volt, v);
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({" volt ", v, r0.bn(1)}));
  } else {
    const table& p0 = elp.ramp ? elp.ramp->rows.at(0) : r0;
    // a row shorter than nmul (nmul grown after reading) has nothing more to give
    const int n = std::min({el.p->nmul, r0.an.size(), p0.an.size()});
    for (int i = 1; i <= n; ++i) {
      el.bn(i) = r0.bn(i);
      el.an(i) = r0.an(i);
      forms::assign(elp.bn(i), p0.bn(i));
      forms::assign(elp.an(i), p0.an(i));
    }
  }
  patch* pa = el.parent_fibre ? el.parent_fibre->patch : nullptr;
  if (!pa) return;
  const short flag = pa->time.value_or(0);
  if (r0.tc != 0) {
    if (flag == 0 || flag == 1) pa->time = static_cast<short>(flag + 2);
    pa->b_t = r0.tc;
  } else {
    if (flag == 2 || flag == 3) pa->time = static_cast<short>(flag - 2);
    pa->b_t = 0.0;
  }
}

}  // namespace

void add_anbnr(element& el, int nm, int f, double v, std::optional<bool> elec) {
  add_anbn(el, nm, f, v, elec, " ADD_ANBNR NOT PERMITTED N>SECTOR_NMUL  ");
}
void add_anbnp(elementp& el, int nm, int f, double v, std::optional<bool> elec) {
  add_anbn(el, nm, f, v, elec, " ADD_ANBNP NOT PERMITTED N>SECTOR_NMUL  ");
}

void transfer_anbn(element& el, elementp& elp, std::optional<double> vr, std::optional<double> dvr,
                   const pt::real_8* vp, const pt::real_8* dvp, std::optional<double> t) {
  if (el.kind == 31) return;
  const int nmul = el.p->nmul;
  if (el.ramp) {
    transfer_ramp(el, elp, t.value_or(0.0));
  } else if (nmul > 0 && modulation_ready(el, true)) {
    // only a modulated magnet holds rest and modulated parts to combine
    if (vr) {
      const double a = *vr;
      const double d = dvr.value_or(0.0);
      for (int n = 1; n <= nmul; ++n) {
        el.bn(n) = a * el.bn_rest(n) + d * el.bn_ac(n);
        el.an(n) = a * el.an_rest(n) + d * el.an_ac(n);
        forms::assign(elp.bn(n), el.bn(n));
        forms::assign(elp.an(n), el.an(n));
      }
    } else if (vp && dvp) {
      for (int n = 1; n <= nmul; ++n) {
        pt::equal(elp.bn(n), (*vp) * el.bn_rest(n) + (*dvp) * el.bn_ac(n));
        pt::equal(elp.an(n), (*vp) * el.an_rest(n) + (*dvp) * el.an_ac(n));
        pt::realequal(el.bn(n), elp.bn(n));
        pt::realequal(el.an(n), elp.an(n));
      }
    }
  }
  refresh_both(el, elp, true, true);
}

void restore_anbn_single(element& el, elementp& elp) { restore(el, elp); }

void force_restore_anbn_single(element& el, elementp& elp) {
  if (el.p->nmul <= 0) return;
  restore_all guard;
  restore(el, elp);
}

void restore_anbn(layout& r) { for_modulated(r, restore_anbn_single); }
void force_restore_anbn(layout& r) { for_modulated(r, force_restore_anbn_single); }

}  // namespace vok::s_def_element
