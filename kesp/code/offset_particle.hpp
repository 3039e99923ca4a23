#pragma once
// Moves a particle between the lab frame and an element's body frame
// (offsets, pitches, tilt, a bend's reference tilt and roll, half steering
// kicks at each end), and the plain transverse rotation used for the tilt.

#include <array>
#include <optional>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"

namespace kesp {

// set: lab frame to body frame, else back. s_pos is the particle's position
// in the element (a lattice position when setting, a body position when
// unsetting; absent: the end it enters or leaves) and s_out receives the
// other one, so that an unset call given the s_out of a set call undoes it.
// The geometric steps of the two directions undo each other; the half
// steering kicks add up to the full kick. The spin goes along when
// transform_spin and spin tracking are on. A particle whose transverse
// momentum reaches its total momentum at the offset rotation is marked lost
// in z and left where it was.
void offset_particle(const ele_struct& ele, const lat_param_struct& param, bool set, coord_struct& orbit,
                     bool apply_tilt = true, bool apply_hv_kicks = true, bool drift_to_body_plane = true,
                     std::optional<double> s_pos = std::nullopt, double* s_out = nullptr,
                     bool transform_spin = false, mat6_t* mat6 = nullptr, bool make_matrix = false);

// The turn of a vector (a momentum, a spin, a field) from the element's
// reference frame into its body frame at the body position s_body, as
// offset_particle turns the momentum there: offsets, pitches, a bend's
// reference tilt and roll, and the tilt.
sim_utils::mat3_t body_frame_turn(const ele_struct& ele, double s_body);

// Rotates x, px, y, py by tilt_val (and rows 1-4 of mat6 with make_matrix);
// a tilt of exactly 0 changes nothing.
void tilt_coords(double tilt_val, std::array<double, 6>& coord, mat6_t* mat6 = nullptr, bool make_matrix = false);

}  // namespace kesp
