// Fibres built from a key record: the key's defaults, the kind-name dispatch
// to the element constructors, and the last fibre of a layout made from a key.


#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::madx_keywords {

namespace {

namespace ml = mad_like;
namespace ss = s_status;
namespace pc = precision_constants;

constexpr int key_width = 20;
constexpr int kind_width = 15;
constexpr int model_width = 17;

void say(std::string_view text) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({text}));
}

std::string padded(std::string_view s) {
  std::string t(s);
  if (t.size() < key_width) t.resize(key_width, ' ');
  return t;
}

std::string normalised(std::string_view s, std::size_t width) {
  std::string t(s);
  file_handler::context(t);
  if (t.size() > width) t.resize(width);
  return t;
}

// The switches a build overrides; given back however the build ends.
struct saved_switches {
  bool exact_model = ss::exact_model;
  int fibre_dir = ml::fibre_dir;
  bool fibre_flip = ml::fibre_flip;
  bool mad = ss::mad;
  saved_switches() = default;
  saved_switches(const saved_switches&) = delete;
  saved_switches& operator=(const saved_switches&) = delete;
  ~saved_switches() {
    ml::set_madx_(false, false);
    ss::exact_model = exact_model;
    ml::fibre_dir = fibre_dir;
    ml::fibre_flip = fibre_flip;
    ss::mad = mad;
  }
};

void set_madthick(int kind) {
  if (ss::madthick) *ss::madthick = kind;
}

void sixtrack_stop(int code) {
  if (pc::sixtrack_compatible) vok_stop("", code);
}

double coefficient_sum_but_quadrupole(const ml::el_desc& d) {
  double s = 0;
  for (int i = 1; i <= 22; ++i) {
    if (i != 2) s += std::abs(d.k_normal[i]);
    s += std::abs(d.k_skew[i]);
  }
  return s;
}

[[noreturn]] void not_permitted(const std::string& kind) {
  say("");
  say(" THE MAGNET");
  say("");
  say("  --->   " + kind);
  say("");
  vok_stop(record_io::list_directed_line({" IS NOT PERMITTED "}), 666);
}

// The constructor of the kind name on the key's list.
ml::el_desc build(const std::string& kind, fibre_key& key, const ml::pancake_field* field_arrays) {
  ml::el_desc& list = key.list;
  const ml::tilt_angles tilt = ml::r_r(ss::tilt, key.tiltd);
  const std::string_view name = list.name;
  const bool six = pc::sixtrack_compatible;
  auto with_bend_fringe = [&list](ml::el_desc d) {
    d.aux_flag = list.aux_flag;
    return d;
  };
  auto monitor = [&](int kind_code) {
    if (six) return ml::drft(name, {}, &list);
    ml::el_desc d = ml::monit(name, {}, &tilt, &list);
    if (kind_code != 0) d.kind = kind_code;
    return d;
  };

  if (kind == "DRIFT") return ml::drft(name, {}, &list);
  if (kind == "SUPERDRIFT") return ml::superdrft(name, {}, &list);
  if (kind == "SOLENOID") {
    sixtrack_stop(1);
    if (list.l != 0) return ml::soltilt(name, {}, {}, {}, &tilt, &list);
    say("switch solenoid to dubious thin multipole ");
    return ml::bltilt(name, {}, {}, nullptr, &tilt, &list);
  }
  if (kind == "THICKMULTIPOLE") return with_bend_fringe(ml::multipoletilt(name, &tilt, list));
  if (kind == "QUADRUPOLE") return with_bend_fringe(ml::quadtilt(name, {}, {}, &tilt, &list));
  if (kind == "SEXTUPOLE") return with_bend_fringe(ml::sexttilt(name, {}, {}, &tilt, &list));
  if (kind == "OCTUPOLE") return with_bend_fringe(ml::octutilt(name, {}, {}, &tilt, &list));
  if (kind == "SBEND") return ml::sbtilt(name, {}, {}, {}, {}, &tilt, &list);
  if (kind == "TRUERBEND") {
    sixtrack_stop(2);
    return ml::rectaetilt(name, list.l, list.b0, list.b0 / 2 + list.edge_in, std::nullopt, nullptr, &list);
  }
  if (kind == "WEDGRBEND") {
    sixtrack_stop(3);
    return ml::rectaetilt(name, list.l, list.b0, list.edge_in, list.edge_out, nullptr, &list);
  }
  if (kind == "RBEND") {
    sixtrack_stop(4);
    list.edge_in = list.b0 / 2 + list.edge_in;
    list.edge_out = list.b0 / 2 + list.edge_out;
    return ml::sbtilt(name, {}, {}, {}, {}, &tilt, &list);
  }
  if (kind == "KICKER" || kind == "VKICKER" || kind == "HKICKER")
    return with_bend_fringe(ml::gkicktilt(name, {}, {}, {}, &tilt, &list));
  if (kind == "MONITOR") return monitor(0);
  if (kind == "HMONITOR") return monitor(42);
  if (kind == "VMONITOR") return monitor(43);
  if (kind == "INSTRUMENT") return monitor(44);
  if (kind == "MARKER") return ml::mark(name, &list);
  if (kind == "CHANGEREF") {
    sixtrack_stop(5);
    return ml::changeref(name, list.b_ang, list.b_d, list.patch_code);
  }
  if (kind == "RFCAVITY") {
    if (six) {
      if (list.l != 0) vok_stop("", 60);
      if (list.n_bessel != 0) vok_stop("", 61);
      const double s = coefficient_sum_but_quadrupole(list);
      if (s != 0) vok_stop(record_io::list_directed_line({s}), 62);
    }
    return ml::rfcavityl(name, {}, {}, {}, {}, {}, {}, &list);
  }
  if (kind == "TWCAVITY") {
    sixtrack_stop(7);
    return ml::twcavityl(name, {}, {}, {}, {}, {}, {}, &list);
  }
  if (kind == "ELSEPARATOR") {
    sixtrack_stop(8);
    return ml::elsestilt(name, {}, {}, &tilt, &list);
  }
  if (kind == "MULTIPOLE_BLOCK" || kind == "MULTIPOLE") return ml::bltilt(name, {}, {}, nullptr, &tilt, &list);
  if (kind == "SMI" || kind == "SINGLE_LENS") {
    sixtrack_stop(9);
    return ml::smitilt(name, {}, {}, &tilt, &list);
  }
  if (kind == "RCOLLIMATOR") {
    sixtrack_stop(10);
    return ml::rcolit(name, {}, &tilt, &list);
  }
  if (kind == "ECOLLIMATOR") {
    if (six) return ml::drft(name, {}, &list);
    return ml::ecolit(name, {}, &tilt, &list);
  }
  if (kind == "WIGGLER") {
    sixtrack_stop(12);
    return ml::wigglerl(name, {}, &tilt, &list);
  }
  if (kind == "HELICALDIPOLE") {
    sixtrack_stop(13);
    return ml::helicaltilt(name, {}, {}, {}, {}, {}, &list);
  }
  if (kind == "PANCAKE") {
    sixtrack_stop(13);
    return ml::pancake_tilt(name, std::string_view(list.file), &tilt);
  }
  if (kind == "TOVIN_DRAGT") {
    sixtrack_stop(13);
    return ml::tovintilt(name, {}, nullptr, &list);
  }
  if (kind == "INTERNALPANCAKE") {
    sixtrack_stop(13);
    return ml::pancake_tilt(name, std::nullopt, &tilt, field_arrays);
  }
  not_permitted(kind);
}

}  // namespace

void zero_key(fibre_key& key) {
  key.magnet = padded("CROTTE");
  if (ss::madthick) {
    switch (*ss::madthick) {
      case 32:
        key.model = padded("DRIFT_KICK");
        break;
      case 37:
        key.model = padded("MATRIX_KICK");
        break;
      case 36:
        key.model = padded("DELTA_MATRIX_KICK");
        break;
      default:
        break;
    }
  }
  key.fibre_flip = ml::fibre_flip;
  key.fibre_dir = ml::fibre_dir;
  key.method = ss::metd;
  key.nstep = ss::nstd;
  key.exact = ss::exact_model;
  key.madlength = ss::madlength;
  key.mad8 = mad8;
  key.tiltd = 0;
  ml::el_0(key.list, 0);
}

void create_fibre(fibre& f, fibre_key& key, int& exception, std::optional<bool> magnet_only,
                  const ml::pancake_field* field_arrays) {
  const std::string kind = normalised(key.magnet, kind_width);
  const std::string model = normalised(key.model, model_width);
  const saved_switches saved;
  ml::set_madx_(true, magnet_only.value_or(false));

  if (model == "DRIFT_KICK") {
    set_madthick(32);
  } else if (model == "MATRIX_KICK") {
    set_madthick(37);
  } else if (model == "DELTA_MATRIX_KICK") {
    set_madthick(36);
  } else {
    exception = 1;
    // No pause: the caller sees the exception, at a terminal as in a batch.
    return;
  }

  key.list.nst = key.nstep;
  ml::fibre_dir = key.fibre_dir;
  ss::madlength = key.madlength;
  ml::fibre_flip = key.fibre_flip;
  if (pc::sixtrack_compatible) {
    key.list.method = 2;
    ss::exact_model = false;
    set_madthick(32);
  } else {
    key.list.method = key.method;
    ss::exact_model = key.exact;
  }

  ml::el_desc made = build(kind, key, field_arrays);
  made.vorname = key.list.vorname;
  ml::el_q(f, made);

  if (key.list.aux_flag) {
    f.mag->p->bendfringe = true;
    f.magp->p->bendfringe = true;
  }
  if (f.mag->kind == 34) {
    f.mag->c4->cavity_totalpath = key.list.cavity_totalpath;
    f.magp->c4->cavity_totalpath = key.list.cavity_totalpath;
  }
}

void create_fibre_append(bool append, layout& L, fibre_key& key, int& exception, std::optional<bool> magnet_only,
                         const ml::pancake_field* field_arrays) {
  if (append || L.end == nullptr) {
    s_fibre_bundle::append_empty_fibre(L);
  } else {
    if (L.nodes) {
      s_fibre_bundle::kill_node_layout(L.nodes);
      L.nodes = nullptr;
      if (pc::lielib_print[12] == 1) say(" NODE LAYOUT HAS BEEN KILLED ");
    }
    // Released as the layout's own, so its magnet goes too; it keeps its place.
    fibre& f = *L.end;
    const int pos = f.pos ? *f.pos : 0;
    layout* const lc = s_fibre_bundle::lc;
    s_fibre_bundle::lc = &L;
    s_fibre_bundle::zero_fibre(f, -1);
    s_fibre_bundle::lc = lc;
    f.pos = new int(pos);
  }
  create_fibre(*L.end, key, exception, magnet_only, field_arrays);
  if (append) return;
  // A refused model left no magnet to close, survey or cut into nodes.
  if (L.end->mag == nullptr) return;
  L.closed = true;
  s_fibre_bundle::ring_l(L, true);
  s_family::survey_exist_planar_l_new(L);
  vok_multiparticle::make_node_layout(L);
}

}  // namespace vok::madx_keywords
