#pragma once
// Scratch levels of operator temporaries, written once for the real series
// (`taylor`) and the complex ones (`c_taylor`). Each of the ten levels is a
// ring of nodes, each node holding one engine vector for the life of the
// levels; a take turns the ring by one and grows it only when a statement
// needs more temporaries than any before it.
//
// What differs between the two layers (counters, engine, messages, stops and
// whether a fresh temporary is zeroed) comes from a traits class:
//   static int& master();                  the current level
//   static int& count(int l);              temporaries in use on level l
//   static dalevel& level(int l);          level l, 1..10
//   static void new_vector(int& h);        a fresh engine vector (and notice)
//   static void release_vector(int& h);
//   static void zero(int h);               what a raised take does to h
//   [[noreturn]] static void too_deep(std::string_view who);   raise at 10
//   [[noreturn]] static void no_level(int l);                  take at 0 or >10
//   static void broken_level(int l, int n);  check_snake's report on level l
//   static void above_top();                 check_snake above level 10

#include <memory>
#include <string_view>
#include <vector>

#include "vok/base/definition.hpp"

namespace vok::scratch_ring {

// Most nodes a level may hold before check_snake reports it.
constexpr int newscheme_max = 200;

struct dascratch {
  int t = 0;
  dascratch* next = nullptr;
  dascratch* previous = nullptr;
};

// A ring of nodes along `next` from `start` to `end`; `present` turns along
// `next` and new nodes follow it.
struct dalevel {
  int n = 0;
  bool closed = false;
  dascratch* present = nullptr;
  dascratch* start = nullptr;
  dascratch* end = nullptr;
  dascratch* start_ground = nullptr;
  dascratch* end_ground = nullptr;
  // Owns the nodes; the links above only refer to them.
  std::vector<std::unique_ptr<dascratch>> nodes;
};

template <class Tr>
struct ring {
  static void null_it(dalevel& L) { L.present = L.start = L.end = L.start_ground = L.end_ground = nullptr; }

  static void set_up(dalevel& L) {
    null_it(L);
    L.n = 0;
    L.closed = false;
  }

  static void de_set_up(dalevel& L) {
    L.n = 0;
    L.closed = false;
  }

  // Cuts the ring; opened tells ring_l whether to close it again.
  static void line_l(dalevel& L, bool& opened) {
    opened = false;
    if (!L.closed) return;
    if (L.end->next) {
      L.end->next = L.start_ground;
      opened = true;
    }
    if (L.start->previous) L.start->previous = L.end_ground;
  }

  static void ring_l(dalevel& L, bool& opened) {
    if (!L.closed || !opened) return;
    if (!L.end->next) L.end->next = L.start;
    if (!L.start->previous) L.start->previous = L.end;
  }

  // The node gets a fresh engine vector and no links.
  static void alloc_da(dascratch& x) {
    x.t = 0;
    Tr::new_vector(x.t);
    x.previous = x.next = nullptr;
  }

  static dascratch* new_node(dalevel& L) {
    L.nodes.push_back(std::make_unique<dascratch>());
    dascratch* x = L.nodes.back().get();
    alloc_da(*x);
    return x;
  }

  // New nodes go right after `present`, so the temporaries of one statement
  // are consecutive nodes along `next`.
  static void insert_da(dalevel& L) {
    if (L.n >= 2 && L.present != L.end) {
      ++L.n;
      dascratch* x = new_node(L);
      dascratch* p = L.present;
      x->previous = p;
      x->next = p->next;
      p->next->previous = x;
      p->next = x;
      L.present = x;
      return;
    }
    append_da(L);
  }

  // After `end`; the first node of a level is a ring of its own.
  static void append_da(dalevel& L) {
    bool opened = false;
    line_l(L, opened);
    ++L.n;
    dascratch* x = new_node(L);
    if (L.n == 1) {
      L.start = L.end = x;
      L.closed = true;
      opened = true;
    } else {
      x->previous = L.end;
      L.end->next = x;
      L.end = x;
    }
    L.present = x;
    ring_l(L, opened);
  }

  // Gives back one node: its vector and the node itself. The ring is the
  // caller's to mend.
  static void dealloc_dascratch(dalevel& L, dascratch*& x) {
    if (x == nullptr) return;
    Tr::release_vector(x->t);
    for (auto it = L.nodes.begin(); it != L.nodes.end(); ++it) {
      if (it->get() == x) {
        L.nodes.erase(it);
        break;
      }
    }
    x = nullptr;
  }

  // Every node's vector given back, last node first; the level is empty.
  static void kill_dalevel(dalevel& L) {
    bool opened = false;
    line_l(L, opened);
    while (L.end != nullptr) {
      dascratch* x = L.end;
      L.end = x->previous;
      Tr::release_vector(x->t);
      --L.n;
    }
    L.nodes.clear();
    null_it(L);
    de_set_up(L);
  }

  // The next temporary of the current level.
  static void ass0(int& h) {
    const int m = Tr::master();
    // A negative level would index outside the counts: stopped like one above 10.
    if (m > 10 || m <= 0) Tr::no_level(m);
    dalevel& L = Tr::level(m);
    int& u = Tr::count(m);
    if (!no_count()) ++u;
    // An empty level grows even when the count is held still.
    if (u > L.n || L.n == 0) insert_da(L);
    else L.present = L.present->next;
    h = L.present->t;
  }

  // One level up (0..9; at 10 the run stops).
  static void raise(std::string_view who) {
    int& m = Tr::master();
    if (m >= 0 && m <= 9) ++m;
    else if (m == 10) Tr::too_deep(who);
  }

  static void asstaylor(int& h, std::string_view who) {
    raise(who);
    ass0(h);
    Tr::zero(h);
  }

  // Frees the level above the current one after testing its counts.
  static void check_snake() {
    const int k = Tr::master() + 1;
    if (k >= 1 && k <= 10) {
      const dalevel& L = Tr::level(k);
      int& u = Tr::count(k);
      if (u > L.n || L.n > newscheme_max) Tr::broken_level(k, L.n);
      u = 0;
    } else if (k >= 11) {
      Tr::above_top();
    }
  }

  // Nothing in the library sets it; while on, takes are not counted.
  static bool no_count() { return vok::definition::no_ndum_check; }
};

}  // namespace vok::scratch_ring
