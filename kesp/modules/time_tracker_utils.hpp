#pragma once
// Particles in time-coordinate form outside the integrator: their place and
// momentum in floor coordinates, a straight drift in time, tracking of one
// particle along the main branch until it is lost, and the writer of a
// bunch brought to one common time as a distribution file.

#include <optional>
#include <string_view>

#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

struct track_struct;

// A copy of orbit (element branch.ele[orbit.ix_ele]) whose vec holds the
// global X, Y, Z and the global momentum times c (eV) in the position and
// momentum slots. orbit is in s-based form unless in_time_coordinates.
// in_body_frame: the local position is taken in the element's body frame.
// w_mat receives the rotation from local to global axes.
coord_struct particle_in_global_frame(const coord_struct& orbit, const branch_struct& branch,
                                      bool in_time_coordinates = false, bool in_body_frame = true,
                                      mat3_t* w_mat = nullptr);

// Field-free straight drift of orbit (time-coordinate form) with its
// phase-space z held outside. With delta_s the length in body s is given and
// delta_t receives the time; otherwise delta_t is the time to drift. A
// particle with no longitudinal velocity is not drifted by a length (warning).
void drift_orbit_time(coord_struct& orbit, double& z, double beta0, std::optional<double> delta_s, double& delta_t);

// The most elements that track_until_dead tracks.
inline constexpr int track_until_dead_max_elements = 100000;

// Tracks start_orb (s-based) element by element along the main branch, in
// its direction, from the element that holds its s until it is lost or
// reaches an end of the branch; the last element of the branch is not
// tracked. end_orb: the particle after the last element tracked.
void track_until_dead(const coord_struct& start_orb, lat_struct& lat, coord_struct& end_orb,
                      track_struct* track = nullptr);

// Writes the alive particles of bunch, standing at ele and drifted straight
// to a common time, to the open unit iunit in the style "KESP", "OPAL",
// "ASTRA" or "GPT" (an abbreviation in any case will do). ASTRA needs the
// branch. format: the edit descriptor of the reals, one real descriptor of
// at most 10 characters. err: false only after a complete write.
void write_time_particle_distribution(int iunit, const bunch_struct& bunch, const ele_struct& ele,
                                      std::optional<std::string_view> style = std::nullopt,
                                      const branch_struct* branch = nullptr,
                                      std::optional<std::string_view> format = std::nullopt, bool* err = nullptr);

}  // namespace kesp
