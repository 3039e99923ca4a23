#pragma once
// Particle coordinates between the kesp form (x, px, y, py, z, pz) and the vok
// form (x, px, y, py, pt, T): pt = (E - E0)/(P0 c), T = c (t - t0). beta0 is
// the reference velocity over c at the place of conversion.

#include <array>
#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// vec_out may be vec_in. mat6, when given, receives the Jacobian.
void vec_kesp_to_vok(const std::array<double, 6>& vec_in, double beta0, std::array<double, 6>& vec_out,
                     mat6_t* mat6 = nullptr);

// vec_out may be vec_in. An energy at or under the rest energy leaves vec_out
// and mat6 untouched and sets *state to lost_z_aperture; else *state = alive.
void vec_vok_to_kesp(const std::array<double, 6>& vec_in, double beta0, std::array<double, 6>& vec_out,
                     mat6_t* mat6 = nullptr, int* state = nullptr);

// Entry guard of the vok walks.
// False for pz <= -1 (or NaN): no vok coordinates belong to such a particle.
inline bool has_vok_image(const std::array<double, 6>& vec) { return vec[5] > -1; }

// The library's time runs against a reference that crosses an element at
// the fibre's speed, that of the exit energy, where the element's reference
// time is kesp's: they differ in a cavity (where the reference energy may
// change along the element). vok_reference_time is the library's transit time of the
// reference (the element's own elsewhere); vok_z_shift, times the particle's
// speed over c, moves z from the one reference to the other.
double vok_reference_time(const ele_struct& ele);
double vok_z_shift(const ele_struct& ele);

// A field-free or purely magnetic element, where a particle running backwards
// retraces the forward path of its antiparticle: time reversal turns the
// magnetic force as a flip of the charge does. An electric field does not.
bool retraced_backwards(const ele_struct& ele);
// Whether the element's magnetic field alone would be retraced so: the
// magnet kinds, whatever electric multipoles they also hold.
bool retraced_backwards_as_magnet(const ele_struct& ele);

// A Multipole's k0l bends the reference, where the library's thin kick turns
// the particle: after the fibre, the thin bend's own terms are put on (the
// kick undone but for the momentum's share, pz k0l, the path length -k0l x,
// and the spin carried into the turned frame), on a particle or on the
// element's Taylor maps.
void thin_bend_after_fibre(const ele_struct& ele, const lat_param_struct& param, coord_struct& orb);
void thin_bend_after_fibre(const ele_struct& ele, const lat_param_struct& param, std::array<taylor_struct, 6>& orbital,
                           std::array<taylor_struct, 4>* spin);

// S sigma S^T with kesp coordinate 5 = a * (vok 6), kesp 6 = (vok 5) / a.
void sigma_mat_vok_to_kesp(const mat6_t& sigma_vok, double a, mat6_t& sigma_kesp);

// Element maps for the Taylor tracking library (ele_to_taylor: vok_interface_ele_taylor.cpp).
void ele_to_taylor(ele_struct& ele, const lat_param_struct& param, const coord_struct* orb0 = nullptr,
                   std::optional<bool> taylor_map_includes_offsets = std::nullopt,
                   std::array<taylor_struct, 6>* orbital_taylor = nullptr,
                   std::array<taylor_struct, 4>* spin_taylor = nullptr);
void taylor_to_genfield(const std::array<taylor_struct, 6>& taylor, vok::genfield*& genfield,
                        std::array<double, 6>& c0);

}  // namespace kesp
