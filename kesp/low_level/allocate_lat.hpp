#pragma once
// Creating and growing elements, element arrays, branch arrays, control lists
// and lists of element references.
//
// Growth moves the surviving records into new storage: a pointer or
// reference to an element or branch taken before a growth no longer names it
// afterwards. The routines re-set the references they know of (every
// element's `branch`, and branch 0's element array); callers keep indices
// across a growth, never pointers.

#include <optional>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Returns the element to the default element, keeping its `ix_ele` and
// `ix_branch` (its `branch` is forgotten), then applies what is given. A
// given `key` brings the per-key defaults.
void init_ele(ele_struct& ele, std::optional<int> key = std::nullopt, std::optional<int> sub_key = std::nullopt,
              std::optional<int> ix_ele = std::nullopt, branch_struct* branch = nullptr);

// Releases the lattice and sets it up empty: elements 0..n on the main line
// when `n` is given (none counted in `n_ele_max`), 100 controls, branch 0.
void init_lat(lat_struct& lat, std::optional<int> n = std::nullopt);

// Gives the array the indices 0..last_index; without `last_index` it grows to
// max(10, 1.3 x its size). Dropped elements are released, new ones are
// default elements with `ix_ele` set. A fresh array with `init_start_ele`
// gets the "BEGINNING" element at 0.
void allocate_element_array(std::vector<ele_struct>& eles, std::optional<int> last_index = std::nullopt,
                            bool init_start_ele = false);

// Resizes the element array of branch `ix_branch` and re-attaches its
// elements to the branch.
void allocate_lat_ele_array(lat_struct& lat, std::optional<int> last_index = std::nullopt, int ix_branch = 0);

// Gives the branch array the indices 0..last_index. Branch 0 is tied to the
// lattice's own counters, parameters, mode records and element array.
void allocate_branch_array(lat_struct& lat, int last_index);

// Gives the list the entries 1..n, keeping (`keep_old`) or clearing the old
// ones. Without `exact_size` a longer list keeps its size.
void re_allocate_eles(sim_utils::bounded_array<ele_ref_struct>& eles, int n, bool keep_old = false,
                      bool exact_size = false);

// Makes the control list hold at least n entries; `ic` grows with it.
void reallocate_control(lat_struct& lat, int n);

// Gives the stack n atoms, keeping the first ones. Without `exact_size` a
// stack never shrinks.
void reallocate_expression_stack(sim_utils::bounded_array<expression_atom_struct>& stack, int n,
                                 bool exact_size = true);

// Reserves the next slot of the main line's lord part and returns its index
// in `ix_ele`, growing the main line when it is full.
void new_control(lat_struct& lat, int& ix_ele);

}  // namespace kesp
