#pragma once
// Complex maps into and out of the tracked types: arrays of real_8 and
// probe_8 (orbit, rf clocks, spin as matrix or quaternion, stochastic matrix,
// the expansion orbit), and the spin objects of plain probes, spinors and
// 3x3 matrices. Target first; targets are allocated by the caller. Series
// pass through the real layer, so only real parts reach a real_8.
//
// Spin: column i of a spin matrix (or of a 3x3 matrix) is spin vector i of a
// probe; under use_quaternion only the quaternion passes, else only the
// matrix.

#include <array>
#include <span>

#include "vok/complex/c_tpsa.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::c_tpsa {

using matrix33 = std::array<std::array<double, 3>, 3>;  // [i-1][j-1]

// Components 1..nd2 from or to elements 0..nd2-1; a shorter array: a
// message, nothing written.
void equal_cmap_real8(c_damap& s2, std::span<const polymorphic_taylor::real_8> a);
void equal_real8_cmap(std::span<polymorphic_taylor::real_8> a, const c_damap& s1);
// Orbit 1..nd2-2rf, the last 2rf components the hands of the rf clocks, the
// spin, the stochastic matrix carried by the map's linear matrix M (M E M^T)
// and x0 from the probe's expansion orbit (the rest of x0 zero). More than 3
// rf planes: a message, nothing written.
void equal_c_map_ray8(c_damap& s2, const tree_element_module::probe_8& p);
// The other way; the stochastic matrix carried back by the inverse map's
// linear matrix, formed only when the map's matrix is not zero. The probe's
// expansion orbit and clock settings are kept.
void equal_ray8_c_map(tree_element_module::probe_8& p, const c_damap& s2);

void equal_c_spinmatrix_probe(c_spinmatrix& s, const tree_element_module::probe& p);
void equal_probe_c_spinmatrix(tree_element_module::probe& p, const c_spinmatrix& s);
void equal_c_spinmatrix_3_by_3(c_spinmatrix& s, const matrix33& m);
void equal_3_by_3_c_spinmatrix(matrix33& m, const c_spinmatrix& s);
void equal_3_by_3_probe(matrix33& m, const tree_element_module::probe& p);
void equal_probe_3_by_3(tree_element_module::probe& p, const matrix33& m);
void equalc_spinor_cspinor(tree_element_module::spinor& r, const c_spinor& s);
void equalc_cspinor_spinor(c_spinor& s, const tree_element_module::spinor& r);

// --- a probe from an orbit and a map ---
// Coordinate i = o_i + m.v(i) less its constant part (the energy slot of a
// 4- or 2-dimensional state carrying its parameter variable); spin vectors
// the columns of m's spin matrix, quaternion, clock hands (the last 2 nac
// components), stochastic matrix from m; reference orbit o. Real parts only.
// nac above 3: a message, no clock.
tree_element_module::probe_8 daddsc(const c_damap& m, const tree_element_module::probe& o);
tree_element_module::probe_8 scdadd(const tree_element_module::probe& o, const c_damap& m);
// The coordinates alone from six orbit values.
std::array<polymorphic_taylor::real_8, 6> daddsco(const c_damap& m, const std::array<double, 6>& o);
std::array<polymorphic_taylor::real_8, 6> scdaddo(const std::array<double, 6>& o, const c_damap& m);

// Quaternions of series: each component's real-layer value into the complex
// layer, and the real parts back into a quaternion_8 (its kind rules kept).
// While c_stable_da is clear the targets keep what they hold.
void equalq_c_8(c_quaternion& q, const polymorphic_taylor::quaternion_8& r);
void equalq_8_c(polymorphic_taylor::quaternion_8& r, const c_quaternion& q);

}  // namespace vok::c_tpsa
