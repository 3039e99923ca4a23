#pragma once
// Wakes of an element applied to tracked particles: short-range pseudo-modes
// particle by particle (head first), long-range modes bunch by bunch, the
// passages of a bunch recorded for spline wakes, long-range mode amplitudes
// cleared per lattice, and the frequency spread of the long-range modes.

#include "kesp/modules/equal_mod.hpp"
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

// Brings the bunch's z_order up to date (live particles by decreasing z, the
// dead ones behind them) and sets n_alive. A z_order of another length than
// the particle array, or with 0 first, is sorted afresh; otherwise one
// insertion pass repairs it.
void order_particles_in_z(bunch_struct& bunch);

// Long-range wakes of the element on the bunch: the bunch's passage is
// recorded for the spline wakes, and the long-range modes, advanced to the
// time of the head particle, kick the live particles, which then excite
// them. Needs the bunch ordered in z (order_particles_in_z).
void track1_lr_wake(bunch_struct& bunch, ele_struct& ele);

}  // namespace kesp
