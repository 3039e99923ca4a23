#pragma once
// Fields of elements: em_field_calc (declared in em_field_calc.hpp) and the
// routines it leans on: positions in a field map's frame, grid interpolation,
// rotations of a field record between frames, and numerical derivatives.
// Matrices are [row][column] from 0; field components x, y, z are 0, 1, 2.

#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"

namespace kesp {

// Position (x, y, z) in the frame of a map anchored at `anchor` (Beginning,
// Center, End) and shifted by r0, of the body-frame particle at body s. In a
// bend with G != 0 and curved_ref_frame false the curved coordinates are laid
// into the straight frame of the anchor point; cos_ang and sin_ang then get
// the bend angle used (else they are left alone). A bad anchor is reported
// (fatal, stop on error) and sets err_flag with x, y, z not set.
void to_field_map_coords(const ele_struct& ele, const coord_struct& local_orb, double s_pos, int anchor,
                         const std::array<double, 3>& r0, bool curved_ref_frame, double& x, double& y, double& z,
                         double& cos_ang, double& sin_ang, bool& err_flag);

// A straight-frame field vector of a bend map back into the curved frame, by
// the angle to_field_map_coords used; nothing when G is 0.
void restore_curvilinear_field(const ele_struct& ele, double cos_ang, double sin_ang, std::array<double, 3>& v);

// Linear interpolation of a grid field at (x1, x2, x3): r and z of a
// rotationally symmetric grid (x3 unused), x, y, z of an xyz grid. Up to half
// a cell beyond the outer transverse nodes is extrapolated; the field falls
// linearly to zero over the cell beyond each end plane; a node missing from
// the array counts as zero field. Further out the field is zero with
// err_flag set and, unless the particle is outside a continuous aperture or
// print_err is off, a message (level 7); allow_s_out_of_bounds makes every
// longitudinal position valid. A bad geometry is reported (fatal, stop on
// error).
void grid_field_linear_interpolate(const ele_struct& ele, const coord_struct& orbit, const grid_field_struct& grid,
                                   grid_field_pt1_struct& g_field, bool& err_flag, double x1, double x2,
                                   double x3 = 0, bool allow_s_out_of_bounds = false, bool print_err = true);

// E, B <- W E, W B; with calc_potential A <- W A; with calc_dfield
// dE <- W dE W^-1, dB <- W dB W^-1.
void rotate_em_field(em_field_struct& field, const sim_utils::mat3_t& w_mat, const sim_utils::mat3_t& w_inv,
                     bool calc_dfield = false, bool calc_potential = false);

// A field from the element's body frame to its reference frame (forward) or
// back, by the element's pitches and tilt (a bend's about the middle of its
// chord); s_pos is the body position.
void convert_field_ele_to_lab(const ele_struct& ele, double s_pos, bool forward, em_field_struct& field,
                              bool calc_dfield = false, bool calc_potential = false);

// dE and dB by central differences of em_field_calc in the body frame (one
// sided within d_orb(5) of an element end); nothing else changes.
void em_field_derivatives(ele_struct& ele, const lat_param_struct& param, double s_pos, const coord_struct& orbit,
                          bool local_ref_frame, em_field_struct& field, std::optional<double> rf_time = std::nullopt);

// Curvature vector (1/m) of the particle's path in the field.
sim_utils::vec3_t g_bend_from_em_field(const std::array<double, 3>& B, const std::array<double, 3>& E,
                                       const coord_struct& orbit);

// Tricubic interpolation of mesh (lower bounds 0) at position, by Hermite
// cubics with central-difference slopes; node indices clamped to the mesh.
double field_interpolate_3d(const std::array<double, 3>& position, const bounded_array3d<double>& mesh,
                            const std::array<double, 3>& deltas,
                            const std::optional<std::array<double, 3>>& origin = std::nullopt);

namespace em_field_detail {

// What the field-map branch needs of the em_field_calc call it runs in.
struct map_call {
  ele_struct& ele;
  const lat_param_struct& param;
  const coord_struct& orbit;  // the caller's particle (RF clock)
  const coord_struct& local;  // the body-frame copy (position)
  double s_body;
  bool calc_dfield;
  bool calc_potential;
  bool grid_allow_s_out_of_bounds;
  std::optional<double> rf_time;
  bool print_err;
};

// Adds the element's field maps into field. False after an error (err_flag
// then set). derivs_done: every map gave its derivatives analytically.
bool add_field_maps(const map_call& call, em_field_struct& field, bool& err_flag, bool& derivs_done);

// Fatal error of em_field_calc: message, stop under stop_on_error, else flag.
void field_error(std::initializer_list<std::string_view> lines, bool* err_flag);

}  // namespace em_field_detail

}  // namespace kesp
