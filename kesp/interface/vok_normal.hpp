#pragma once
// One-turn quantities of a ring through the Taylor tracking library: complex
// series brought back as kesp series, equilibrium emittances and the one-turn
// map at an element, and normal forms of kesp one-turn maps.
//
// Every routine here restarts the library's Taylor packages for its own
// state and leaves them at the default state and the order in force, so vok
// series made by the caller before a call are void after it. Work records
// are process-wide: not reentrant.

#include <array>
#include <complex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace vok::c_tpsa {
struct c_taylor;
}

namespace kesp {

// ------------------------------------------------------- complex series

// One complex series from its real and imaginary parts. Both with terms: the
// union of their exponent sets, in ascending taylor_exponent_index, ref =
// (re ref, im ref). One with terms: its terms in its own order, the other
// part 0. Neither: no terms and ref left as it was.
void form_complex_taylor(const taylor_struct& re_taylor, const taylor_struct& im_taylor,
                         complex_taylor_struct& complex_taylor);
// No coordinate change; terms with both parts exactly 0 are dropped. ref
// becomes 0 when the series has a term.
void complex_taylor_equal_c_taylor(complex_taylor_struct& complex_taylor, const vok::c_tpsa::c_taylor& c_taylor);
// Entry by entry over the size of c_taylor.
void complex_taylors_equal_c_taylors(std::span<complex_taylor_struct> complex_taylor,
                                     std::span<const vok::c_tpsa::c_taylor> c_taylor);

// ------------------------------------- emittances and the one-turn map

// Radiation normal form of the one-turn map at the exit of `ele` on its
// branch's tracking layout: energy loss per turn (eV), the modes' emittance,
// damping per turn and tune, the equilibrium sigma matrix. closed_orb: the
// guess in, the closed orbit at the exit out. No RF on: a level-7 report and
// nothing changed (stop on error honoured).
void vok_emit_calc(const ele_struct& ele, normal_modes_struct& norm_mode, mat6_t& sigma_mat, coord_struct& closed_orb);

// One-turn map from the exit of `ele` around its branch's tracking layout,
// about the closed orbit (energy deviation pz): component i has ref = orbit
// i. spin_map (the quaternion) only when given and spin tracking is on.
// order: the Taylor order (default the order in force).
void vok_one_turn_map_at_ele(const ele_struct& ele, std::array<taylor_struct, 6>& orb_map,
                             std::array<taylor_struct, 4>* spin_map = nullptr,
                             std::optional<double> pz = std::nullopt, std::optional<int> order = std::nullopt);

// ------------------------------------------------------- normal forms

// One named monomial of a normalised Hamiltonian: term_id's first six
// characters are the exponents of x, px, y, py, z, pz as digits; a blank
// term_id marks an empty entry.
struct resonance_term_struct {
  std::string term_id;
  std::complex<double> c_val;
};

struct vok_normal_form_struct {
  std::array<taylor_struct, 6> one_turn_map;
  sim_utils::bounded_array<resonance_term_struct> rd_term;  // 1..n
};

// Real normal form of the older map layer: the tune-shift map (constant
// terms of components 1 and 2: the transverse tunes in turns), the
// normalising map and its inverse. The map's ref values are not read.
void normal_form_taylors(const std::array<taylor_struct, 6>& one_turn_taylor, bool rf_on,
                         std::array<taylor_struct, 6>* dhdj = nullptr, std::array<taylor_struct, 6>* a_map = nullptr,
                         std::array<taylor_struct, 6>* a_inverse = nullptr);

// Complex normal form to `order` (default 1): the normal form in the phasor
// basis factored as linear map l_map and vector field f_field (coefficients
// under 1e-8 dropped), the normalising map and its inverse.
void normal_form_complex_taylors(const std::array<taylor_struct, 6>& one_turn_taylor, bool rf_on,
                                 std::array<complex_taylor_struct, 6>* f_field = nullptr,
                                 std::array<complex_taylor_struct, 6>* l_map = nullptr,
                                 std::array<taylor_struct, 6>* a_map = nullptr,
                                 std::array<taylor_struct, 6>* a_inverse = nullptr,
                                 std::optional<int> order = std::nullopt);

// Resonance driving terms: each rd_term with a term_id gets the coefficient
// of its monomial in the phasor-basis Hamiltonian of the normalised
// nonlinear one-turn map. order is accepted and not used.
void normal_form_rd_terms(vok_normal_form_struct& normal_form, bool rf_on, std::optional<int> order = std::nullopt);

}  // namespace kesp
