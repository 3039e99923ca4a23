#pragma once
// Transfer matrix of one element, by its mat6_calc_method.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Remakes mat6 and vec0 of ele by its mat6_calc_method about start_orb (zero
// orbit when absent) and sets its mat6 flag ok. A start record that is not
// set, or whose p0c is not the element's entrance momentum, is first
// initialised at the entrance. mat6_orb_in and mat6_orb_out record the orbits
// used. Backward tracking is refused.
void make_mat6(ele_struct& ele, const lat_param_struct& param, const coord_struct* start_orb = nullptr,
               coord_struct* end_orb = nullptr, bool* err_flag = nullptr);

// Kesp_Standard: track1 with the matrix carried along (switched-off elements
// as drifts, except the keys that keep their own tracking).
void make_mat6_kesp(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                    coord_struct& end_orb, bool* err_flag = nullptr);

// Symp_Lie_VOK: the linear part of the element's map from the vok library.
void make_mat6_symp_lie_vok(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                            coord_struct& end_orb);

// Taylor: through the element's Taylor map (made about start_orb when
// missing) with the matrix carried along.
void make_mat6_taylor(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                      coord_struct& end_orb, bool* err_flag = nullptr);

// Tracking: central differences of tracked orbits with kesp_com.d_orb steps
// (one-sided when mat6_track_symmetric is off). A lost orbit leaves mat6 and
// vec0 as they were.
void make_mat6_tracking(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                        coord_struct& end_orb, bool& err_flag);

// Turns a matrix given in an element's tilted body frame into the untilted
// frame (rotation of x, px, y, py by tilt); a tilt of 0 changes nothing.
void tilt_mat6(mat6_t& mat, double tilt);

// Adds to a body-frame matrix the terms that the element's pitches bring;
// nothing happens when both pitches are 0.
void mat6_add_pitch(double x_pitch_tot, double y_pitch_tot, int orientation, mat6_t& mat6);

}  // namespace kesp
