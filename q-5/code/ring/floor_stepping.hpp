#pragma once
// Movie frames of one particle on the floor plan: "floor.dat" with the
// particle's offset and spin arrows, the outlines of quadrupoles, kickers and
// the inflector, and the end-of-turn points. All six files are written in
// the working directory.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// The six files, in the working directory.
inline constexpr std::array<std::string_view, 6> movie_file_names = {
    "floor.dat", "QUAD_elements.dat", "KICKER_elements.dat", "INFLECTOR_elements.dat", "end_of_turn.dat",
    "decay_positrons.dat"};

// What carries over from one call to the next. A test resets it with
// `floor_stepping_com = {}` (the files are then made anew at the next call).
struct floor_stepping_state {
  bool first_call = true;       // the six files are still to be created
  kesp::ele_struct ele_at_s;    // the last step: Twiss and floor position at its s
  kesp::coord_struct orb_at_s;  // the particle at the last step
  double s0 = 0;                // s of the last step
  double offset = 0;            // added to every floor x written (m)
  // Outline points (floor x, floor z) of the current element, point j at
  // [j - 1]; grown as needed, never shrunk, so a point not overwritten keeps
  // its earlier value (the closing line reads point 2).
  std::vector<std::array<double, 2>> x_in = std::vector<std::array<double, 2>>(200);
  std::vector<std::array<double, 2>> x_out = std::vector<std::array<double, 2>>(200);
};
inline floor_stepping_state floor_stepping_com;

// Outline kind from an element name: 4 "INF", 3 "KICKER", 2 "QUAD", else 0.
int floor_outline_kind(const std::string& name);

// A pass begins: the six files created (emptied, "floor.dat" with its
// header), or, when this run made them already, "floor.dat"'s header
// written again, so that each pass's steps stand under their own. The first
// step makes them when nothing did.
void start_floor_files();

// Steps the particle through element `ix_ele` of branch `ix_branch` in steps
// of about 0.05 m from `orb_start` (its s the start), `floor_r` the floor
// position of the element's start; writes one "floor.dat" line per step that
// moves, a terminal line per step and a summary line, the end-of-turn line
// for the last tracked element, and the element's outline when its name
// marks it as a quadrupole, kicker or inflector.
void step_floor_around_ring(kesp::lat_struct& lat, int ix_ele, int ix_branch, const kesp::coord_struct& orb_start,
                            const std::array<double, 3>& floor_r);

}  // namespace q5
