// Magnets of a layout turned into other kinds in place: straight magnets into
// always-on standing-wave cavities, drift-kick magnets into matrix-kick ones.

#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/layouts/s_family.hpp"

namespace vok::madx_keywords {

namespace {

namespace se = s_def_element;
using polymorphic_taylor::real_8;

constexpr double clight = 299792458.0;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void put(std::optional<double>& x, double v) { x = v; }
void put(std::optional<real_8>& x, double v) {
  if (!x) se::forms::make(x.emplace());
  se::forms::assign(*x, v);
}

// Refilled at every conversion; holds the last one's values between calls.
fibre_key cavity_key;

bool prefix_matches(const std::string& el_name, std::string_view name, std::size_t m) {
  std::string head = el_name.substr(0, m);
  head.resize(m, ' ');
  return head == name.substr(0, m);
}

void update_always_on(fibre& f, std::optional<double> a, std::optional<double> r, std::optional<double> freq,
                      std::optional<double> t) {
  element& el = *f.mag;
  elementp& elp = *f.magp;
  if (!el.c4 || !el.c4->always_on.value_or(false)) return;
  if (freq) {
    put(el.freq, *freq);
    put(elp.freq, *freq);
  }
  if (t) {
    const double fr = el.freq.value_or(0);
    el.c4->t = *t / (fr / clight);
    elp.c4->t = *t / (fr / clight);
  }
  if (r) {
    put(el.c4->r, *r);
    put(elp.c4->r, *r);
  }
  if (a) {
    put(el.c4->a, *a);
    put(elp.c4->a, *a);
  }
}

}  // namespace

void switch_to_cavity(fibre& f, std::string_view name, bool kill_sextupole, std::optional<double> a,
                      std::optional<double> r, std::optional<double> freq, std::optional<double> t) {
  switch (f.mag->kind) {
    case 32:
    case 36:
    case 37:
    case 40:
    case 46:
    case 50:
      break;
    case 34:
      update_always_on(f, a, r, freq, t);
      return;
    default:
      return;
  }
  const std::size_t m = name.find_last_not_of(' ') == std::string_view::npos ? 0 : name.find_last_not_of(' ') + 1;
  {
    element& el = *f.mag;
    const int nmul = el.p->nmul;
    if (prefix_matches(el.name, name, m)) {
      if (kill_sextupole && nmul > 2) {
        say({std::string_view(el.name)});
        s_family::addp_anbn(f, 3, 0, 0.0);
        s_family::addp_anbn(f, -3, 0, 0.0);
      } else {
        say({std::string_view(el.name), " not changed "});
      }
      return;
    }
    if (!(el.p->b0 == 0)) return;
    say({std::string_view(el.name)});
    if (nmul != el.an.size()) vok_stop(record_io::list_directed_line({"error in switch_to_cavity "}), 666);
  }

  // The fields (coefficient times p0c) carry over: a cavity of the same
  // reference gets the very coefficients back.
  element& el = *f.mag;
  const int nmul = el.p->nmul;
  const double p0c_old = el.p->p0c;
  std::vector<double> an(nmul + 1), bn(nmul + 1);
  for (int i = 1; i <= nmul; ++i) {
    an[i] = el.an(i);
    bn[i] = el.bn(i);
  }

  zero_key(cavity_key);
  cavity_key.magnet = "rfcavity";
  cavity_key.list.volt = 0;
  cavity_key.list.lag = 0;
  cavity_key.list.freq = freq.value_or(0);
  cavity_key.list.harmonic = 1;
  cavity_key.list.n_bessel = 0;
  cavity_key.list.l = el.l;
  cavity_key.list.name = el.name;
  cavity_key.list.vorname = el.vorname;
  cavity_key.exact = el.p->exact;
  cavity_key.method = el.p->method;
  cavity_key.nstep = el.p->nst;

  se::zero_el(*f.mag, -1);
  se::zero_elp(*f.magp, -1);
  se::zero_el(*f.mag, 0);
  se::zero_elp(*f.magp, 0);
  int error = 0;
  create_fibre(f, cavity_key, error, true);

  element& c = *f.mag;
  elementp& cp = *f.magp;
  const double p0c_new = c.p->p0c;
  for (int i = nmul; i >= 1; --i) {
    const double ai = p0c_new == p0c_old ? an[i] : an[i] * p0c_old / p0c_new;
    const double bi = p0c_new == p0c_old ? bn[i] : bn[i] * p0c_old / p0c_new;
    s_family::addp_anbn(f, -i, 0, ai);
    s_family::addp_anbn(f, i, 0, bi);
  }

  put(c.c4->a, 1.0);
  put(cp.c4->a, 1.0);
  if (a) {
    put(c.c4->a, *a);
    put(cp.c4->a, *a);
  }
  put(c.c4->r, 0.0);
  put(cp.c4->r, 0.0);
  if (r) {
    put(c.c4->r, *r);
    put(cp.c4->r, *r);
  }
  c.c4->phase0 = 0.0;
  c.c4->always_on = true;
  cp.c4->always_on = true;
  if (freq) {
    put(c.freq, *freq);
    put(cp.freq, *freq);
    if (t) {
      c.c4->t = *t / (*freq / clight);
      cp.c4->t = *t / (*freq / clight);
    }
  }
}

void switch_layout_to_cavity(layout& L, std::string_view name, bool kill_sextupole, std::optional<double> a,
                             std::optional<double> r, std::optional<double> freq, std::optional<double> t) {
  const int n = L.n.value_or(0);
  fibre* p = L.start;
  for (int i = 0; i < n && p != nullptr; ++i) {
    switch_to_cavity(*p, name, kill_sextupole, a, r, freq, t);
    p = p->next;
  }
}

void switch_to_kind7(fibre& f) {
  element& el = *f.mag;
  const int kind = el.kind;
  if (kind != 32 && kind != 40 && kind != 46 && kind != 50) return;
  se::zero_elp(*f.magp, -1);
  magnet_chart& p = *el.p;
  el.l = p.ld;
  p.lc = p.ld;
  p.exact = false;
  se::zero_elp(*f.magp, 0);
  if (kind == 40) {
    el.mr10.reset();
  } else if (kind == 46 || kind == 50) {
    el.k16.reset();
  }
  el.kind = 37;
  se::setfamilyr(el);
  se::cop_el_elp(el, *f.magp);
}

}  // namespace vok::madx_keywords
