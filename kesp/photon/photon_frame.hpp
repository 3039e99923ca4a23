#pragma once
// Frame changes and straight-line propagation shared by the photon elements.
// offset_photon itself is declared in aperture_hooks.hpp (the aperture
// checks call it too).

#include <array>

#include "kesp/code/aperture_hooks.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

inline constexpr double photon_c_light = 299792458.0;            // m/s
inline constexpr double photon_h_bar_c = 1.9732696308605776e-7;  // eV m
inline constexpr double photon_h_c = 1.2398418743309972e-6;      // eV m

using photon_rot_mat = std::array<std::array<double, 3>, 3>;

// Turns (x, y) and (vx, vy) into a frame rotated by tilt about z; rot_mat,
// when given, is multiplied from the left by the rotation used.
void tilt_coords_photon(double tilt, std::array<double, 6>& vec, photon_rot_mat* rot_mat = nullptr);

// Straight line until z has changed by length; the phase advance counts
// only the path beyond the reference when phase_relative_to_ref is set.
void track_a_drift_photon(coord_struct& orbit, double length, bool phase_relative_to_ref);

// offset_photon; as_drift treats the element as a Drift whatever its key (a
// switched-off reflecting element has no surface frame).
void offset_photon_as_drift(const ele_struct& ele, coord_struct& orbit, bool set, bool offset_position_only,
                            photon_rot_mat* rot_mat, bool as_drift);

// True for Mirror, Crystal and Multilayer_Mirror.
bool is_reflecting_photon_ele(const ele_struct& ele);

}  // namespace kesp
