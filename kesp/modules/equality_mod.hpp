#pragma once
// Equality of the library's records. Each eq_ test is also its record's
// operator== (declared beside the record), so a containing record simply
// writes a == b for its parts.
//
// One rule for all of them:
// - reals compare with ==: no tolerance, NaN equals nothing (itself
//   included), +0 equals -0; complex values part by part;
// - texts ignore trailing blanks, keep leading ones and letter case;
// - a list or array first compares whether it is there at all (an absent
//   list differs from an empty one), then its extents dimension by
//   dimension, then its entries in order; lower bounds are ignored;
// - a reference first compares whether it is set, then what it refers to,
//   by value: a shared target and two equal separate targets are alike
//   equal (the link counts of shared field data are part of that value);
// - never followed: an element's branch and slice lord, a branch's lattice,
//   and every link into the Taylor tracking library.
// The tests read their arguments only: no allocation, no message, no state.

#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/math/spline_mod.hpp"

namespace kesp {

// ----------------------------------------------------- lattice records

bool eq_lat(const lat_struct& a, const lat_struct& b);
bool eq_branch(const branch_struct& a, const branch_struct& b);
bool eq_ele(const ele_struct& a, const ele_struct& b);
bool eq_lat_param(const lat_param_struct& a, const lat_param_struct& b);
bool eq_coord(const coord_struct& a, const coord_struct& b);
bool eq_coord_array(const coord_array_struct& a, const coord_array_struct& b);
bool eq_control(const control_struct& a, const control_struct& b);
bool eq_controller(const controller_struct& a, const controller_struct& b);
bool eq_controller_var1(const controller_var1_struct& a, const controller_var1_struct& b);
bool eq_expression_atom(const expression_atom_struct& a, const expression_atom_struct& b);
// Same element index and branch index.
bool eq_lat_ele_loc(const lat_ele_loc_struct& a, const lat_ele_loc_struct& b);
bool eq_floor_position(const floor_position_struct& a, const floor_position_struct& b);
bool eq_twiss(const twiss_struct& a, const twiss_struct& b);
bool eq_xy_disp(const xy_disp_struct& a, const xy_disp_struct& b);
bool eq_mode3(const mode3_struct& a, const mode3_struct& b);
bool eq_mode_info(const mode_info_struct& a, const mode_info_struct& b);
bool eq_bookkeeping_state(const bookkeeping_state_struct& a, const bookkeeping_state_struct& b);
bool eq_kesp_common(const kesp_common_struct& a, const kesp_common_struct& b);
bool eq_synch_rad_common(const synch_rad_common_struct& a, const synch_rad_common_struct& b);
bool eq_csr_parameter(const csr_parameter_struct& a, const csr_parameter_struct& b);
bool eq_em_field(const em_field_struct& a, const em_field_struct& b);
bool eq_pre_tracker(const pre_tracker_struct& a, const pre_tracker_struct& b);
bool eq_aperture_data(const aperture_data_struct& a, const aperture_data_struct& b);
bool eq_aperture_param(const aperture_param_struct& a, const aperture_param_struct& b);
bool eq_aperture_scan(const aperture_scan_struct& a, const aperture_scan_struct& b);
bool eq_beam_init(const beam_init_struct& a, const beam_init_struct& b);
bool eq_grid_beam_init(const grid_beam_init_struct& a, const grid_beam_init_struct& b);
bool eq_kv_beam_init(const kv_beam_init_struct& a, const kv_beam_init_struct& b);
bool eq_ellipse_beam_init(const ellipse_beam_init_struct& a, const ellipse_beam_init_struct& b);

// ------------------------------------------- field maps, Taylor series

// Also declared in taylor_tools.hpp for the Taylor-map reuse test.
bool eq_cartesian_map(const cartesian_map_struct& f1, const cartesian_map_struct& f2);
bool eq_cartesian_map_term(const cartesian_map_term_struct& a, const cartesian_map_term_struct& b);
bool eq_cartesian_map_term1(const cartesian_map_term1_struct& a, const cartesian_map_term1_struct& b);
bool eq_cylindrical_map(const cylindrical_map_struct& a, const cylindrical_map_struct& b);
bool eq_cylindrical_map_term(const cylindrical_map_term_struct& a, const cylindrical_map_term_struct& b);
bool eq_cylindrical_map_term1(const cylindrical_map_term1_struct& a, const cylindrical_map_term1_struct& b);
bool eq_grid_field(const grid_field_struct& a, const grid_field_struct& b);
bool eq_grid_field_pt(const grid_field_pt_struct& a, const grid_field_pt_struct& b);
bool eq_grid_field_pt1(const grid_field_pt1_struct& a, const grid_field_pt1_struct& b);
bool eq_taylor_field(const taylor_field_struct& a, const taylor_field_struct& b);
bool eq_taylor_field_plane(const taylor_field_plane_struct& a, const taylor_field_plane_struct& b);
bool eq_taylor_field_plane1(const taylor_field_plane1_struct& a, const taylor_field_plane1_struct& b);
bool eq_em_taylor(const em_taylor_struct& a, const em_taylor_struct& b);
bool eq_em_taylor_term(const em_taylor_term_struct& a, const em_taylor_term_struct& b);
bool eq_taylor(const taylor_struct& a, const taylor_struct& b);
bool eq_taylor_term(const taylor_term_struct& a, const taylor_term_struct& b);
bool eq_complex_taylor(const complex_taylor_struct& a, const complex_taylor_struct& b);
bool eq_complex_taylor_term(const complex_taylor_term_struct& a, const complex_taylor_term_struct& b);

// ------------------------------------------------------ walls and wakes

bool eq_wall3d(const wall3d_struct& a, const wall3d_struct& b);
bool eq_wall3d_section(const wall3d_section_struct& a, const wall3d_section_struct& b);
bool eq_wall3d_vertex(const wall3d_vertex_struct& a, const wall3d_vertex_struct& b);
bool eq_wake(const wake_struct& a, const wake_struct& b);
bool eq_wake_sr(const wake_sr_struct& a, const wake_sr_struct& b);
bool eq_wake_sr_mode(const wake_sr_mode_struct& a, const wake_sr_mode_struct& b);
bool eq_wake_lr_mode(const wake_lr_mode_struct& a, const wake_lr_mode_struct& b);
bool eq_wake_lr_spline(const wake_lr_spline_struct& a, const wake_lr_spline_struct& b);
bool eq_wake_lr_position1(const wake_lr_position1_struct& a, const wake_lr_position1_struct& b);
// The spline record belongs to sim_utils, which has no operator== for it;
// the records that hold splines call this.
bool eq_spline(const sim_utils::spline_struct& a, const sim_utils::spline_struct& b);

// --------------------------------------------------------- photon optics

bool eq_photon_element(const photon_element_struct& a, const photon_element_struct& b);
bool eq_photon_surface(const photon_surface_struct& a, const photon_surface_struct& b);
bool eq_surface_grid(const surface_grid_struct& a, const surface_grid_struct& b);
bool eq_surface_grid_pt(const surface_grid_pt_struct& a, const surface_grid_pt_struct& b);
bool eq_surface_orientation(const surface_orientation_struct& a, const surface_orientation_struct& b);
bool eq_segmented_surface(const segmented_surface_struct& a, const segmented_surface_struct& b);
bool eq_photon_target(const photon_target_struct& a, const photon_target_struct& b);
bool eq_target_point(const target_point_struct& a, const target_point_struct& b);
bool eq_photon_material(const photon_material_struct& a, const photon_material_struct& b);
bool eq_photon_reflect_surface(const photon_reflect_surface_struct& a, const photon_reflect_surface_struct& b);

// --------------------------------------- other element data and beams

bool eq_ac_kicker(const ac_kicker_struct& a, const ac_kicker_struct& b);
bool eq_ac_kicker_time(const ac_kicker_time_struct& a, const ac_kicker_time_struct& b);
bool eq_ac_kicker_freq(const ac_kicker_freq_struct& a, const ac_kicker_freq_struct& b);
bool eq_map_cache(const map_cache_struct& a, const map_cache_struct& b);
bool eq_space_charge(const space_charge_struct& a, const space_charge_struct& b);
bool eq_rad_int_ele_cache(const rad_int_ele_cache_struct& a, const rad_int_ele_cache_struct& b);
bool eq_bunch(const bunch_struct& a, const bunch_struct& b);
bool eq_beam(const beam_struct& a, const beam_struct& b);

// The bunch and beam records live with their assignments in equal_mod.
bool operator==(const bunch_struct& a, const bunch_struct& b);
bool operator==(const beam_struct& a, const beam_struct& b);

}  // namespace kesp
