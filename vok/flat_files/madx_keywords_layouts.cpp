// Classic flat file: the layout record with its global data, the fibre
// record, fibre editing, DNA files and pointed layouts.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_faces.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::madx_keywords {

namespace ln = lines;
namespace pc = precision_constants;
using record_io::item;

namespace {

constexpr double electron_mass = 0.0005109989461;
constexpr double proton_mass = 0.9382720813;
constexpr double muon_mass = 0.105658374524;

constexpr std::string_view fibre_banner = " @@@@@@@@@@@@@@@@@@@@ FIBRE @@@@@@@@@@@@@@@@@@@@";
constexpr std::string_view fibre_end = " @@@@@@@@@@@@@@@@@@@@  END  @@@@@@@@@@@@@@@@@@@@";

void say(std::initializer_list<item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

int open_for_writing(std::string_view filename) {
  int mf = 0;
  file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  o.action = record_io::file_action::write;
  if (record_io::open_unit(mf, std::string(filename), o) != 0)
    vok_stop(std::string(filename) + ": cannot be written: " + record_io::last_error());
  return mf;
}

// A free unit on the existing file, or 0 after the " File ... does not exist " line.
int open_for_reading(std::string_view filename) {
  int mf = 0;
  file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = record_io::file_status::old;
  o.action = record_io::file_action::read;
  std::string name(filename);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (record_io::open_unit(mf, name, o) != 0) {
    say({std::string_view(" File "), std::string_view(name), std::string_view(" does not exist ")});
    return 0;
  }
  return mf;
}

int layout_index(const layout* l) { return l != nullptr ? l->index.value_or(0) : 0; }

std::string field4(int v) { return record_io::format_value("i4", v) + " "; }

// Where a magnet lives: its parent fibre's position and its layout's index.
void partner(const element* e, int& pos, int& index) {
  pos = 0;
  index = 0;
  if (e == nullptr || e->parent_fibre == nullptr) return;
  const fibre* p = e->parent_fibre;
  pos = p->pos != nullptr ? *p->pos : 0;
  index = layout_index(p->parent_layout);
}

int read_field4(int mf, const std::string& s, std::size_t at) {
  std::string f = s.substr(at, 4);
  const std::size_t a = f.find_first_not_of(' ');
  if (a == std::string::npos) return 0;
  f = f.substr(a);
  while (!f.empty() && f.back() == ' ') f.pop_back();
  int v = 0;
  std::size_t used = 0;
  try {
    v = std::stoi(f, &used);
  } catch (...) {
    used = 0;
  }
  if (used != f.size() || f.empty()) ln::fail(mf, "not an integer in the direction line: \"" + f + "\"");
  return v;
}

// The global block, lines 2 to 9 after line 1 has been read.
struct global_block {
  double mass = 0;
  double p0c = 0;
};

global_block read_global_block(layout& L, int mf, bool pointed) {
  global_block g;
  {
    const std::string c = ln::compressed(ln::line_as_text(mf, pointed ? 120 : 255));
    if (pointed) {
      std::string shown = c;
      shown.resize(120, ' ');
      say({std::string_view(shown)});
    }
    const std::size_t at = c.find("FOR");
    if (at != std::string::npos) {
      std::string name = c.substr(at + 3, 24);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      L.name = name;
    }
  }
  double ag = pc::a_particle;
  {
    const std::string s = ln::line_as_text(mf, 255);
    if (ln::contains(s, "AG(spin)")) {
      ln::values_from(mf, s, {&g.mass, &g.p0c, &ag});
    } else {
      ln::values_from(mf, s, {&g.mass, &g.p0c});
      if (std::fabs(g.mass - proton_mass) / proton_mass < 0.01) {
        ag = 1.79284735;
      } else if (std::fabs(g.mass - electron_mass) / electron_mass < 0.01) {
        ag = 0.0011596521809126;
      } else if (std::fabs(g.mass - muon_mass) / muon_mass < 0.01) {
        ag = 0.0011659208963;
      }
    }
    if (!(g.mass > 0)) ln::fail(mf, "the particle mass must be positive");
  }
  ln::values(mf, {&s_def_kind::phase0, &s_status::compute_stoch_kick, &s_status::initial_charge});
  ln::values(mf, {&s_status::cavity_totalpath, &s_def_element::always_exactmis, &s_tracking::always_exact_patching});
  int snm_max = 0, snm = 0;
  ln::values(mf, {&snm_max, &snm, &s_def_kind::old_implementation_of_sixtrack, &pc::highest_fringe});
  ln::sector_sizes_fit(mf, snm, snm_max);
  if (!pointed) pc::input_sector(snm, snm_max);
  {
    const std::string s = ln::line_as_text(mf, 255);
    if (ln::contains(s, "Dronquel")) {
      ln::values_from(mf, s, {&s_def_kind::wedge_coeff[1], &s_def_kind::wedge_coeff[2], &s_def_kind::dronquel});
    } else {
      ln::values_from(mf, s, {&s_def_kind::wedge_coeff[1], &s_def_kind::wedge_coeff[2]});
    }
  }
  ln::values(mf, {&s_def_kind::mad8_wedge});
  if (pointed) {
    ln::line_as_text(mf, 120);
    pc::input_sector(snm, snm_max);
  } else {
    ln::line(mf);
  }
  pc::a_particle = ag;
  // the file sets the particle; the caller keeps its states
  const caller_state_kept kept(false);
  s_status::firsttime_coef = true;
  s_status::make_states_m(g.mass / electron_mass);
  pc::a_particle = ag;
  mad_like::set_madx(std::nullopt, std::nullopt, g.p0c);
  return g;
}

void check_dna_sizes(layout& L, int m) {
  auto too_big = [](int v) { return v > 9999 || v < -999; };
  for (int i = 1; i <= m; ++i) {
    const layout* d = L.dna(i).lay;
    if (d != nullptr && too_big(d->n.value_or(0)))
      vok_stop("a layout of " + std::to_string(d->n.value_or(0)) +
               " fibres does not fit the 4-character fields of a DNA file; nothing written");
  }
  if (too_big(L.n.value_or(0)))
    vok_stop("a pointed layout of " + std::to_string(L.n.value_or(0)) +
             " fibres does not fit the 4-character fields of a DNA file; nothing written");
}

}  // namespace

// --- layout level -------------------------------------------------------------------

void print_complex_single_structure(layout& L, std::string_view filename, std::optional<double> lmax,
                                    std::optional<int> count) {
  const int m = L.dna.allocated ? L.dna.size() : 0;
  if (m > 0) check_dna_sizes(L, m);
  const int c = count.value_or(0);
  // Refused before the file is opened so that nothing is half written.
  auto check_faces = [&](layout& l) {
    fibre* p = l.start;
    for (int i = 1; i <= l.n.value_or(0) && p != nullptr; ++i, p = p->next) {
      const std::string why = p->mag ? face_hook_refusal(*p->mag) : std::string();
      if (!why.empty()) vok_stop(std::string(filename) + ": " + why + "; nothing written");
    }
  };
  for (int i = 1; i <= m; ++i) check_faces(*L.dna(i).lay);
  {
    layout* l = &L;
    for (int i = 0; i < std::max(c, 1) && l != nullptr; ++i, l = l->next) check_faces(*l);
  }
  const int mf = open_for_writing(filename);
  if (m > 0) {
    ln::list(mf, {m, c, std::string_view(" Number of pointers in the DNA array pointed at layouts")});
    for (int i = 1; i <= m; ++i) {
      L.dna(i).lay->index = i;
      print_layout(*L.dna(i).lay, filename, lmax, mf);
    }
  }
  if (c <= 0) {
    print_layout(L, filename, lmax, mf);
  } else {
    layout* l = &L;
    for (int i = 0; i < c && l != nullptr; ++i, l = l->next) print_layout(*l, filename, lmax, mf);
  }
  record_io::close_unit(mf);
}

void print_layout(layout& L, std::string_view filename, std::optional<double> lmax, std::optional<int> unit) {
  const int n = L.n.value_or(0);
  if (n < 1 || L.start == nullptr) vok_stop(std::string(filename) + ": a layout without fibres cannot be written");
  int removed = 0;
  if (!print_marker) {
    fibre* p = L.start->next;
    for (int i = 2; i <= n && p != nullptr; ++i, p = p->next)
      if (p->mag->kind == 30) ++removed;
    say({std::string_view("Removing "), removed,
         std::string_view(L.start->mag->kind == 30 ? "markers (first 1.0_dp left in) " : "markers ")});
  }
  const int mf = unit ? *unit : open_for_writing(filename);
  fibre& first = *L.start;
  if (lmax) {
    ln::list(mf, {n - removed, *lmax, std::string_view(" NUMBER OF FIBRES AND L_MAX  ")});
  } else {
    ln::list(mf, {n - removed, 0, std::string_view(" NUMBER OF FIBRES AND L_MAX  ")});
  }
  const std::string name = L.name.value_or(std::string());
  if (!name.empty() && name[0] == ' ') {
    ln::list(mf, {std::string_view(" $$$$$$$$$ GLOBAL DATA  $$$$$$$$$")});
  } else {
    std::string head = " GLOBAL DATA FOR " + name.substr(0, 16);
    head.resize(33, ' ');
    ln::text(mf, head);
  }
  ln::wide(mf, {*first.mass, first.mag->p->p0c, *first.ag, std::string_view(" MASS, P0C, AG(spin)")});
  ln::wide(mf, {s_def_kind::phase0, s_status::compute_stoch_kick, *first.charge,
                std::string_view(" PHASE0, compute_stoch_kick, CHARGE")});
  ln::list(mf, {s_status::cavity_totalpath, s_def_element::always_exactmis, s_tracking::always_exact_patching,
                std::string_view("CAVITY_TOTALPATH,ALWAYS_EXACTMIS,ALWAYS_EXACT_PATCHING")});
  ln::wide(mf, {pc::sector_nmul_max, pc::sector_nmul, s_def_kind::old_implementation_of_sixtrack, pc::highest_fringe,
                std::string_view(" SECTOR_NMUL_MAX,SECTOR_NMUL,OLD_IMPLEMENTATION_OF_SIXTRACK,HIGHEST_FRINGE")});
  ln::wide(mf, {s_def_kind::wedge_coeff[1], s_def_kind::wedge_coeff[2], s_def_kind::dronquel,
                std::string_view(" wedge_coeff"), std::string_view(" Dronquel Multipole ")});
  ln::list(mf, {s_def_kind::mad8_wedge, std::string_view(" MAD8_WEDGE")});
  ln::list(mf, {std::string_view(" $$$$$$$ END GLOBAL DATA $$$$$$$$$$")});
  const bool saved = pc::print_frame;
  fibre* p = L.start;
  for (int i = 1; i <= n && p != nullptr; ++i, p = p->next) {
    if (i == 1) pc::print_frame = true;
    if (i == 1 || print_marker || p->mag->kind != 30) print_fibre(*p, mf);
    if (i == 1) pc::print_frame = saved;
  }
  if (!unit) record_io::close_unit(mf);
}

void read_into_virgin_layout(layout& L, std::string_view filename, std::optional<bool> closed, double* lmax,
                             std::optional<int> unit) {
  const int mf = unit ? *unit : open_for_reading(filename);
  if (mf == 0) return;
  int n = 0;
  double lm = 0;
  ln::values(mf, {&n, &lm});
  if (n < 0) ln::fail(mf, "a negative number of fibres");
  if (lmax != nullptr) *lmax = lm;
  const global_block g = read_global_block(L, mf, false);
  for (int i = 1; i <= n; ++i) {
    s_fibre_bundle::append_clone(L, g.mass / electron_mass, s_status::initial_charge);
    read_fibre(*L.end, mf);
    s_def_element::cop_el_elp(*L.end->mag, *L.end->magp);
  }
  if (!unit) record_io::close_unit(mf);
  L.closed = closed.value_or(true);
  s_fibre_bundle::ring_l(L, true);
}

void read_and_append_virgin_layout(mad_universe& U, std::string_view filename, std::optional<bool> closed,
                                   double* lmax, std::optional<int> unit) {
  s_fibre_bundle::append_empty_layout(U);
  read_into_virgin_layout(*U.end, filename, closed, lmax, unit);
}

// --- fibre record ----------------------------------------------------------------------

void print_fibre(fibre& f, int mf) {
  ln::list(mf, {fibre_banner});
  const element& e = *f.mag;
  int pos = 0, index = 0, n = 0;
  if (e.parent_fibre != nullptr) {
    pos = e.parent_fibre->pos != nullptr ? *e.parent_fibre->pos : 0;
    index = layout_index(e.parent_fibre->parent_layout);
    n = e.parent_fibre->parent_layout != nullptr ? e.parent_fibre->parent_layout->n.value_or(0) : 0;
  }
  int spos = 0, sindex = 0, gpos = 0, gindex = 0;
  partner(e.siamese, spos, sindex);
  partner(e.girders, gpos, gindex);
  std::string s = " DIRECTION " + field4(f.dir != nullptr ? *f.dir : 1) + field4(index) + field4(pos) + field4(n);
  if (sindex != 0 || gindex != 0) s += " Siamese/Girder " + field4(spos) + field4(sindex) + field4(gpos) + field4(gindex);
  ln::text(mf, s);
  print_chart(*f.chart, mf);
  print_patch(*f.patch, mf);
  print_element(f, *f.mag, mf);
  ln::list(mf, {fibre_end});
}

void read_fibre(fibre& f, int mf) {
  ln::first_word(mf);
  std::string s = ln::line(mf);
  s.resize(67, ' ');
  *f.dir = read_field4(mf, s, 11);
  read_chart(*f.chart, mf);
  read_patch(*f.patch, mf);
  read_element(f, *f.mag, mf);
  ln::first_word(mf);
}

void read_fibre_2_lines(int mf, int& dir, int& index, int& pos, int& n, int& siamese_index, int& siamese_pos,
                        int& girder_pos, int& girder_index) {
  ln::first_word(mf);
  std::string s = ln::line(mf);
  s.resize(67, ' ');
  dir = read_field4(mf, s, 11);
  index = read_field4(mf, s, 16);
  pos = read_field4(mf, s, 21);
  n = read_field4(mf, s, 26);
  siamese_pos = read_field4(mf, s, 47);
  siamese_index = read_field4(mf, s, 52);
  girder_pos = read_field4(mf, s, 57);
  girder_index = read_field4(mf, s, 62);
}

void change_fibre(fibre& f) {
  const std::string scratch_name = "JUNK_CHANGE_FIBRE.TXT";
  int mf = open_for_writing(scratch_name);
  print_fibre(f, mf);
  record_io::close_unit(mf);
  mf = open_for_reading(scratch_name);
  if (mf == 0) vok_stop(scratch_name + ": written but cannot be read back");
  // The record is read into a fresh fibre whose parts then change places
  // with f's, so the fibre the layout holds is the one rebuilt.
  fibre* fresh = nullptr;
  s_fibre_bundle::alloc_fibre(fresh);
  fresh->mag->parent_fibre = fresh;
  fresh->magp->parent_fibre = fresh;
  read_fibre(*fresh, mf);
  record_io::close_unit(mf);
  s_def_element::cop_el_elp(*fresh->mag, *fresh->magp);

  layout* const lay = f.parent_layout;
  const bool had_nodes = lay != nullptr && lay->nodes != nullptr && f.first_node != nullptr;
  if (had_nodes) s_fibre_bundle::kill_node_layout(lay->nodes);

  std::swap(f.mag, fresh->mag);
  std::swap(f.magp, fresh->magp);
  std::swap(f.chart, fresh->chart);
  std::swap(f.patch, fresh->patch);
  *f.dir = *fresh->dir;
  *f.beta0 = *fresh->beta0;
  *f.gamma0i = *fresh->gamma0i;
  *f.gambet = *fresh->gambet;
  f.mag->parent_fibre = &f;
  f.magp->parent_fibre = &f;
  f.mag->doko.clear();
  // Siamese and girder rings pass to the new magnet, so none points at the
  // one about to be freed.
  element* const old_mag = fresh->mag;
  for (element* element::*link : {&element::siamese, &element::girders}) {
    element* const first = old_mag->*link;
    f.mag->*link = first == old_mag ? f.mag : first;
    int steps = 0;
    for (element* p = first; p != nullptr && p != old_mag && steps < 1000000; p = p->*link, ++steps) {
      if (p->*link == old_mag) {
        p->*link = f.mag;
        break;
      }
    }
  }
  // The old parts now sit in the scratch fibre, which owns them.
  fresh->mag->parent_fibre = fresh;
  fresh->mag->doko.clear();
  if (fresh->magp != nullptr) fresh->magp->parent_fibre = fresh;
  fresh->mag->siamese = nullptr;
  fresh->mag->girders = nullptr;
  s_fibre_bundle::zero_fibre(*fresh, -1);
  delete fresh;
  if (had_nodes) vok_multiparticle::make_node_layout(*lay);
}

// --- DNA files and pointed layouts ---------------------------------------------------

void read_pointed_into_virgin_layout(layout& L, std::string_view filename, std::optional<bool> closed,
                                     double* lmax, std::optional<int> unit) {
  const int mf = unit ? *unit : open_for_reading(filename);
  if (mf == 0) return;
  int n = 0;
  double lm = 0;
  ln::values(mf, {&n, &lm});
  say({n, lm});
  if (n < 0) ln::fail(mf, "a negative number of fibres");
  if (lmax != nullptr && lm != 0) *lmax = lm;
  read_global_block(L, mf, true);
  const int m = L.dna.allocated ? L.dna.size() : 0;
  auto dna_fibre = [&](int entry, int pos) -> fibre* {
    if (entry < 1 || entry > m)
      ln::fail(mf, "DNA entry " + std::to_string(entry) + " is not one of the " + std::to_string(m) + " DNA layouts");
    layout& d = *L.dna(entry).lay;
    if (d.n.value_or(0) < 1) ln::fail(mf, "DNA entry " + std::to_string(entry) + " is an empty layout");
    fibre* p = nullptr;
    s_fibre_bundle::move_to_p(d, p, pos);
    return p;
  };
  for (int i = 1; i <= n; ++i) {
    int dir = 0, index = 0, pos = 0, nn = 0, sindex = 0, spos = 0, gpos = 0, gindex = 0;
    read_fibre_2_lines(mf, dir, index, pos, nn, sindex, spos, gpos, gindex);
    // Every number is checked before anything is linked.
    fibre* P = dna_fibre(index, pos);
    fibre* S = sindex != 0 ? dna_fibre(sindex, spos) : nullptr;
    fibre* G = gindex != 0 ? dna_fibre(gindex, gpos) : nullptr;
    read_chart_fake(mf);
    s_fibre_bundle::append_point(L, *P);
    *L.end->dir = dir;
    if (S != nullptr) {
      P->mag->siamese = S->mag;
      say({std::string_view(P->mag->name), std::string_view(" is a siamese of "), std::string_view(S->mag->name)});
    }
    if (G != nullptr) {
      P->mag->girders = G->mag;
      say({std::string_view(P->mag->name), std::string_view(" is on the girder of "), std::string_view(G->mag->name)});
    }
    read_patch(*L.end->patch, mf);
    read_fake_element(*L.end, mf);
    ln::first_word(mf);
  }
  if (!unit) record_io::close_unit(mf);
  L.closed = closed.value_or(true);
  s_fibre_bundle::ring_l(L, true);
  if (do_survey) s_family::survey_exist_planar_l_new(L);
}

void read_complex_single_structure(mad_universe& U, std::string_view filename, std::optional<bool> closed,
                                   double* lmax) {
  const int mf = open_for_reading(filename);
  if (mf == 0) return;
  int m = 0, p = 0;
  ln::values(mf, {&m, &p});
  say({m, p});
  if (m < 0 || p < 0 || (m == 0 && p > 0))
    ln::fail(mf, std::to_string(p) + " pointed layouts need DNA layouts, the header gives " + std::to_string(m));
  layout* first = nullptr;
  for (int i = 1; i <= m; ++i) {
    s_fibre_bundle::append_empty_layout(U);
    read_into_virgin_layout(*U.end, filename, closed, lmax, mf);
    if (i == 1) first = U.end;
    say({std::string_view(" read layout "), i});
    say({std::string_view(U.end->name.value_or(std::string()))});
  }
  for (int i = 1; i <= p; ++i) {
    s_fibre_bundle::append_empty_layout(U);
    layout& L = *U.end;
    L.dna.lb = 1;
    L.dna.v.assign(static_cast<std::size_t>(m), dna_entry{});
    L.dna.allocated = true;
    layout* d = first;
    for (int k = 1; k <= m; ++k, d = d->next) L.dna(k).lay = d;
    say({std::string_view("LAYOUT "), i});
    read_pointed_into_virgin_layout(L, filename, closed, lmax, mf);
  }
  record_io::close_unit(mf);
}

void read_and_append_virgin_general(mad_universe& U, std::string_view filename, std::optional<bool> closed,
                                    double* lmax) {
  const int mf = open_for_reading(filename);
  if (mf == 0) return;
  const std::string first = ln::line_as_text(mf, 120);
  record_io::close_unit(mf);
  if (ln::contains(first, "DNA")) {
    read_complex_single_structure(U, filename, closed, lmax);
  } else {
    s_fibre_bundle::append_empty_layout(U);
    read_into_virgin_layout(*U.end, filename, closed, lmax);
  }
  do_survey = false;
}

}  // namespace vok::madx_keywords
