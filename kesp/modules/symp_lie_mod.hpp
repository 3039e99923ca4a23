#pragma once
// The library's own symplectic integrator: a symmetric second-order split of
// the body Hamiltonian whose factors are each solved exactly (a transverse
// drift in one plane at a time, the exponential of an integral of the vector
// potential, a thin kick). Solenoid-quadrupole fields, Cartesian-map wiggler
// fields and field-free steps; the matrix is built factor by factor by row
// operations. Not reentrant: the work arrays are routine-level storage.

#include "kesp/code/track_records.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tracks start_orb through the body of ele into end_orb (the two may be the
// same record). With make_matrix, *mat6 starts as the unit matrix, ends as
// the element's transfer matrix for this particle, and ele.vec0 is written.
// offset_ele false: the particle is in the body frame and stays there.
// A track record gets one point per step (the wiggler body one more at the
// entrance). Losses inside the body are left to the caller, except a
// hyperbolic overflow of a wiggler term, which marks the particle lost and
// returns in the body frame without the exit update.
// Suffix _k: the plain name is the tracking-method code.
void symp_lie_kesp_k(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                     coord_struct& end_orb, track_struct* track = nullptr, mat6_t* mat6 = nullptr,
                     bool make_matrix = false, bool offset_ele = true);

// One Cartesian-map term as the wiggler body sees it at the particle: the
// trigonometric (type -1) or hyperbolic (+1) functions of each plane, their
// integrals from the map origin and the term's vector-potential coefficients
// in units of the reference momentum.
struct wig_term_work_struct {
  int x_type = 0, y_type = 0;
  double coef_ax = 0, coef_ay = 0, coef_az = 0;
  double c_x = 0, s_x = 0, c_y = 0, s_y = 0, c_z = 0, s_z = 0;
  double s_x_kx = 0, s_y_ky = 0, s_z_kz = 0;
  double int_s_x = 0, int_s_y = 0, int_c_x = 0, int_c_y = 0;
};

}  // namespace kesp
