#pragma once
// "twiss_file.dat": the ring's optics sampled along a branch, headed by its
// tunes and the field index of a weak-focusing ring of that horizontal tune.

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// Unit of "twiss_file.dat" while it is open (0 before the first table). The
// file stays open to the end of the process; a test may close it and set
// this back to 0.
inline int lun_twiss_file = 0;

// Samples branch `ix_branch` every 0.01 m (single-precision step) from s = 0
// to its last tracked element: Twiss functions and dispersion at s, those of
// the element holding s, the 4-D closed orbit at s and at that element's
// end, and the field there (laboratory frame). The elements of `lat` receive
// the closed-orbit and matrix results. A second table closes the first.
void twiss_propagate_cm(kesp::lat_struct& lat, int ix_branch);

}  // namespace q5
