#pragma once
// Element bodies of the standard method and the kicks they share.

#include <cmath>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"

namespace kesp {

struct track_struct;

// The curvature of a bend's reference orbit as tracking meets it. The floor
// walks a reversed bend backwards and turns it the other way (its angle
// taken with the opposite sign), so a reversed bend's reference curves by
// -g; its field, reversed as every transverse magnetic field of a reversed
// element is, carries the design particle along it.
inline double reference_curvature(const ele_struct& ele) {
  return ele.key == sbend ? ele.orientation * ele.value[g] : 0.0;
}

// A reversed RF cavity is met from its far end: its standing wave of n_cell
// half wavelengths is (-1)^n_cell times itself mirrored about the middle, and
// its field along s is met reversed. So it is the forward cavity times this
// sign, at the same time of entry.
inline double rf_reversal_sign(const ele_struct& ele) {
  return ele.key == rfcavity && ele.orientation == -1 && std::lround(ele.value[n_cell]) % 2 == 0 ? -1.0 : 1.0;
}

// The planar model's orbit wiggles in x about the averaged one by
// g cosh(kz y) (cos u - cos_u0) / (kz^2 (1 + pz)), u the field's phase and u0
// its phase at the field element's entry: nil at its faces, its mean over the
// poles -g cosh(kz y) cos_u0 / (kz^2 (1 + pz)). g is q c b_max / p0c with the
// sign of orientation times direction. on is false unless a planar model.
struct planar_wiggle {
  bool on = false;
  double g = 0, kz = 0, cos_u0 = 0;
};
planar_wiggle planar_wiggle_of(const ele_struct& ele, const coord_struct& orb);

// Element bodies: orb through the body in place, edges included; mat6
// updated with make_matrix.
void track_a_bend(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                  bool make_matrix = false);
void track_a_quadrupole(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                        bool make_matrix = false);
void track_a_thick_multipole(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param,
                             mat6_t* mat6 = nullptr, bool make_matrix = false);
void track_a_rfcavity(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                      bool make_matrix = false);
void track_a_beambeam(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                      bool make_matrix = false);
void track_a_wiggler(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                     bool make_matrix = false);
void track_a_sol_quad(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                      bool make_matrix = false);
void track_a_lcavity(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                     bool make_matrix = false);
void track_a_sad_mult(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6 = nullptr,
                      bool make_matrix = false);
// A thick sad_mult's multipoles as its body takes them: KnL/Tn with the
// pitch's dipole, tilts from the quadrupole's (tilt1, the body frame's roll)
// and the quadrupole left out (k1 and k0, the quadrupole's and the
// dipole's integrated strengths, kept apart for the faces); a/b in the body
// frame, the quadrupole included, and a0_own, b0_own the magnets' own
// dipole there, without the pitch's.
struct sad_mult_poles {
  multipole_array_t knl{}, tilt{}, a{}, b{};
  int ix_pole_max = -1;
  double k1 = 0, k0 = 0, tilt1 = 0, a0_own = 0, b0_own = 0;
};
sad_mult_poles sad_mult_poles_of(const ele_struct& ele);
// The faces' kicks at one edge in the body frame, in the body's order (the
// multipoles' hard fringe outermost); false where the particle is lost.
// loss: where orbit_too_large records the loss excess (none: nullptr).
bool sad_mult_edge(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                   mat6_t* mat6, bool make_matrix, const sad_mult_poles& poles, double k1_p, lat_param_struct* loss);
void track_a_match(coord_struct& orb, ele_struct& ele, const lat_param_struct& param, bool* err_flag = nullptr,
                   mat6_t* mat6 = nullptr, bool make_matrix = false);
// The kicks of a zero-length element.
void track_a_zero_length_element(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                                 coord_struct& end_orb, bool& err_flag, track_struct* track = nullptr);
// Rotates the spin by the thin multipole kick at orb, steering included.
void multipole_spin_tracking(const ele_struct& ele, const lat_param_struct& param, coord_struct& orb);
// Its magnetic part for the multipoles a, b (orders up to ix_pole_max).
void multipole_spin_rotation(const ele_struct& ele, const lat_param_struct& param, const multipole_array_t& a,
                             const multipole_array_t& b, int ix_pole_max, coord_struct& orb);
// Matrix of the thin multipole kick at orb, scaled by factor.
void multipole_kick_mat(const multipole_array_t& knl, const multipole_array_t& tilt, int ref_species,
                        const ele_struct& ele, const coord_struct& orb, double factor, mat6_t& mat6);

// Field of a bend's multipoles in its curved frame.
void bend_exact_multipole_field(const ele_struct& ele, const lat_param_struct& param, const coord_struct& orbit,
                                bool local_ref_frame, em_field_struct& field, bool calc_dfield = false,
                                bool calc_potential = false);

// The transverse kick and energy change of an RF coupler at track edge
// particle_at; phase (rad) is added to the coupler's own RF phase.
void rf_coupler_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, double phase,
                     coord_struct& orbit, mat6_t* mat6 = nullptr, bool make_matrix = false);

}  // namespace kesp
