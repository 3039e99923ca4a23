#pragma once
// Diagnostics of the injection line (branch 0): the tracked reference orbit
// element by element, and the first pass of the single muon of a one-muon
// run.

#include <array>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"

namespace q5 {

// The single muon's polarisation as `first_turn` last took it (taken only
// with spin tracking on, so it stays zero in a run that never had it).
// A test resets it to zero.
inline std::array<double, 3> first_turn_polarization{};

// Unit that receives the field lines of `first_turn`: nothing opens it, so
// they go to its default file in the working directory.
inline constexpr int first_turn_field_unit = 73;

// The floor position (X, Y, Z) of branch 0 at s.
std::array<double, 3> floor_at_s(kesp::lat_struct& lat, double s);

// While it lives, element 0 of branch 0 holds the Twiss functions `start`
// (when given); then its own again.
class line_start_twiss_guard {
 public:
  line_start_twiss_guard(kesp::lat_struct& lat, const twiss_input_struct* start);
  ~line_start_twiss_guard();
  line_start_twiss_guard(const line_start_twiss_guard&) = delete;
  line_start_twiss_guard& operator=(const line_start_twiss_guard&) = delete;

 private:
  kesp::ele_struct& ele0_;
  kesp::twiss_struct a_, b_;
  kesp::xy_disp_struct x_, y_;
};

// One line per element 1..n_ele_track of branch 0, on the terminal and in
// "track_backleg_inflector.dat": the element's s, `orbit`[i] (at its end)
// and its name.
void track_write_backleg_trajectory(const kesp::lat_struct& lat, const std::vector<kesp::coord_struct>& orbit);

// First pass of the single muon through branch 0 (`orbit`[i] at the end of
// element i): a single-particle line per element, the Twiss functions
// through the line, with `make_movie` the floor frames of every element, and
// every 0.1 m the trajectory and Twiss lines, a terminal line and a field
// line. `ring_length` (m) turns s into turns. The line's optics are the
// line's own: its elements' matrices as made about its design orbit
// `design` (`design`[i] at the end of element i), propagated from `start`
// (the Twiss functions the beam is made with at the line's start; the
// lattice's element 0 when null, which keeps its own). The muon's lines end
// where and when it stopped.
void first_turn(kesp::lat_struct& lat, bool spin_on, const std::vector<kesp::coord_struct>& orbit,
                const std::vector<kesp::coord_struct>& design, const twiss_input_struct* start,
                double ring_length, bool make_movie);

}  // namespace q5
