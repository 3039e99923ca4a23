#pragma once
// Photon element steps other than crystals and mirrors: samples,
// diffraction plates and masks, patches, lenses, bends, point emission
// towards a target and capillaries.

#include <array>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/kesp_struct_ext.hpp"
#include "kesp/photon/photon_frame.hpp"

namespace kesp {

void track1_sample(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit);
void track1_diffraction_plate_or_mask(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit);
// Leaves the photon as it is.
void track1_lens(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit);

// Into the frame of the element after the patch; drift_to_exit moves the
// photon onto the exit plane, use_z_pos keeps its z in the offset.
void track_a_patch_photon(const ele_struct& ele, coord_struct& orbit, bool drift_to_exit = true,
                          bool use_z_pos = false);

// Straight path from the entrance to the exit plane of a bend of length.
void track_a_bend_photon(coord_struct& orbit, const ele_struct& ele, double length);

// Direction drawn over the solid angle of the element's target, field
// scaled by that angle over solid_angle_full; direction +1 forward, -1 back.
// w_to_surface turns element-frame vectors into the local surface frame.
void point_photon_emission(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit,
                           int direction, double solid_angle_full, const photon_rot_mat* w_to_surface = nullptr);

// Element frame <-> frame whose z axis is along r.
void target_rot_mats(const std::array<double, 3>& r, photon_rot_mat& w_to_target, photon_rot_mat& w_to_ele);

// Widens the height and azimuth ranges by the great-circle arc from m to n.
void target_min_max_calc(const std::array<double, 3>& m, const std::array<double, 3>& n, double& y_min,
                         double& y_max, double& phi_min, double& phi_max, bool initial = false);

// Point r of the target element's frame in the emitting element's body frame.
void photon_target_corner_calc(const ele_struct& target_ele, const std::array<double, 3>& r,
                               const ele_struct& emit_ele, std::array<double, 3>& r_corner);

// x, atan2(vx, vz), y, atan2(vy, vz), z, E - E_TOT of the photon, first
// carried into the element frame when in_ele_frame is set.
void to_photon_angle_coords(std::array<double, 6>& angle_coords, const coord_struct& orbit, const ele_struct& ele,
                            bool in_ele_frame);

// Adds the photon to the detector grid point under it (or to pixel_pt);
// ix_pt, iy_pt receive the point's indices.
void photon_add_to_detector_statistics(const coord_struct& orbit0, const coord_struct& orbit, const ele_struct& ele,
                                       int* ix_pt = nullptr, int* iy_pt = nullptr,
                                       surface_grid_pt_struct* pixel_pt = nullptr);

// Photon through a capillary, reflecting off its first wall.
void track_a_capillary(coord_struct& orbit, const ele_struct& ele);

// Two points of a photon inside a capillary.
struct capillary_photon_point_struct {
  coord_struct orb;
  double len = 0;
  int ix_section = 1;
};

struct capillary_photon_struct {
  capillary_photon_point_struct old;
  capillary_photon_point_struct now;
};

void capillary_track_photon_to_wall(capillary_photon_struct& photon, const ele_struct& ele);
void capillary_photon_hit_spot_calc(capillary_photon_struct& photon, const ele_struct& ele);
void capillary_propagate_photon_a_step(capillary_photon_struct& photon, const ele_struct& ele, double length,
                                       bool stop_at_boundary);
void capillary_reflect_photon(capillary_photon_struct& photon, const ele_struct& ele);

// Photon target of a Diffraction_Plate, Photon_Init or Sample element.
void photon_target_setup(ele_struct& ele);

}  // namespace kesp
