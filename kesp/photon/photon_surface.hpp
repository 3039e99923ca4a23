#pragma once
// Curved and segmented surfaces of photon elements, in the element's
// surface frame (nominal surface z = 0, z along its normal).

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/photon/photon_frame.hpp"

namespace kesp {

// Height of the surface at (x, y). err_flag is set (and the polynomial part
// alone returned) where the curvature term has no real value.
double z_at_surface(const ele_struct& ele, double x, double y, bool& err_flag);

// Makes the facet of a segmented surface under (x, y) the cached one.
void init_surface_segment(double x, double y, const ele_struct& ele);

// Moves the photon along its direction onto the surface; on a curved
// surface, use_rotation turns it into the frame of the local normal.
void track_to_surface(const ele_struct& ele, coord_struct& orbit, bool use_rotation = true);

// Turns the direction into (set) or out of the frame of the local surface
// normal; rot_mat receives the rotation used.
void rotate_for_curved_surface(const ele_struct& ele, coord_struct& orbit, bool set,
                               photon_rot_mat* rot_mat = nullptr);

// Coherent or incoherent tracking: the lattice's photon type, incoherent
// for an element of no lattice.
int photon_type(const ele_struct& ele);

}  // namespace kesp
