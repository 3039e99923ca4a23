#pragma once
// Chamber walls: completion of the sections read from lattice text, the
// radius of a section in a direction, the signed distance of a particle from
// the wall and the single wall of a branch.
//
// Also defined in wall3d.cpp: `calc_wall_radius` (wall_and_photon_tools.hpp),
// `wall3d_to_position` and `wall3d_d_radius` (aperture_hooks.hpp).

#include <array>

#include "kesp/code/aperture_hooks.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Initialises every section of one chamber wall; err_flag set at the first
// section that fails.
void wall3d_initializer(wall3d_struct& wall, bool& err_flag);

// The concatenated chamber wall of each branch; err_flag set on failure.
void create_concatenated_wall3d(lat_struct& lat, bool& err_flag);

// calc_wall_radius that also gives the index of the vertex whose shape
// fields describe the piece of wall met (the end vertex of that piece).
// One atan2, one bisection over the vertex angles; no allocation.
void calc_wall_radius(const sim_utils::bounded_array<wall3d_vertex_struct>& v, double cos_ang, double sin_ang,
                      double& r_wall, double& dr_dtheta, int* ix_vertex);

// Validates and completes one section: vertices made relative to r0 (once),
// angles, order and shape checks, symmetric completion, arc centres and the
// enclosure test. err is true exactly when an error was reported.
void wall3d_section_initializer(wall3d_section_struct& section, bool& err);

// The wall that applies to the element: the branch wall for an element of a
// branch (other than a Capillary, Diffraction_Plate or Mask), else the
// element's own. s_shift takes positions from the element's entrance to the
// wall's section positions. nullptr when there is none.
wall3d_struct* pointer_to_wall3d(const ele_struct& ele, int i_wall = 1, double* s_shift = nullptr,
                                 bool* from_branch = nullptr);

// Distance r - r_wall (m) of the position from one section, with the
// unnormalised wall normal and the wall radius when asked.
double d_radius_at_section(const wall3d_section_struct& section, const std::array<double, 6>& position,
                           std::array<double, 3>* perp = nullptr, double* wall_r = nullptr);

// Floor position of a point (x, y, z from the entrance) of the element's
// local curvilinear frame.
floor_position_struct this_coords_to_floor(const ele_struct& ele, const vec3_t& point);

// Sets patch_in_span of every section of every wall of the branch.
void mark_patch_regions(branch_struct& branch);

}  // namespace kesp
