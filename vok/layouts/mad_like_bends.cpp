// Keyword constructors of bends, cavities, the separator, the helical dipole,
// the wiggler and the field-map magnet.

#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_detail.hpp"

namespace vok::mad_like {

using namespace detail;

namespace {

namespace ss = vok::s_status;
namespace pc = vok::precision_constants;

struct bend_args {
  double l, angle, e1, e2;
};

bend_args sector_args(opt l, opt angle, opt e1, opt e2, const el_desc* list) {
  if (list) return {list->l, list->b0, list->edge_in, list->edge_out};
  return {l.value_or(0), angle.value_or(0), e1.value_or(0), e2.value_or(0)};
}

// A bend of no length has no finite curvature: it becomes the thin kick of
// its angle, with a warning.
bool zero_length_bend(double l, double angle) { return l == 0 && angle != 0; }

el_desc thin_bend(el_desc d, std::string_view name, double angle, const tilt_angles* t) {
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line({" BEND OF ZERO LENGTH MADE A THIN KICK: ", name}));
  lengths(d, 0);
  d.b0 = 0;
  d.k_normal[1] += angle;
  if (d.nmul < 1) d.nmul = 1;
  d.kind = 33;
  curved_element = false;
  likemad = false;
  natural_tilt(d, t, 1);
  set_name(d, name);
  return d;
}

// Steps 2 to 4 of the sector bends: curvature, lengths, faces, dipole.
el_desc sector(std::string_view name, const bend_args& a, int kind, int nmul, const tilt_angles* t,
               const el_desc* list) {
  el_desc d = start(list);
  if (zero_length_bend(a.l, a.angle)) return thin_bend(d, name, a.angle, t);
  d.b0 = a.angle != 0 ? a.angle / a.l : 0.0;
  lengths(d, a.l);
  d.edge_in = a.e1;
  d.edge_out = a.e2;
  if (a.angle != 0) d.lc = 2 * std::sin(a.angle / 2) / d.b0;
  set_name(d, name);
  natural_tilt(d, t, 1);
  d.kind = kind;
  d.nmul = nmul;
  d.k_normal[1] += d.b0;
  return d;
}

el_desc cavity(std::string_view name, opt l, opt volt, opt lag, std::optional<int> harmon, opt freq, opt delta_e,
               const el_desc* list, int kind) {
  double v = volt.value_or(0);
  if (!volt && delta_e) v = p0c * *delta_e;
  double len = l.value_or(0);
  double lg = lag.value_or(0);
  double h = harmon.value_or(1);
  double f = freq.value_or(0);
  el_desc d = start(list);
  if (list) {
    len = list->l;
    v = list->volt;
    lg = list->lag;
    f = list->freq;
    h = std::trunc(list->harmonic);
    if (list->delta_e != 0 && list->volt == 0) v = p0c * list->delta_e;
  }
  lengths(d, len);
  if (kind == 51 && len == 0) {
    vok_stop(record_io::list_directed_line({" TWCAVITY MUST HAVE A LENGTH ", len}), 555);
  }
  d.kind = kind;
  if (kind == 34) d.nmul = 1;
  set_name(d, name);
  d.volt = v * pc::volt_i;
  d.lag = lg;
  d.harmonic = h;
  d.freq = f;
  d.delta_e = 0;
  return d;
}

}  // namespace

el_desc pottilt(std::string_view name, opt l, opt angle, opt e1, opt e2, const tilt_angles* t,
                const el_desc* list) {
  return sector(name, sector_args(l, angle, e1, e2, list), 40, pc::sector_nmul_max, t, list);
}

el_desc gbtilt(std::string_view name, opt l, opt angle, opt e1, opt e2, const tilt_angles* t, const el_desc* list) {
  return sector(name, sector_args(l, angle, e1, e2, list), ss::madkind2, 2, t, list);
}

el_desc sbtilt(std::string_view name, opt l, opt angle, opt e1, opt e2, const tilt_angles* t, const el_desc* list) {
  curved_element = true;
  if (ss::exact_model || s_def_kind::solve_electric) return pottilt(name, l, angle, e1, e2, t, list);
  return gbtilt(name, l, angle, e1, e2, t, list);
}

el_desc tovintilt(std::string_view name, opt l, const tilt_angles* t, const el_desc* list) {
  bend_args a = sector_args(l, {}, {}, {}, list);
  if (!list) a.l = l.value_or(0);
  return sector(name, a, 58, 0, t, list);
}

el_desc recttilt(std::string_view name, opt l, opt angle, opt e1, opt e2, const tilt_angles* t) {
  el_desc d = start(nullptr);
  const double len = l.value_or(0);
  const double th = angle.value_or(0);
  if (zero_length_bend(len, th)) return thin_bend(d, name, th, t);
  const double c = (ss::madlength || th == 0) ? len : 2 * len * std::sin(th / 2) / th;
  d.b0 = th != 0 ? 2 * std::sin(th / 2) / c : 0.0;
  const double arc = th != 0 ? th / d.b0 : c;
  if (ss::exact_model) {
    d.ld = arc;
    d.l = c;
    d.lc = c;
  } else {
    d.lc = c;
    d.l = arc;
    d.ld = arc;
  }
  d.edge_in = e1.value_or(0) + th / 2;
  d.edge_out = e2.value_or(0) + th / 2;
  d.nmul = 2;
  d.k_normal[1] += d.b0;
  set_name(d, name);
  d.kind = ss::madkind2;
  natural_tilt(d, t, 1);
  return d;
}

namespace {

// The key's own strengths, faces, kill switches and aperture, on top of the
// body a rectangular constructor made.
void take_key_list(el_desc& d, const el_desc& list) {
  for (std::size_t n = 1; n <= 22; ++n) {
    d.k_normal[n] += list.k_normal[n];
    d.k_skew[n] += list.k_skew[n];
  }
  d.tilt = list.tilt;
  d.fint = list.fint;
  d.hgap = list.hgap;
  d.h1 = list.h1;
  d.h2 = list.h2;
  d.nst = list.nst;
  d.aperture_on = list.aperture_on;
  d.aperture_kind = list.aperture_kind;
  d.aperture_r = list.aperture_r;
  d.aperture_x = list.aperture_x;
  d.aperture_y = list.aperture_y;
  d.kill_ent_fringe = list.kill_ent_fringe;
  d.kill_exi_fringe = list.kill_exi_fringe;
  d.kill_ent_spin = list.kill_ent_spin;
  d.kill_exi_spin = list.kill_exi_spin;
  d.aux_flag = list.aux_flag;
  d.permfringe = list.permfringe;
  d.highest_fringe = list.highest_fringe;
  d.nmul = list.nmul;
  if (d.nmul < 2 && !ss::exact_model && d.kind == 37) d.nmul = 2;
}

}  // namespace

el_desc rectaetilt(std::string_view name, opt l, opt angle, opt e1, opt e2, const tilt_angles* t,
                   const el_desc* list) {
  const int kind_before = ss::madkind2;
  curved_element = true;
  const double len = l.value_or(0);
  const double th = angle.value_or(0);
  if (zero_length_bend(len, th)) return thin_bend(start(nullptr), name, th, t);
  if (th == 0) {
    ss::madkind2 = 32;
    if (kind_before != 32) angle_zero_line(name);
  }
  if (e1.has_value() == e2.has_value()) {
    if (e1 && ss::exact_model) likemad = true;
    el_desc d = recttilt(name, l, angle, e1, e2, t);
    ss::madkind2 = kind_before;
    if (list) take_key_list(d, *list);
    return d;
  }
  const double ein = e1 ? *e1 : th - *e2;
  const double eout = th - ein;
  const double mid = th / 2 - ein;
  el_desc d = start(nullptr);
  double s = 0;
  if (ss::madlength) {
    d.lc = len / std::cos(mid);
    d.b0 = 2 * std::sin(th / 2) / d.lc;
    d.ld = th != 0 ? th / d.b0 : d.lc;
    s = len;
  } else {
    d.ld = len;
    d.b0 = th != 0 ? th / len : 0.0;
    d.lc = th != 0 ? 2 * std::sin(th / 2) / d.b0 : len;
    s = std::cos(mid) * d.lc;
  }
  d.l = ss::exact_model ? s : d.ld;
  d.edge_in = ein;
  d.edge_out = eout;
  d.nmul = 2;
  d.k_normal[1] += d.b0;
  set_name(d, name);
  d.kind = ss::madkind2;
  natural_tilt(d, t, 1);
  ss::madkind2 = kind_before;
  if (list) take_key_list(d, *list);
  return d;
}

el_desc rfcavityl(std::string_view name, opt l, opt volt, opt lag, std::optional<int> harmon, opt freq,
                  opt delta_e, const el_desc* list) {
  return cavity(name, l, volt, lag, harmon, freq, delta_e, list, 34);
}

el_desc twcavityl(std::string_view name, opt l, opt volt, opt lag, std::optional<int> harmon, opt freq,
                  opt delta_e, const el_desc* list) {
  return cavity(name, l, volt, lag, harmon, freq, delta_e, list, 51);
}

el_desc elsestilt(std::string_view name, opt l, opt e, const tilt_angles* t, const el_desc* list) {
  el_desc d = start(list);
  lengths(d, list ? list->l : l.value_or(0));
  d.volt = (list ? list->volt : e.value_or(0)) * pc::volt_i;
  d.kind = 45;
  d.nst = 1;
  d.method = 2;
  natural_tilt(d, t, 1);
  set_name(d, name);
  return d;
}

el_desc helicaltilt(std::string_view name, opt l, opt bn1, opt an1, opt freq, opt lag, const el_desc* list) {
  el_desc d = start(list);
  const double len = list ? list->l : l.value_or(0);
  lengths(d, len);
  d.lag = list ? list->lag : lag.value_or(0);
  d.freq = list ? list->freq : freq.value_or(0);
  d.k_normal[1] = list ? list->k_normal[1] : bn1.value_or(0);
  d.k_skew[1] = list ? list->k_skew[1] : an1.value_or(0);
  if (len == 0) vok_stop("", 999);
  d.kind = 52;
  d.nmul = 1;
  set_name(d, name);
  return d;
}

el_desc wigglerl(std::string_view name, opt l, const tilt_angles* t, const el_desc* list) {
  if (!list && !l) {
    vok_stop(record_io::list_directed_line({" Error neither L nor list is present in WIGGLERL"}), 900);
  }
  el_desc d = start(list);
  lengths(d, list ? list->l : *l);
  d.kind = 55;
  natural_tilt(d, t, 1);
  set_name(d, name);
  return d;
}

}  // namespace vok::mad_like
