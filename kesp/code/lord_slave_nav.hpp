#pragma once
// Moving between lords and slaves through the lattice's `control` and `ic`
// lists. Nothing here changes the control structure; an index out of range
// gives nullptr. No allocation except where a chain list is asked for.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Lord `ix_lord` (1..n_lord, then the field-overlap lords; with
// `field_overlap_ptr` 1 is the first field-overlap lord). `ix_slave_back`
// receives the slave's number among the lord's ordinary slaves, -1 when
// there is no lord; a lord that does not list the slave is a fatal error.
ele_struct* pointer_to_lord(const ele_struct& slave, int ix_lord, control_struct** control = nullptr,
                            int* ix_slave_back = nullptr, bool field_overlap_ptr = false);

// Slave `ix_slave` (1..n_slave, then the field-overlap slaves; with
// `field_overlap_ptr` 1 is the first field-overlap slave).
ele_struct* pointer_to_slave(const ele_struct& lord, int ix_slave, control_struct** control = nullptr,
                             bool field_overlap_ptr = false);

// The multipass lord over the element, directly or through its super lord;
// `ix_pass` its pass number (0 for the lord itself, -1 when none),
// `super_lord_out` the super lord in between (or the element when it is one).
ele_struct* pointer_to_multipass_lord(const ele_struct& ele, int* ix_pass = nullptr,
                                      ele_struct** super_lord_out = nullptr);

// The same element in every pass: `n_links` passes, the element's own pass
// `ix_pass` (-1 when in no chain), and entries 1..n_links of `chain_ele`.
void multipass_chain(const ele_struct& ele, int& ix_pass, int& n_links,
                     sim_utils::bounded_array<ele_ref_struct>* chain_ele = nullptr);

bool on_a_girder(const ele_struct& ele);

// The element just upstream of the element's (or its slaves') entrance and
// the element at its exit, both in a tracking part; nullptr where there is
// none. A multipass lord is followed through pass `ix_multipass`.
void find_element_ends(const ele_struct& ele, ele_struct*& ele1, ele_struct*& ele2, int ix_multipass = 1);

// Whether edge `slave_edge` (entrance_end or exit_end, in the slave's own
// direction) of the slave lies at the same edge of the lord.
bool lord_edge_aligned(const ele_struct& slave, int slave_edge, const ele_struct& lord);

// Walks the tracking part of branch `ix_branch`, then the lords of the lattice
// that control something in it; nullptr at the end.
ele_struct* next_in_branch(const ele_struct& ele, int ix_branch);

// Field element `ix_field` (from 1) of the element: itself, or the lords it
// refers to for its field, in lord order. `dz_offset` receives the offset of
// the element's entrance from the found element's entrance.
ele_struct* pointer_to_field_ele(const ele_struct& ele, int ix_field, double* dz_offset = nullptr);
int num_field_eles(const ele_struct& ele);
// The element's field model: a slave's ("Refer_to_Lords") is that of its
// first field element, as tracking reads it.
int field_calc_of(const ele_struct& ele);

// Marks flags of group `status_group` stale on every lord above the element,
// at every level; with `mark_self` also on the element itself (never on its
// slaves). With `control_bookkeep` the control bookkeeping of each element
// whose attributes or control are stale runs on the way.
void set_lords_status_stale(ele_struct& ele, int status_group, bool control_bookkeep = false,
                            bool mark_self = false);

}  // namespace kesp
