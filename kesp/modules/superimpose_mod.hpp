#pragma once
// Superposition of an element over a stretch of a branch, and the rules the
// superposition and the branch splitter share: the key of a super slave
// where two elements overlap, the names of super slaves and of drift pieces,
// and the order of a super lord's slaves along the line.
//
// Element references are not kept across the edits here: every edit can grow
// the element and control arrays, so indices are carried and pointers
// re-fetched.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Places `super_ele_in` (exit at its `s`, length its `L`) on branch
// `ix_branch`: it replaces a stretch of drifts, is inserted when of zero
// length, and otherwise becomes a super lord over the stretch, whose
// elements become its super slaves. `super_ele_out` receives the placed
// element (inserted, replacing, or the new lord). A failure leaves the
// changes made so far.
void add_superimpose(lat_struct& lat, const ele_struct& super_ele_in, int ix_branch, bool& err_flag,
                     ele_struct** super_ele_out = nullptr, bool save_null_drift = false,
                     bool create_jumbo_slave = false, int ix_insert = -1);

// One end cut of add_superimpose: `ix_which` 1 cuts the upstream end (the
// region starts after a shared boundary's last element), 2 the downstream
// end. Returns the error flag.
bool split_this_lat(int ix_which, branch_struct& branch, double s, int& ix_split, bool& split_done,
                    bool save_null_drift = false, bool create_jumbo_slave = false, int ix_insert = -1);

// Key of `slave` where `lord1` (the element that was there) and `lord2` (the
// element superimposed) overlap; -1 when they cannot. Also sets the slave's
// `sub_key` and, where the rules say, its CONSTANT_REF_ENERGY and aperture
// type.
void calc_super_slave_key(const ele_struct& lord1, const ele_struct& lord2, ele_struct& slave,
                          bool create_em_field_slave = false);

// Names the super slaves of the super lords ix1_lord..ix2_lord of the main
// line after their lords. `first_time` keeps the marks of a naming pass
// already under way.
void adjust_super_slave_names(lat_struct& lat, int ix1_lord, int ix2_lord, bool first_time = false);

// Renames all pieces of the drift (those sharing its nonzero drift_id)
// base#1, base#2, ... along the line.
void adjust_drift_names(lat_struct& lat, const ele_struct& drift);

// Removes the "#" of the first "#\" and one "#" of the first "##".
void delete_underscore(std::string& name);

// Sorts the super lord's slave controls by slave exit position.
void order_super_lord_slaves(lat_struct& lat, int ix_lord);

// `base`, `separator` and `n`, the base cut so that the whole fits in 40
// characters.
std::string name_with_counter(std::string_view base, std::string_view separator, int n);

// Makes the control list hold at least `n_control` entries and `ic` at least
// `n_ic`, keeping every entry in use.
void grow_control_lists(lat_struct& lat, int n_control, int n_ic);

// Copies the uncut drift `ix_ele` of branch `ix_branch` into the lord part of
// the main line as a Null_Ele of sub key Drift that remembers the branch.
void save_null_drift_record(lat_struct& lat, int ix_branch, int ix_ele);

}  // namespace kesp
