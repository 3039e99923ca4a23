#pragma once
// A spin rotation taken apart: its invariant direction, a rotation carrying
// the y axis onto a direction, its generator, its angle about y, the rotating
// components of a spin vector, and the inverse of a rotation by transposition.
// The reference axis is y, the second component, throughout.

#include <optional>

#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// n = the unit invariant direction of s (constant parts only when
// `constant_only` is true); the pivot component's value fixes the sign.
void c_find_n0(const c_spinmatrix& s, c_spinor& n, std::optional<bool> constant_only = std::nullopt);
// a = a proper rotation whose second column is n normalised.
void c_find_as(const c_spinor& n, c_spinmatrix& a);
// om = axial vector of log(s), summed as a power series of s - I: `terms`
// terms with a convergence test, else `no` terms untested. A count that
// does not converge stops the run.
void c_find_om_da(const c_spinmatrix& s, c_spinor& om, std::optional<int> terms = std::nullopt);
// theta = the angle of s about y, in radians (turns when `radians` is false).
void c_find_spin_angle(const c_spinmatrix& s, c_taylor& theta, std::optional<bool> radians = std::nullopt);
// (n1 - i n3, n2, n1 + i n3) and back; nr and n may be the same spinor.
void c_n0_to_nr(const c_spinor& n, c_spinor& nr);
void c_nr_to_n0(const c_spinor& nr, c_spinor& n);
// b = transpose of a; a and b may be the same matrix.
void c_inv_as(const c_spinmatrix& a, c_spinmatrix& b);

}  // namespace vok::c_tpsa
