// Multipole blocks in and out of magnets, and knob recipes that turn
// parameters of a polymorphic magnet into knobs.

#include <algorithm>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_def_element {

namespace pt = polymorphic_taylor;

namespace {

constexpr int block_orders = 22;

void check_orders(int nmul) {
  if (nmul <= block_orders) return;
  static const record_io::compiled_format line("(a21,1x,i4,1x,i4)");
  record_io::write_formatted(record_io::stdout_unit, line, {" NMAX NOT BIG ENOUGH ", nmul, block_orders});
}

void add_anbn(element& el, int nm, int f, double v) { add_anbnr(el, nm, f, v); }
void add_anbn(elementp& el, int nm, int f, double v) { add_anbnp(el, nm, f, v); }

template <class E>
void block_from(multipole_block& b, const E& el) {
  const int nmul = el.p->nmul;
  check_orders(nmul);
  bl_0(b, nmul);
  for (int n = 1; n <= std::min(nmul, block_orders); ++n) {
    b.an[n] = forms::value(el.an(n));
    b.bn[n] = forms::value(el.bn(n));
  }
}

template <class E>
void block_into(E& el, const multipole_block& b) {
  check_orders(el.p->nmul);
  if (el.p->nmul < b.n) add_anbn(el, b.n, 1, 0.0);
  // orders above the block's 22 are left as they are
  for (int n = 1; n <= std::min(el.p->nmul, block_orders); ++n) {
    forms::add_scaled(el.an(n), b.add, b.an[n]);
    forms::add_scaled(el.bn(n), b.add, b.bn[n]);
  }
  add_anbn(el, 1, 1, 0.0);
}

std::string normalised(std::string s) {
  file_handler::context(s);
  return s;
}

bool recipe_applies(elementp& el, const pol_block& b) {
  const std::string name = normalised(b.name);
  const std::string vorname = normalised(b.vorname);
  file_handler::context(el.name);
  file_handler::context(el.vorname);
  if (!name.empty()) {
    if (b.n_name == 0) {
      if (name != el.name) return false;
    } else if (b.n_name > 0) {
      const auto k = static_cast<std::size_t>(b.n_name);
      if (name.substr(0, k) != el.name.substr(0, k)) return false;
    }
  }
  if (!vorname.empty() && (vorname != el.vorname || name != el.name)) return false;
  return true;
}

bool flag(const bool* f) { return f != nullptr && *f; }

// x becomes knob `index` (offset by npara) of scale s; the fitted value is
// added and copied into the real magnet's parameter when the recipe says so.
void make_knob(pt::real_8& x, int index, double s, const pol_block& b, double* real_twin) {
  pt::make_it_knobr(x, b.npara + index, s);
  if (flag(b.set_tpsafit) && b.tpsafit)
    x.r += scale_tpsafit * (*b.tpsafit)[static_cast<std::size_t>(index)] * s;
  if (flag(b.set_element) && real_twin) *real_twin = x.r;
}

element* real_twin(const elementp& el) { return el.parent_fibre ? el.parent_fibre->mag : nullptr; }

void optional_knob(std::optional<pt::real_8>& x, int index, double s, const pol_block& b,
                   std::optional<double>* twin) {
  if (index <= 0 || !x) return;
  np_pol = std::max(np_pol, index);
  make_knob(*x, index, s, b, twin && *twin ? &**twin : nullptr);
}

// A magnet without a real twin with a wiggler gets its knobs all the same:
// the values the recipe would write into the twin go to a scratch copy.
void wiggler_knobs(nebrop& o, element* twin, const pol_block& b) {
  bool done = false;
  if (twin && twin->kind == 55 && twin->wi) {
    nebro_wiggler::elp_pol_nebro(o, *twin->wi, b, done);
    return;
  }
  nebro scratch;
  nebro_wiggler::pointers_nebror(scratch);
  nebro_wiggler::copy_elp_el(o, scratch);
  nebro_wiggler::elp_pol_nebro(o, scratch, b, done);
  nebro_wiggler::zero_nebror(scratch, -1);
}

void list_line(const std::string& name, const char* what, int n, double c, double brho) {
  static const record_io::compiled_format line("(a16,a8,1x,i4,1x,es18.8,1x,es18.8)");
  record_io::write_formatted(mfpolbloc, line, {name, what, n, c, c * brho});
}

}  // namespace

void bl_0(multipole_block& b, int k) { b = multipole_block{.n = k, .spare = 1, .add = 0}; }
void bl_el(multipole_block& b, const element& el) { block_from(b, el); }
void bl_elp(multipole_block& b, const elementp& el) { block_from(b, el); }
void el_bl(element& el, const multipole_block& b) { block_into(el, b); }
void elp_bl(elementp& el, const multipole_block& b) { block_into(el, b); }
void copy_bl(const multipole_block& source, multipole_block& destination) { destination = source; }

multipole_block unaryp_bl(const multipole_block& b) {
  multipole_block r = b;
  r.add = 1;
  return r;
}

void blpol_0(pol_block& b, int k) {
  b = pol_block{};
  b.san.fill(1.0);
  b.sbn.fill(1.0);
  b.san[0] = b.sbn[0] = 0;
  b.svolt = b.sfreq = b.sphas = b.sb_sol = 1;
  s_pol_nebro::blpol2_0(b.nebro, k);
  b.npara = k;
  if (use_tpsafit) {
    b.tpsafit = &tpsafit;
    b.set_tpsafit = &set_tpsafit;
    b.set_element = &set_element;
  }
  if (k > 0) definition::npara_wuq = 0;
}

void elp_pol(elementp& el, const pol_block& b) {
  check_orders(el.p->nmul);
  if (!recipe_applies(el, b)) return;
  if (!flag(b.set_tpsafit) && !set_element && el.knob) {
    std::string name = el.name;
    name.resize(16, ' ');
    record_io::write_record(record_io::stdout_unit, " BE CAREFUL USING A POL_BLOCK ON SAME MAGNET " + name);
  }
  el.knob = true;
  elp_pol_force(el, b);
}

void elp_pol_force(elementp& el, const pol_block& b) {
  check_orders(el.p->nmul);
  el.knob = true;
  int m = 0;
  for (int n = block_orders; n >= 1 && m == 0; --n)
    if (b.ian[n] != 0 || b.ibn[n] != 0) m = n;
  // every index in use counts, not only those of the top order
  for (int n = 1; n <= m; ++n) np_pol = std::max({np_pol, b.ian[n], b.ibn[n]});
  if (m >= 1) {
    if (el.p->nmul < m) add_anbnp(el, m, 1, 0.0);
    element* twin = real_twin(el);
    bool made = false;
    for (int n = 1; n <= m; ++n) {
      if (b.ian[n] > 0) {
        make_knob(el.an(n), b.ian[n], b.san[n], b, twin && twin->p->nmul >= n ? &twin->an(n) : nullptr);
        made = true;
      }
      if (b.ibn[n] > 0) {
        make_knob(el.bn(n), b.ibn[n], b.sbn[n], b, twin && twin->p->nmul >= n ? &twin->bn(n) : nullptr);
        made = true;
      }
    }
    if (made && (flag(b.set_tpsafit) || flag(b.set_element))) add_anbnp(el, 1, 1, 0.0);
  }
  element* twin = real_twin(el);
  if (el.kind == 34 || el.kind == 51) {
    optional_knob(el.volt, b.ivolt, b.svolt, b, twin ? &twin->volt : nullptr);
    optional_knob(el.freq, b.ifreq, b.sfreq, b, twin ? &twin->freq : nullptr);
    optional_knob(el.phas, b.iphas, b.sphas, b, twin ? &twin->phas : nullptr);
  }
  if (el.kind == 35) optional_knob(el.b_sol, b.ib_sol, b.sb_sol, b, twin ? &twin->b_sol : nullptr);
  if (el.kind == 55 && el.wi) wiggler_knobs(*el.wi, twin, b);
}

void elp_pol_print(const elementp& el) {
  std::string name = el.name;
  name.resize(16, ' ');
  for (int n = 1; n <= el.p->nmul; ++n) {
    const bool an = el.an(n).kind == 3;
    const bool bn = el.bn(n).kind == 3;
    if (!an && !bn) continue;
    const double fac = s_status::madfac[static_cast<std::size_t>(std::min(n, block_orders))];
    if (an) {
      work w;
      work_elp(w, el);
      list_line(name, " MAD AN ", n, fac * el.an(n).r, w.brho);
    }
    if (bn) {
      work w;
      work_elp(w, el);
      list_line(name, " MAD BN ", n, fac * el.bn(n).r, w.brho);
    }
  }
  auto knob_line = [&](const std::optional<pt::real_8>& x, const char* what) {
    if (x && x->kind == 3)
      record_io::write_record(mfpolbloc, record_io::list_directed_line({el.name, what, x->r}));
  };
  if (el.kind == 34 || el.kind == 51) {
    knob_line(el.volt, " VOLT ");
    knob_line(el.freq, " FREQ ");
    knob_line(el.phas, " PHAS ");
  }
  if (el.kind == 35) knob_line(el.b_sol, " B_SOL ");
}

}  // namespace vok::s_def_element
