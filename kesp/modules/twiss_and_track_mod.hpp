#pragma once
// One call for the optics a program needs before it uses a lattice: orbit,
// transfer matrices about it and Twiss parameters along a branch, or the
// Twiss parameters and orbit at one position inside an element. The
// computations themselves belong to the tracking and optics code; these only
// order the calls.
//
// Status codes are those of `matrix_status_name` (`ok`, the code of
// `twiss_at_start`, `xfer_mat_calc_failure`, `twiss_propagate_failure`,
// `no_closed_orbit`); a negated code is a failure of the second evaluation of
// the periodic Twiss parameters after the matrices were remade. `ix_branch`
// must name a branch of the lattice.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Closed orbit (closed branch) or tracked orbit from `orb[0]` (open branch),
// then matrices and Twiss parameters of branch `ix_branch`; `orb` is grown
// to the branch. With `use_beam_start`, `orb[0]` is first the lattice's
// `beam_start` at the exit of element 0.
void twiss_and_track_branch(lat_struct& lat, std::vector<coord_struct>& orb, int* status = nullptr,
                            int ix_branch = 0, bool use_beam_start = false);

// The same sequence on `orb` as it stands (not resized).
void twiss_and_track1(lat_struct& lat, std::vector<coord_struct>& orb, int ix_branch, int& status);

// Every branch in index order except photon lines; an open branch other than
// the main line starts from the orbit and Twiss parameters at the exit of its
// fork element. Stops at the first branch whose status is not `ok`; `status`
// is that of the last branch done.
void twiss_and_track_all(lat_struct& lat, std::vector<coord_array_struct>& orb_array, int* status = nullptr);

// Twiss parameters (into `ele_at_s`) and orbit (into `orb_at_s`, from the
// branch orbit `orb`) at position `s` of branch `ix_branch`. With `use_last`,
// a previous result lying in the same element before `s` is continued from.
// A position off the branch is reported and sets `err`, changing nothing.
void twiss_and_track_at_s(lat_struct& lat, double s, ele_struct* ele_at_s = nullptr,
                          const std::vector<coord_struct>* orb = nullptr, coord_struct* orb_at_s = nullptr,
                          int ix_branch = 0, bool* err = nullptr, bool use_last = false,
                          bool compute_floor_coords = false);

}  // namespace kesp
