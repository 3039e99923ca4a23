#pragma once
// The Patch element: a particle from the entrance frame into the exit frame.

#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Carries orbit through the frame change of the patch ele: offset, the
// rotation of X_PITCH, Y_PITCH and TILT, the time offset and, with
// drift_to_exit, the reference-energy change and the drift to the exit
// plane. Without drift_to_exit the particle stays where it crossed the
// entrance plane, in exit-frame coordinates. s_ent receives its distance
// along the exit axis (what the drift would cover, negated) and ds_ref the
// reference path length. track_spin defaults to true unless the element's
// spin tracking method is Symp_Lie_VOK. With make_matrix *mat6 is set (not
// multiplied) to the patch's own matrix; a patch with a Custom field
// calculation cannot give one: reported (fatal, stop on error), the matrix
// left alone.
void track_a_patch(const ele_struct& ele, coord_struct& orbit, bool drift_to_exit = true, double* s_ent = nullptr,
                   double* ds_ref = nullptr, std::optional<bool> track_spin = std::nullopt, mat6_t* mat6 = nullptr,
                   bool make_matrix = false);

// A patch the particle enters against the z of its frame, running forward
// (from a reversed element before it, whatever the patch's orientation):
// mirrored in z it is the patch with z_offset and the pitches of the other
// sign, entered along z (polar vectors keep x and y, the spin turns by pi
// about z).
inline bool patch_runs_mirrored(const ele_struct& ele) {
  return ele.key == patch && ele.value[upstream_ele_dir] == -1;
}

}  // namespace kesp
