// Universes of layouts: set-up and release, appending and removing layouts,
// lookups by number and name, positions, the layout destructor and the tie
// that numbers and rings every fibre of a universe.

#include <initializer_list>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace vok::s_fibre_bundle {

namespace {

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

bool kill_messages() { return precision_constants::lielib_print[12] == 1; }

// The 120-character form the messages print.
std::string padded_name(const layout& l) {
  std::string s = l.name.value_or(std::string());
  s.resize(120, ' ');
  return s;
}

// The first nl layouts (nl clamped to those there are), in order.
template <class F>
void for_layouts(const mad_universe& u, int nl, F&& f) {
  layout* L = u.start;
  for (int i = 1; i <= nl && L != nullptr; ++i, L = L->next) f(*L);
}

// The universe's cached fibre must not outlive the layout that holds it.
void forget_cached_fibre(mad_universe& u, const layout& L) {
  if (u.last != nullptr && u.last->parent_layout == &L) {
    u.last = nullptr;
    if (u.lastpos) u.lastpos = 0;
  }
}

// lc must not name a freed record, which a later layout could reuse.
void forget_killer(const layout* L) {
  if (lc == L) lc = nullptr;
}

// Walks past a broken chain are cut here.
constexpr int max_walk = 1000000;

}  // namespace

void set_up_universe(mad_universe& u) {
  u.n = 0;
  u.aux = 0;
  u.fibre_count = 0;
  u.lastpos = 0;
  u.end = nullptr;
  u.start = nullptr;
  u.last = nullptr;
}

void nullify_universe(mad_universe& u) { u = mad_universe{}; }

void de_set_up_universe(mad_universe& u) {
  u.n.reset();
  u.aux.reset();
  u.fibre_count.reset();
  u.lastpos.reset();
}

void kill_universe(mad_universe& u) {
  while (u.end != nullptr) {
    layout* const L = u.end;
    u.end = L->previous;
    kill_layout(*L);
    if (u.n) --*u.n;
    forget_killer(L);
    delete L;
  }
  // Nothing may point at what is gone.
  u.start = nullptr;
  u.last = nullptr;
  de_set_up_universe(u);
}

void append_empty_layout(mad_universe& u) {
  if (u.n) ++*u.n;
  layout* const L = new layout{};
  L->parent_universe = &u;
  set_up(*L);
  if (u.end == nullptr) {
    u.start = L;
    u.end = L;
  } else {
    L->previous = u.end;
    u.end->next = L;
    u.end = L;
  }
}

void kill_last_layout(mad_universe& u) {
  layout* const L = u.end;
  if (L == nullptr) return;
  forget_cached_fibre(u, *L);
  u.end = L->previous;
  kill_layout(*L);
  if (u.n) --*u.n;
  forget_killer(L);
  delete L;
  if (u.end != nullptr) {
    u.end->next = nullptr;
  } else {
    u.start = nullptr;
  }
}

void kill_layout(layout& l) {
  const bool talk = kill_messages();
  if (talk) say({"Killing Layout", padded_name(l)});
  bool doneit = false;
  line_l(l, doneit);
  if (l.nodes != nullptr) {
    kill_node_layout(l.nodes);
    l.nodes = nullptr;
    if (talk) say({" NODE LAYOUT HAS BEEN KILLED "});
  }
  if (l.dna.allocated) {
    l.dna = {};
    if (talk) say({" DNA CONTENT HAS BEEN DEALLOCATED "});
  }
  lc = &l;
  while (l.end != nullptr) {
    fibre* const f = l.end;
    l.end = f->previous;
    zero_fibre(*f, -1);
    delete f;
    if (l.n) --*l.n;
  }
  // The chain is gone: no link of the record may still reach it.
  l.start = nullptr;
  l.last = nullptr;
  l.saved_end_next = nullptr;
  l.saved_start_previous = nullptr;
  l.closed.reset();
  l.lastpos.reset();
  l.name.reset();
  l.harmonic_number.reset();
  l.index.reset();
  l.cut_count.reset();
  l.thin_factor.reset();
  l.n.reset();
  if (talk) say({"Layout killed "});
}

void kill_layout_in_universe(layout* l) {
  if (l == nullptr) {
    say({" There is nothing to kill "});
    return;
  }
  mad_universe* const U = l->parent_universe;
  if (U == nullptr) {
    kill_layout(*l);
    return;
  }
  if (U->fibre_count.value_or(0) != 0) {
    say({" You cannot kill a layout in a tied Universe "});
    return;
  }
  forget_cached_fibre(*U, *l);
  if (U->start != nullptr && U->start == U->end) {
    kill_layout(*U->start);
    de_set_up_universe(*U);
    set_up_universe(*U);
  } else {
    if (l == U->start) {
      U->start = l->next;
      if (U->start != nullptr) U->start->previous = nullptr;
    } else if (l == U->end) {
      U->end = l->previous;
      if (U->end != nullptr) U->end->next = nullptr;
    } else {
      if (l->previous != nullptr) l->previous->next = l->next;
      if (l->next != nullptr) l->next->previous = l->previous;
    }
    kill_layout(*l);
    if (U->n) --*U->n;
  }
  // The universe no longer holds the record: nobody else would free it.
  forget_killer(l);
  delete l;
}

void move_to_layout_i(mad_universe& u, layout*& l, int i) {
  l = u.start;
  const int n = u.n.value_or(0);
  if (i > n) {
    vok_stop(record_io::list_directed_line({"FATAL ERROR IN MOVE_TO_LAYOUT_I ", i, n}), 900);
  }
  for (int k = 1; k < i && l != nullptr; ++k) l = l->next;
}

void move_to_layout_name(mad_universe& u, layout*& l, std::string_view name) {
  std::string wanted(name.substr(0, 120));
  file_handler::context(wanted);
  l = nullptr;
  if (u.n.value_or(0) < 1) return;
  for (layout* L = u.start; L != nullptr; L = L->next) {
    l = L;
    if (!L->name) continue;
    file_handler::context(*L->name);
    if (*L->name == wanted) return;
  }
}

void find_pos_in_universe(const layout* l, int& i) {
  i = 0;
  for (const layout* L = l; L != nullptr; L = L->previous) ++i;
}

void find_pos_in_layout(const layout& l, const fibre* f, int& pos) {
  if (f != nullptr && f == l.start) {
    pos = 1;
    return;
  }
  if (l.start != nullptr) {
    const fibre* p = l.start->next;
    for (int k = 2; k <= max_walk && p != nullptr; ++k, p = p->next) {
      if (p == f) {
        pos = k;
        return;
      }
    }
  }
  say({" not found in FIND_POS_in_layout "});
  pos = 0;
}

void tie_mad_universe(mad_universe& u, std::optional<int> nl) {
  const int n = u.n.value_or(0);
  const int wanted = nl.value_or(n);
  if (wanted > n) say({" ERROR IN TIE_MAD_UNIVERSE"});
  int k = 1;
  for_layouts(u, std::min(wanted, n), [&k](layout& L) {
    fibre* p = L.start;
    for (int j = 1; j <= L.n.value_or(0) && p != nullptr; ++j, p = p->next) {
      p->universe_previous = p->previous;
      p->universe_next = p->next;
      if (p->loc == nullptr) p->loc = new int;
      *p->loc = k;
      ++k;
    }
  });
  say({k - 1, " FIBRES COMPUTED IN TIE_MAD_UNIVERSE"});
  unify_mad_universe(u, wanted);
  u.last = u.start != nullptr ? u.start->start : nullptr;
  u.fibre_count = k - 1;
  u.lastpos = 1;
}

void unify_mad_universe(mad_universe& u, std::optional<int> nl) {
  const int n = u.n.value_or(0);
  const int wanted = nl.value_or(n);
  if (wanted > n) say({" ERROR IN unify_mad_universe"});
  // A layout without fibres has no ends to join: it is passed over.
  fibre* first = nullptr;
  fibre* last_end = nullptr;
  int total = 0;
  for_layouts(u, std::min(wanted, n), [&](layout& L) {
    total += L.n.value_or(0);
    if (L.start == nullptr || L.end == nullptr) return;
    if (last_end != nullptr) {
      last_end->universe_next = L.start;
      L.start->universe_previous = last_end;
    } else {
      first = L.start;
    }
    last_end = L.end;
  });
  if (last_end != nullptr) {
    last_end->universe_next = first;
    first->universe_previous = last_end;
  }
  say({"universe has ", total, " fibres"});
  int steps = 0;
  if (first != nullptr) {
    const fibre* p = first;
    do {
      p = p->universe_next;
      ++steps;
    } while (p != nullptr && p != first && steps < max_walk);
  }
  say({"universe has ", steps, " fibres"});
}

void guniverse_max_n(const mad_universe& u, int& nt) {
  nt = 0;
  for_layouts(u, u.n.value_or(0), [&nt](layout& L) { nt += L.n.value_or(0); });
}

}  // namespace vok::s_fibre_bundle
