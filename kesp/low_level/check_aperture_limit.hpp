#pragma once
// Loss checks: an element's aperture at its ends or across a wall
// transition, the global limits, the signed distance to an aperture, and the
// openings of a mask.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tests the particle against the element's aperture at track edge
// particle_at (entering_edge, leaving_edge, or an end code) and marks it
// lost with the side it left by; param.unstable_factor receives how far
// beyond the limit it was (0 when it passes). A wall transition needs
// old_orbit, the particle's previous position. With check_momentum the global
// limits of orbit_too_large come first.
void check_aperture_limit(coord_struct& orbit, const ele_struct& ele, int particle_at, lat_param_struct& param,
                          const coord_struct* old_orbit = nullptr, bool check_momentum = true);

// Marks the particle lost beyond max_aperture_limit in x or y, or with a
// transverse momentum above its total momentum; true when it did.
bool orbit_too_large(coord_struct& orbit, lat_param_struct* param = nullptr);

// Marks a live particle with no momentum at all (pz -1) lost_z_aperture, as
// one below it: it has no slope and no speed for a clock or a step. Only a
// gun (or a slave of one) starts its particle from rest. True when it did.
bool lost_at_rest(coord_struct& orbit, const ele_struct& ele);

// Signed distance from the aperture at particle_at (negative inside, in
// units of the aperture's size); real_garbage where there is none.
double distance_to_aperture(const coord_struct& orbit, int particle_at, const ele_struct& ele,
                            bool& no_aperture_here);

// The wall section of the clear opening of the element's first wall that the
// particle (in the element frame) passes through; 0 for none.
int diffraction_plate_or_mask_hit_spot(const ele_struct& ele, const coord_struct& orbit);

// Stops (state lost) a particle that passes through no opening of the mask;
// coordinates and mat6 stay as they are.
void track_a_mask(coord_struct& orbit, const ele_struct& ele, const lat_param_struct& param,
                  mat6_t* mat6 = nullptr, bool make_matrix = false);

}  // namespace kesp
