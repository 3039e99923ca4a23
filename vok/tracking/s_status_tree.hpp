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

}  // namespace vok::s_status
