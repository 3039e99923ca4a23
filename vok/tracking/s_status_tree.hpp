#pragma once
// Tree maps: a six-dimensional complex map with spin compiled into three
// tree elements (orbit, spin, mixed-variable orbit with its Jacobian).

#include <optional>
#include <span>

#include "vok/complex/c_tpsa.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::s_status {

// Slots of the tree trackers' work arrays: six coordinates, then a 3x3 block
// at ind_spin.
constexpr int size_tree = 15;

// t[0..2] compiled from m (n must be 6: else the run stops); symp true keeps
// m's linear part apart as element 3's linear factor.
void set_tree_g_complex(std::span<tree_element_module::tree_element> t, const c_tpsa::c_damap& m,
                        std::optional<bool> symp = std::nullopt);

// Text form of tree elements on an open formatted unit: header (n_entries,
// n_comp, order), terms, flags, orbits, the two matrices, scalars. The
// readers take the body only (the caller reads the header and allocates);
// a bad or short record, a letter for a number or an element the trackers
// cannot evaluate stops the run with a message naming file and record.
void print_tree_element(const tree_element_module::tree_element& t, int unit);
void print_tree_elements(std::span<const tree_element_module::tree_element> t, int unit);
void read_tree_element(tree_element_module::tree_element& t, int unit);
void read_tree_elements(std::span<tree_element_module::tree_element> t, int unit);

}  // namespace vok::s_status
