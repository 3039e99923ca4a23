#pragma once
// Spin precession in electric and magnetic fields (Thomas-BMT, with the
// optional electric-dipole term of kesp_com) and spin rotations built on it.

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"

namespace kesp {

// Precession vector of the particle's spin in field's E (V/m) and B (T).
// phase_space_coords: vec holds canonical s-based coordinates and the
// result is per metre of travel along the element (zero when the transverse
// momentum exceeds the total); otherwise vec(2), vec(4), vec(6) are the
// momenta in eV of the time-based form and the result is per second.
// sign_z_vel is the sign of the longitudinal velocity.
sim_utils::vec3_t spin_omega(const em_field_struct& field, const coord_struct& orbit, int sign_z_vel,
                             bool phase_space_coords = true);

// Turns spin right-handedly about rot_vec by its length (rad).
void rotate_spin(const sim_utils::vec3_t& rot_vec, sim_utils::vec3_t& spin);

// Precession over a step ds (m) inside ele in the field; in an Sbend the
// precession is taken per unit arc length in the curved frame, the frame's
// own turn included.
void rotate_spin_a_step(coord_struct& orbit, const em_field_struct& field, const ele_struct& ele, double ds);

// Turns the spin by the precession vector of the integrated fields (T m and
// V), which is then the rotation vector itself.
void rotate_spin_given_field(coord_struct& orbit, int sign_z_vel, const sim_utils::vec3_t& b_integrated = {},
                             const sim_utils::vec3_t& e_integrated = {});

}  // namespace kesp
