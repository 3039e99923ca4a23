#pragma once
// Small lattices for the data-model tests.

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp_test {

// Elements 0..n on the main line without the per-key start element (the
// start element's defaults need the attribute code).
inline void make_main_line(kesp::lat_struct& lat, int n) {
  kesp::init_lat(lat);
  kesp::allocate_element_array(lat.ele, n);
  kesp::allocate_lat_ele_array(lat, n);
  lat.n_ele_track = n;
  lat.n_ele_max = n;
}

}  // namespace kesp_test
