#pragma once
// Wake records, chamber-wall radii and photon-element parameters.

#include <memory>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Sizes the wake's lists; all four counts 0 without always_allocate releases it.
void init_wake(std::unique_ptr<wake_struct>& wake, int n_sr_long, int n_sr_trans, int n_lr_mode,
               int n_lr_spline, bool always_allocate = false);

// Radius (m) of a wall section at the angle of (cos_ang, sin_ang), and its derivative.
void calc_wall_radius(const sim_utils::bounded_array<wall3d_vertex_struct>& v, double cos_ang, double sin_ang,
                      double& r_wall, double& dr_dtheta);

void crystal_type_to_crystal_params(ele_struct& ele, bool& err_flag);
void multilayer_type_to_multilayer_params(ele_struct& ele, bool& err_flag);
void crystal_attribute_bookkeeper(ele_struct& ele);

// Photon elements and the ultra-relativistic space-charge kick.
void track1_ultra_rel_space_charge(const ele_struct& ele, const lat_param_struct& param, coord_struct& orb);
// Matrices of a photon element (unit) and of the space-charge kick (added).
void make_mat6_kesp_photon(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                           coord_struct& end_orb, bool* err_flag = nullptr);
void make_mat6_ultra_rel_space_charge(ele_struct& ele, const lat_param_struct& param);
// Standard tracking of a photon.
void track1_kesp_photon(const coord_struct& start_orb, const ele_struct& ele, const lat_param_struct& param,
                        coord_struct& end_orb, bool* err_flag = nullptr);

// Accelerating-gradient loss (V/m) from the short-range wake.
double gradient_shift_sr_wake(const ele_struct& ele, const lat_param_struct& param);

}  // namespace kesp
