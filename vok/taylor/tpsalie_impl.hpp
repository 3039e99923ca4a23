#pragma once
// Helpers shared by the sources of the map layer: handle lists for the Lie
// library and the engine, the result frame, messages.

#include <array>
#include <initializer_list>
#include <span>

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

// Work records given back on every exit.
struct work_maps {
  std::array<damap, 3> m{};
  int n;
  explicit work_maps(int count) : n(count) {
    for (int i = 0; i < n; ++i) allocmap(m[ux(i)]);
  }
  ~work_maps() {
    for (int i = n - 1; i >= 0; --i) killmap(m[ux(i)]);
  }
  work_maps(const work_maps&) = delete;
  work_maps& operator=(const work_maps&) = delete;
  damap& operator[](int i) { return m[ux(i)]; }
};

struct work_gmaps {
  std::array<gmap, 3> g{};
  int n;
  work_gmaps(int count, int comps) : n(count) {
    for (int i = 0; i < n; ++i) allocgmap(g[ux(i)], comps);
  }
  ~work_gmaps() {
    for (int i = n - 1; i >= 0; --i) killgmap(g[ux(i)]);
  }
  work_gmaps(const work_gmaps&) = delete;
  work_gmaps& operator=(const work_gmaps&) = delete;
  gmap& operator[](int i) { return g[ux(i)]; }
};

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

}  // namespace vok::tpsalie::detail
