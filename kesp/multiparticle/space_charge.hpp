#pragma once
// Transverse space charge of a Gaussian bunch on its own particles in the
// ultra-relativistic limit, as a thin kick at the exit of every element.
// The kick and its matrix are declared with the element tools
// (track1_ultra_rel_space_charge, make_mat6_ultra_rel_space_charge in
// wall_and_photon_tools.hpp); the per-element entries call them while
// kesp_com.space_charge_on is set.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Sets kesp_com.space_charge_on to calc_on and fills the space-charge data of
// elements 1 .. n_ele_track of the main line from their Twiss functions,
// dispersion and coupling, the beam's modes and n_part particles a bunch.
// `closed_orb` (indexed by element) gives the beam centres; without it they
// are on the reference orbit. An element whose beam size or bunch length is
// zero is reported and keeps kick_const 0.
void setup_ultra_rel_space_charge_calc(bool calc_on, lat_struct& lat, double n_part, const normal_modes_struct& mode,
                                       const std::vector<coord_struct>* closed_orb = nullptr);

}  // namespace kesp
