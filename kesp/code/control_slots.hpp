#pragma once
// Opening slots in the lattice's lord/slave blocks, and the duplicate test of
// a new controller's controls.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Opens `n_add_slave` ordinary and `n_add_slave_overlap` field-overlap slots
// in the element's `control` block, and `n_add_lord` / `n_add_lord_overlap`
// slots in its `ic` block, moving later entries and re-setting every index
// into the lists so that all other blocks stay as they were. New `control`
// slots name the element as lord and element -1 as slave; new `ic` slots of
// an existing block hold 0. Without `add_at_end` new slave slots go to the
// front of their part of the block. The element must be in a lattice.
void add_lattice_control_structs(ele_struct& ele, int n_add_slave = 0, int n_add_lord = 0,
                                 int n_add_slave_overlap = 0, int n_add_lord_overlap = 0, bool add_at_end = true);

// `err` is set (with a message naming lord `name`) when two entries of
// `contrl` control the same attribute, by slot or by name, of the same slave.
void check_controller_controls(const sim_utils::bounded_array<control_struct>& contrl, std::string_view name,
                               bool& err);

}  // namespace kesp
