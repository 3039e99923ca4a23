#pragma once
// Copies narrower or cheaper than the deep copies of `equal_mod`: the
// shallow element copy, branch and lattice parameters, Twiss data, wakes,
// AC kickers and Taylor maps.

#include <memory>
#include <optional>
#include <span>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes `ele_out` a field-for-field copy of `ele_in` that shares the field
// maps and walls of `ele_in` without linking them (counts unchanged); what
// `ele_out` referred to before is let go without unlinking, so `ele_out` is
// a scratch or spare element, not a holder. The owned parts become
// `ele_out`'s own copies, and the generating-function map is never carried
// over (`ele_out`'s former one is released). With `nullify_pointers` the
// copy then holds no owned or shared part and no fibre, but keeps `ele_in`'s
// `branch` and `lord`.
//
// The copy's references to shared parts are uncounted: releasing it with
// `deallocate_ele_pointers` only forgets them, and dropping it needs nothing.
void transfer_ele(const ele_struct& ele_in, ele_struct& ele_out, bool nullify_pointers = false);

// `transfer_ele` entry by entry, over the entries the two arrays have in
// common.
void transfer_eles(std::span<const ele_struct> ele_in, std::span<ele_struct> ele_out);

// Copies each branch record, the references to its counters, parameters,
// mode records, element array and wall included (the storage stays owned by
// `branch_in`); the vok lists become the destination's own copies.
void transfer_branches(std::span<const branch_struct> branch_in, std::span<branch_struct> branch_out);

// Copies the branch's name, indices, counters, parameters and mode records
// into the records `branch_out` refers to, and gives every element of
// `branch_out` the source's branch index.
void transfer_branch_parameters(const branch_struct& branch_in, branch_struct& branch_out);

// Copies the lattice's names, parameters, bookkeeping state, start particle,
// pre-tracker, counts and switches; the surface list is shared.
void transfer_lat_parameters(const lat_struct& lat_in, lat_struct& lat_out);

// Copies Twiss, dispersion and coupling data; `reverse` negates the slopes
// and gives the negated symplectic conjugate of the coupling matrix.
void transfer_twiss(const ele_struct& ele_in, ele_struct& ele_out, bool reverse = false);

// Makes the destination an independent copy of the source; an empty source
// empties the destination.
void transfer_wake(const std::unique_ptr<wake_struct>& wake_in, std::unique_ptr<wake_struct>& wake_out);
void transfer_ac_kick(const std::unique_ptr<ac_kicker_struct>& ac_in, std::unique_ptr<ac_kicker_struct>& ac_out);

// Copies the six series of the orbital Taylor map and the four of the spin
// map made with it, with `taylor_order` only the terms whose exponent sum is
// at most that order. A series without terms gives a series without terms.
// Nothing else of `ele_out` changes.
void transfer_ele_taylor(const ele_struct& ele_in, ele_struct& ele_out,
                         std::optional<int> taylor_order = std::nullopt);

}  // namespace kesp
