#pragma once
// Work vectors of the Lie library's routines: taken from the engine on entry,
// released (last first) on every exit. Internal to vok/lie.

#include <algorithm>
#include <array>
#include <span>

#include "vok/da/dabnew.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::lielib_kolp_vimo::detail {

inline std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// At most N vectors; a request beyond N is cut to N.
template <int N>
struct work_array {
  std::array<int, N> h{};
  int n = 0;
  explicit work_array(int count) : n(std::clamp(count, 0, N)) { etall(h, n); }
  ~work_array() { dabnew::dadal(h, n); }
  work_array(const work_array&) = delete;
  work_array& operator=(const work_array&) = delete;
  std::span<const int> view() const { return {h.data(), ux(n)}; }
  operator std::span<const int>() const { return view(); }
  int operator[](int i) const { return h[ux(i)]; }
};

// A map or field of nd2 components (nd2 <= 8).
using work_map = work_array<8>;

}  // namespace vok::lielib_kolp_vimo::detail
