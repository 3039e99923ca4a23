#pragma once
// The library's own Taylor maps: term bookkeeping, evaluation at a point,
// linearisation to a transfer matrix and back, field expansions in the two
// transverse coordinates, and the listing.
//
// A map is a span of components: six for an orbital map (x, px, y, py, z,
// pz), four for a spin map. The `ref` of component j is the expansion point
// of input coordinate j for every component. Exponent sets are 0-based
// (exponent[0] is the power of x); positions in a term list count from 1.
// Nothing here reports or stops: callers keep exponents non-negative and
// hand distinct records to the routines that read one and write another.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "kesp/modules/kesp_struct_taylor.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// ------------------------------------------------------ term bookkeeping

// Position (from 1) of the first term with these exponents. A missing term
// is appended with coefficient 0 when `do_allocation` is set; otherwise 0.
int taylor_term_index(taylor_struct& bete, const std::array<int, 6>& exponent, bool do_allocation);

// Adds `coef` to the term with these exponents (appending it when missing),
// or sets it with `replace`. A term whose coefficient ends exactly 0 goes.
void add_taylor_term(taylor_struct& bete, double coef, const std::array<int, 6>& exponent, bool replace = false);

// Removes the first term with these exponents; the rest keep their order.
void remove_taylor_term(taylor_struct& bete, const std::array<int, 6>& exponent);

// Coefficient of the first term with these exponents, 0 when there is none.
double taylor_coef(const taylor_struct& bete, const std::array<int, 6>& exponent);

// Exponent set of a list of variable numbers 1..6: (1, 1, 3) is x^2 y.
// Entries outside 1..6 are passed over.
std::array<int, 6> taylor_expn(std::span<const int> int_list);

// The identity map: component i becomes the single term of variable i, with
// `ref` 0 or, when given, entry i of `ref_orb`. Components past the sixth
// are left alone.
void taylor_make_unit(std::span<taylor_struct> bete, const std::array<double, 6>* ref_orb = nullptr);

// Frees the term arrays of every component; the `ref` values stay.
void kill_taylor(std::span<taylor_struct> bete);

// Drops the terms with |coef| * 0.1f^order <= 1e-10, keeping the order of
// the rest. The threshold factor is the single-precision 0.1 on purpose.
void taylor_clean(taylor_struct& bete);

// vec[i] = coefficient of the first constant term of component i, else 0.
void taylor_extract_zeroth_order_part(std::span<const taylor_struct> bete, std::span<double> vec);

// Sort key: 1e6 * order + e1 + 10 e2 + ... + 1e5 e6, in wrapping signed
// 32-bit arithmetic. Unique only while every exponent is at most 9.
int taylor_exponent_index(const std::array<int, 6>& exponent);

// `taylor_sorted` (not `taylor_in`) receives the terms in ascending key order
// (equal keys in no fixed order), without those with |coef| <= zero_cut.
void sort_taylor_terms(const taylor_struct& taylor_in, taylor_struct& taylor_sorted,
                       std::optional<double> zero_cut = std::nullopt);

// Component by component, the terms of order <= `order` with their `ref`.
// `taylor_out` is another map with at least as many components.
void truncate_taylor_to_order(std::span<const taylor_struct> taylor_in, int order, std::span<taylor_struct> taylor_out);

// As add_taylor_term for a field term, except that a missing term is
// appended with `coef` and kept even when `coef` is 0.
void add_em_taylor_term(em_taylor_struct& bete, double coef, const std::array<int, 2>& exponent, bool replace = false);

// Exponent set of a list of variable numbers 1..2 (others passed over).
std::array<int, 2> em_taylor_expn(std::span<const int> int_list);

// ------------------------------------------------ evaluation and matrices

// end_orb[i] = component i at `start` (one entry per component; `end_orb`
// may be `start`). Coordinates are measured from `ref_orb` when given, else
// from the components' `ref` (then the map has six components). One power
// table per call on the stack; the heap only for exponents above 16.
void track_taylor(const std::array<double, 6>& start, std::span<const taylor_struct> bete, std::span<double> end_orb,
                  const std::array<double, 6>* ref_orb = nullptr);
// The same for a six-component orbital map.
std::array<double, 6> track_taylor(const std::array<double, 6>& start, std::span<const taylor_struct, 6> bete,
                                   const std::array<double, 6>* ref_orb = nullptr);

// Linearisation of a six-component map at `r_in`: vec0 + mat6 * r_in is the
// map's value there (vec0 measured from zero coordinates). `r_out`, when
// given, receives that value.
void taylor_to_mat6(std::span<const taylor_struct, 6> a_taylor, const std::array<double, 6>& r_in,
                    std::array<double, 6>& vec0, sim_utils::mat6_t& mat6, std::array<double, 6>* r_out = nullptr);

// The first-order map vec0 + mat6 * x, one term per nonzero entry (a NaN is
// nonzero). The `ref` values are left as they are.
void mat6_to_taylor(const std::array<double, 6>& vec0, const sim_utils::mat6_t& mat6,
                    std::span<taylor_struct, 6> bete);

// Field of a three-component expansion at the transverse point `pos`, and,
// when asked, dfield[i][k] = d field_i / d coordinate k (x, y, then s, with
// the s column from the curl- and divergence-free conditions).
void evaluate_em_taylor(const std::array<double, 2>& pos, std::span<const em_taylor_struct, 3> em_taylor,
                        std::array<double, 3>& field, std::array<std::array<double, 3>, 3>* dfield = nullptr);

// --------------------------------------------------------------- listing

// Lists the map term by term, sorted, component by component. With `lines`
// (then `n_lines` is required) the listing goes there: the array grows to the
// count but never shrinks, and later entries keep what they held; without
// it the lines are printed, each after one blank. `file_unit`, an open
// unit, receives the lines too. `out_type` "PHASE" or "SPIN" chooses the
// component labels ("SPIN" has no reference column); `clean` lists each
// component without its negligible terms, leaving the map as it is.
void type_taylors(std::span<const taylor_struct> bete, std::optional<int> max_order = std::nullopt,
                  sim_utils::string_array* lines = nullptr, int* n_lines = nullptr,
                  std::optional<int> file_unit = std::nullopt, std::string_view out_type = {}, bool clean = false);

}  // namespace kesp
