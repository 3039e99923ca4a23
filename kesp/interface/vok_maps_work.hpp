#pragma once
// Inside the element-map and map-algebra files: the work records of the
// Taylor-map files (released on every path, so that no series outlives a
// call a package restart would void) and the start of the series packages.

#include <optional>

#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor_work.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp::vok_maps_work {

using series6 = vok_taylor_work::real_8s<6>;
using work_damap = vok_taylor_work::damap_work;

// The series packages at kesp's Taylor order when they were never started.
inline void start_series_packages() {
  if (!series_packages_in_force()) set_vok(std::nullopt, std::nullopt, kesp_com.taylor_order);
}

}  // namespace kesp::vok_maps_work
