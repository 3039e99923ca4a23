#pragma once
// Work series of the element-map and map-algebra routines: set up for one
// call and released on every exit, so that no series outlives a call (a
// package restart would void it).

#include <array>

#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace kesp::vok_maps_work {

struct series6 {
  std::array<vok::polymorphic_taylor::real_8, 6> y{};
  series6() { vok::polymorphic_taylor::allocpolyn(y); }
  ~series6() { vok::polymorphic_taylor::resetpolyn0(y); }
  series6(const series6&) = delete;
  series6& operator=(const series6&) = delete;
};

struct work_damap {
  vok::tpsalie::damap m{};
  work_damap() { vok::tpsalie::allocmap(m); }
  ~work_damap() { vok::tpsalie::killmap(m); }
  work_damap(const work_damap&) = delete;
  work_damap& operator=(const work_damap&) = delete;
};

// The series packages at kesp's Taylor order when they were never started.
inline void start_series_packages() {
  if (vok_com.order_in_force == 0) set_vok(std::nullopt, std::nullopt, kesp_com.taylor_order);
}

}  // namespace kesp::vok_maps_work
