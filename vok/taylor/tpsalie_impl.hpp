#pragma once
// Helpers shared by the sources of the map layer: handle lists for the Lie
// library and the engine, the result frame, messages.

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::tpsalie::detail {

inline std::size_t ux(int i) { return static_cast<std::size_t>(i); }

inline void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// Components 1..n of a record as the engine's handle list (element 0 is
// component 1); a plain copy, so that the Lie library's spans never alias
// the records.
template <std::size_t N>
struct handle_list {
  std::array<int, N> h{};
  int n = 0;
  std::span<const int> view() const { return {h.data(), ux(n)}; }
  std::span<int> mut() { return {h.data(), ux(n)}; }
  int operator[](int i) const { return h[ux(i)]; }
};

template <std::size_t M>
handle_list<M - 1> handles(const std::array<taylor, M>& c, int n) {
  handle_list<M - 1> r;
  r.n = n;
  for (int i = 0; i < n; ++i) r.h[ux(i)] = c[ux(i + 1)].i;
  return r;
}

inline handle_list<8> handles(const damap& m) { return handles(m.component, nd2); }
inline handle_list<8> handles(const vecfield& v) { return handles(v.component, nd2); }
inline handle_list<100> handles(const gmap& g) { return handles(g.component, g.count); }

// Component spans for the result takers and zeroing.
inline std::span<taylor> comps(damap& m) { return {m.component.data() + 1, ux(nd2)}; }
inline std::span<taylor> comps(vecfield& v) { return {v.component.data() + 1, ux(nd2)}; }
inline std::span<taylor> comps(gmap& g) { return {g.component.data() + 1, ux(g.count)}; }
inline std::span<taylor> comps(pbfield& p) { return {&p.hamiltonian, 1}; }
inline std::span<taylor> comps(taylor& t) { return {&t, 1}; }
inline std::span<const taylor> comps(const damap& m) { return {m.component.data() + 1, ux(nd2)}; }
inline std::span<const taylor> comps(const vecfield& v) { return {v.component.data() + 1, ux(nd2)}; }
inline std::span<const taylor> comps(const gmap& g) { return {g.component.data() + 1, ux(g.count)}; }
inline std::span<const taylor> comps(const pbfield& p) { return {&p.hamiltonian, 1}; }

// Every component of a result set to the zero series: what an operation
// gives for an operand its checks reported.
template <class R>
R zero_result(R& r) {
  for (taylor& t : comps(r)) vok::dabnew::dacon(t.i, 0.0);
  return r;
}

// What differs between the two kinds of map (`damap` of nd2 components,
// `gmap` of its own count) for the operations written once over both.
template <class M>
struct map_kind;

template <>
struct map_kind<damap> {
  static int count(const damap&) { return nd2; }
  static damap shaped_like(const damap&) { return {}; }
  static void take(damap& r) { assmap(r); }
  // damap operands are checked; general maps are not.
  static bool check(const damap& m) { return checkmap(m); }
  static bool check_series(const taylor& t) { return checktaylor(t); }
  static void alloc(damap& m, int) { allocmap(m); }
  static void kill(damap& m) { killmap(m); }
  static void assign(damap& t, const damap& s) { equalmap(t, s); }
};

template <>
struct map_kind<gmap> {
  static int count(const gmap& g) { return g.count; }
  static gmap shaped_like(const gmap& g) {
    gmap r;
    r.count = g.count;
    return r;
  }
  static void take(gmap& r) { assgmap(r); }
  static bool check(const gmap&) { return true; }
  static bool check_series(const taylor&) { return true; }
  static void alloc(gmap& g, int n) { allocgmap(g, n); }
  static void kill(gmap& g) { killgmap(g); }
  static void assign(gmap& t, const gmap& s) { equalgmap(t, s); }
};

// Work records given back on every exit (comps: a general map's count).
template <class M>
struct work {
  std::array<M, 3> m{};
  int n;
  explicit work(int count, int comps = 0) : n(count) {
    for (int i = 0; i < n; ++i) map_kind<M>::alloc(m[ux(i)], comps);
  }
  ~work() {
    for (int i = n - 1; i >= 0; --i) map_kind<M>::kill(m[ux(i)]);
  }
  work(const work&) = delete;
  work& operator=(const work&) = delete;
  M& operator[](int i) { return m[ux(i)]; }
};
using work_maps = work<damap>;

// The frame of every map-valued operation: nothing while the flag is down;
// else the operands' checks, the result from the next level (zero when a
// check failed), the body, and the caller's level back on every exit.
template <class R, class Check, class Body>
R map_valued(R r, void (*take)(R&), Check check, Body body) {
  if (!vok::precision_constants::stable_da) return r;
  const map_frame frame;
  const bool ok = check();
  take(r);
  if (!ok) return zero_result(r);
  body(r);
  return r;
}

inline bool no_check() { return true; }

// One value read list-directed from the next line of the unit (the rest of
// the line skipped); a failure is reported with the file and line.
bool read_value(record_io::read_target target, int unit, std::string_view who);

}  // namespace vok::tpsalie::detail
