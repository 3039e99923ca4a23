#pragma once
// Wakes of an element applied to tracked particles: short-range pseudo-modes
// particle by particle (head first), long-range mode amplitudes cleared per
// lattice, and the frequency spread of the long-range modes.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Spreads the long-range frequencies when lr_freq_spread is nonzero;
// `set_done` tells whether random numbers were drawn.
void randomize_lr_wake_frequencies(ele_struct& ele, bool* set_done = nullptr);

// Clears the long-range mode amplitudes (and t_ref) of every element of the
// main list from index 1 that has a wake; short-range sums and spline
// histories are kept.
void zero_lr_wakes_in_lat(lat_struct& lat);

// Longitudinal short-range wake of the particles ahead, and of the particle
// on itself, on pz; the particle then adds itself to the running sums.
// Particles come one by one in decreasing z.
void sr_long_wake_particle(ele_struct& ele, coord_struct& orbit);

// Transverse short-range wake of the particles ahead on px, py; the particle
// then adds itself to the running sums.
void sr_trans_wake_particle(ele_struct& ele, coord_struct& orbit);

}  // namespace kesp
