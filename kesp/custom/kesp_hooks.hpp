#pragma once
// Hooks: routines of fixed argument lists that a program using the library
// may replace. Every call goes through the one process-wide record
// `kesp_hooks`, whose slots start at the library bodies below (free functions
// under the hooks' own names). A program or a test installs its own body by
// assigning a slot; restoring the default is assigning the free function back
// (or `kesp_hooks = kesp_hooks_struct{}`).
//
// Experiment slots (track1_preprocess, track1_custom, track1_postprocess,
// em_field_custom, wall_hit_handler_custom): the library bodies change nothing
// (pre/post) or report that they should not have been reached.

#include <optional>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace vok {
struct fibre;
}

namespace kesp {

struct track_struct;             // positions saved inside an element
struct fringe_edge_info_struct;  // the next fringe edge of a step integrator
struct ele_pointer_struct;       // one entry of em_field_calc's used-element list

// --- the experiment's hooks, library bodies ---

// Before the element: may change orb; finished = the hook tracked the element
// itself (or found the particle lost); err_flag = failure. Default: nothing.
void track1_preprocess(coord_struct& orb, ele_struct& ele, lat_param_struct& param, bool& err_flag, bool& finished,
                       bool& radiation_included, track_struct* track);

// Body of an element whose tracking method is Custom. Default: fatal-level
// message, err_flag true.
void track1_custom(const coord_struct& start_orb, ele_struct& ele, lat_param_struct& param, coord_struct& end_orb,
                   bool& err_flag, bool& finished, track_struct* track);

// After the element: may change end_orb. Default: nothing.
void track1_postprocess(const coord_struct& start_orb, ele_struct& ele, lat_param_struct& param,
                        coord_struct& end_orb);

// Field of an element whose field_calc is Custom; the arguments mean what
// em_field_calc's do. Default: fatal-level message, zero field, *err_flag true.
void em_field_custom(ele_struct& ele, const lat_param_struct& param, double s_pos, const coord_struct& orbit,
                     bool local_ref_frame, em_field_struct& field, bool calc_dfield, bool* err_flag,
                     bool calc_potential, bool use_overlap, bool grid_allow_s_out_of_bounds,
                     std::optional<double> rf_time, std::vector<ele_pointer_struct>* used_eles);

// A particle found beyond the wall of a Continuous or Wall_Transition
// aperture, marked lost, at body position s. Default: fatal-level message,
// the particle stays lost.
void wall_hit_handler_custom(coord_struct& orb, const ele_struct& ele, double s);

// --- the library's own hooks ---

// mat6_calc_method Custom. Default: fatal-level message, err_flag true.
void make_mat6_custom(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                      coord_struct& end_orb, bool& err_flag);

// spin_tracking_method Custom. Default: fatal-level message, err_flag true.
void track1_spin_custom(const coord_struct& start_orb, const ele_struct& ele, const lat_param_struct& param,
                        coord_struct& end_orb, bool& err_flag);

// aperture_type Custom. Default: fatal-level message, err_flag true, the
// particle untouched.
void check_aperture_limit_custom(coord_struct& orb, const ele_struct& ele, int particle_at, lat_param_struct& param,
                                 bool& err_flag);

// Signed distance to a Custom aperture. Default: fatal-level message, then
// err_exit under stop_on_error, else -987654.3125 with no_aperture_here kept.
double distance_to_aperture_custom(const coord_struct& orbit, int particle_at, const ele_struct& ele,
                                   bool& no_aperture_here);

// At every element edge before any kick; finished = the hook did the edge.
// Default: finished false.
void apply_element_edge_kick_hook(coord_struct& orb, fringe_edge_info_struct& fringe_info,
                                  const ele_struct& track_ele, const lat_param_struct& param, bool& finished,
                                  mat6_t* mat6, bool make_matrix, std::optional<double> rf_time);

// Before the standard geometry of an element; finished = the hook placed it.
// Default: finished false.
void ele_geometry_hook(const floor_position_struct& floor0, ele_struct& ele, floor_position_struct& floor,
                       bool& finished, double len_scale);

// Every element with something Custom, after parsing. Default: err_flag false.
void init_custom(ele_struct& ele, bool& err_flag);

// Periodic kicks of the time integrator. Default: next_kick_time =
// -987654.3125 s, a time never reached, so no kick is ever applied.
void time_runge_kutta_periodic_kick_hook(coord_struct& orbit, double& z_saved, const ele_struct& ele,
                                         const lat_param_struct& param, double& next_kick_time, bool init_needed);

// After an element has become a vok fibre (custom wiggler terms).
void ele_to_fibre_hook(const ele_struct& ele, vok::fibre& fibre, const lat_param_struct& param);

// The process-wide record of hooks. Plain function pointers: a call costs an
// indirect jump and allocates nothing.
struct kesp_hooks_struct {
  decltype(&kesp::track1_preprocess) track1_preprocess = &kesp::track1_preprocess;
  decltype(&kesp::track1_custom) track1_custom = &kesp::track1_custom;
  decltype(&kesp::track1_postprocess) track1_postprocess = &kesp::track1_postprocess;
  decltype(&kesp::em_field_custom) em_field_custom = &kesp::em_field_custom;
  decltype(&kesp::wall_hit_handler_custom) wall_hit_handler_custom = &kesp::wall_hit_handler_custom;
  decltype(&kesp::make_mat6_custom) make_mat6_custom = &kesp::make_mat6_custom;
  decltype(&kesp::track1_spin_custom) track1_spin_custom = &kesp::track1_spin_custom;
  decltype(&kesp::check_aperture_limit_custom) check_aperture_limit_custom = &kesp::check_aperture_limit_custom;
  decltype(&kesp::distance_to_aperture_custom) distance_to_aperture_custom = &kesp::distance_to_aperture_custom;
  decltype(&kesp::apply_element_edge_kick_hook) apply_element_edge_kick_hook = &kesp::apply_element_edge_kick_hook;
  decltype(&kesp::ele_geometry_hook) ele_geometry_hook = &kesp::ele_geometry_hook;
  decltype(&kesp::init_custom) init_custom = &kesp::init_custom;
  decltype(&kesp::time_runge_kutta_periodic_kick_hook) time_runge_kutta_periodic_kick_hook =
      &kesp::time_runge_kutta_periodic_kick_hook;
  decltype(&kesp::ele_to_fibre_hook) ele_to_fibre_hook = &kesp::ele_to_fibre_hook;
};

inline kesp_hooks_struct kesp_hooks;

}  // namespace kesp
