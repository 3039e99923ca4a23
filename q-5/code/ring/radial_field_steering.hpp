#pragma once
// Main dipole grid scaling, the radial-field check of the "FREE" elements,
// and the steering kicks.

#include <span>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

// Radial-field tolerance (single precision 1e-9).
inline constexpr double radial_field_tolerance = 1e-9f;

// State kept for the whole run; reset only by tests.
struct dipole_params_state {
  bool first_call = true;
  std::vector<double> start_scale;  // [ie] for tracked elements 1..n (slot 0 unused)
  std::vector<bool> saved;          // [ie]: start_scale[ie] holds a scale
};
inline dipole_params_state dipole_params_com;

// Grid 1 of every tracked element of branch ix_branch = (d + 1) times its
// scale at the first call; a "FREE" element must have two grids, grid 2 equal
// to b_radial within 1e-9, or the run stops.
void set_dipole_params(kesp::lat_struct& lat, int ix_branch, double d);

// Why set_dipole_params would stop on branch ix_branch of `lat` (its fatal
// message), "" when it would not: checked at start-up.
std::string dipole_setup_fault(const kesp::lat_struct& lat, int ix_branch);

// Entry i: the first element named names[i] gets the kick kicks[i]; blank
// names and names that match nothing are skipped. As many entries as `kicks`
// has are used.
void set_steering(kesp::lat_struct& lat, std::span<const std::string> names, std::span<const double> kicks);

}  // namespace q5
