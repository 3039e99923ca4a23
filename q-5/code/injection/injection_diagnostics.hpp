#pragma once
// Diagnostics of the injection line (branch 0): the tracked reference orbit
// element by element, and the first pass of the single muon of a one-muon
// run.

#include <array>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// The single muon's polarisation as `first_turn` last took it (taken only
// with spin tracking on, so it stays zero in a run that never had it).
// A test resets it to zero.
inline std::array<double, 3> first_turn_polarization{};

// Unit that receives the field lines of `first_turn`: nothing opens it, so
// they go to its default file in the working directory.
inline constexpr int first_turn_field_unit = 73;

// One line per element 1..n_ele_track of branch 0, on the terminal and in
// "track_backleg_inflector.dat": the element's s, `orbit`[i] (at its end)
// and its name.
void track_write_backleg_trajectory(const kesp::lat_struct& lat, const std::vector<kesp::coord_struct>& orbit);

// First pass of the single muon through branch 0 (`orbit`[i] at the end of
// element i): a single-particle line and a transfer matrix per element, the
// Twiss functions through the line, with `make_movie` the floor frames of
// every element, and every 0.1 m the trajectory and Twiss lines, a terminal
// line and a field line. `ring_length` (m) turns s into turns.
void first_turn(kesp::lat_struct& lat, bool spin_on, const std::vector<kesp::coord_struct>& orbit,
                double ring_length, bool make_movie);

}  // namespace q5
