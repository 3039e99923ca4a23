#pragma once
// Conversions between the complex layer and the real Taylor layer (series,
// pairs of real series, maps, vector fields), the constant parts of a map as
// an array, and the evaluation point c_ray from rays and arrays.
//
// The target comes first and is allocated by the caller. Terms that the
// target layer cannot hold (a variable beyond its nv, an order above its no)
// are dropped without a message; conversions to real series drop imaginary
// parts. While c_stable_da is clear nothing is changed (c_ray = c_ray
// excepted).

#include <span>

#include "vok/complex/c_tpsa.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::c_tpsa {

void equalc_t(c_taylor& t, const tpsa::taylor& s);
void equalt_c(tpsa::taylor& t, const c_taylor& s);
void equalc_t_ct(c_taylor& t, const complex_taylor::complextaylor& s);
void equalc_ct_c(complex_taylor::complextaylor& t, const c_taylor& s);
// Components 1..nd2 of the real layer; a count other than the complex side's
// n is reported ("Error in equalc_cmap_map" / "Error in equalc_map_cmap" with
// nd2 and n) and the first min(nd2, n) components are converted. Nothing
// else of the complex side is read or written.
void equalc_cmap_map(c_damap& t, const tpsalie::damap& s);
void equalc_map_cmap(tpsalie::damap& t, const c_damap& s);
void equalc_cvec_vec(c_vector_field& t, const tpsalie::vecfield& s);
// Constant parts of components 1..min(n, size).
void c_dpekmap(std::span<cplx> a, const c_damap& m);
void c_dpokmap(c_damap& m, std::span<const cplx> a);
// Rays: arrays give or take x(1..L), L their length clipped to 100; the
// spin directions become the unit vectors. The complex form clears x0, the
// real one keeps it; q is kept.
void equalc_ray_ray(c_ray& t, const c_ray& s);
void equalc_ray_r6(c_ray& t, std::span<const cplx> a);
void equalc_ray_r6r(c_ray& t, std::span<const double> a);
void equalc_r6_ray(std::span<cplx> a, const c_ray& r);

}  // namespace vok::c_tpsa
