#pragma once
// What assignment means for the library's records: full copies of elements,
// branches and lattices that duplicate what is owned and link what is shared,
// the assignments of Taylor series, bunches and beams, and the sum of field
// records. The destination comes first.

#include <array>
#include <optional>
#include <span>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// One bunch of particles. `particle_index` goes with `particle` and has its
// length.
struct bunch_struct {
  sim_utils::bounded_array<coord_struct> particle;
  sim_utils::bounded_array<int> particle_index;
  std::array<double, 4> bunch_real{};
  std::array<int, 3> bunch_int{};

  // The wake tracking's names for two of the fields above, so that copies
  // and comparisons of a bunch carry them: `z_order` lists the particles
  // (from 1) by decreasing z, the live ones first, 0 in its first entry until
  // computed; `n_alive` counts the live ones.
  sim_utils::bounded_array<int>& z_order() { return particle_index; }
  const sim_utils::bounded_array<int>& z_order() const { return particle_index; }
  int& n_alive() { return bunch_int[2]; }
  int n_alive() const { return bunch_int[2]; }
};

struct beam_struct {
  sim_utils::bounded_array<bunch_struct> bunch;
};

// ------------------------------------------------------- Taylor series

// Sizes the term list to n_terms entries: a negative count removes it, the
// current size leaves the terms as they are, `keep_old_terms` keeps the
// leading terms, and new terms are zero. `ref` is reset unless
// `keep_old_terms`.
void init_taylor_series(taylor_struct& series, int n_terms, std::optional<bool> keep_old_terms = std::nullopt);
// As `init_taylor_series`, but `ref` is never touched.
void init_em_taylor_series(em_taylor_struct& em_taylor, int n_terms,
                           std::optional<bool> keep_old_terms = std::nullopt);
// As `init_em_taylor_series`, but a count of 0 also removes the term list.
void init_complex_taylor_series(complex_taylor_struct& complex_taylor, int n_terms,
                                std::optional<bool> keep_old_terms = std::nullopt);

void taylor_equal_taylor(taylor_struct& taylor1, const taylor_struct& taylor2);
void em_taylor_equal_em_taylor(em_taylor_struct& em_taylor1, const em_taylor_struct& em_taylor2);
// A source whose term list is empty leaves the destination without one.
void complex_taylor_equal_complex_taylor(complex_taylor_struct& complex_taylor1,
                                         const complex_taylor_struct& complex_taylor2);

// Entry by entry over the entries the two arrays have in common.
void taylors_equal_taylors(std::span<taylor_struct> taylor1, std::span<const taylor_struct> taylor2);
void em_taylors_equal_em_taylors(std::span<em_taylor_struct> em_taylor1, std::span<const em_taylor_struct> em_taylor2);
void complex_taylors_equal_complex_taylors(std::span<complex_taylor_struct> complex_taylor1,
                                           std::span<const complex_taylor_struct> complex_taylor2);

// ------------------------------------------- elements, branches, lattices

// ele1 = ele2. `ele1` keeps its `ix_ele` and `ix_branch`, and its `branch`
// when it sits in a lattice (`ix_ele` >= 0). Owned parts are duplicated into
// `ele1`'s own storage, field maps and walls are shared with their links
// counted, and `ele1` ends without a generating-function map.
void ele_equal_ele(ele_struct& ele1, const ele_struct& ele2);

// Element by element. Arrays of different lengths are reported on standard
// output and stop the run while `stop_on_error` is set; otherwise the entries
// the two have in common are copied.
void ele_vec_equal_ele_vec(std::span<ele_struct> ele1, std::span<const ele_struct> ele2);

// lat1 = lat2: every branch, element, control and list, with each element at
// the same place so that every lord/slave link holds in the copy. Branch 0 of
// `lat1` stays tied to `lat1`'s own fields.
void lat_equal_lat(lat_struct& lat1, const lat_struct& lat2);

// As `ele_vec_equal_ele_vec`, lattice by lattice.
void lat_vec_equal_lat_vec(std::span<lat_struct> lat1, std::span<const lat_struct> lat2);

// branch1 = branch2: elements 0..n_ele_max, the wall and the branch
// parameters. A branch that refers to no storage gets storage of its own.
void branch_equal_branch(branch_struct& branch1, const branch_struct& branch2);

// Copies only the phase-space vector and the spin.
void coord_equal_coord(coord_struct& coord1, const coord_struct& coord2);

void bunch_equal_bunch(bunch_struct& bunch1, const bunch_struct& bunch2);
// A source without a bunch array leaves the destination without one.
void beam_equal_beam(beam_struct& beam1, const beam_struct& beam2);

// Sum of E, B and their derivatives; every further real of the result is 0.
em_field_struct em_field_plus_em_field(const em_field_struct& fld1, const em_field_struct& fld2);
inline em_field_struct operator+(const em_field_struct& fld1, const em_field_struct& fld2) {
  return em_field_plus_em_field(fld1, fld2);
}

}  // namespace kesp
