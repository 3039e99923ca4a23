#pragma once
// Where a particle is with respect to an element and how it moves: physical,
// stream and track-edge ends, end settings, direction and relative strength,
// and the conversions of its phase-space vector between the angle, canonical
// and time-based forms.

#include <cmath>
#include <optional>

#include "kesp/code/offset_particle.hpp"  // tilt_coords, declared here before
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace kesp {

// Track edges: the end a particle meets first in its direction of travel,
// the one it meets second, and a point at neither edge.
inline constexpr int entering_edge = 11;
inline constexpr int leaving_edge = 12;
inline constexpr int in_between = 13;

// entrance_end or exit_end for track edge `track_end` of a particle moving in
// `track_direction` through an element of `ele_orientation`; surface (6) and
// in_between pass unchanged. A direction times orientation other than +-1 or
// any other code is reported (fatal, stop on error) and, when the run goes
// on, gives `track_end` unchanged.
// Inline: asked at every edge of every element tracked.
inline int physical_ele_end(int track_end, int track_direction, int ele_orientation);

// True when passing end now_at (entrance_end, exit_end or an aperture_at
// code) the element acts there according to where_at.
inline bool at_this_ele_end(int now_at, int where_at) {
  if (where_at == no_end) return false;
  if (now_at == surface || where_at == surface) return now_at == where_at;
  if (where_at == continuous || where_at == wall_transition) return true;
  if (now_at == entrance_end) return where_at == entrance_end || where_at == both_ends;
  if (now_at == exit_end) return where_at == exit_end || where_at == both_ends;
  return false;
}

// A solenoid's hard end: its radial field kicks the orbit and turns the spin
// at each face whatever the fringe type, as the body's canonical map holds
// the kick. A sad_mult's solenoid is one (a thin one has no faces).
inline bool solenoid_end_field(const ele_struct& ele) {
  return ele.key == solenoid || ele.key == sol_quad || (ele.key == sad_mult && ele.value[l] != 0);
}

// upstream_end or downstream_end for the physical end `physical_end`
// (entrance_end, exit_end) of an element of that orientation; other end
// codes pass unchanged. A bad orientation is reported (fatal, stop on error).
int stream_ele_end(int physical_end, int ele_orientation);

// Adds (on_or_off 2) or removes (1) end ele_end (1 entrance, 2 exit) of a
// FRINGE_AT value; values other than single ends, Both_Ends and No_End pass
// unchanged. A bad end or switch is reported (fatal, stop on error).
void set_fringe_on_off(double& fringe_at, int ele_end, int on_or_off);

// Alive and travelling towards -s.
bool particle_is_moving_backwards(const coord_struct& orbit);

// The factor that turns the reference particle's strengths into this
// particle's. Every species enters an element at the element's reference
// momentum, and a field kicks by q B / p or q E / (p v) with the particle's
// own v: so the factor is the charge ratio, whatever the mass. 0 when either
// is a photon.
inline double rel_tracking_charge_to_mass(int species, int ref_species) {
  if (species == sim_utils::photon || ref_species == sim_utils::photon) return 0;
  const int q = sim_utils::charge_of(species);
  // The tracked particle is the reference one nearly always.
  if (species == ref_species && q != 0) return 1;
  return static_cast<double>(q) / sim_utils::charge_of(ref_species);
}
inline double rel_tracking_charge_to_mass(const coord_struct& orbit, const lat_param_struct& param) {
  return rel_tracking_charge_to_mass(orbit.species, param.particle);
}

// Charge of the particle relative to the branch's reference species: the
// energy a gap voltage gives is q V whatever the mass. 0 when either is a
// photon or the reference is neutral.
double rel_tracking_charge(const coord_struct& orbit, const lat_param_struct& param);

// px, py between slopes times (1 + pz) and slopes.
void angle_to_canonical_coords(coord_struct& orbit);
void canonical_to_angle_coords(coord_struct& orbit);

// s-based to time-based phase space (x, px c, y, py c, s_body, pz c along the
// body axis; momenta in eV). A particle whose transverse momentum exceeds its
// total momentum is marked lost in z and given a longitudinal momentum of 0.
void convert_particle_coordinates_s_to_t(coord_struct& orbit, double s_body, int ele_orientation,
                                         double* z_saved = nullptr);

// The inverse; z becomes z_restore and s_saved receives the body position.
// The direction follows the sign of the longitudinal momentum times the
// element's orientation and stays when that is 0.
void convert_particle_coordinates_t_to_s(coord_struct& orbit, double z_restore, const ele_struct& ele,
                                         double* s_saved = nullptr);

namespace element_end_detail {
// The report of a bad edge code or orientation; returns track_end.
int bad_physical_ele_end(int track_end, int track_direction, int ele_orientation);
}  // namespace element_end_detail

inline int physical_ele_end(int track_end, int track_direction, int ele_orientation) {
  if (track_end == surface || track_end == in_between) return track_end;
  const int od = track_direction * ele_orientation;
  if (od == 1 || od == -1) {
    if (track_end == entering_edge) return od == 1 ? entrance_end : exit_end;
    if (track_end == leaving_edge) return od == 1 ? exit_end : entrance_end;
  }
  return element_end_detail::bad_physical_ele_end(track_end, track_direction, ele_orientation);
}

}  // namespace kesp
