#pragma once
// Superposition from lattice text: elements defined with SUPERIMPOSE are laid
// over a branch at a position given relative to reference elements, during
// the main parse (one branch at a time) and on a parsed lattice (the second
// parser, where multipass references give one copy per pass under a new
// multipass lord). The splitting itself is add_superimpose's.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"

namespace kesp {

// The elements a placement's reference `name` gives in `lat`, as the element
// locator finds them but for the pieces of split elements: a placement is
// made relative to elements as written. With `pele`, in a lattice whose
// branches are all built, a rank the lattice cannot give is refused as
// parser_locate_eles refuses it: true then.
bool locate_superimpose_references(std::string_view name, lat_struct& lat,
                                   sim_utils::bounded_array<ele_ref_struct>& eles, int& n_loc, bool* err,
                                   const parser_ele_struct* pele = nullptr);

// Places the superimposed definition `super_ele_in` (with its parser record
// `pele`) once at every reference in `branch`, whose lattice is edited.
// `in_lat` and `plat` are the definition lattice and its parser records, for
// references that are defined but not in the lattice. `pele.ref_name`,
// `ix_ref_multipass`, `ref_pt`, `ele_pt` and `offset` may be rewritten.
// Problems go through parser_error.
void parser_add_superimpose(branch_struct& branch, const ele_struct& super_ele_in, parser_ele_struct& pele,
                            lat_struct& in_lat, parser_lat_struct& plat);

// Sets orientation, s and s_start of `super_ele` from the reference `ref_ele`
// and the placement in `pele`; `ix_insert` receives the insertion hint for
// add_superimpose (-1 for none).
void compute_super_lord_s(const ele_struct& ref_ele, ele_struct& super_ele, const parser_ele_struct& pele,
                          int& ix_insert);

// `err_flag` true when the ends of `super_ele` (s and s_start set) fall off
// `branch`: the placement must be skipped, and the parse stops there (the
// message names the definition's file and line from `pele`). With `ref_ele`
// a placement that leaves or enters a multipass region against its reference
// is reported (and still allowed).
void check_for_superimpose_problem(const branch_struct& branch, const ele_struct& super_ele, bool& err_flag,
                                   const ele_struct* ref_ele = nullptr, const parser_ele_struct* pele = nullptr);

// Places the definition `super_ele_in` (its dependent attributes completed
// in place) on the parsed lattice `lat` at every reference. `in_lat`, the
// main parse's definition lattice, tells references that are defined but not
// used (placed nowhere, silently) from unknown ones.
void parser2_add_superimpose(lat_struct& lat, ele_struct& super_ele_in, parser_ele_struct& pele,
                             lat_struct* in_lat = nullptr);

// The element being placed and its untouched copy live between calls and
// link what the definition links: released with the tables at the end of a
// parse.
void parser_release_superimpose_copies();

}  // namespace kesp
