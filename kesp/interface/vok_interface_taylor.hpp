#pragma once
// kesp Taylor maps (six taylor_struct, kesp coordinates about their `ref`
// orbit) in the forms of the vok library: series exchange term for term,
// map conversions with the coordinate change, sums, constant removal, the
// generating function (`taylor_to_genfield`, declared in
// vok_interface_mod.hpp) and the listings of states and vok maps.
//
// Arrays of real_8 are spans whose first element is component 1. The
// routines share process-wide work records: not reentrant.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/kesp_struct_taylor.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_universal.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

// ------------------------------------------------------ series exchange
// No coordinate change: exponent k of a kesp term is the power of vok
// variable k. The kesp `ref` is never read or written. A kesp term array is
// reused when its size does not change.

// Terms with a nonzero coefficient, in the engine's order.
void kesp_taylor_equal_vok_taylor(taylor_struct& kesp_taylor, const vok::tpsa::taylor& vok_taylor);
// Over the size of vok_taylor.
void kesp_taylors_equal_vok_taylors(std::span<taylor_struct> kesp_taylor,
                                    std::span<const vok::tpsa::taylor> vok_taylor);
// Over the size of y8; each element must be of kind Taylor.
void kesp_taylor_equal_real_8(std::span<taylor_struct> kesp_taylor,
                              std::span<const vok::polymorphic_taylor::real_8> y8);
void universal_to_kesp_taylor(const vok::tpsa::universal_taylor& u, taylor_struct& kesp_taylor);
// Every term (also coefficient 0); terms above the vok order are dropped and
// a later term of equal exponents replaces an earlier one.
void vok_taylor_equal_kesp_taylor(vok::tpsa::taylor& vok_taylor, const taylor_struct& kesp_taylor);
// y8 released and set up again first; over the size of kesp_taylor; every
// result is of kind Taylor.
void real_8_equal_kesp_taylor(std::span<vok::polymorphic_taylor::real_8> y8,
                              std::span<const taylor_struct> kesp_taylor);
void universal_equal_universal(vok::tpsa::universal_taylor& u_out, const vok::tpsa::universal_taylor& u_in);
// Terms by ascending key: order * 10^nv + sum of exponent k * 10^(k-1) over
// k < nv (equal keys in no fixed order).
void sort_universal_terms(const vok::tpsa::universal_taylor& ut_in, vok::tpsa::universal_taylor& ut_sorted);

// ------------------------------------------- maps with the coordinate change
// kesp (z, pz) against vok (pt, T) with the formulas of vec_kesp_to_vok.

// Only the output side: components 5, 6 become pt, T; variables stay kesp's.
void taylor_kesp_to_vok(std::span<const taylor_struct, 6> kesp_taylor, double beta0,
                        std::span<vok::polymorphic_taylor::real_8, 6> vok_taylor);
// Only the output side: components 5, 6 become z, pz; `ref` left alone.
void taylor_vok_to_kesp(std::span<const vok::polymorphic_taylor::real_8, 6> vok_taylor, double beta0,
                        std::span<taylor_struct, 6> kesp_taylor);
// Both sides: the vok map in the vok deviations from the converted entrance
// orbit; its constant part is the exit orbit in vok form unless ref_orb_out
// is asked for, which then takes it (and the constant parts become 0).
void taylor_to_real_8(std::span<const taylor_struct, 6> kesp_taylor, double beta0, double beta1,
                      std::span<vok::polymorphic_taylor::real_8, 6> y8,
                      std::array<double, 6>* ref_orb_in = nullptr, std::array<double, 6>* ref_orb_out = nullptr);
// Both sides, about the kesp `ref` of kesp_taylor (read, not written); y8
// must have been made about the vok orbit of that `ref`.
void real_8_to_taylor(std::span<const vok::polymorphic_taylor::real_8> y8, double beta0, double beta1,
                      std::span<taylor_struct, 6> kesp_taylor);

// ------------------------------------- sums and constants, vok order in force
// Sum and difference as vok series (truncated at the vok order); result of
// as many components as taylor1, every `ref` 0.
std::vector<taylor_struct> taylor_plus_taylor(std::span<const taylor_struct> taylor1,
                                              std::span<const taylor_struct> taylor2);
std::vector<taylor_struct> taylor_minus_taylor(std::span<const taylor_struct> taylor1,
                                               std::span<const taylor_struct> taylor2);
// taylor_out = taylor_in without constant terms (returned in c0) and, when
// asked, without terms above taylor_order_used. A component without terms
// leaves its output alone; `ref` is not written.
void remove_constant_taylor(std::span<const taylor_struct> taylor_in, std::span<taylor_struct> taylor_out,
                            std::span<double> c0, bool remove_higher_order_terms);

// ------------------------------------------------------------------ listings
// Lines to standard output, or into `lines` (grown, never shrunk) with
// n_lines.

// The flags of `state` (the current default state when absent).
void type_vok_internal_state(const vok::s_status::internal_state* state = nullptr,
                             sim_utils::string_array* lines = nullptr, int* n_lines = nullptr);

// Zeroth (with type0) and first order of y through out_io; n_dim <= 6.
void type_map1(std::span<const vok::polymorphic_taylor::real_8> y, bool type0, int n_dim);
// Coefficient of x_j x_k x_l (those present) in component i.
double map_coef(std::span<const vok::polymorphic_taylor::real_8> y, int i, std::optional<int> j = std::nullopt,
                std::optional<int> k = std::nullopt, std::optional<int> l = std::nullopt);
// Every term of every component on standard output.
void type_map(std::span<const vok::polymorphic_taylor::real_8> y);
// y (at most six) as a kesp Taylor listing.
void type_real_8_taylors(std::span<const vok::polymorphic_taylor::real_8> y);

}  // namespace kesp
