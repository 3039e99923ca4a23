#pragma once
// One particle through one element: the entry `track1` with its hooks,
// apertures and exit effects, the tracking methods it dispatches to, and the
// spin through the element.

#include <array>
#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

struct track_struct;  // record of the positions inside the element

// Tracks start_orb through ele by its tracking method into end_orb (which may
// be start_orb): start checks, pre-tracking hook, bookkeeping, entrance
// aperture, method, orbit limits, spin, exit aperture, post-tracking hook. A
// lost particle is not an error; err_flag is false on every normal return
// and stays true when a start check, a hook or a method fails. With
// ignore_radiation no radiation and no space-charge kick. mat6 and
// make_matrix go to the methods that make the matrix while they track.
void track1(const coord_struct& start_orb, ele_struct& ele, lat_param_struct& param, coord_struct& end_orb,
            track_struct* track = nullptr, bool* err_flag = nullptr, bool ignore_radiation = false,
            mat6_t* mat6 = nullptr, bool make_matrix = false);
// For callers that hold the branch parameters read-only: tracks with a copy,
// so what the checks write into the parameters (the unstable factor) is not
// passed back.
void track1(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param, coord_struct& end_orb,
            track_struct* track = nullptr, bool* err_flag = nullptr, bool ignore_radiation = false,
            mat6_t* mat6 = nullptr, bool make_matrix = false);

// Kesp_Standard for a particle: the body routine by key (a switched-off
// element drifts, except the keys that keep their own), thin multipoles in
// place; end_orb.s at the exit. err_flag only for a key with no standard
// tracking.
void track1_kesp(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                 coord_struct& end_orb, bool* err_flag = nullptr, mat6_t* mat6 = nullptr, bool make_matrix = false);

// Runge_Kutta and Fixed_Step_Runge_Kutta: into the body frame, integrated in
// s, back to the lab frame.
void track1_runge_kutta(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                        coord_struct& end_orb, bool& err_flag, track_struct* track = nullptr, mat6_t* mat6 = nullptr,
                        bool make_matrix = false);

// Time_Runge_Kutta and Fixed_Step_Time_Runge_kutta: integrated in time from
// wherever the particle is until it leaves the element or is lost.
void track1_time_runge_kutta(const coord_struct& start_orb, ele_struct& ele, lat_param_struct& param,
                             coord_struct& end_orb, bool& err_flag, track_struct* track = nullptr);

// Linear: end = mat6 start + vec0; backwards by the symplectic inverse with
// the transverse momenta reversed.
void track1_linear(const coord_struct& start_orb, const ele_struct& ele, const lat_param_struct& param,
                   coord_struct& end_orb);

// Taylor: the element's map (made when missing) or the given one; backwards
// by its inverse (not through RF fields). With make_matrix the map's
// linearisation at the orbit goes into *mat6 and ele.vec0.
void track1_taylor(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                   coord_struct& end_orb, const std::array<taylor_struct, 6>* taylor = nullptr,
                   mat6_t* mat6 = nullptr, bool make_matrix = false);

// Symp_Map: through the generating function of the element's Taylor map,
// made once and kept by the element.
void track1_symp_map(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                     coord_struct& end_orb);

// Symp_Lie_VOK: through the element's fibre in the vok library.
void track1_symp_lie_vok(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                         coord_struct& end_orb, track_struct* track = nullptr);

// Whether the map that method keeps for the element (mad's, the Taylor map
// with its spin map and generating function, the linear matrix) moves this
// particle: the map holds the charge and mass it was made for, and run
// backwards it retraces that particle's path, which in a field-free or
// magnetic element is its antiparticle's way back. symp_lie_vok moves the
// lattice's particle and its antiparticle. True for the methods that keep no
// map, and for a taylor or match element, whose map is the element.
bool map_made_for(const ele_struct& ele, const lat_param_struct& param, int method, const coord_struct& orb);

// The method that moves a particle the element's map was not made for: the
// standard, or runge_kutta where the element has no standard body (a
// wiggler's field map, an em_field).
int method_for_any_particle(const ele_struct& ele, const coord_struct& orb);

// Sets end_orb.spin by the element's spin tracking method; nothing for a
// photon or for the methods that carry the spin with the orbit.
void track1_spin(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                 coord_struct& end_orb, bool make_matrix = false);

// Standard spin method: the precession vector integrated along the cubic fit
// of the orbit between the two end orbits (lab frame), with the edges.
void track1_spin_kesp(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                      coord_struct& end_orb);

// The rotation vector of the precession integrated over the hard-edge body
// (quaternion trapezoids, Romberg extrapolation in h^2; at most 512
// intervals), taken in order along the body; in a bend against the body's
// frame, whose turn g L is in it. start2 and end2 are the end orbits in the
// element frame, the fit starting at start2, fit_start along the path from
// the element's entry, and spanning fit_span (by default the path between
// the two orbits' s). Given fit_miss, it is set to the fit's estimated
// miss in the spin over the stopping rule's tolerance (above 1: the fit
// cannot follow the orbit).
std::array<double, 3> trapzd_omega(ele_struct& ele, const std::array<double, 4>& spline_x,
                                   const std::array<double, 4>& spline_y, const coord_struct& start2,
                                   const coord_struct& end2, const lat_param_struct& param, double fit_start = 0,
                                   std::optional<double> fit_span = std::nullopt, double* fit_miss = nullptr);

// How often the standard spin integral may halve an element, each half
// tracked and fitted apart, where its fit's miss exceeds the tolerance (0:
// one cubic through the ends, whatever the miss).
inline thread_local int spin_fit_max_halvings = 6;

// The spin through the element's spin Taylor map (a quaternion).
void track1_spin_taylor(const coord_struct& start_orb, const ele_struct& ele, const lat_param_struct& param,
                        coord_struct& end_orb);

}  // namespace kesp
