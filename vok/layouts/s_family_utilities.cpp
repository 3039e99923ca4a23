// Fibre and layout utilities: cavities, energy loss, apertures and
// multipoles of both magnet forms, energy records, positions and the middle
// frame of a layout; knob recipes and multipole blocks over fibres and
// layouts.

#include <cmath>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_detail.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_family {

namespace pc = precision_constants;
namespace se = s_def_element;
using detail::say;

namespace {

constexpr double electron_mass = 0.0005109989461;  // GeV

// The n fibres of r from its start, in order; a broken chain ends the walk.
template <class F>
void for_fibres(const layout& r, F&& f) {
  fibre* c = r.start;
  const int n = r.n.value_or(0);
  for (int i = 1; i <= n && c != nullptr; ++i, c = c->next) f(*c, i);
}

bool is_cavity(const fibre& c) { return c.mag && c.mag->freq && *c.mag->freq != 0.0; }

}  // namespace

void survey_mag(chart& c, element& mag, int dir, magnet_frame* mf, mid_frames* frames) {
  if ((mag.kind >= 30 && mag.kind <= 52) || (mag.kind >= 55 && mag.kind <= 58)) {
    survey_chart(c, *mag.p, dir, mf, frames);
  } else {
    say({mag.kind, " not supported SURVEY_mag in S_FAMILY"});
  }
}

void locate_mid_frame(const layout& r, basis3& ent, point3& a, double& l) {
  ent = global_frame;
  a = global_origin;
  l = 0;
  const int n = r.n.value_or(0);
  if (n < 1 || r.start == nullptr) return;
  const int k = n % 2 == 1 ? (n + 1) / 2 : n / 2 + 1;
  const fibre* c = nullptr;
  for_fibres(r, [&](const fibre& f, int i) {
    if (i == k) c = &f;
  });
  if (c && c->chart && c->chart->f) {
    const magnet_frame& f = *c->chart->f;
    if (n % 2 == 1) {
      ent = f.mid.value_or(global_frame);
      a = f.o.value_or(global_origin);
    } else {
      ent = f.ent.value_or(global_frame);
      a = f.a.value_or(global_origin);
    }
  }
  get_length(r, l);
}

void locate_fibre(const layout& r, const fibre* f, int& i) {
  const int n = r.n.value_or(0);
  i = n < 1 ? 1 : n + 1;
  bool found = false;
  for_fibres(r, [&](const fibre& c, int k) {
    if (!found && &c == f) {
      i = k;
      found = true;
    }
  });
}

void get_freq(const layout& r, double& freq) {
  freq = 0;
  for_fibres(r, [&](const fibre& c, int) {
    if (!is_cavity(c)) return;
    freq = freq == 0 ? *c.mag->freq : std::min(freq, *c.mag->freq);
  });
}

void get_all(const layout& r, double& freq, double& volt, double& phas) {
  freq = volt = phas = 0;
  for_fibres(r, [&](const fibre& c, int) {
    if (!is_cavity(c)) return;
    const element& m = *c.mag;
    freq = 6.283185307179586 * *m.freq / 299792458.0;
    volt = -(m.volt.value_or(0) * pc::volt_c / m.p->p0c);
    phas = m.phas.value_or(0);
  });
}

void get_all_mad_like(const layout& r, double& freq, double& volt, double& phas) {
  freq = volt = phas = 0;
  for_fibres(r, [&](const fibre& c, int) {
    if (!is_cavity(c)) return;
    const element& m = *c.mag;
    freq = *m.freq;
    volt = m.volt.value_or(0);
    phas = -m.phas.value_or(0);
  });
}

void locate_next_cav(const layout& r, int& shift, fibre*& f) {
  if (f) f = f->next;
  shift = 1;
  const int n = r.n.value_or(0);
  for (int k = 0; k < n; ++k) {
    if (f && is_cavity(*f)) return;
    if (f) {
      f = f->next;
      ++shift;
    }
  }
}

std::vector<int> locate_all_cav(const layout& r) {
  std::vector<int> positions;
  for_fibres(r, [&](const fibre& c, int i) {
    if (is_cavity(c)) positions.push_back(i);
  });
  return positions;
}

void set_freq(layout& r, double freq) {
  for_fibres(r, [&](fibre& c, int) {
    if (!is_cavity(c)) return;
    c.mag->freq = freq;
    if (c.magp && c.magp->freq) polymorphic_taylor::dequaldacon(*c.magp->freq, freq);
  });
}

void add_freq(layout& r, double dfreq) {
  for_fibres(r, [&](fibre& c, int) {
    if (!is_cavity(c)) return;
    *c.mag->freq += dfreq;
    if (c.magp && c.magp->freq) polymorphic_taylor::equal(*c.magp->freq, *c.magp->freq + dfreq);
  });
}

void get_loss(const layout& r, double& loss, double& relative_loss) {
  loss = 0;
  relative_loss = 0;
  if (r.n.value_or(0) < 1 || r.start == nullptr) return;
  for_fibres(r, [&](const fibre& c, int) {
    if (!c.mag || c.mag->kind != 34) return;
    loss += c.mag->delta_e.value_or(0);
    if (pc::lielib_print[10] == 1) {
      std::string name = c.mag->name;
      name.resize(24, ' ');
      say({name});
    }
  });
  relative_loss = loss / r.start->mag->p->p0c;
}

void addp_anbn(fibre& c, int nm, int sw, double value, std::optional<bool> electric) {
  se::add_anbnr(*c.mag, nm, sw, value, electric);
  se::add_anbnp(*c.magp, nm, sw, value, electric);
}

void put_aperture_fib(fibre& c, int kind, const std::array<double, 2>& r, double x, double y) {
  put_aperture_fibt(c, kind, r, x, y, 0.0, 0.0);
}

void put_aperture_fibt(fibre& c, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                       double dy) {
  se::put_aperture_el(*c.mag, kind, r, x, y, dx, dy);
  se::put_aperture_elp(*c.magp, kind, r, x, y, dx, dy);
}

void remove_aperture_fib(fibre& c) {
  se::remove_aperture_el(*c.mag);
  se::remove_aperture_elp(*c.magp);
}

void fibre_work(fibre& c, const work& w) {
  std::string vorname = c.mag->vorname;
  while (!vorname.empty() && vorname.back() == ' ') vorname.pop_back();
  if (vorname == "RESCALE" && definition::force_rescale) {
    work scaled = w;
    scaled.rescale = true;
    scaled.power = 1;
    se::el_work(*c.mag, scaled);
    se::elp_work(*c.magp, scaled);
  } else {
    se::el_work(*c.mag, w);
    se::elp_work(*c.magp, w);
  }
  if (w.power != -1) {
    if (c.beta0) *c.beta0 = w.beta0;
    if (c.gamma0i) *c.gamma0i = w.gamma0i;
    if (c.gambet) *c.gambet = w.gambet;
    if (c.mass) *c.mass = w.mass;
  }
}

void layout_work(layout& r, const work& w) {
  for_fibres(r, [&](fibre& c, int) { fibre_work(c, w); });
}

void work_fibre(work& w, fibre& c) {
  s_status::electron = true;
  s_status::muon = *c.mass / electron_mass;
  se::work_el(w, *c.mag);
  const double p = c.mag->p->p0c;
  const double pp = c.magp->p->p0c;
  if (std::abs(p - pp) > 1e-10) {
    say({" BEWARE : ELEMENT AND ELEMENTP SEEM TO HAVE "});
    say({" DIFFERENT REFERENCE ENERGIES!"});
    static const record_io::compiled_format line("(1x,g21.14,1x,g21.14)");
    record_io::write_formatted(record_io::stdout_unit, line, {p, pp});
  }
}

void copy_fibre(const fibre& src, fibre& dst) {
  se::cop_el_el(*src.mag, *dst.mag);
  se::cop_el_elp(*src.mag, *dst.magp);
}

// --- knob recipes and multipole blocks ---

void fibre_bl(fibre& c, const multipole_block& bl) {
  se::el_bl(*c.mag, bl);
  se::elp_bl(*c.magp, bl);
}

void bl_fibre(multipole_block& bl, const fibre& c) { se::bl_el(bl, *c.mag); }

void fibre_pol(fibre& c, const pol_block& b) { se::elp_pol(*c.magp, b); }

void el_pol_force(fibre& c, const pol_block& b) { se::elp_pol_force(*c.magp, b); }

void scan_for_polymorphs(layout& r, const pol_block& b) {
  for_fibres(r, [&](fibre& c, int) { se::elp_pol(*c.magp, b); });
}

void kill_para_l(layout& r) {
  se::np_pol = 0;
  for_fibres(r, [&](fibre& c, int) {
    if (se::mfpolbloc != 0) se::elp_pol_print(*c.magp);
    se::reset31(*c.magp);
  });
}

void el_to_elp_l(layout& r) {
  for_fibres(r, [&](fibre& c, int) { se::cop_el_elp(*c.mag, *c.magp); });
}

void elp_to_el_l(layout& r) {
  for_fibres(r, [&](fibre& c, int) { se::cop_elp_el(*c.magp, *c.mag); });
}

}  // namespace vok::s_family
