#pragma once
// Runge-Kutta integration through the field of an element with time as the
// independent variable: the particle is in time-coordinate form (x, px c,
// y, py c, body s, ps c; momenta in eV) and its phase-space z is carried
// beside the record. The particle may turn round and leave by either end.
//
// None of these is reentrant: the driver shares its variables with its
// root-search functions.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

struct track_struct;

// d/dt of x, px, y, py, body s, ps, the spin rotation vector (x, y, s) and
// z / beta: m/s, eV/s, m/s, eV/s, m/s, eV/s, rad/s, m/s.
using rk_time_vector_t = std::array<double, 10>;

// Derivatives at RF time t for the particle orbit (time form, body frame).
// err_flag: the field routine failed.
void em_field_kick_vector_time(ele_struct& ele, const lat_param_struct& param, double t, const coord_struct& orbit,
                               rk_time_vector_t& dr_dt, bool& err_flag, bool print_err = true);

// One Cash-Karp step of time step dt from (orbit, z) at RF time t (t itself
// is not changed). new_orbit receives vec, beta, t, s, direction and the
// spin (when tracked); its other fields stay as the caller set them.
// dr_dt_in: the derivative at the start when the caller has it. On a failed
// stage new_orbit, new_z and r_err are untouched.
void rk_time_step1(ele_struct& ele, const lat_param_struct& param, double t, const coord_struct& orbit, double z,
                   double dt, coord_struct& new_orbit, double& new_z, rk_time_vector_t& r_err,
                   const rk_time_vector_t* dr_dt_in, bool& err_flag, bool print_err = true);

// One error-controlled step first tried with dt_try; on success orbit, z
// and the RF time t advance by dt_did and dt_next is the proposed next step.
void rk_adaptive_time_step(ele_struct& ele, const lat_param_struct& param, coord_struct& orbit, double& z,
                           int t_dir, double& t, double dt_try, double& dt_did, double& dt_next, bool& err_flag);

// Carries orbit (time form, body frame) with phase-space z through the
// element until it leaves by either end (location Upstream_End or
// Downstream_End) or is stopped. t_dir: +1, or -1 to run time backwards.
// rf_time: the time the field routine sees, advanced with every step.
// err_flag: tracking was abandoned; a particle stopped at a wall comes back
// lost with err_flag false.
void odeint_kesp_time(coord_struct& orbit, double& z, ele_struct& ele, lat_param_struct& param, int t_dir,
                      double rf_time, bool& err_flag, track_struct* track = nullptr);

}  // namespace kesp
