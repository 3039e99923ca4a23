#pragma once
// The two body maps of solenoid-like elements: the exact solenoid (a rotation
// of the kinetic momenta) and the linear solenoid-plus-quadrupole map.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tracks start_orb over `length` of the element's solenoid field into end_orb
// (they may be one record) and, when mat6 is given, overwrites it with the
// map's matrix.
void solenoid_track_and_mat(const ele_struct& ele, double length, const lat_param_struct& param,
                            const coord_struct& start_orb, coord_struct& end_orb, mat6_t* mat6 = nullptr);

// Tracks orb in place over `length` of solenoid (ks, 1/m) and quadrupole
// (k1, 1/m^2) field, both already scaled for the particle; with make_matrix
// mat6 = K mat6, K the exact Jacobian of the step. t and s are untouched.
void sol_quad_mat6_calc(double ks, double k1, double length, const ele_struct& ele, coord_struct& orb,
                        mat6_t* mat6, bool make_matrix = false);

}  // namespace kesp
