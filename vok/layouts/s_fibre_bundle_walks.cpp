// Appending fibres to layouts, walking layouts by position and searching
// them and tied universes by element name.

#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::s_fibre_bundle {

using s_def_element::mod_n;

namespace {

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// Electron rest energy in GeV, the unit of append_clone's mass.
constexpr double electron_mass = 0.0005109989461;

// The common end of every append: n was raised already.
void link_at_end(layout& L, fibre* f) {
  const int n = *L.n;
  if (n == 1) {
    f->next = L.start;
    f->previous = L.end;
    L.end = f;
    L.start = f;
  } else {
    f->previous = L.end;
    L.end->next = f;
    L.end = f;
  }
  if (f->pos != nullptr) *f->pos = n;
  L.last = f;
  L.lastpos = n;
  f->parent_layout = &L;
}

void number(layout& L, int& counter) {
  if (*L.n != 1) return;
  ++counter;
  L.index = counter;
}

void copy_cells(fibre& to, const fibre& from) {
  *to.dir = *from.dir;
  *to.beta0 = *from.beta0;
  *to.gamma0i = *from.gamma0i;
  *to.gambet = *from.gambet;
  *to.mass = *from.mass;
  *to.ag = *from.ag;
  *to.charge = *from.charge;
}

std::string compressed(std::string_view name) {
  std::string s(name.substr(0, 24));
  file_handler::context(s);
  return s;
}

bool named(const fibre* c, const std::string& name) { return c != nullptr && c->mag != nullptr && c->mag->name == name; }

// Steps 3-4 of the searches after the cached fibre: the first of the n
// fibres from last's next that matches; false when none (or the chain ends).
template <class Match>
bool search_after_cache(layout& L, fibre*& current, int* pos, Match&& match) {
  const int n = L.n.value_or(0);
  fibre* c = L.last != nullptr ? L.last->next : nullptr;
  for (int j = 1; j <= n && c != nullptr; ++j, c = c->next) {
    if (!match(*c)) continue;
    current = c;
    L.lastpos = mod_n(L.lastpos.value_or(0) + j, n);
    L.last = c;
    if (pos != nullptr) *pos = *L.lastpos;
    return true;
  }
  if (pos != nullptr) *pos = 0;
  return false;
}

}  // namespace

void append_empty_fibre(layout& L) {
  ++*L.n;
  fibre* f = nullptr;
  allocate_fibre(f);
  f->pos = new int(0);
  link_at_end(L, f);
}

void append_not_so_empty_fibre(layout& L) {
  ++*L.n;
  fibre* f = nullptr;
  alloc_fibre(f);
  link_at_end(L, f);
}

void append_clone(layout& L, std::optional<double> mass, std::optional<double> charge) {
  bool doneit = false;
  line_l(L, doneit);
  ++*L.n;
  fibre* f = nullptr;
  alloc_fibre(f);
  *f->dir = 1;
  *f->beta0 = 1;
  *f->gamma0i = 1;
  *f->gambet = 0;
  *f->mass = mass.value_or(1.0) * electron_mass;
  *f->ag = precision_constants::a_particle;
  *f->charge = charge.value_or(1.0);
  f->mag->parent_fibre = f;
  f->magp->parent_fibre = f;
  link_at_end(L, f);
  ring_l(L, doneit);
}

void append_fibre(layout& L, fibre& el) {
  bool doneit = false;
  line_l(L, doneit);
  ++*L.n;
  fibre* f = nullptr;
  alloc_fibre(f);
  s_def_element::cop_el_el(*el.mag, *f->mag);
  s_def_element::cop_el_elp(*f->mag, *f->magp);
  s_frame::copy_chart1(*el.chart, *f->chart);
  s_frame::copy_patch1(*el.patch, *f->patch);
  if (use_info && el.info_block != nullptr && f->info_block != nullptr) copy_info(*el.info_block, *f->info_block);
  copy_cells(*f, el);
  f->magp->parent_fibre = f;
  f->mag->parent_fibre = f;
  link_at_end(L, f);
  number(L, index_0);
  ring_l(L, doneit);
}

void append_point(layout& L, fibre& el) {
  bool doneit = false;
  line_l(L, doneit);
  ++*L.n;
  fibre* f = nullptr;
  allocate_fibre(f);
  f->parent_layout = &L;
  f->mag = el.mag;
  f->magp = el.magp;
  f->chart = el.chart;
  f->patch = new vok::patch{};
  s_frame::zero_patch(*f->patch, 0);
  if (el.patch->patch.value_or(0) != 0) s_frame::copy_patch1(*el.patch, *f->patch);
  if (use_info) {
    f->info_block = new info{};
    alloc_info(*f->info_block);
  }
  f->dir = new int(0);
  f->beta0 = new double(0);
  f->gamma0i = new double(0);
  f->gambet = new double(0);
  f->mass = new double(0);
  f->ag = new double(0);
  f->charge = new double(0);
  copy_cells(*f, el);
  f->pos = new int(0);
  link_at_end(L, f);
  number(L, index_1);
  ring_l(L, doneit);
  f->mag->doko.push_back(f);
}

void append_flat(layout& L, fibre& el, std::string_view name) {
  if (named(&el, compressed(name))) {
    append_fibre(L, el);
  } else {
    append_point(L, el);
  }
}

void append_mad_like(layout& L, fibre& el) {
  ++*L.n;
  fibre* f = nullptr;
  allocate_fibre(f);
  f->mag = el.mag;
  f->magp = el.magp;
  f->chart = el.chart;
  f->patch = el.patch;
  if (use_info) f->info_block = el.info_block;
  f->dir = el.dir;
  f->beta0 = el.beta0;
  f->gamma0i = el.gamma0i;
  f->gambet = el.gambet;
  f->mass = el.mass;
  f->ag = el.ag;
  f->charge = el.charge;
  link_at_end(L, f);
}

void move_to_p(layout& L, fibre*& current, int i) {
  const int n = L.n.value_or(0);
  int j = L.lastpos.value_or(0);
  if (j == 0) lastpos_lost(n);
  // Nothing to stand on: an empty line, or no cached fibre to walk from.
  if (n < 1) return;
  const int k = mod_n(i, n);
  current = L.last;
  if (current == nullptr || j < 1 || j > n) {
    current = L.start;
    j = 1;
  }
  for (; j > k; --j) current = current->previous;
  for (; j < k; ++j) current = current->next;
  L.lastpos = k;
  L.last = current;
}

void move_to_p_safe(layout& L, fibre*& current, int i) {
  const int n = L.n.value_or(0);
  if (n < 1) return;
  const int k = mod_n(i, n);
  current = L.start;
  for (int j = 1; j < k; ++j) current = current->next;
}

void move_to_i(layout& L, fibre*& current, int& i) {
  const int n = L.n.value_or(0);
  fibre* c = L.start;
  for (int j = 1; j <= n && c != nullptr; ++j, c = c->next) {
    if (c->pos != nullptr && *c->pos == i) {
      current = c;
      L.last = c;
      L.lastpos = i;
      return;
    }
  }
  i = 0;
}

void move_to_name_old(layout& L, fibre*& current, std::string_view name, int* pos, std::optional<bool> reset) {
  if (reset.value_or(false)) {
    L.last = L.start;
    L.lastpos = 1;
  }
  const std::string s = compressed(name);
  if (!search_after_cache(L, current, pos, [&s](const fibre& c) { return named(&c, s); })) {
    say({"Fibre not found in move_to_name_old ", s});
  }
}

void move_to_partial(layout& L, fibre*& current, std::string_view name, int* pos) {
  const std::string s = compressed(name);
  search_after_cache(L, current, pos,
                     [&s](const fibre& c) { return c.mag != nullptr && c.mag->name.find(s) != std::string::npos; });
}

void move_to_name_firstname(layout& L, fibre*& current, std::string_view name, std::string_view second,
                            int& pos) {
  const std::string s = compressed(name);
  const std::string v = compressed(second);
  if (!search_after_cache(L, current, &pos,
                          [&](const fibre& c) { return named(&c, s) && c.mag->vorname == v; })) {
    say({"Did not find in move_to_name_FIRSTNAME"});
    say({s, v});
  }
}

void move_to_names(layout& L, fibre*& current, std::string_view name, int k, int& pos) {
  const std::string s = compressed(name);
  const int n = L.n.value_or(0);
  int count = 0;
  fibre* c = L.start;
  for (int j = 1; j <= n && c != nullptr; ++j, c = c->next) {
    if (!named(c, s) || ++count != k) continue;
    current = c;
    pos = mod_n(j, n);
    L.lastpos = pos;
    L.last = c;
    return;
  }
  pos = 0;
}

void move_to_name(mad_universe& U, fibre*& current, std::string_view name, int& pos,
                  std::optional<bool> skip_cached) {
  const std::string s = compressed(name);
  const auto found = [&](fibre* f, int p) {
    current = f;
    pos = p;
    U.lastpos = p;
    U.last = f;
  };
  if (U.last != nullptr) {
    const int count = U.fibre_count.value_or(0);
    const int here = U.lastpos.value_or(0);
    fibre* b = U.last->universe_previous;
    fibre* f = U.last->universe_next;
    for (int d = 1; d <= count / 2 + 1; ++d) {
      if (d == 1 && !skip_cached.value_or(true) && named(U.last, s)) return found(U.last, here);
      if (named(b, s)) return found(b, mod_n(here - d, count));
      if (named(f, s)) return found(f, mod_n(here + d, count));
      if (b != nullptr) b = b->universe_previous;
      if (f != nullptr) f = f->universe_next;
    }
  }
  pos = 0;
  say({"did not find ", s, "in tied universe "});
}

void locate_in_universe(const fibre& f, int& i, int& pos) {
  const fibre* owner = f.mag != nullptr && f.mag->parent_fibre != nullptr ? f.mag->parent_fibre : &f;
  const layout* L0 = owner->parent_layout;
  pos = 0;
  i = 0;
  if (L0 == nullptr) {
    say({" not found in FIND_POS_in_layout "});
    return;
  }
  find_pos_in_layout(*L0, owner, pos);
  find_pos_in_universe(L0, i);
}

void guniverse_max_node_n(const mad_universe& u, int& nt) {
  nt = 0;
  const layout* L = u.start;
  for (int k = 1; k <= u.n.value_or(0) && L != nullptr; ++k, L = L->next) {
    if (L->nodes != nullptr) nt += L->nodes->n.value_or(0);
  }
}

}  // namespace vok::s_fibre_bundle
