#pragma once
// Twiss parameters and orbit between two points inside one element.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tracks `orbit_start` from `l_start` to `l_end` (m from the entrance) of
// `ele` into `orbit_end`, and makes `ele_end` hold the Twiss parameters (and
// with `compute_floor_coords` the floor position) at `l_end` from those of
// `ele_start`. The edges are included where the part reaches an end and
// its switch is on. Start and end records may be the same.
void twiss_and_track_intra_ele(ele_struct& ele, const lat_param_struct& param, double l_start, double l_end,
                               bool track_upstream_end, bool track_downstream_end,
                               const coord_struct* orbit_start = nullptr, coord_struct* orbit_end = nullptr,
                               const ele_struct* ele_start = nullptr, ele_struct* ele_end = nullptr,
                               bool* err = nullptr, bool compute_floor_coords = false);

}  // namespace kesp
